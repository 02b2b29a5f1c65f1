// The I2C master as the simulated bridge sees it: the exact line words,
// driver switches, senses and waits of each transaction, the decoded bus
// traffic, and the board-type quirks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/export_bounds.h"
#include "fixture.h"
#include "hw/i2c.h"
#include "hw/registers.h"

using namespace vxtest;

namespace {

// The bus operations of a call, one per string: "I2C=n", "SEL=n",
// "I2C?" (a read of the line register), "SEL?", "wait n".
std::vector<std::string> BusOps() {
    // Bus-level events in the same trace are dropped here, because DescribeTransfers covers those.
    // The list keeps the order of the trace, so comparing two lists checks sequence as well as
    // content.
    std::vector<std::string> ops;
    for (const VxSimEvent &e : Trace()) {
        if (e.kind == VXSIM_EV_SLEEP_US) {
            ops.push_back("wait " + std::to_string(e.value));
        } else if (e.kind == VXSIM_EV_REG_WRITE) {
            // An access to some other register is kept under its numeric address, so a stray read
            // or write makes the comparison fail instead of vanishing.
            const char *name = e.addr == REG_I2C ? "I2C" : e.addr == REG_SELECT ? "SEL" : nullptr;
            ops.push_back(name ? std::string(name) + "=" + std::to_string(e.value)
                               : "REG" + std::to_string(e.addr) + "=" + std::to_string(e.value));
        } else if (e.kind == VXSIM_EV_REG_READ) {
            ops.push_back(e.addr == REG_I2C      ? "I2C?"
                          : e.addr == REG_SELECT ? "SEL?"
                                                 : "REG" + std::to_string(e.addr) + "?");
        }
    }
    return ops;
}

// Expected sequences written from the bus protocol of the boards, step by
// step, independent of the module's code.
struct Wire {
    std::vector<std::string> ops;
    uint32_t select = 12;  // what REG_SELECT holds when a transaction begins

    // The number is a line state: bit 0 is the clock and bit 1 the data line, so 3 is an idle bus
    // and 2 is data high with the clock low. In the select word, 8 drives the data line and 4 the
    // clock; 12 drives both.
    void I2C(int n) { ops.push_back("I2C=" + std::to_string(n)); }
    void SEL(int n) { ops.push_back("SEL=" + std::to_string(n)); }
    void ReadLines() { ops.push_back("I2C?"); }
    void Wait(int us) { ops.push_back("wait " + std::to_string(us)); }
    // Only the low eight bits of the key count. 0xA1 gives 2000 us and every other value 100 us,
    // so the EEPROM's 0xA0 is still fast until Stop sets its low bit.
    static int Delay(uint32_t key) { return (key & 0xFF) == 0xA1 ? 2000 : 100; }
    void d(uint32_t key) { Wait(Delay(key)); }
    // Reads before writing so that unrelated select bits survive: 0x80020000 becomes 0x8002000C.
    // The read is itself an expected operation.
    void Enable() {
        ops.push_back("SEL?");
        select |= 12;
        SEL(static_cast<int>(select));
    }
    // Data is raised with the clock low, the clock rises, then data falls while the clock is high,
    // which is the start condition. The clock ends low, ready for the first bit cell.
    void Start(uint32_t k) {
        Enable();
        I2C(2);
        I2C(3);
        d(k);
        I2C(1);
        d(k);
        I2C(0);
        d(k);
    }
    // Most significant bit first, three waits a bit and 24 a byte. Data keeps its level through
    // the clock pulse, because a change while the clock is high would read as a start or stop.
    // 0x5A, binary 01011010, begins with 0, 1, 0 and then 2, 3, 2.
    void Cells(uint32_t k, uint32_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            if ((byte >> bit) & 1) {
                I2C(2);
                d(k);
                I2C(3);
                d(k);
                I2C(2);
                d(k);
            } else {
                I2C(0);
                d(k);
                I2C(1);
                d(k);
                I2C(0);
                d(k);
            }
        }
    }
    void Put(uint32_t k, uint32_t byte) {
        Enable();
        Cells(k, byte);
        // Dropping the data driver lets the device pull the line low for its acknowledge on the
        // ninth clock. The whole word is replaced by 4, so the next Enable yields 4 | 12 = 12 and
        // the upper bits it kept before are gone.
        SEL(4);
        select = 4;
        I2C(0);
        d(k);
        I2C(1);
    }
    // These waits are a fixed 100 us and take no key, so an EEPROM read at 0xA0 slows only at its
    // stop. Eight bits at four waits plus two for the ninth clock make 34.
    void Get() {
        SEL(4);
        for (int i = 0; i < 8; ++i) {
            Wait(100);
            I2C(0);
            Wait(100);
            I2C(1);
            Wait(100);
            ReadLines();
            I2C(0);
            Wait(100);
        }
        // The data driver stays off for the ninth clock, so the byte is left unacknowledged, which
        // tells the device that the read ends here. It decodes as the minus in 3C-.
        SEL(4);
        I2C(0);
        Wait(100);
        I2C(1);
        Wait(100);
        ReadLines();
    }
    void Stop(uint32_t k) {
        // Setting the low bit turns 0xA0 into 0xA1, which makes the three stop waits 2000 us each;
        // 0xBA becomes 0xBB and stays at 100 us.
        k |= 1;
        Enable();
        I2C(0);
        d(k);
        I2C(1);
        d(k);
        I2C(3);
        d(k);
    }
    void CheckAck(uint32_t k, bool acked) {
        ReadLines();
        d(k);
        // A missing acknowledge gets a stop right away. The drivers are set by a plain write of
        // 12, without the read that Enable makes, and the last line write has no wait after it.
        if (!acked) {
            I2C(0);
            SEL(12);
            select = 12;
            I2C(0);
            d(k);
            I2C(1);
            d(k);
            I2C(3);
        }
    }
    // The start costs 3 waits, each of the three bytes 25 and the stop 3, which makes 81; type
    // 4201 adds one per acknowledge check for 84. A failed check does not end the sequence, and
    // the remaining bytes are still sent.
    void SendByte(int type, uint32_t dev, uint32_t reg, uint32_t val, bool acked = true) {
        const uint32_t k = dev;
        Start(k);
        Put(k, dev & 0xFF);
        if (type == 4201) CheckAck(k, acked);
        if (type == 4103) I2C(0);
        Put(k, reg & 0xFF);
        if (type == 4201) CheckAck(k, acked);
        if (type == 4103) I2C(0);
        Put(k, val & 0xFF);
        if (type == 4201) CheckAck(k, acked);
        Stop(k);
    }
    // The register number is sent as a write, then a repeated start addresses the same chip for
    // reading: 0xBA first, 0xBB after. The key stays the caller's device byte throughout. Waits
    // are 3 + 25 + 25 + 3 + 25 + 34 + 3 = 118.
    void ReceiveByte(int type, uint32_t dev, uint32_t reg) {
        const uint32_t k = dev;
        if (type == 4103) I2C(3);
        Start(k);
        Put(k, dev & 0xFE);
        if (type == 4201) CheckAck(k, true);
        Put(k, reg & 0xFF);
        if (type == 4201) CheckAck(k, true);
        if (type == 4103) I2C(0);
        Start(k);
        Put(k, (dev + 1) & 0xFF);
        if (type == 4201) CheckAck(k, true);
        Get();
        Stop(k);
    }
};

// ---- Burst write ----

struct BurstWire : Wire {
    void Burst(uint32_t k, uint32_t dev, uint32_t reg, const std::vector<uint8_t> &data, bool devAck = true,
               bool regStatus = false, const std::vector<bool> &dataStatus = {}) {
        Start(k);
        // Cells is used instead of Put, because a burst does not read the select register again
        // between bytes; it switches the drivers with plain writes of 4 and 12.
        Cells(k, dev);
        SEL(4);
        I2C(0);
        d(k);
        I2C(1);
        ReadLines();
        if (!devAck) return Abort(k);
        d(k);
        // The clock goes low before the data driver is turned back on, so that the data line
        // cannot move under a high clock and be taken for a start or stop.
        I2C(0);
        SEL(12);
        d(k);
        I2C(0);
        Cells(k, reg);
        SEL(4);
        I2C(0);
        d(k);
        I2C(1);
        ReadLines();
        // A set status ends the burst here even though the chip acknowledged the byte: the
        // transfer then decodes as S C0+ 20+ P, with no data.
        if (regStatus) return Abort(k);
        d(k);
        I2C(0);
        SEL(12);
        d(k);
        for (size_t i = 0; i < data.size(); ++i) {
            Cells(k, data[i]);
            SEL(4);
            I2C(0);
            d(k);
            I2C(1);
            ReadLines();
            if (i < dataStatus.size() && dataStatus[i]) {
                d(k);
                I2C(0);
                SEL(12);
            }
            I2C(0);
            SEL(12);
        }
        d(k);
        SEL(12);
        d(k);
        I2C(0);
        d(k);
        I2C(1);
        d(k);
        I2C(3);
        d(k);
        SEL(12);
    }
    void Abort(uint32_t k) {
        d(k);
        I2C(0);
        SEL(12);
        I2C(0);
        d(k);
        I2C(1);
        d(k);
        I2C(3);
        SEL(12);
    }
};

// A board of the given type, opened, with the trace cleared.
class I2CTest : public BoardTest {
protected:
    BoardHandle *OpenBoard(int32_t type, int32_t bridge = VXSIM_BRIDGE_PLAIN) {
        BoardHandle *h = BoardTest::OpenBoard(type, bridge);
        // Taken now and not in Expected, because some tests build the expected wire after the
        // call, when the transaction has already rewritten the register.
        selectAtStart_ = vxsim_bridge_peek(board_->id(), REG_SELECT);
        return h;
    }
    // The expected wire, starting from what the select register held
    // before the transaction (open leaves the indirect path's word there).
    template <typename W>
    W Expected() {
        W w;
        w.select = selectAtStart_;
        return w;
    }
    uint32_t selectAtStart_ = 12;
};

// One byte call on a board of `type` to `device`: SendI2CByte writing 0x5A
// to register 0x09, or ReceiveI2CByte reading register 0x10.
enum class ByteCall { Send, Receive };
struct ByteWireCase {
    ByteCall call;
    int32_t type;
    int32_t device;
    unsigned waits;
    uint64_t waitUs;
};

std::string Describe(const ByteWireCase &c) {
    char name[48];
    snprintf(name, sizeof name, "%s_Type%d_Dev%02X", c.call == ByteCall::Send ? "SendI2CByte" : "ReceiveI2CByte",
             c.type, c.device);
    return name;
}
void PrintTo(const ByteWireCase &c, std::ostream *os) { *os << Describe(c); }
std::string CaseName(const ::testing::TestParamInfo<ByteWireCase> &i) { return Describe(i.param); }

class I2CByteWire : public I2CTest, public ::testing::WithParamInterface<ByteWireCase> {};

TEST_P(I2CByteWire, LineSequenceAndWaitsAreExact) {
    const ByteWireCase c = GetParam();
    BoardHandle *h = OpenBoard(c.type);
    ASSERT_NE(h, nullptr);
    Wire want = Expected<Wire>();
    const uint32_t device = static_cast<uint32_t>(c.device);
    if (c.call == ByteCall::Send) {
        EXPECT_EQ(SendI2CByte(h, c.device, 0x09, 0x5A), 0x5A);
        want.SendByte(c.type, device, 0x09, 0x5A);
    } else {
        ReceiveI2CByte(h, c.device, 0x10);
        want.ReceiveByte(c.type, device, 0x10);
    }
    EXPECT_EQ(BusOps(), want.ops);
    const Waits w = CountWaits();
    EXPECT_EQ(w.count, c.waits);
    EXPECT_EQ(w.totalUs, c.waitUs);
    EXPECT_TRUE(vxsim_bus_idle(id()));
}

constexpr ByteCall SEND = ByteCall::Send, RECEIVE = ByteCall::Receive;
// The wait counts docs/faults.md states (tests/common/export_bounds.h).
constexpr unsigned W = vxbounds::kWriteWaits, WA = vxbounds::kWriteWaitsCheckingAck;
constexpr unsigned R = vxbounds::kReadWaits, RA = vxbounds::kReadWaitsCheckingAck;
INSTANTIATE_TEST_SUITE_P(
    Calls, I2CByteWire,
    ::testing::Values(ByteWireCase{SEND, 4102, 0xBA, W, W * 100}, ByteWireCase{SEND, 4101, 0xBA, W, W * 100},
                      ByteWireCase{SEND, 4103, 0x40, W, W * 100}, ByteWireCase{SEND, 4201, 0x98, WA, WA * 100},
                      // EEPROM: only the three stop waits are long.
                      ByteWireCase{SEND, 4102, 0xA0, W, (W - 3) * 100 + 3 * 2000},
                      ByteWireCase{SEND, 4201, 0xA0, WA, (WA - 3) * 100 + 3 * 2000},
                      // A device byte of 0xA1 slows every step.
                      ByteWireCase{SEND, 4102, 0xA1, W, W * 2000}, ByteWireCase{RECEIVE, 4102, 0xBA, R, R * 100},
                      ByteWireCase{RECEIVE, 4103, 0x40, R, R * 100}, ByteWireCase{RECEIVE, 4201, 0x98, RA, RA * 100},
                      ByteWireCase{RECEIVE, 4102, 0xA0, R, (R - 3) * 100 + 3 * 2000},
                      ByteWireCase{RECEIVE, 4201, 0xA0, RA, (RA - 3) * 100 + 3 * 2000}),
    CaseName);

TEST_F(I2CTest, WriteReachesTheChipAndReadBringsItBack) {
    BoardHandle *h = OpenBoard(4102);
    EXPECT_EQ(SendI2CByte(h, 0xBA, 0x0C, 0x47), 0x47);
    EXPECT_EQ(vxsim_chip_peek(board_->id(), 0xBA, 0x0C), 0x47);
    vxsim_chip_poke(board_->id(), 0xBA, 0x81, 0x66);
    EXPECT_EQ(ReceiveI2CByte(h, 0xBA, 0x81), 0x66);
}

TEST_F(I2CTest, WriteDecodesAsOneAcknowledgedTransfer) {
    BoardHandle *h = OpenBoard(4102);
    SendI2CByte(h, 0xBA, 0x09, 0x80);
    EXPECT_EQ(DescribeTransfers(), (std::vector<std::string>{"S BA+ 09+ 80+ P"}));
}

TEST_F(I2CTest, ReadDecodesWithRepeatedStartAndUnacknowledgedData) {
    BoardHandle *h = OpenBoard(4102);
    vxsim_chip_poke(board_->id(), 0xBA, 0x10, 0x3C);
    EXPECT_EQ(ReceiveI2CByte(h, 0xBA, 0x10), 0x3C);
    // The stop after the read turns the SDA driver on with SDA low while
    // SCL is high: a start condition ends the read transfer, and an empty
    // start/stop pair follows.
    EXPECT_EQ(DescribeTransfers(), (std::vector<std::string>{"S BA+ 10+ Sr", "S BB+ 3C- Sr", "S P"}));
}

TEST_F(I2CTest, ValueIsSentAsEightBitsAndReturnedSignExtendedFrom16) {
    BoardHandle *h = OpenBoard(4102);
    // 300 is 0x12C: 0x2C goes out and 300 comes back. 0x8000 sends 0x00 and returns -32768,
    // because bit 15 is taken as the sign; 0x1FFFF loses bit 16 and returns -1. The result comes
    // from the argument, not from the byte the chip stored.
    struct {
        int32_t value;
        uint8_t sent;
        int32_t result;
    } cases[] = {{300, 0x2C, 300}, {0x8000, 0x00, -32768}, {0x1FFFF, 0xFF, -1}, {255, 0xFF, 255}};
    for (const auto &c : cases) {
        // Clearing per case keeps the decoded list at one transfer, whose bytes[2] is the value
        // after the device and register bytes.
        vxsim_trace_clear();
        EXPECT_EQ(SendI2CByte(h, 0xBA, 0x0A, c.value), c.result) << c.value;
        const std::vector<VxSimTransfer> t = Transfers();
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].bytes[2], c.sent) << c.value;
        EXPECT_EQ(vxsim_chip_peek(board_->id(), 0xBA, 0x0A), c.sent);
    }
}

TEST_F(I2CTest, Type4201StopsAfterEveryUnacknowledgedByteOfAWrite) {
    // No decoder at 0xBA on an RGB board: each byte finds SDA high.
    BoardHandle *h = OpenBoard(4201);
    EXPECT_EQ(SendI2CByte(h, 0xBA, 0x01, 0x02), 0x02);
    Wire want = Expected<Wire>();
    want.SendByte(4201, 0xBA, 0x01, 0x02, false);
    EXPECT_EQ(BusOps(), want.ops);
    // The address NACK gets a stop at once; the register and value bytes
    // are then clocked onto an idle bus (no start precedes them, so no
    // device listens), each again followed by a stop, then the closing stop.
    EXPECT_EQ(DescribeTransfers(), (std::vector<std::string>{"S BA- P"}));
    EXPECT_TRUE(vxsim_bus_idle(board_->id()));
}

TEST_F(I2CTest, Type4103ReadIdlesTheBusFirstAndLowersClockOnceBeforeRepeatedStart) {
    BoardHandle *h = OpenBoard(4103);
    ReceiveI2CByte(h, 0x40, 0x10);
    const std::vector<std::string> ops = BusOps();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front(), "I2C=3");
    EXPECT_EQ(DescribeTransfers().at(0), "S 40+ 10+ Sr");
}

TEST_F(I2CTest, EnableDriversKeepsTheOtherSelectBits) {
    BoardHandle *h = OpenBoard(4102);
    Mem_WriteMapReg(board_->info()->regBase + REG_SELECT, 0x8002000C);
    // The register write above is traced too, so it is cleared for ops[0] to be the transaction's
    // own first operation.
    vxsim_trace_clear();
    SendI2CByte(h, 0xBA, 1, 1);
    const std::vector<std::string> ops = BusOps();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], "SEL?");
    EXPECT_EQ(ops[1], "SEL=" + std::to_string(0x8002000Cu));
}

// The bridge's status going busy after the start register was taken does
// not abort the burst: each data byte is stretched by one more step, its
// lines driven low and its drivers switched on again, and the burst runs
// to its end. The status rises inside the first step after the start
// register's acknowledge.
TEST_F(I2CTest, StatusRaisedDuringTheDataStretchesEachByte) {
    BoardHandle *h = OpenBoard(4101);
    const std::vector<uint8_t> data = {0x01, 0x02};
    BurstWire want = Expected<BurstWire>();
    want.Burst(0xC0, 0xC0, 0x20, data, true, false, {true, true});
    uint64_t waitedUs = 0;
    int senses = 0;
    for (const std::string &op : want.ops) {
        if (op == "I2C?" && ++senses == 2) break;
        if (op.rfind("wait ", 0) == 0) waitedUs += std::stoul(op.substr(5));
    }
    ASSERT_EQ(vxsim_bridge_set_i2c_status_at(id(), 1, vxsim_now_ns() + (waitedUs + 50) * 1000), 0);
    EXPECT_EQ(SendI2CBurst(h, 0xC0, 0x20, data.data(), 2), 1);
    EXPECT_EQ(BusOps(), want.ops);
    EXPECT_EQ(DescribeTransfers(), (std::vector<std::string>{"S C0+ 20+ 01+ 02+ P"}));
    EXPECT_EQ(vxsim_chip_peek(id(), 0xC0, 0x21), 0x02);
}

// A count of 128 or more is still a count of its 8 bits.
TEST_F(I2CTest, BurstCountOfEightBitsReachesItsTopBit) {
    BoardHandle *h = OpenBoard(4101);
    std::vector<uint8_t> data(200);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    SendI2CBurst(h, 0xC0, 0x00, data.data(), 200);
    const std::vector<VxSimTransfer> t = Transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].count, 2u + 200u);
    EXPECT_EQ(vxsim_chip_peek(id(), 0xC0, 199), 199);
}

TEST_F(I2CTest, BurstCountIsTakenAsEightBits) {
    BoardHandle *h = OpenBoard(4101);
    const uint8_t data[2] = {0xAB, 0xCD};
    SendI2CBurst(h, 0xC0, 0x10, data, 0x101);  // 257 -> 1 byte
    EXPECT_EQ(DescribeTransfers(), (std::vector<std::string>{"S C0+ 10+ AB+ P"}));
}

// A burst to the video processor's address 0xC0, its wire built from the
// protocol and its decoded transfer.
struct BurstCase {
    const char *name;
    int32_t type;
    bool statusBit;  // the bridge's I2C status bit set before the burst
    uint8_t reg;
    std::vector<uint8_t> data;
    bool deviceAcks;  // false: no video processor on the board
    const char *transfer;
};

void PrintTo(const BurstCase &c, std::ostream *os) { *os << c.name; }

class I2CBurstWire : public I2CTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(I2CBurstWire, LineSequenceAndTransferAreExact) {
    const BurstCase &c = GetParam();
    BoardHandle *h = OpenBoard(c.type);
    if (c.statusBit) vxsim_bridge_set_i2c_status(id(), 1);
    const int32_t count = static_cast<int32_t>(c.data.size());
    // The result is 1 in each case of the table, aborted bursts included.
    EXPECT_EQ(SendI2CBurst(h, 0xC0, c.reg, count == 0 ? nullptr : c.data.data(), count), 1);
    BurstWire want = Expected<BurstWire>();
    want.Burst(0xC0, 0xC0, c.reg, c.data, c.deviceAcks, c.statusBit);
    EXPECT_EQ(BusOps(), want.ops);
    EXPECT_EQ(DescribeTransfers(), (std::vector<std::string>{c.transfer}));
    if (c.deviceAcks && !c.statusBit && count > 0) {
        // The chip advances its register number with each data byte: three bytes starting at 0x40
        // leave the last one, 0x83, in register 0x42.
        EXPECT_EQ(vxsim_chip_peek(id(), 0xC0, static_cast<uint8_t>(c.reg + count - 1)), c.data.back());
    }
    EXPECT_TRUE(vxsim_bus_idle(id()));
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, I2CBurstWire,
    ::testing::Values(BurstCase{"SendsStartRegisterAndDataInOneTransfer",
                                4101,
                                false,
                                0x40,
                                {0x11, 0x22, 0x83},
                                true,
                                "S C0+ 40+ 11+ 22+ 83+ P"},
                      BurstCase{
                          "WithCountZeroSendsOnlyAddressAndStartRegister", 4101, false, 0x07, {}, true, "S C0+ 07+ P"},
                      BurstCase{"ToAbsentDeviceStopsAfterTheAddress", 4102, false, 0x10, {0x55}, false, "S C0- P"},
                      BurstCase{"StatusBitAbortsAfterStartRegisterButOnlyStretchesData",
                                4101,
                                true,
                                0x20,
                                {0x01, 0x02},
                                true,
                                "S C0+ 20+ P"}),
    [](const ::testing::TestParamInfo<BurstCase> &i) { return std::string(i.param.name); });

}  // namespace
