// Captures stay inside the frame slots the host gave them: every scan
// mode's fields end in their slot on every board type (a field's transfer
// ends with the field's last line), the interrupt service's following
// frames go where the record's slot table puts them and no further, and
// a board closed while it still captures is reported.
#include <gtest/gtest.h>

#include "fixture.h"

using namespace vxtest;

namespace {

class CaptureSlots : public BoardTest {
protected:
    // The board's buffer target: `frames` slots of 768 x 576 24-bit.
    BoardHandle *Open(int32_t type, int32_t bridge, const FrameSlots &first, int32_t frames) {
        BoardHandle *h = OpenBoard(type, bridge);
        if (h == nullptr) return nullptr;
        SetCaptureParam(h, CP_BUFFER_FORMAT, 1);
        BoardInfo *b = info();
        SetBufferTarget(b, first.bus(), kSlotPitch, kSlotHeight, frames);
        b->bufferTarget.targetRect = RECT{0, 0, kSlotWidth, kSlotHeight};
        SetCaptureKind(b, 1, 1, 0);
        return h;
    }
    // Starts a capture of frame index `index` and waits (simulated time)
    // until it reports done.
    void CaptureAndWait(BoardHandle *h, int32_t index) {
        CaptureUntilDone(h, index, 1000);
        StopCapture(h);
    }
    // The probed bridge of an SD board keeps only the low 8 bits of the
    // width (768 as 0, which transfers nothing): lines that do not fill the
    // slot's rows hold no picture to read at a row start.
    bool WindowCutByTheBridge() {
        VxSimDmaWindow w;
        vxsim_dma_window(board_->id(), &w);
        const RECT &r = info()->bufferTarget.targetRect;
        return w.lines == 0 || static_cast<int32_t>(w.width) != r.right - r.left;
    }
};

// ---- Fields end in their slot ----------------------------------------------------

struct TypeCase {
    const char *name;
    int32_t type;
    int32_t bridge;
};

class ScanModeThree : public CaptureSlots, public ::testing::WithParamInterface<TypeCase> {};

// Mode 3 lays the fields one above the other and programs each with the
// window's whole height: the second field starts half a slot down. Each
// field ends with its last line, half a slot at most, so a capture into
// the last slot of a buffer stays in it.
TEST_P(ScanModeThree, BothFieldsEndInsideTheLastSlot) {
    const TypeCase &c = GetParam();
    FrameSlots memory(2);
    BoardHandle *h = Open(c.type, c.bridge, memory, 2);
    ASSERT_NE(h, nullptr);
    SetVideoParam(h, VP_VIDEO_STANDARD, 0);
    SetCaptureParam(h, CP_SCAN_MODE, 3);
    info()->scanMode = 3;  // the 4101 keeps mode 0 through SetCaptureParam; a host may set it
    CaptureAndWait(h, 1);
    EXPECT_TRUE(memory.Untouched(0));
    if (WindowCutByTheBridge()) return;
    VxSimLineTag first, second;
    ASSERT_TRUE(memory.Tag(1, 0, &first));
    ASSERT_TRUE(memory.Tag(1, kSlotHeight / 2, &second));
    EXPECT_NE(first.field, second.field);
    // TearDown: no DMA fault.
}

INSTANTIATE_TEST_SUITE_P(
    EveryType, ScanModeThree,
    ::testing::Values(
        TypeCase{"Type4101Plain", 4101, VXSIM_BRIDGE_PLAIN}, TypeCase{"Type4101Probed", 4101, VXSIM_BRIDGE_PROBED},
        TypeCase{"Type4102Plain", 4102, VXSIM_BRIDGE_PLAIN}, TypeCase{"Type4102Probed", 4102, VXSIM_BRIDGE_PROBED},
        TypeCase{"Type4103Plain", 4103, VXSIM_BRIDGE_PLAIN}, TypeCase{"Type4103Probed", 4103, VXSIM_BRIDGE_PROBED},
        TypeCase{"Type4104Plain", 4104, VXSIM_BRIDGE_PLAIN}, TypeCase{"Type4104Probed", 4104, VXSIM_BRIDGE_PROBED},
        TypeCase{"Type4105Plain", 4105, VXSIM_BRIDGE_PLAIN}, TypeCase{"Type4105Probed", 4105, VXSIM_BRIDGE_PROBED},
        TypeCase{"Type4201Plain", 4201, VXSIM_BRIDGE_PLAIN}, TypeCase{"Type4201Probed", 4201, VXSIM_BRIDGE_PROBED},
        TypeCase{"Type4202Plain", 4202, VXSIM_BRIDGE_PLAIN}, TypeCase{"Type4202Probed", 4202, VXSIM_BRIDGE_PROBED}),
    [](const ::testing::TestParamInfo<TypeCase> &i) { return std::string(i.param.name); });

struct ModeCase {
    const char *name;
    int32_t mode;
    int32_t bridge;
};

class Type4105Default : public CaptureSlots, public ::testing::WithParamInterface<ModeCase> {};

// The 4105 opens in standard 2 with half height off: each field is
// programmed with the whole window height, more lines than a 625-line
// field has.
TEST_P(Type4105Default, CapturesIntoTheLastSlotWithoutAFault) {
    const ModeCase &c = GetParam();
    FrameSlots memory(2);
    BoardHandle *h = Open(4105, c.bridge, memory, 2);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(info()->videoStandard, 2);
    ASSERT_EQ(info()->halfHeight, 0);
    SetCaptureParam(h, CP_SCAN_MODE, c.mode);
    for (int irq : {0, 64}) {
        info()->irqCapture = static_cast<uint8_t>(irq);
        CaptureAndWait(h, c.mode == 4 ? 3 : 1);  // mode 4: index 3 is slot 1's odd lines
        if (WindowCutByTheBridge()) continue;
        VxSimLineTag tag;
        EXPECT_TRUE(memory.Tag(1, c.mode == 4 ? 1 : 0, &tag)) << "irq " << irq;
    }
    EXPECT_TRUE(memory.Untouched(0));
}

INSTANTIATE_TEST_SUITE_P(
    ScanModes, Type4105Default,
    ::testing::Values(ModeCase{"Mode1Plain", 1, VXSIM_BRIDGE_PLAIN}, ModeCase{"Mode2Plain", 2, VXSIM_BRIDGE_PLAIN},
                      ModeCase{"Mode3Plain", 3, VXSIM_BRIDGE_PLAIN}, ModeCase{"Mode4Plain", 4, VXSIM_BRIDGE_PLAIN},
                      ModeCase{"Mode1Probed", 1, VXSIM_BRIDGE_PROBED}, ModeCase{"Mode2Probed", 2, VXSIM_BRIDGE_PROBED},
                      ModeCase{"Mode3Probed", 3, VXSIM_BRIDGE_PROBED}, ModeCase{"Mode4Probed", 4, VXSIM_BRIDGE_PROBED}),
    [](const ::testing::TestParamInfo<ModeCase> &i) { return std::string(i.param.name); });

// ---- The interrupt service's following frames ---------------------------------------

class FollowingFrames : public CaptureSlots {
protected:
    // The record for an interrupt-driven capture of `frames` frames, scan
    // mode 1 (each frame's fields interleaved in its slot); the test adds
    // its stores, then Run starts at frame index `index` and waits.
    BoardHandle *Prepare(const FrameSlots &first, int32_t bufferFrames, int32_t frames, int32_t scanMode = 1) {
        BoardHandle *h = Open(VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, first, bufferFrames);
        SetVideoParam(h, VP_VIDEO_STANDARD, 0);
        SetCaptureParam(h, CP_SCAN_MODE, scanMode);
        info()->irqCapture = 64;
        info()->frameCount = frames - 1;
        return h;
    }
    void Run(BoardHandle *h, int32_t index, int32_t target = 1) {
        CaptureUntilDone(h, index, 2000, target);
        StopCapture(h);
    }
    // Source frame of a slot's even lines, the same on its first and last
    // even line; -1 when the slot does not hold one frame's field.
    static int64_t FrameIn(const FrameSlots &m, int s, int line = 0) {
        VxSimLineTag top, bottom;
        if (!m.Tag(s, line, &top) || !m.Tag(s, kSlotHeight - 2 + line, &bottom) || top.frame != bottom.frame) return -1;
        return top.frame;
    }
    static std::vector<VxSimEvent> Done() {
        std::vector<VxSimEvent> out;
        for (const VxSimEvent &e : Trace())
            if (e.kind == VXSIM_EV_IRQ_DONE) out.push_back(e);
        return out;
    }
};

TEST_F(FollowingFrames, GoOnIntoTheSecondBuffer) {
    FrameSlots first(2), second(2);
    BoardHandle *h = Prepare(first, 2, 3);
    info()->secondBufferBase = second.bus();
    info()->secondBufferFrames = 2;
    Run(h, 1);
    EXPECT_EQ(info()->capturedCount, 5);  // frame indexes 1, 2, 3: frameIndex ends at 4
    const int64_t f = FrameIn(first, 1);
    ASSERT_GE(f, 0);
    EXPECT_EQ(FrameIn(second, 0), f + 1);
    EXPECT_EQ(FrameIn(second, 1), f + 2);
    EXPECT_TRUE(first.Untouched(0));
}

TEST_F(FollowingFrames, GoOnThroughTheBlockList) {
    FrameSlots first(1), blockA(1), blockB(1);
    BoardHandle *h = Prepare(first, 1, 3);
    uint8_t list[2 * 16] = {};
    const uint32_t a = blockA.bus(), b = blockB.bus();
    memcpy(list + 8, &a, 4);
    memcpy(list + 16 + 8, &b, 4);
    info()->blockList = list;
    info()->blockSize = static_cast<int32_t>(kSlotBytes);
    vxsim_host_buffer_add(list, sizeof list);  // the service reads the list where the host registered it
    Run(h, 0);
    EXPECT_EQ(info()->capturedCount, 4);
    const int64_t f = FrameIn(first, 0);
    ASSERT_GE(f, 0);
    EXPECT_EQ(FrameIn(blockA, 0), f + 1);
    EXPECT_EQ(FrameIn(blockB, 0), f + 2);
}

// The interrupt service reads a block-list entry only where the host's
// registered buffers hold it: a list it cannot read is a fault that ends
// the capture, never a read of whatever lies there.
TEST_F(FollowingFrames, ABlockListOutsideTheHostBuffersEndsTheCaptureWithAFault) {
    FrameSlots first(1), blockA(1);
    BoardHandle *h = Prepare(first, 1, 3);
    uint8_t list[16] = {};
    const uint32_t a = blockA.bus();
    memcpy(list + 8, &a, 4);
    info()->blockList = list;  // not registered
    info()->blockSize = static_cast<int32_t>(kSlotBytes);
    Run(h, 0);
    EXPECT_EQ(info()->capturedCount, 2);  // one slot, one frame: frameIndex 1
    EXPECT_GE(FrameIn(first, 0), 0);
    EXPECT_TRUE(blockA.Untouched(0));
    const std::vector<VxSimEvent> done = Done();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].flags, VXSIM_F_IRQ_OUT_OF_SLOTS);
    const std::vector<std::string> faults = Faults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("block-list entry of frame index 1"), std::string::npos) << faults[0];
    vxsim_reset();  // the fault is this test's point
}

// A screen target of no size, aimed at by an interrupt-driven capture: the
// service took the capture for one into the buffer's slot table and read
// the block list at the screen frame's index, far past the list (SIGSEGV
// without a sanitizer). The capture stays on the screen's slot.
TEST_F(FollowingFrames, AScreenOfNoSizeKeepsTheCaptureOnTheScreen) {
    FrameSlots buffer(1), screen(1);
    BoardHandle *h = Prepare(buffer, 1, 3);
    BoardInfo *b = info();
    uint8_t list[16] = {};
    b->blockList = list;
    b->blockSize = static_cast<int32_t>(kSlotBytes);
    vxsim_host_buffer_add(list, sizeof list);
    b->frameBase = 0x08000000;  // the screen frame's index: entry 2^27 of a one-entry list
    b->screenTarget = b->bufferTarget;
    b->screenTarget.baseAddress = screen.bus();
    b->screenTarget.bytesPerPixel = kSlotBpp;
    b->screenTarget.height = 0;
    Run(h, 0, -1);
    EXPECT_TRUE(buffer.Untouched(0));
    for (const VxSimEvent &e : Trace()) {
        if (e.kind == VXSIM_EV_IRQ_REARM) {
            EXPECT_EQ(e.addr, screen.bus()) << "a frame aimed off the screen";
        }
    }
}

TEST_F(FollowingFrames, StartInTheMiddleOfTheBufferKeepsTheWindowsPlaceInEachSlot) {
    FrameSlots first(3);
    BoardHandle *h = Prepare(first, 3, 2);
    // A window 64 lines down and 32 pixels in, 640 x 480.
    info()->bufferTarget.targetRect = RECT{32, 64, 672, 544};
    info()->sourceRect = RECT{0, 0, 640, 480};
    Run(h, 1);
    EXPECT_TRUE(first.Untouched(0));
    for (int s : {1, 2}) {
        VxSimLineTag tag;
        const uint8_t *line = first.slot(s) + 64 * kSlotPitch + 32 * kSlotBpp;
        EXPECT_EQ(vxsim_picture_decode(line, kSlotBpp, &tag), 0) << "slot " << s;
        EXPECT_EQ(vxsim_picture_decode(first.slot(s), kSlotBpp, &tag), -1) << "slot " << s << " line 0";
    }
}

TEST_F(FollowingFrames, ModeFourPairsTwoFrameIndexesPerSlot) {
    FrameSlots first(2);
    BoardHandle *h = Prepare(first, 2, 4, 4);  // one field a frame index
    info()->halfHeight = 1;
    Run(h, 0);
    EXPECT_EQ(info()->capturedCount, 5);
    for (int s : {0, 1}) {
        VxSimLineTag even, odd;
        ASSERT_TRUE(first.Tag(s, 0, &even)) << "slot " << s;
        ASSERT_TRUE(first.Tag(s, 1, &odd)) << "slot " << s;
        EXPECT_LT(even.frame * 2 + even.field, odd.frame * 2 + odd.field) << "slot " << s;
        ASSERT_TRUE(first.Tag(s, kSlotHeight - 1, &odd)) << "slot " << s;
    }
}

TEST_F(FollowingFrames, ACaptureLongerThanItsSlotsEndsWithTheLastSlot) {
    FrameSlots first(2);
    BoardHandle *h = Prepare(first, 2, 5);
    info()->blockSize = static_cast<int32_t>(kSlotBytes);  // frames fit a block, but there is no list
    vxsim_trace_clear();
    Run(h, 0);
    EXPECT_EQ(info()->capturedCount, 3);  // two slots, two frames: frameIndex 2
    const int64_t f = FrameIn(first, 0);
    ASSERT_GE(f, 0);
    EXPECT_EQ(FrameIn(first, 1), f + 1);  // nothing overwritten
    const std::vector<VxSimEvent> done = Done();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].flags, VXSIM_F_IRQ_OUT_OF_SLOTS);
    EXPECT_EQ(done[0].value, 2u);
    // TearDown: no DMA fault.
}

TEST_F(FollowingFrames, FramesLargerThanABlockPastTheBuffersGoToTheFirstSlot) {
    FrameSlots first(2);
    BoardHandle *h = Prepare(first, 2, 3);  // blockSize 0: every frame is larger
    Run(h, 0);
    EXPECT_EQ(info()->capturedCount, 4);
    const int64_t f = FrameIn(first, 1);
    ASSERT_GE(f, 0);
    EXPECT_EQ(FrameIn(first, 0), f + 1);  // frame index 2, as the slot table has it
}

TEST_F(FollowingFrames, AScreenCaptureStaysOnTheScreensSlot) {
    FrameSlots buffer(1), screen(1);
    BoardHandle *h = Prepare(buffer, 1, 3);
    BoardInfo *b = info();
    b->screenTarget = b->bufferTarget;
    b->screenTarget.baseAddress = screen.bus();
    b->screenTarget.bytesPerPixel = kSlotBpp;
    Run(h, 0, -1);
    EXPECT_EQ(b->capturedCount, 4);
    EXPECT_GE(FrameIn(screen, 0), 0);
    EXPECT_TRUE(buffer.Untouched(0));
}

// ---- Closing a board that still captures ---------------------------------------------

TEST_F(CaptureSlots, ClosingWhileACaptureRunsIsAFault) {
    FrameSlots memory(1);
    BoardHandle *h = Open(VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, memory, 1);
    info()->captureStart = 255;  // continuous: runs until stopped
    ASSERT_EQ(CaptureSingleTo(h, 1, 0), 1);
    SleepVx(100);
    board_->Close();  // ExitImageBoard leaves the engine running
    const std::vector<std::string> faults = Faults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("closed while its DMA engine is still capturing"), std::string::npos) << faults[0];
    const uint32_t fields = vxsim_dma_fields(board_->id());
    SleepVx(100);
    EXPECT_GT(vxsim_dma_fields(board_->id()), fields);  // and so it is: still writing
    vxsim_reset();                                      // the fault is this test's point
}

TEST_F(CaptureSlots, ClosingAfterStopCaptureOrAFinishedCaptureIsNoFault) {
    FrameSlots memory(1);
    BoardHandle *h = Open(VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, memory, 1);
    CaptureAndWait(h, 0);  // polled, finished
    board_->Close();
    h = Open(VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, memory, 1);
    info()->captureStart = 255;
    ASSERT_EQ(CaptureSingleTo(h, 1, 0), 1);
    SleepVx(100);
    StopCapture(h);
    board_->Close();
    EXPECT_EQ(Faults(), std::vector<std::string>());
}

}  // namespace
