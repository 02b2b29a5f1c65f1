// Mode programs and the capture-time refresh of the SD/HD decoder at 0x40
// (types 4104 and 4105), read from the decoded bus and the bridge's
// committed video control word.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "frontend/frontend.h"

using namespace vxtest;

namespace {

// Gives the tests two views of the same chip. Reg reads what a register holds now, including
// values a test poked in, while SingleWrites shows the traffic and its order. VideoWordCommits
// adds the bridge side, so a test can tell a changed shadow from a word that was really sent.
class HdTest : public BoardTest {
protected:
    int Reg(int reg) { return Chip(0x40, reg); }
    // Keeps only the commits to indirect index 4, the video control word, in the order they were
    // made; back() is therefore the latest word sent.
    std::vector<VxSimCommit> VideoWordCommits() {
        std::vector<VxSimCommit> out;
        for (const VxSimCommit &c : Commits(board_->id()))
            if (c.index == 4) out.push_back(c);
        return out;
    }
};

// The mode is the low half of the value: 0x10004 has 1 in its high half but still counts as mode
// 4. Such a mode still returns 1 and writes the first and last registers of a program, but must
// neither touch the shadow nor commit it.
TEST_F(HdTest, ModeAboveThreeWritesOnlyTheBracketingRegisters) {
    BoardHandle *h = OpenBoard(4105);
    h->videoCtrlShadow = 0x6015;
    for (int32_t value : {4, 0x10004, 0xFFFF}) {
        // Without this, the exact comparison below would also see the writes of the previous
        // value.
        vxsim_trace_clear();
        EXPECT_EQ(ProgramHdDecoderMode(h, value), 1);
        EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"133=1B", "44=BE"})) << value;
    }
    EXPECT_EQ(h->videoCtrlShadow, 0x6015u);
    EXPECT_TRUE(VideoWordCommits().empty());
}

TEST_F(HdTest, ModesZeroAndOneAreTheSameProgramAndClearTheHdBits) {
    BoardHandle *h = OpenBoard(4105);
    std::vector<std::string> traffic[2];
    for (int mode = 0; mode < 2; ++mode) {
        // The program clears bits 13 and 14 in the shadow, so they must be set again before the
        // second mode or its clearing would go untested: 0x6015 & ~0x6000 = 0x0015.
        h->videoCtrlShadow = 0x6015;
        vxsim_trace_clear();
        // The 7 in the high half must not disturb the choice of mode, which comes from the low 16
        // bits.
        ProgramHdDecoderMode(h, mode | (7 << 16));
        traffic[mode] = SingleWrites(0x40);
        EXPECT_EQ(h->videoCtrlShadow, 0x0015u);
    }
    EXPECT_EQ(traffic[0], traffic[1]);
    // 38 writes: index 0, then 15=80 at index 1, a block of 35 at indexes 2 to 36 (133=1B to
    // 135=60), and the closing 44=BE at index 37. The assertion also guards the fixed indexes
    // below.
    ASSERT_EQ(traffic[0].size(), 1u + 1u + 35u + 1u);
    EXPECT_EQ(traffic[0][1], "15=80");
    EXPECT_EQ(traffic[0][2], "133=1B");
    EXPECT_EQ(traffic[0][36], "135=60");
    EXPECT_EQ(traffic[0].back(), "44=BE");
    // The word reaches the bridge through the fixed select word.
    const std::vector<VxSimCommit> c = VideoWordCommits();
    // One commit although two modes ran, because the trace is cleared at the top of each pass;
    // this one belongs to mode 1.
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].value, 0x0015u);
}

struct BitsCase {
    int32_t type;
    int32_t input;
    // Expected value of the shadow under the mask 0x6000, that is bits 13 and 14 in place, not
    // shifted down.
    uint32_t bits;
    // Must not be null, since the test dereferences it to see whether a write is expected.
    const char *pair;  // register 195 write, "" when none
};

class HdMode2Bits : public HdTest, public ::testing::WithParamInterface<BitsCase> {};

// Mode 2 sets bits 13 and 14 by board type and input and must keep the rest of the word. For type
// 4105 with input 513, 0x9F15 becomes 0xFF15; for type 4103 it stays 0x9F15, yet a commit is still
// expected.
TEST_P(HdMode2Bits, FollowTheBoardAndInput) {
    const BitsCase c = GetParam();
    BoardHandle *h = OpenBoard(c.type);
    board_->info()->inputSource = c.input;
    board_->info()->videoStandard = 2;
    h->videoCtrlShadow = 0x9F15;  // bits 13 and 14 clear, others set
    ProgramHdDecoderMode(h, 2);
    EXPECT_EQ(h->videoCtrlShadow & 0x6000, c.bits);
    EXPECT_EQ(h->videoCtrlShadow & ~0x6000u, 0x9F15u & ~0x6000u);
    // Stops the test before back() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(VideoWordCommits().empty());
    EXPECT_EQ(VideoWordCommits().back().value, h->videoCtrlShadow);
    const std::vector<std::string> w = SingleWrites(0x40);
    // rfind with position 0 can match only at the start of the string, so this is a prefix test on
    // the register number, whatever value was written.
    const bool has195 = std::any_of(w.begin(), w.end(), [](const std::string &s) { return s.rfind("195=", 0) == 0; });
    EXPECT_EQ(has195, *c.pair != 0);
    if (*c.pair) {
        EXPECT_NE(std::find(w.begin(), w.end(), c.pair), w.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HdMode2Bits,
                         ::testing::Values(BitsCase{4104, 0, 0x2000, "195=12"}, BitsCase{4105, 512, 0x4000, "195=31"},
                                           BitsCase{4105, 513, 0x6000, "195=31"}, BitsCase{4103, 0, 0x0000, ""}),
                         [](const ::testing::TestParamInfo<BitsCase> &i) {
                             // GoogleTest needs unique parameter names; type 4105 appears twice,
                             // so the input has to be part of the name.
                             return "Type" + std::to_string(i.param.type) + "_Input" + std::to_string(i.param.input);
                         });

struct PeriodCase {
    const char *name;
    uint32_t lines, fields;
    int interlaced;
    // High and low byte of the period P: 0x01 and 0x90 give 0x190 = 400, 0x03 and 0x4D give 845,
    // 0x02 and 0x1C give 540.
    int reg143, reg144;
};

class HdMode2Period : public HdTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(HdMode2Period, IsComputedFromTheMeasuredLinesAndRate) {
    const PeriodCase c = GetParam();
    BoardHandle *h = OpenBoard(4105);
    vxsim_video_set_raster(board_->id(), c.lines, c.fields, c.interlaced);
    // Confirms that the driver measures the raster just set; otherwise a wrong period below could
    // come from the measurement and not from the calculation.
    ASSERT_EQ(GetSignalParam(h, SP_LINE_COUNT), static_cast<int32_t>(c.lines));
    ASSERT_EQ(GetSignalParam(h, SP_FIELD_RATE), static_cast<int32_t>(c.fields));
    ProgramHdDecoderMode(h, 2);
    EXPECT_EQ(Reg(143), c.reg143);
    EXPECT_EQ(Reg(144), c.reg144);
    // Integer arithmetic that drops the fraction: 1125 lines give 32625 / 10 = 3262, 525 give 1522
    // and 1000 give 2900.
    EXPECT_EQ(board_->info()->lineTotal, static_cast<int32_t>(c.lines * 29 / 10));
}

INSTANTIATE_TEST_SUITE_P(WorkedValues, HdMode2Period,
                         ::testing::Values(PeriodCase{"Hd1125Lines60Fields", 1125, 60, 1, 0x01, 0x90},  // P = 400
                                           PeriodCase{"Sd525Lines60Fields", 525, 60, 0, 0x03, 0x4D},    // 858 -> 845
                                           // 1000 lines take no correction: P = 540
                                           PeriodCase{"Lines1000Fields50", 1000, 50, 0, 0x02, 0x1C}),
                         [](const ::testing::TestParamInfo<PeriodCase> &i) { return std::string(i.param.name); });

TEST_F(HdTest, Mode2WithoutInputLeavesPeriodAndLineTotalAlone) {
    BoardHandle *h = OpenBoard(4105);
    vxsim_video_set_source(board_->id(), VXSIM_SOURCE_NONE);
    // Marker values in both period registers and in lineTotal make any write to them show up,
    // which a check against a default might miss.
    vxsim_chip_poke(board_->id(), 0x40, 143, 0x12);
    vxsim_chip_poke(board_->id(), 0x40, 144, 0x34);
    board_->info()->lineTotal = 945;
    EXPECT_EQ(ProgramHdDecoderMode(h, 2), 1);
    EXPECT_EQ(Reg(143), 0x12);
    EXPECT_EQ(Reg(144), 0x34);
    EXPECT_EQ(board_->info()->lineTotal, 945);
    // The rest of the program still ran, the bridge word included.
    EXPECT_EQ(SingleWrites(0x40).back(), "44=BE");
    EXPECT_EQ(VideoWordCommits().size(), 1u);
}

struct Mode3Case {
    // Goes into the high half of the mode value; sub-mode 5 is passed as 0x50003.
    int32_t subMode;
    int reg6;
    int reg143, reg144;  // -1: not written
};

class HdMode3 : public HdTest, public ::testing::WithParamInterface<Mode3Case> {};

TEST_P(HdMode3, SubModePicksTheRasterClass) {
    const Mode3Case c = GetParam();
    BoardHandle *h = OpenBoard(4104);
    // Starts with bit 14 set and bit 13 clear, the reverse of the expected 0x2000, so the test
    // proves both that one is cleared and that the other is set.
    h->videoCtrlShadow = 0x4000;
    vxsim_chip_poke(board_->id(), 0x40, 143, 0x77);
    vxsim_chip_poke(board_->id(), 0x40, 144, 0x77);
    ProgramHdDecoderMode(h, 3 | (c.subMode << 16));
    EXPECT_EQ(h->videoCtrlShadow, 0x2000u);
    EXPECT_EQ(Reg(6), c.reg6);
    // For a case marked -1 the poked 0x77 must survive. No case expects 0x77 as a written value,
    // so the two outcomes cannot be confused.
    EXPECT_EQ(Reg(143), c.reg143 < 0 ? 0x77 : c.reg143);
    EXPECT_EQ(Reg(144), c.reg144 < 0 ? 0x77 : c.reg144);
    EXPECT_EQ(Reg(82), 0x84);  // colour conversion set
    EXPECT_EQ(Reg(103), 0x01);
    EXPECT_EQ(SingleWrites(0x40).back(), "44=BE");
}

// Sub-modes 1 and 2 have their own register 6 value and leave 143 and 144 alone. The other listed
// ones share 0x0C and write the pair: zero for 0, 3 and 4, and 0x03C1 for 5.
INSTANTIATE_TEST_SUITE_P(SubModes, HdMode3,
                         ::testing::Values(Mode3Case{1, 0x06, -1, -1}, Mode3Case{2, 0x0A, -1, -1},
                                           Mode3Case{0, 0x0C, 0x00, 0x00}, Mode3Case{3, 0x0C, 0x00, 0x00},
                                           Mode3Case{4, 0x0C, 0x00, 0x00}, Mode3Case{5, 0x0C, 0x03, 0xC1}),
                         [](const ::testing::TestParamInfo<Mode3Case> &i) {
                             return "Sub" + std::to_string(i.param.subMode);
                         });

TEST_F(HdTest, PictureRegistersEncodeTheWorkedExample) {
    BoardHandle *h = OpenBoard(4105);
    board_->info()->brightness = 0x808080;
    board_->info()->contrast = 0x808080;
    WriteHdBrightness(h);
    WriteHdContrast(h);
    // Registers 108 to 112 hold three 12-bit fields and four zero bits: F7F, 07F, F7F, where 0x80
    // is subtracted from FFF, FF and FFF. Registers 115 to 118 hold three 10-bit fields and two
    // zero bits: 380, 080, 080. Neither call writes 113 or 114.
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"108=F7", "109=F0", "110=7F", "111=F7", "112=F0", "115=E0",
                                                            "116=08", "117=02", "118=00"}));
}

TEST_F(HdTest, PictureRegistersPlaceEachChannel) {
    BoardHandle *h = OpenBoard(4105);
    // Different bytes per channel reveal a swap that equal ones would hide. The brightness fields
    // come out as FFF - C3 = F3C, FF - 1A = 0E5 and FFF - 00 = FFF, so B1 goes first, then B0,
    // then B2.
    board_->info()->brightness = 0x00C31A;  // B0 1A, B1 C3, B2 00
    // The contrast fields use the same channel order: C1 with the top two bits set gives 381, then
    // C0 gives 0C5 and C2 gives 03F. Packed as 10-bit fields they read E0 4C 50 FC.
    board_->info()->contrast = 0x3F81C5;    // C0 C5, C1 81, C2 3F
    WriteHdBrightness(h);
    WriteHdContrast(h);
    // 40-bit: F3C | 0E5 | FFF then 0000; 32-bit: 381 | 0C5 | 03F then 00.
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"108=F3", "109=C0", "110=E5", "111=FF", "112=F0", "115=E0",
                                                            "116=4C", "117=50", "118=FC"}));
}

// ---- Refresh before a capture ----

struct RefreshCase {
    int32_t type;
    int lines;
    std::vector<std::string> rasterWrites;  // the class and its follow-up, in order
};

class HdRefresh : public HdTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(HdRefresh, ChoosesTheRasterClassFromTheMeasuredLineCount) {
    const RefreshCase c = GetParam();
    BoardHandle *h = OpenBoard(c.type);
    BoardInfo *b = board_->info();
    b->liveFlag = 1;
    b->videoStandard = 3;
    // Arms the refresh, which returns without any transfer when this is 0.
    h->paramsChanged = 1;
    vxsim_video_set_counters(board_->id(), c.lines, 400);
    RefreshHdDecoder(h);
    const std::vector<std::string> w = SingleWrites(0x40);
    ASSERT_GE(w.size(), c.rasterWrites.size());
    // The raster block must be the very first traffic of the refresh; 4=65 right after it shows
    // that nothing was added to the block.
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + c.rasterWrites.size()), c.rasterWrites);
    EXPECT_EQ(w[c.rasterWrites.size()], "4=65");
    EXPECT_EQ(h->paramsChanged, 0u);
    // Unlike a mode program, the refresh leaves the bridge's video control word alone.
    EXPECT_TRUE(VideoWordCommits().empty());
}

const std::vector<std::string> kLow = {"6=06", "58=10", "60=5B", "138=BA"};
const std::vector<std::string> kHigh = {"6=0C", "58=20", "60=5C", "138=10"};
// Registers 60 and 138 are written twice and the second pair is what stays: 5C and C0 here. Type
// 4104 also writes them twice, but with the same values, so the order and the repetition are both
// part of the expectation.
const std::vector<std::string> kMid4105 = {"6=0A", "58=20", "60=5D", "138=10", "60=5C", "138=C0"};
const std::vector<std::string> kMid4104 = {"6=0A", "58=20", "60=5D", "138=10", "60=5D", "138=10"};

// The cases sit on the limits: 600 is still low, 601 to 1000 is the middle class, 1001 is high.
// Only the middle class is expected to differ between the two types.
INSTANTIATE_TEST_SUITE_P(LineCounts, HdRefresh,
                         ::testing::Values(RefreshCase{4105, 600, kLow}, RefreshCase{4105, 601, kMid4105},
                                           RefreshCase{4105, 1000, kMid4105}, RefreshCase{4105, 1001, kHigh},
                                           RefreshCase{4104, 601, kMid4104}, RefreshCase{4104, 1125, kHigh}),
                         [](const ::testing::TestParamInfo<RefreshCase> &i) {
                             return "Type" + std::to_string(i.param.type) + "_Lines" + std::to_string(i.param.lines);
                         });

TEST_F(HdTest, RefreshRunsOncePerParameterChange) {
    BoardHandle *h = OpenBoard(4105);
    board_->info()->liveFlag = 1;
    board_->info()->videoStandard = 2;
    RefreshHdDecoder(h);  // paramsChanged is 1 after open
    EXPECT_GT(SingleWrites(0x40).size(), 0u);
    vxsim_trace_clear();
    RefreshHdDecoder(h);
    EXPECT_EQ(ChipTransfers(), 0u);
}

// The standard is judged by its low half, so 0x20001 counts as 1 and is skipped. A skipped refresh
// must leave paramsChanged at 1, so that the change is still pending for a later call.
TEST_F(HdTest, RefreshIsSkippedWithoutLiveFlagOrOnStandardDefinition) {
    BoardHandle *h = OpenBoard(4105);
    struct {
        int16_t live;
        int32_t standard;
    } cases[] = {{0, 2}, {1, 1}, {1, 0}, {1, 0x20001}};
    for (const auto &c : cases) {
        board_->info()->liveFlag = c.live;
        board_->info()->videoStandard = c.standard;
        h->paramsChanged = 1;
        vxsim_trace_clear();
        RefreshHdDecoder(h);
        EXPECT_EQ(ChipTransfers(), 0u) << c.live << " " << c.standard;
        EXPECT_EQ(h->paramsChanged, 1u);
    }
}

// The choice of set compares the whole standard, unlike the test for skipping: 0x10002 has 2 in
// its low half and is refreshed, but does not get the identity set. A nonzero rgbChange selects
// that set for standard 3 too.
TEST_F(HdTest, RefreshUsesTheIdentitySetForStandardTwoOrTheRgbSetting) {
    BoardHandle *h = OpenBoard(4105);
    struct {
        int32_t standard;
        uint32_t rgbChange;
        int reg82;
    } cases[] = {{2, 0, 0x80}, {0x10002, 0, 0x84}, {3, 0, 0x84}, {3, 1, 0x80}, {0x8000, 0, 0x84}};
    for (const auto &c : cases) {
        board_->info()->liveFlag = 1;
        board_->info()->videoStandard = c.standard;
        h->rgbChange = c.rgbChange;
        // Each refresh clears the flag, so it must be set again or the later cases would read
        // registers left by the first.
        h->paramsChanged = 1;
        RefreshHdDecoder(h);
        // The 0x8000 case follows one that left 0x80 in register 82, so reading 0x84 proves that a
        // refresh ran: a low half with its top bit set still counts as above 1.
        EXPECT_EQ(Reg(82), c.reg82) << c.standard << " " << c.rgbChange;
        EXPECT_EQ(Reg(103), 0x01);
    }
}

// The refresh ends with the colour set (here the identity set of the
// measured standard, every register of it), the picture registers of the
// record's brightness and contrast with the pre-gains between them, and,
// 40 ms later, the gain tail cleared.
TEST_F(HdTest, RefreshEndsWithColourSetPictureRegistersAWaitAndTheGainTail) {
    BoardHandle *h = OpenBoard(4105);
    BoardInfo *b = board_->info();
    b->liveFlag = 1;
    b->videoStandard = 2;
    // The same brightness and contrast as in PictureRegistersPlaceEachChannel, so the picture
    // bytes in the tail below are the ones worked out there.
    b->brightness = 0x00C31A;
    b->contrast = 0x3F81C5;
    h->paramsChanged = 1;
    RefreshHdDecoder(h);
    const uint8_t identity[22] = {0x80, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x01};
    // 22 bytes cover registers 82 to 103, the last being the 103=01 that is looked for again just
    // before the tail.
    for (int i = 0; i < 22; ++i) EXPECT_EQ(Reg(82 + i), identity[i]) << "register " << 82 + i;
    const std::vector<std::string> tail = {"108=F3", "109=C0", "110=E5", "111=FF", "112=F0",
                                           "113=20", "114=20", "115=E0", "116=4C", "117=50",
                                           "118=FC", "119=00", "120=00", "121=00", "122=00"};
    const std::vector<std::string> w = SingleWrites(0x40);
    // Makes sure that the iterator arithmetic and the index just before the tail stay inside the
    // vector.
    ASSERT_GE(w.size(), tail.size() + 22);
    EXPECT_EQ(std::vector<std::string>(w.end() - static_cast<long>(tail.size()), w.end()), tail);
    EXPECT_EQ(w[w.size() - tail.size() - 1], "103=01");  // the colour set just before
    // The wait between the last gain and the first of the tail.
    std::vector<VxSimTransfer> t;
    // A single register write is three bytes: chip address, register, value. The filter drops
    // other transfers, so positions counted from the end match the write list.
    for (const VxSimTransfer &x : Transfers())
        if (x.count == 3 && x.bytes[0] == 0x40) t.push_back(x);
    ASSERT_GE(t.size(), 5u);
    // The last four writes are registers 119 to 122, so the fifth from the end is 118, the last
    // gain. The gap runs from the end of that transfer to the start of the next, and 40000000 ns
    // is 40 ms.
    const VxSimTransfer &lastGain = t[t.size() - 5], &firstTail = t[t.size() - 4];
    EXPECT_EQ(lastGain.bytes[1], 118);
    EXPECT_GE(firstTail.startNs - lastGain.endNs, 40000000u);
}

}  // namespace

// The SD programs (standards 0 and 1) take the HD decoder's path out of
// the video control word and send it with every other bit as it was: the
// pixel format's bits too, also where they are clear.
TEST_F(BoardTest, SdModeClearsOnlyTheHdPathBits) {
    for (int32_t format : {13, 14}) {
        // A fresh board per format keeps the word left by the first pass out of the second.
        BoardHandle *h = OpenBoard(VX_TYPE_4104);
        ASSERT_GE(SetVideoParam(h, VP_CAPTURE_FORMAT, format), 0);
        ASSERT_NE(SetVideoParam(h, VP_VIDEO_STANDARD, 2), -1);
        const uint32_t before = vxsim_bridge_indirect(id(), 4);
        // Standard 2 must have set at least one path bit, or the later comparison would pass
        // without anything being cleared.
        ASSERT_NE(before & 0x6000u, 0u);
        ASSERT_NE(SetVideoParam(h, VP_VIDEO_STANDARD, 0), -1);
        // Compares the whole word as the bridge holds it, not the shadow, so a lost format bit or
        // a missing commit fails here.
        EXPECT_EQ(vxsim_bridge_indirect(id(), 4), before & ~0x6000u) << format;
    }
}

// A live capture start on the measured standard refreshes the HD
// decoder's colour path: the pre-gains (113, 114) go between brightness
// and contrast, each 0x20.
TEST_F(BoardTest, HdRefreshWritesThePreGains) {
    BoardHandle *h = OpenBoard(VX_TYPE_4105);
    vxsim_video_set_source(id(), VXSIM_SOURCE_750P);
    // The record must already carry the measured standard, because a value of 0 or 1 would make
    // the refresh return without writing.
    ASSERT_EQ(info()->videoStandard, 2);
    info()->liveFlag = 1;
    h->paramsChanged = 1;
    RefreshHdDecoder(h);
    const std::vector<std::string> w = SingleWrites(0x40);
    // Counts exactly one write of each gain; their place between brightness and contrast is
    // checked by the tail in RefreshEndsWithColourSetPictureRegistersAWaitAndTheGainTail.
    EXPECT_EQ(std::count(w.begin(), w.end(), "113=20"), 1);
    EXPECT_EQ(std::count(w.begin(), w.end(), "114=20"), 1);
}
