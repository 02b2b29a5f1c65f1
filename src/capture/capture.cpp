// Frame capture: aim the bridge's DMA engine at a frame slot of a host
// destination, start it one-shot (polled or interrupt-driven through the
// status block) or continuously, report progress, stop.
#include "capture/capture.h"
#include "capture/signal.h"
#include "core/status_block.h"
#include "frontend/frontend.h"
#include "hw/registers.h"
#include "hw/vxio.h"
#include "params/params.h"
#include "platform/winapi.h"

namespace {

constexpr uint8_t START_ONESHOT = 1;
constexpr uint8_t START_CONTINUOUS = 255;
constexpr uint8_t IRQ_DRIVEN = 64;
constexpr int16_t STATUS_ACTIVE = 64;
constexpr uint32_t kBlockEntryBytes = 16;
constexpr uint32_t kBlockEntryAddress = 8;

// height x pitch, the bytes of one frame slot.
int32_t FrameSize(const TargetSurface *dest) { return MulWrap(dest->height, dest->pitch); }

// The frame slot s of a destination. The buffer destination may span the
// first buffer, a second buffer and a list of single-frame blocks. False
// when s names no slot: a negative index, or a block-list slot without a
// block list.
bool SlotAddress(const BoardInfo *board, const TargetSurface *dest, int32_t s, uint32_t *address) {
    const int32_t frameSize = FrameSize(dest);
    const uint32_t step = static_cast<uint32_t>(s) * static_cast<uint32_t>(frameSize);
    if (s < 0) return false;
    if (dest->baseAddress != board->bufferTarget.baseAddress) {
        *address = dest->baseAddress + step;
        return true;
    }
    const int32_t first = board->bufferFrames, second = board->secondBufferFrames;
    if (s < first) {
        *address = dest->baseAddress + step;
    } else if (s < AddWrap(first, second)) {
        *address = board->secondBufferBase != 0 ? board->secondBufferBase + static_cast<uint32_t>(SubWrap(s, first)) *
                                                                                static_cast<uint32_t>(frameSize)
                                                : dest->baseAddress + step;
    } else if (frameSize <= board->blockSize) {
        if (board->blockList == nullptr) return false;
        // The host keeps the list as long as the indexes it uses; the entry's
        // address is formed as a bus address would be, without pointer overflow.
        const uint32_t offset = static_cast<uint32_t>(SubWrap(SubWrap(s, first), second)) * kBlockEntryBytes;
        const uint8_t *entry =
            reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(board->blockList) + offset);
        *address = static_cast<uint32_t>(entry[kBlockEntryAddress]) |
                   static_cast<uint32_t>(entry[kBlockEntryAddress + 1]) << 8 |
                   static_cast<uint32_t>(entry[kBlockEntryAddress + 2]) << 16 |
                   static_cast<uint32_t>(entry[kBlockEntryAddress + 3]) << 24;
    } else {
        *address = dest->baseAddress;  // too large for a block: the first slot
    }
    return true;
}

int32_t SlotIndex(const BoardInfo *board, int32_t frameIndex) {
    return board->scanMode == SCAN_PAIRED ? frameIndex / 2 : frameIndex;
}

void PrepareStatusBlock(BoardHandle *handle, int32_t frameIndex) {
    BoardInfo *board = handle->board;
    volatile CaptureStatusBlock *block = board->statusBlock;
    const uint16_t interlaced = ScanModeInterlaced(board->scanMode);
    block->active = STATUS_ACTIVE;
    block->frameIndex = static_cast<uint32_t>(frameIndex);
    block->bufferFrames = static_cast<uint32_t>(board->bufferFrames);
    block->slotId = StatusSlotId(board);
    block->isrWord = 0;
    block->interlaced = interlaced;
    block->fieldsToCapture =
        static_cast<int16_t>((interlaced ? 2u : 1u) * (static_cast<uint32_t>(board->frameCount) + 1));
    block->fieldsPerFrame = AddWrap(board->frameBase, frameIndex);
}

}  // namespace

bool FrameSlotAddress(const BoardInfo *board, const TargetSurface *dest, int32_t frameIndex, uint32_t *address) {
    return SlotAddress(board, dest, SlotIndex(board, frameIndex), address);
}

// The scan mode lays the two fields out in the slot.
void AimCapture(BoardHandle *handle, const TargetSurface *dest, int32_t frameIndex, uint32_t slot) {
    BoardInfo *board = handle->board;
    const int32_t frameSize = FrameSize(dest);
    const RECT &r = dest->targetRect;
    const uint32_t pitch = static_cast<uint32_t>(dest->pitch);
    const uint32_t w =
        slot + static_cast<uint32_t>(r.top) * pitch + static_cast<uint32_t>(r.left) * dest->bytesPerPixel;
    const uint32_t width = static_cast<uint32_t>(SubWrap(r.right, r.left)) * dest->bytesPerPixel;
    const bool swap = High16(static_cast<uint32_t>(board->fieldOrder)) == 1;

    uint32_t a = w, b = w, skip = pitch - width;
    switch (board->scanMode) {
    case SCAN_INTERLEAVED:
        skip = 2 * pitch - width;
        a = swap ? w + pitch : w;
        b = swap ? w : w + pitch;
        break;
    case SCAN_ALTERNATE: skip = 2 * pitch - width; break;
    case SCAN_STACKED: {
        const uint32_t half = static_cast<uint32_t>(MulWrap(SubWrap(r.bottom, r.top), dest->pitch) / 2);
        a = swap ? w + half : w;
        b = swap ? w : w + half;
        break;
    }
    case SCAN_PAIRED:
        skip = 2 * pitch - width;
        a = w + ((frameIndex & 1) ? pitch : 0) + (swap ? pitch : 0);
        b = swap ? w : w + pitch;
        break;
    default: break;
    }
    RegWrite(handle, REG_DMA_ADDR_A, a);
    RegWrite(handle, REG_DMA_ADDR_B, b);
    RegWrite(handle, REG_DMA_PITCH, (skip & 0xFFFF) | skip << 16);

    volatile CaptureStatusBlock *block = board->statusBlock;
    block->dmaAddress = a;
    block->dmaAddressCopy = a;
    block->fieldOffset = static_cast<int32_t>(b - a);
    block->frameBytes = static_cast<uint32_t>(frameSize);
}

extern "C" VXTB23_EXPORT int32_t VXAPI CaptureSingleTo(BoardHandle *handle, int32_t target, int32_t frameIndex) {
    if (handle == nullptr) return -1;
    BoardInfo *board = handle->board;
    const TargetSurface *dest;
    if (target == TARGET_SCREEN) {
        dest = &board->screenTarget;
        frameIndex = 0;
    } else if (target == TARGET_BUFFER) {
        dest = &board->bufferTarget;
    } else {
        return -1;
    }
    // A frame index that names no slot would aim the engine outside the
    // host's buffers: refused before anything is written.
    uint32_t slot;
    if (!FrameSlotAddress(board, dest, frameIndex, &slot)) return -1;

    const bool irq = board->irqCapture == IRQ_DRIVEN;
    if (board->liveFlag != 0) {
        RefreshHdDecoder(handle);
        UpdateCaptureWindow(handle, target);
        if (irq) PrepareStatusBlock(handle, frameIndex);
    }
    AimCapture(handle, dest, frameIndex, slot);

    RegWrite(handle, REG_I2C, I2C_CAPTURE_IDLE);
    RegWrite(handle, REG_IRQ_ENABLE, 0);
    const uint32_t ctrl = RegRead(handle, REG_CAPTURE_CTRL) & ~CAPTURE_MODE_MASK;

    if (board->captureStart == START_ONESHOT) {
        handle->captureState = 1;
        if (irq) {
            CaptureStatusBlock *block = board->statusBlock;
            SetIRQNum(static_cast<uint16_t>(static_cast<volatile CaptureStatusBlock *>(block)->active), block);
            RegWrite(handle, REG_CAPTURE_CTRL, ctrl | CAPTURE_ONESHOT);
            RegWrite(handle, REG_IRQ_ENABLE, IRQ_CAPTURE);
            if (board->noWait <= 0) {
                // Let the capture settle on a field boundary.
                if (board->liveFlag != 0 && TwoFieldScan(board->scanMode)) {
                    WaitSignalEvent(handle, SE_PARITY_ONE, 40);
                    WaitSignalEvent(handle, SE_PARITY_ZERO, 40);
                }
                Sleep(5);
            }
        } else {
            RegWrite(handle, REG_CAPTURE_CTRL, ctrl | CAPTURE_ONESHOT);
        }
        board->captureStartTick = GetTickCountVx();
        return 1;
    }
    if (board->captureStart == START_CONTINUOUS) {
        handle->captureState = -1;
        const bool oneFieldBit =
            (board->scanMode == SCAN_ONE_FIELD || board->scanMode == SCAN_ALTERNATE) && (board->frameCount & 1);
        RegWrite(handle, REG_CAPTURE_CTRL, ctrl | (oneFieldBit ? CAPTURE_CONTINUOUS_ODD : CAPTURE_CONTINUOUS));
        return 1;
    }
    return 0;
}

extern "C" VXTB23_EXPORT int32_t VXAPI GetCaptureStatus(BoardHandle *handle) {
    if (handle == nullptr) return 0;
    if (handle->captureState != 1) return handle->captureState;
    BoardInfo *board = handle->board;
    if (board->irqCapture == IRQ_DRIVEN) {
        // Updated by the interrupt service while the capture runs: it
        // advances frameIndex and then clears active. Reading active first
        // makes the count of a capture seen as finished its final one.
        volatile CaptureStatusBlock *block = board->statusBlock;
        const int16_t active = block->active;
        board->capturedCount = static_cast<int32_t>(block->frameIndex + 1);
        if (active != 0) return 1;
        handle->captureState = 0;
        return 0;
    }
    return (RegRead(handle, REG_CAPTURE_CTRL) & CAPTURE_BUSY_MASK) ? 1 : 0;
}

extern "C" VXTB23_EXPORT int32_t VXAPI StopCapture(BoardHandle *handle) {
    if (handle == nullptr) return 0;
    BoardInfo *board = handle->board;
    RegWrite(handle, REG_CAPTURE_CTRL, RegRead(handle, REG_CAPTURE_CTRL) & ~CAPTURE_MODE_MASK);
    handle->captureState = 0;
    // Let the field in flight end, then the engine drain.
    WaitSignalEvent(handle, SE_PARITY_ZERO, 60);
    WaitSignalEvent(handle, SE_PARITY_ONE, 60);
    const uint32_t t0 = GetTickCountVx();
    while ((RegRead(handle, REG_CAPTURE_CTRL) & CAPTURE_BUSY_MASK) != 0 && GetTickCountVx() - t0 <= 20) {
    }
    Sleep(TwoFieldScan(board->scanMode) ? 40 : 20);
    RegWrite(handle, REG_IRQ_ENABLE, 0);
    SetIRQNum(0, board->statusBlock);
    static_cast<volatile CaptureStatusBlock *>(board->statusBlock)->isrWord = 0;
    return 1;
}
