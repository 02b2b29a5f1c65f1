/*
 * The board's I2C bus, modelled from the line levels up.
 *
 * Both lines are open drain: each is the wired-AND of the master's output
 * and the devices' (1 = released). Levels change one line at a time, and
 * every change is classified the way a device sees it:
 *   SDA falls while SCL is high   START (repeated START inside a transfer)
 *   SDA rises while SCL is high   STOP
 *   SCL rises                     a bit is sampled
 *   SCL falls                     devices may change SDA
 *
 * Two listeners consume the same edges. The device side (I2cBus itself)
 * frames transactions for the attached slaves and drives SDA for the one
 * addressed. The analyser decodes what the lines carried, like a logic
 * analyser clipped onto the bus, whoever drove them, and writes it to the
 * trace.
 */
#ifndef VXSIM_I2C_BUS_H
#define VXSIM_I2C_BUS_H

#include <cstdint>
#include <utility>
#include <vector>

#include "gate.h" /* VXSIM_ALWAYS_INLINE */
#include "i2c_slave.h"
#include "trace.h"

namespace vxsim {

/* Start/stop/byte decoder for the trace: 8 data bits on SCL rising edges,
 * the acknowledge at the 9th; a START or STOP drops a partial byte. */
class I2cAnalyser {
public:
    I2cAnalyser(Trace &trace, int board) : trace_(trace), board_(board) {}

    void startCondition();
    void stopCondition();
    /* SCL rose: a data bit shifted in, or the acknowledge clock. */
    VXSIM_ALWAYS_INLINE void clockRise(bool sda)
    {
        if (open_ && bits_ < 8) {
            shift_ = uint8_t(shift_ << 1 | (sda ? 1 : 0));
            ++bits_;
            return;
        }
        if (open_)
            acknowledgeClock(sda);
    }

    /* A start was seen and no stop since. */
    bool inTransfer() const { return open_; }
    /* Bits of the byte being clocked (0..8; 8 = in the acknowledge clock). */
    int bitsInByte() const { return bits_; }

private:
    void acknowledgeClock(bool sda);

    Trace &trace_;
    int board_;
    bool open_ = false;
    bool readTransfer_ = false;
    int bits_ = 0;
    uint8_t shift_ = 0;
    unsigned bytes_ = 0;
    Trace::TransferId transfer_ = 0;
};

class I2cBus {
public:
    /* Where the device side is in a transaction. */
    enum class Phase {
        Idle,       /* bus free, or not addressed: wait for START/STOP */
        Address,    /* shifting in the address byte */
        AddressAck, /* a device acknowledges its address */
        Write,      /* shifting in a byte from the master */
        WriteAck,   /* the device acknowledges (or not) that byte */
        Read,       /* the device drives a byte */
        ReadAck,    /* the master acknowledges (or not) the byte sent */
    };

    I2cBus(Trace &trace, int board) : trace_(trace), board_(board), analyser_(trace, board) {}

    /* A device answering to this 8-bit write address (bit 0 clear). */
    void attach(uint8_t address, I2cSlave *slave);

    /* Bus lines packed in a word: bit 0 SCL, bit 1 SDA (1 = high). */
    static constexpr uint32_t kScl = 1u;
    static constexpr uint32_t kSda = 2u;

    /* The master's outputs (kScl | kSda bits, 1 = released). When both
     * change at once a falling SCL is applied before the SDA change and a
     * rising SCL after it, so a clock edge never coincides with a data
     * change. Inline: the bridge drives the lines on every REG_I2C and
     * REG_SELECT write, and most change one line or none. */
    VXSIM_ALWAYS_INLINE void driveMaster(uint32_t outputs)
    {
        const uint32_t changed = outputs ^ master_;
        if (changed == 0)
            return;
        master_ = uint8_t(outputs);
        if (changed == kSda)
            settleSda();
        else if (changed == kScl)
            settleScl();
        else
            driveBoth(outputs);
    }
    bool scl() const { return scl_; }
    bool sda() const { return sda_; }
    /* Bit 0 SCL, bit 1 SDA. */
    uint32_t lines() const { return (scl_ ? 1u : 0u) | (sda_ ? 2u : 0u); }
    /* Both lines high and no transfer open. */
    bool idle() const { return scl_ && sda_ && !analyser_.inTransfer(); }

    /* Faults of the wiring and of the devices (vxsim.h, injected faults).
     * A device off the bus acknowledges nothing; one that fails from byte
     * n of a transaction on (n >= 1; 0 = it does not) takes and
     * acknowledges no byte from there and sends 0xFF. A forced SDA level
     * overrides every driver; a held SCL stays low until released. Each
     * change settles the lines at once, so that releasing a line that
     * rises while the other is high shows as the condition it is. */
    enum class Force { None, Low, High };
    void setAbsent(uint8_t address, bool absent);
    void setFailFrom(uint8_t address, unsigned byte);
    void forceSda(Force force);
    void holdScl(bool held);

    Phase phase() const { return phase_; }
    /* The device addressed in the current transaction, if any. */
    const I2cSlave *addressed() const { return current_; }
    bool deviceSda() const { return deviceSda_; }

private:
    /* After any change (faults too): each line settled, the clock first.
     * On a falling edge the addressed device may change its SDA output,
     * which then shows as a data change with SCL low (no condition). */
    void settle()
    {
        settleScl();
        settleSda();
    }
    VXSIM_ALWAYS_INLINE void settleScl()
    {
        const bool scl = (master_ & kScl) && !sclHeld_;
        if (scl == scl_)
            return;
        scl_ = scl;
        if (trace_.linesEnabled())
            traceLines();
        if (scl_)
            sclRose(); /* the devices only sample */
        else
            sclFell();
    }
    VXSIM_ALWAYS_INLINE void settleSda()
    {
        bool sda = (master_ & kSda) && deviceSda_;
        if (sdaForce_ != Force::None)
            sda = sdaForce_ == Force::High;
        if (sda == sda_)
            return;
        sda_ = sda;
        if (trace_.linesEnabled())
            traceLines();
        if (scl_)
            sdaChangedWhileSclHigh();
    }
    /* Both outputs changed at once. */
    void driveBoth(uint32_t outputs);
    /* A bit shifts in on the devices' side too, or the master
     * acknowledges a byte read. */
    VXSIM_ALWAYS_INLINE void sclRose()
    {
        analyser_.clockRise(sda_);
        if ((phase_ == Phase::Address || phase_ == Phase::Write) && bits_ < 8) {
            shift_ = uint8_t(shift_ << 1 | (sda_ ? 1 : 0));
            ++bits_;
        } else if (phase_ == Phase::ReadAck) {
            masterAcked_ = !sda_;
        }
    }
    /* Inside a byte the master writes nothing happens at a falling SCL;
     * elsewhere the device's SDA output may change. */
    VXSIM_ALWAYS_INLINE void sclFell()
    {
        if ((phase_ == Phase::Address || phase_ == Phase::Write) && bits_ < 8)
            return;
        if (phase_ != Phase::Idle) {
            devicesAtSclFall();
            settleSda();
        }
    }
    void devicesAtSclFall();
    void sdaChangedWhileSclHigh();
    void traceLines();
    void startCondition();
    void stopCondition();
    void sendNextByte();
    void driveBit();
    I2cSlave *slaveAt(uint8_t address) const;
    /* The device has failed at this byte of the transaction. */
    bool failing(uint8_t address, unsigned byte) const;

    Trace &trace_;
    int board_;
    I2cAnalyser analyser_;
    std::vector<std::pair<uint8_t, I2cSlave *>> slaves_;

    /* Line state: outputs and the resulting levels (power-on: all released). */
    uint8_t master_ = kScl | kSda;
    bool deviceSda_ = true;
    bool scl_ = true;
    bool sda_ = true;

    /* Device side. */
    Phase phase_ = Phase::Idle;
    I2cSlave *current_ = nullptr;
    bool readMode_ = false;
    int bits_ = 0; /* bits shifted in (Address, Write) or driven (Read) */
    uint8_t shift_ = 0;
    uint8_t outByte_ = 0;
    bool masterAcked_ = false;
    uint8_t currentAddress_ = 0;
    unsigned txBytes_ = 0; /* bytes of this transaction so far, from its START */

    /* Faults. */
    std::vector<uint8_t> absent_;
    std::vector<std::pair<uint8_t, unsigned>> failFrom_;
    Force sdaForce_ = Force::None;
    bool sclHeld_ = false;
};

} // namespace vxsim

#endif
