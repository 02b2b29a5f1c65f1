// Field parity, status flag and the waits built on them, on both bridge
// variants, timed on the simulator's virtual clock, with the status word
// held still.
#include <gtest/gtest.h>

#include "fixture.h"

using namespace vxtest;

namespace {

class SignalTest : public EachBridge {
protected:
    void SetUp() override {
        EachBridge::SetUp();
        h_ = OpenBoard(VX_TYPE_4201);
        ASSERT_NE(h_, nullptr);
        // No input: the status word holds only what each test sets.
        vxsim_video_set_source(board_->id(), VXSIM_SOURCE_NONE);
    }
    // REG_STATUS bits for a field bit and a flag in this variant's layout.
    void SetStatus(bool fieldBit, bool flag) {
        uint32_t bits = 0;
        if (fieldBit) bits |= Probed() ? 1u : 0x80000000u;
        if (flag) bits |= Probed() ? 4u : 0x40000000u;
        vxsim_bridge_set_status_bits(board_->id(), bits);
    }
    double ElapsedMs(uint64_t since) const { return (vxsim_now_ns() - since) / 1e6; }
    BoardHandle *h_ = nullptr;
};

TEST_P(SignalTest, ParityIsTheInverseOfTheFieldBitAndFlagIsItsOwnBit) {
    SetStatus(false, false);
    EXPECT_EQ(GetSignalParam(h_, SP_FIELD_PARITY), 1);
    EXPECT_EQ(GetSignalParam(h_, SP_STATUS_FLAG), 0);
    SetStatus(true, true);
    EXPECT_EQ(GetSignalParam(h_, SP_FIELD_PARITY), 0);
    EXPECT_EQ(GetSignalParam(h_, SP_STATUS_FLAG), 1);
    // The high 16 bits of the query code are ignored.
    EXPECT_EQ(GetSignalParam(h_, 0x70000 | SP_STATUS_FLAG), 1);
}

TEST_P(SignalTest, PlainBridgeKeepsTheLastStatusRead) {
    SetStatus(true, false);
    GetSignalParam(h_, SP_FIELD_PARITY);
    EXPECT_EQ(h_->statusAtOpen, Probed() ? 0u : vxsim_bridge_peek(board_->id(), 32));
}

TEST_P(SignalTest, ParityWaitsEndAtOnceWhenMetAndAfterTheirTimeoutWhenNot) {
    SetStatus(true, false);  // parity 0, never changing
    uint64_t t0 = vxsim_now_ns();
    EXPECT_EQ(WaitSignalEvent(h_, SE_PARITY_ZERO, 40), 1);
    EXPECT_LT(ElapsedMs(t0), 1.0);

    t0 = vxsim_now_ns();
    EXPECT_EQ(WaitSignalEvent(h_, SE_PARITY_ONE, 40), 0);
    EXPECT_GT(ElapsedMs(t0), 40.0);
    EXPECT_LT(ElapsedMs(t0), 42.0);

    t0 = vxsim_now_ns();
    EXPECT_EQ(WaitSignalEvent(h_, SE_NEXT_FIELD, 25), 0);  // parity never changes
    EXPECT_GT(ElapsedMs(t0), 25.0);
    EXPECT_LT(ElapsedMs(t0), 27.0);

    // Frame start runs two waits, each with its own limit.
    t0 = vxsim_now_ns();
    EXPECT_EQ(WaitSignalEvent(h_, SE_FRAME_START, 30), 1);
    EXPECT_GT(ElapsedMs(t0), 30.0);
    EXPECT_LT(ElapsedMs(t0), 32.0);
}

TEST_P(SignalTest, FlagChangeReturnsTheNewFlagOrZeroOnTimeout) {
    SetStatus(false, true);
    uint64_t t0 = vxsim_now_ns();
    EXPECT_EQ(WaitSignalEvent(h_, SE_FLAG_CHANGE | (0 << 16), 100), 1);
    EXPECT_LT(ElapsedMs(t0), 2.0);  // after the first 1 ms sleep

    // v = 2 is never the flag's value: the first poll answers.
    EXPECT_EQ(WaitSignalEvent(h_, SE_FLAG_CHANGE | (2 << 16), 100), 1);

    t0 = vxsim_now_ns();
    EXPECT_EQ(WaitSignalEvent(h_, SE_FLAG_CHANGE | (1 << 16), 10), 0);
    EXPECT_GT(ElapsedMs(t0), 10.0);
    EXPECT_LT(ElapsedMs(t0), 13.0);

    // A timeout of 0 ends after the first 1 ms sleep, before any poll,
    // even when the flag has changed.
    t0 = vxsim_now_ns();
    EXPECT_EQ(WaitSignalEvent(h_, SE_FLAG_CHANGE | (0 << 16), 0), 0);
    EXPECT_LT(ElapsedMs(t0), 2.0);
}

TEST_P(SignalTest, UnknownEventIsRefusedButNoBoardComesFirst) {
    EXPECT_EQ(WaitSignalEvent(h_, 6, 10), -1);
    EXPECT_EQ(WaitSignalEvent(h_, 0, 10), -1);
    board_->info()->pciAddress = 0;
    EXPECT_EQ(WaitSignalEvent(h_, 6, 10), 0);
    EXPECT_EQ(GetSignalParam(h_, SP_FIELD_PARITY), -1);
}

TEST_P(SignalTest, UnmappedWindowAnswersZeroSoParityZeroIsMetAtOnce) {
    SetStatus(false, true);
    board_->info()->physBase = 0;
    EXPECT_EQ(GetSignalParam(h_, SP_STATUS_FLAG), 0);
    EXPECT_EQ(GetSignalParam(h_, 6), 0);
    EXPECT_EQ(WaitSignalEvent(h_, SE_PARITY_ZERO, 10), 1);
    EXPECT_EQ(WaitSignalEvent(h_, SE_PARITY_ONE, 10), 0);
}

INSTANTIATE_TEST_SUITE_P(Variants, SignalTest, ::testing::Values(VXSIM_BRIDGE_PLAIN, VXSIM_BRIDGE_PROBED), BridgeName);

}  // namespace
