/*
 * The platform's interrupt service for one board, as SetIRQNum attaches
 * it. The board raises an interrupt for every field its DMA engine writes
 * while REG_IRQ_ENABLE has bits 3 and 4 set (24); the service then works
 * on the attached CaptureStatusBlock:
 *
 *   - it does nothing while `active` is 0;
 *   - it counts fields; every `interlaced == 1 ? 2 : 1` fields complete a
 *     frame and advance `frameIndex`;
 *   - when `fieldsToCapture` fields are counted it sets `active` to 0 and
 *     stops the engine (a one-shot of a non-interlaced capture would
 *     otherwise write its second field after the end);
 *   - otherwise, at the end of every frame, it aims the engine at the next
 *     frame index (the capture's index at attach, plus the frames done)
 *     and restarts the one-shot when the engine has finished its own. A
 *     non-interlaced frame being one field, its successor is the
 *     one-shot's second field, which the engine takes from the new
 *     REG_DMA_ADDR_B.
 *
 * Where the next frame goes. When the host's record is known (the board's
 * host record, and its statusBlock is the attached block) the service
 * takes the slot from the record's frame slot table, as the host laid it
 * out: slot s of the first buffer, the second buffer (or, without a base,
 * the first buffer continued), the block list's entry, or the first slot
 * for frames larger than a block; in scan mode 4 two frame indexes share
 * slot s / 2, the odd one a line lower. The capture's first frame gives
 * where in its slot the fields start, and every following frame starts
 * at the same place in its own slot. A capture aimed at the screen target
 * stays on its one slot. Without the record the block alone describes the
 * slots: `bufferFrames` slots of `frameBytes`, the capture's first frame
 * in slot `frameIndex`.
 *
 * A frame index past the slots described (past the buffers with no block
 * list to take it, or past `bufferFrames` without the record) ends the
 * capture there: the service sets `active` to 0 with `frameIndex`
 * counting the frames captured, stops the engine, and traces
 * VXSIM_EV_IRQ_DONE with VXSIM_F_IRQ_OUT_OF_SLOTS. Nothing is written
 * outside the host's slots and nothing is overwritten.
 *
 * The service reads nothing of the host's but the record, the block and
 * the block list's entries, and an entry only where the host's registered
 * buffers hold it (HostMemory): a list the host did not register, or an
 * entry past its end (a frame index far beyond the list), is a record the
 * service cannot follow. It records VXSIM_FAULT_BLOCK_LIST and ends the
 * capture as when the slots run out.
 *
 * Every attach starts the count again. After a detach the block is never
 * touched. The block's fields are written with plain 16- and 32-bit
 * stores, as the host reads them, `frameIndex` before `active`. In
 * virtual time the service runs from the clock's timers as the clock
 * advances; in real time from the timer thread, beside the host's threads.
 */
#ifndef VXSIM_IRQ_SERVICE_H
#define VXSIM_IRQ_SERVICE_H

#include <cstdint>

#include "bridge.h"
#include "dma_engine.h"
#include "host_memory.h"
#include "trace.h"
#include "vxtb23.h"

namespace vxsim {

/* The host's frame slot table, copied from its record at attach. */
struct SlotTable {
    uint32_t base = 0; /* bufferTarget.baseAddress */
    int32_t frameSize = 0;
    int32_t first = 0, second = 0;
    uint32_t secondBase = 0;
    int32_t blockSize = 0;
    const uint8_t *blockList = nullptr;

    enum class Found { At, None, Unreadable };
    /* The address of slot s: None when the table names no such slot,
     * Unreadable when its block-list entry lies outside the host buffers
     * (*entryAddress then says where). */
    Found slot(int32_t s, const HostMemory &memory, uint32_t *address,
               uint64_t *entryAddress = nullptr) const;
};

class IrqService {
public:
    static constexpr uint32_t kEnableBits = 24; /* REG_IRQ_ENABLE bits 3 and 4 */

    IrqService(Bridge &bridge, DmaEngine &engine, Trace &trace, const HostMemory &memory, int board,
               uint8_t irqLine);

    void attach(CaptureStatusBlock *block);
    /* The record the host drives this board with (NULL: none known). It
     * is read at each attach, while the host is inside SetIRQNum. */
    void setHostRecord(const BoardInfo *record) { record_ = record; }
    const BoardInfo *hostRecord() const { return record_; }
    void detach() { block_ = nullptr; }
    CaptureStatusBlock *block() const { return block_; }

    /* The engine wrote a field. */
    void fieldCaptured();
    /* An interrupt the board raises on its own, whatever REG_IRQ_ENABLE
     * holds (a stray interrupt: the IRQ_STRAY fault). */
    void strayInterrupt();

    /* Delivery faults (vxsim.h, injected faults): interrupts that never
     * reach the service, or reach it twice. */
    void setLost(bool on) { lost_ = on; }
    /* The pin as another platform sees it (vxsim_board_set_irq_sink). */
    void setSink(void (*sink)(void *, int), void *context)
    {
        sink_ = sink;
        sinkContext_ = context;
    }
    void setTwice(bool on) { twice_ = on; }

    /* Interrupts raised since the board was created. */
    uint32_t interrupts() const { return interrupts_; }

private:
    enum class Layout { Block, Table, Screen };

    void deliver();
    void serve();
    /* Aims the engine at the frame after `frames_` frames; false when the
     * described slots hold no such frame. */
    bool aimNextFrame();
    bool nextAddresses(uint32_t *a, uint32_t *b);
    /* A block-list entry it cannot read: the fault recorded. */
    void unreadableEntry(int32_t frameIndex, uint64_t entryAddress);
    void learnLayout();

    Bridge &bridge_;
    DmaEngine &engine_;
    Trace &trace_;
    const HostMemory &memory_;
    int board_;
    uint8_t irqLine_;
    CaptureStatusBlock *block_ = nullptr;
    const BoardInfo *record_ = nullptr;
    Layout layout_ = Layout::Block;
    SlotTable table_;
    bool pairedSlots_ = false; /* scan mode 4: two frame indexes per slot */
    uint32_t pitch_ = 0;
    int32_t start_ = 0;                  /* frameIndex at attach */
    uint32_t offsetA_ = 0, offsetB_ = 0; /* field starts within the slot */
    int32_t fields_ = 0;                 /* counted since attach */
    uint32_t frames_ = 0;                /* completed since attach */
    uint32_t interrupts_ = 0;
    bool lost_ = false;
    bool twice_ = false;
    void (*sink_)(void *, int) = nullptr;
    void *sinkContext_ = nullptr;
};

} // namespace vxsim

#endif
