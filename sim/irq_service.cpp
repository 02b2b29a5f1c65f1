#include "irq_service.h"

namespace vxsim {

IrqService::IrqService(Bridge &bridge, DmaEngine &engine, Trace &trace, int board,
                       uint8_t irqLine)
    : bridge_(bridge), engine_(engine), trace_(trace), board_(board), irqLine_(irqLine)
{
}

void IrqService::attach(CaptureStatusBlock *block)
{
    block_ = block;
    fields_ = 0;
    frames_ = 0;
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
    ++interrupts_;
    if (lost_)
        return;
    serve();
    if (twice_)
        serve();
}

void IrqService::serve()
{
    CaptureStatusBlock *b = block_;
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
    if (fields_ >= int32_t(b->fieldsToCapture)) {
        b->active = 0;
        engine_.stop();
        trace_.record(board_, VXSIM_EV_IRQ_DONE, 0, b->frameIndex);
        return;
    }
    if (frameDone)
        aimNextFrame();
}

void IrqService::aimNextFrame()
{
    const CaptureStatusBlock *b = block_;
    const uint32_t a = b->dmaAddress + frames_ * b->frameBytes;
    const uint32_t second = a + uint32_t(b->fieldOffset);
    bridge_.store(reg::DmaAddrA, a);
    bridge_.store(reg::DmaAddrB, second);
    trace_.record(board_, VXSIM_EV_IRQ_REARM, a, second);
    if (!engine_.busy())
        engine_.startOneShot();
}

} // namespace vxsim
