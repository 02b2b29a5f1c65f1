#include "simulator.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>

#include "module_sleep.h"

namespace vxsim {

static_assert(alignof(Simulator) <= 8, "storage_ holds a Simulator");
// Raw static storage: createSimulator builds the object in place, and since this is only a byte
// array, no destructor runs at process exit.
alignas(8) unsigned char Simulator::storage_[sizeof(Simulator)];

// Priority 101 runs this ahead of constructors without a priority, so static initialisers of that
// kind already find a built simulator.
[[gnu::constructor(101)]] void createSimulator()
{
    new (Simulator::storage_) Simulator;
}

void Simulator::reset()
{
    boards_.clear();
    std::fill(std::begin(byId_), std::end(byId_), nullptr);
    gate_.reset();
    clock_.reset();
    restoreModuleSleep();
    trace_.reset();
    hostMemory_.clear();
    hostMemory_.setIommu(nullptr, nullptr);
    accessCostNs_ = kDefaultAccessCostNs;
}

int Simulator::createBoard(const VxSimBoardConfig &config)
{
    if (config.bridge != VXSIM_BRIDGE_PLAIN && config.bridge != VXSIM_BRIDGE_PROBED)
        return -1;
    /* The lowest free slot on the bus: a destroyed board's id, window and
     * PCI address serve the next board created. */
    int id = 0;
    while (id < Board::kMaxBoards && byId_[id])
        ++id;
    if (id == Board::kMaxBoards)
        return -1;
    auto board = std::make_unique<Board>(id, config, clock_, trace_, hostMemory_);
    byId_[id] = board.get();
    boards_.emplace(id, std::move(board));
    return id;
}

// An unknown id is harmless: the range check guards the array and erase finds nothing.
void Simulator::destroyBoard(int id)
{
    if (id >= 0 && id < Board::kMaxBoards)
        byId_[id] = nullptr;
    boards_.erase(id);
}

Board *Simulator::board(int id)
{
    auto it = boards_.find(id);
    return it == boards_.end() ? nullptr : it->second.get();
}

Board *Simulator::boardAt(uint32_t address)
{
    // Unsigned arithmetic: an address below kRegBase wraps round to a large value instead of going
    // negative. The window check below still decides, as a stride may be wider than the window.
    const uint32_t n = (address - Board::kRegBase) / Board::kBoardStride;
    if (n >= uint32_t(Board::kMaxBoards))
        return nullptr;
    Board *b = byId_[n];
    return b && b->inWindow(address) ? b : nullptr;
}

Board *Simulator::boardAtPci(uint16_t pciAddress)
{
    // Bits 3 to 7 are the PCI device number, and device 1 belongs to board 0: 0x0010 gives device
    // 2, hence board 1. Device 0 gives -1 and is refused. Comparing the whole address afterwards
    // rejects a wrong bus or function number.
    const int n = int((pciAddress >> 3) & 0x1F) - 1;
    if (n < 0 || n >= Board::kMaxBoards)
        return nullptr;
    Board *b = byId_[n];
    return b && b->pciAddress() == pciAddress ? b : nullptr;
}

/* ---- Register windows ------------------------------------------------------ */

uint32_t Simulator::badRegisterAccess(uint32_t address, bool isWrite, uint32_t value)
{
    const Board *b = boardAt(address);
    char text[96];
    if (!b) {
        if (isWrite)
            std::snprintf(text, sizeof text,
                          "register write at unmapped address 0x%08X (value 0x%08X)",
                          unsigned(address), unsigned(value));
        else
            std::snprintf(text, sizeof text, "register read at unmapped address 0x%08X",
                          unsigned(address));
        trace_.fault(-1, isWrite ? VXSIM_FAULT_UNMAPPED_WRITE : VXSIM_FAULT_UNMAPPED_READ, text);
    } else {
        std::snprintf(text, sizeof text, "register %s at unaligned address 0x%08X",
                      isWrite ? "write" : "read", unsigned(address));
        trace_.fault(b->id(), VXSIM_FAULT_UNALIGNED, text);
    }
    // All ones is what a PCI read returns when no device answers.
    return 0xFFFFFFFFu;
}

/* ---- PCI configuration cycles ---------------------------------------------- */

Board *Simulator::decodePci(uint16_t pciAddress, uint32_t offset, bool isWrite)
{
    char text[96];
    const char *what = isWrite ? "write" : "read";
    Board *b = boardAtPci(pciAddress);
    if (!b) {
        std::snprintf(text, sizeof text, "PCI config %s at unknown PCI address 0x%04X", what,
                      unsigned(pciAddress));
        trace_.fault(-1, VXSIM_FAULT_PCI_ADDRESS, text);
        return nullptr;
    }
    if (offset >= PciConfig::kSize || (offset & 3)) {
        std::snprintf(text, sizeof text, "PCI config %s at bad offset 0x%X of PCI address 0x%04X",
                      what, unsigned(offset), unsigned(pciAddress));
        trace_.fault(b->id(), VXSIM_FAULT_PCI_OFFSET, text);
        return nullptr;
    }
    return b;
}

uint32_t Simulator::readPci(uint16_t pciAddress, uint32_t offset)
{
    // Charged before decoding, so a cycle that ends in a fault costs time too.
    chargeAccess();
    Board *b = decodePci(pciAddress, offset, false);
    if (!b)
        return 0xFFFFFFFFu;
    const uint32_t value = b->pci().read(offset);
    trace_.record(b->id(), VXSIM_EV_PCI_READ, offset, value);
    return value;
}

void Simulator::writePci(uint16_t pciAddress, uint32_t offset, uint32_t value)
{
    chargeAccess();
    Board *b = decodePci(pciAddress, offset, true);
    if (!b)
        return;
    // Records the value as the host sent it; the header may keep only some of its bits.
    trace_.record(b->id(), VXSIM_EV_PCI_WRITE, offset, value);
    b->pci().write(offset, value);
}

/* ---- Interrupts --------------------------------------------------------------- */

/* The block names its board by its IRQ line; with one board there is no
 * doubt. A detach also finds the board the block is attached to. */
Board *Simulator::irqTarget(uint16_t mode, const CaptureStatusBlock *block)
{
    if (!block)
        return nullptr;
    // The line is compared first in either mode; the searches below serve a block whose line
    // matches no board.
    for (auto &b : boards_)
        if (b.second->irqLine() == uint16_t(block->irqLine))
            return b.second.get();
    for (auto &b : boards_)
        if (mode == kIrqDetach && b.second->irqBlock() == block)
            return b.second.get();
    if (mode == kIrqAttach && boards_.size() == 1)
        return boards_.begin()->second.get();
    return nullptr;
}

int32_t Simulator::setIrq(uint16_t mode, CaptureStatusBlock *block)
{
    Board *target = irqTarget(mode, block);
    trace_.record(target ? target->id() : -1, VXSIM_EV_IRQ, mode,
                  uint32_t(reinterpret_cast<uintptr_t>(block)));
    switch (mode) {
    case kIrqAttach:
        if (!target) {
            char text[96];
            std::snprintf(text, sizeof text, "SetIRQNum(64): no board on IRQ line %d",
                          block ? int(block->irqLine) : -1);
            trace_.fault(-1, VXSIM_FAULT_IRQ, text);
            return -1;
        }
        target->irq().attach(block);
        return 0;
    case kIrqDetach:
        // Tested before the attachment check, so the fault is traced even when this call then
        // returns -1. It does not stop the detach or the engine.
        if (target && target->dma().busy()) {
            /* StopCapture halts the engine before it detaches; a close does
             * not, and the engine would go on writing into host memory. */
            char text[200];
            std::snprintf(text, sizeof text,
                          "board %d closed while its DMA engine is still capturing (SetIRQNum(0) "
                          "without StopCapture): it goes on writing into host memory the host "
                          "may free",
                          target->id());
            trace_.fault(target->id(), VXSIM_FAULT_CLOSED_CAPTURING, text);
        }
        /* Detaching what is not attached is harmless: a close always does. */
        if (!target || target->irqBlock() != block)
            return -1;
        target->irq().detach();
        return 0;
    default:
        return -1;
    }
}

/* ---- Time ------------------------------------------------------------------- */

bool Simulator::sleepNs(uint64_t ns, bool biased)
{
    // Virtual time never blocks: advancing the clock is the whole wait, and the gate stays held.
    if (clock_.mode() == SimClock::Mode::Virtual) {
        clock_.advance(ns);
        return biased;
    }
    // The gate is given up for the sleep so that other threads can enter meanwhile. The bias goes
    // into leave and a new one comes back from enter, so the caller has to carry on with the
    // returned value. Timers that fell due during the sleep are fired only once the gate is held
    // again.
    gate_.leave(biased);
    sleepPrecisely(ns);
    biased = gate_.enter();
    clock_.fireDue();
    return biased;
}

uint32_t Simulator::tickCount()
{
    chargeAccess();
    // Whole milliseconds, rounded down: 2999999 ns gives 2. The 32-bit result wraps to 0 after
    // about 49.7 days.
    const uint32_t ticks = uint32_t(clock_.now() / 1000000u);
    trace_.record(-1, VXSIM_EV_TICK, 0, ticks);
    return ticks;
}

} // namespace vxsim
