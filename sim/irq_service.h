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
 *     one: after k frames REG_DMA_ADDR_A = dmaAddress + k * frameBytes and
 *     REG_DMA_ADDR_B = that + fieldOffset, and it restarts the one-shot
 *     when the engine has finished its own. A non-interlaced frame being
 *     one field, its successor is the one-shot's second field, which the
 *     engine takes from the new REG_DMA_ADDR_B.
 *
 * Every attach starts the count again. After a detach the block is never
 * touched. The block's fields are written with plain 16- and 32-bit
 * stores, as the host reads them. In virtual time the service runs from
 * the clock's timers as the clock advances; in real time from the timer
 * thread, beside the host's threads.
 */
#ifndef VXSIM_IRQ_SERVICE_H
#define VXSIM_IRQ_SERVICE_H

#include <cstdint>

#include "bridge.h"
#include "dma_engine.h"
#include "trace.h"
#include "vxtb23.h"

namespace vxsim {

class IrqService {
public:
    static constexpr uint32_t kEnableBits = 24; /* REG_IRQ_ENABLE bits 3 and 4 */

    IrqService(Bridge &bridge, DmaEngine &engine, Trace &trace, int board, uint8_t irqLine);

    void attach(CaptureStatusBlock *block);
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
    void setTwice(bool on) { twice_ = on; }

    /* Interrupts raised since the board was created. */
    uint32_t interrupts() const { return interrupts_; }

private:
    void deliver();
    void serve();
    void aimNextFrame();

    Bridge &bridge_;
    DmaEngine &engine_;
    Trace &trace_;
    int board_;
    uint8_t irqLine_;
    CaptureStatusBlock *block_ = nullptr;
    int32_t fields_ = 0;  /* counted since attach */
    uint32_t frames_ = 0; /* completed since attach */
    uint32_t interrupts_ = 0;
    bool lost_ = false;
    bool twice_ = false;
};

} // namespace vxsim

#endif
