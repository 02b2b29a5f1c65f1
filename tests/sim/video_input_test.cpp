/*
 * The video input as the bridge shows it in REG_STATUS: the layout of each
 * variant and board group with the counts of each source, fields passing
 * on the simulated clock, the status flag, fixed counts for edge values,
 * and changes the clock makes during a wait.
 */
#include "sim_fixture.h"

namespace simtest {
namespace {

// Checks whole REG_STATUS words against values worked out by hand. Each test adds a board, changes
// its source, raster, flags or counts through the vxsim_video calls or test hooks, and looks at
// the register again. The simulated clock decides which field is showing, so a test either peeks,
// which takes no time and keeps it at a known field, or counts the time its bus reads and sleeps
// add. Tables drive the layout, field, flag and fixed-count suites; single tests cover the rest.
// The constant here is revision 4 in bits 27-29, 0x20000000, which every plain-bridge expectation
// includes and no probed one does.
constexpr uint32_t kRevision4 = 4u << 27;

// Peeking leaves the clock where it is, so two calls with no sleep or read between them see the
// same field. Comparisons of a register before and after a change rely on this.
class SimVideo : public SimTest {
protected:
    /* REG_STATUS now, at no cost. */
    static uint32_t status(const BoardPort &b) { return vxsim_bridge_peek(b.id, VXSIM_REG_STATUS); }
};

/* ---- Layouts and counts, at field 0 ------------------------------------------ */

struct LayoutCase {
    const char *name;
    int boardType;
    int bridge;
    int source;
    // The whole register, not a masked part, so a stray bit anywhere fails the case. Probed 625i,
    // for example, is Q 0x3B0 << 20 | L 0x271 << 8 = 0x3B027100.
    uint32_t expect;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages instead of the bytes of the struct. It must stay in the namespace of the struct to be
// found.
void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimStatusLayout : public SimVideo, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(SimStatusLayout, StatusShowsTheSourceCounts)
{
    const LayoutCase &c = GetParam();
    BoardPort b = addBoard(c.boardType, c.bridge);
    // An ASSERT, since a refused source would leave the board on its default input and make the
    // comparison below meaningless.
    ASSERT_EQ(vxsim_video_set_source(b.id, c.source), 0);
    EXPECT_EQ(b.read(VXSIM_REG_STATUS), c.expect); /* 500 ns in: field 0, F = 0 */
}

/* P = round(10 MHz / line frequency), Q = round(14.75 MHz / line frequency):
 *   625i 15625 Hz: P 640 (0x280), Q 944 (0x3B0), L 625 (0x271)
 *   525i 15750 Hz: P 635 (0x27B), Q 937 (0x3A9), L 525 (0x20D)
 *   750p 45000 Hz: P 222 (0x0DE), Q 328 (0x148), L 750 (0x2EE)
 *  1125i 33750 Hz: P 296 (0x128), Q 437 (0x1B5), L 1125 (0x465) */
const LayoutCase kLayoutCases[] = {
    /* Plain: P 0-15, L 16-26, revision 27-29. */
    {"PlainRgb625i", VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I, kRevision4 | 0x02710280},
    {"PlainRgb525i", VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_525I, kRevision4 | 0x020D027B},
    {"PlainRgb750p", VX_TYPE_4202, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_750P, kRevision4 | 0x02EE00DE},
    {"PlainRgb1125i", VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_1125I,
     kRevision4 | 0x04650128},
    {"PlainRgbNoSignal", VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_NONE, kRevision4},
    {"Plain4102Like4201", VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I,
     kRevision4 | 0x02710280},
    /* Plain, group HD: P 0-15, L 16-27. */
    {"PlainHd625i", VX_TYPE_4105, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I, kRevision4 | 0x02710280},
    {"PlainHd1125i", VX_TYPE_4104, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_1125I, kRevision4 | 0x04650128},
    {"PlainHdNoSignal", VX_TYPE_4105, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_NONE, kRevision4},
    /* Probed: F 0, T 1, flag 2, L 8-19, Q 20-31. */
    {"ProbedRgb625i", VX_TYPE_4201, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_625I, 0x3B027100},
    {"ProbedRgb525i", VX_TYPE_4201, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_525I, 0x3A920D00},
    {"ProbedRgb750p", VX_TYPE_4202, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_750P, 0x1482EE00},
    {"ProbedRgb1125i", VX_TYPE_4201, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_1125I, 0x1B546500},
    {"ProbedRgbNoSignal", VX_TYPE_4201, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_NONE, 0},
    {"Probed4101Like4201", VX_TYPE_4101, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_625I, 0x3B027100},
    {"Probed4103Like4201", VX_TYPE_4103, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_525I, 0x3A920D00},
    /* Probed, group HD: P 0-15, L 16-27. */
    {"ProbedHd625i", VX_TYPE_4105, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_625I, 0x02710280},
    {"ProbedHd525i", VX_TYPE_4104, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_525I, 0x020D027B},
    {"ProbedHd750p", VX_TYPE_4105, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_750P, 0x02EE00DE},
    {"ProbedHd1125i", VX_TYPE_4104, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_1125I, 0x04650128},
    {"ProbedHdNoSignal", VX_TYPE_4105, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_NONE, 0},
};

INSTANTIATE_TEST_SUITE_P(Video, SimStatusLayout, ::testing::ValuesIn(kLayoutCases), CaseName());

// Sets no source: a new board already has the 625i input, and the default bridge shows the plain
// layout. Later tests that add a board and expect 0x02710280 depend on both defaults.
TEST_F(SimVideo, NewBoardSees625i)
{
    BoardPort b = addBoard(VX_TYPE_4201);
    EXPECT_EQ(status(b), kRevision4 | 0x02710280);
}

TEST_F(SimVideo, WorkedCountsGiveTheNominalRates)
{
    BoardPort plain = addBoard(VX_TYPE_4105, VXSIM_BRIDGE_PLAIN);
    BoardPort probed = addBoard(VX_TYPE_4201, VXSIM_BRIDGE_PROBED);
    // P is the low half and L starts at bit 16. The 11-bit mask is narrower than the 12-bit L of
    // group HD, but 625 fits in it.
    const uint32_t p = status(plain) & 0xFFFF, l = (status(plain) >> 16) & 0x7FF;
    // Q is the topmost field of the probed layout, so the shift alone isolates it.
    const uint32_t q = status(probed) >> 20;
    // Lines times ticks per line is the ticks of one frame: 625 * 640 = 400000, and 10 MHz /
    // 400000 = 25 frames per second.
    EXPECT_EQ(10000000u / (l * p), 25u);
    // Q counts the ticks of one line, so dividing the clock by it gives the line rate: 14750000 /
    // 944 = 15625 Hz exactly.
    EXPECT_EQ(14750000u / q, 15625u);
}

TEST_F(SimVideo, CustomRasterIsMeasuredToo)
{
    BoardPort plain = addBoard(VX_TYPE_4201, VXSIM_BRIDGE_PLAIN);
    BoardPort probed = addBoard(VX_TYPE_4201, VXSIM_BRIDGE_PROBED);
    /* 100 lines at 25 frames: 2500 Hz, P 4000, Q 5900 (beyond 12 bits). */
    for (const BoardPort &b : {plain, probed})
        ASSERT_EQ(vxsim_video_set_raster(b.id, 100, 50, 1), 0);
    // P 4000 fits its 16 bits and shows unchanged.
    EXPECT_EQ(status(plain), kRevision4 | 100u << 16 | 4000u);
    // Q 5900 is above 4095, so the field holds at 0xFFF instead of wrapping to 5900 - 4096 = 1804.
    EXPECT_EQ(status(probed), 0xFFFu << 20 | 100u << 8);
}

// Each zero is tried with the other value valid, so either one alone must remove the signal. The
// probed layout has no revision bits, which is why no signal reads as a plain 0.
TEST_F(SimVideo, NoLinesOrNoFieldsIsNoSignal)
{
    BoardPort b = addBoard(VX_TYPE_4201, VXSIM_BRIDGE_PROBED);
    vxsim_video_set_raster(b.id, 625, 0, 1);
    EXPECT_EQ(status(b), 0u);
    vxsim_video_set_raster(b.id, 0, 50, 1);
    EXPECT_EQ(status(b), 0u);
}

// Covers a source number out of range on a real board, and board 7, which was never added, for the
// immediate and the scheduled calls. A refusal returns -1 and must leave the existing board as it
// was.
TEST_F(SimVideo, UnknownSourceOrBoardIsRefused)
{
    BoardPort b = addBoard();
    EXPECT_EQ(vxsim_video_set_source(b.id, 5), -1);
    EXPECT_EQ(vxsim_video_set_source(b.id, -1), -1);
    EXPECT_EQ(vxsim_video_set_source(7, VXSIM_SOURCE_NONE), -1);
    EXPECT_EQ(vxsim_video_set_raster(7, 625, 50, 1), -1);
    EXPECT_EQ(vxsim_video_set_source_at(7, VXSIM_SOURCE_NONE, 0), -1);
    EXPECT_EQ(vxsim_video_set_flags_at(7, 0, 0), -1);
    EXPECT_EQ(status(b), kRevision4 | 0x02710280); /* unchanged */
}

/* ---- Fields on the clock ------------------------------------------------------ */

struct FieldCase {
    const char *name;
    int boardType;
    int bridge;
    int source;
    // Sets the boundaries the test steps to, and has to match the source of the case; without a
    // signal it only picks the moments to look at.
    uint64_t fieldsPerSecond; /* frames when progressive */
    uint32_t fMask;
    uint32_t tMask; /* 0: the layout has no toggle */
    // Expected of F: true for the interlaced sources, false for progressive ones and for no
    // signal.
    bool fToggles;
    // Expected of T, which flips on progressive frames as well; ignored when tMask is 0.
    bool tToggles;
};
void PrintTo(const FieldCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimFields : public SimVideo, public ::testing::WithParamInterface<FieldCase> {};

/* Just before and at each of the first four field boundaries: field k
 * begins at ceil(k * 1 s / fieldsPerSecond), to the nanosecond. */
TEST_P(SimFields, FieldBitsChangeAtFieldBoundaries)
{
    const FieldCase &c = GetParam();
    BoardPort b = addBoard(c.boardType, c.bridge);
    vxsim_video_set_source(b.id, c.source);
    for (uint64_t k = 1; k <= 4; ++k) {
        // Integer ceiling. At 60 fields per second, k = 1 gives (1000000000 + 59) / 60 = 16666667
        // ns and k = 2 gives 33333334; at 50 the boundaries are exact multiples of 20000000.
        const uint64_t boundary = (k * 1000000000u + c.fieldsPerSecond - 1) / c.fieldsPerSecond;
        // Steps to an absolute time by subtracting the current one, so rounding does not add up
        // from field to field. The clock must not have passed boundary - 1 yet, or the unsigned
        // difference wraps.
        vxsim_advance_ns(boundary - 1 - vxsim_now_ns());
        const uint32_t before = status(b);
        vxsim_advance_ns(1);
        const uint32_t at = status(b);
        const bool odd = (k & 1) != 0;
        // One nanosecond before boundary k the field is still k - 1, whose parity is the opposite
        // of k. For k = 1 that is field 0 with the bit clear, and field 1 sets it at the boundary.
        EXPECT_EQ((before & c.fMask) != 0, c.fToggles && !odd) << "field " << k;
        EXPECT_EQ((at & c.fMask) != 0, c.fToggles && odd) << "field " << k;
        // The plain layouts pass 0 here, since they have no toggle to check.
        if (c.tMask) {
            EXPECT_EQ((before & c.tMask) != 0, c.tToggles && !odd) << "field " << k;
            EXPECT_EQ((at & c.tMask) != 0, c.tToggles && odd) << "field " << k;
        }
    }
}

// Bit 31 in both plain groups, above the revision and the status flag.
constexpr uint32_t kPlainF = 1u << 31;
constexpr uint32_t kProbedF = 1u << 0;
constexpr uint32_t kProbedT = 1u << 1;

/* No signal: the field count stays at 0 whatever the rate. */
const FieldCase kFieldCases[] = {
    {"Plain625iFieldBitToggles", VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I, 50, kPlainF,
     0, true, false},
    {"PlainHd1125iFieldBitToggles", VX_TYPE_4105, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_1125I, 60,
     kPlainF, 0, true, false},
    {"Plain750pFieldBitStays", VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_750P, 60, kPlainF, 0,
     false, false},
    {"PlainNoSignalFieldBitStays", VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_NONE, 50, kPlainF,
     0, false, false},
    {"Probed625iFieldBitAndToggle", VX_TYPE_4201, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_625I, 50,
     kProbedF, kProbedT, true, true},
    {"Probed525iFieldBitAndToggle", VX_TYPE_4202, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_525I, 60,
     kProbedF, kProbedT, true, true},
    {"Probed750pOnlyToggleFlips", VX_TYPE_4201, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_750P, 60,
     kProbedF, kProbedT, false, true},
    {"ProbedNoSignalNeitherFlips", VX_TYPE_4201, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_NONE, 50,
     kProbedF, kProbedT, false, false},
};

INSTANTIATE_TEST_SUITE_P(Video, SimFields, ::testing::ValuesIn(kFieldCases), CaseName());

// A 625i field lasts 20 ms, so F is set from 20 ms up to 40 ms. Each bus read adds 500 ns, and the
// times beside the reads include the cost of the read itself.
TEST_F(SimVideo, FieldsPassDuringSleepsAndAccesses)
{
    BoardPort b = addBoard(VX_TYPE_4201, VXSIM_BRIDGE_PLAIN);
    EXPECT_EQ(b.read(VXSIM_REG_STATUS) & kPlainF, 0u); /* 0.0005 ms */
    SleepVx(20);
    EXPECT_EQ(b.read(VXSIM_REG_STATUS) & kPlainF, kPlainF); /* 20.001 ms */
    SleepMicro(19000);
    EXPECT_EQ(b.read(VXSIM_REG_STATUS) & kPlainF, kPlainF); /* 39.0015 ms */
    // The clock stands at 39.0015 ms, still in field 1. Only the 1 ms cost of the next read
    // carries it past 40 ms, so that read shows the status as it is after its own access time.
    vxsim_set_access_cost_ns(1000000);
    EXPECT_EQ(b.read(VXSIM_REG_STATUS) & kPlainF, 0u); /* 40.0015 ms */
}

TEST_F(SimVideo, FieldPhaseFollowsTheClockAcrossASourceChange)
{
    BoardPort b = addBoard(VX_TYPE_4201, VXSIM_BRIDGE_PROBED);
    // Field 1 runs from 20 to 40 ms, so at 30 ms both F and T are set, which is the value 3.
    vxsim_advance_ns(30000000); /* field 1 of 625i */
    EXPECT_EQ(status(b) & 3u, 3u);
    vxsim_video_set_source(b.id, VXSIM_SOURCE_NONE);
    EXPECT_EQ(status(b) & 3u, 0u);
    // No time has passed since the signal went away. Reading 3 again shows that the field number
    // comes from the clock; a count restarted at the source change would give 0.
    vxsim_video_set_source(b.id, VXSIM_SOURCE_625I);
    EXPECT_EQ(status(b) & 3u, 3u);
}

/* ---- Status flag ----------------------------------------------------------------- */

struct FlagCase {
    const char *name;
    int boardType;
    int bridge;
    // A 0 makes the test demand that the register does not change at all when the flag is set.
    uint32_t flagBit; /* 0: the layout does not show it */
};
void PrintTo(const FlagCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimStatusFlag : public SimVideo, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(SimStatusFlag, StatusFlagHasItsLayoutBit)
{
    const FlagCase &c = GetParam();
    BoardPort b = addBoard(c.boardType, c.bridge);
    // The reference word, taken at field 0. The clock stays still for the whole test, so any later
    // difference comes from the flags.
    const uint32_t clear = status(b);
    vxsim_video_set_flags(b.id, VXSIM_VIDEO_STATUS_FLAG);
    EXPECT_EQ(status(b), clear | c.flagBit);
    // Setting flags replaces the earlier set, so this also clears the status flag. The decoder
    // flag itself must not appear in REG_STATUS.
    vxsim_video_set_flags(b.id, VXSIM_VIDEO_DECODER_FLAG);
    EXPECT_EQ(status(b), clear);
    vxsim_video_set_source(b.id, VXSIM_SOURCE_NONE);
    vxsim_video_set_flags(b.id, VXSIM_VIDEO_STATUS_FLAG | VXSIM_VIDEO_DECODER_FLAG);
    // The mask drops the revision of the plain layouts. In the probed ones those bits belong to
    // the counts, which are 0 without a signal, so nothing is hidden there.
    EXPECT_EQ(status(b) & ~(7u << 27), c.flagBit) << "shown without a signal too";
}

const FlagCase kFlagCases[] = {
    {"PlainBit30", VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, 1u << 30},
    {"PlainHdBit30", VX_TYPE_4104, VXSIM_BRIDGE_PLAIN, 1u << 30},
    {"ProbedBit2", VX_TYPE_4102, VXSIM_BRIDGE_PROBED, 1u << 2},
    {"ProbedHdNotShown", VX_TYPE_4105, VXSIM_BRIDGE_PROBED, 0},
};

INSTANTIATE_TEST_SUITE_P(Video, SimStatusFlag, ::testing::ValuesIn(kFlagCases), CaseName());

// Bit 31 shows although field 0 has F clear, and bit 0 turns P 0x280 into 0x281: the test bits are
// added and the measured bits under them stay.
TEST_F(SimVideo, TestBitsAreOredOverTheSignal)
{
    BoardPort b = addBoard(VX_TYPE_4201, VXSIM_BRIDGE_PLAIN);
    vxsim_bridge_set_status_bits(b.id, 0x80000001);
    EXPECT_EQ(status(b), kRevision4 | 0x82710281);
}

TEST_F(SimVideo, DecoderStatusBitsHeldLowReadZero)
{
    BoardPort b = addBoard(VX_TYPE_4102, VXSIM_BRIDGE_PLAIN);
    EXPECT_EQ(vxsim_chip_peek(b.id, 0xBA, 0x81), 0x66); /* locked, 625 lines, interlaced */
    // The mask names the bits to force to 0: 0x66 without 0x04 is 0x62. A later call replaces the
    // mask, so passing 0 below brings 0x66 back.
    EXPECT_EQ(vxsim_decoder_set_status_low(b.id, 0xBA, 0x04), 0);
    EXPECT_EQ(vxsim_chip_peek(b.id, 0xBA, 0x81), 0x62);
    EXPECT_EQ(vxsim_decoder_set_status_low(b.id, 0xBA, 0), 0);
    EXPECT_EQ(vxsim_chip_peek(b.id, 0xBA, 0x81), 0x66);
    EXPECT_EQ(vxsim_decoder_set_status_low(b.id, 0x40, 0x01), -1); /* no decoder there */
    EXPECT_EQ(vxsim_decoder_set_status_low(b.id, 0xA0, 0x01), -1); /* the EEPROM */
    // The same address 0x40 that was refused above is a decoder on this board type, so whether a
    // call is accepted depends on the board.
    BoardPort d = addBoard(VX_TYPE_4103, VXSIM_BRIDGE_PLAIN);
    EXPECT_EQ(vxsim_chip_peek(d.id, 0x40, 16), 0x01);
    EXPECT_EQ(vxsim_decoder_set_status_low(d.id, 0x40, 0x01), 0);
    EXPECT_EQ(vxsim_chip_peek(d.id, 0x40, 16), 0x00);
}

/* ---- Fixed counts ------------------------------------------------------------------ */

struct CountCase {
    const char *name;
    int boardType;
    int bridge;
    // For lines and period alike, -1 keeps the measured count, while 0 is a real fixed value.
    int32_t lines;
    int32_t period;
    uint32_t expect; /* with the 625i input at field 0 */
};
void PrintTo(const CountCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimFixedCounts : public SimVideo, public ::testing::WithParamInterface<CountCase> {};

TEST_P(SimFixedCounts, FixedCountsReplaceTheMeasuredOnes)
{
    const CountCase &c = GetParam();
    BoardPort b = addBoard(c.boardType, c.bridge);
    const uint32_t measured = status(b);
    vxsim_video_set_counters(b.id, c.lines, c.period);
    EXPECT_EQ(status(b), c.expect);
    // Both counts return to the measured ones, and the word must match the one taken before the
    // change bit for bit.
    vxsim_video_set_counters(b.id, -1, -1);
    EXPECT_EQ(status(b), measured);
}

// Counts too large for their field stop at its maximum. Plain 5000 lines becomes 0x7FF in 11 bits
// and period 70000 becomes 0xFFFF, together 0x07FFFFFF; group HD has 12 bits for lines, so 5000
// gives 0xFFF. The period lands in Q on a probed RGB board and in P on a probed HD one.
const CountCase kCountCases[] = {
    {"PlainOneLineNoPeriod", VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, 1, 0, kRevision4 | 0x00010000},
    {"PlainLinesOnly", VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, 2, -1, kRevision4 | 0x00020280},
    {"PlainPeriodOnly", VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, -1, 0, kRevision4 | 0x02710000},
    {"PlainSaturatesElevenBitLines", VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, 5000, 70000,
     kRevision4 | 0x07FFFFFF},
    {"PlainHdTwelveBitLines", VX_TYPE_4105, VXSIM_BRIDGE_PLAIN, 5000, 400, kRevision4 | 0x0FFF0190},
    {"ProbedPeriodIsQ", VX_TYPE_4201, VXSIM_BRIDGE_PROBED, 625, 0, 0x00027100},
    {"ProbedSaturatesTwelveBits", VX_TYPE_4201, VXSIM_BRIDGE_PROBED, 5000, 5000, 0xFFFFFF00},
    {"ProbedHdPeriodIsP", VX_TYPE_4104, VXSIM_BRIDGE_PROBED, 1125, 400, 0x04650190},
    {"ProbedHdZeroProduct", VX_TYPE_4105, VXSIM_BRIDGE_PROBED, 0, 640, 0x00000280},
};

INSTANTIATE_TEST_SUITE_P(Video, SimFixedCounts, ::testing::ValuesIn(kCountCases), CaseName());

TEST_F(SimVideo, FixedCountsShowWithoutASignalAndFieldsStayStill)
{
    BoardPort b = addBoard(VX_TYPE_4201, VXSIM_BRIDGE_PROBED);
    vxsim_video_set_source(b.id, VXSIM_SOURCE_NONE);
    vxsim_video_set_counters(b.id, 625, 944);
    EXPECT_EQ(status(b), 0x3B027100u);
    // 20 ms would be one whole field of 625i and would set F and T. With no source the field stays
    // at 0, even though the fixed counts look like a signal.
    vxsim_advance_ns(20000000);
    EXPECT_EQ(status(b), 0x3B027100u);
}

/* ---- Changes made by the clock ----------------------------------------------------- */

TEST_F(SimVideo, ScheduledSourceChangeHappensWhenTheClockGetsThere)
{
    BoardPort b = addBoard(VX_TYPE_4102, VXSIM_BRIDGE_PLAIN);
    ASSERT_EQ(vxsim_video_set_source_at(b.id, VXSIM_SOURCE_NONE, 5000000), 0);
    // An unknown source is refused when it is scheduled, not when its time comes, and the change
    // already pending is kept.
    EXPECT_EQ(vxsim_video_set_source_at(b.id, 9, 5000000), -1);
    // One nanosecond short of the change, so the old input must still show.
    vxsim_advance_ns(4999999);
    EXPECT_EQ(status(b), kRevision4 | 0x02710280);
    SleepMicro(1);
    EXPECT_EQ(status(b), kRevision4);
    // The decoder loses lock, line standard and interlace together with the bridge's counts.
    EXPECT_EQ(vxsim_chip_peek(b.id, 0xBA, 0x81), 0);
}

// Two changes are pending at once, and the second does not replace the first. The reads fall at
// 2.0005, 4.001 and 6.0015 ms, one before, one between and one after the changes at 3 and 6 ms.
TEST_F(SimVideo, ScheduledFlagsChangeDuringAWait)
{
    BoardPort b = addBoard(VX_TYPE_4201, VXSIM_BRIDGE_PROBED);
    ASSERT_EQ(vxsim_video_set_flags_at(b.id, VXSIM_VIDEO_STATUS_FLAG, 3000000), 0);
    ASSERT_EQ(vxsim_video_set_flags_at(b.id, 0, 6000000), 0);
    SleepVx(2);
    EXPECT_EQ(b.read(VXSIM_REG_STATUS) & 4u, 0u);
    SleepVx(2);
    EXPECT_EQ(b.read(VXSIM_REG_STATUS) & 4u, 4u);
    SleepVx(2);
    EXPECT_EQ(b.read(VXSIM_REG_STATUS) & 4u, 0u);
}

// The clock passes the due time after the board is gone. The change must neither fail nor reach
// the other board, which was added before the destroy and so has its own id.
TEST_F(SimVideo, ScheduledChangeForADestroyedBoardIsDropped)
{
    BoardPort gone = addBoard();
    BoardPort kept = addBoard();
    vxsim_video_set_source_at(gone.id, VXSIM_SOURCE_NONE, 1000);
    vxsim_board_destroy(gone.id);
    vxsim_advance_ns(2000);
    EXPECT_EQ(status(kept), kRevision4 | 0x02710280);
}

} // namespace
} // namespace simtest
