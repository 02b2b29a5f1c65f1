// Captures into host memory on simulated boards: which field landed on
// which line of which slot, read back through the test picture's line
// markers, for the destination stores, scan modes and start kinds.
#include <gtest/gtest.h>

#include "fixture.h"

using namespace vxtest;

namespace {

class CaptureMemory : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        h_ = OpenBoard(VX_TYPE_4102);
        ASSERT_NE(h_, nullptr);
        memory_.assign(8 * kSlotBytes, 0);
        vxsim_host_buffer_add(memory_.data(), static_cast<uint32_t>(memory_.size()));
        BoardInfo *b = info();
        SetVideoParam(h_, VP_VIDEO_STANDARD, 0);
        SetCaptureParam(h_, CP_BUFFER_FORMAT, 1);  // 24-bit
        SetBufferTarget(b, vxsim_bus_address(memory_.data()), kSlotPitch, kSlotHeight, 4);
        b->bufferTarget.targetRect = RECT{0, 0, kSlotWidth, kSlotHeight};
        b->sourceRect = RECT{0, 0, kSlotWidth, kSlotHeight};
        SetCaptureKind(b, 1, 1, 0);
        b->halfHeight = 1;  // one field per window height
    }

    // Starts a capture and lets simulated time pass until it reports done.
    void CaptureAndWait(int32_t index) { CaptureUntilDone(h_, index, 500); }
    // The marker of line y of the slot at `slotBase` bytes into memory.
    bool Tag(const uint8_t *slot, int y, VxSimLineTag *tag) {
        return vxsim_picture_decode(slot + static_cast<size_t>(y) * kSlotPitch, kSlotBpp, tag) == 0;
    }
    const uint8_t *Slot(int s) { return memory_.data() + static_cast<size_t>(s) * kSlotBytes; }
    bool SlotUntouched(const uint8_t *slot) {
        for (uint32_t i = 0; i < kSlotBytes; i += 97)
            if (slot[i] != 0) return false;
        return true;
    }
    // Field parity on even and odd lines of a slot, checking every line of
    // each parity came from one field, in line order.
    void FieldsOfLines(const uint8_t *slot, int lines, int *evenField, int *oddField) {
        *evenField = *oddField = -1;
        VxSimLineTag first[2] = {}, tag;
        for (int y = 0; y < lines; ++y) {
            ASSERT_TRUE(Tag(slot, y, &tag)) << "line " << y;
            int &seen = (y & 1) ? *oddField : *evenField;
            if (seen < 0) {
                seen = static_cast<int>(tag.field);
                first[y & 1] = tag;
            }
            EXPECT_EQ(static_cast<int>(tag.field), seen) << "line " << y;
            EXPECT_EQ(tag.frame, first[y & 1].frame) << "line " << y;
        }
    }
    BoardHandle *h_ = nullptr;
    std::vector<uint8_t> memory_;
};

TEST_F(CaptureMemory, InterleavedModePutsOneFieldOnEvenAndTheOtherOnOddLines) {
    SetCaptureParam(h_, CP_SCAN_MODE, 1);
    CaptureAndWait(1);
    int even, odd;
    FieldsOfLines(Slot(1), 576, &even, &odd);
    EXPECT_NE(even, odd);
    EXPECT_TRUE(SlotUntouched(Slot(0)));
    EXPECT_TRUE(SlotUntouched(Slot(2)));
    EXPECT_EQ(vxsim_dma_fields(board_->id()), 2u);
}

// Fields in capture order: frame number, then parity.
uint32_t FieldOrdinal(const VxSimLineTag &t) { return t.frame * 2 + t.field; }

TEST_F(CaptureMemory, FieldSwapExchangesTheLinesTheFieldsLandOn) {
    SetCaptureParam(h_, CP_SCAN_MODE, 1);
    for (bool swap : {false, true}) {
        info()->fieldOrder = (swap ? 1 << 16 : 0) | 2;
        memory_.assign(memory_.size(), 0);
        CaptureAndWait(0);
        int even, odd;
        FieldsOfLines(Slot(0), 576, &even, &odd);
        VxSimLineTag line0, line1;
        ASSERT_TRUE(Tag(Slot(0), 0, &line0));
        ASSERT_TRUE(Tag(Slot(0), 1, &line1));
        // The engine's first field goes to REG_DMA_ADDR_A: line 0, or line 1 with swap.
        if (swap)
            EXPECT_LT(FieldOrdinal(line1), FieldOrdinal(line0));
        else
            EXPECT_LT(FieldOrdinal(line0), FieldOrdinal(line1));
    }
}

TEST_F(CaptureMemory, ModeFourPutsFrameIndexes2kAnd2kPlus1IntoOneSlot) {
    SetCaptureParam(h_, CP_SCAN_MODE, 4);
    info()->halfHeight = 1;
    CaptureAndWait(2);  // slot 1, even lines
    CaptureAndWait(3);  // slot 1, odd lines
    VxSimLineTag even, odd;
    ASSERT_TRUE(Tag(Slot(1), 0, &even));
    ASSERT_TRUE(Tag(Slot(1), 1, &odd));
    EXPECT_GT(odd.frame, even.frame);  // the later capture on line 1
    ASSERT_TRUE(Tag(Slot(1), 574, &even));
    ASSERT_TRUE(Tag(Slot(1), 575, &odd));
    EXPECT_GT(odd.frame, even.frame);
    EXPECT_TRUE(SlotUntouched(Slot(0)));
    EXPECT_TRUE(SlotUntouched(Slot(2)));
}

TEST_F(CaptureMemory, SecondBufferWithoutBaseContinuesTheFirst) {
    SetCaptureParam(h_, CP_SCAN_MODE, 1);
    info()->secondBufferFrames = 2;
    info()->secondBufferBase = 0;
    CaptureAndWait(5);
    VxSimLineTag tag;
    EXPECT_TRUE(Tag(Slot(5), 0, &tag));
    EXPECT_TRUE(Tag(Slot(5), 575, &tag));
}

TEST_F(CaptureMemory, BlockListAndFramesLargerThanABlock) {
    SetCaptureParam(h_, CP_SCAN_MODE, 1);
    std::vector<uint8_t> second(kSlotBytes, 0), block(kSlotBytes, 0);
    vxsim_host_buffer_add(second.data(), kSlotBytes);
    vxsim_host_buffer_add(block.data(), kSlotBytes);
    uint8_t list[2 * 16] = {};
    const uint32_t blockAddress = vxsim_bus_address(block.data());
    memcpy(list + 16 + 8, &blockAddress, 4);  // entry 1
    BoardInfo *b = info();
    b->secondBufferBase = vxsim_bus_address(second.data());
    b->secondBufferFrames = 1;
    b->blockList = list;
    b->blockSize = static_cast<int32_t>(kSlotBytes);
    CaptureAndWait(4);  // the second buffer's only slot
    VxSimLineTag tag;
    EXPECT_TRUE(Tag(second.data(), 0, &tag));
    CaptureAndWait(6);  // block list entry 1
    EXPECT_TRUE(Tag(block.data(), 0, &tag));
    EXPECT_TRUE(Tag(block.data(), 575, &tag));
    // A block too small for the frame: the capture goes to slot 0 instead.
    b->blockSize = static_cast<int32_t>(kSlotBytes) - 1;
    CaptureAndWait(6);
    EXPECT_TRUE(Tag(Slot(0), 0, &tag));
}

TEST_F(CaptureMemory, InterruptDrivenCaptureEndsThroughTheStatusBlock) {
    SetCaptureParam(h_, CP_SCAN_MODE, 1);
    info()->irqCapture = 64;
    info()->frameCount = 0;
    CaptureAndWait(2);
    const CaptureStatusBlock *s = info()->statusBlock;
    EXPECT_EQ(s->active, 0);
    EXPECT_EQ(info()->capturedCount, static_cast<int32_t>(s->frameIndex) + 1);
    EXPECT_EQ(h_->captureState, 0);
    VxSimLineTag tag;
    EXPECT_TRUE(Tag(Slot(2), 0, &tag));
    EXPECT_EQ(StopCapture(h_), 1);
    EXPECT_EQ(vxsim_board_irq_block(board_->id()), nullptr);  // detached
}

TEST_F(CaptureMemory, PolledCaptureKeepsItsStateAndReportsFromTheBusyBits) {
    SetCaptureParam(h_, CP_SCAN_MODE, 1);
    ASSERT_EQ(CaptureSingleTo(h_, 1, 0), 1);
    EXPECT_EQ(GetCaptureStatus(h_), 1);
    for (int ms = 0; ms < 200 && GetCaptureStatus(h_) == 1; ++ms) SleepVx(1);
    EXPECT_EQ(GetCaptureStatus(h_), 0);
    EXPECT_EQ(h_->captureState, 1);
}

TEST_F(CaptureMemory, ContinuousCaptureRunsUntilStopped) {
    SetCaptureParam(h_, CP_SCAN_MODE, 1);
    info()->captureStart = 255;
    ASSERT_EQ(CaptureSingleTo(h_, 1, 0), 1);
    SleepVx(200);
    EXPECT_EQ(GetCaptureStatus(h_), -1);
    const uint32_t frames = vxsim_dma_frames(board_->id());
    EXPECT_GE(frames, 3u);
    EXPECT_EQ(StopCapture(h_), 1);
    EXPECT_EQ(GetCaptureStatus(h_), 0);
    const uint32_t after = vxsim_dma_fields(board_->id());
    SleepVx(200);
    EXPECT_EQ(vxsim_dma_fields(board_->id()), after);
}

TEST_F(CaptureMemory, ScreenTargetAlwaysCapturesIntoItsSlotZero) {
    SetCaptureParam(h_, CP_SCAN_MODE, 1);
    BoardInfo *b = info();
    b->screenTarget = b->bufferTarget;
    b->screenTarget.baseAddress = vxsim_bus_address(memory_.data() + 4 * kSlotBytes);
    b->screenTarget.bytesPerPixel = 3;
    ASSERT_EQ(CaptureSingleTo(h_, -1, 3), 1);
    for (int ms = 0; ms < 500 && GetCaptureStatus(h_) == 1; ++ms) SleepVx(1);
    VxSimLineTag tag;
    EXPECT_TRUE(Tag(Slot(4), 0, &tag));
    EXPECT_TRUE(SlotUntouched(Slot(7)));
}

}  // namespace
