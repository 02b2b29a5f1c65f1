// Indirect bridge writes on both variants: the register accesses, what
// the simulated bridge latched, and the shadows left behind.
#include <gtest/gtest.h>

#include "fixture.h"
#include "hw/bridge.h"
#include "hw/registers.h"

using namespace vxtest;

namespace {

// Formats each register write in the trace as decimal offset and eight hex digits, so 0x1234
// written to offset 24 reads 24=00001234. Other events are skipped. The list starts at the last
// trace clear, which OpenBoard does after the open, so the open's own writes are absent.
std::vector<std::string> RegOps() {
    std::vector<std::string> ops;
    char buf[48];
    for (const VxSimEvent &e : Trace()) {
        if (e.kind != VXSIM_EV_REG_WRITE) continue;
        snprintf(buf, sizeof buf, "%u=%08X", e.addr, e.value);
        ops.push_back(buf);
    }
    return ops;
}

class BridgeTest : public EachBridge {};

TEST_P(BridgeTest, IndirectWriteIsDataSelectCommitAndLatches) {
    BoardHandle *h = OpenBoard(VX_TYPE_4102);
    // The shadow already holds the value about to be written, yet the data write is still expected
    // below: WriteIndirect must not skip it as redundant.
    h->dataShadow = 0x1234;
    WriteIndirect(h, INDIRECT_WIDTH, 0x1234);
    // The select word is the index shifted left by 16 and OR-ed with 12, so index 1 gives
    // 0x0001000C. Only the last of the three writes depends on the bridge.
    const std::vector<std::string> want = Probed()
                                              ? std::vector<std::string>{"24=00001234", "20=0001000C", "20=0000000C"}
                                              : std::vector<std::string>{"24=00001234", "20=0001000C", "44=00000000"};
    EXPECT_EQ(RegOps(), want);
    EXPECT_EQ(vxsim_bridge_indirect(board_->id(), 1), 0x1234u);
    EXPECT_EQ(h->ctrlShadow, 0x1000Cu);
    // The probed bridge's commit returns the select register to 12; the
    // plain one keeps the composed word.
    EXPECT_EQ(vxsim_bridge_peek(board_->id(), REG_SELECT), Probed() ? 12u : 0x1000Cu);
}

TEST_P(BridgeTest, CommitsArriveInOrderAndKeepTheModeBit) {
    BoardHandle *h = OpenBoard(VX_TYPE_4102);
    // Bit 31 is set once here and must survive both indirect writes, which replace only the index:
    // 0x8000000C, then 0x8002000C, then 0x8004000C.
    WriteSelectOnly(h, true);
    EXPECT_EQ(h->ctrlShadow, 0x8000000Cu);
    WriteIndirect(h, 2, 0x00250240);
    WriteIndirect(h, 4, 0x15);
    EXPECT_EQ(h->ctrlShadow, 0x8004000Cu);
    const std::vector<VxSimCommit> c = Commits(board_->id());
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].index, 2);
    EXPECT_EQ(c[0].value, 0x00250240u);
    EXPECT_EQ(c[1].index, 4);
    EXPECT_EQ(c[1].value, 0x15u);
    EXPECT_EQ(RegOps()[0], "20=8000000C");  // select-only: no data, no commit
}

TEST_P(BridgeTest, SelectOnlyClearsIndexAndSetsOrClearsTheModeBit) {
    BoardHandle *h = OpenBoard(VX_TYPE_4102);
    WriteIndirect(h, 3, 7);
    WriteSelectOnly(h, false);
    EXPECT_EQ(h->ctrlShadow, 12u);
    WriteSelectOnly(h, true);
    EXPECT_EQ(h->ctrlShadow, 0x8000000Cu);
    // The single commit belongs to WriteIndirect; neither select-only write may latch anything.
    EXPECT_EQ(Commits(board_->id()).size(), 1u);
}

TEST_P(BridgeTest, I2CTransactionClobbersSelectButNotTheShadow) {
    BoardHandle *h = OpenBoard(VX_TYPE_4102);
    WriteSelectOnly(h, true);
    WriteIndirect(h, 1, 5);
    SendI2CByte(h, 0xBA, 0, 0);
    EXPECT_EQ(h->ctrlShadow, 0x8001000Cu);
    // The word is composed from the shadow, not from what the I2C transfer left in the register,
    // so bit 31 is still there.
    WriteIndirect(h, 2, 6);  // sends index and mode bit again
    EXPECT_EQ(h->ctrlShadow, 0x8002000Cu);
    EXPECT_EQ(vxsim_bridge_indirect(board_->id(), 2), 6u);
}

TEST_P(BridgeTest, FixedSelectVideoWordCommitsThroughRegCommitAndKeepsTheShadow) {
    BoardHandle *h = OpenBoard(4105);
    h->videoCtrlShadow = 0x6000;
    const uint32_t ctrlBefore = h->ctrlShadow;
    WriteVideoCtrlFixed(h);
    EXPECT_EQ(RegOps(), (std::vector<std::string>{"24=00006000", "20=8004000C", "44=00000000"}));
    EXPECT_EQ(h->ctrlShadow, ctrlBefore);
    // The plain bridge latches it; the probed bridge only latches on its
    // own commit.
    EXPECT_EQ(Commits(board_->id()).size(), Probed() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Variants, BridgeTest, ::testing::Values(VXSIM_BRIDGE_PLAIN, VXSIM_BRIDGE_PROBED), BridgeName);

TEST_F(BoardTest, ProbedStandardDecoderVideoWordClearsTheModeBit) {
    BoardHandle *h = OpenBoard(VX_TYPE_4101, VXSIM_BRIDGE_PROBED);
    // Sets bit 31 first, so that its absence from the select word below shows that the call
    // cleared it.
    WriteSelectOnly(h, true);
    h->videoCtrlShadow = 0x1;
    vxsim_trace_clear();
    WriteVideoCtrlProbedSd(h);
    EXPECT_EQ(RegOps(), (std::vector<std::string>{"24=00000001", "20=0004000C", "20=0000000C"}));
    EXPECT_EQ(h->ctrlShadow, 0x4000Cu);
    EXPECT_EQ(vxsim_bridge_indirect(id(), 4), 1u);
}

}  // namespace
