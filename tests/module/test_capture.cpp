// Capture start, status and stop: the DMA addresses and line skip the
// bridge receives for every destination row and scan mode, the status
// block, and the state flows.
#include <gtest/gtest.h>

#include "capture/capture.h"
#include "fixture.h"
#include "hw/registers.h"

using namespace vxtest;

namespace {

// A register the trace holds no write for reads as 0 here, the same as a register written with 0.
struct Aim {
    uint32_t a = 0, b = 0, pitch = 0;
};

// The last DMA programming the bridge received.
Aim LastAim() {
    // Scans the trace from oldest to newest, so a later write replaces an earlier one. Each
    // register is followed on its own, so clear the trace between two captures to keep the first
    // one's values out of the second's result.
    Aim aim;
    for (const VxSimEvent &e : Trace()) {
        if (e.kind != VXSIM_EV_REG_WRITE) continue;
        if (e.addr == REG_DMA_ADDR_A) aim.a = e.value;
        if (e.addr == REG_DMA_ADDR_B) aim.b = e.value;
        if (e.addr == REG_DMA_PITCH) aim.pitch = e.value;
    }
    return aim;
}

// Keeps every write to one register in trace order, repeats included, so a test can check how
// often it was written as well as the values. An empty result means it was not written since the
// trace was cleared.
std::vector<uint32_t> Writes(uint32_t offset) {
    std::vector<uint32_t> v;
    for (const VxSimEvent &e : Trace())
        if (e.kind == VXSIM_EV_REG_WRITE && e.addr == offset) v.push_back(e.value);
    return v;
}

class CaptureTest : public BoardTest {
protected:
    // Hides the base class's overloads and may be called several times in one test. Each call
    // replaces the board and its record, so the whole target is set up again, while the host
    // memory is allocated only once.
    BoardHandle *OpenBoard(int32_t type = 4102, int32_t bridge = VXSIM_BRIDGE_PLAIN) {
        BoardHandle *h = BoardTest::OpenBoard(type, bridge);
        BoardInfo *b = info();
        // The first buffer is real host memory, registered for the engine;
        // other stores are bus addresses the tests only aim at.
        if (memory_.empty()) {
            // Four slots of 3072 x 576 bytes and 4096 spare. The vector must not be resized after
            // this, because both the registration and base_ refer to its current storage.
            memory_.resize(4 * 3072 * 576 + 4096);
            vxsim_host_buffer_add(memory_.data(), static_cast<uint32_t>(memory_.size()));
            base_ = vxsim_bus_address(memory_.data());
        }
        // The pitch is exactly 768 pixels of 4 bytes, so a full-width window leaves no gap between
        // lines.
        SetBufferTarget(b, base_, 3072, 576, 4);
        b->bufferTarget.bytesPerPixel = 4;
        b->bufferTarget.targetRect = RECT{0, 0, 768, 576};
        b->liveFlag = 0;
        b->captureStart = 7;  // aim only
        vxsim_trace_clear();
        return h;
    }
    // BoardTest::TearDown clears the registered host buffers before the fixture's members are
    // destroyed, so the engine never holds a registration for freed memory.
    std::vector<uint8_t> memory_;
    uint32_t base_ = 0;
};

constexpr uint32_t kFrame = 3072u * 576u;

struct SlotCase {
    const char *name;
    int32_t index;
    uint32_t secondBase;
    int32_t secondFrames, blockSize;
    // From 0x100 up the value is the expected bus address itself.
    uint32_t slot;  // 1 + n: first buffer slot n
};

class SlotAddressing : public CaptureTest, public ::testing::WithParamInterface<SlotCase> {};

// Frame indexes run through the stores in order: the first buffer's 4 frames, then the second
// buffer's, then the block list. Nothing is captured, so made-up bus addresses will do.
TEST_P(SlotAddressing, PicksTheStoreOfTheFrameIndex) {
    const SlotCase c = GetParam();
    BoardHandle *h = OpenBoard();
    // Three list entries of 16 bytes, each with its bus address at byte 8. The other bytes stay
    // zero.
    uint8_t blocks[3 * 16] = {};
    const uint32_t blockAddr[3] = {0x30000000, 0x30400000, 0x30800000};
    for (int i = 0; i < 3; ++i) memcpy(blocks + 16 * i + 8, &blockAddr[i], 4);
    info()->secondBufferBase = c.secondBase;
    info()->secondBufferFrames = c.secondFrames;
    info()->blockSize = c.blockSize;
    info()->blockList = blocks;
    info()->scanMode = 0;
    // The result is 0 because captureStart is 7: the engine is aimed but no capture starts.
    EXPECT_EQ(CaptureSingleTo(h, 1, c.index), 0);
    // For example, 4 means slot 3, base_ + 3 x kFrame, while 0x20000000 + kFrame is compared
    // unchanged.
    const uint32_t want = c.slot < 0x100 ? base_ + (c.slot - 1) * kFrame : c.slot;
    EXPECT_EQ(LastAim().a, want);
    EXPECT_EQ(info()->statusBlock->frameBytes, kFrame);
}

// Index 5 is 5 - 4 = 1 in the second buffer, one frame past its base; with base 0 it is slot 5
// counted on from the first buffer. Index 7 is 7 - 4 - 2 = 1 in the block list, hence 0x30400000.
// A block one byte smaller than the frame sends the capture to slot 0 of the first buffer.
INSTANTIATE_TEST_SUITE_P(
    Rows, SlotAddressing,
    ::testing::Values(SlotCase{"FirstBuffer0", 0, 0, 0, 0, 1}, SlotCase{"FirstBuffer3", 3, 0, 0, 0, 1 + 3},
                      SlotCase{"SecondBuffer", 5, 0x20000000, 2, 0, 0x20000000 + kFrame},
                      SlotCase{"SecondBufferWithoutBase", 5, 0, 2, 0, 1 + 5},
                      SlotCase{"BlockList", 7, 0x20000000, 2, static_cast<int32_t>(kFrame), 0x30400000},
                      SlotCase{"LargerThanBlock", 7, 0x20000000, 2, static_cast<int32_t>(kFrame) - 1, 1}),
    [](const ::testing::TestParamInfo<SlotCase> &i) { return std::string(i.param.name); });

TEST_F(CaptureTest, DestinationWithItsOwnBaseAlwaysUsesIt) {
    BoardHandle *h = OpenBoard();
    // Copies the geometry so that only the base address differs from the buffer's.
    info()->screenTarget = info()->bufferTarget;
    info()->screenTarget.baseAddress = 0x50000000;
    info()->scanMode = 0;
    CaptureSingleTo(h, -1, 9);  // the screen: slot 0 whatever the index
    EXPECT_EQ(LastAim().a, 0x50000000u);
    // A destination with another base: base + s x frame size for any s.
    vxsim_trace_clear();
    TargetSurface other = info()->bufferTarget;
    other.baseAddress = 0x60000000;
    uint32_t slot = 0;
    // Index 9 lies beyond the buffer's 4 frames, yet this target is not split into stores: the
    // address is 0x60000000 + 9 x 0x1B0000 = 0x60F30000.
    ASSERT_TRUE(FrameSlotAddress(info(), &other, 9, &slot));
    AimCapture(h, &other, 9, slot);
    EXPECT_EQ(LastAim().a, 0x60000000u + 9 * kFrame);
}

TEST_F(CaptureTest, FrameIndexNamingNoSlotIsRefusedBeforeAnythingIsWritten) {
    BoardHandle *h = OpenBoard();
    // A live, starting capture would have the most to write, so an empty trace shows that the
    // index is checked before any hardware access.
    info()->liveFlag = 1;
    info()->captureStart = 1;
    // The block size fits a frame exactly, which leaves the null list as the reason for refusing
    // index 4.
    info()->blockSize = static_cast<int32_t>(kFrame);
    info()->blockList = nullptr;
    for (int32_t index : {-1, -100, 4 /* a block-list slot without a list */}) {
        vxsim_trace_clear();
        EXPECT_EQ(CaptureSingleTo(h, 1, index), -1) << index;
        EXPECT_EQ(vxsim_trace_count(), 0u) << index;
    }
    // Targets other than 1 (the buffer) and -1 (the screen) are refused too.
    EXPECT_EQ(CaptureSingleTo(h, 0, 0), -1);
    EXPECT_EQ(CaptureSingleTo(h, 2, 0), -1);
}

struct ScanCase {
    const char *name;
    int32_t mode;
    bool swap;
    int32_t index;
    // The skip is the number of bytes from the end of one window line to the start of the next
    // line the same field writes.
    uint32_t a, b, skip;  // offsets from the slot's window start
};

class ScanModes : public CaptureTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanModes, LayTheFieldsIntoTheSlot) {
    const ScanCase c = GetParam();
    BoardHandle *h = OpenBoard();
    BoardInfo *b = info();
    b->bufferTarget.targetRect = RECT{8, 2, 8 + 640, 2 + 480};
    b->scanMode = c.mode;
    b->fieldOrder = (c.swap ? 1 << 16 : 0) | 2;
    CaptureSingleTo(h, 1, c.index);
    // In mode 4 two consecutive frame indexes share a slot: 6 and 7 both land in slot 3.
    const uint32_t slot = base_ + static_cast<uint32_t>(c.mode == 4 ? c.index / 2 : c.index) * kFrame;
    // The window starts 2 lines down and 8 pixels of 4 bytes in, 6176 bytes into the slot.
    const uint32_t w = slot + 2 * 3072 + 8 * 4;
    const Aim aim = LastAim();
    EXPECT_EQ(aim.a, w + c.a);
    EXPECT_EQ(aim.b, w + c.b);
    EXPECT_EQ(aim.pitch, c.skip | c.skip << 16);
    EXPECT_EQ(b->statusBlock->dmaAddress, aim.a);
    EXPECT_EQ(b->statusBlock->dmaAddressCopy, aim.a);
    // The offset is signed: with the fields swapped in mode 1, b lies one line before a and the
    // result is -3072.
    EXPECT_EQ(b->statusBlock->fieldOffset, static_cast<int32_t>(aim.b - aim.a));
}

// In bytes: one line is 3072, the 640-pixel window 2560, and half the window's height 240 lines or
// 737280.
constexpr uint32_t P = 3072, WB = 640 * 4, HALF = 480 * 3072 / 2;
// Modes 0 and 2 give both fields the same address and ignore the swap. Mode 1 interleaves them a
// line apart, skipping 2 x 3072 - 2560 = 3584 bytes; mode 3 stacks them, the second 240 lines
// lower. In mode 4 an odd index moves only address a down one line, so swapped it goes from P to 2
// x P. The unlisted mode 9 is laid out like mode 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanModes,
    ::testing::Values(
        ScanCase{"Mode0", 0, false, 1, 0, 0, P - WB}, ScanCase{"Mode0Swap", 0, true, 1, 0, 0, P - WB},
        ScanCase{"Mode1", 1, false, 1, 0, P, 2 * P - WB}, ScanCase{"Mode1Swap", 1, true, 1, P, 0, 2 * P - WB},
        ScanCase{"Mode2", 2, false, 1, 0, 0, 2 * P - WB}, ScanCase{"Mode2Swap", 2, true, 1, 0, 0, 2 * P - WB},
        ScanCase{"Mode3", 3, false, 1, 0, HALF, P - WB}, ScanCase{"Mode3Swap", 3, true, 1, HALF, 0, P - WB},
        ScanCase{"Mode4Even", 4, false, 6, 0, P, 2 * P - WB}, ScanCase{"Mode4Odd", 4, false, 7, P, P, 2 * P - WB},
        ScanCase{"Mode4EvenSwap", 4, true, 6, P, 0, 2 * P - WB},
        ScanCase{"Mode4OddSwap", 4, true, 7, 2 * P, 0, 2 * P - WB}, ScanCase{"Mode9", 9, false, 1, 0, 0, P - WB}),
    [](const ::testing::TestParamInfo<ScanCase> &i) { return std::string(i.param.name); });

// A line skip of 0x8000 or more (a destination far wider than its lines)
// fills both halves of the pitch register whole.
TEST_F(CaptureTest, LineSkipWithItsTopBitSetFillsBothHalves) {
    BoardHandle *h = OpenBoard();
    info()->bufferTarget.pitch = 40960;
    info()->scanMode = 0;
    CaptureSingleTo(h, 1, 0);
    // 37888 is 0x9400. Treated as a signed 16-bit number it would be sign-extended, and the upper
    // half would read 0xFFFF.
    EXPECT_EQ(LastAim().pitch, 0x94009400u);  // 40960 - 768 x 4
}

TEST_F(CaptureTest, InterruptDrivenStartPreparesTheBlockAndAttachesIt) {
    BoardHandle *h = OpenBoard(4201);
    BoardInfo *b = info();
    SetCaptureKind(b, 1, 1, 64);
    b->scanMode = 3;
    b->frameCount = 2;
    b->frameBase = 100;
    b->bufferFrames = 6;
    // Only the low nibble, 5, reaches slotId; the upper nibble comes from the PCI address.
    b->slotNibble = 0x25;
    b->noWait = 1;
    b->statusBlock->isrWord = 0x5A5A;  // left by the service from an earlier capture
    EXPECT_EQ(CaptureSingleTo(h, 1, 3), 1);
    const CaptureStatusBlock *s = b->statusBlock;
    EXPECT_EQ(s->active, 64);
    EXPECT_EQ(s->frameIndex, 3u);
    EXPECT_EQ(s->bufferFrames, 6u);
    EXPECT_EQ(s->slotId, ((b->pciAddress >> 1) & 0xF0) | 5);
    EXPECT_EQ(s->isrWord, 0);
    EXPECT_EQ(s->interlaced, 1);
    // Mode 3 takes two fields for each of frameCount + 1 frames: (2 + 1) x 2 = 6.
    EXPECT_EQ(s->fieldsToCapture, 6);
    // Here the field holds frameBase plus the frame index, 100 + 3.
    EXPECT_EQ(s->fieldsPerFrame, 103);
    EXPECT_EQ(h->captureState, 1);
    // SetIRQNum got the block's active value, then the start and enable.
    std::vector<std::string> order;
    for (const VxSimEvent &e : Trace()) {
        if (e.kind == VXSIM_EV_IRQ) order.push_back("irq" + std::to_string(e.addr));
        if (e.kind == VXSIM_EV_REG_WRITE &&
            (e.addr == REG_CAPTURE_CTRL || e.addr == REG_IRQ_ENABLE || e.addr == REG_I2C))
            order.push_back(std::to_string(e.addr) + "=" + std::to_string(e.value));
    }
    // Register offsets and values are in decimal. The last four events fix the order: interrupts
    // off, status block attached, capture started, interrupts enabled last. Taking the tail needs
    // at least four recorded events.
    const std::vector<std::string> tail(order.end() - 4, order.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"28=0", "irq64", "16=12", "28=24"}));
    EXPECT_EQ(Writes(REG_I2C).front(), 11u);
    EXPECT_EQ(GetCaptureStatus(h), 1);
    StopCapture(h);  // before the close
    // A stopped capture is over, whatever the block still says.
    EXPECT_EQ(GetCaptureStatus(h), 0);
}

// The block's interlaced flag and field count at an interrupt-driven
// start: the two-field modes 1 and 3, and any mode above 5.
TEST_F(CaptureTest, InterruptDrivenStartCountsFieldsByTheScanMode) {
    const struct {
        int32_t scan;
        uint16_t interlaced;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 0}, {6, 1}, {255, 1}};
    for (const auto &c : cases) {
        BoardHandle *h = OpenBoard(4201);
        BoardInfo *b = info();
        SetCaptureKind(b, 1, 1, 64);
        b->scanMode = c.scan;
        b->frameCount = 2;
        b->noWait = 1;
        EXPECT_EQ(CaptureSingleTo(h, 1, 0), 1);
        EXPECT_EQ(b->statusBlock->interlaced, c.interlaced) << c.scan;
        // With frameCount 2 the count covers three frames, at two fields each or one.
        EXPECT_EQ(b->statusBlock->fieldsToCapture, c.interlaced ? 6 : 3) << c.scan;
        StopCapture(h);
    }
}

// Without a signal the field bit holds still: one of the two settling
// waits is met at once and the other runs out its 40 ms, which one by the
// level the bit holds (bit 31 of the plain bridge's status).
constexpr int kSignal = 0, kNoSignalFieldClear = 1, kNoSignalFieldSet = 2;
// Changes only the board now open. A newly opened board has its signal again, so kSignal needs no
// action.
void SetSignal(int board, int signal) {
    if (signal == kSignal) return;
    vxsim_video_set_source(board, VXSIM_SOURCE_NONE);
    if (signal == kNoSignalFieldSet) vxsim_bridge_set_status_bits(board, 1u << 31);
}

TEST_F(CaptureTest, SettlingWaitsFollowTheScanModeUnlessNoWait) {
    // Every start without noWait takes 5 ms. Mode 1 adds the two field waits of up to 40 ms each,
    // so at most 85 ms with a signal, and 5 + 40 = 45 ms when just one of them runs out.
    struct {
        int32_t scan;
        int8_t noWait;
        int signal;
        double minMs, maxMs;
    } cases[] = {{1, 0, kSignal, 5, 86},
                 {0, 0, kSignal, 5, 6},
                 {1, 1, kSignal, 0, 1},
                 {1, 0, kNoSignalFieldClear, 45, 46.5},
                 {1, 0, kNoSignalFieldSet, 45, 46.5}};
    for (const auto &c : cases) {
        BoardHandle *h = OpenBoard(4201);
        SetSignal(board_->id(), c.signal);
        SetCaptureKind(info(), 1, 1, 64);
        info()->scanMode = c.scan;
        info()->noWait = c.noWait;
        const uint64_t t0 = vxsim_now_ns();
        CaptureSingleTo(h, 1, 0);
        const double ms = (vxsim_now_ns() - t0) / 1e6;
        EXPECT_GE(ms, c.minMs) << c.scan << " " << int(c.noWait) << " signal " << c.signal;
        EXPECT_LT(ms, c.maxMs) << c.scan << " " << int(c.noWait) << " signal " << c.signal;
        StopCapture(h);
    }
}

TEST_F(CaptureTest, LiveFlagZeroOnlyReaimsAndStarts) {
    BoardHandle *h = OpenBoard(4102);
    info()->captureStart = 1;
    info()->irqCapture = 64;
    // Without block preparation irqCapture's 64 is not copied into the block, so this 0 is what
    // SetIRQNum receives below.
    info()->statusBlock->active = 0;
    CaptureSingleTo(h, 1, 2);
    EXPECT_TRUE(Commits(board_->id()).empty());                      // no window
    EXPECT_EQ(info()->statusBlock->frameIndex, 0u);                  // no block preparation
    EXPECT_EQ(info()->statusBlock->dmaAddress, base_ + 2 * kFrame);  // but aimed
    for (const VxSimEvent &e : Trace()) {
        if (e.kind == VXSIM_EV_IRQ) {
            EXPECT_EQ(e.addr, 0u);  // SetIRQNum with active = 0
        }
    }
    StopCapture(h);
}

// Only 1 and 255 start a capture. Other values still program the DMA addresses once and write the
// I2C and interrupt enable registers, but leave the capture control register alone.
TEST_F(CaptureTest, OtherStartKindsAimButDoNotStart) {
    BoardHandle *h = OpenBoard(4102);
    for (uint8_t kind : {0, 2, 254}) {
        info()->captureStart = kind;
        vxsim_trace_clear();
        EXPECT_EQ(CaptureSingleTo(h, 1, 0), 0);
        EXPECT_TRUE(Writes(REG_CAPTURE_CTRL).empty());
        EXPECT_EQ(Writes(REG_DMA_ADDR_A).size(), 1u);
        EXPECT_EQ(Writes(REG_I2C), (std::vector<uint32_t>{11}));
        EXPECT_EQ(Writes(REG_IRQ_ENABLE), (std::vector<uint32_t>{0}));
    }
}

TEST_F(CaptureTest, ContinuousStartPicksTheFieldBits) {
    // Modes 1 and 3 give 3 at the counts tried. In the single-field modes 0 and 2 the frame count
    // matters: 1 and 3 give 2, while 2 gives 3.
    struct {
        int32_t scan, frameCount;
        uint32_t bits;
    } cases[] = {{0, 1, 2}, {2, 3, 2}, {0, 2, 3}, {1, 1, 3}, {3, 0, 3}};
    BoardHandle *h = OpenBoard(4102);
    // The low six bits of this value are clear, so whatever the 0x3F mask finds below was put
    // there by the start.
    vxsim_bridge_set_capture_ctrl_reset(board_->id(), 0xABCD0000);
    for (const auto &c : cases) {
        info()->captureStart = 255;
        info()->scanMode = c.scan;
        info()->frameCount = c.frameCount;
        vxsim_trace_clear();
        EXPECT_EQ(CaptureSingleTo(h, 1, 0), 1);
        EXPECT_EQ(h->captureState, -1);
        EXPECT_EQ(GetCaptureStatus(h), -1);
        const std::vector<uint32_t> w = Writes(REG_CAPTURE_CTRL);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0] & 0x3F, c.bits) << c.scan << " " << c.frameCount;
        // Ends the continuous capture so that the next row starts from an idle engine.
        StopCapture(h);
    }
}

TEST_F(CaptureTest, StopOnAnIdleBoardWaitsDetachesAndReturnsOne) {
    // Holding the field bit at either level makes a different one of the two field waits run out,
    // and the total must come out the same.
    for (int signal : {kNoSignalFieldSet, kNoSignalFieldClear}) {
        BoardHandle *h = OpenBoard(4102);
        SetSignal(board_->id(), signal);
        info()->scanMode = 1;
        const uint64_t t0 = vxsim_now_ns();
        EXPECT_EQ(StopCapture(h), 1);
        // One field wait met at once, the other never (60 ms), then 40 ms
        // for scan mode 1.
        EXPECT_GE(vxsim_now_ns() - t0, 100000000u) << signal;
        EXPECT_LT(vxsim_now_ns() - t0, 101500000u) << signal;
    }
    BoardHandle *h = OpenBoard(4102);
    vxsim_video_set_source(board_->id(), VXSIM_SOURCE_NONE);
    info()->scanMode = 1;
    // Stands for a value left behind by the interrupt service, which the stop has to clear even
    // with no capture running.
    info()->statusBlock->isrWord = 7;
    EXPECT_EQ(StopCapture(h), 1);
    EXPECT_EQ(info()->statusBlock->isrWord, 0);
    EXPECT_EQ(Writes(REG_IRQ_ENABLE), (std::vector<uint32_t>{0}));
    bool detached = false;
    // An interrupt event with value 0 is the detach.
    for (const VxSimEvent &e : Trace()) detached |= e.kind == VXSIM_EV_IRQ && e.addr == 0;
    EXPECT_TRUE(detached);
    EXPECT_EQ(GetCaptureStatus(h), 0);
}

TEST_F(CaptureTest, CaptureControlWritesKeepTheBridgesUpperBits) {
    BoardHandle *h = OpenBoard(4102);
    // Bit 6 is set and the six bits below it are clear, so a write that touched anything above the
    // low six bits would show. Both the start's and the stop's writes are checked.
    vxsim_bridge_set_capture_ctrl_reset(board_->id(), 0x5A5A5A40);
    info()->captureStart = 1;
    CaptureSingleTo(h, 1, 0);
    StopCapture(h);
    for (uint32_t v : Writes(REG_CAPTURE_CTRL)) EXPECT_EQ(v & ~0x3Fu, 0x5A5A5A40u) << std::hex << v;
}

// The first live capture programs the decoder at 0x40 and clears paramsChanged. The second finds
// nothing changed and skips the decoder, until SetCaptureParam marks the parameters as changed
// again.
TEST_F(CaptureTest, DecoderRefreshRunsOnceUntilParametersChange) {
    BoardHandle *h = OpenBoard(4105);
    info()->liveFlag = 1;
    info()->captureStart = 1;
    ASSERT_EQ(info()->videoStandard, 2);
    CaptureSingleTo(h, 1, 0);
    EXPECT_FALSE(DeviceWrites(0x40).empty());
    EXPECT_EQ(h->paramsChanged, 0u);
    StopCapture(h);
    vxsim_trace_clear();
    CaptureSingleTo(h, 1, 0);
    EXPECT_TRUE(DeviceWrites(0x40).empty());
    StopCapture(h);
    SetCaptureParam(h, CP_PARAM7, 1);
    // Cleared after the parameter call, so the decoder writes found below come from the capture
    // itself.
    vxsim_trace_clear();
    CaptureSingleTo(h, 1, 0);
    EXPECT_FALSE(DeviceWrites(0x40).empty());
    StopCapture(h);
}

}  // namespace
