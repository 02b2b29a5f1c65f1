/*
 * Creates simulated boards and drives their I2C lines purely through register writes, with two bus
 * masters. Neither master keeps bus state of its own: the line word and the driver bits in the
 * bridge carry over from one step to the next, so the order of calls matters. LineMaster ends each
 * byte with SCL low, so bytes, repeated starts and stops can follow directly. ModuleLikeMaster
 * ends a byte with SCL high and SDA released, and what happens next depends on the board type.
 */
#include "sim_fixture.h"

#include <cstdio>

namespace simtest {

/* ---- Fixture ------------------------------------------------------------ */

BoardPort SimTest::addBoard(int type, int bridge)
{
    VxSimBoardConfig c;
    vxsim_board_config_default(&c);
    c.boardType = type;
    c.bridge = bridge;
    return addBoard(c);
}

BoardPort SimTest::addBoard(const VxSimBoardConfig &config)
{
    BoardPort p;
    p.id = vxsim_board_create(&config);
    // A failed create is reported but does not end the test here, since gtest's ASSERT macros need
    // a function returning void.
    EXPECT_GE(p.id, 0);
    p.base = vxsim_board_reg_base(p.id);
    return p;
}

void commitIndirect(const BoardPort &port, int bridge, int index, uint32_t value)
{
    port.write(VXSIM_REG_DATA, value);
    // Index 1 gives 0x1000C: the index sits above bit 16, and the driver bits stay set so the bus
    // lines remain driven.
    port.write(VXSIM_REG_SELECT, uint32_t(index) << 16 | kSelDrivers);
    if (bridge == VXSIM_BRIDGE_PROBED)
        port.write(VXSIM_REG_SELECT, kSelDrivers);
    else
        port.write(VXSIM_REG_COMMIT, 0);
}

/* ---- LineMaster --------------------------------------------------------------- */

void LineMaster::start() const
{
    lines(true, false);
    lines(false, false);
}

void LineMaster::repeatedStart() const
{
    // SDA must rise while SCL is low; with SCL high the same edge would be a stop.
    lines(false, true);
    lines(true, true);
    start();
}

void LineMaster::stop() const
{
    lines(false, false);
    lines(true, false);
    lines(true, true);
}

void LineMaster::bit(bool level) const
{
    lines(false, level);
    lines(true, level);
    lines(false, level);
}

bool LineMaster::writeByte(uint8_t byte) const
{
    for (int i = 7; i >= 0; --i)
        bit((byte >> i) & 1);
    port_.write(VXSIM_REG_SELECT, kSelSdaReleased);
    lines(true, true);
    const bool ack = !sensedSda();
    lines(false, true);
    // SCL is already low, so taking SDA back cannot look like a start or stop.
    port_.write(VXSIM_REG_SELECT, kSelDrivers);
    return ack;
}

uint8_t LineMaster::readByte(bool ack) const
{
    port_.write(VXSIM_REG_SELECT, kSelSdaReleased);
    uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) {
        lines(true, true);
        byte = uint8_t(byte << 1 | (sensedSda() ? 1 : 0));
        lines(false, true);
    }
    // To acknowledge, the low level is set before the driver comes on. Otherwise SDA stays
    // released through the ninth clock.
    if (ack) {
        lines(false, false);
        port_.write(VXSIM_REG_SELECT, kSelDrivers);
    }
    lines(true, !ack);
    lines(false, !ack);
    port_.write(VXSIM_REG_SELECT, kSelDrivers);
    lines(false, true);
    return byte;
}

bool LineMaster::writeRegisters(uint8_t device, uint8_t reg, const std::vector<uint8_t> &data) const
{
    start();
    const bool ack = writeByte(device);
    writeByte(reg);
    for (uint8_t d : data)
        writeByte(d);
    stop();
    return ack;
}

std::vector<uint8_t> LineMaster::readRegisters(uint8_t device, uint8_t reg, size_t count) const
{
    start();
    writeByte(device);
    writeByte(reg);
    repeatedStart();
    writeByte(uint8_t(device | 1));
    std::vector<uint8_t> out;
    // With count 3, bytes 0 and 1 are acknowledged and byte 2 is not, which tells the device to
    // let go of SDA before the stop.
    for (size_t i = 0; i < count; ++i)
        out.push_back(readByte(i + 1 < count));
    stop();
    return out;
}

bool LineMaster::probe(uint8_t address) const
{
    start();
    const bool ack = writeByte(address);
    stop();
    return ack;
}

/* ---- ModuleLikeMaster ------------------------------------------------------------ */

void ModuleLikeMaster::delay(int key) const
{
    SleepMicro((key & 0xFF) == 0xA1 ? 2000 : 100);
}

void ModuleLikeMaster::enableDrivers() const
{
    // The OR keeps the register's other bits. After clockByte the SDA level is 0 and SCL is high,
    // so this makes a start unless a device already holds SDA low.
    sel(port_.read(VXSIM_REG_SELECT) | kSelDrivers);
}

void ModuleLikeMaster::start(int key) const
{
    enableDrivers();
    i2c(2);
    i2c(3);
    delay(key);
    i2c(1);
    delay(key);
    i2c(0);
    delay(key);
}

void ModuleLikeMaster::stop(int key) const
{
    // Device 0xA0 becomes 0xA1 here, so each wait in its stop takes 2000 microseconds instead of
    // 100.
    const int k = key | 1;
    enableDrivers();
    i2c(0);
    delay(k);
    i2c(1);
    delay(k);
    i2c(3);
    delay(k);
}

void ModuleLikeMaster::cell(int key, bool bit) const
{
    const uint32_t low = bit ? 2 : 0;
    i2c(low);
    delay(key);
    i2c(low | 1);
    delay(key);
    i2c(low);
    delay(key);
}

void ModuleLikeMaster::clockByte(int key, uint8_t byte) const
{
    for (int i = 7; i >= 0; --i)
        cell(key, (byte >> i) & 1);
    sel(kSelSdaReleased);
    i2c(0);
    delay(key);
    i2c(1);
}

void ModuleLikeMaster::putByte(int key, uint8_t byte) const
{
    enableDrivers();
    clockByte(key, byte);
}

int ModuleLikeMaster::getByte() const
{
    sel(kSelSdaReleased);
    int byte = 0;
    for (int i = 0; i < 8; ++i) {
        SleepMicro(100);
        i2c(0);
        SleepMicro(100);
        i2c(1);
        SleepMicro(100);
        // Bit 2 is the sensed SDA level; a line nobody pulls low yields 0xFF.
        byte = byte << 1 | ((port_.read(VXSIM_REG_I2C) >> 2) & 1);
        i2c(0);
        SleepMicro(100);
    }
    sel(kSelSdaReleased);
    i2c(0);
    SleepMicro(100);
    i2c(1);
    SleepMicro(100);
    port_.read(VXSIM_REG_I2C);
    return byte;
}

void ModuleLikeMaster::stopAfterNack(int key) const
{
    delay(key);
    // SCL falls before SDA is driven low, so no start appears ahead of the stop.
    i2c(0);
    sel(kSelDrivers);
    i2c(0);
    delay(key);
    i2c(1);
    delay(key);
    i2c(3);
}

void ModuleLikeMaster::checkAck(int key) const
{
    if (port_.read(VXSIM_REG_I2C) & 4)
        stopAfterNack(key);
    else
        delay(key);
}

int32_t ModuleLikeMaster::sendByte(int device, int reg, int value) const
{
    // On the 4103, lowering SCL lets the next putByte enable the drivers without causing a start.
    // A missing acknowledge never ends the transaction on any type.
    const auto afterByte = [&](bool last) {
        if (type_ == VX_TYPE_4201)
            checkAck(device);
        else if (type_ == VX_TYPE_4103 && !last)
            i2c(0);
    };
    start(device);
    putByte(device, uint8_t(device));
    afterByte(false);
    putByte(device, uint8_t(reg));
    afterByte(false);
    putByte(device, uint8_t(value));
    afterByte(true);
    stop(device);
    // Returns the value narrowed to 16 bits, not the bus result: 0x8000 gives -32768.
    return int16_t(value);
}

int ModuleLikeMaster::receiveByte(int device, int reg) const
{
    const auto afterByte = [&] {
        if (type_ == VX_TYPE_4201)
            checkAck(device);
    };
    if (type_ == VX_TYPE_4103)
        i2c(3);
    start(device);
    // Device 0x98 is addressed as 0x98 for the register number, then as 0x99 for the read.
    putByte(device, uint8_t(device & ~1));
    afterByte();
    putByte(device, uint8_t(reg));
    afterByte();
    if (type_ == VX_TYPE_4103)
        i2c(0);
    start(device);
    putByte(device, uint8_t(device + 1));
    afterByte();
    const int byte = getByte();
    stop(device);
    return byte;
}

void ModuleLikeMaster::sendBurst(int device, int reg, const std::vector<uint8_t> &data) const
{
    const int key = device;
    const auto clockOut = [&](uint8_t byte) {
        clockByte(key, byte);
        return port_.read(VXSIM_REG_I2C);
    };
    const auto abort = [&] {
        stopAfterNack(key);
        sel(kSelDrivers);
    };
    start(key);
    // Only the address is checked for its acknowledge (bit 2); later bytes test bit 0, the
    // bridge's status flag.
    if (clockOut(uint8_t(device)) & 4)
        return abort();
    delay(key);
    i2c(0);
    sel(kSelDrivers);
    delay(key);
    i2c(0);
    if (clockOut(uint8_t(reg)) & 1)
        return abort();
    delay(key);
    i2c(0);
    sel(kSelDrivers);
    delay(key);
    for (uint8_t byte : data) {
        // A set flag only adds a wait here; the remaining bytes still go out.
        if (clockOut(byte) & 1) {
            delay(key);
            i2c(0);
            sel(kSelDrivers);
        }
        i2c(0);
        sel(kSelDrivers);
    }
    delay(key);
    sel(kSelDrivers);
    delay(key);
    i2c(0);
    delay(key);
    i2c(1);
    delay(key);
    i2c(3);
    delay(key);
    sel(kSelDrivers);
}

} // namespace simtest
