/*
 * Shared helpers of the simulator tests: a fixture that resets the
 * simulator, a port onto one board's register window (all access goes
 * through the platform calls, as a host's would), two bus masters that
 * drive the I2C lines through REG_I2C / REG_SELECT, and readers that turn
 * the trace into compact strings (those of tests/common/sim_readers.h,
 * under the names these suites use).
 */
#ifndef SIM_FIXTURE_H
#define SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../common/sim_readers.h"
#include "vxbus.h"
#include "vxsim.h"

namespace simtest {

/* The bridge's registers: VXSIM_REG_* (vxsim.h). */
/* REG_SELECT: both line drivers on; SCL driven, SDA released. */
constexpr uint32_t kSelDrivers = 12;
constexpr uint32_t kSelSdaReleased = 4;

struct BoardPort {
    int id = -1;
    uint32_t base = 0;

    void write(uint32_t offset, uint32_t value) const { Mem_WriteMapReg(base + offset, value); }
    uint32_t read(uint32_t offset) const { return Mem_ReadMapReg(base + offset); }
    /* Bus lines as the board holds them: bit 0 SCL, bit 1 SDA. */
    uint32_t lines() const { return vxsim_bus_lines(id); }
};

/* Latches value into indirect register index the way the board's bridge
 * variant takes it: the plain bridge by REG_COMMIT, the probed one by
 * rewriting REG_SELECT to 12. */
void commitIndirect(const BoardPort &port, int bridge, int index, uint32_t value);

/* A plain I2C master with both drivers on: every call states the line
 * levels it expects and leaves. Each write changes at most one line. */
class LineMaster {
public:
    explicit LineMaster(const BoardPort &port) : port_(port) {}

    /* REG_I2C word: bit 0 SCL, bit 1 SDA. */
    void word(uint32_t w) const { port_.write(VXSIM_REG_I2C, w); }
    void lines(bool scl, bool sda) const { word((scl ? 1u : 0u) | (sda ? 2u : 0u)); }
    bool sensedSda() const { return (port_.read(VXSIM_REG_I2C) & 4u) != 0; }

    /* Bus idle (both high) -> START -> SCL low, SDA low. */
    void start() const;
    /* SCL low -> repeated START -> SCL low, SDA low. */
    void repeatedStart() const;
    /* SCL low -> STOP -> both high. */
    void stop() const;
    /* SCL low -> 8 bits and the acknowledge clock -> SCL low. Returns the
     * acknowledge. */
    bool writeByte(uint8_t byte) const;
    /* SCL low, SDA released by the master -> 8 bits read, then the master
     * acknowledges (ack) or not -> SCL low. */
    uint8_t readByte(bool ack) const;
    /* SCL low -> one clock with the data level -> SCL low. */
    void bit(bool level) const;

    /* Whole transactions. */
    bool writeRegisters(uint8_t device, uint8_t reg, const std::vector<uint8_t> &data) const;
    std::vector<uint8_t> readRegisters(uint8_t device, uint8_t reg, size_t count) const;
    /* START, address byte, STOP: whether the device acknowledged. */
    bool probe(uint8_t address) const;

private:
    const BoardPort &port_;
};

/* The line words and waits that the module's bus master puts on these
 * registers for its single-byte transactions and its burst write,
 * including its board-type variants. */
class ModuleLikeMaster {
public:
    ModuleLikeMaster(const BoardPort &port, int boardType) : port_(port), type_(boardType) {}

    int32_t sendByte(int device, int reg, int value) const;
    int receiveByte(int device, int reg) const;
    void sendBurst(int device, int reg, const std::vector<uint8_t> &data) const;

    void delay(int key) const;
    void enableDrivers() const;
    void start(int key) const;
    void stop(int key) const;
    void putByte(int key, uint8_t byte) const;
    int getByte() const;
    void checkAck(int key) const;

private:
    void i2c(uint32_t w) const { port_.write(VXSIM_REG_I2C, w); }
    void sel(uint32_t w) const { port_.write(VXSIM_REG_SELECT, w); }
    /* One bit cell of three line words, each followed by a wait. */
    void cell(int key, bool bit) const;
    /* Eight cells, then SDA released and SCL raised for the 9th clock. */
    void clockByte(int key, uint8_t byte) const;
    /* The stop that follows a missing acknowledge (SCL high, SDA released). */
    void stopAfterNack(int key) const;

    const BoardPort &port_;
    int type_;
};

/* Names a parameterised case after its `name` field. */
struct CaseName {
    template <typename T> std::string operator()(const ::testing::TestParamInfo<T> &info) const
    {
        return info.param.name;
    }
};

class SimTest : public vxsimtest::FreshSimulator {
protected:
    void TearDown() override { vxsim_reset(); }

    /* A board of the given type and bridge; other settings default. */
    BoardPort addBoard(int type = VX_TYPE_4102, int bridge = VXSIM_BRIDGE_PLAIN);
    BoardPort addBoard(const VxSimBoardConfig &config);
};

/* The trace as it stands. */
inline std::vector<VxSimEvent> events()
{
    return vxsimtest::TraceEvents();
}
inline std::vector<VxSimEvent> eventsOfKind(uint16_t kind)
{
    return vxsimtest::TraceEventsOfKind(kind);
}
inline std::vector<VxSimTransfer> transfers()
{
    return vxsimtest::Transfers();
}
inline std::vector<std::string> faults()
{
    return vxsimtest::Faults();
}
/* Every indirect write the board's bridge latched. */
inline std::vector<VxSimCommit> commits(int board)
{
    return vxsimtest::BridgeCommits(board);
}

/* Decoded I2C traffic from event `first` on: "S BA+ 09+ Sr BB+ r5A- Sr P"
 * (vxsimtest::BusText). */
inline std::string decoded(size_t first = 0)
{
    return vxsimtest::BusText(first);
}

} // namespace simtest

#endif
