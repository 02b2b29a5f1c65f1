/*
 * A front-end chip with 256 8-bit registers behind the usual I2C register
 * protocol: in a write, the first byte sets the register pointer and every
 * further byte is stored at the pointer, which then advances; a read
 * returns the register at the pointer and advances it. The pointer wraps
 * at 256 and survives a repeated START, which is what makes "write the
 * register number, repeated START, read" work.
 *
 * Chips with behaviour of their own (status registers fed by the video
 * source, paged register banks) derive from it and override the register
 * hooks. peek/poke are the inspection side: they show what a bus read
 * would give and set what a bus write would, without moving the pointer.
 */
#ifndef VXSIM_REGFILE_CHIP_H
#define VXSIM_REGFILE_CHIP_H

#include <array>
#include <cstdint>

#include "i2c_slave.h"

namespace vxsim {

class RegisterFileChip : public I2cSlave {
public:
    explicit RegisterFileChip(uint8_t address) : address_(address) {}

    uint8_t address() const { return address_; }

    bool start(bool isRead) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

    virtual uint8_t peek(uint8_t reg) const { return regs_[reg]; }
    virtual void poke(uint8_t reg, uint8_t value) { regs_[reg] = value; }
    uint8_t pointer() const { return pointer_; }

protected:
    /* What a bus read or write of one register does. */
    virtual uint8_t readRegister(uint8_t reg) { return regs_[reg]; }
    virtual void writeRegister(uint8_t reg, uint8_t value) { regs_[reg] = value; }

    std::array<uint8_t, 256> regs_{};

private:
    uint8_t address_;
    uint8_t pointer_ = 0;
    bool havePointer_ = false; /* first byte of this write already taken */
};

} // namespace vxsim

#endif
