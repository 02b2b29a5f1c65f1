// Bit-banged I2C master.
//
// The bridge has no I2C engine: REG_I2C sets the clock and data levels
// (bit 0 SCL, bit 1 SDA) and senses the data line (read bit 2), and
// REG_SELECT switches the line drivers (bit 2 SCL, bit 3 SDA; SDA released
// lets a device drive it). The ladder below is line words -> bus
// conditions -> bytes -> transactions; every wait goes through I2CDelay,
// keyed by the device address, so a transaction's timing is set in one
// place. The sequences are the ones the boards' chips were qualified
// with; they are kept exactly, extra conditions on the wire included.
#include "hw/i2c.h"

#include "hw/board_types.h"
#include "hw/registers.h"
#include "vxbus.h"

namespace {

// The three register accesses everything is built from.
inline void Lines(uint32_t base, uint32_t word) { Mem_WriteMapReg(base + REG_I2C, word); }
inline void Select(uint32_t base, uint32_t word) { Mem_WriteMapReg(base + REG_SELECT, word); }
inline uint32_t Sense(uint32_t base) { return Mem_ReadMapReg(base + REG_I2C); }

// Both drivers on, keeping the indirect-path bits of the select word.
void EnableDrivers(uint32_t base) { Select(base, Mem_ReadMapReg(base + REG_SELECT) | SEL_DRIVERS); }

// Eight data cells, MSB first: data set with SCL low, SCL high for one
// step, SCL low again. assert: SCL low, SDA driven. Leaves SCL low.
void ClockOutBits(uint32_t base, uint32_t key, uint32_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
        const uint32_t sda = ((byte >> bit) & 1u) ? I2C_SDA : 0;
        Lines(base, sda);
        I2CDelay(key);
        Lines(base, sda | I2C_SCL);
        I2CDelay(key);
        Lines(base, sda);
        I2CDelay(key);
    }
}

// SDA released, then SCL raised for the acknowledge clock.
// Leaves SCL high with the device's answer on SDA.
void AckClock(uint32_t base, uint32_t key) {
    Select(base, SEL_SDA_RELEASED);
    Lines(base, I2C_SCL0_SDA0);
    I2CDelay(key);
    Lines(base, I2C_SCL1_SDA0);
}

// The edges of a stop: both lines low, SCL up, then SDA up while SCL is
// high. assert: SDA driven. Leaves both lines high.
void StopEdges(uint32_t base, uint32_t key) {
    Lines(base, I2C_SCL0_SDA0);
    I2CDelay(key);
    Lines(base, I2C_SCL1_SDA0);
    I2CDelay(key);
    Lines(base, I2C_SCL1_SDA1);
}

// A stop condition that cuts a transaction short, from any clock level.
// assert: SDA may be released. Leaves the bus idle, both lines high.
void AbortStop(uint32_t base, uint32_t key) {
    Lines(base, I2C_SCL0_SDA0);
    Select(base, SEL_DRIVERS);
    StopEdges(base, key);
}

// A burst's address or start register byte: cells, acknowledge clock and
// a sense at once. A set `failBit` ends the burst with a stop (false).
// assert: SCL low, SDA driven. Leaves SCL low, SDA driven low.
bool BurstByte(uint32_t base, uint32_t key, uint32_t byte, uint32_t failBit) {
    ClockOutBits(base, key, byte);
    AckClock(base, key);
    const bool failed = (Sense(base) & failBit) != 0;
    I2CDelay(key);
    if (failed) {
        AbortStop(base, key);
        Select(base, SEL_DRIVERS);
        return false;
    }
    Lines(base, I2C_SCL0_SDA0);
    Select(base, SEL_DRIVERS);
    I2CDelay(key);
    return true;
}

// A type whose row sets i2cClockLowQuirk wants SCL pulled low before the
// master drives SDA again, for the next byte or a repeated start.
inline void QuirkClockLow(uint32_t base) { Lines(base, I2C_SCL0_SDA0); }
// ... and the bus idle before a read's start.
inline void QuirkBusIdle(uint32_t base) { Lines(base, I2C_SCL1_SDA1); }

}  // namespace

void I2CDelay(uint32_t key) { SleepMicro((key & 0xFF) == I2C_SLOW_KEY ? I2C_SLOW_STEP_US : I2C_STEP_US); }

// Start (or repeated start): SDA falls while SCL is high.
// assert: any. Leaves SCL low, SDA low.
void I2CStart(uint32_t base, uint32_t key) {
    EnableDrivers(base);
    Lines(base, I2C_SCL0_SDA1);
    Lines(base, I2C_SCL1_SDA1);
    I2CDelay(key);
    Lines(base, I2C_SCL1_SDA0);
    I2CDelay(key);
    Lines(base, I2C_SCL0_SDA0);
    I2CDelay(key);
}

// Stop: SDA rises while SCL is high. All three waits keyed by key | 1, so
// a stop to the EEPROM (0xA0) waits 3 x 2000 us.
// assert: any. Leaves both lines high, drivers on.
void I2CStop(uint32_t base, uint32_t key) {
    const uint32_t stopKey = key | 1u;
    EnableDrivers(base);
    StopEdges(base, stopKey);
    I2CDelay(stopKey);
}

// One byte out and the acknowledge clock; the caller may sense the
// acknowledge now (REG_I2C bit 2 low).
// assert: SCL low or in an acknowledge clock. Leaves SCL high, SDA released.
void I2CPutByte(uint32_t base, uint32_t key, uint32_t byte) {
    EnableDrivers(base);
    ClockOutBits(base, key, byte);
    AckClock(base, key);
}

// One byte in, MSB first, and a ninth clock with SDA released: no
// acknowledge, so the device ends its transmission. Fixed 100 us steps.
// assert: SCL high in the address acknowledge. Leaves SCL high, SDA released.
uint32_t I2CGetByte(uint32_t base) {
    uint32_t byte = 0;
    Select(base, SEL_SDA_RELEASED);
    for (int bit = 7; bit >= 0; --bit) {
        SleepMicro(I2C_STEP_US);
        Lines(base, I2C_SCL0_SDA0);
        SleepMicro(I2C_STEP_US);
        Lines(base, I2C_SCL1_SDA0);
        SleepMicro(I2C_STEP_US);
        byte = (byte << 1) | ((Sense(base) & I2C_SENSE_SDA) ? 1u : 0u);
        Lines(base, I2C_SCL0_SDA0);
        SleepMicro(I2C_STEP_US);
    }
    Select(base, SEL_SDA_RELEASED);
    Lines(base, I2C_SCL0_SDA0);
    SleepMicro(I2C_STEP_US);
    Lines(base, I2C_SCL1_SDA0);
    SleepMicro(I2C_STEP_US);
    (void)Sense(base);
    return byte;
}

// A type whose row sets i2cCheckAck: a missing acknowledge gets a stop at once. The caller's
// transaction goes on either way.
// assert: SCL high in an acknowledge clock.
void I2CCheckAck(BoardHandle *handle, uint32_t key) {
    const uint32_t base = handle->board->regBase;
    const bool nacked = (Sense(base) & I2C_SENSE_SDA) != 0;
    I2CDelay(key);
    if (nacked) AbortStop(base, key);
}

extern "C" VXTB23_EXPORT int32_t VXAPI SendI2CByte(BoardHandle *handle, int32_t device, int32_t reg, int32_t value) {
    if (handle == nullptr) return -1;
    const uint32_t base = handle->board->regBase;
    const uint32_t key = static_cast<uint32_t>(device);
    const BoardType &type = BoardTypeOf(handle->board->boardType);
    const bool checkAck = type.i2cCheckAck;
    const bool quirk = type.i2cClockLowQuirk;

    I2CStart(base, key);
    I2CPutByte(base, key, static_cast<uint32_t>(device) & 0xFF);
    if (checkAck) I2CCheckAck(handle, key);
    if (quirk) QuirkClockLow(base);
    I2CPutByte(base, key, static_cast<uint32_t>(reg) & 0xFF);
    if (checkAck) I2CCheckAck(handle, key);
    if (quirk) QuirkClockLow(base);
    I2CPutByte(base, key, static_cast<uint32_t>(value) & 0xFF);
    if (checkAck) I2CCheckAck(handle, key);
    I2CStop(base, key);
    return static_cast<int16_t>(value & 0xFFFF);
}

extern "C" VXTB23_EXPORT int32_t VXAPI ReceiveI2CByte(BoardHandle *handle, int32_t device, int32_t reg) {
    if (handle == nullptr) return -1;
    const uint32_t base = handle->board->regBase;
    const uint32_t key = static_cast<uint32_t>(device);
    const uint32_t writeAddress = static_cast<uint32_t>(device) & 0xFE;
    const BoardType &type = BoardTypeOf(handle->board->boardType);
    const bool checkAck = type.i2cCheckAck;
    const bool quirk = type.i2cClockLowQuirk;

    if (quirk) QuirkBusIdle(base);
    I2CStart(base, key);
    I2CPutByte(base, key, writeAddress);
    if (checkAck) I2CCheckAck(handle, key);
    I2CPutByte(base, key, static_cast<uint32_t>(reg) & 0xFF);
    if (checkAck) I2CCheckAck(handle, key);
    if (quirk) QuirkClockLow(base);
    I2CStart(base, key);
    I2CPutByte(base, key, (static_cast<uint32_t>(device) + 1) & 0xFF);
    if (checkAck) I2CCheckAck(handle, key);
    const uint32_t byte = I2CGetByte(base);
    I2CStop(base, key);
    return static_cast<int32_t>(byte);
}

// Burst write for the video processor. The device's acknowledge is sensed
// on SDA; after the start register and each data byte the bridge's status
// bit (REG_I2C bit 0) is tested instead. Always returns 1.
int32_t SendI2CBurst(BoardHandle *handle, int32_t device, int32_t startReg, const uint8_t *data, uint32_t count) {
    const uint32_t base = handle->board->regBase;
    const uint32_t key = static_cast<uint32_t>(device);

    I2CStart(base, key);

    // The address must be acknowledged on SDA.
    if (!BurstByte(base, key, static_cast<uint32_t>(device) & 0xFF, I2C_SENSE_SDA)) return 1;
    Lines(base, I2C_SCL0_SDA0);

    // After the start register the bridge's status bit must be clear.
    if (!BurstByte(base, key, static_cast<uint32_t>(startReg) & 0xFF, I2C_STATUS)) return 1;

    const uint32_t n = count & 0xFF;
    for (uint32_t i = 0; i < n; ++i) {
        ClockOutBits(base, key, data[i]);
        AckClock(base, key);
        if (Sense(base) & I2C_STATUS) {
            // A busy status only stretches the byte; the burst goes on.
            I2CDelay(key);
            Lines(base, I2C_SCL0_SDA0);
            Select(base, SEL_DRIVERS);
        }
        Lines(base, I2C_SCL0_SDA0);
        Select(base, SEL_DRIVERS);
    }

    // Closing stop, keyed by the device itself.
    I2CDelay(key);
    Select(base, SEL_DRIVERS);
    I2CDelay(key);
    StopEdges(base, key);
    I2CDelay(key);
    Select(base, SEL_DRIVERS);
    return 1;
}
