/*
 * Turns settled line edges into trace records and into calls on the attached slaves. Start and
 * stop conditions go to the analyser first and then reset the device side. Bits are gathered on
 * rising SCL, and devicesAtSclFall steps the phase on falling SCL, choosing the slave, passing it
 * whole bytes and setting the SDA level it drives. Injected chip faults take effect where a byte
 * is handed over, line faults at once.
 */
#include "i2c_bus.h"

#include <algorithm>

namespace vxsim {

/* ---- Analyser ----------------------------------------------------------- */

void I2cAnalyser::startCondition()
{
    if (open_) {
        trace_.record(board_, VXSIM_EV_I2C_RESTART);
        trace_.closeTransfer(transfer_, VXSIM_END_RESTART);
    } else {
        trace_.record(board_, VXSIM_EV_I2C_START);
    }
    open_ = true;
    readTransfer_ = false;
    // shift_ may keep old bits: the next eight shifts push them all out.
    bits_ = 0;
    bytes_ = 0;
    transfer_ = trace_.openTransfer(board_);
}

void I2cAnalyser::stopCondition()
{
    trace_.record(board_, VXSIM_EV_I2C_STOP);
    if (open_)
        trace_.closeTransfer(transfer_, VXSIM_END_STOP);
    open_ = false;
    bits_ = 0;
    transfer_ = 0;
}

/* 9th clock: SDA low is an acknowledge, whoever drives it. */
void I2cAnalyser::acknowledgeClock(bool sda)
{
    const bool ack = !sda;
    uint16_t flags = ack ? VXSIM_F_ACK : 0;
    // Only the first byte after a start sets the direction, from its bit 0: 0xBB opens a read. The
    // address byte itself comes from the master and so does not carry the read flag.
    if (bytes_ == 0) {
        flags |= VXSIM_F_ADDRESS;
        readTransfer_ = (shift_ & 1) != 0;
    } else if (readTransfer_) {
        flags |= VXSIM_F_READ;
    }
    trace_.record(board_, VXSIM_EV_I2C_BYTE, bytes_, shift_, flags);
    trace_.addByte(transfer_, shift_, ack);
    ++bytes_;
    bits_ = 0;
    shift_ = 0;
}

/* ---- Lines -------------------------------------------------------------- */

void I2cBus::attach(uint8_t address, I2cSlave *slave)
{
    slaves_.emplace_back(uint8_t(address & 0xFE), slave);
}

I2cSlave *I2cBus::slaveAt(uint8_t address) const
{
    for (uint8_t a : absent_)
        if (a == (address & 0xFE))
            return nullptr;
    for (const auto &s : slaves_)
        if (s.first == (address & 0xFE))
            return s.second;
    return nullptr;
}

/* ---- Faults --------------------------------------------------------------- */

void I2cBus::setAbsent(uint8_t address, bool absent)
{
    const uint8_t a = uint8_t(address & 0xFE);
    absent_.erase(std::remove(absent_.begin(), absent_.end(), a), absent_.end());
    if (absent)
        absent_.push_back(a);
}

void I2cBus::setFailFrom(uint8_t address, unsigned byte)
{
    const uint8_t a = uint8_t(address & 0xFE);
    failFrom_.erase(
        std::remove_if(failFrom_.begin(), failFrom_.end(),
                       [a](const std::pair<uint8_t, unsigned> &f) { return f.first == a; }),
        failFrom_.end());
    if (byte > 0)
        failFrom_.emplace_back(a, byte);
}

bool I2cBus::failing(uint8_t address, unsigned byte) const
{
    for (const auto &f : failFrom_)
        if (f.first == (address & 0xFE) && byte >= f.second)
            return true;
    return false;
}

void I2cBus::forceSda(Force force)
{
    sdaForce_ = force;
    settle();
}

void I2cBus::holdScl(bool held)
{
    sclHeld_ = held;
    settle();
}

/* master_ already holds the new outputs. A falling SCL goes first, with
 * SDA as it was; a rising SCL last, after the SDA change. */
void I2cBus::driveBoth(uint32_t outputs)
{
    // Both bits changed, so the old outputs are the complement. Going from SDA high, SCL low (2)
    // to SDA low, SCL high (1) passes through 0; straight to 1, settle would raise SCL first and
    // the late SDA fall would read as a START.
    const uint32_t previous = outputs ^ (kScl | kSda);
    const uint32_t first = outputs & kScl ? (previous & kScl) | (outputs & kSda)
                                          : (outputs & kScl) | (previous & kSda);
    master_ = uint8_t(first);
    settle();
    master_ = uint8_t(outputs);
    settle();
}

void I2cBus::traceLines()
{
    trace_.record(board_, VXSIM_EV_LINES, 0, lines());
}

void I2cBus::sdaChangedWhileSclHigh()
{
    if (!sda_)
        startCondition();
    else
        stopCondition();
}

/* ---- Device side -------------------------------------------------------- */

void I2cBus::startCondition()
{
    // Asked before the analyser opens the new transfer: a repeated START must not reset the count
    // that the setFailFrom thresholds are compared with.
    if (!analyser_.inTransfer())
        txBytes_ = 0;
    analyser_.startCondition();
    if (current_)
        current_->restart();
    current_ = nullptr;
    deviceSda_ = true;
    phase_ = Phase::Address;
    bits_ = 0;
    shift_ = 0;
}

void I2cBus::stopCondition()
{
    analyser_.stopCondition();
    txBytes_ = 0;
    if (current_)
        current_->stop();
    current_ = nullptr;
    deviceSda_ = true;
    phase_ = Phase::Idle;
    bits_ = 0;
}

void I2cBus::devicesAtSclFall()
{
    switch (phase_) {
    case Phase::Address:
        if (bits_ < 8)
            break;
        current_ = slaveAt(shift_);
        currentAddress_ = shift_;
        readMode_ = (shift_ & 1) != 0;
        // The address byte counts too. With a threshold of 2, an address and one register byte
        // pass, and the address after a repeated START is byte 2 and gets no acknowledge.
        if (current_ && failing(shift_, txBytes_))
            current_ = nullptr;
        ++txBytes_;
        if (current_ && current_->start(readMode_)) {
            deviceSda_ = false;
            phase_ = Phase::AddressAck;
        } else {
            current_ = nullptr;
            phase_ = Phase::Idle;
        }
        break;
    case Phase::AddressAck:
        deviceSda_ = true;
        if (readMode_) {
            sendNextByte();
        } else {
            phase_ = Phase::Write;
            bits_ = 0;
            shift_ = 0;
        }
        break;
    case Phase::Write:
        if (bits_ < 8)
            break;
        // A failing byte does not reach write(), and the line stays high as a refusal. The count
        // moves on either way.
        deviceSda_ = failing(currentAddress_, txBytes_++) || !current_->write(shift_);
        phase_ = Phase::WriteAck;
        break;
    case Phase::WriteAck:
        deviceSda_ = true;
        phase_ = Phase::Write;
        bits_ = 0;
        shift_ = 0;
        break;
    case Phase::Read:
        // bits_ counts bits already put on the line, so 8 at a falling edge means the last one has
        // been clocked.
        if (bits_ < 8) {
            driveBit();
        } else {
            deviceSda_ = true; /* the master's acknowledge clock */
            masterAcked_ = false;
            phase_ = Phase::ReadAck;
        }
        break;
    case Phase::ReadAck:
        if (masterAcked_) {
            sendNextByte();
        } else {
            /* Not acknowledged: the device stops sending and waits for
             * the STOP (or START) that ends the transaction. */
            phase_ = Phase::Idle;
        }
        break;
    case Phase::Idle:
        break;
    }
}

void I2cBus::sendNextByte()
{
    // A failing device is not asked for the byte; 0xFF leaves the line released for all eight
    // bits.
    outByte_ = failing(currentAddress_, txBytes_++) ? 0xFF : current_->read();
    bits_ = 0;
    phase_ = Phase::Read;
    driveBit();
}

void I2cBus::driveBit()
{
    // Highest bit first: bits_ 0 sends bit 7.
    deviceSda_ = ((outByte_ >> (7 - bits_)) & 1) != 0;
    ++bits_;
}

} // namespace vxsim
