// SetCaptureParam, the capture window and the raster geometry, asserted
// on what the simulated bridge latched and the chips received.
#include <gtest/gtest.h>

#include "fixture.h"
#include "params/params.h"

using namespace vxtest;

namespace {

constexpr int32_t PL = VXSIM_BRIDGE_PLAIN, PR = VXSIM_BRIDGE_PROBED;

class CaptureParamTest : public BoardTest {
protected:
    // Window registers latched since the trace was cleared: index -> value.
    std::map<int, uint32_t> WindowCommits() { return vxtest::WindowCommits(board_->id()); }
};

TEST_F(CaptureParamTest, ContractCodesAndQueries) {
    BoardHandle *h = OpenBoard(4102);
    // The code is all 16 low bits: 0x8007 is not code 7.
    for (int32_t code : {1, 5, 6, 8, 13, 0xFFFF, 0x8000 | CP_PARAM7}) {
        h->paramsChanged = 0;
        EXPECT_EQ(SetCaptureParam(h, code, 3), -1) << code;
        EXPECT_EQ(h->paramsChanged, 1u);
    }
    EXPECT_EQ(SetCaptureParam(h, CP_FIELD_ORDER, 5), 2);  // read only, value ignored
    EXPECT_EQ(info()->fieldOrder, 2);
    EXPECT_EQ(SetCaptureParam(h, CP_PARAM7, 77), 0);
    EXPECT_EQ(SetCaptureParam(h, 0x10000 | CP_PARAM7, -1), 77);
    EXPECT_EQ(SetCaptureParam(h, CP_PROCESSOR_PARAM, -1), -1);  // 4101 only, queries too
    EXPECT_EQ(SetCaptureParam(h, CP_DEFAULTS, -1), 0);
}

TEST_F(CaptureParamTest, ProcessorParamOn4101ReachesPageOneRegister67) {
    BoardHandle *h = OpenBoard(4101);
    EXPECT_EQ(SetCaptureParam(h, CP_PROCESSOR_PARAM, 0x1F5), 0);
    EXPECT_EQ(vxsim_processor_peek(board_->id(), 1, 67), 0x65);
    // The record keeps the whole 0x1F5 although the register ends up with 0x65, so neither value
    // can be checked against the other.
    EXPECT_EQ(info()->processorParam, 0x1F5);
}

// ---- Formats ----

TEST_F(CaptureParamTest, BufferFormatTableAndFallback) {
    // One board runs through the rows in order, so state carries over from row to row. The checks
    // after the loop depend on which row comes last.
    struct {
        int32_t format;
        int32_t result;
        uint8_t bytes, bits;
    } cases[] = {{1, 1, 3, 24},  {4, 4, 4, 32},   {12, 12, 3, 24}, {13, 13, 4, 32},
                 {14, 14, 1, 8}, {15, 15, 2, 10}, {18, 18, 4, 32}};
    BoardHandle *h = OpenBoard(4102);
    for (const auto &c : cases) {
        SetCaptureParam(h, CP_BUFFER_FORMAT, c.format);
        EXPECT_EQ(info()->bufferFormat, c.result);
        EXPECT_EQ(info()->bufferTarget.formatCode, c.format);
        EXPECT_EQ(info()->bufferTarget.bytesPerPixel, c.bytes) << c.format;
        EXPECT_EQ(info()->bufferTarget.bitsPerPixel, c.bits) << c.format;
    }
    // An unknown format is refused but leaves the buffer at format 1.
    EXPECT_EQ(SetCaptureParam(h, CP_BUFFER_FORMAT, 2), -2);
    EXPECT_EQ(info()->bufferFormat, 1);
    EXPECT_EQ(info()->bufferTarget.bytesPerPixel, 3);
    // 18 comes from the last row of the table: the refused format 2 resets the format and the
    // pixel size but not formatCode. Adding or moving rows changes this number.
    EXPECT_EQ(info()->bufferTarget.formatCode, 18);  // the code stays
}

TEST_F(CaptureParamTest, TenBitFormatExistsOnlyOnThePlainBridge) {
    BoardHandle *h = OpenBoard(4102, PR);
    // Taken before the call because a refusal must leave the pixel size as opening set it. On this
    // bridge format 15 is known but unavailable, and it gets the same -2 as an unknown format.
    const uint8_t bytes = info()->bufferTarget.bytesPerPixel;
    EXPECT_EQ(SetCaptureParam(h, CP_BUFFER_FORMAT, 15), -2);
    EXPECT_EQ(info()->bufferTarget.bytesPerPixel, bytes);
    EXPECT_EQ(info()->bufferFormat, 1);
    h = OpenBoard(4102, PL);
    EXPECT_EQ(SetCaptureParam(h, CP_BUFFER_FORMAT, 15), 1);
    EXPECT_EQ(info()->bufferTarget.bytesPerPixel, 2);
    EXPECT_EQ(info()->bufferTarget.bitsPerPixel, 10);
}

TEST_F(CaptureParamTest, HardwareFormatReachesTheVideoControlWordPerVariant) {
    struct {
        int32_t type, bridge, format;
        uint32_t mask, bits;
    } cases[] = {{4101, PR, 14, 0x07, 7},    {4102, PL, 14, 0xFF, 0x17}, {4102, PR, 14, 0x07, 7},
                 {4103, PR, 14, 0x1F, 0x10}, {4201, PR, 12, 0x30, 0x00}, {4201, PR, 14, 0x30, 0x10},
                 {4202, PR, 14, 0x30, 0x10}, {4202, PL, 13, 0xFF, 0x14}};
    for (const auto &c : cases) {
        BoardHandle *h = OpenBoard(c.type, c.bridge);
        EXPECT_EQ(SetVideoParam(h, VP_CAPTURE_FORMAT, c.format), 1);
        const std::vector<VxSimCommit> commits = Commits(board_->id());
        ASSERT_FALSE(commits.empty()) << c.type;
        EXPECT_EQ(commits.back().index, 4);
        EXPECT_EQ(commits.back().value & c.mask, c.bits) << c.type << " " << c.format;
        EXPECT_EQ(vxsim_bridge_indirect(board_->id(), 4), h->videoCtrlShadow);
    }
}

// The format setter's destinations: 1 and above the buffer, -1 the screen,
// 0 the hardware; any other negative target takes a known format and
// stores nothing. Each known format answers 1.
TEST_F(CaptureParamTest, CaptureFormatTargets) {
    BoardHandle *h = OpenBoard(4102);
    BoardInfo *b = info();
    const struct {
        int32_t target;
        int32_t *format;
        uint8_t *bytes;
    } cases[] = {
        {1, &b->bufferFormat, &b->bufferTarget.bytesPerPixel},
        {7, &b->bufferFormat, &b->bufferTarget.bytesPerPixel},
        {-1, &b->screenFormat, &b->screenTarget.bytesPerPixel},
        {0, &b->captureFormat, &b->nativeBytesPerPixel},
        {-2, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        b->bufferFormat = b->screenFormat = b->captureFormat = 1;
        b->bufferTarget.bytesPerPixel = b->screenTarget.bytesPerPixel = b->nativeBytesPerPixel = 3;
        EXPECT_EQ(SetCaptureFormat(h, 13, c.target), 1) << c.target;
        for (int32_t *f : {&b->bufferFormat, &b->screenFormat, &b->captureFormat})
            EXPECT_EQ(*f, f == c.format ? 13 : 1) << c.target;
        for (uint8_t *n : {&b->bufferTarget.bytesPerPixel, &b->screenTarget.bytesPerPixel, &b->nativeBytesPerPixel})
            EXPECT_EQ(*n, n == c.bytes ? 4 : 3) << c.target;
    }
}

// The capture defaults re-apply the screen format the record holds (the
// screen's pixel size follows it; an unknown code changes nothing), and
// bit 3 of the option flags, alone of them, turns interrupt capture off.
TEST_F(CaptureParamTest, CaptureDefaultsReapplyTheScreenFormatAndHonourBitThree) {
    BoardHandle *h = OpenBoard(4102);
    BoardInfo *b = info();
    b->screenFormat = 0x70000 | 13;  // the low 16 bits name the format
    b->screenTarget.bytesPerPixel = 0;
    b->screenTarget.bitsPerPixel = 0;
    EXPECT_EQ(SetCaptureParam(h, CP_DEFAULTS, 0), 0);
    EXPECT_EQ(b->screenFormat, 13);
    EXPECT_EQ(b->screenTarget.bytesPerPixel, 4);
    EXPECT_EQ(b->screenTarget.bitsPerPixel, 32);
    b->screenFormat = 2;  // unknown: no fallback for the screen
    SetCaptureParam(h, CP_DEFAULTS, 0);
    EXPECT_EQ(b->screenFormat, 2);
    EXPECT_EQ(b->screenTarget.bytesPerPixel, 4);
    for (uint8_t flags : {0x08, 0x04, 0xF7}) {
        b->optionFlags = flags;
        b->irqCapture = 64;
        SetCaptureParam(h, CP_DEFAULTS, 0);
        EXPECT_EQ(b->irqCapture, (flags & 0x08) ? 0 : 64) << int(flags);
    }
}

// ---- Scan mode ----

TEST_F(CaptureParamTest, ScanModeStoresTheLowByteAndMarksTheOwnBlock) {
    BoardHandle *h = OpenBoard(4102);
    info()->videoStandard = 0;
    info()->halfHeight = 1;
    info()->frameTotal = 1;
    EXPECT_EQ(SetCaptureParam(h, CP_SCAN_MODE, 0x103), 1);
    EXPECT_EQ(info()->scanMode, 3);
    EXPECT_EQ(h->embeddedStatus.interlaced, 0);  // low 16 bits are 0x103
    EXPECT_EQ(info()->frameTotal, 625);          // the geometry ran
    info()->frameTotal = 1;
    SetCaptureParam(h, CP_SCAN_MODE, 0x10003);
    EXPECT_EQ(info()->scanMode, 3);
    EXPECT_EQ(h->embeddedStatus.interlaced, 1);
    EXPECT_EQ(h->embeddedStatus.fieldsPerFrame, 2);
    EXPECT_EQ(info()->frameTotal, 1);  // not for values of 0x10000 and above
    SetCaptureParam(h, CP_SCAN_MODE, 0x10081);
    EXPECT_EQ(info()->scanMode, 0x81);  // the whole low byte
    // Only the 4101 takes every scan mode as 0.
    for (int32_t type : {4101, 4102, 4103, 4104, 4105, 4201, 4202, 9999}) {
        h = OpenBoard(type);
        SetCaptureParam(h, CP_SCAN_MODE, 3);
        EXPECT_EQ(info()->scanMode, type == 4101 ? 0 : 3) << type;
    }
}

// ---- Line and frame totals ----

TEST_F(CaptureParamTest, LineTotalSetsTheDigitizerPll) {
    // A code outside the family has the digitizer too.
    BoardHandle *h = OpenBoard(9999);
    EXPECT_EQ(SetCaptureParam(h, CP_LINE_TOTAL, 1000), 945);
    EXPECT_EQ(vxsim_digitizer_pll_divider(board_->id()), 2006);
    EXPECT_EQ(SingleWrites(0x40), std::vector<std::string>());

    h = OpenBoard(4201);
    EXPECT_EQ(SetCaptureParam(h, CP_LINE_TOTAL, 1000), 945);
    EXPECT_EQ(info()->lineTotal, 1000);
    EXPECT_EQ(vxsim_digitizer_pll_divider(board_->id()), 2006);  // 2 x (1000 + 3)
    EXPECT_EQ(Chip(0x98, 10) & 0x07, 3);
    EXPECT_EQ(Chip(0x98, 11), 0xEB);
    EXPECT_EQ(Chip(0x98, 12) & 0x40, 0);
    std::vector<int> regs;
    for (const BusWrite &w : DeviceWrites(0x98)) regs.push_back(w.reg);
    EXPECT_EQ(regs, (std::vector<int>{10, 11, 12, 13, 11}));

    vxsim_trace_clear();
    EXPECT_EQ(SetCaptureParam(h, CP_LINE_TOTAL, 1025), 1000);
    EXPECT_EQ(info()->lineTotal, 1000);
    EXPECT_EQ(ChipTransfers(), 0u);
    EXPECT_TRUE(Commits(board_->id()).empty());
    EXPECT_EQ(SetLineTotal(h, 1025), -1);
    EXPECT_EQ(SetLineTotal(h, 1024), 1024);

    // A total the programming takes as 0 or less is not stored.
    info()->lineTotal = 1000;
    for (int32_t v : {0, -5}) {
        EXPECT_EQ(SetCaptureParam(h, CP_LINE_TOTAL, v), 1000) << v;
        EXPECT_EQ(info()->lineTotal, 1000) << v;
    }
}

TEST_F(CaptureParamTest, LineTotalOnTheProbedBridgeAtSingleRateIsNotDoubled) {
    BoardHandle *h = OpenBoard(4202, PR);
    h->videoCtrlShadow &= ~0x80u;
    SetCaptureParam(h, CP_LINE_TOTAL, 1200);
    EXPECT_EQ(vxsim_digitizer_pll_divider(board_->id()), 1203);
    // Doubled, the divider needs all 12 bits: its top three in register 10.
    h = OpenBoard(4202, PL);
    SetCaptureParam(h, CP_LINE_TOTAL, 1200);
    EXPECT_EQ(vxsim_digitizer_pll_divider(board_->id()), 2406);
    EXPECT_EQ(Chip(0x98, 10) & 0x07, 4);
    // And back: bits 9 to 11 replace all three bits of register 10.
    SetCaptureParam(h, CP_LINE_TOTAL, 945);
    EXPECT_EQ(vxsim_digitizer_pll_divider(board_->id()), 1896);
    EXPECT_EQ(Chip(0x98, 10) & 0x07, 3);
}

TEST_F(CaptureParamTest, LineTotalOnHdDecoderIsTheLineLength) {
    BoardHandle *h = OpenBoard(4105);
    ASSERT_EQ(info()->videoStandard, 2);
    EXPECT_EQ(SetCaptureParam(h, CP_LINE_TOTAL, 2196), 945);
    // The low digit of E8 followed by 98 reads 0x898, which is 2200, or 2196 + 4.
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"135=E8", "136=98"}));
    // Set directly in the record, so that no standard change writes to the chips. Under standard 1
    // the same total reaches register 135 alone, and 136 is left as it was.
    info()->videoStandard = 1;
    vxsim_trace_clear();
    SetCaptureParam(h, CP_LINE_TOTAL, 2196);
    EXPECT_EQ(SingleWrites(0x40), (std::vector<std::string>{"135=60"}));
}

TEST_F(CaptureParamTest, TotalsAreRefusedWhereTheRasterIsFixed) {
    for (int32_t type : {4101, 4102, 4103, 4104}) {
        BoardHandle *h = OpenBoard(type);
        EXPECT_EQ(SetCaptureParam(h, CP_LINE_TOTAL, 1000), -2) << type;
        EXPECT_EQ(SetCaptureParam(h, CP_FRAME_TOTAL, 700), -2) << type;
        EXPECT_EQ(info()->lineTotal, 945);
        EXPECT_EQ(info()->frameTotal, 625);
    }
    BoardHandle *h = OpenBoard(4104);
    // Whether the raster is fixed depends on the standard as well as the type: the 4104 that
    // refused 700 in the loop accepts 750 under standard 2 and returns the old 625.
    info()->videoStandard = 2;
    EXPECT_EQ(SetCaptureParam(h, CP_FRAME_TOTAL, 750), 625);
    EXPECT_EQ(info()->frameTotal, 750);
}

// Whether the totals take a value depends on the standard the record
// holds, whatever put it there: the host may store one no setter accepts
// on its type. Standards 0 and 1 on one side, 2 and above on the other.
TEST_F(CaptureParamTest, TotalsFollowTheStandardTheRecordHolds) {
    const struct {
        int32_t type;
        bool sd, hd;  // taken on standards 0-1, on 2 and above
    } cases[] = {{4101, false, false}, {4102, false, false}, {4103, false, false}, {4104, false, true},
                 {4105, true, true},   {4201, true, true},   {4202, true, true},   {9999, true, true}};
    for (const auto &c : cases) {
        BoardHandle *h = OpenBoard(c.type);
        for (int32_t standard : {0, 1, 2, 3, 0x10001, 0x8000, 0x8001}) {
            info()->frameTotal = 625;
            info()->videoStandard = standard;
            const bool taken = (standard & 0xFFFF) <= 1 ? c.sd : c.hd;
            EXPECT_EQ(SetCaptureParam(h, CP_FRAME_TOTAL, 700), taken ? 625 : -2) << c.type << " " << standard;
            EXPECT_EQ(info()->frameTotal, taken ? 700 : 625) << c.type << " " << standard;
            // A line total of 1000 is under every type's limit.
            info()->lineTotal = 945;
            EXPECT_EQ(SetCaptureParam(h, CP_LINE_TOTAL, 1000), taken ? 945 : -2) << c.type << " " << standard;
            EXPECT_EQ(info()->lineTotal, taken ? 1000 : 945) << c.type << " " << standard;
        }
    }
}

// ---- Capture window ----

TEST_F(CaptureParamTest, WindowOf4101PlainBridgeWorkedValues) {
    BoardHandle *h = OpenBoard(4101);
    // The high word is the vertical start, 0x26 = 38, and the low word the horizontal start, 0xA4
    // = 164. They reach registers 2 and 0 as 37 and 130, that is 38 - 1 and 164 - 34.
    ASSERT_EQ(info()->videoOffset, 0x002600A4u);
    EXPECT_EQ(SetTargetRect(h, 0, nullptr), 1);
    const std::map<int, uint32_t> w = WindowCommits();
    EXPECT_EQ(w, (std::map<int, uint32_t>{{0, 130}, {1, 768}, {2, 37}, {3, 576}}));
    EXPECT_EQ(h->dataShadow, 576u);
}

TEST_F(CaptureParamTest, WindowOf4102KeepsItsFrameMarginAndMinimumStart) {
    BoardHandle *h = OpenBoard(4102);
    info()->halfHeight = 0;
    // Lines are in the high word and pixels in the low word, 768 each. That is above the
    // rectangle's 576 lines, so the active size cannot be what limits the height.
    info()->activeSize = 0x03000300;  // more lines than the raster has room for
    UpdateCaptureWindow(h, 0);
    std::map<int, uint32_t> w = WindowCommits();
    EXPECT_EQ(w[0], 92u);
    EXPECT_EQ(w[2], 9u);
    EXPECT_EQ(w[3], 576u);             // 625 - 10 - 34 = 581 rows of room, the rectangle asks 576
    info()->videoOffset = 0x000A0046;  // horizontal start 70
    vxsim_trace_clear();
    UpdateCaptureWindow(h, 0);
    EXPECT_EQ(WindowCommits()[0], 4u);
}

TEST_F(CaptureParamTest, WindowOf4201ProbedBridgeIsHalvedAndScaled) {
    BoardHandle *h = OpenBoard(4201, PR);
    ASSERT_EQ(info()->videoOffset, 0x00240094u);
    info()->halfHeight = 1;
    info()->scanMode = 1;
    UpdateCaptureWindow(h, 0);
    // Each register packs a size in its high byte and a start in its low byte. Register 1 holds
    // 0xC0 = 192 = 768 / 4 and 0x25 = 37 = 148 / 4; register 2 holds 0x90 = 144 = 576 / 4 and 9 =
    // 36 / 4.
    EXPECT_EQ(WindowCommits(), (std::map<int, uint32_t>{{1, 0xC025}, {2, 0x9009}}));
}

// Every row's window corrections on both bridges, from one raster (945 by
// 625, 768 by 576 active), a start of 2 pixels and 100 lines, no half
// height, and a buffer rectangle of 700 by 576: the raster leaves 625 - 100
// - 8 = 517 lines of room (491 on the 4102, whose margin is 34), the
// type's trim and minimum move the start, and the probed bridge takes its
// sampling units and 8-bit counts. A start of 10 lines shows the 4103's
// minimum of 2.
TEST_F(CaptureParamTest, WindowCorrectionsOfEveryRow) {
    const struct {
        int32_t type, bridge;
        uint32_t v;
        std::map<int, uint32_t> window;
    } cases[] = {
        {4101, PL, 100, {{0, 0xFFFFFFE0u}, {1, 700}, {2, 99}, {3, 517}}},  // 2 - 34, no minimum
        {4102, PL, 100, {{0, 4}, {1, 700}, {2, 99}, {3, 491}}},
        {4103, PL, 100, {{0, 2}, {1, 700}, {2, 79}, {3, 517}}},
        {4103, PL, 10, {{0, 2}, {1, 700}, {2, 1}, {3, 576}}},
        {4104, PL, 100, {{0, 2}, {1, 700}, {2, 99}, {3, 517}}},
        {4105, PL, 100, {{0, 2}, {1, 700}, {2, 99}, {3, 517}}},
        {4201, PL, 100, {{0, 2}, {1, 700}, {2, 99}, {3, 517}}},
        {4202, PL, 100, {{0, 2}, {1, 700}, {2, 99}, {3, 517}}},
        {9999, PL, 100, {{0, 2}, {1, 700}, {2, 99}, {3, 517}}},
        {4101, PR, 100, {{1, 0xBCE0}, {2, 0x0564}}},
        {4102, PR, 100, {{1, 0xBC04}, {2, 0xEB64}}},
        {4103, PR, 100, {{1, 0xBC02}, {2, 0x0550}}},
        {4103, PR, 10, {{1, 0xBC02}, {2, 0x4002}}},
        {4104, PR, 100, {{1, 0xBC02}, {2, 0x0564}}},
        {4105, PR, 100, {{1, 0xBC02}, {2, 0x0564}}},
        {4201, PR, 100, {{1, 0xAF00}, {2, 0x0232}}},  // W, H / 4; Ht, V / 2
        {4202, PR, 100, {{1, 0xAF00}, {2, 0x8119}}},  // all four / 4
        {9999, PR, 100, {{1, 0xBC02}, {2, 0x0564}}},
    };
    for (const auto &c : cases) {
        BoardHandle *h = OpenBoard(c.type, c.bridge);
        BoardInfo *b = info();
        b->lineTotal = 945;
        b->frameTotal = 625;
        b->activeSize = 576u << 16 | 768u;
        b->halfHeight = 0;
        b->videoOffset = c.v << 16 | 2u;
        b->sourceRect = RECT{0, 0, 768, 576};
        b->bufferTarget.targetRect = RECT{0, 0, 700, 576};
        vxsim_trace_clear();
        EXPECT_EQ(SetTargetRect(h, 1, nullptr), 1);
        EXPECT_EQ(WindowCommits(), c.window) << c.type << (c.bridge == PR ? " probed" : " plain") << " v " << c.v;
    }
}

// A screen offset past the raster leaves no room: the window is empty, and
// its start, too large for the probed bridge's 8-bit counts, must not
// spill into the width and height bytes (the bridge would then capture
// 256 pixels a line past the screen's rectangle).
TEST_F(CaptureParamTest, ProbedStartBeyondEightBitsDoesNotWidenTheWindow) {
    BoardHandle *h = OpenBoard(4202, PR);
    info()->activeTarget = -1;
    // The low word is the horizontal offset, so this moves the start 65535 pixels to the right and
    // leaves the vertical start alone.
    info()->screenOffset = 0x0000FFFF;
    ASSERT_EQ(SetTargetRect(h, -1, nullptr), 1);
    const std::map<int, uint32_t> commits = WindowCommits();
    // Using at() makes a missing commit fail the test, where a default of 0 would look like the
    // empty window expected here.
    EXPECT_EQ(commits.at(1) >> 8, 0u) << std::hex << commits.at(1);  // W = 0: nothing fits after the start
    VxSimDmaWindow window;
    ASSERT_EQ(vxsim_dma_window(board_->id(), &window), 0);
    EXPECT_EQ(window.width, 0u);
}

TEST_F(CaptureParamTest, WindowWidthIsAMultipleOfFourAndClippingIsWrittenBack) {
    BoardHandle *h = OpenBoard(4101);
    RECT r{10, 20, 711, 596};  // 701 wide
    SetTargetRect(h, 1, &r);
    EXPECT_TRUE(WindowCommits().empty());  // storing a destination rectangle writes nothing
    EXPECT_EQ(SetTargetRect(h, 1, nullptr), 1);
    EXPECT_EQ(WindowCommits()[1], 700u);
    EXPECT_EQ(info()->bufferTarget.targetRect.right, 710);
    EXPECT_EQ(info()->sourceRect.right, 700);
    r = RECT{10, 20, 713, 596};  // 703 wide: both low bits cleared
    SetTargetRect(h, 1, &r);
    SetTargetRect(h, 1, nullptr);
    EXPECT_EQ(WindowCommits()[1], 700u);
    // Taller than the room: clipped, also in the source rectangle.
    RECT tall{0, 0, 768, 700};
    SetTargetRect(h, 0, &tall);
    EXPECT_EQ(info()->sourceRect.bottom, 576);
    RECT wide{0, 0, 900, 576};
    info()->lineTotal = 900;
    SetTargetRect(h, 0, &wide);
    EXPECT_EQ(info()->sourceRect.right, 900 - 164 - 8);
}

TEST_F(CaptureParamTest, SetTargetRectSelectorsAndItsWait) {
    BoardHandle *h = OpenBoard(4101);
    RECT r{0, 0, 100, 100};
    h->paramsChanged = 0;
    EXPECT_EQ(SetTargetRect(h, 2, &r), -1);
    // As with refused parameter codes, the flag is set even though selector 2 is rejected and the
    // source rectangle keeps its width of 768.
    EXPECT_EQ(h->paramsChanged, 1u);
    EXPECT_EQ(info()->sourceRect.right, 768);
    EXPECT_EQ(SetTargetRect(h, -1, &r), 1);
    EXPECT_EQ(info()->screenTarget.targetRect.right, 100);
    const uint64_t t0 = vxsim_now_ns();
    EXPECT_EQ(SetTargetRect(h, -1, nullptr), 1);
    // Applying the screen's rectangle takes at least 20 ms of simulated time, so callers should
    // not expect it to return at once.
    EXPECT_GE(vxsim_now_ns() - t0, 20000000u);
    EXPECT_EQ(WindowCommits()[1], 100u);
}

// The screen offset (16 pixels, 4 lines here) moves the window for the
// screen's rectangle, and for the source rectangle while the screen is the
// destination; never for the buffer's.
TEST_F(CaptureParamTest, ScreenOffsetIsAddedForTheScreen) {
    BoardHandle *h = OpenBoard(4201);
    info()->halfHeight = 0;
    info()->screenOffset = 0x00040010;
    const uint32_t v = 36 - 1;  // the plain bridge's start is one line early
    EXPECT_EQ(UpdateCaptureWindow(h, -1), 1);
    EXPECT_EQ(WindowCommits()[0], 152u + 16u);
    EXPECT_EQ(WindowCommits()[2], v + 4u);
    vxsim_trace_clear();
    UpdateCaptureWindow(h, 0);
    EXPECT_EQ(WindowCommits()[0], 152u);
    EXPECT_EQ(WindowCommits()[2], v);
    info()->activeTarget = -1;
    vxsim_trace_clear();
    UpdateCaptureWindow(h, 0);
    EXPECT_EQ(WindowCommits()[0], 152u + 16u);
    EXPECT_EQ(WindowCommits()[2], v + 4u);
    vxsim_trace_clear();
    EXPECT_EQ(UpdateCaptureWindow(h, 1), 1);
    EXPECT_EQ(WindowCommits()[0], 152u);
    EXPECT_EQ(WindowCommits()[2], v);
}

TEST_F(CaptureParamTest, SelectorMinusFiveUpdatesNothing) {
    BoardHandle *h = OpenBoard(4101);
    const RECT before = info()->sourceRect;
    // The return value is 1 even though nothing was latched or clipped, so 1 does not prove that
    // the window was written.
    EXPECT_EQ(UpdateCaptureWindow(h, -5), 1);
    EXPECT_TRUE(WindowCommits().empty());
    EXPECT_EQ(info()->sourceRect.right, before.right);
}

// ---- Raster geometry ----

struct GeometryCase {
    const char *name;
    int32_t type, standard, halfHeight, scanMode;
    int32_t lineTotal, frameTotal;
    uint32_t activeSize;
};

class Geometry : public CaptureParamTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(Geometry, FollowsStandardHalfHeightAndScanMode) {
    const GeometryCase c = GetParam();
    OpenBoard(c.type);
    BoardInfo *b = info();
    b->videoStandard = c.standard;
    b->halfHeight = c.halfHeight;
    b->scanMode = c.scanMode;
    // These totals are overwritten under a standard with a fixed raster and kept under standard 2,
    // where the active size is derived from them: 1650 - 260 - 8 = 1382 pixels and 750 - 25 - 4 =
    // 721 lines.
    b->lineTotal = 1650;
    b->frameTotal = 750;
    b->videoOffset = 0x00190104;  // (25, 260)
    ComputeRasterGeometry(b);
    EXPECT_EQ(b->lineTotal, c.lineTotal);
    EXPECT_EQ(b->frameTotal, c.frameTotal);
    EXPECT_EQ(b->activeSize, c.activeSize);
}

// Halving needs both half height and scan mode 0: standard 0 then drops from 625 to 312 lines, but
// stays at 625 in mode 1. Standard 3 is not halved even so. Standard 2 halves only the active
// lines, 375 - 25 - 4 = 346, and keeps its total of 750.
INSTANTIATE_TEST_SUITE_P(Table, Geometry,
                         ::testing::Values(GeometryCase{"Std0", 4102, 0, 0, 1, 945, 625, 0x02400300},
                                           GeometryCase{"Std0HalfScan0", 4102, 0, 1, 0, 945, 312, 0x01200300},
                                           GeometryCase{"Std0HalfScan1", 4102, 0, 1, 1, 945, 625, 0x02400300},
                                           GeometryCase{"Std1Half", 4201, 1, 1, 0, 788, 262, 0x00F00280},
                                           GeometryCase{"Std3Sub1", 4104, 0x10003, 1, 0, 1688, 525, 0x01E002D0},
                                           GeometryCase{"Std3Sub2", 4104, 0x20003, 1, 0, 1652, 755, 0x02D00500},
                                           GeometryCase{"Std3Sub9", 4104, 0x90003, 0, 1, 2200, 1125, 0x04380780},
                                           GeometryCase{"Std2Measured", 4104, 2, 0, 1, 1650, 750, (721u << 16) | 1382u},
                                           GeometryCase{"Std2HalfScan0", 4202, 2, 1, 0, 1650, 750,
                                                        (346u << 16) | 1382u}),
                         [](const ::testing::TestParamInfo<GeometryCase> &i) { return std::string(i.param.name); });

TEST_F(CaptureParamTest, Type4105MeasuresItsActiveSizeThroughTheOwnerHandle) {
    BoardHandle *h = OpenBoard(4105);
    vxsim_video_set_source(board_->id(), VXSIM_SOURCE_750P);
    info()->videoStandard = 2;
    info()->ownerHandle = nullptr;
    // A recognisable value that must survive, because without an owner handle there is no board to
    // measure through and the old size stays.
    info()->activeSize = 0x11112222;
    ComputeRasterGeometry(info());
    EXPECT_EQ(info()->activeSize, 0x11112222u);
    info()->ownerHandle = h;
    ComputeRasterGeometry(info());
    EXPECT_EQ(info()->activeSize, (746u << 16) | 2250u);
    vxsim_video_set_source(board_->id(), VXSIM_SOURCE_NONE);
    ComputeRasterGeometry(info());
    // With no signal the measured line count is 0, and the 4 lines taken off wrap in 16 bits to
    // 65532. The same subtraction gives 750 - 4 = 746 above. Code using the active size must
    // expect this huge height together with a width of 0.
    EXPECT_EQ(info()->activeSize, 65532u << 16);
}

}  // namespace
