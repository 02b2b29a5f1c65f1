/*
 * The board's PCI bridge as its 4 KiB register window shows it.
 *
 * Direct registers store what is written and read it back, except:
 *   REG_I2C       write: bit 0 SCL level, bit 1 SDA level (other bits kept
 *                 but not wired); read: bit 2 SDA as sensed on the bus,
 *                 bit 0 the bridge's I2C status flag
 *   REG_SELECT    bits 2 and 3 switch the SCL and SDA line drivers on
 *                 (off = line released); bits 16..19 index an indirect
 *                 register
 *   REG_STATUS    read only: what the status source (the board's video
 *                 input, video_source.h) measures, the bits tests set,
 *                 and on the plain bridge the revision in bits 27..29
 *   REG_PROBE     scratch register on the probed bridge; reads 0 on the
 *                 plain one
 *   REG_COMMIT    the plain bridge latches REG_DATA into the indirect
 *                 register that REG_SELECT indexes when 0 is written here
 *   REG_CAPTURE_CTRL  stored, then handed to the DMA engine (dma_engine.h),
 *                 which sets bits 2..5 to its busy state
 * The probed bridge has no commit register: it latches when REG_SELECT is
 * rewritten to 12 (drivers only) after a select word that named an index
 * 1..4 with both drivers on.
 */
#ifndef VXSIM_BRIDGE_H
#define VXSIM_BRIDGE_H

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "clock.h"
#include "i2c_bus.h"
#include "ring.h"
#include "trace.h"
#include "vxsim.h"

namespace vxsim {

namespace reg {
constexpr uint32_t DmaAddrA = VXSIM_REG_DMA_ADDR_A;
constexpr uint32_t DmaAddrB = VXSIM_REG_DMA_ADDR_B;
constexpr uint32_t DmaPitch = VXSIM_REG_DMA_PITCH;
constexpr uint32_t I2c = VXSIM_REG_I2C;
constexpr uint32_t CaptureCtrl = VXSIM_REG_CAPTURE_CTRL;
constexpr uint32_t Select = VXSIM_REG_SELECT;
constexpr uint32_t Data = VXSIM_REG_DATA;
constexpr uint32_t IrqEnable = VXSIM_REG_IRQ_ENABLE;
constexpr uint32_t Status = VXSIM_REG_STATUS;
constexpr uint32_t Probe = VXSIM_REG_PROBE;
constexpr uint32_t Commit = VXSIM_REG_COMMIT;
/* A direct register's name (vxsim_reg_name), or nullptr. */
const char *name(uint32_t offset);
} // namespace reg

/* REG_I2C */
constexpr uint32_t kI2cSclLevel = 1u << 0;   /* write */
constexpr uint32_t kI2cSdaLevel = 1u << 1;   /* write */
constexpr uint32_t kI2cStatusFlag = 1u << 0; /* read */
constexpr uint32_t kI2cSdaSensed = 1u << 2;  /* read */
/* REG_SELECT */
constexpr uint32_t kSelSclDriver = 1u << 2;
constexpr uint32_t kSelSdaDriver = 1u << 3;
constexpr unsigned kSelIndexShift = 16;
constexpr uint32_t kSelIndexMask = 0xFu;
/* REG_STATUS (plain bridge) */
constexpr unsigned kStatusRevisionShift = 27;

class Bridge {
public:
    enum class Variant { Plain, Probed };
    static constexpr uint32_t kWindowSize = 0x1000;
    static constexpr int kIndirectCount = 5;
    /* What the probed bridge's REG_SELECT must be rewritten to, to latch. */
    static constexpr uint32_t kProbedLatchSelect = kSelSclDriver | kSelSdaDriver;

    Bridge(Variant variant, uint32_t revision, I2cBus &bus, const Clock &clock, Trace &trace,
           int board);

    /* Host accesses; offset is 4-byte aligned and inside the window. */
    uint32_t read(uint32_t offset);
    VXSIM_ALWAYS_INLINE void write(uint32_t offset, uint32_t value)
    {
        if (offset == reg::I2c) { /* the bit-banged bus: most writes */
            at(offset) = value;
            applyLines();
            return;
        }
        writeOther(offset, value);
    }
    /* What a read would return, without any side effect. */
    uint32_t peek(uint32_t offset) const;

    /* Bus reset: registers to their reset values (drivers off, so both
     * lines released), indirect registers 0. */
    void reset();
    void setCaptureCtrlResetValue(uint32_t value) { captureCtrlReset_ = value; }

    /* Hooks for tests and for the models that drive these bits. */
    void setI2cStatus(bool on) { i2cStatus_ = on; }
    /* Faults (vxsim.h, injected faults): the I2C status flag stuck set, and
     * REG_STATUS stuck at 0, at all ones, or toggling between the two at
     * every read. */
    enum class StatusFault { None, Zero, Ones, Toggle };
    void setI2cStatusFault(bool on) { i2cStatusFault_ = on; }
    void setStatusFault(StatusFault fault)
    {
        statusFault_ = fault;
        toggleOnes_ = false;
    }
    void setStatusBits(uint32_t bits) { statusBits_ = bits; }
    void setStatusSource(std::function<uint32_t()> source) { statusSource_ = std::move(source); }
    void setCaptureCtrlBits(uint32_t mask, uint32_t bits);
    /* Called with the value after each host write to REG_CAPTURE_CTRL. */
    void setCaptureCtrlHook(std::function<void(uint32_t)> hook)
    {
        captureCtrlHook_ = std::move(hook);
    }
    /* What the interrupt service writes on the board's behalf: the value
     * stored as a host write would store it, with no side effect. */
    void store(uint32_t offset, uint32_t value) { at(offset) = value; }

    Variant variant() const { return variant_; }
    uint32_t indirect(int index) const { return indirect_[size_t(index)]; }
    const Ring<VxSimCommit> &commits() const { return commits_; }

private:
    uint32_t &at(uint32_t offset) { return regs_[offset / 4]; }
    uint32_t at(uint32_t offset) const { return regs_[offset / 4]; }
    /* A line is driven to its REG_I2C level only while its driver is on,
     * and released (high) otherwise: the levels are REG_I2C's bits 0 and
     * 1, the drivers REG_SELECT's bits 2 and 3, in the bus's line order. */
    VXSIM_ALWAYS_INLINE void applyLines()
    {
        static_assert(kI2cSclLevel == I2cBus::kScl && kI2cSdaLevel == I2cBus::kSda &&
                          kSelSclDriver == I2cBus::kScl << 2 && kSelSdaDriver == I2cBus::kSda << 2,
                      "the line bits of REG_I2C and REG_SELECT");
        const uint32_t lines = I2cBus::kScl | I2cBus::kSda;
        const uint32_t released = ~(at(reg::Select) >> 2) & lines;
        bus_.driveMaster((at(reg::I2c) & lines) | released);
    }
    void latch(uint32_t index);
    [[gnu::noinline]] void writeOther(uint32_t offset, uint32_t value);

    Variant variant_;
    uint32_t revision_;
    I2cBus &bus_;
    const Clock &clock_;
    Trace &trace_;
    int board_;

    std::array<uint32_t, kWindowSize / 4> regs_{};
    std::array<uint32_t, kIndirectCount> indirect_{};
    Ring<VxSimCommit> commits_{VXSIM_BRIDGE_COMMITS};
    uint32_t captureCtrlReset_ = 0;
    bool i2cStatus_ = false;
    bool i2cStatusFault_ = false;
    StatusFault statusFault_ = StatusFault::None;
    bool toggleOnes_ = false; /* the next toggling read gives all ones */
    uint32_t statusBits_ = 0;
    std::function<uint32_t()> statusSource_;
    std::function<void(uint32_t)> captureCtrlHook_;
};

} // namespace vxsim

#endif
