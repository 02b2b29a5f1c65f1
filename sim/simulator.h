/*
 * The simulated machine: the clock, the trace, the boards plugged in, and
 * the host side of the platform calls (address decoding of the mapped
 * register windows, PCI configuration cycles, interrupt attachment,
 * sleeps and the tick counter).
 *
 * One process-wide instance; every entry point (vxbus and vxsim_*) holds
 * its gate (gate.h: a recursive lock that costs nothing while one thread
 * alone calls in) for the whole call. A real-mode sleep releases it. In
 * real mode the timer thread takes it to fire the clock's timers (fields,
 * interrupts) as they fall due; the host buffers are shared by all boards.
 */
#ifndef VXSIM_SIMULATOR_H
#define VXSIM_SIMULATOR_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "board.h"
#include "clock.h"
#include "gate.h"
#include "host_memory.h"
#include "timer_thread.h"
#include "trace.h"
#include "vxsim.h"

namespace vxsim {

class Simulator {
public:
    static constexpr uint32_t kDefaultAccessCostNs = 500;
    static constexpr uint16_t kIrqAttach = 64;
    static constexpr uint16_t kIrqDetach = 0;

    static Simulator &instance()
    {
        Simulator *s = instance_;
        return s ? *s : create();
    }
    Gate &mutex() { return gate_; }

    SimClock &clock() { return clock_; }
    Trace &trace() { return trace_; }
    HostMemory &hostMemory() { return hostMemory_; }
    /* Runs in real mode; stop it without holding the lock. */
    TimerThread &timerThread() { return timerThread_; }

    /* No boards, virtual clock at 0, empty trace and fault list, no host
     * buffers, default timings; board ids start again at 0. */
    void reset();
    void setAccessCostNs(uint32_t ns) { accessCostNs_ = ns; }

    /* -1 when the configuration is unusable or the PCI bus is full. */
    int createBoard(const VxSimBoardConfig &config);
    void destroyBoard(int id);
    Board *board(int id);

    /* Platform side. The caller holds the lock (sleeps may drop it). */
    uint32_t readRegister(uint32_t address);
    void writeRegister(uint32_t address, uint32_t value);
    uint32_t readPci(uint16_t pciAddress, uint32_t offset);
    void writePci(uint16_t pciAddress, uint32_t offset, uint32_t value);
    int32_t setIrq(uint16_t mode, CaptureStatusBlock *block);
    void sleepMicro(uint32_t us, GateGuard &lock);
    void sleepMilli(uint32_t ms, GateGuard &lock);
    uint32_t tickCount();

private:
    Simulator() : trace_(clock_), timerThread_(gate_, clock_)
    {
        clock_.setScheduleHook([this] { timerThread_.wake(); });
    }

    /* The time one bus access takes (virtual mode); timers that fall due
     * meanwhile fire before the access reaches the hardware. */
    void chargeAccess() { clock_.advance(accessCostNs_); /* real mode: fires what is due */ }
    void sleepNs(uint64_t ns, GateGuard &lock);
    Board *boardAt(uint32_t address);
    Board *boardAtPci(uint16_t pciAddress);
    /* The board a register access reaches, or nullptr after a fault. */
    Board *decodeRegister(uint32_t address, bool isWrite, uint32_t value);
    /* Out of the way of the accesses that reach a board. */
    void registerFault(const Board *b, uint32_t address, bool isWrite, uint32_t value);
    Board *decodePci(uint16_t pciAddress, uint32_t offset, bool isWrite);
    Board *irqTarget(uint16_t mode, const CaptureStatusBlock *block);

    static Simulator &create();
    static Simulator *instance_;

    Gate gate_;
    SimClock clock_;
    Trace trace_;
    HostMemory hostMemory_;
    TimerThread timerThread_;
    uint32_t accessCostNs_ = kDefaultAccessCostNs;
    std::map<int, std::unique_ptr<Board>> boards_;
    /* By id, for decoding addresses: board n is at a fixed window and PCI
     * address (board.h). */
    Board *byId_[Board::kMaxBoards] = {};
    int nextId_ = 0;
};

} // namespace vxsim

#endif
