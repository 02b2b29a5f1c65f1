/*
 * Models the bridge's registers as an array of 32-bit words, with the special cases gathered in
 * peek and writeOther. Host reads go through peek, so looking at a register and reading it give
 * the same value. The line levels depend on REG_I2C and REG_SELECT together, so a write to either,
 * and a reset, ends in applyLines. An indirect register gets its value from REG_DATA through
 * latch, which REG_COMMIT triggers on the plain bridge and a change of REG_SELECT on the probed
 * one.
 */
#include "bridge.h"

#include <cstdio>

namespace vxsim {

const char *reg::name(uint32_t offset)
{
    switch (offset) {
    case DmaAddrA:
        return "DMA_ADDR_A";
    case DmaAddrB:
        return "DMA_ADDR_B";
    case DmaPitch:
        return "DMA_PITCH";
    case I2c:
        return "I2C";
    case CaptureCtrl:
        return "CAPTURE_CTRL";
    case Select:
        return "SELECT";
    case Data:
        return "DATA";
    case IrqEnable:
        return "IRQ_ENABLE";
    case Status:
        return "STATUS";
    case Probe:
        return "PROBE";
    case Commit:
        return "COMMIT";
    default:
        return nullptr;
    }
}

// The revision is cut to three bits because peek shifts it to bits 27..29: 7 becomes 0x38000000,
// and a larger number would spill into bits 30 and 31.
Bridge::Bridge(Variant variant, uint32_t revision, I2cBus &bus, const Clock &clock, Trace &trace,
               int board)
    : variant_(variant), revision_(revision & 7), bus_(bus), clock_(clock), trace_(trace),
      board_(board)
{
    reset();
}

void Bridge::reset()
{
    regs_.fill(0);
    indirect_.fill(0);
    // Stored directly, without the hook, so a reset does not by itself tell the DMA engine
    // anything.
    at(reg::CaptureCtrl) = captureCtrlReset_;
    applyLines();
}

uint32_t Bridge::read(uint32_t offset)
{
    const uint32_t value = peek(offset);
    // The value is taken before the flip, so the first read after the fault is set gives 0 and the
    // second all ones. Flipping here keeps peek free of side effects.
    if (offset == reg::Status && statusFault_ == StatusFault::Toggle)
        toggleOnes_ = !toggleOnes_;
    return value;
}

uint32_t Bridge::peek(uint32_t offset) const
{
    switch (offset) {
    case reg::I2c:
        return (bus_.sda() ? kI2cSdaSensed : 0) |
               (i2cStatus_ || i2cStatusFault_ ? kI2cStatusFlag : 0);
    case reg::Status: {
        switch (statusFault_) {
        case StatusFault::Zero:
            return 0;
        case StatusFault::Ones:
            return 0xFFFFFFFFu;
        case StatusFault::Toggle:
            return toggleOnes_ ? 0xFFFFFFFFu : 0;
        case StatusFault::None:
            break;
        }
        uint32_t v = statusBits_;
        if (statusSource_)
            v |= statusSource_();
        if (variant_ == Variant::Plain)
            v |= revision_ << kStatusRevisionShift;
        return v;
    }
    case reg::Probe:
        return variant_ == Variant::Probed ? at(reg::Probe) : 0;
    default:
        return at(offset);
    }
}

void Bridge::writeOther(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case reg::Select: {
        // The old word is saved before it is overwritten because the probed bridge latches on the
        // change: 0x0003000C followed by 0x0000000C puts REG_DATA into indirect register 3.
        const uint32_t previous = at(offset);
        at(offset) = value;
        applyLines();
        const uint32_t index = (previous >> kSelIndexShift) & kSelIndexMask;
        const uint32_t drivers = kSelSclDriver | kSelSdaDriver;
        if (variant_ == Variant::Probed && value == kProbedLatchSelect &&
            (previous & drivers) == drivers && index >= 1 && index < kIndirectCount)
            latch(index);
        break;
    }
    case reg::CaptureCtrl:
        // Stored before the hook runs, since the hook may correct bits of this register through
        // setCaptureCtrlBits; storing afterwards would undo that.
        at(offset) = value;
        if (captureCtrlHook_)
            captureCtrlHook_(value);
        break;
    case reg::Status:
        break; /* read only */
    case reg::Probe:
        if (variant_ == Variant::Probed)
            at(offset) = value;
        break;
    case reg::Commit:
        at(offset) = value;
        if (variant_ == Variant::Plain && value == 0) {
            const uint32_t select = at(reg::Select);
            const uint32_t index = (select >> kSelIndexShift) & kSelIndexMask;
            // The index field has four bits but there are five registers, so 5..15 are reported as
            // a fault and nothing is latched.
            if (index < kIndirectCount) {
                latch(index);
            } else {
                char text[96];
                std::snprintf(text, sizeof text,
                              "indirect commit to index %u (REG_SELECT 0x%08X): no such register",
                              unsigned(index), unsigned(select));
                trace_.fault(board_, VXSIM_FAULT_INDIRECT_INDEX, text);
            }
        }
        break;
    default:
        at(offset) = value;
        break;
    }
}

// Changes the masked bits alone and does not call the hook, so a model can use it from inside that
// hook without recursion.
void Bridge::setCaptureCtrlBits(uint32_t mask, uint32_t bits)
{
    uint32_t &r = at(reg::CaptureCtrl);
    r = (r & ~mask) | (bits & mask);
}

// Callers must have checked that index is below kIndirectCount; it is used here unchecked.
void Bridge::latch(uint32_t index)
{
    const uint32_t value = at(reg::Data);
    indirect_[index] = value;
    VxSimCommit c;
    c.timeNs = clock_.now();
    c.index = int32_t(index);
    c.value = value;
    commits_.push(c);
    trace_.record(board_, VXSIM_EV_COMMIT, index, value);
}

} // namespace vxsim
