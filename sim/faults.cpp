/*
 * Injected faults of one board: when they strike and heal, and which
 * model acts each of them out. The models keep the fault state; this file
 * only switches it.
 */
#include "board.h"

namespace vxsim {

namespace {

bool chipKind(int32_t kind)
{
    return kind == VXSIM_INJ_CHIP_ABSENT || kind == VXSIM_INJ_CHIP_NACK;
}

/* Two faults that one part cannot have at once. */
bool sameSlot(const VxSimInjectedFault &a, const VxSimInjectedFault &b)
{
    // Bit 0 of the address is masked off, so 0xBA and 0xBB name one chip, while the same fault on
    // 0xBA and on 0x40 can stand side by side.
    return a.kind == b.kind && (!chipKind(a.kind) || (a.target & 0xFE) == (b.target & 0xFE));
}

bool acceptable(const VxSimInjectedFault &f)
{
    Raster r;
    switch (f.kind) {
    case VXSIM_INJ_CHIP_ABSENT:
        return f.target <= 0xFF;
    case VXSIM_INJ_CHIP_NACK:
        return f.target <= 0xFF && f.count >= 1;
    case VXSIM_INJ_VIDEO_STANDARD:
        // The raster is thrown away here; the call only tells whether target names a known source,
        // so that actOut can ignore the result later.
        return sourceRaster(int(f.target), r);
    default:
        return f.kind >= 1 && f.kind <= VXSIM_INJ_KIND_COUNT;
    }
}

} // namespace

Board::~Board()
{
    // The pending callbacks capture this, so none may stay scheduled once the board is gone.
    for (auto &entry : faults_) {
        clock_.cancel(entry.second.strikeTimer);
        clock_.cancel(entry.second.healTimer);
        clock_.cancel(entry.second.strayTimer);
    }
}

int Board::injectFault(const VxSimInjectedFault &fault)
{
    if (!acceptable(fault))
        return -1;
    // A refused fault uses up no id. Healing leaves the entry in place, so an old id stays known
    // to healFault and faultInEffect.
    const int id = nextFaultId_++;
    Injected &f = faults_[id];
    f.fault = fault;
    if (fault.atNs <= clock_.now())
        strike(id);
    else
        f.strikeTimer = clock_.schedule(fault.atNs, [this, id] {
            faults_[id].strikeTimer = 0;
            strike(id);
        });
    return id;
}

void Board::strike(int id)
{
    Injected &f = faults_[id];
    for (auto &other : faults_)
        if (other.first != id && other.second.struck && !other.second.healed &&
            sameSlot(other.second.fault, f.fault)) {
            /* Replaced: the part now shows the new fault's parameters. */
            other.second.healed = true;
            // The old fault is not switched off through actOut, because the new one overwrites the
            // same setting below. Marked healed, it can no longer switch that setting off; its
            // stray timer must go too, since strayIrq does not look at healed and would keep
            // rescheduling itself.
            clock_.cancel(other.second.healTimer);
            clock_.cancel(other.second.strayTimer);
        }
    f.struck = true;
    trace_.record(id_, VXSIM_EV_INJECTED, uint32_t(f.fault.kind), 1, uint16_t(id));
    actOut(f.fault, true);
    // The duration runs from the actual strike, not from atNs: with atNs 1000, forNs 500 and a
    // clock already at 5000, healing comes at 5500.
    if (f.fault.forNs > 0)
        f.healTimer = clock_.schedule(clock_.now() + f.fault.forNs, [this, id] {
            Injected &g = faults_[id];
            g.healTimer = 0;
            heal(id, g);
        });
    if (f.fault.kind == VXSIM_INJ_IRQ_STRAY)
        strayIrq(id);
}

void Board::strayIrq(int id)
{
    irq_.strayInterrupt();
    // Each shot schedules the next, so the chain runs until heal, a replacing strike or the
    // destructor cancels strayTimer.
    faults_[id].strayTimer = clock_.schedule(clock_.now() + kStrayIrqPeriodNs, [this, id] {
        faults_[id].strayTimer = 0;
        strayIrq(id);
    });
}

// Works for a fault in any state. One still waiting loses its strike timer and is marked healed
// without touching a model or the trace; one in effect is switched off and traced; a healed one is
// left alone, which keeps a replaced fault from undoing its successor.
void Board::heal(int id, Injected &f)
{
    if (f.healed)
        return;
    clock_.cancel(f.strikeTimer);
    clock_.cancel(f.healTimer);
    clock_.cancel(f.strayTimer);
    f.strikeTimer = f.healTimer = f.strayTimer = 0;
    if (f.struck) {
        actOut(f.fault, false);
        trace_.record(id_, VXSIM_EV_INJECTED, uint32_t(f.fault.kind), 0, uint16_t(id));
    }
    f.healed = true;
}

bool Board::healFault(int id)
{
    auto it = faults_.find(id);
    if (it == faults_.end() || it->second.healed)
        return false;
    heal(id, it->second);
    return true;
}

void Board::healAllFaults()
{
    for (auto &entry : faults_)
        heal(entry.first, entry.second);
}

int Board::faultInEffect(int id) const
{
    auto it = faults_.find(id);
    if (it == faults_.end())
        return -1;
    // Zero covers three cases: still waiting, healed and replaced.
    return it->second.struck && !it->second.healed ? 1 : 0;
}

void Board::actOut(const VxSimInjectedFault &f, bool on)
{
    switch (f.kind) {
    case VXSIM_INJ_CHIP_ABSENT:
        bus_.setAbsent(uint8_t(f.target), on);
        break;
    case VXSIM_INJ_CHIP_NACK:
        bus_.setFailFrom(uint8_t(f.target), on ? f.count : 0);
        break;
    case VXSIM_INJ_SDA_STUCK_LOW:
        bus_.forceSda(on ? I2cBus::Force::Low : I2cBus::Force::None);
        break;
    case VXSIM_INJ_SDA_STUCK_HIGH:
        bus_.forceSda(on ? I2cBus::Force::High : I2cBus::Force::None);
        break;
    case VXSIM_INJ_SCL_HELD_LOW:
        bus_.holdScl(on);
        break;
    case VXSIM_INJ_I2C_STATUS:
        bridge_.setI2cStatusFault(on);
        break;
    case VXSIM_INJ_EEPROM_BLANK:
    case VXSIM_INJ_EEPROM_CORRUPT:
        if (eeprom_)
            eeprom_->setContentFault(!on                                ? Eeprom::Content::None
                                     : f.kind == VXSIM_INJ_EEPROM_BLANK ? Eeprom::Content::Blank
                                                                        : Eeprom::Content::Corrupt,
                                     f.count);
        break;
    case VXSIM_INJ_EEPROM_WRITE_PROTECT:
        if (eeprom_)
            eeprom_->setWriteProtected(on);
        break;
    case VXSIM_INJ_EEPROM_BUSY:
        if (eeprom_)
            eeprom_->setBusyForever(on);
        break;
    case VXSIM_INJ_VIDEO_LOST:
    case VXSIM_INJ_VIDEO_STANDARD: {
        Raster r;
        if (f.kind == VXSIM_INJ_VIDEO_STANDARD)
            sourceRaster(int(f.target), r);
        video_.setFaultRaster(on ? &r : nullptr);
        break;
    }
    case VXSIM_INJ_STATUS_ZERO:
    case VXSIM_INJ_STATUS_ONES:
    case VXSIM_INJ_STATUS_TOGGLE: {
        // The table relies on the three status kinds being consecutive: VXSIM_INJ_STATUS_TOGGLE
        // gives 15 - 13 = 2, the third entry.
        const Bridge::StatusFault kinds[] = {Bridge::StatusFault::Zero, Bridge::StatusFault::Ones,
                                             Bridge::StatusFault::Toggle};
        bridge_.setStatusFault(on ? kinds[f.kind - VXSIM_INJ_STATUS_ZERO]
                                  : Bridge::StatusFault::None);
        break;
    }
    case VXSIM_INJ_DMA_STUCK_BUSY:
        dma_.setStuckBusy(on);
        break;
    case VXSIM_INJ_DMA_LATE:
        // Widened before multiplying: 5000000 microseconds are 5000000000 ns, which 32 bits cannot
        // hold.
        dma_.setLateNs(on ? uint64_t(f.count) * 1000u : 0);
        break;
    case VXSIM_INJ_DMA_PARTIAL:
        // Off is -1 because a count of 0 lines is a setting of its own.
        dma_.setPartialLines(on ? int64_t(f.count) : -1);
        break;
    case VXSIM_INJ_IRQ_LOST:
        irq_.setLost(on);
        break;
    case VXSIM_INJ_IRQ_TWICE:
        irq_.setTwice(on);
        break;
    case VXSIM_INJ_IRQ_STRAY:
        break; /* the board's own timer raises them */
    default:
        break;
    }
}

} // namespace vxsim
