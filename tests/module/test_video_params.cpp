// SetVideoParam on simulated boards: the dispatcher's contract, picture
// values, sync mode, clock range, input routing, defaults and standard,
// asserted on the decoded bus, the bridge's commits and the record.
#include <gtest/gtest.h>

#include "fixture.h"
#include "hw/registers.h"

using namespace vxtest;

namespace {

// Base of the suites in this file. The tests open a simulated board through the inherited
// OpenBoard, call SetVideoParam on the returned handle, then compare the return value, the record
// behind info(), the handle's shadow copies and the recorded traffic. The exact counts they assert
// right after OpenBoard rely on the traffic of opening itself not being in the lists.
class VideoParamTest : public BoardTest {
protected:
    // Filters the bridge's commits down to indirect index 4, the video control word, and keeps
    // their order, so back() is the word sent last. The list is rebuilt from the recorded commits
    // on each call.
    std::vector<uint32_t> VideoWordsSent() {
        std::vector<uint32_t> out;
        for (const VxSimCommit &c : Commits(board_->id()))
            if (c.index == 4) out.push_back(c.value);
        return out;
    }
};

// ---- The common contract ----

TEST_F(VideoParamTest, EveryCallMarksParametersChangedWhateverTheCode) {
    BoardHandle *h = OpenBoard(4102);
    // The list mixes a supported code, codes without an entry and one with bits set above the low
    // 16. Each runs once with the query value -1 and once with a real value.
    for (int32_t type : {VP_BRIGHTNESS, 11, 14, 17, 0xFFFF, 0x00010002}) {
        for (int32_t value : {-1, 5}) {
            // Cleared before each call, so that a mark left by the previous code cannot satisfy
            // the check.
            h->paramsChanged = 0;
            SetVideoParam(h, type, value);
            EXPECT_EQ(h->paramsChanged, 1u) << type << " " << value;
        }
    }
}

TEST_F(VideoParamTest, CodesOutsideTheTableAreUnsupportedAndTheHighBitsAreIgnored) {
    BoardHandle *h = OpenBoard(4102);
    // The code is all 16 low bits: 0x8002 is not brightness.
    for (int32_t code : {11, 14, 15, 17, 100, 0xFFFF, 0x8000 | VP_BRIGHTNESS})
        EXPECT_EQ(SetVideoParam(h, code, 1), -1) << code;
    EXPECT_EQ(info()->brightness, 139u);
    EXPECT_EQ(SetVideoParam(h, 0x00010002, 0x55), 139);  // brightness, previous default 139
    EXPECT_EQ(info()->brightness, 0x55u);
    EXPECT_EQ(Chip(0xBA, 9), 0x55);
}

TEST_F(VideoParamTest, QueryReturnsTheFieldAndSendsNothing) {
    BoardHandle *h = OpenBoard(4102);
    // A value of -1 reads the current field and changes nothing, so 128 and 0 are what opening a
    // 4102 left in the record.
    EXPECT_EQ(SetVideoParam(h, VP_CONTRAST, -1), 128);
    EXPECT_EQ(SetVideoParam(h, VP_VIDEO_STANDARD, -1), 0);
    // Counted before the VP_DEFAULTS call below, because that code does not treat -1 as a query.
    EXPECT_EQ(ChipTransfers(), 0u);
    EXPECT_EQ(SetVideoParam(h, VP_DEFAULTS, -1), 0);  // runs the defaults
}

// ---- Picture values ----

TEST_F(VideoParamTest, PackedBrightnessOn4104StandardZeroSendsChannelZeroPlus128) {
    BoardHandle *h = OpenBoard(4104);
    ASSERT_EQ(info()->brightness, 0xFB7FFBu);
    // The high half of the value names the channel and the low byte is its new level. Channel 2
    // lives in bits 16 to 23, so 0xFB7FFB becomes 0x407FFB. The decoder still gets channel 0, the
    // low byte 0xFB: 0xFB + 0x80 = 0x17B, cut to 0x7B. On this type the shadow holds the byte as
    // sent.
    EXPECT_EQ(SetVideoParam(h, VP_BRIGHTNESS, 0x00020040), 0xFB7FFB);
    EXPECT_EQ(info()->brightness, 0x407FFBu);
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"10=7B"}));
    EXPECT_EQ(h->chipShadow[10], 0x7B);
}

TEST_F(VideoParamTest, PackedContrastOn4201ReachesTheChannelsDigitizerRegisterHalved) {
    BoardHandle *h = OpenBoard(4201);
    EXPECT_EQ(SetVideoParam(h, VP_CONTRAST, 0x00010080), 0x8A8A8A);
    EXPECT_EQ(info()->contrast, 0x8A808Au);
    EXPECT_EQ(SingleWrites(0x98), (std::vector<std::string>{"4=40"}));
    EXPECT_EQ(h->chipShadow[4], 0x40);
    SetVideoParam(h, VP_BRIGHTNESS, 0x00020011);
    EXPECT_EQ(Chip(0x98, 6), 0x11);
    // A code outside the family is taken for a digitizer board: packed
    // values too, without defaults (the record's zeros stay).
    h = OpenBoard(9999);
    EXPECT_EQ(SetVideoParam(h, VP_CONTRAST, 0x00010080), 0);
    EXPECT_EQ(info()->contrast, 0x8000u);
    EXPECT_EQ(SingleWrites(0x98), (std::vector<std::string>{"4=40"}));
    EXPECT_EQ(SingleWrites(0xBA), std::vector<std::string>());
}

TEST_F(VideoParamTest, ChannelAboveTwoIsStoredButReachesNoDigitizerRegister) {
    BoardHandle *h = OpenBoard(4202);
    uint8_t before[48];
    // Snapshot of the 48 shadow bytes. It is compared after all three calls, so a stray write from
    // any of them would show up.
    memcpy(before, h->chipShadow, 48);
    EXPECT_EQ(SetVideoParam(h, VP_BRIGHTNESS, 0x00030055), 0x808080);
    EXPECT_EQ(info()->brightness, 0x55808080u);  // byte 3 holds channel 3
    SetVideoParam(h, VP_CONTRAST, 0x00070044);   // channel 7: byte 3 as well
    EXPECT_EQ(info()->contrast, 0x448A8A8Au);
    // The record is not checked for this channel. What matters is that 0x7FFF is not used as an
    // index into the shadow or sent to a register.
    SetVideoParam(h, VP_CONTRAST, 0x7FFF0044);  // a channel far outside the shadow
    EXPECT_EQ(ChipTransfers(), 0u);
    EXPECT_EQ(0, memcmp(before, h->chipShadow, 48));
}

TEST_F(VideoParamTest, Type4103BrightnessSendsOffsetByteButShadowsTheCallersByte) {
    BoardHandle *h = OpenBoard(4103);
    // The decoder receives 0x20 + 0x80 = 0xA0, but the shadow and the record keep 0x20. This
    // differs from the 4104, whose shadow holds the shifted byte, so code that reads the shadow
    // back must know the board type.
    SetVideoParam(h, VP_BRIGHTNESS, 0x20);
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"10=A0"}));
    EXPECT_EQ(h->chipShadow[10], 0x20);
    EXPECT_EQ(info()->brightness, 0x20u);
}

TEST_F(VideoParamTest, HdPictureValuesUseTheEncodedRegisters) {
    BoardHandle *h = OpenBoard(4105);
    // The 4105 packs three channels as the 4104 does, so channel 1 replaces the middle byte and
    // gives 0xAF80AF. One call makes five decoder writes, of which the first is checked by value.
    SetVideoParam(h, VP_BRIGHTNESS, 0x00010080);
    const std::vector<std::string> w = SingleWrites(0x40);
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0], "108=F7");  // ~0x80 in channel 1
    EXPECT_EQ(info()->brightness, 0xAF80AFu);
}

TEST_F(VideoParamTest, HueAndSaturationAreUnsupportedWhenTheHostStoredMinusOne) {
    board_.reset(new SimBoard({4201}));
    // The fields must hold -1 before Open, since the test is about what the host stored
    // beforehand. That is why the board is built by hand instead of through OpenBoard.
    info()->hue = -1;
    info()->saturation = -1;
    BoardHandle *h = board_->Open();
    // Drops the traffic of Open, which would otherwise be counted below.
    vxsim_trace_clear();
    EXPECT_EQ(SetVideoParam(h, VP_HUE, 5), -1);
    EXPECT_EQ(SetVideoParam(h, VP_SATURATION, 5), -1);
    EXPECT_EQ(vxsim_transfer_count(), 0u);
    // The refused 5 must not replace the -1, because that value is what marks hue as unsupported.
    EXPECT_EQ(info()->hue, -1);
}

// Hue and saturation reach the decoder the type's row names, and the
// module's copy of the chip records both bytes (on the 4105 the writes
// go to 0xBA, where no chip answers).
TEST_F(VideoParamTest, HueAndSaturationReachTheirDecoderRegisters) {
    struct {
        int32_t type;
        uint8_t device;
        int hueReg, satReg;
        bool answered;
    } cases[] = {{4101, 0xBA, 11, 10, true},
                 {4102, 0xBA, 11, 10, true},
                 {4103, 0x40, 11, 9, true},
                 {4104, 0x40, 11, 9, true},
                 {4105, 0xBA, 11, 10, false}};
    for (const auto &c : cases) {
        BoardHandle *h = OpenBoard(c.type);
        EXPECT_EQ(SetVideoParam(h, VP_HUE, 0x12), 0);
        EXPECT_EQ(SetVideoParam(h, VP_SATURATION, 0x34), 128);
        if (c.answered) {
            EXPECT_EQ(Chip(c.device, c.hueReg), 0x12) << c.type;
            EXPECT_EQ(Chip(c.device, c.satReg), 0x34) << c.type;
        }
        EXPECT_EQ(h->chipShadow[c.hueReg], 0x12) << c.type;
        EXPECT_EQ(h->chipShadow[c.satReg], 0x34) << c.type;
    }
}

// On the boards with the digitizer (a code outside the family is taken for
// one) hue and saturation go to 0xBA unanswered and leave the copy of
// digitizer registers 10 and 11 alone.
TEST_F(VideoParamTest, SaturationOnAnRgbBoardKeepsTheDigitizerShadow) {
    for (int32_t type : {4201, 4202, 9999}) {
        board_.reset(new SimBoard({type}));
        info()->saturation = 0;
        info()->hue = 0;
        BoardHandle *h = board_->Open();
        const uint8_t reg10 = h->chipShadow[10], reg11 = h->chipShadow[11];
        EXPECT_EQ(SetVideoParam(h, VP_SATURATION, 0x99), 0) << type;
        EXPECT_EQ(SetVideoParam(h, VP_HUE, 0x77), 0) << type;
        EXPECT_EQ(info()->saturation, 0x99) << type;
        EXPECT_EQ(h->chipShadow[10], reg10) << type;  // digitizer register 10's copy
        EXPECT_EQ(h->chipShadow[11], reg11) << type;
    }
}

// ---- Sync mode ----

struct SyncCase {
    // Becomes the last part of the generated test name, so it must be unique within the table and
    // free of spaces and dashes.
    const char *name;
    int32_t type, bridge;
    int32_t value;
    // Only the bits under mask are compared, so the rest of the word may change without breaking a
    // case.
    uint32_t mask, bits;  // of the video control word sent
};

class SyncMode : public VideoParamTest, public ::testing::WithParamInterface<SyncCase> {};

// Reads the old mode first, because the call must return it. The record keeps the whole code,
// flags included: 0x10001 is stored as 0x10001 although it acts as mode 1.
TEST_P(SyncMode, CodeLandsInTheVideoControlWord) {
    const SyncCase c = GetParam();
    BoardHandle *h = OpenBoard(c.type, c.bridge);
    const int32_t old = info()->syncMode;
    EXPECT_EQ(SetVideoParam(h, VP_SYNC_MODE, c.value), old);
    EXPECT_EQ(info()->syncMode, c.value);
    const std::vector<uint32_t> sent = VideoWordsSent();
    // Exactly one word may go out. The assertion also guards the access to sent[0].
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0] & c.mask, c.bits);
}

constexpr int32_t PL = VXSIM_BRIDGE_PLAIN, PR = VXSIM_BRIDGE_PROBED;
INSTANTIATE_TEST_SUITE_P(Codes, SyncMode,
                         ::testing::Values(SyncCase{"Probed_Mode0", 4201, PR, 0, 0x7, 5},
                                           SyncCase{"Probed_Mode1Flag", 4201, PR, 0x10001, 0x7, 2},
                                           SyncCase{"Probed_Mode2", 4201, PR, 2, 0x7, 7},
                                           SyncCase{"Probed_Mode3", 4201, PR, 3, 0x7, 1},
                                           SyncCase{"Probed_Mode4", 4201, PR, 4, 0x7, 0},
                                           SyncCase{"Plain_Mode0", 4202, PL, 0, 0xF00, 0x500},
                                           SyncCase{"Plain_Mode4SetsBit11", 4202, PL, 4, 0xF00, 0x900},
                                           SyncCase{"Plain_Mode9", 4202, PL, 9, 0xF00, 0x100},
                                           SyncCase{"Compact_k4_Probed", 4202, PR, 0x01040000, 0x7, 2},
                                           SyncCase{"Compact_k1_Plain", 4201, PL, 0x01010000, 0xF00, 0x300},
                                           // k = 3 is mode 0 with the flag; k takes all 8 bits; the mode
                                           // all 16 low bits.
                                           SyncCase{"Compact_k3_Plain", 4201, PL, 0x01030000, 0xF00, 0x400},
                                           SyncCase{"Compact_k131_Plain", 4201, PL, 0x01830000, 0xF00, 0x000},
                                           SyncCase{"Plain_Mode8000", 4202, PL, 0x8000, 0xF00, 0x100},
                                           // A code outside the family has no HD decoder: the bridge's word.
                                           SyncCase{"Unknown_Plain_Mode0", 9999, PL, 0, 0xF00, 0x500}),
                         [](const ::testing::TestParamInfo<SyncCase> &i) { return std::string(i.param.name); });

TEST_F(VideoParamTest, SyncModeOnHdDecoderBoardsIsRegister133) {
    BoardHandle *h = OpenBoard(4104);
    // Mode 5 writes 0x0B and mode 0 writes 0x1B, so the two differ in bit 4. The sync mode travels
    // over the chip bus here and no video control word is sent.
    SetVideoParam(h, VP_SYNC_MODE, 5);
    SetVideoParam(h, VP_SYNC_MODE, 0);
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"133=0B", "133=1B"}));
    EXPECT_TRUE(VideoWordsSent().empty());
}

// ---- Clock range ----

TEST_F(VideoParamTest, ClockRangeBandsAndRefusals) {
    BoardHandle *h = OpenBoard(4201);
    EXPECT_EQ(SetVideoParam(h, VP_CLOCK_RANGE, 0x00010010), -2);  // 16 MHz: index 1
    EXPECT_EQ(SetVideoParam(h, VP_CLOCK_RANGE, 3), -2);

    h = OpenBoard(4202);
    const int divider = Chip(0x98, 10) & 0x07;  // the PLL divider's top bits share register 10
    EXPECT_EQ(SetVideoParam(h, VP_CLOCK_RANGE, 0x00010010), 0);
    EXPECT_EQ(Chip(0x98, 10) & 0x07, divider);
    EXPECT_EQ(info()->clockRange, 1);
    const std::vector<BusWrite> w = DeviceWrites(0x98);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].reg, 9);
    EXPECT_EQ(w[1].reg, 10);
    EXPECT_EQ((Chip(0x98, 10) >> 3) & 3, 2);  // band 2 on the plain bridge
    EXPECT_EQ(Chip(0x98, 10) & 0xE0, 0xA0);
    EXPECT_EQ(Chip(0x98, 9) & 0x27, 0x05);
    EXPECT_EQ(SetVideoParam(h, VP_CLOCK_RANGE, 0x00010040), 1);  // 64 MHz: index 2, band 3
    EXPECT_EQ(Chip(0x98, 10) & 0xF8, 0xD8);
    EXPECT_EQ(Chip(0x98, 10) & 0x07, divider);
    SetVideoParam(h, VP_CLOCK_RANGE, 0x00010001);  // band 1
    EXPECT_EQ(Chip(0x98, 10), 0x60 | 0x08 | divider);
    EXPECT_EQ(SetVideoParam(h, VP_CLOCK_RANGE, 3), -2);
    // The megahertz form's band edges, from both sides, and the plain
    // index form taken in all 16 bits.
    const struct {
        int32_t value, index;
    } edges[] = {{0x0001000F, 0}, {0x00010010, 1}, {0x0001001E, 1},  {0x0001001F, 2},
                 {0x00018000, 2}, {0x00000002, 2}, {0x00008001, -2}, {0x00020001, 1}};
    for (const auto &e : edges) {
        SetVideoParam(h, VP_CLOCK_RANGE, 0);
        EXPECT_EQ(SetVideoParam(h, VP_CLOCK_RANGE, e.value), e.index < 0 ? -2 : 0) << e.value;
        EXPECT_EQ(info()->clockRange, e.index < 0 ? 0 : e.index) << e.value;
    }

    for (int32_t type : {4101, 4103, 4105}) {
        h = OpenBoard(type);
        EXPECT_EQ(SetVideoParam(h, VP_CLOCK_RANGE, 0x00010010), info()->clockRange == 1 ? 1 : 0);
        EXPECT_EQ(info()->clockRange, 1);
        EXPECT_EQ(ChipTransfers(), 0u);
        EXPECT_EQ(SetVideoParam(h, VP_CLOCK_RANGE, 3), -2);
    }
}

// Each clock band rewrites its bits of digitizer registers 9 and 10 and
// keeps the others, from a shadow of all ones and of all zeros: register
// 10 bits 3-4 the band and bits 5-7 its charge pump, register 9 its three
// PLL bits. The plain bridge takes band index + 1; the probed bridge at
// single rate the index itself, band 0 changing no charge bit.
TEST_F(VideoParamTest, ClockBandsRewriteOnlyTheirBits) {
    const struct {
        int32_t bridge, index;
        uint8_t from, reg9, reg10;
    } cases[] = {
        {PL, 0, 0xFF, 0xFB, 0x6F}, {PL, 0, 0x00, 0x23, 0x68}, {PL, 1, 0xFF, 0xDD, 0xB7}, {PL, 1, 0x00, 0x05, 0xB0},
        {PL, 2, 0xFF, 0xDF, 0xDF}, {PL, 2, 0x00, 0x07, 0xD8}, {PR, 0, 0xFF, 0xFF, 0xE7}, {PR, 0, 0x00, 0x00, 0x00},
    };
    for (const auto &c : cases) {
        BoardHandle *h = OpenBoard(4202, c.bridge);
        h->videoCtrlShadow &= ~0x80u;  // single rate on the probed bridge
        h->chipShadow[9] = h->chipShadow[10] = c.from;
        EXPECT_EQ(SetVideoParam(h, VP_CLOCK_RANGE, c.index), 0);
        const std::string at = std::string(c.bridge == PR ? "probed" : "plain") + " index " + std::to_string(c.index) +
                               " from " + std::to_string(c.from);
        EXPECT_EQ(Chip(0x98, 9), c.reg9) << at;
        EXPECT_EQ(Chip(0x98, 10), c.reg10) << at;
    }
}

// Type 4104 takes brightness in its decoder's own register on the
// standards 0 and 1 and in the HD offsets from standard 2 on.
TEST_F(VideoParamTest, Type4104PictureRegistersFollowTheStandard) {
    for (int32_t standard : {0, 1, 2, 3}) {
        BoardHandle *h = OpenBoard(4104);
        info()->videoStandard = standard;
        vxsim_trace_clear();
        SetVideoParam(h, VP_BRIGHTNESS, 0x20);
        const std::vector<std::string> w = SingleWrites(0x40);
        ASSERT_FALSE(w.empty()) << standard;
        if (standard <= 1) {
            EXPECT_EQ(w, (std::vector<std::string>{"10=A0"})) << standard;
        } else {
            EXPECT_GT(w.size(), 1u) << standard;
        }
    }
}

// Open sets the clock range to 0 on the type whose row says so, whatever
// the host stored; the others (every other type of the family and a code
// outside it) keep the host's value.
TEST_F(VideoParamTest, ClockRangeResetAtOpenOnlyWhereTheTypeSaysSo) {
    for (int32_t type : {4101, 4102, 4103, 4104, 4105, 4201, 4202, 9999}) {
        CreateBoard({type});
        info()->clockRange = 2;
        ASSERT_NE(board_->Open(), nullptr);
        EXPECT_EQ(info()->clockRange, type == 4202 ? 0 : 2) << type;
    }
}

// On the probed bridge the sync code is bits 0-2 of the video control
// word: a new mode clears all three before it sets its own.
TEST_F(VideoParamTest, ProbedSyncCodeReplacesAllThreeBits) {
    BoardHandle *h = OpenBoard(4201, PR);
    SetVideoParam(h, VP_SYNC_MODE, 2);  // code 7
    EXPECT_EQ(VideoWordsSent().back() & 0x07, 7u);
    SetVideoParam(h, VP_SYNC_MODE, 0x10003);  // code 0
    EXPECT_EQ(VideoWordsSent().back() & 0x07, 0u);
    SetVideoParam(h, VP_SYNC_MODE, 0);  // code 5
    EXPECT_EQ(VideoWordsSent().back() & 0x07, 5u);
    SetVideoParam(h, VP_SYNC_MODE, 1);  // code 3
    EXPECT_EQ(VideoWordsSent().back() & 0x07, 3u);
}

TEST_F(VideoParamTest, FilterFlagsRunTheCurveOnEveryBoard) {
    BoardHandle *h = OpenBoard(4102);  // no processor: the writes go unanswered
    EXPECT_EQ(SetVideoParam(h, VP_FILTER_FLAGS, 0x20), 0);
    // Page select, register 48 and the sixteen curve registers, each
    // addressed to 0xC0 and left unanswered.
    unsigned addressed = 0;
    // The count is tested first because a transfer may hold no bytes, in which case bytes[0] means
    // nothing.
    for (const VxSimTransfer &t : Transfers())
        if (t.count > 0 && t.bytes[0] == 0xC0) {
            ++addressed;
            EXPECT_FALSE(t.acked[0]);
        }
    EXPECT_EQ(addressed, 1u + 1u + 16u);
    // The flags are stored even though no chip acknowledged a single write.
    EXPECT_EQ(info()->filterFlags, 0x20u);
}

TEST_F(VideoParamTest, CaptureFormatRefusalAndStore) {
    BoardHandle *h = OpenBoard(4102);
    // A refused format returns -2, unlike an unknown parameter code, which returns -1.
    EXPECT_EQ(SetVideoParam(h, VP_CAPTURE_FORMAT, 2), -2);
    EXPECT_EQ(SetVideoParam(h, VP_CAPTURE_FORMAT, 13), 1);  // previous: the fallback's format 1
    EXPECT_EQ(info()->captureFormat, 13);
    EXPECT_EQ(info()->nativeBytesPerPixel, 4);
    // Takes the last word sent and compares its low byte, so the number of words and their upper
    // bits stay open.
    EXPECT_EQ(VideoWordsSent().back() & 0xFF, 0x14u);
}

// ---- Input selection ----

struct CapabilityCase {
    int32_t type;
    // Written straight into the record, since setting it through SetVideoParam would program chips
    // and could be refused.
    int32_t standard;
    // In the order of the queries 255, 511, 767 and 1279.
    int counts[4];
};

class Capabilities : public VideoParamTest, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(Capabilities, CountTheInputsOfEachGroup) {
    const CapabilityCase c = GetParam();
    BoardHandle *h = OpenBoard(c.type);
    info()->videoStandard = c.standard;
    // A low byte of 0xFF asks for a count instead of selecting an input, and the byte above it
    // names the group: 0x0FF, 0x1FF, 0x2FF and 0x4FF ask about groups 0, 1, 2 and 4.
    const int32_t queries[4] = {255, 511, 767, 1279};
    const int32_t input = info()->inputSource;
    for (int q = 0; q < 4; ++q) EXPECT_EQ(SetVideoParam(h, VP_INPUT_SOURCE, queries[q]), c.counts[q]) << queries[q];
    // A count query must leave the selected input alone and stay off the bus.
    EXPECT_EQ(info()->inputSource, input);
    EXPECT_EQ(ChipTransfers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Types, Capabilities,
                         ::testing::Values(CapabilityCase{4101, 0, {6, 2, 0, 2}}, CapabilityCase{4102, 0, {6, 2, 0, 2}},
                                           CapabilityCase{4103, 0, {6, 3, 0, 0}}, CapabilityCase{4104, 1, {1, 1, 2, 0}},
                                           CapabilityCase{4104, 3, {0, 0, 1, 0}}, CapabilityCase{4105, 2, {6, 0, 2, 0}},
                                           CapabilityCase{4201, 0, {6, 0, 2, 0}}, CapabilityCase{4202, 0, {6, 0, 2, 0}},
                                           CapabilityCase{9999, 0, {6, 0, 0, 0}},
                                           // Standard 2 stored by the host on a type that has no HD
                                           // modes: the counts of its HD column.
                                           CapabilityCase{4101, 2, {6, 2, 0, 2}}, CapabilityCase{4103, 2, {6, 3, 0, 0}},
                                           CapabilityCase{4201, 2, {6, 0, 2, 0}}, CapabilityCase{4202, 2, {6, 0, 2, 0}},
                                           CapabilityCase{9999, 2, {6, 0, 0, 0}}),
                         [](const ::testing::TestParamInfo<CapabilityCase> &i) {
                             return "Type" + std::to_string(i.param.type) + "_Std" + std::to_string(i.param.standard);
                         });

// The 0xBA decoder's input routing on types 4101 and 4102: register 0's
// low nibble and register 32's low two bits for each value, each group's
// index boundaries from both sides, on both bridges.
TEST_F(VideoParamTest, DecoderBAInputRoutingTable) {
    const struct {
        int32_t input;
        int r0Probed, r32Probed, r0Plain, r32Plain;
    } routes[] = {
        {0, 2, 0, 9, 3},         {1, 0, 0, 8, 3},     {2, 0, 3, 2, 0},       {3, 1, 3, 1, 3},     {4, 8, 3, 0, 0},
        {5, 9, 3, 0, 3},         {6, 0, 0, 0, 0},     {255 - 1, 0, 0, 0, 0}, {0x100, 0, 2, 0, 2}, {0x101, 3, 2, 3, 2},
        {0x102, 0xB, 2, 0xB, 2}, {0x103, 0, 0, 0, 0}, {0x400, 7, 2, 7, 2},   {0x401, 4, 2, 4, 2}, {0x402, 7, 2, 7, 2},
    };
    for (int32_t type : {4101, 4102}) {
        for (int32_t bridge : {PL, PR}) {
            BoardHandle *h = OpenBoard(type, bridge);
            for (const auto &r : routes) {
                const std::string at =
                    std::to_string(type) + (bridge == PR ? " probed " : " plain ") + std::to_string(r.input);
                // From the opposite routing each time: every bit must be set.
                SetVideoParam(h, VP_INPUT_SOURCE, r.input == 0 ? 5 : 0);
                EXPECT_NE(SetVideoParam(h, VP_INPUT_SOURCE, r.input), -2) << at;
                EXPECT_EQ(Chip(0xBA, 0) & 0x0F, bridge == PR ? r.r0Probed : r.r0Plain) << at;
                EXPECT_EQ(Chip(0xBA, 32) & 0x03, bridge == PR ? r.r32Probed : r.r32Plain) << at;
            }
        }
    }
}

TEST_F(VideoParamTest, Type4102PlainInput0RoutesRegisters0And32) {
    BoardHandle *h = OpenBoard(4102);
    EXPECT_EQ(SetVideoParam(h, VP_INPUT_SOURCE, 0), 0);
    const std::vector<std::string> w = SingleWrites(0xBA);
    ASSERT_EQ(w.size(), 4u);
    // Compared under masks, since the routing owns just the low nibble of register 0 and the low
    // two bits of register 32. The order of the writes is checked separately through w.
    EXPECT_EQ(Chip(0xBA, 0) & 0x0F, 9);
    EXPECT_EQ(Chip(0xBA, 32) & 0x03, 3);
    EXPECT_EQ(w[0].substr(0, 2), "0=");
    EXPECT_EQ(w[1].substr(0, 3), "32=");
    EXPECT_EQ(w[2], "40=03");
    EXPECT_EQ(w[3], "40=03");
    EXPECT_EQ(h->chipShadow[0] & 0xF0, 0x00);  // upper nibble of the table's 0x02 kept
}

// The 0xBA decoder's closing writes after a routing follow the standard
// the record holds (its 16 low bits): 625 and 525 lines each their own,
// anything else the neutral 0.
TEST_F(VideoParamTest, DecoderBAClosingWritesFollowTheStandard) {
    using W = std::vector<std::string>;
    const struct {
        int32_t type, standard;
        W closing;
    } cases[] = {
        {4101, 0, {"13=44", "40=04"}}, {4101, 1, {"13=44", "40=02"}},       {4101, 0x10001, {"13=44", "40=02"}},
        {4101, 2, {"40=00"}},          {4101, 0x8000, {"40=00"}},           {4102, 0, {"40=03", "40=03"}},
        {4102, 1, {"40=09", "40=09"}}, {4102, 0x10001, {"40=09", "40=09"}}, {4102, 2, {"40=00"}},
        {4102, 0x8000, {"40=00"}},
    };
    for (const auto &c : cases) {
        BoardHandle *h = OpenBoard(c.type);
        info()->videoStandard = c.standard;
        vxsim_trace_clear();
        SetVideoParam(h, VP_INPUT_SOURCE, 0);
        const W w = SingleWrites(0xBA);
        ASSERT_GE(w.size(), 2u);
        EXPECT_EQ(W(w.begin() + 2, w.end()), c.closing) << c.type << " standard " << c.standard;
    }
}

TEST_F(VideoParamTest, Type4101RefusesGroup200ButStillSendsTheClosingWrites) {
    BoardHandle *h = OpenBoard(4101);
    // Group 2 has no inputs on a 4101, as its capability row shows. The refusal keeps the old
    // input in the record but does not cut short the bus sequence.
    EXPECT_EQ(SetVideoParam(h, VP_INPUT_SOURCE, 0x200), -2);
    EXPECT_EQ(SingleWrites(0xBA), (std::vector<std::string>{"13=44", "40=04"}));
    EXPECT_EQ(info()->inputSource, 0);
}

TEST_F(VideoParamTest, Type4201ProbedInput4SetsBitsAndCompactSyncMode) {
    BoardHandle *h = OpenBoard(4201, PR);
    // Seeds a bit that the selection has to keep. Input 4 adds 0x40 and the compact sync code sets
    // the low three bits to 2, so 0x80 becomes 0xC2.
    h->videoCtrlShadow = 0x80;
    ASSERT_EQ(info()->syncMode, 3);
    EXPECT_EQ(SetVideoParam(h, VP_INPUT_SOURCE, 4), 0);
    EXPECT_EQ(h->videoCtrlShadow & 0xFF, 0xC2u);
    EXPECT_EQ(info()->syncMode, 0x01040000);
    const std::vector<uint32_t> sent = VideoWordsSent();
    // The word goes out twice with the same value, so input and sync bits are both in place by the
    // first one.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_EQ(info()->inputSource, 4);
}

// The plain bridge's input bits on the digitizer boards: group 0x200
// clears the RGB path bits 4 to 7, group 0 sets bit 4 alone of them; the
// pixel format's bits below are kept, also where they are clear.
TEST_F(VideoParamTest, PlainDigitizerInputBitsKeepTheFormatBits) {
    BoardHandle *h = OpenBoard(4202, PL);
    ASSERT_GE(SetVideoParam(h, VP_CAPTURE_FORMAT, 13), 0);
    const uint32_t format = VideoWordsSent().back() & 0x0F;
    EXPECT_EQ(format & 1u, 0u);
    SetVideoParam(h, VP_INPUT_SOURCE, 0x200);
    EXPECT_EQ(VideoWordsSent().back() & 0xF0, 0u);
    EXPECT_EQ(VideoWordsSent().back() & 0x0F, format);
    SetVideoParam(h, VP_INPUT_SOURCE, 0);
    EXPECT_EQ(VideoWordsSent().back() & 0xF0, 0x10u);
    EXPECT_EQ(VideoWordsSent().back() & 0x0F, format);
    h->videoCtrlShadow |= 0xE0;  // as another path left them
    SetVideoParam(h, VP_INPUT_SOURCE, 0x200);
    EXPECT_EQ(VideoWordsSent().back() & 0xF0, 0u);
}

TEST_F(VideoParamTest, Type4201RefusesGroup100AndChangesNothing) {
    BoardHandle *h = OpenBoard(4201);
    // The shadow is compared as a whole, since a refused input must not leave half-made changes
    // for the next word sent.
    const uint32_t word = h->videoCtrlShadow;
    EXPECT_EQ(SetVideoParam(h, VP_INPUT_SOURCE, 0x100), -2);
    EXPECT_EQ(h->videoCtrlShadow, word);
    EXPECT_EQ(info()->inputSource, 0);
    EXPECT_TRUE(VideoWordsSent().empty());
}

// Input 0 is routed by the program the type's row names, the one its
// start-up ran: the digitizer boards route it in the bridge's video
// control word. A code outside the family starts the digitizer too but
// routes nothing: refused, and nothing reaches the chips or the bridge.
struct RoutingCase {
    int32_t type;
    int32_t result;
    bool videoWord;  // the digitizer's routing: the video control word sent
};

class RoutingFollowsTheProgram : public VideoParamTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(RoutingFollowsTheProgram, Input0) {
    const RoutingCase c = GetParam();
    BoardHandle *h = OpenBoard(c.type);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(SetVideoParam(h, VP_INPUT_SOURCE, 0), c.result);
    if (c.videoWord) {
        EXPECT_FALSE(VideoWordsSent().empty());
    }
    if (c.result == -2) {
        EXPECT_EQ(ChipTransfers(), 0u);
        EXPECT_TRUE(VideoWordsSent().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, RoutingFollowsTheProgram,
    ::testing::Values(RoutingCase{4101, 0, false}, RoutingCase{4102, 0, false}, RoutingCase{4103, 0, false},
                      RoutingCase{4104, 0, false}, RoutingCase{4105, 0, false}, RoutingCase{4201, 0, true},
                      RoutingCase{4202, 0, true}, RoutingCase{4999, -2, false}, RoutingCase{0, -2, false}),
    [](const ::testing::TestParamInfo<RoutingCase> &i) { return "Type" + std::to_string(i.param.type); });

TEST_F(VideoParamTest, DecoderInputsOf4103And4104) {
    BoardHandle *h = OpenBoard(4103);
    EXPECT_EQ(SetVideoParam(h, VP_INPUT_SOURCE, 7), 0);
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"105=00", "5=00"}));
    EXPECT_EQ(info()->inputSource, 7);
    // Group 0's last input, and the first past it.
    vxsim_trace_clear();
    SetVideoParam(h, VP_INPUT_SOURCE, 5);
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"105=00", "5=00", "58=16", "0=05"}));
    vxsim_trace_clear();
    SetVideoParam(h, VP_INPUT_SOURCE, 6);
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"105=00", "5=00"}));
    vxsim_trace_clear();
    SetVideoParam(h, VP_INPUT_SOURCE, 0x102);
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"105=00", "5=00", "58=12", "0=06"}));
    vxsim_trace_clear();
    SetVideoParam(h, VP_INPUT_SOURCE, 0x100);  // the group's first input
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"105=00", "5=00", "58=12", "0=08"}));
    vxsim_trace_clear();
    SetVideoParam(h, VP_INPUT_SOURCE, 0x103);  // no fourth input in that group
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"105=00", "5=00"}));

    h = OpenBoard(4104);
    EXPECT_EQ(SetVideoParam(h, VP_INPUT_SOURCE, 0x300), 0);
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"105=80", "58=12", "105=02"}));
}

TEST_F(VideoParamTest, Type4105InputsSwitchBetweenDecoderModeAndBridgePath) {
    BoardHandle *h = OpenBoard(4105);
    EXPECT_EQ(SetVideoParam(h, VP_INPUT_SOURCE, 0), 0);
    EXPECT_EQ(h->videoCtrlShadow & 0x6000, 0x6000u);
    EXPECT_EQ(info()->inputSource, 0);
    vxsim_trace_clear();
    // Both fields are set by hand so that the zeros expected below prove that the selection resets
    // them.
    info()->scanMode = 1;
    info()->halfHeight = 1;
    EXPECT_EQ(SetVideoParam(h, VP_INPUT_SOURCE, 512), 0);
    EXPECT_EQ(info()->inputSource, 512);
    EXPECT_EQ(info()->scanMode, 0);
    EXPECT_EQ(info()->halfHeight, 0);
    EXPECT_EQ(h->videoCtrlShadow & 0x6000, 0x4000u);  // mode 2 for the direct input
    EXPECT_EQ(SingleWrites(0x40).back(), "44=BE");
}

// The direct input's last step, scan mode 0 once more, runs the geometry
// with half height already off: a 625-line standard the record holds keeps
// its whole raster, not the halved one the half-height step computed.
TEST_F(VideoParamTest, Type4105DirectInputLeavesTheWholeRaster) {
    BoardHandle *h = OpenBoard(4105);
    info()->videoStandard = 0;
    info()->halfHeight = 1;
    SetCaptureParam(h, CP_SCAN_MODE, 0);
    ASSERT_EQ(info()->frameTotal, 312);  // one field makes the image
    EXPECT_NE(SetVideoParam(h, VP_INPUT_SOURCE, 512), VX_REFUSED);
    EXPECT_EQ(info()->halfHeight, 0);
    EXPECT_EQ(info()->frameTotal, 625);
    EXPECT_EQ(info()->activeSize, 576u << 16 | 768u);
}

// The RGB boards route an input in the bridge's video control word, from
// a word with the input bits all set and all clear: on the probed bridge
// bit 3 (input set) and bit 6 (colour), on the plain bridge bit 12 (input
// set) and bits 4-7 (the RGB path). Group 0x200 takes the set from bit 0
// of the value; group 0 from the index (0-2 one set, 3-5 the other).
TEST_F(VideoParamTest, RgbInputsSetTheirBitsFromEitherState) {
    const struct {
        int32_t bridge, input;
        uint32_t bits;
    } cases[] = {
        {PR, 0x200, 0x08},   {PR, 0x201, 0x00},   {PR, 2, 0x48},   {PR, 3, 0x40},
        {PL, 0x200, 0x1000}, {PL, 0x201, 0x0000}, {PL, 2, 0x1010}, {PL, 3, 0x0010},
    };
    for (const auto &c : cases) {
        const uint32_t mask = c.bridge == PR ? 0x48u : 0x10F0u;
        for (bool from : {false, true}) {
            BoardHandle *h = OpenBoard(4201, c.bridge);
            h->videoCtrlShadow = from ? h->videoCtrlShadow | mask : h->videoCtrlShadow & ~mask;
            EXPECT_NE(SetVideoParam(h, VP_INPUT_SOURCE, c.input), VX_REFUSED);
            const std::vector<uint32_t> sent = VideoWordsSent();
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.back() & mask, c.bits)
                << (c.bridge == PR ? "probed " : "plain ") << c.input << (from ? " from set" : " from clear");
        }
    }
}

// ---- Defaults, offsets and standard ----

struct DefaultsCase {
    int32_t type, bridge;
    // The offset holds the vertical part in the high half and the horizontal part in the low half:
    // 0x002600A4 is (38, 164).
    uint32_t videoOffset, offsetMargins;
};

class VideoDefaults : public VideoParamTest, public ::testing::WithParamInterface<DefaultsCase> {};

// Makes no SetVideoParam call of its own: the values come from opening the board.
TEST_P(VideoDefaults, GiveEachTypeItsOffsetAndMargins) {
    const DefaultsCase c = GetParam();
    OpenBoard(c.type, c.bridge);
    EXPECT_EQ(info()->videoOffset, c.videoOffset);
    EXPECT_EQ(info()->offsetMargins, c.offsetMargins);
    EXPECT_EQ(info()->featureFlags & 0x80, 0x80u);
}

// The bridge matters for the RGB types. On the probed bridge the 4201 and 4202 have different
// offsets, (36, 148) and (36, 68), while on the plain one both get (36, 152) and the same margins.
INSTANTIATE_TEST_SUITE_P(
    Types, VideoDefaults,
    ::testing::Values(DefaultsCase{4101, PL, 0x002600A4, 0x00E60004}, DefaultsCase{4102, PL, 0x000A00A4, 0x14FF1C04},
                      DefaultsCase{4103, PR, 0x00120072, 0x14FF1436}, DefaultsCase{4104, PL, 0x0026007E, 0x0030002A},
                      DefaultsCase{4105, PR, 0x0026007E, 0x0030002A}, DefaultsCase{4201, PR, 0x00240094, 0xFE1D0214},
                      DefaultsCase{4202, PR, 0x00240044, 0xFE480264}, DefaultsCase{4201, PL, 0x00240098, 0xFE1A0210},
                      DefaultsCase{4202, PL, 0x00240098, 0xFE1A0210}),
    [](const ::testing::TestParamInfo<DefaultsCase> &i) {
        // The bridge is in the name because 4201 and 4202 each occur twice.
        return "Type" + std::to_string(i.param.type) + (i.param.bridge == PR ? "_Probed" : "_Plain");
    });

// The picture values the defaults store per type over a record the host
// filled beforehand; -1 marks a field the type leaves as the host stored it.
TEST_F(VideoParamTest, PictureDefaultsKeepWhatTheTypeLeavesBlank) {
    constexpr int64_t K = -1;
    const struct {
        int32_t type;
        int64_t brightness, contrast, hue, saturation, syncMode, filterFlags;
    } cases[] = {
        {4101, 108, 128, 0, 128, K, 0x20},        {4102, 139, 128, 0, 128, K, K},
        {4103, 139, 128, 0, 128, K, K},           {4104, 0xFB7FFB, 0x404040, 0, 128, 0, K},
        {4105, 0xAFAFAF, 0x505050, 0, 128, 0, K}, {4201, 0x808080, 0x8A8A8A, K, K, 3, K},
        {4202, 0x808080, 0x8A8A8A, K, K, 3, K},   {9999, K, K, K, K, K, K},
    };
    const int32_t host[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    for (const auto &c : cases) {
        CreateBoard({c.type});
        BoardInfo *b = info();
        b->brightness = host[0];
        b->contrast = host[1];
        b->hue = host[2];
        b->saturation = host[3];
        b->syncMode = host[4];
        b->filterFlags = host[5];
        ASSERT_NE(board_->Open(), nullptr) << c.type;
        const int64_t got[6] = {b->brightness, b->contrast, b->hue, b->saturation, b->syncMode, b->filterFlags};
        const int64_t want[6] = {c.brightness, c.contrast, c.hue, c.saturation, c.syncMode, c.filterFlags};
        for (int f = 0; f < 6; ++f) EXPECT_EQ(got[f], want[f] == K ? host[f] : want[f]) << c.type << " field " << f;
    }
}

TEST_F(VideoParamTest, DefaultsLeaveTheDocumentedRecord) {
    OpenBoard(4105);
    EXPECT_EQ(info()->videoStandard, 2);
    EXPECT_EQ(info()->inputSource, 0);
    EXPECT_EQ(info()->halfHeight, 0);
    EXPECT_EQ(info()->scanMode, 0);
    // Lines are in the high half and pixels in the low half: 0x0428059C is 1064 by 1436, and the
    // 4102's 0x02400300 is 576 by 768.
    EXPECT_EQ(info()->activeSize, 0x0428059Cu);
    EXPECT_EQ(info()->featureFlags & 0x81, 0x81u);
    OpenBoard(4102);
    EXPECT_EQ(info()->halfHeight, 1);
    EXPECT_EQ(info()->activeSize, 0x02400300u);
    EXPECT_EQ(info()->lineTotal, 945);
    EXPECT_EQ(info()->frameTotal, 625);
    EXPECT_EQ(info()->featureFlags & 0x01, 0u);
}

// The defaults clear the hardware format before they re-apply the screen
// format: one that the probed bridge refuses outright (10 bits) leaves it
// 0, whatever the host stored.
TEST_F(VideoParamTest, DefaultsClearTheHardwareFormatFirst) {
    CreateBoard({4102, PR});
    info()->screenFormat = 15;
    info()->captureFormat = 7;
    ASSERT_NE(board_->Open(), nullptr);
    EXPECT_EQ(info()->captureFormat, 0);
}

TEST_F(VideoParamTest, DefaultOffsetsAreSharedByAllOpenBoards) {
    SimBoard first({4103});
    BoardHandle *h4103 = first.Open();
    // Must be opened after the 4103, because the board opened last leaves its defaults in the
    // shared storage. The 4103 then picks up the 4101's offset when its standard is set.
    SimBoard second({4101});
    ASSERT_NE(second.Open(), nullptr);
    EXPECT_EQ(SetVideoParam(h4103, VP_VIDEO_STANDARD, 1), 0);
    EXPECT_EQ(first.info()->videoOffset, 0x001C00A4u);  // (28, 164): the 4101's defaults
}

TEST_F(VideoParamTest, StandardsAboveTheBoardsHighestAreRefusedUntouched) {
    struct {
        int32_t type;
        int32_t value;
    } cases[] = {
        {4101, 2}, {4103, 2}, {4201, 2}, {4105, 3}, {4202, 3}, {9999, 3}, {4102, static_cast<int32_t>(0x80000002u)}};
    for (const auto &c : cases) {
        BoardHandle *h = OpenBoard(c.type);
        const int32_t standard = info()->videoStandard;
        const int32_t lineTotal = info()->lineTotal;
        EXPECT_EQ(SetVideoParam(h, VP_VIDEO_STANDARD, c.value), -1) << c.type;
        EXPECT_EQ(info()->videoStandard, standard);
        EXPECT_EQ(info()->lineTotal, lineTotal);
        EXPECT_EQ(ChipTransfers(), 0u);
    }
}

TEST_F(VideoParamTest, StandardOneWithSubModeIsAcceptedWithTheGeometryOfStandardOne) {
    BoardHandle *h = OpenBoard(4102);
    info()->scanMode = 0;
    info()->halfHeight = 0;
    EXPECT_EQ(SetVideoParam(h, VP_VIDEO_STANDARD, 0x00010001), 0);
    EXPECT_EQ(info()->videoStandard, 0x00010001);
    EXPECT_EQ(info()->lineTotal, 788);
    EXPECT_EQ(info()->frameTotal, 525);
    EXPECT_EQ(info()->activeSize, 0x01E00280u);
    EXPECT_EQ(info()->videoOffset, 0x0008008Bu);
    EXPECT_EQ(SingleWrites(0xBA), (std::vector<std::string>{"40=09"}));
    // Every sub-mode bit is kept, up to bit 30; bit 31 never is.
    EXPECT_EQ(SetVideoParam(h, VP_VIDEO_STANDARD, 0x40010001), 0x00010001);
    EXPECT_EQ(info()->videoStandard, 0x40010001);
    SetVideoParam(h, VP_VIDEO_STANDARD, static_cast<int32_t>(0xC0010001u));
    EXPECT_EQ(info()->videoStandard, 0x40010001);
}

TEST_F(VideoParamTest, Standard4101ProgramsTheProcessorAndClosesOnTheDecoder) {
    BoardHandle *h = OpenBoard(4101);
    SetVideoParam(h, VP_VIDEO_STANDARD, 1);
    // The total of 525 lines is 0x20D and is split over two registers: 0x0D in 237 and 0x02 in
    // 238. The shift binds tighter than the OR.
    EXPECT_EQ(vxsim_processor_peek(board_->id(), 2, 237) | vxsim_processor_peek(board_->id(), 2, 238) << 8, 525);
    const std::vector<std::string> w = SingleWrites(0xBA);
    EXPECT_EQ(w, (std::vector<std::string>{"13=44", "40=00"}));
}

TEST_F(VideoParamTest, ReapplyOn4104ProgramsModeZeroAndKeepsTheGeometry) {
    BoardHandle *h = OpenBoard(4104);
    info()->videoOffset = 0x00110022;
    info()->lineTotal = 1111;
    info()->activeSize = 0x01230456;
    const uint64_t t0 = vxsim_now_ns();
    EXPECT_EQ(SetVideoParam(h, VP_VIDEO_STANDARD, static_cast<int32_t>(0x80000000u)), 0);
    EXPECT_EQ(info()->videoStandard, 0);
    EXPECT_EQ(info()->videoOffset, 0x00110022u);
    EXPECT_EQ(info()->lineTotal, 1111);
    EXPECT_EQ(info()->activeSize, 0x01230456u);
    const std::vector<std::string> w = SingleWrites(0x40);
    ASSERT_GT(w.size(), 2u);
    EXPECT_EQ(w[1], "15=80");  // the standard-definition program
    EXPECT_GE(vxsim_now_ns() - t0, (20u + 40u + 10u) * 1000000u);
    // The program ends on register 44, then 10 ms pass before the return.
    const std::vector<VxSimTransfer> t = Transfers();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(w.back(), "44=BE");
    EXPECT_GE(vxsim_now_ns() - t.back().endNs, 10000000u);
    // A re-apply of standard 3 programs the sub-mode of bits 16 to 30:
    // 0x4001 is none of the named ones, so the 1080-line class.
    SetVideoParam(h, VP_VIDEO_STANDARD, static_cast<int32_t>(0x80000000u | 0x40010000u | 3u));
    EXPECT_EQ(Chip(0x40, 6), 0x0C);
}

TEST_F(VideoParamTest, ReapplyOn4105WithAnotherInputTakesTheBridgePath) {
    BoardHandle *h = OpenBoard(4105);
    ASSERT_EQ(info()->inputSource, 0);
    SetVideoParam(h, VP_VIDEO_STANDARD, static_cast<int32_t>(0x80000002u));
    EXPECT_EQ(h->videoCtrlShadow & 0x6000, 0x6000u);
    ASSERT_FALSE(VideoWordsSent().empty());
    EXPECT_EQ(VideoWordsSent().back() & 0x6000, 0x6000u);
    EXPECT_EQ(info()->inputSource, 513);
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"133=1B"}));
}

// The 4105's re-apply (bit 31) by standard and input: standards 0 and 1
// take the bridge path out, 2 with the direct input programs mode 2
// again, each ending on register 133.
TEST_F(VideoParamTest, ReapplyOn4105ByStandardAndInput) {
    for (int32_t n : {0, 1}) {
        BoardHandle *h = OpenBoard(4105);
        h->videoCtrlShadow |= 0x6000;
        SetVideoParam(h, VP_VIDEO_STANDARD, static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(n)));
        EXPECT_EQ(h->videoCtrlShadow & 0x6000, 0u) << n;
        ASSERT_FALSE(VideoWordsSent().empty()) << n;
        EXPECT_EQ(VideoWordsSent().back() & 0x6000, 0u) << n;
        EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"133=1B"})) << n;
        EXPECT_EQ(info()->inputSource, 0) << n;
    }
    BoardHandle *h = OpenBoard(4105);
    info()->inputSource = 512;
    SetVideoParam(h, VP_VIDEO_STANDARD, static_cast<int32_t>(0x80000002u));
    const std::vector<std::string> w = SingleWrites(0x40);
    ASSERT_GT(w.size(), 2u);  // the mode 2 program first
    EXPECT_EQ(w.back(), "133=1B");
    EXPECT_EQ(info()->inputSource, 512);
    EXPECT_EQ(info()->scanMode, 0);
}

TEST_F(VideoParamTest, Standard3On4104PicksOffsetAndScanModeBySubMode) {
    struct {
        int32_t sub;
        uint32_t offset;
        int32_t scanMode;
        int32_t lineTotal;
    } cases[] = {{1, 0x0020007C, 0, 1688},
                 {2, 0x001600F8, 0, 1652},
                 {0, 0x002200B6, 1, 2200},
                 {0x4001, 0x002200B6, 1, 2200}};  // the sub-mode is bits 16 to 30
    for (const auto &c : cases) {
        BoardHandle *h = OpenBoard(4104);
        EXPECT_EQ(SetVideoParam(h, VP_VIDEO_STANDARD, 3 | c.sub << 16), 0);
        EXPECT_EQ(info()->videoOffset, c.offset) << c.sub;
        EXPECT_EQ(info()->scanMode, c.scanMode);
        EXPECT_EQ(info()->inputSource, 512);
        EXPECT_EQ(info()->lineTotal, c.lineTotal);
        EXPECT_EQ(SetVideoParam(h, VP_INPUT_SOURCE, 255), 0);  // no group-0 inputs in HD
    }
}

TEST_F(VideoParamTest, VideoOffsetIsRoundedAndCheckedAgainstTheRaster) {
    BoardHandle *h = OpenBoard(4101);
    const uint32_t old = info()->videoOffset;
    EXPECT_EQ(SetVideoParam(h, VP_VIDEO_OFFSET, 0x00100007), static_cast<int32_t>(old));
    EXPECT_EQ(info()->videoOffset, 0x00100004u);
    EXPECT_EQ(Commits(board_->id()).size(), 4u);  // the window was re-applied
    // The edges that are taken: a start at 0, the last line and pixel.
    for (int32_t good : {0x00000000, 0x02700000 /* vertical 624 */, 0x000003B0 /* horizontal 944 */}) {
        EXPECT_NE(SetVideoParam(h, VP_VIDEO_OFFSET, good), -2) << good;
        EXPECT_EQ(info()->videoOffset, static_cast<uint32_t>(good));
    }
    SetVideoParam(h, VP_VIDEO_OFFSET, 0x00100004);
    for (int32_t bad : {0x00108000, 0x02710000 /* vertical 625 */, 0x000003B4 /* horizontal 948 */}) {
        EXPECT_EQ(SetVideoParam(h, VP_VIDEO_OFFSET, bad), -2) << bad;
        EXPECT_EQ(info()->videoOffset, 0x00100004u);
    }
}

TEST_F(VideoParamTest, HalfHeightDrivesTheModeBit) {
    BoardHandle *h = OpenBoard(4102);
    // 0x100 is stored as 0 yet leaves bit 31 clear, while a plain 0 sets it. The bit therefore
    // does not simply follow the stored field.
    EXPECT_EQ(SetVideoParam(h, VP_HALF_HEIGHT, 0x100), 1);
    EXPECT_EQ(info()->halfHeight, 0);
    EXPECT_EQ(h->ctrlShadow & 0x80000000u, 0u);
    EXPECT_EQ(SetVideoParam(h, VP_HALF_HEIGHT, 0), 0);
    EXPECT_EQ(h->ctrlShadow & 0x80000000u, 0x80000000u);

    h = OpenBoard(4201);
    vxsim_trace_clear();
    SetVideoParam(h, VP_HALF_HEIGHT, 0);
    // Looks at register writes alone, so reads would be allowed. On a 4201 the parameter must not
    // touch the bridge.
    for (const VxSimEvent &e : Trace()) EXPECT_NE(e.kind, VXSIM_EV_REG_WRITE);
}

TEST_F(VideoParamTest, ActiveSizeIsStoredAsGiven) {
    BoardHandle *h = OpenBoard(4102);
    EXPECT_EQ(SetVideoParam(h, VP_ACTIVE_SIZE, 0x12345678), 0x02400300);
    EXPECT_EQ(info()->activeSize, 0x12345678u);
    // The whole trace is empty: the size is neither checked nor sent when it is stored.
    EXPECT_EQ(vxsim_trace_count(), 0u);
}

}  // namespace
