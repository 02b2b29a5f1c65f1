/*
 * The interrupt service of the VFIO platform: what SetIRQNum(64, block)
 * attaches to a board's interrupt, run by the board's interrupt thread at
 * every interrupt (one per field the DMA engine has written), before the
 * line is unmasked. It does what docs/host-obligations.md asks of the
 * platform's service, through the board's registers:
 *
 *   - nothing while the block's `active` is 0;
 *   - it counts fields; every `interlaced == 1 ? 2 : 1` fields complete a
 *     frame and advance `frameIndex`;
 *   - when `fieldsToCapture` fields are counted it sets `active` to 0 and
 *     stops the engine (REG_CAPTURE_CTRL, the block's `paramHalfA`, with its
 *     start bits cleared);
 *   - otherwise, at the end of every frame, it writes the next frame's two
 *     field addresses to REG_DMA_ADDR_A and B and, once the engine is no
 *     longer busy (bits 2..5), restarts the one-shot with the block's start
 *     bits (`paramWordB`).
 *
 * The next frame's slot comes from the host's record (the record given to
 * the fill call, whose statusBlock is the attached block): the first
 * buffer, the second buffer, the block list's entry, or the first slot for
 * frames larger than a block, two frame indexes a slot in scan mode 4, the
 * screen target's one slot for a capture aimed there. Without the record
 * the block alone describes `bufferFrames` slots of `frameBytes`. A frame
 * index past the slots described ends the capture there (active 0,
 * frameIndex the frames captured, the engine stopped): nothing is written
 * outside the host's slots.
 *
 * Every attach starts the count again; after a detach the block is never
 * touched. `frameIndex` is written before `active`.
 */
#ifndef VXVFIO_IRQ_SERVICE_H
#define VXVFIO_IRQ_SERVICE_H

#include <cstdint>

#include "vxtb23.h"

namespace vxvfio {

/* The registers the service touches, at byte offsets of the window. */
constexpr uint32_t kRegDmaAddrA = 0;
constexpr uint32_t kRegDmaAddrB = 4;
constexpr uint32_t kCaptureBusyBits = 0x3C;  /* REG_CAPTURE_CTRL bits 2..5 */
constexpr uint32_t kCaptureStartBits = 0x0F; /* continuous 0, 1; one-shot 2, 3 */

class RegisterPort {
public:
    virtual uint32_t Read(uint32_t offset) = 0;
    virtual void Write(uint32_t offset, uint32_t value) = 0;

protected:
    ~RegisterPort() = default;
};

class IrqService {
public:
    explicit IrqService(RegisterPort &regs) : regs_(regs) {}

    void Attach(CaptureStatusBlock *block, const BoardInfo *record);
    void Detach() { block_ = nullptr; }
    CaptureStatusBlock *block() const { return block_; }

    /* One interrupt: the engine wrote a field. */
    void Serve();

private:
    enum class Layout { Block, Table, Screen };
    struct SlotTable {
        uint32_t base = 0;
        int32_t frameSize = 0, first = 0, second = 0;
        uint32_t secondBase = 0;
        int32_t blockSize = 0;
        const uint8_t *blockList = nullptr;
        bool Slot(int32_t s, uint32_t *address) const;
    };

    void LearnLayout(const BoardInfo *record);
    bool NextAddresses(uint32_t *a, uint32_t *b) const;
    bool AimNextFrame();
    void StopEngine();

    RegisterPort &regs_;
    CaptureStatusBlock *block_ = nullptr;
    Layout layout_ = Layout::Block;
    SlotTable table_;
    bool pairedSlots_ = false;
    uint32_t pitch_ = 0;
    int32_t start_ = 0;
    uint32_t offsetA_ = 0, offsetB_ = 0;
    int32_t fields_ = 0;
    uint32_t frames_ = 0;
};

}  // namespace vxvfio

#endif
