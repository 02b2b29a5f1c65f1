// Signal answers per board group and bridge variant, against the
// simulated video source.
#include <gtest/gtest.h>

#include "fixture.h"

using namespace vxtest;

namespace {

// Checks the signal queries and waits against a simulated source, since each board group gets its
// answers from a different place. The table opens one board per row, then sets the source and the
// standard and compares a full set of answers. The SignalEdges tests go on to set raw line
// counters, flags and standards, to find the thresholds and the zero cases. Durations are taken
// from the simulator's clock, so the limits are in virtual time.
constexpr int32_t U = -1;  // unsupported

// The six answers come last, with -1 where the board does not supply one. The standard matters to
// the 4104 rows, which use 1 and 2; the other rows leave it at 0.
struct SignalCase {
    const char *name;
    int32_t type;
    int32_t bridge;
    int source;
    int32_t standard;
    int32_t lock, interlaced, lines, frequency, rate, decoderFlag;
};

// BoardTest already brings in the gtest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class SignalAnswers : public BoardTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalAnswers, MatchTheSource) {
    const SignalCase c = GetParam();
    BoardHandle *h = OpenBoard(c.type, c.bridge);
    ASSERT_NE(h, nullptr);
    vxsim_video_set_source(id(), c.source);
    info()->videoStandard = c.standard;
    EXPECT_EQ(GetSignalParam(h, SP_SIGNAL_LOCK), c.lock);
    EXPECT_EQ(GetSignalParam(h, SP_INTERLACED), c.interlaced);
    EXPECT_EQ(GetSignalParam(h, SP_LINE_COUNT), c.lines);
    EXPECT_EQ(GetSignalParam(h, SP_LINE_FREQUENCY), c.frequency);
    EXPECT_EQ(GetSignalParam(h, SP_FIELD_RATE), c.rate);
    EXPECT_EQ(GetSignalParam(h, SP_DECODER_FLAG), c.decoderFlag);
    EXPECT_EQ(GetSignalParam(h, 6), -1);
    EXPECT_EQ(GetSignalParam(h, 10), -1);
    // The query is the type's 16 low bits: 0x8002 is none.
    EXPECT_EQ(GetSignalParam(h, 0x8000 | SP_SIGNAL_LOCK), -1);
}

constexpr int32_t PL = VXSIM_BRIDGE_PLAIN, PR = VXSIM_BRIDGE_PROBED;
constexpr int S625 = VXSIM_SOURCE_625I, S525 = VXSIM_SOURCE_525I, S750 = VXSIM_SOURCE_750P, S1125 = VXSIM_SOURCE_1125I,
              NONE = VXSIM_SOURCE_NONE;

INSTANTIATE_TEST_SUITE_P(Groups, SignalAnswers,
                         ::testing::Values(
                             // Decoder at 0xBA: the decoder's own status bits.
                             SignalCase{"BA_4102_625i", 4102, PL, S625, 0, 1, 1, 625, 625, 50, 0},
                             SignalCase{"BA_4102_525i_Probed", 4102, PR, S525, 0, 1, 1, 525, 525, 60, 0},
                             SignalCase{"BA_4102_NoSignal", 4102, PL, NONE, 0, 0, 0, 525, 525, 60, 0},
                             SignalCase{"BA_4101_NeverInterlaced", 4101, PL, S625, 0, 1, 0, 625, 625, 50, 0},
                             // Decoder at 0x40 in standard definition: lock and flag only.
                             SignalCase{"D40_4103_625i", 4103, PL, S625, 0, 1, 1, U, U, U, 0},
                             SignalCase{"D40_4104_Std1", 4104, PL, S525, 1, 1, 1, U, U, U, 0},
                             SignalCase{"D40_4103_NoSignal", 4103, PL, NONE, 0, 0, 0, U, U, U, 0},
                             // HD decoder boards count the raster on the bridge.
                             SignalCase{"HD_4105_625i", 4105, PL, S625, 0, 1, 1, 625, 625, 50, U},
                             SignalCase{"HD_4105_750p", 4105, PL, S750, 0, 1, 0, 750, 750, 60, U},
                             SignalCase{"HD_4104_Std2_1125i", 4104, PL, S1125, 2, 1, 1, 1125, 1125, 60, U},
                             // The standard is all 16 low bits: 0x8000 is above 1.
                             SignalCase{"HD_4104_Std8000_1125i", 4104, PL, S1125, 0x8000, 1, 1, 1125, 1125, 60, U},
                             SignalCase{"HD_4105_NoSignal", 4105, PL, NONE, 0, 0, 0, 0, 0, 0, U},
                             // RGB boards: the bridge's counters in each variant's layout.
                             SignalCase{"RGB_Plain_625i", 4201, PL, S625, 0, 1, 1, 625, 15625, 50, U},
                             SignalCase{"RGB_Probed_625i", 4202, PR, S625, 0, 1, 1, 625, 15625, 50, U},
                             // 45 kHz lines: Q = 328 ticks reads back as 44969 Hz, 59 frames.
                             SignalCase{"RGB_Probed_750p", 4201, PR, S750, 0, 1, 0, 750, 44969, 59, U},
                             SignalCase{"RGB_Probed_NoSignal", 4201, PR, NONE, 0, 0, 0, U, U, U, U},
                             // Plain bridge without a line period: the raw status word (here
                             // just the revision bits) stands in for the rate.
                             SignalCase{"RGB_Plain_NoSignal", 4201, PL, NONE, 0, 0, 0, 0, 0x20000000, 0x20000000, U}),
                         [](const ::testing::TestParamInfo<SignalCase> &i) { return std::string(i.param.name); });

// The 0xBA decoder is locked only with both of its lock bits: a decoder
// that holds one of them alone has not locked.
TEST_F(BoardTest, DecoderBALockNeedsBothBits) {
    BoardHandle *h = OpenBoard(4102);
    for (uint8_t low : {0x00, 0x02, 0x04}) {
        ASSERT_EQ(vxsim_decoder_set_status_low(id(), 0xBA, low), 0);
        EXPECT_EQ(GetSignalParam(h, SP_SIGNAL_LOCK), low == 0 ? 1 : 0) << int(low);
    }
}

class SignalEdges : public BoardTest {
protected:
    double MsSince(uint64_t t0) { return (vxsim_now_ns() - t0) / 1e6; }
};

TEST_F(SignalEdges, ProbedLockGivesUpAfter200Ms) {
    BoardHandle *h = OpenBoard(4201, PR);
    // The source is removed explicitly because a freshly opened board already has a signal, as the
    // next test shows.
    vxsim_video_set_source(board_->id(), NONE);
    const uint64_t t0 = vxsim_now_ns();
    EXPECT_EQ(GetSignalParam(h, SP_SIGNAL_LOCK), 0);
    // With no toggle to see, the query itself blocks for the whole 200 ms of virtual time; callers
    // have to expect that delay.
    EXPECT_GE(MsSince(t0), 199.0);
    EXPECT_LT(MsSince(t0), 202.0);
}

TEST_F(SignalEdges, ProbedLockSeesTheToggleWithinAField) {
    BoardHandle *h = OpenBoard(4201, PR);
    const uint64_t t0 = vxsim_now_ns();
    EXPECT_EQ(GetSignalParam(h, SP_SIGNAL_LOCK), 1);
    // A field lasts 20 ms at 50 fields per second, so one toggle must come within that time plus a
    // little for polling.
    EXPECT_LT(MsSince(t0), 21.0);
}

TEST_F(SignalEdges, PlainLockNeedsTwoLines) {
    BoardHandle *h = OpenBoard(4201, PL);
    // The line period stays at 640 throughout, so the line count alone decides the answer.
    for (int lines : {0, 1, 2, 3}) {
        vxsim_video_set_counters(board_->id(), lines, 640);
        EXPECT_EQ(GetSignalParam(h, SP_SIGNAL_LOCK), lines >= 2 ? 1 : 0) << lines;
    }
}

TEST_F(SignalEdges, HdLockTreatsOneLineAndAUnitRateAsNoSignal) {
    BoardHandle *h = OpenBoard(4105, PL);
    struct {
        // Lines and period are judged together. 1000 lines of 10000 ticks last 25 times as long as
        // 625 lines of 640, which brings the rate down to one and counts as no signal although
        // both counters are non-zero. A zero in either counter also means no lock.
        int lines, period, lock;
    } cases[] = {{1, 640, 0}, {1000, 10000, 0}, {625, 640, 1}, {625, 0, 0}, {0, 640, 0}};
    for (const auto &c : cases) {
        vxsim_video_set_counters(board_->id(), c.lines, c.period);
        EXPECT_EQ(GetSignalParam(h, SP_SIGNAL_LOCK), c.lock) << c.lines << "x" << c.period;
    }
    vxsim_video_set_counters(board_->id(), 625, 0);
    EXPECT_EQ(GetSignalParam(h, SP_FIELD_RATE), 0);  // no division by zero
}

// A line period of one count gives each bridge's counter clock itself,
// 10 MHz (the plain bridge and the HD counters) and 14.75 MHz (the probed
// bridge): the rates are computed with the exact clocks.
TEST_F(SignalEdges, OneCountPeriodsGiveTheCounterClocks) {
    const struct {
        int32_t type, bridge;
        int32_t frequency, rate;  // line frequency (-1: not answered), frame rate of 11 lines
    } cases[] = {{4201, PL, 10000000, 909090}, {4201, PR, 14750000, 1340909}, {4105, PL, 11, 909090}};
    for (const auto &c : cases) {
        BoardHandle *h = OpenBoard(c.type, c.bridge);
        vxsim_video_set_source(board_->id(), VXSIM_SOURCE_750P);  // progressive: the rate is not doubled
        vxsim_video_set_counters(board_->id(), 11, 1);
        EXPECT_EQ(GetSignalParam(h, SP_LINE_FREQUENCY), c.frequency) << c.type << " " << c.bridge;
        EXPECT_EQ(GetSignalParam(h, SP_FIELD_RATE), c.rate) << c.type << " " << c.bridge;
    }
}

TEST_F(SignalEdges, ProbedLinePeriod944Is15625Hz) {
    BoardHandle *h = OpenBoard(4202, PR);
    vxsim_video_set_counters(board_->id(), 625, 944);
    EXPECT_EQ(GetSignalParam(h, SP_LINE_FREQUENCY), 15625);
    vxsim_video_set_counters(board_->id(), 625, 0);
    EXPECT_EQ(GetSignalParam(h, SP_LINE_FREQUENCY), -1);
    EXPECT_EQ(GetSignalParam(h, SP_FIELD_RATE), -1);
    // No lines counted: neither a count nor a rate; one line is a count.
    vxsim_video_set_counters(board_->id(), 0, 944);
    EXPECT_EQ(GetSignalParam(h, SP_LINE_COUNT), -1);
    EXPECT_EQ(GetSignalParam(h, SP_FIELD_RATE), -1);
    vxsim_video_set_counters(board_->id(), 1, 944);
    EXPECT_EQ(GetSignalParam(h, SP_LINE_COUNT), 1);
    EXPECT_EQ(GetSignalParam(h, SP_FIELD_RATE), 31250);  // 15625 lines of one line, interlaced
}

TEST_F(SignalEdges, Type4104SwitchesItsSourceWithTheStandard) {
    BoardHandle *h = OpenBoard(4104, PL);
    vxsim_video_set_source(board_->id(), S625);
    board_->info()->videoStandard = 0x30001;  // low 16 bits 1: the decoder
    vxsim_trace_clear();
    EXPECT_EQ(GetSignalParam(h, SP_LINE_COUNT), -1);
    EXPECT_EQ(GetSignalParam(h, SP_DECODER_FLAG), 0);
    // The trace tells which source was asked: a decoder query leaves writes to 0x40, a bridge
    // query leaves none.
    EXPECT_FALSE(DeviceWrites(0x40).empty());
    board_->info()->videoStandard = 2;
    // Without this the decoder traffic from the first half would still be in the trace and fail
    // the last check. The board stays open, so the switch takes effect at the next query.
    vxsim_trace_clear();
    EXPECT_EQ(GetSignalParam(h, SP_LINE_COUNT), 625);
    EXPECT_EQ(GetSignalParam(h, SP_DECODER_FLAG), -1);
    EXPECT_TRUE(DeviceWrites(0x40).empty());
}

TEST_F(SignalEdges, DecoderFlagsComeFromTheDecoders) {
    // One type for each decoder: the 4102 has its decoder at 0xBA, the 4103 at 0x40.
    for (int32_t type : {4102, 4103}) {
        BoardHandle *h = OpenBoard(type, PL);
        vxsim_video_set_flags(board_->id(), VXSIM_VIDEO_DECODER_FLAG);
        EXPECT_EQ(GetSignalParam(h, SP_DECODER_FLAG), 1) << type;
        vxsim_video_set_flags(board_->id(), 0);
        EXPECT_EQ(GetSignalParam(h, SP_DECODER_FLAG), 0) << type;
        // The loop opens another type on the same board object, so the current one is closed
        // first.
        board_->Close();
    }
}

TEST_F(SignalEdges, NextFieldArrivesWithinOneFieldAndFlagChangeIsSeen) {
    BoardHandle *h = OpenBoard(4201, PL);
    // The parity has to be read before the wait, as the wait's own result does not say which field
    // arrived.
    const int before = GetSignalParam(h, SP_FIELD_PARITY);
    uint64_t t0 = vxsim_now_ns();
    EXPECT_EQ(WaitSignalEvent(h, SE_NEXT_FIELD, 100), 1);
    EXPECT_NE(GetSignalParam(h, SP_FIELD_PARITY), before);
    EXPECT_LE(MsSince(t0), 20.5);  // 50 fields per second
    t0 = vxsim_now_ns();
    EXPECT_EQ(WaitSignalEvent(h, SE_FRAME_START, 100), 1);
    // A frame start can be up to two fields away, 2 * 20 ms, and it ends on parity 0, which the
    // next line checks.
    EXPECT_LE(MsSince(t0), 40.5);
    EXPECT_EQ(GetSignalParam(h, SP_FIELD_PARITY), 0);

    // Schedules the flag 5,000,000 ns, or 5 ms, ahead on the virtual clock, so it changes while
    // the wait below is running.
    vxsim_video_set_flags_at(board_->id(), VXSIM_VIDEO_STATUS_FLAG, vxsim_now_ns() + 5000000);
    t0 = vxsim_now_ns();
    // The high 16 bits carry the old flag value, here 0, and the wait ends once the flag differs
    // from it. The upper bound of 7.5 ms leaves room for the sleep between polls.
    EXPECT_EQ(WaitSignalEvent(h, SE_FLAG_CHANGE | (0 << 16), 50), 1);
    EXPECT_GE(MsSince(t0), 5.0);
    EXPECT_LT(MsSince(t0), 7.5);
}

}  // namespace
