/*
 * A 256-byte serial EEPROM of the 24C02 kind at a fixed bus address.
 *
 * - One address pointer. A write transaction's first byte loads it; reads
 *   return the byte at the pointer and advance it, wrapping at 256
 *   (sequential read). A random read is a write of the pointer alone,
 *   a repeated START and a read.
 * - Data bytes of a write go to an 8-byte page buffer: the pointer's low
 *   three bits advance and wrap within the page, so a ninth byte
 *   overwrites the first. Nothing reaches the array before the STOP; a
 *   repeated START abandons the buffered bytes.
 * - The STOP that ends a write with data starts the internal write cycle
 *   (default 4 ms). Until it has run the part ignores the bus: its
 *   address is not acknowledged, which is how a host polls for the end.
 * Blank cells read 0xFF.
 */
#ifndef VXSIM_EEPROM_H
#define VXSIM_EEPROM_H

#include <array>
#include <cstdint>

#include "clock.h"
#include "i2c_slave.h"

namespace vxsim {

class Eeprom : public I2cSlave {
public:
    static constexpr unsigned kPageSize = 8;
    static constexpr uint64_t kDefaultWriteCycleNs = 4000000;

    explicit Eeprom(const Clock &clock);

    bool start(bool isRead) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;
    void restart() override;

    uint8_t peek(uint8_t address) const { return cells_[address]; }
    /* Straight into the array, no write cycle. */
    void poke(uint8_t address, uint8_t value) { cells_[address] = value; }

    void setWriteCycleNs(uint64_t ns) { writeCycleNs_ = ns; }
    bool busy() const { return busyForever_ || clock_.now() < busyUntil_; }

    /* Faults (vxsim.h, injected faults). Blank and Corrupt replace the
     * array's content (Corrupt with bytes from seed); None gives back what
     * it held before the first of them. A write-protected part takes and
     * acknowledges writes but stores nothing and starts no write cycle; a
     * busy one never ends its write cycle. */
    enum class Content { None, Blank, Corrupt };
    void setContentFault(Content content, uint32_t seed = 0);
    void setWriteProtected(bool on) { writeProtected_ = on; }
    void setBusyForever(bool on) { busyForever_ = on; }
    uint8_t pointer() const { return pointer_; }
    /* Bytes waiting in the page buffer for the STOP. */
    unsigned buffered() const;

private:
    const Clock &clock_;
    std::array<uint8_t, 256> cells_;
    uint8_t pointer_ = 0;
    bool writing_ = false;
    bool havePointer_ = false;
    std::array<uint8_t, kPageSize> page_{};
    uint8_t pageBase_ = 0;
    uint8_t pageValid_ = 0; /* bit n: page_[n] holds a byte for the array */
    uint64_t writeCycleNs_ = kDefaultWriteCycleNs;
    uint64_t busyUntil_ = 0;

    bool writeProtected_ = false;
    bool busyForever_ = false;
    bool contentFaulted_ = false;
    std::array<uint8_t, 256> goodCells_{}; /* while contentFaulted_ */
};

} // namespace vxsim

#endif
