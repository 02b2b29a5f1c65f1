/*
 * The bridge's register window: indirect commits on both variants, the
 * probe and status registers, the I2C register's read side, and plain
 * storage elsewhere.
 */
#include "sim_fixture.h"

#include "simulator.h"

namespace simtest {
namespace {

// One register write of a scripted sequence, with the offset relative to the board's window.
struct Write {
    uint32_t offset;
    uint32_t value;
};

// A scripted sequence and the commits it must cause, in order. An empty expect list means that the
// writes must latch nothing.
struct CommitCase {
    const char *name;
    int bridge;
    std::vector<Write> writes;
    std::vector<VxSimCommit> expect; /* timeNs not compared */
};
// Makes GoogleTest show the case's name in messages instead of dumping the struct.
void PrintTo(const CommitCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimIndirectCommit : public SimTest, public ::testing::WithParamInterface<CommitCase> {};

// Replays the writes and checks the result three ways: the list of commits, the value left in each
// indirect register, and the commit events in the trace.
TEST_P(SimIndirectCommit, LatchesExactlyTheExpectedWrites)
{
    const CommitCase &c = GetParam();
    BoardPort board = addBoard(VX_TYPE_4102, c.bridge);
    for (const Write &w : c.writes)
        board.write(w.offset, w.value);

    const auto got = commits(board.id);
    ASSERT_EQ(got.size(), c.expect.size());
    // Starts at zero, so an index that the case does not commit must still read 0. For an index
    // that commits twice the later value stays.
    uint32_t latest[5] = {};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, c.expect[i].index) << i;
        EXPECT_EQ(got[i].value, c.expect[i].value) << i;
        latest[c.expect[i].index] = c.expect[i].value;
    }
    for (int index = 0; index < 5; ++index)
        EXPECT_EQ(vxsim_bridge_indirect(board.id, index), latest[index]) << index;
    // The trace must report the same commits as the list above, with the index in addr.
    const auto traced = eventsOfKind(VXSIM_EV_COMMIT);
    ASSERT_EQ(traced.size(), c.expect.size());
    for (size_t i = 0; i < traced.size(); ++i) {
        EXPECT_EQ(traced[i].addr, uint32_t(c.expect[i].index));
        EXPECT_EQ(traced[i].value, c.expect[i].value);
    }
}

// The select word carries the index from bit 16 up and the two driver bits in 0xC; the top bit
// does not count towards the index, so 0x8004000C is index 4. The plain bridge latches DATA when 0
// is written to COMMIT. The probed one latches when exactly 12 is written to SELECT and the
// previous select had both driver bits and a non-zero index. A second 12 finds index 0 in the
// previous select, so it does nothing.
const CommitCase kCommitCases[] = {
    {"PlainCommitsOnZeroToCommitRegister",
     VXSIM_BRIDGE_PLAIN,
     {{VXSIM_REG_DATA, 0x123}, {VXSIM_REG_SELECT, 0x0003000C}, {VXSIM_REG_COMMIT, 0}},
     {{0, 3, 0x123}}},
    {"PlainCommitsIndexZero",
     VXSIM_BRIDGE_PLAIN,
     {{VXSIM_REG_DATA, 0x40}, {VXSIM_REG_SELECT, 0x0000000C}, {VXSIM_REG_COMMIT, 0}},
     {{0, 0, 0x40}}},
    {"PlainTakesTheIndexAtTheMomentOfTheCommit",
     VXSIM_BRIDGE_PLAIN,
     {{VXSIM_REG_DATA, 7},
      {VXSIM_REG_SELECT, 0x0001000C},
      {VXSIM_REG_SELECT, 0x8004000C},
      {VXSIM_REG_COMMIT, 0}},
     {{0, 4, 7}}},
    {"PlainIgnoresNonZeroCommitValue",
     VXSIM_BRIDGE_PLAIN,
     {{VXSIM_REG_DATA, 0x55}, {VXSIM_REG_SELECT, 0x0002000C}, {VXSIM_REG_COMMIT, 1}},
     {}},
    {"PlainIgnoresSelectRewrittenToTwelve",
     VXSIM_BRIDGE_PLAIN,
     {{VXSIM_REG_DATA, 0x55}, {VXSIM_REG_SELECT, 0x0002000C}, {VXSIM_REG_SELECT, 12}},
     {}},
    {"PlainCommitsEveryTime",
     VXSIM_BRIDGE_PLAIN,
     {{VXSIM_REG_DATA, 1},
      {VXSIM_REG_SELECT, 0x0004000C},
      {VXSIM_REG_COMMIT, 0},
      {VXSIM_REG_DATA, 2},
      {VXSIM_REG_COMMIT, 0}},
     {{0, 4, 1}, {0, 4, 2}}},
    {"ProbedCommitsOnTwelveAfterAnIndexedSelect",
     VXSIM_BRIDGE_PROBED,
     {{VXSIM_REG_DATA, 0xABC}, {VXSIM_REG_SELECT, 0x0001000C}, {VXSIM_REG_SELECT, 12}},
     {{0, 1, 0xABC}}},
    {"ProbedCommitsAfterTheModeBitSelect",
     VXSIM_BRIDGE_PROBED,
     {{VXSIM_REG_DATA, 0x99}, {VXSIM_REG_SELECT, 0x8004000C}, {VXSIM_REG_SELECT, 12}},
     {{0, 4, 0x99}}},
    {"ProbedIgnoresCommitRegister",
     VXSIM_BRIDGE_PROBED,
     {{VXSIM_REG_DATA, 0x99}, {VXSIM_REG_SELECT, 0x0004000C}, {VXSIM_REG_COMMIT, 0}},
     {}},
    {"ProbedHasNoIndexZero",
     VXSIM_BRIDGE_PROBED,
     {{VXSIM_REG_DATA, 0x99}, {VXSIM_REG_SELECT, 0x0000000C}, {VXSIM_REG_SELECT, 12}},
     {}},
    {"ProbedNeedsBothDriversInThePreviousSelect",
     VXSIM_BRIDGE_PROBED,
     {{VXSIM_REG_DATA, 0x99}, {VXSIM_REG_SELECT, 0x00020004}, {VXSIM_REG_SELECT, 12}},
     {}},
    {"ProbedNeedsExactlyTwelve",
     VXSIM_BRIDGE_PROBED,
     {{VXSIM_REG_DATA, 0x99}, {VXSIM_REG_SELECT, 0x0002000C}, {VXSIM_REG_SELECT, 0x8000000C}},
     {}},
    {"ProbedSecondTwelveDoesNotCommitAgain",
     VXSIM_BRIDGE_PROBED,
     {{VXSIM_REG_DATA, 0x99},
      {VXSIM_REG_SELECT, 0x0002000C},
      {VXSIM_REG_SELECT, 12},
      {VXSIM_REG_SELECT, 12}},
     {{0, 2, 0x99}}},
};

INSTANTIATE_TEST_SUITE_P(Bridge, SimIndirectCommit, ::testing::ValuesIn(kCommitCases), CaseName());

class SimBridge : public SimTest {};

TEST_F(SimBridge, PlainCommitWithIndexAboveFourIsAFaultAndIgnored)
{
    BoardPort board = addBoard(VX_TYPE_4102, VXSIM_BRIDGE_PLAIN);
    board.write(VXSIM_REG_DATA, 0x77);
    // 0x0005000C is index 5, one past the last indirect register. The commit must be dropped and
    // reported, not stored somewhere else.
    board.write(VXSIM_REG_SELECT, 0x0005000C);
    board.write(VXSIM_REG_COMMIT, 0);

    EXPECT_TRUE(commits(board.id).empty());
    ASSERT_EQ(vxsim_fault_count(), 1u);
    EXPECT_NE(faults()[0].find("index 5"), std::string::npos) << faults()[0];
    const auto f = eventsOfKind(VXSIM_EV_FAULT);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].addr, uint32_t(VXSIM_FAULT_INDIRECT_INDEX));
    EXPECT_EQ(f[0].board, board.id);
}

TEST_F(SimBridge, ProbedSelectKeepsTwelveAfterItsCommit)
{
    BoardPort board = addBoard(VX_TYPE_4102, VXSIM_BRIDGE_PROBED);
    board.write(VXSIM_REG_DATA, 1);
    board.write(VXSIM_REG_SELECT, 0x0004000C);
    board.write(VXSIM_REG_SELECT, 12);
    // The 12 is both the trigger of the commit and an ordinary value of the register, so it reads
    // back afterwards.
    EXPECT_EQ(board.read(VXSIM_REG_SELECT), 12u);
}

TEST_F(SimBridge, CommitIsStampedWithTheSimulatedTime)
{
    BoardPort board = addBoard();
    // Moves the clock on by 1 ms, so that a stamp left at zero could not pass.
    vxsim_advance_ns(1000000);
    board.write(VXSIM_REG_DATA, 1);
    board.write(VXSIM_REG_SELECT, 0x0004000C);
    board.write(VXSIM_REG_COMMIT, 0);
    const auto c = commits(board.id);
    ASSERT_EQ(c.size(), 1u);
    // Holds because no register access lies between the commit and this line. An access would
    // advance the simulated time.
    EXPECT_EQ(c[0].timeNs, vxsim_now_ns());
}

struct VariantRegisterCase {
    const char *name;
    int bridge;
    // Configured on the board; only the plain bridge shows it in the status register.
    uint32_t revision;
    // What the probe register returns after 0xAA was written: the same value on the probed bridge,
    // 0 on the plain one.
    uint32_t probeReadsBack;
    uint32_t status;
};
void PrintTo(const VariantRegisterCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimBridgeVariant : public SimTest,
                         public ::testing::WithParamInterface<VariantRegisterCase> {};

TEST_P(SimBridgeVariant, ProbeAndStatusShowTheVariant)
{
    const VariantRegisterCase &c = GetParam();
    VxSimBoardConfig config;
    vxsim_board_config_default(&config);
    config.bridge = c.bridge;
    config.revision = c.revision;
    BoardPort board = addBoard(config);
    // The video input feeds bits into the status register, so it is switched off to leave the
    // variant's own bits for an exact comparison.
    vxsim_video_set_source(board.id, VXSIM_SOURCE_NONE);

    board.write(VXSIM_REG_PROBE, 0xAA);
    EXPECT_EQ(board.read(VXSIM_REG_PROBE), c.probeReadsBack);
    EXPECT_EQ(board.read(VXSIM_REG_STATUS), c.status);
}

// The revision sits from bit 27 up: revision 7 reads as 7 << 27 = 0x38000000. Revision 0 on the
// plain bridge gives a status of 0, the same as the probed bridge, so there only the probe tells
// them apart.
const VariantRegisterCase kVariantCases[] = {
    {"PlainRevision4", VXSIM_BRIDGE_PLAIN, 4, 0, 4u << 27},
    {"PlainRevision0", VXSIM_BRIDGE_PLAIN, 0, 0, 0},
    {"PlainRevision7", VXSIM_BRIDGE_PLAIN, 7, 0, 7u << 27},
    {"ProbedEchoesAndShowsNoRevision", VXSIM_BRIDGE_PROBED, 4, 0xAA, 0},
};

INSTANTIATE_TEST_SUITE_P(Bridge, SimBridgeVariant, ::testing::ValuesIn(kVariantCases), CaseName());

TEST_F(SimBridge, StatusIsReadOnlyAndShowsTestBits)
{
    BoardPort board = addBoard();
    vxsim_video_set_source(board.id, VXSIM_SOURCE_NONE);
    // Writing all ones must leave no trace. What remains is the default revision 4 in bit 29.
    board.write(VXSIM_REG_STATUS, 0xFFFFFFFF);
    EXPECT_EQ(board.read(VXSIM_REG_STATUS), 4u << 27);
    vxsim_bridge_set_status_bits(board.id, 0x00120003);
    EXPECT_EQ(board.read(VXSIM_REG_STATUS), (4u << 27) | 0x00120003);
}

TEST_F(SimBridge, StatusSourceBitsAreOredIn)
{
    // The probed bridge shows no revision, so the status holds nothing but the two sources:
    // 0x00480000 | 1 = 0x00480001.
    BoardPort board = addBoard(VX_TYPE_4102, VXSIM_BRIDGE_PROBED);
    /* In place of the board's video input. */
    vxsim::Simulator::instance().board(board.id)->bridge().setStatusSource(
        [] { return 0x00480000u; });
    vxsim_bridge_set_status_bits(board.id, 1);
    EXPECT_EQ(board.read(VXSIM_REG_STATUS), 0x00480001u);
}

TEST_F(SimBridge, I2cReadShowsSensedDataLineAndStatusFlagOnly)
{
    BoardPort board = addBoard();
    board.write(VXSIM_REG_SELECT, kSelDrivers);
    board.write(VXSIM_REG_I2C, 0xFFFFFFFF);
    // Although all 32 bits were written, just bit 2 reads back, because the released data line is
    // sensed high.
    EXPECT_EQ(board.read(VXSIM_REG_I2C), 4u);
    board.write(VXSIM_REG_I2C, 1); /* SDA driven low */
    // The written 1 is the clock bit and does not read back. Bit 0 of a read is the separate
    // status flag that is set next.
    EXPECT_EQ(board.read(VXSIM_REG_I2C), 0u);
    vxsim_bridge_set_i2c_status(board.id, 1);
    EXPECT_EQ(board.read(VXSIM_REG_I2C), 1u);
    EXPECT_EQ(vxsim_bridge_peek(board.id, VXSIM_REG_I2C), 1u);
}

TEST_F(SimBridge, I2cReadSeesADeviceHoldingTheDataLine)
{
    BoardPort board = addBoard();
    board.write(VXSIM_REG_SELECT, kSelDrivers);
    LineMaster m(board);
    m.word(3);
    m.start();
    // Sends the address most significant bit first. Eight clocks bring the bus to the acknowledge
    // slot.
    for (int i = 7; i >= 0; --i)
        m.bit((0xBA >> i) & 1);
    // The master's data driver has to be off before the ninth clock. Otherwise the low line could
    // come from the master rather than from the decoder.
    board.write(VXSIM_REG_SELECT, kSelSdaReleased);
    m.word(1);
    /* Released by the master, held low by the decoder's acknowledge. */
    EXPECT_EQ(board.read(VXSIM_REG_I2C) & 4u, 0u);
}

TEST_F(SimBridge, DriversOffReleaseBothLines)
{
    BoardPort board = addBoard();
    board.write(VXSIM_REG_I2C, 0);
    EXPECT_EQ(board.lines(), 3u); /* power-on: drivers off */
    // The stored zero takes effect as soon as the drivers are on, and both lines drop.
    board.write(VXSIM_REG_SELECT, kSelDrivers);
    EXPECT_EQ(board.lines(), 0u);
    board.write(VXSIM_REG_SELECT, kSelSdaReleased);
    // Releasing the data driver alone raises bit 1. The clock, bit 0, is still driven low.
    EXPECT_EQ(board.lines(), 2u);
}

/* REG_CAPTURE_CTRL also stores, but its bits 2..5 show the DMA engine
 * (dma_engine_test.cpp). */
TEST_F(SimBridge, PlainRegistersStoreAndReadBack)
{
    BoardPort board = addBoard();
    const uint32_t offsets[] = {VXSIM_REG_DMA_ADDR_A,
                                VXSIM_REG_DMA_ADDR_B,
                                VXSIM_REG_DMA_PITCH,
                                VXSIM_REG_SELECT,
                                VXSIM_REG_DATA,
                                VXSIM_REG_IRQ_ENABLE,
                                40,
                                0x800,
                                0xFFC};
    // Each register gets a different value, and all writes come before the first read. Two offsets
    // that shared storage would then show up as a mismatch.
    uint32_t v = 0x10203040;
    for (uint32_t off : offsets)
        board.write(off, v + off);
    for (uint32_t off : offsets)
        EXPECT_EQ(board.read(off), v + off) << "offset " << off;
}

/* Traces name a register write by these names; an offset between or past
 * the registers has none. */
TEST(SimBridgeNames, EachDirectRegisterHasItsNameAndOtherOffsetsNone)
{
    const struct {
        uint32_t offset;
        const char *name;
    } cases[] = {
        {VXSIM_REG_DMA_ADDR_A, "DMA_ADDR_A"},
        {VXSIM_REG_DMA_ADDR_B, "DMA_ADDR_B"},
        {VXSIM_REG_DMA_PITCH, "DMA_PITCH"},
        {VXSIM_REG_I2C, "I2C"},
        {VXSIM_REG_CAPTURE_CTRL, "CAPTURE_CTRL"},
        {VXSIM_REG_SELECT, "SELECT"},
        {VXSIM_REG_DATA, "DATA"},
        {VXSIM_REG_IRQ_ENABLE, "IRQ_ENABLE"},
        {VXSIM_REG_STATUS, "STATUS"},
        {VXSIM_REG_PROBE, "PROBE"},
        {VXSIM_REG_COMMIT, "COMMIT"},
    };
    for (const auto &c : cases) {
        // Stops on a missing name before the text comparison below, which compares the characters
        // and not the pointers.
        ASSERT_NE(vxsim_reg_name(c.offset), nullptr) << c.name;
        EXPECT_STREQ(vxsim_reg_name(c.offset), c.name);
    }
    // Covers an offset inside a register, unnamed ones within the window, and the first one past
    // its end.
    for (uint32_t offset : {2u, 40u, 48u, 0xFFCu, 0x1000u})
        EXPECT_EQ(vxsim_reg_name(offset), nullptr) << "offset " << offset;
}

TEST_F(SimBridge, CaptureControlStartsAtItsResetValue)
{
    BoardPort board = addBoard();
    EXPECT_EQ(board.read(VXSIM_REG_CAPTURE_CTRL), 0u);
    vxsim::Bridge &bridge = vxsim::Simulator::instance().board(board.id)->bridge();
    bridge.setCaptureCtrlResetValue(0x3C);
    // The new reset value is set first and becomes visible through this reset; 0x3C covers bits 2
    // to 5.
    bridge.reset();
    EXPECT_EQ(board.read(VXSIM_REG_CAPTURE_CTRL), 0x3Cu);
    // The first argument selects the bits and the second gives their new state, so all four are
    // cleared.
    bridge.setCaptureCtrlBits(0x3C, 0);
    EXPECT_EQ(board.read(VXSIM_REG_CAPTURE_CTRL), 0u);
}

TEST_F(SimBridge, AccessesAreTracedWithOffsetValueAndBoard)
{
    BoardPort board = addBoard();
    board.write(VXSIM_REG_IRQ_ENABLE, 24);
    // The value read is dropped; the access is made for the event it leaves.
    board.read(VXSIM_REG_IRQ_ENABLE);
    const auto e = events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].kind, VXSIM_EV_REG_WRITE);
    EXPECT_EQ(e[0].addr, VXSIM_REG_IRQ_ENABLE);
    EXPECT_EQ(e[0].value, 24u);
    EXPECT_EQ(e[1].kind, VXSIM_EV_REG_READ);
    EXPECT_EQ(e[1].value, 24u);
    EXPECT_EQ(e[1].board, board.id);
    // Strictly later, so even a single register access takes simulated time.
    EXPECT_LT(e[0].timeNs, e[1].timeNs);
}

} // namespace
} // namespace simtest
