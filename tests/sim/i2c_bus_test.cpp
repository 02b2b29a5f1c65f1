/*
 * The I2C bus seen from its lines: conditions, bytes and acknowledges as
 * decoded from the levels that REG_I2C and REG_SELECT put on the wires,
 * and the register-file chips behind it.
 */
#include "sim_fixture.h"

namespace simtest {
namespace {

class SimI2cBus : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        board_ = addBoard(VX_TYPE_4102);
        port().write(VXSIM_REG_SELECT, kSelDrivers);
        master_.word(3);
    }
    const BoardPort &port() const { return board_; }

    BoardPort board_;
    LineMaster master_{board_};
};

TEST_F(SimI2cBus, StartThenStopIsAnEmptyTransferEndedByStop)
{
    master_.start();
    EXPECT_FALSE(vxsim_bus_idle(board_.id));
    master_.stop();

    EXPECT_EQ(decoded(), "S P");
    const auto t = transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].count, 0);
    EXPECT_EQ(t[0].endedBy, VXSIM_END_STOP);
    EXPECT_EQ(t[0].board, board_.id);
    EXPECT_TRUE(vxsim_bus_idle(board_.id));
}

TEST_F(SimI2cBus, RepeatedStartEndsOneTransferAndOpensTheNext)
{
    master_.start();
    master_.writeByte(0xBA);
    master_.repeatedStart();
    master_.writeByte(0xBB);

    EXPECT_EQ(decoded(), "S BA+ Sr BB+");
    const auto t = transfers();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].endedBy, VXSIM_END_RESTART);
    EXPECT_EQ(t[1].endedBy, VXSIM_END_OPEN);
    EXPECT_EQ(t[1].count, 1);
    EXPECT_EQ(t[1].bytes[0], 0xBB);
}

TEST_F(SimI2cBus, DataChangesWhileSclIsLowAreNoCondition)
{
    master_.start();
    for (int i = 0; i < 3; ++i) {
        master_.lines(false, true);
        master_.lines(false, false);
    }
    EXPECT_EQ(decoded(), "S");
}

TEST_F(SimI2cBus, StopDiscardsAPartialByte)
{
    master_.start();
    master_.writeByte(0xBA);
    master_.bit(true);
    master_.bit(false);
    master_.bit(true);
    master_.stop();
    /* The next transaction is framed from its own start. */
    master_.writeRegisters(0xBA, 0x05, {0x77});

    EXPECT_EQ(decoded(), "S BA+ P S BA+ 05+ 77+ P");
    EXPECT_EQ(vxsim_chip_peek(board_.id, 0xBA, 0x05), 0x77);
}

TEST_F(SimI2cBus, RepeatedStartDiscardsAPartialByte)
{
    master_.start();
    master_.writeByte(0xBA);
    master_.bit(false);
    master_.bit(true);
    master_.repeatedStart();
    master_.writeByte(0xBA);
    master_.writeByte(0x06);
    master_.writeByte(0x42);
    master_.stop();

    EXPECT_EQ(decoded(), "S BA+ Sr BA+ 06+ 42+ P");
    EXPECT_EQ(vxsim_chip_peek(board_.id, 0xBA, 0x06), 0x42);
}

TEST_F(SimI2cBus, ByteEventsFlagTheAddressAndTheBytesTheDeviceSent)
{
    vxsim_chip_poke(board_.id, 0xBA, 0x20, 0x5A);
    master_.readRegisters(0xBA, 0x20, 1);

    std::vector<VxSimEvent> bytes = eventsOfKind(VXSIM_EV_I2C_BYTE);
    ASSERT_EQ(bytes.size(), 4u);
    const uint16_t expectFlags[] = {VXSIM_F_ADDRESS | VXSIM_F_ACK, VXSIM_F_ACK,
                                    VXSIM_F_ADDRESS | VXSIM_F_ACK, VXSIM_F_READ};
    const uint32_t expectPosition[] = {0, 1, 0, 1};
    for (size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(bytes[i].flags, expectFlags[i]) << "byte " << i;
        EXPECT_EQ(bytes[i].addr, expectPosition[i]) << "byte " << i;
        EXPECT_EQ(bytes[i].board, board_.id);
    }
    EXPECT_EQ(bytes[3].value, 0x5Au);
}

TEST_F(SimI2cBus, AbsentAddressIsNotAcknowledged)
{
    /* A 4102 board carries no RGB digitizer at 0x98. */
    EXPECT_FALSE(master_.writeRegisters(0x98, 0x01, {0x23}));
    EXPECT_EQ(decoded(), "S 98- 01- 23- P");
    EXPECT_EQ(vxsim_chip_peek(board_.id, 0x98, 0x01), -1);
    EXPECT_TRUE(vxsim_bus_idle(board_.id));
}

TEST_F(SimI2cBus, WriteStoresRegistersFromThePointerOnwards)
{
    EXPECT_TRUE(master_.writeRegisters(0xBA, 0x10, {0x11, 0x22, 0x33}));

    EXPECT_EQ(decoded(), "S BA+ 10+ 11+ 22+ 33+ P");
    EXPECT_EQ(vxsim_chip_peek(board_.id, 0xBA, 0x0F), 0x00);
    EXPECT_EQ(vxsim_chip_peek(board_.id, 0xBA, 0x10), 0x11);
    EXPECT_EQ(vxsim_chip_peek(board_.id, 0xBA, 0x11), 0x22);
    EXPECT_EQ(vxsim_chip_peek(board_.id, 0xBA, 0x12), 0x33);
    EXPECT_EQ(vxsim_chip_peek(board_.id, 0xBA, 0x13), 0x00);
}

TEST_F(SimI2cBus, ReadReturnsRegistersFromThePointerOnwards)
{
    vxsim_chip_poke(board_.id, 0xBA, 0xFF, 0xA5);
    vxsim_chip_poke(board_.id, 0xBA, 0x00, 0x3C);

    const auto got = master_.readRegisters(0xBA, 0xFF, 2);

    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], 0xA5);
    EXPECT_EQ(got[1], 0x3C); /* the pointer wraps at 256 */
    EXPECT_EQ(decoded(), "S BA+ FF+ Sr BB+ rA5+ r3C- P");
}

TEST_F(SimI2cBus, DeviceStopsDrivingAfterTheMasterDeclinesAByte)
{
    vxsim_chip_poke(board_.id, 0xBA, 0x00, 0x00);
    vxsim_chip_poke(board_.id, 0xBA, 0x01, 0x00);
    master_.start();
    master_.writeByte(0xBA);
    master_.writeByte(0x00);
    master_.repeatedStart();
    master_.writeByte(0xBB);
    master_.readByte(false);
    /* Register 1 holds 0x00: a device still sending would pull SDA low. */
    EXPECT_EQ(master_.readByte(false), 0xFF);
}

TEST_F(SimI2cBus, ChipsOnOneBoardKeepSeparateRegisters)
{
    BoardPort b4101 = addBoard(VX_TYPE_4101);
    LineMaster m(b4101);
    b4101.write(VXSIM_REG_SELECT, kSelDrivers);
    m.word(3);

    m.writeRegisters(0xBA, 0x30, {0x01});
    m.writeRegisters(0xC0, 0x30, {0x02});

    EXPECT_EQ(vxsim_chip_peek(b4101.id, 0xBA, 0x30), 0x01);
    EXPECT_EQ(vxsim_chip_peek(b4101.id, 0xC0, 0x30), 0x02);
}

TEST_F(SimI2cBus, LineEventsFollowEveryLevelChangeOnlyWhenAskedFor)
{
    master_.start();
    master_.stop();
    EXPECT_TRUE(eventsOfKind(VXSIM_EV_LINES).empty());

    vxsim_trace_clear();
    vxsim_trace_lines(1);
    master_.start(); /* 3 -> SDA low -> SCL low */
    master_.stop();  /* SCL high -> SDA high */

    std::vector<uint32_t> levels;
    for (const VxSimEvent &e : eventsOfKind(VXSIM_EV_LINES))
        levels.push_back(e.value);
    EXPECT_EQ(levels, (std::vector<uint32_t>{1, 0, 1, 3}));
}

TEST_F(SimI2cBus, ByteClockedWithCombinedClockAndDataWritesDecodesIntact)
{
    /* Each write lowers SCL and sets the next data bit at once, and each
     * rise keeps the data: 1 -> 2 and 3 -> 0 happen inside the byte. */
    master_.start();
    const uint8_t byte = 0xBA;
    for (int i = 7; i >= 0; --i) {
        const uint32_t data = ((byte >> i) & 1) ? 2 : 0;
        master_.word(data);
        master_.word(data | 1);
    }
    master_.word(0);
    port().write(VXSIM_REG_SELECT, kSelSdaReleased);
    master_.word(1);
    const bool ack = !master_.sensedSda();
    master_.word(0);

    EXPECT_TRUE(ack);
    EXPECT_EQ(decoded(), "S BA+");
}

/* One register write that changes both lines at once, from a given state.
 * The falling clock is applied first and the rising clock last, so that
 * no data change coincides with SCL high. */
struct BothLinesCase {
    const char *name;
    bool inTransfer;     /* a START precedes the write */
    uint32_t fromSelect; /* REG_SELECT and REG_I2C before the write */
    uint32_t fromWord;
    uint32_t reg; /* the write */
    uint32_t value;
    const char *expect; /* conditions decoded by the write */
    uint32_t linesAfter;
};
void PrintTo(const BothLinesCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimBothLinesAtOnce : public SimI2cBus, public ::testing::WithParamInterface<BothLinesCase> {};

TEST_P(SimBothLinesAtOnce, DecodesOnlyTheConditionOfTheOrderedEdges)
{
    const BothLinesCase &c = GetParam();
    if (c.inTransfer)
        master_.start();
    port().write(VXSIM_REG_SELECT, c.fromSelect);
    master_.word(c.fromWord);
    const size_t mark = vxsim_trace_count();

    port().write(c.reg, c.value);

    EXPECT_EQ(decoded(mark), c.expect);
    EXPECT_EQ(port().lines(), c.linesAfter);
}

const BothLinesCase kBothLinesCases[] = {
    /* SCL falls as SDA rises: a clock edge then data, not a stop. */
    {"ClockHighDataLowTo_ClockLowDataHigh_IsNoStop", true, 12, 1, VXSIM_REG_I2C, 2, "", 2},
    /* SCL falls as SDA falls: not a start. */
    {"BothHighTo_BothLow_IsNoStart", false, 12, 3, VXSIM_REG_I2C, 0, "", 0},
    /* SDA falls while SCL is low, then SCL rises: a 0 bit, not a start. */
    {"ClockLowDataHighTo_ClockHighDataLow_IsNoStart", false, 12, 2, VXSIM_REG_I2C, 1, "", 1},
    /* SDA rises while SCL is low, then SCL rises: a 1 bit, not a stop. */
    {"BothLowTo_BothHigh_IsNoStop", true, 12, 0, VXSIM_REG_I2C, 3, "", 3},
    /* The same edges one at a time are conditions. */
    {"DataRisingWithClockHigh_IsStop", true, 12, 1, VXSIM_REG_I2C, 3, "P", 3},
    {"DataFallingWithClockHigh_IsStart", false, 12, 3, VXSIM_REG_I2C, 1, "S", 1},
    /* Switching both drivers moves both lines too. */
    {"DriversOnWithBothLevelsLow_IsNoStart", false, 0, 0, VXSIM_REG_SELECT, 12, "", 0},
    {"DriversOffFromBothLow_IsNoStop", true, 12, 0, VXSIM_REG_SELECT, 0, "", 3},
    /* The data driver alone, SCL held high: the start of a bus master
     * that re-enables SDA at a low level after a released clock. */
    {"DataDriverOnWithLevelLowAndClockHigh_IsStart", false, 4, 1, VXSIM_REG_SELECT, 12, "S", 1},
    {"DataDriverOffWithLevelLowAndClockHigh_IsStop", true, 12, 1, VXSIM_REG_SELECT, 4, "P", 3},
};

INSTANTIATE_TEST_SUITE_P(Write, SimBothLinesAtOnce, ::testing::ValuesIn(kBothLinesCases),
                         CaseName());

} // namespace
} // namespace simtest
