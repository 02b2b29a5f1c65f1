/*
 * Keeps a running capture supplied with frame addresses from one interrupt to the next. Attach
 * zeroes the counts and has LearnLayout work out, from the address the first frame was given,
 * which slots later frames use and how far into a slot each field starts. Serve then counts one
 * field per call, and at a frame's end AimNextFrame gets two addresses from NextAddresses, which
 * adds frames_ to start_. The record is not read again after Attach, and the members have no lock,
 * so Attach and Detach must not run alongside Serve.
 */
#include "irq_service.h"

#include <atomic>

namespace vxvfio {

namespace {
constexpr uint32_t kBlockEntryBytes = 16;
constexpr uint32_t kBlockEntryAddress = 8;
constexpr int32_t kPairedScanMode = 4;

// Adds in unsigned arithmetic, so that overflow wraps instead of being undefined: 0x7FFFFFFF + 1
// gives a negative index, which Slot refuses.
int32_t Add32(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
}  // namespace

bool IrqService::SlotTable::Slot(int32_t s, uint32_t *address) const {
    const uint32_t size = uint32_t(frameSize);
    if (s < 0) return false;
    if (s < first) {
        *address = base + uint32_t(s) * size;
    } else if (s < Add32(first, second)) {
        *address = secondBase != 0 ? secondBase + (uint32_t(s) - uint32_t(first)) * size : base + uint32_t(s) * size;
    } else if (frameSize <= blockSize) {
        if (!blockList) return false;
        // With first 4 and second 2, slot 7 is list entry 1: its address is read from bytes 24 to
        // 27, low byte first.
        const uint32_t entry = (uint32_t(s) - uint32_t(first) - uint32_t(second)) * kBlockEntryBytes;
        const uint8_t *p = blockList + entry + kBlockEntryAddress;
        *address = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    } else {
        *address = base;
    }
    return true;
}

void IrqService::Attach(CaptureStatusBlock *block, const BoardInfo *record) {
    block_ = block;
    fields_ = 0;
    frames_ = 0;
    LearnLayout(record);
}

/* Where the capture's first frame went, and so where the following ones go:
 * the module has aimed the engine and filled the block before it attaches. */
void IrqService::LearnLayout(const BoardInfo *r) {
    layout_ = Layout::Block;
    const CaptureStatusBlock *b = block_;
    if (!b) return;
    start_ = int32_t(b->frameIndex);
    // A record that names another block says nothing about this capture, so the block's own fields
    // are used.
    if (!r || r->statusBlock != block_) return;
    const uint32_t a = b->dmaAddress;
    const uint32_t second = a + uint32_t(b->fieldOffset);
    const TargetSurface &screen = r->screenTarget;
    const uint32_t screenSize = uint32_t(int32_t(screen.height)) * uint32_t(screen.pitch);
    // The subtraction is unsigned: an address below the screen's base wraps to a huge value and
    // fails the same test.
    if (screen.baseAddress != r->bufferTarget.baseAddress && a - screen.baseAddress < screenSize) {
        layout_ = Layout::Screen;
        offsetA_ = a - screen.baseAddress;
        offsetB_ = second - screen.baseAddress;
        table_ = SlotTable();
        table_.base = screen.baseAddress;
        return;
    }
    const TargetSurface &buffer = r->bufferTarget;
    table_.base = buffer.baseAddress;
    table_.frameSize = int32_t(uint32_t(int32_t(buffer.height)) * uint32_t(buffer.pitch));
    table_.first = r->bufferFrames;
    table_.second = r->secondBufferFrames;
    table_.secondBase = r->secondBufferBase;
    table_.blockSize = r->blockSize;
    table_.blockList = r->blockList;
    pairedSlots_ = r->scanMode == kPairedScanMode;
    pitch_ = uint32_t(buffer.pitch);
    uint32_t slot = 0;
    if (!table_.Slot(pairedSlots_ ? start_ / 2 : start_, &slot)) return;
    layout_ = Layout::Table;
    // An odd index starts one pitch further into its slot. Taking that line off here lets
    // NextAddresses add it back for odd indexes only: index 5 is slot 2 plus a line, index 6 is
    // slot 3 without.
    const uint32_t oddLine = pairedSlots_ && (start_ & 1) ? pitch_ : 0;
    offsetA_ = a - slot - oddLine;
    offsetB_ = second - slot;
}

bool IrqService::NextAddresses(uint32_t *a, uint32_t *b) const {
    const CaptureStatusBlock *blk = block_;
    // Serve has already counted the finished frame in frames_, so k is the index of the next one.
    const int32_t k = Add32(start_, int32_t(frames_));
    switch (layout_) {
    case Layout::Screen:
        *a = table_.base + offsetA_;
        *b = table_.base + offsetB_;
        return true;
    case Layout::Table: {
        uint32_t slot = 0;
        if (!table_.Slot(pairedSlots_ ? k / 2 : k, &slot)) return false;
        *a = slot + offsetA_ + (pairedSlots_ && (k & 1) ? pitch_ : 0);
        *b = slot + offsetB_;
        return true;
    }
    case Layout::Block:
    default:
        // dmaAddress belongs to frame start_, so the address advances by frames_ while the limit
        // is tested on k.
        if (k < 0 || k >= int32_t(blk->bufferFrames)) return false;
        *a = blk->dmaAddress + frames_ * blk->frameBytes;
        *b = *a + uint32_t(blk->fieldOffset);
        return true;
    }
}

void IrqService::Serve() {
    volatile CaptureStatusBlock *b = block_;
    if (!b || b->active == 0) return;
    ++fields_;
    const int32_t perFrame = b->interlaced == 1 ? 2 : 1;
    const bool frameDone = fields_ % perFrame == 0;
    if (frameDone) {
        ++frames_;
        b->frameIndex = b->frameIndex + 1;
    }
    const bool allDone = fields_ >= int32_t(b->fieldsToCapture);
    // With interlaced 1 and fieldsToCapture 6, fields 2 and 4 aim the next frame and field 6 ends
    // the capture. A false AimNextFrame means no slot is left and falls through to the same
    // ending.
    if (!allDone && (!frameDone || AimNextFrame())) return;
    std::atomic_thread_fence(std::memory_order_release);
    b->active = 0;
    StopEngine();
}

bool IrqService::AimNextFrame() {
    uint32_t a = 0, second = 0;
    if (!NextAddresses(&a, &second)) return false;
    regs_.Write(kRegDmaAddrA, a);
    regs_.Write(kRegDmaAddrB, second);
    const uint32_t ctrlOffset = uint32_t(uint16_t(block_->paramHalfA));
    const uint32_t ctrl = regs_.Read(ctrlOffset);
    // While a busy bit is set, only the addresses change and the control register is left alone.
    if (!(ctrl & kCaptureBusyBits))
        regs_.Write(ctrlOffset, (ctrl & ~(kCaptureBusyBits | kCaptureStartBits)) | block_->paramWordB);
    return true;
}

void IrqService::StopEngine() {
    const uint32_t ctrlOffset = uint32_t(uint16_t(block_->paramHalfA));
    const uint32_t ctrl = regs_.Read(ctrlOffset);
    regs_.Write(ctrlOffset, ctrl & ~(kCaptureBusyBits | kCaptureStartBits));
}

}  // namespace vxvfio
