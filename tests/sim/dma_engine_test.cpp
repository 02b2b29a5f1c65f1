/*
 * The bridge's DMA engine driven at its registers: where the fields of a
 * one-shot land and with what line skip, how long the busy bits read set,
 * continuous capture until stopped, the window and pixel format of each
 * variant, the host buffers it may write, and what it does without a
 * signal or when the input changes.
 */
#include <algorithm>
#include <cstdio>

#include "capture_fixture.h"

namespace simtest {
namespace {

/* A window of 128 pixels by 4 lines from field line 10, in 24 bits. */
constexpr Window kSmall = {0, 128, 10, 4};
// Three bytes per pixel give 384 bytes a line.
constexpr uint32_t kSmallLine = 128 * 3;
// The bytes left out after each line, not the distance between line starts. That distance is
// kStride, 384 + 100 = 484.
constexpr uint32_t kSkip = 100;
constexpr uint32_t kStride = kSmallLine + kSkip;
// Far beyond the 4 * 484 = 1936 bytes of the first field, so the two fields cannot overlap.
constexpr size_t kSecond = 64 * 1024;

// Adds the default plain board on top of the registered buffer. Tests that need another variant
// either reset and add their own or override SetUp.
class SimDma : public CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        addCaptureBoard();
    }
    /* kSmall aimed at offsets 0 and kSecond with kSkip. */
    void aimSmall()
    {
        setPlainWindow(kSmall);
        aim(0, kSecond, kSkip);
    }
    // Expects a marker with these numbers at the offset. The ASSERT leaves only this helper when
    // there is none; the calling test goes on.
    void expectLine(size_t offset, uint32_t bpp, uint32_t frame, uint32_t field, uint32_t line)
    {
        VxSimLineTag t;
        ASSERT_TRUE(tagAt(offset, bpp, t)) << "no marker at offset " << offset;
        EXPECT_EQ(t.frame, frame) << "offset " << offset;
        EXPECT_EQ(t.field, field) << "offset " << offset;
        EXPECT_EQ(t.line, line) << "offset " << offset;
    }
    static std::vector<VxSimEvent> fieldEvents() { return eventsOfKind(VXSIM_EV_DMA_FIELD); }
};

/* ---- One-shot ------------------------------------------------------------------ */

TEST_F(SimDma, OneShotLandsTheFirstFieldAtAAndTheSecondAtBWithTheLineSkip)
{
    aimSmall();
    control(kOneShot);
    // Taken after the register writes, whose access costs have already moved the clock past 0.
    // Rounding up therefore gives 40 ms, the start of frame 1, and not frame 0.
    const uint64_t first = nextFrame625(); /* frame 1: fields 2 and 3 */
    advanceTo(first + 2 * kField625);
    for (uint32_t j = 0; j < kSmall.lines; ++j) {
        expectLine(j * kStride, 3, 1, 0, 2 * (10 + j));
        expectLine(kSecond + j * kStride, 3, 1, 1, 2 * (10 + j) + 1);
        EXPECT_TRUE(untouched(j * kStride + kSmallLine, kSkip)) << "skip after line " << j;
        EXPECT_TRUE(untouched(kSecond + j * kStride + kSmallLine, kSkip))
            << "skip after line " << j;
    }
    // Nothing may follow the last line and its skip either.
    EXPECT_TRUE(untouched(kSmall.lines * kStride, 4096));
    EXPECT_EQ(vxsim_dma_fields(board_.id), 2u);
    EXPECT_EQ(vxsim_dma_frames(board_.id), 1u);
    EXPECT_TRUE(faults().empty());
}

TEST_F(SimDma, BusyBitsReadSetFromTheStartUntilTheLastFieldIsWritten)
{
    aimSmall();
    // The low six bits of this value are clear, so it does not overlap kBusy (0x3C) and both can
    // be told apart in one read: 0x5A5A5A40 | 0x3C is 0x5A5A5A7C while the capture runs.
    vxsim_bridge_set_capture_ctrl_reset(board_.id, 0x5A5A5A40);
    control(0x5A5A5A40 | kOneShot);
    const uint64_t first = nextFrame625();
    EXPECT_EQ(vxsim_bridge_peek(board_.id, VXSIM_REG_CAPTURE_CTRL), 0x5A5A5A40u | kBusy);
    advanceTo(first + kField625);
    EXPECT_EQ(vxsim_dma_fields(board_.id), 1u);
    EXPECT_TRUE(busy());
    // One nanosecond before the end of the second field the engine must still be busy, with only
    // the first field counted.
    advanceTo(first + 2 * kField625 - 1);
    EXPECT_TRUE(busy());
    EXPECT_EQ(vxsim_dma_fields(board_.id), 1u);
    advanceTo(first + 2 * kField625);
    EXPECT_EQ(vxsim_bridge_peek(board_.id, VXSIM_REG_CAPTURE_CTRL), 0x5A5A5A40u);
    EXPECT_EQ(vxsim_dma_fields(board_.id), 2u);
}

TEST_F(SimDma, AHostPollingTheBusyBitsSeesThemClearAfterTwoFields)
{
    aimSmall();
    // At 10 us a read, the 80 ms up to the end of frame 1 take about 8000 polls. At the default
    // 500 ns they would take about 160000 and run into the limit of 100000.
    vxsim_set_access_cost_ns(10000);
    control(kOneShot);
    const uint64_t first = nextFrame625();
    int reads = 0;
    while (board_.read(VXSIM_REG_CAPTURE_CTRL) & kBusy)
        ASSERT_LT(++reads, 100000);
    EXPECT_GE(vxsim_now_ns(), first + 2 * kField625);
    // The loop must end with the first read that finishes after the last field, hence less than
    // one access cost late.
    EXPECT_LT(vxsim_now_ns(), first + 2 * kField625 + 10000);
}

// A start time and the frame that a one-shot started then must capture.
struct StartCase {
    const char *name;
    uint64_t startNs;
    uint32_t frame; /* captured */
};

class SimDmaStart : public SimDma, public ::testing::WithParamInterface<StartCase> {};

TEST_P(SimDmaStart, ACaptureTakesTheFirstFrameStartingAtOrAfterIt)
{
    const StartCase &c = GetParam();
    aimSmall();
    // Without access costs, the start write happens exactly at startNs. The two cases around 80 ms
    // differ by a single nanosecond, so any cost would blur them.
    vxsim_set_access_cost_ns(0);
    advanceTo(c.startNs);
    control(kOneShot);
    // Frame n holds fields 2n and 2n + 1 and ends where field 2n + 2 begins: frame 2 ends at 6 *
    // 20 ms = 120 ms.
    const uint64_t end = (2 * uint64_t(c.frame) + 2) * kField625;
    advanceTo(end - 1);
    EXPECT_TRUE(busy());
    advanceTo(end);
    EXPECT_FALSE(busy());
    expectLine(0, 3, c.frame, 0, 20);
    expectLine(kSecond, 3, c.frame, 1, 21);
}

// Frames begin every 40 ms. A start at exactly 80 ms still gets frame 2, and 1 ns later waits for
// frame 3 at 120 ms. Starts at 60 and 70 ms lie in the second field of frame 1 and so wait for
// frame 2 at 80 ms.
const StartCase kStartCases[] = {
    {"ExactlyAtAFrameStart", 4 * kField625, 2},
    {"JustAfterAFrameStart", 4 * kField625 + 1, 3},
    {"AtTheSecondFieldsStart", 3 * kField625, 2},
    {"InTheSecondField", 3 * kField625 + kField625 / 2, 2},
};
INSTANTIATE_TEST_SUITE_P(Dma, SimDmaStart, ::testing::ValuesIn(kStartCases), CaseName());

TEST_F(SimDma, AWriteWithBits0To3ClearStopsAtOnceDroppingTheFieldBeingReceived)
{
    aimSmall();
    control(kOneShot);
    const uint64_t first = nextFrame625();
    // Halfway through the second field: the first is in memory, the second still being received.
    advanceTo(first + kField625 + kField625 / 2);
    control(0);
    EXPECT_FALSE(busy());
    // Running on for several more fields shows that the dropped field is neither written late nor
    // captured again.
    advanceTo(first + 10 * kField625);
    EXPECT_EQ(vxsim_dma_fields(board_.id), 1u);
    // A frame counts only once its second field is complete.
    EXPECT_EQ(vxsim_dma_frames(board_.id), 0u);
    EXPECT_TRUE(untouched(kSecond, kStride * kSmall.lines));
    EXPECT_EQ(eventsOfKind(VXSIM_EV_DMA_STOP).size(), 1u);
}

TEST_F(SimDma, OneShotStartRestartsWhateverRuns)
{
    aimSmall();
    control(kContinuous);
    // Stops in the middle of the continuous capture's first field, before anything has been
    // written.
    advanceTo(nextFrame625() + kField625 / 2);
    control(kOneShot);
    const uint64_t first = nextFrame625();
    advanceTo(first + 2 * kField625);
    EXPECT_FALSE(busy());
    // Both fields belong to the one-shot. Had the interrupted field been kept, the count would be
    // 3.
    EXPECT_EQ(vxsim_dma_fields(board_.id), 2u);
    // The count must also stay at 2 afterwards, or the continuous capture would have survived the
    // restart.
    advanceTo(first + 10 * kField625);
    EXPECT_EQ(vxsim_dma_fields(board_.id), 2u);
}

TEST_F(SimDma, TraceShowsStartFieldsAndDone)
{
    aimSmall();
    vxsim_trace_clear();
    control(kOneShot);
    advanceTo(nextFrame625() + 2 * kField625);
    const auto start = eventsOfKind(VXSIM_EV_DMA_START);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].addr, kOneShot);
    // The start event carries the number of the first field to be captured, 2 for frame 1. Without
    // a signal it carries 0xFFFFFFFF.
    EXPECT_EQ(start[0].value, 2u);
    const auto f = fieldEvents();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].addr, bus(0));
    // Counts the bytes written, 4 * 384 = 1536, without the skips between the lines.
    EXPECT_EQ(f[0].value, kSmall.lines * kSmallLine);
    EXPECT_EQ(f[0].flags, 0u);
    EXPECT_EQ(f[1].addr, bus(kSecond));
    EXPECT_EQ(f[1].flags, VXSIM_F_DMA_SECOND | VXSIM_F_DMA_ODD);
    // Each field event is stamped at the end of its field, and the done event shares the stamp of
    // the second.
    EXPECT_EQ(f[1].timeNs, f[0].timeNs + kField625);
    const auto done = eventsOfKind(VXSIM_EV_DMA_DONE);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].timeNs, f[1].timeNs);
}

TEST_F(SimDma, ProgressiveFieldsAreWholeFramesOfParityZero)
{
    vxsim_video_set_source(board_.id, VXSIM_SOURCE_750P);
    aimSmall();
    control(kOneShot);
    // Three frame periods of 1/60 s, each rounded up to 16666667 ns. The start write comes just
    // after time 0, so frame 0 is missed and frames 1 and 2 go to A and B. The 40 ms grid of
    // nextFrame625 does not apply to this source.
    advanceTo(vxsim_now_ns() + 3 * (1000000000u / 60 + 1));
    expectLine(0, 3, 1, 0, 10); /* frames 1 and 2, line V + j */
    expectLine(kStride, 3, 1, 0, 11);
    expectLine(kSecond, 3, 2, 0, 10);
}

TEST_F(SimDma, TheTransferEndsWithTheFieldsLastLine)
{
    setPlainWindow({0, 128, 310, 4}); /* 625i: 313 lines in parity 0, 312 in 1 */
    aim(0, kSecond, kSkip);
    control(kOneShot);
    advanceTo(nextFrame625() + 2 * kField625);
    expectLine(2 * kStride, 3, 1, 0, 624);
    EXPECT_TRUE(untouched(3 * kStride, kSmallLine + kSkip)) << "a fourth line of the first field";
    expectLine(kSecond + kStride, 3, 1, 1, 623);
    EXPECT_TRUE(untouched(kSecond + 2 * kStride, 2 * kStride))
        << "a third line of the second field";
    const auto fields = eventsOfKind(VXSIM_EV_DMA_FIELD);
    ASSERT_EQ(fields.size(), 2u);
    // The events report the shortened transfers, three lines and two, and cutting a window at the
    // end of the field is no fault.
    EXPECT_EQ(fields[0].value, 3 * kSmallLine);
    EXPECT_EQ(fields[1].value, 2 * kSmallLine);
    EXPECT_TRUE(faults().empty());
}

TEST_F(SimDma, AWindowStartingPastTheFieldWritesNothing)
{
    setPlainWindow({0, 128, 400, 4});
    aim(0, kSecond, kSkip);
    control(kOneShot);
    advanceTo(nextFrame625() + 2 * kField625);
    EXPECT_TRUE(untouched(0, 4 * kStride));
    EXPECT_TRUE(untouched(kSecond, 4 * kStride));
    // The fields still pass and are counted although they bring no lines, so the one-shot
    // completes.
    EXPECT_EQ(vxsim_dma_fields(board_.id), 2u);
}

/* An empty window on the probed bridge (a width or height field of 0)
 * transfers nothing, even aimed at the last bytes of a host buffer. */
TEST_F(SimDma, AProbedWindowWithAZeroFieldWritesNothing)
{
    // Each register holds a size in bits 8 to 15 and a start in the low byte. The first pair has a
    // width of 0, the second a height of 0.
    const uint32_t windows[][2] = {{0 << 8 | 10, 72 << 8 | 5}, {64 << 8 | 10, 0 << 8 | 5}};
    for (const auto &reg : windows) {
        // A reset drops the board and the registered buffer, so each round fills and registers the
        // buffer again and adds a new board.
        vxsim_reset();
        buffer_.assign(kBufferBytes, kUntouched);
        ASSERT_EQ(vxsim_host_buffer_add(buffer_.data(), uint32_t(buffer_.size())), 0);
        addCaptureBoard(VX_TYPE_4202, VXSIM_BRIDGE_PROBED);
        commitIndirect(board_, VXSIM_BRIDGE_PROBED, 1, reg[0]);
        commitIndirect(board_, VXSIM_BRIDGE_PROBED, 2, reg[1]);
        // Only 4 bytes remain from here to the end of the buffer. If a zero were taken as 256
        // units, the transfer would run past the end and show up as a fault.
        aim(kBufferBytes - 4, kBufferBytes - 4, 0);
        control(kOneShot);
        advanceTo(nextFrame625() + 2 * kField625);
        EXPECT_EQ(vxsim_dma_frames(board_.id), 1u);
        EXPECT_TRUE(untouched(0, kBufferBytes));
        EXPECT_TRUE(faults().empty()) << "window " << std::hex << reg[0] << " " << reg[1];
    }
}

TEST_F(SimDma, TheMarkerStartsAtTheWindowsFirstPixelAndTheBarsFillTheRest)
{
    // The window starts at pixel 300, yet the marker is expected at the first byte of the line: it
    // is placed relative to the window, not to the picture.
    setPlainWindow({300, 200, 10, 1});
    aim(0, kSecond, 0);
    control(kOneShot);
    advanceTo(nextFrame625() + 2 * kField625);
    expectLine(0, 3, 1, 0, 20);
    /* 104 pixels of bars after the marker's 96: 13 a bar */
    const uint8_t *white = host(96 * 3), *cyan = host(130 * 3), *black = host(199 * 3);
    // Bytes lie in the order blue, green, red, and 191 is 75 % of 255. Pixel 96 opens the first
    // bar, pixel 130 is 34 pixels in and so in the third (34 / 13 = 2), and pixel 199 is in the
    // eighth.
    EXPECT_EQ(white[0], 191);
    EXPECT_EQ(white[2], 191);
    EXPECT_EQ(cyan[0], 191);
    EXPECT_EQ(cyan[1], 191);
    EXPECT_EQ(cyan[2], 0);
    EXPECT_EQ(black[0] | black[1] | black[2], 0);
}

/* A picture of four columns of colours in two rows: the fields of a frame
 * interleave into it, each window pixel taking the nearest picture pixel. */
TEST_F(SimDma, APictureFillsTheWindowInPlaceOfTheBarsUnderTheMarker)
{
    const uint8_t red[3] = {200, 0, 0}, green[3] = {0, 200, 0}, blue[3] = {0, 0, 200},
                  grey[3] = {90, 90, 90};
    // The picture is passed in as R, G, B rows from the top: red, green, blue, grey, then grey,
    // blue, green, red. The host buffer holds B, G, R, so the indices below run the other way.
    std::vector<uint8_t> rgb;
    for (const uint8_t *c : {red, green, blue, grey, grey, blue, green, red})
        rgb.insert(rgb.end(), c, c + 3);
    ASSERT_EQ(vxsim_video_set_picture(board_.id, rgb.data(), 4, 2), 0);
    aimSmall();
    control(kOneShot);
    advanceTo(nextFrame625() + 2 * kField625);
    /* Field 0 lines 0, 1 are picture rows 0 and 2 of 8 (row 0); field 1
     * lines 2, 3 are rows 5 and 7 (row 1). Pixel 100 of 128 is column 3. */
    const auto pixel = [this](size_t line, uint32_t x, size_t base) {
        return host(base + line * kStride + x * 3);
    };
    expectLine(0, 3, 1, 0, 20);
    EXPECT_EQ(pixel(0, 100, 0)[0], 90); /* B, G, R of grey */
    EXPECT_EQ(pixel(1, 100, 0)[2], 90);
    // Index 2 is the red byte. Column 3 is grey in row 0 and red in row 1, so this pixel shows
    // that the second field took the lower row.
    EXPECT_EQ(pixel(2, 100, kSecond)[2], 200); /* red */
    EXPECT_EQ(pixel(3, 100, kSecond)[0], 0);
    EXPECT_EQ(pixel(0, 0, 0)[0], 255) << "the marker's sync starts white";
    // A null picture of size 0 is accepted, whereas a board number that does not exist gives -1.
    ASSERT_EQ(vxsim_video_set_picture(board_.id, nullptr, 0, 0), 0);
    EXPECT_EQ(vxsim_video_set_picture(-5, rgb.data(), 4, 2), -1);
}

TEST_F(SimDma, MarkerOffLeavesOnlyThePicture)
{
    ASSERT_EQ(vxsim_video_set_marker(board_.id, 0), 0);
    aimSmall();
    control(kOneShot);
    advanceTo(nextFrame625() + 2 * kField625);
    VxSimLineTag t;
    EXPECT_FALSE(tagAt(0, 3, t));
    EXPECT_EQ(host(0)[0], 0) << "the bars keep the marker's place black";
    // With 128 pixels, 32 remain after the marker's 96, so each of the eight bars is 4 wide and
    // pixel 97 lies in the first.
    EXPECT_EQ(host(97 * 3)[0], 191) << "the first bar, white at 75 %";
    EXPECT_EQ(vxsim_video_set_marker(-5, 1), -1);
}

/* ---- Continuous ------------------------------------------------------------------ */

struct ContinuousCase {
    const char *name;
    uint32_t bits;
    uint32_t fieldsToA, fieldsToB; /* in six field periods */
};

class SimDmaContinuous : public SimDma, public ::testing::WithParamInterface<ContinuousCase> {};

TEST_P(SimDmaContinuous, CapturesFrameAfterFrameUntilAWriteClearsBits0And1)
{
    const ContinuousCase &c = GetParam();
    aimSmall();
    // Bit 6 belongs neither to the start bits nor to kBusy. It must read back unchanged during the
    // capture and after the stop.
    control(0x40 | c.bits);
    const uint64_t first = nextFrame625();
    advanceTo(first + 6 * kField625);
    EXPECT_EQ(vxsim_bridge_peek(board_.id, VXSIM_REG_CAPTURE_CTRL), 0x40u | kBusy | c.bits);
    uint32_t toA = 0, toB = 0;
    // Fields are sorted by the second-field flag of their events, so a field sent to the wrong
    // address is counted on the wrong side.
    for (const VxSimEvent &e : fieldEvents())
        ((e.flags & VXSIM_F_DMA_SECOND) ? toB : toA)++;
    EXPECT_EQ(toA, c.fieldsToA);
    EXPECT_EQ(toB, c.fieldsToB);
    // Six field periods are three frames, also when only one field of each is captured.
    EXPECT_EQ(vxsim_dma_frames(board_.id), 3u);

    // Clearing bits 0 and 1 is enough to stop, whatever else the write holds. The count is checked
    // again fourteen fields later.
    control(0x40);
    EXPECT_EQ(vxsim_bridge_peek(board_.id, VXSIM_REG_CAPTURE_CTRL), 0x40u);
    advanceTo(first + 20 * kField625);
    EXPECT_EQ(vxsim_dma_fields(board_.id), c.fieldsToA + c.fieldsToB);
}

const ContinuousCase kContinuousCases[] = {
    {"BothFields", 3, 3, 3},
    {"SecondFieldOnly", 2, 0, 3},
    {"FirstFieldOnly", 1, 3, 0},
};
INSTANTIATE_TEST_SUITE_P(Dma, SimDmaContinuous, ::testing::ValuesIn(kContinuousCases), CaseName());

TEST_F(SimDma, ContinuousWritesThatKeepBits0And1DoNotRestartIt)
{
    aimSmall();
    control(kContinuous);
    const uint64_t first = nextFrame625();
    advanceTo(first + kField625 / 2);
    // Written in the middle of the first field. A restart here would drop that field and wait for
    // the next frame, leaving no field complete at the check below.
    control(0x100 | kContinuous);
    advanceTo(first + 2 * kField625);
    EXPECT_EQ(vxsim_dma_fields(board_.id), 2u);
    EXPECT_TRUE(busy());
}

/* ---- No signal, a change of input -------------------------------------------------- */

TEST_F(SimDma, WithoutASignalNothingIsCapturedAndTheEngineStaysBusyUntilStopped)
{
    vxsim_video_set_source(board_.id, VXSIM_SOURCE_NONE);
    aimSmall();
    control(kOneShot);
    // One second is 50 field periods of 625i, ample time for a capture that should not happen.
    vxsim_advance_ns(1000000000);
    EXPECT_TRUE(busy());
    EXPECT_EQ(vxsim_dma_fields(board_.id), 0u);
    EXPECT_EQ(eventsOfKind(VXSIM_EV_DMA_START).back().value, 0xFFFFFFFFu);
    control(0);
    EXPECT_FALSE(busy());
    EXPECT_TRUE(untouched(0, kBufferBytes));
}

TEST_F(SimDma, ASignalArrivingLaterIsCapturedFromItsNextField)
{
    vxsim_video_set_source(board_.id, VXSIM_SOURCE_NONE);
    aimSmall();
    control(kOneShot);
    // Fields are counted from time 0 even though the signal appears at 50 ms. That is inside field
    // 2, and field 3 is a second field, so the one-shot waits for field 4 at 80 ms and ends at 120
    // ms.
    vxsim_video_set_source_at(board_.id, VXSIM_SOURCE_625I, 50000000);
    advanceTo(120000000);
    EXPECT_FALSE(busy());
    expectLine(0, 3, 2, 0, 20); /* fields 4 and 5, from 80 ms */
    expectLine(kSecond, 3, 2, 1, 21);
}

TEST_F(SimDma, AChangeOfInputDropsTheFieldBeingReceived)
{
    aimSmall();
    control(kOneShot);
    // The 625i capture began with field 2 at 40 ms, so the change at 50 ms hits it halfway.
    vxsim_video_set_source_at(board_.id, VXSIM_SOURCE_525I, 50000000);
    // Field 4 of the new input ends at 5/60 s, which is 83333334 ns when rounded up. One
    // nanosecond earlier nothing may have been counted.
    advanceTo(83333334 - 1);
    EXPECT_EQ(vxsim_dma_fields(board_.id), 0u); /* 625i field 2 (40..60 ms) was lost */
    advanceTo(100000000);
    EXPECT_FALSE(busy());
    expectLine(0, 3, 2, 0, 20); /* 525i fields 4 and 5, from 66.7 ms */
    expectLine(kSecond, 3, 2, 1, 21);
}

/* ---- Window per variant ------------------------------------------------------------- */

struct WindowCase {
    const char *name;
    int type;
    int bridge;
    uint32_t reg[4]; /* indirect 0..3 (probed: 1 and 2 only) */
    VxSimDmaWindow expect;
};

class SimDmaWindow : public CaptureTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(SimDmaWindow, ComesFromTheCommittedIndirectRegisters)
{
    const WindowCase &c = GetParam();
    addCaptureBoard(c.type, c.bridge);
    // The plain bridge takes its window from registers 0 to 3, one value each. The probed one
    // packs it into 1 and 2, so only those are committed.
    for (int i = c.bridge == VXSIM_BRIDGE_PROBED ? 1 : 0;
         i < (c.bridge == VXSIM_BRIDGE_PROBED ? 3 : 4); ++i)
        commitIndirect(board_, c.bridge, i, c.reg[i]);
    VxSimDmaWindow w;
    ASSERT_EQ(vxsim_dma_window(board_.id, &w), 0);
    EXPECT_EQ(w.hStart, c.expect.hStart);
    EXPECT_EQ(w.width, c.expect.width);
    EXPECT_EQ(w.vStart, c.expect.vStart);
    EXPECT_EQ(w.lines, c.expect.lines);
    EXPECT_EQ(w.bytesPerPixel, c.expect.bytesPerPixel); /* control word 0 */
}

// Plain registers keep 12 bits, so 0x1005 gives 5. Probed ones hold a size above an 8-bit start,
// counted in the variant's units: on the 4201, 192 * 4 = 768 pixels and 144 * 2 = 288 lines; on
// the 4202, 0x87 * 4 = 540 lines. A width of 720 keeps only its low byte, 208. A start of 0x1F0
// ORed with 0x10 << 8 makes 0x11F0, which reads as start 0xF0 and width 0x11.
const WindowCase kWindowCases[] = {
    {"PlainInPixelsAndLines",
     VX_TYPE_4102,
     VXSIM_BRIDGE_PLAIN,
     {92, 768, 22, 288},
     {92, 768, 22, 288, 4}},
    {"PlainTakes12Bits",
     VX_TYPE_4201,
     VXSIM_BRIDGE_PLAIN,
     {0x1005, 0xF780, 0xFFFFFFFF, 0x2120},
     {5, 0x780, 0xFFF, 0x120, 4}},
    {"Probed4201FourPixelsTwoLines",
     VX_TYPE_4201,
     VXSIM_BRIDGE_PROBED,
     {0, 192 << 8 | 23, 144 << 8 | 11, 0},
     {92, 768, 22, 288, 4}},
    {"Probed4202FourBoth",
     VX_TYPE_4202,
     VXSIM_BRIDGE_PROBED,
     {0, 0xF0 << 8 | 0x20, 0x87 << 8 | 5, 0},
     {128, 960, 20, 540, 4}},
    {"ProbedSdSeesWidthModulo256",
     VX_TYPE_4102,
     VXSIM_BRIDGE_PROBED,
     {0, (720 & 0xFF) << 8 | 40, 144 << 8 | 20},
     {40, 208, 20, 144, 4}},
    {"ProbedStartAbove255SpillsIntoWidth",
     VX_TYPE_4103,
     VXSIM_BRIDGE_PROBED,
     {0, 0x10 << 8 | 0x1F0, 0x20 << 8 | 0x130},
     {0xF0, 0x11, 0x30, 0x21, 4}},
    // 768 and 512 reach the 8-bit fields as 0: counters tested for zero
    // before each unit transfer nothing.
    {"ProbedZeroFieldTransfersNothing",
     VX_TYPE_4101,
     VXSIM_BRIDGE_PROBED,
     {0, (768 & 0xFF) << 8 | 130, (512 & 0xFF) << 8 | 37},
     {130, 0, 37, 0, 4}},
    {"ProbedHdOnePixelOneLine",
     VX_TYPE_4105,
     VXSIM_BRIDGE_PROBED,
     {0, 200 << 8 | 10, 250 << 8 | 7},
     {10, 200, 7, 250, 4}},
};
INSTANTIATE_TEST_SUITE_P(Dma, SimDmaWindow, ::testing::ValuesIn(kWindowCases), CaseName());

/* ---- Pixel formats -------------------------------------------------------------------- */

struct FormatCase {
    const char *name;
    int type;
    int bridge;
    uint32_t control; /* indirect 4 */
    uint32_t bytesPerPixel;
};

class SimDmaFormat : public SimDma, public ::testing::WithParamInterface<FormatCase> {
protected:
    // Skips SimDma::SetUp on purpose of order: that would already add a default board, while here
    // each case adds its own type and bridge.
    void SetUp() override { CaptureTest::SetUp(); }
};

/* 128 pixels by 4 lines in whatever units the variant counts. */
TEST_P(SimDmaFormat, ComesFromTheVideoControlWordAndSetsTheLineLength)
{
    const FormatCase &c = GetParam();
    addCaptureBoard(c.type, c.bridge);
    if (c.bridge == VXSIM_BRIDGE_PLAIN) {
        setPlainWindow(kSmall, c.control);
    } else {
        const uint32_t h = c.type == VX_TYPE_4201 || c.type == VX_TYPE_4202 ? 4 : 1;
        const uint32_t v = c.type == VX_TYPE_4201 ? 2 : c.type == VX_TYPE_4202 ? 4 : 1;
        commitIndirect(board_, c.bridge, 1, (128 / h) << 8);
        commitIndirect(board_, c.bridge, 2, (4 / v) << 8 | 8 / v);
        commitIndirect(board_, c.bridge, 4, c.control);
    }
    VxSimDmaWindow w;
    ASSERT_EQ(vxsim_dma_window(board_.id, &w), 0);
    EXPECT_EQ(w.bytesPerPixel, c.bytesPerPixel);

    const uint32_t line = 128 * c.bytesPerPixel;
    aim(0, kSecond, kSkip);
    control(kOneShot);
    advanceTo(nextFrame625() + 2 * kField625);
    for (uint32_t j = 0; j < 4; ++j) {
        VxSimLineTag t;
        ASSERT_TRUE(tagAt(j * (line + kSkip), c.bytesPerPixel, t)) << "line " << j;
        EXPECT_EQ(t.line, 2 * (w.vStart + j));
        // The last byte of the line must have changed and the skip after it must not, which
        // together pin the line length to the byte.
        EXPECT_FALSE(untouched(j * (line + kSkip) + line - 1, 1));
        EXPECT_TRUE(untouched(j * (line + kSkip) + line, kSkip));
    }
}

// The plain bridge compares the whole low byte, so 0x4317 acts as 0x17 and the unlisted 0x42 falls
// back to 24 bits. The probed bridge tests bits, and they differ by type: on the SD types 7 is
// grey and bit 4 is ignored, while on the 4201 and 4202 bit 4 means grey even with bit 0 set
// (0x11), and 7 is plain 24-bit.
const FormatCase kFormatCases[] = {
    {"Plain01Is24Bit", VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, 0x01, 3},
    {"Plain00Is32Bit", VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, 0x00, 4},
    {"Plain15Is24Bit", VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, 0x15, 3},
    {"Plain14Is32Bit", VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, 0x14, 4},
    {"Plain17IsGrey8", VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, 0x17, 1},
    {"Plain16IsGrey10", VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, 0x16, 2},
    {"PlainOnlyTheLowByteCounts", VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, 0x4317, 1},
    {"PlainUnknownIs24Bit", VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, 0x42, 3},
    {"ProbedSdSevenIsGrey8", VX_TYPE_4101, VXSIM_BRIDGE_PROBED, 0x07, 1},
    {"ProbedSdBit0Is24Bit", VX_TYPE_4102, VXSIM_BRIDGE_PROBED, 0x05, 3},
    {"ProbedSdBit0ClearIs32Bit", VX_TYPE_4102, VXSIM_BRIDGE_PROBED, 0x04, 4},
    {"ProbedSdIgnoresBit4", VX_TYPE_4103, VXSIM_BRIDGE_PROBED, 0x10, 4},
    {"ProbedRgbBit4IsGrey8", VX_TYPE_4201, VXSIM_BRIDGE_PROBED, 0x11, 1},
    {"ProbedRgbBit0Is24Bit", VX_TYPE_4202, VXSIM_BRIDGE_PROBED, 0x07, 3},
    {"ProbedRgbBit0ClearIs32Bit", VX_TYPE_4201, VXSIM_BRIDGE_PROBED, 0x00, 4},
    {"ProbedHdBit4IsGrey8", VX_TYPE_4105, VXSIM_BRIDGE_PROBED, 0x10, 1},
};
INSTANTIATE_TEST_SUITE_P(Dma, SimDmaFormat, ::testing::ValuesIn(kFormatCases), CaseName());

/* ---- Host buffers -------------------------------------------------------------------------- */

TEST_F(SimDma, AFieldOutsideEveryHostBufferIsAFaultAndNotWritten)
{
    // Ordinary memory that is not registered with the simulator, large enough for the whole field
    // with its skips.
    std::vector<uint8_t> elsewhere(kStride * 4, kUntouched);
    setPlainWindow(kSmall);
    board_.write(VXSIM_REG_DMA_ADDR_A, vxsim_bus_address(elsewhere.data()));
    board_.write(VXSIM_REG_DMA_ADDR_B, bus(kSecond));
    // Sets only the low half of the pitch. The one line checked afterwards is the first of its
    // field, which no skip has moved.
    board_.write(VXSIM_REG_DMA_PITCH, kSkip);
    control(kOneShot);
    advanceTo(nextFrame625() + 2 * kField625);
    EXPECT_TRUE(
        std::all_of(elsewhere.begin(), elsewhere.end(), [](uint8_t b) { return b == kUntouched; }));
    expectLine(kSecond, 3, 1, 1, 21);
    const auto f = faults();
    // One fault for the whole field, not one for each of its four lines. The second field, aimed
    // at registered memory, is still written.
    ASSERT_EQ(f.size(), 1u);
    char where[64];
    std::snprintf(where, sizeof where, "of 384 bytes at bus address 0x%08X by board 0",
                  unsigned(vxsim_bus_address(elsewhere.data())));
    EXPECT_NE(f[0].find(where), std::string::npos) << f[0];
    EXPECT_NE(f[0].find("4 of 4 lines of the field to REG_DMA_ADDR_A"), std::string::npos) << f[0];
    const auto e = eventsOfKind(VXSIM_EV_FAULT);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].addr, uint32_t(VXSIM_FAULT_DMA));
    EXPECT_EQ(e[0].board, board_.id);
}

TEST_F(SimDma, LinesPastABuffersEndAreDroppedTheOthersWritten)
{
    vxsim_host_buffers_clear();
    ASSERT_EQ(vxsim_host_buffer_add(host(0), 2 * kStride), 0);
    ASSERT_EQ(vxsim_host_buffer_add(host(kSecond), kBufferBytes - kSecond), 0);
    aimSmall();
    control(kOneShot);
    advanceTo(nextFrame625() + 2 * kField625);
    expectLine(kStride, 3, 1, 0, 22);
    // These bytes are still part of buffer_, but no longer registered, so the engine must leave
    // them alone.
    EXPECT_TRUE(untouched(2 * kStride, 2 * kStride));
    ASSERT_EQ(faults().size(), 1u);
    EXPECT_NE(faults()[0].find("2 of 4 lines"), std::string::npos) << faults()[0];
}

TEST_F(SimDma, AdjacentBuffersHoldALineThatSpansThem)
{
    vxsim_host_buffers_clear();
    // The border at byte 100 cuts through the first 384-byte line, inside its 34th pixel, so the
    // line fits neither buffer alone.
    ASSERT_EQ(vxsim_host_buffer_add(host(0), 100), 0);
    ASSERT_EQ(vxsim_host_buffer_add(host(100), kBufferBytes - 100), 0);
    aimSmall();
    control(kOneShot);
    advanceTo(nextFrame625() + 2 * kField625);
    expectLine(0, 3, 1, 0, 20);
    EXPECT_TRUE(faults().empty());
}

TEST_F(SimDma, ARemovedBufferIsNoLongerWritten)
{
    aimSmall();
    // The buffer is named by its base address, the same one that was registered.
    vxsim_host_buffer_remove(host(0));
    control(kOneShot);
    advanceTo(nextFrame625() + 2 * kField625);
    EXPECT_TRUE(untouched(0, kBufferBytes));
    // Both fields lose their target, and each reports one fault.
    EXPECT_EQ(faults().size(), 2u);
}

// A buffer to add, given as an offset from the one already registered, and the result expected.
struct BufferCase {
    const char *name;
    size_t offset;
    uint32_t bytes;
    int result;
};

class SimHostBuffer : public CaptureTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(SimHostBuffer, AddRefusesEmptyAndOverlappingBuffers)
{
    const BufferCase &c = GetParam();
    // The offset may equal kBufferBytes: host() then gives the address one past the end, which is
    // registered here but not accessed, as no capture runs.
    EXPECT_EQ(vxsim_host_buffer_add(host(c.offset), c.bytes), c.result);
}

// The fixture's buffer covers offsets 0 to 1048575. The empty case sits just past it, so only its
// size can be the reason for refusal. The same base replaces the entry, any other overlap is
// refused, and touching the end without overlap is allowed.
const BufferCase kBufferCases[] = {
    {"Empty", kBufferBytes, 0, -1},
    {"SameBaseTakesTheNewSize", 0, 16, 0},
    {"Inside", 4096, 16, -1},
    {"StraddlingTheEnd", kBufferBytes - 8, 16, -1},
    {"RightAfter", kBufferBytes, 16, 0},
};
INSTANTIATE_TEST_SUITE_P(Dma, SimHostBuffer, ::testing::ValuesIn(kBufferCases), CaseName());

TEST_F(SimDma, NullHostBufferIsRefusedAndBusAddressIsTheHostAddress)
{
    EXPECT_EQ(vxsim_host_buffer_add(nullptr, 16), -1);
    // Bus addresses have 32 bits, so on a 64-bit host only the low half of the pointer is
    // compared.
    EXPECT_EQ(vxsim_bus_address(host(0)), uint32_t(reinterpret_cast<uintptr_t>(host(0))));
}

TEST_F(SimDma, ResetForgetsTheHostBuffers)
{
    vxsim_reset();
    // The reset removed the board too, so a new one is needed. The buffer is deliberately not
    // registered again, and each field ends in a fault.
    addCaptureBoard();
    aimSmall();
    control(kOneShot);
    advanceTo(nextFrame625() + 2 * kField625);
    EXPECT_TRUE(untouched(0, kBufferBytes));
    EXPECT_EQ(faults().size(), 2u);
}

TEST_F(SimDma, CaptureControlResetValueIsLoadedAtOnceAndKeepsTheBusyBits)
{
    aimSmall();
    control(kOneShot);
    // Loaded in the middle of a capture with its low bits clear: the busy bits stay visible on top
    // of it until the last field, then the bare value reads back.
    vxsim_bridge_set_capture_ctrl_reset(board_.id, 0xABCD0000);
    EXPECT_EQ(vxsim_bridge_peek(board_.id, VXSIM_REG_CAPTURE_CTRL), 0xABCD0000u | kBusy);
    advanceTo(nextFrame625() + 2 * kField625);
    EXPECT_EQ(vxsim_bridge_peek(board_.id, VXSIM_REG_CAPTURE_CTRL), 0xABCD0000u);
}

} // namespace
} // namespace simtest
