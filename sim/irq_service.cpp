/*
 * Follows one board's capture from field to field: it counts the fields written and, at each
 * frame's end, points the DMA engine at the next frame's slot or ends the capture. Attaching
 * resets the counts and works out once how slots are laid out and where in a slot the fields
 * start. Each interrupt then passes through delivery to the service step, which turns the start
 * index plus the finished frames into addresses by that layout.
 */
#include "irq_service.h"

#include <atomic>
#include <cstdio>

namespace vxsim {

namespace {
constexpr uint32_t kBlockEntryBytes = 16;
// Entry 2 of a list is therefore read at list + 2 * 16 + 8 = list + 40.
constexpr uint32_t kBlockEntryAddress = 8;
constexpr int32_t kPairedScanMode = 4;

/* Host values wrap in 32 bits, as on the board. */
int32_t add32(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}
} // namespace

// With first = 4 and second = 2, slots 0 to 3 lie in the first buffer, 4 and 5 in the second, and
// slot 6 is entry 0 of the block list.
SlotTable::Found SlotTable::slot(int32_t s, const HostMemory &memory, uint32_t *address,
                                 uint64_t *entryAddress) const
{
    const uint32_t size = uint32_t(frameSize);
    if (s < 0)
        return Found::None;
    if (s < first) {
        *address = base + uint32_t(s) * size;
    } else if (s < add32(first, second)) {
        *address = secondBase != 0 ? secondBase + (uint32_t(s) - uint32_t(first)) * size
                                   : base + uint32_t(s) * size;
    } else if (frameSize <= blockSize) {
        if (!blockList)
            return Found::None;
        /* Entry e of the list, read only where the host's buffers hold it. */
        const uint64_t e = uint64_t(uint32_t(s) - uint32_t(first) - uint32_t(second));
        // Summed in 64 bits so that a far entry cannot wrap round to a low bus address and pass
        // the check below; the narrowing cast after it relies on that check.
        const uint64_t at =
            uint64_t(HostMemory::busAddress(blockList)) + e * kBlockEntryBytes + kBlockEntryAddress;
        if (!memory.covers(at, 4)) {
            if (entryAddress)
                *entryAddress = at;
            return Found::Unreadable;
        }
        const uint8_t *p = HostMemory::hostPointer(uint32_t(at));
        *address =
            uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    } else {
        *address = base; /* too large for a block */
    }
    return Found::At;
}

IrqService::IrqService(Bridge &bridge, DmaEngine &engine, Trace &trace, const HostMemory &memory,
                       int board, uint8_t irqLine)
    : bridge_(bridge), engine_(engine), trace_(trace), memory_(memory), board_(board),
      irqLine_(irqLine)
{}

void IrqService::attach(CaptureStatusBlock *block)
{
    block_ = block;
    fields_ = 0;
    frames_ = 0;
    learnLayout();
}

/* Where the capture's first frame went, and so where the following ones
 * go. The module has prepared the block and aimed the engine before it
 * attaches the service. */
void IrqService::learnLayout()
{
    // Set first, so that each early return below leaves the block's own description in force.
    layout_ = Layout::Block;
    const CaptureStatusBlock *b = block_;
    if (!b)
        return;
    start_ = int32_t(b->frameIndex);
    const BoardInfo *r = record_;
    if (!r || r->statusBlock != block_)
        return;
    const uint32_t a = b->dmaAddress;
    const uint32_t second = a + uint32_t(b->fieldOffset);

    /* Aimed at the screen: inside its surface, or at its base when the
     * host gave it no size (the window then starts there). */
    const TargetSurface &screen = r->screenTarget;
    const uint32_t screenSize = uint32_t(int32_t(screen.height)) * uint32_t(screen.pitch);
    // The unsigned difference tests both ends at once: an address below the base wraps to a huge
    // value and fails. When both targets share a base, the capture counts as aimed at the buffer.
    if (screen.baseAddress != r->bufferTarget.baseAddress &&
        (a - screen.baseAddress < screenSize || a == screen.baseAddress)) {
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
    if (table_.slot(pairedSlots_ ? start_ / 2 : start_, memory_, &slot) != SlotTable::Found::At)
        return;
    layout_ = Layout::Table;
    // An odd start index already sits one line down. Taking that line out makes offsetA_ fit even
    // indexes, and nextAddresses adds it back for odd ones: start 5 gives slot 2 plus one pitch.
    const uint32_t oddLine = pairedSlots_ && (start_ & 1) ? pitch_ : 0;
    offsetA_ = a - slot - oddLine;
    offsetB_ = second - slot;
}

bool IrqService::nextAddresses(uint32_t *a, uint32_t *b)
{
    const CaptureStatusBlock *blk = block_;
    // serve has already counted the finished frame, so start 3 with one frame done gives index 4,
    // the next to fill.
    const int32_t k = add32(start_, int32_t(frames_));
    switch (layout_) {
    case Layout::Screen:
        *a = table_.base + offsetA_;
        *b = table_.base + offsetB_;
        return true;
    case Layout::Table: {
        uint32_t slot = 0;
        uint64_t entry = 0;
        const SlotTable::Found found =
            table_.slot(pairedSlots_ ? k / 2 : k, memory_, &slot, &entry);
        if (found == SlotTable::Found::Unreadable)
            unreadableEntry(k, entry);
        if (found != SlotTable::Found::At)
            return false;
        *a = slot + offsetA_ + (pairedSlots_ && (k & 1) ? pitch_ : 0);
        *b = slot + offsetB_;
        return true;
    }
    case Layout::Block:
    default:
        // The index is checked against the slot count, but the address steps from the first
        // frame's own address: with start 2 and 4 slots, index 3 lies one frameBytes further on
        // and index 4 ends the capture.
        if (k < 0 || k >= int32_t(blk->bufferFrames))
            return false;
        *a = blk->dmaAddress + frames_ * blk->frameBytes;
        *b = *a + uint32_t(blk->fieldOffset);
        return true;
    }
}

void IrqService::fieldCaptured()
{
    if ((bridge_.peek(reg::IrqEnable) & kEnableBits) != kEnableBits)
        return;
    deliver();
}

void IrqService::strayInterrupt()
{
    deliver();
}

void IrqService::deliver()
{
    // Counted before the lost test, so interrupts that never reach the service are included.
    ++interrupts_;
    if (lost_)
        return;
    // A doubled delivery runs the whole service step again, so one written field counts as two
    // while the block is active.
    for (int n = twice_ ? 2 : 1; n > 0; --n) {
        serve();
        if (sink_)
            sink_(sinkContext_, board_);
    }
}

void IrqService::serve()
{
    // Volatile keeps every access a real load or store, since the host may read or change the
    // block meanwhile.
    volatile CaptureStatusBlock *b = block_;
    const bool serving = b && b->active != 0;
    if (serving)
        ++fields_;
    trace_.record(board_, VXSIM_EV_IRQ_FIRE, irqLine_, serving ? uint32_t(fields_) : 0);
    if (!serving)
        return;

    const int32_t perFrame = b->interlaced == 1 ? 2 : 1;
    const bool frameDone = fields_ % perFrame == 0;
    if (frameDone) {
        ++frames_;
        b->frameIndex = b->frameIndex + 1;
    }
    const bool allDone = fields_ >= int32_t(b->fieldsToCapture);
    // aimNextFrame runs only when a frame is complete and more fields are due; if it fails,
    // control falls through to the same ending as a full count.
    if (!allDone && (!frameDone || aimNextFrame()))
        return;
    /* The host reads active, then frameIndex: the count is final first. */
    std::atomic_thread_fence(std::memory_order_release);
    b->active = 0;
    engine_.stop();
    trace_.record(board_, VXSIM_EV_IRQ_DONE, 0, b->frameIndex,
                  allDone ? 0 : VXSIM_F_IRQ_OUT_OF_SLOTS);
}

void IrqService::unreadableEntry(int32_t frameIndex, uint64_t entryAddress)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "interrupt service of board %d: the block-list entry of frame index %d (bus "
                  "address 0x%08llX) is outside every host buffer: capture ended",
                  board_, int(frameIndex), static_cast<unsigned long long>(entryAddress));
    trace_.fault(board_, VXSIM_FAULT_BLOCK_LIST, text);
}

bool IrqService::aimNextFrame()
{
    uint32_t a = 0, second = 0;
    if (!nextAddresses(&a, &second))
        return false;
    // Both addresses are stored before any restart, so a new one-shot starts with them; a busy
    // engine is left running.
    bridge_.store(reg::DmaAddrA, a);
    bridge_.store(reg::DmaAddrB, second);
    trace_.record(board_, VXSIM_EV_IRQ_REARM, a, second);
    if (!engine_.busy())
        engine_.startOneShot();
    return true;
}

} // namespace vxsim
