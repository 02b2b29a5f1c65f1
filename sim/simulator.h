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

    /* Built when the library is loaded, before any static initialiser of
     * a program or library that could call in, and never destroyed: a
     * host may still call in from its own exit path. */
    static Simulator &instance() { return *reinterpret_cast<Simulator *>(&storage_); }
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
    uint32_t accessCostNs() const { return accessCostNs_; }

    /* The lowest id no board holds; -1 when the configuration is unusable
     * or the PCI bus is full (Board::kMaxBoards boards at once). */
    int createBoard(const VxSimBoardConfig &config);
    void destroyBoard(int id);
    Board *board(int id);

    /* Platform side. The caller holds the lock (sleeps may drop it). The
     * register accesses and the sleeps are what a bus transaction is made
     * of, a hundred or more of them per byte: inline, with what is rare
     * (a timer falling due, a fault, the real clock) out of line. */
    VXSIM_ALWAYS_INLINE uint32_t readRegister(uint32_t address)
    {
        chargeAccess();
        Board *b = mappedBoard(address);
        if (__builtin_expect(b == nullptr, 0))
            return badRegisterAccess(address, false, 0);
        const uint32_t offset = address % Board::kBoardStride;
        const uint32_t value = b->bridge().read(offset);
        trace_.record(b->id(), VXSIM_EV_REG_READ, offset, value);
        return value;
    }
    VXSIM_ALWAYS_INLINE void writeRegister(uint32_t address, uint32_t value)
    {
        chargeAccess();
        Board *b = mappedBoard(address);
        if (__builtin_expect(b == nullptr, 0)) {
            badRegisterAccess(address, true, value);
            return;
        }
        const uint32_t offset = address % Board::kBoardStride;
        /* Recorded first, so that what the write sets off follows it. */
        trace_.record(b->id(), VXSIM_EV_REG_WRITE, offset, value);
        b->bridge().write(offset, value);
    }
    uint32_t readPci(uint16_t pciAddress, uint32_t offset);
    void writePci(uint16_t pciAddress, uint32_t offset, uint32_t value);
    int32_t setIrq(uint16_t mode, CaptureStatusBlock *block);
    /* The sleeps are entered with the gate held, entered the way `biased`
     * says (Gate::enter); a real-time sleep lets go of it meanwhile. They
     * return how it is held now. */
    VXSIM_ALWAYS_INLINE bool sleepMicro(uint32_t us, bool biased)
    {
        trace_.record(-1, VXSIM_EV_SLEEP_US, 0, us);
        uint32_t ns;
        if (!__builtin_mul_overflow(us, 1000u, &ns) && clock_.advanceQuickly(ns))
            return biased;
        return sleepNs(uint64_t(us) * 1000u, biased);
    }
    bool sleepMilli(uint32_t ms, bool biased)
    {
        trace_.record(-1, VXSIM_EV_SLEEP_MS, 0, ms);
        return sleepNs(uint64_t(ms) * 1000000u, biased);
    }
    uint32_t tickCount();

private:
    Simulator() : trace_(clock_), timerThread_(gate_, clock_)
    {
        clock_.setScheduleHook([this] { timerThread_.wake(); });
    }

    /* The time one bus access takes (virtual mode); timers that fall due
     * meanwhile fire before the access reaches the hardware. */
    VXSIM_ALWAYS_INLINE void chargeAccess()
    {
        if (!clock_.advanceQuickly(accessCostNs_))
            clock_.advance(accessCostNs_); /* real mode: fires what is due */
    }
    [[gnu::noinline]] bool sleepNs(uint64_t ns, bool biased);
    /* The board whose register window holds address, at an aligned offset;
     * nullptr for anything else. Board n's window is at a fixed address
     * (board.h). */
    VXSIM_ALWAYS_INLINE Board *mappedBoard(uint32_t address) const
    {
        const uint32_t rel = address - Board::kRegBase;
        const uint32_t n = rel / Board::kBoardStride;
        const uint32_t outside = Board::kBoardStride - Bridge::kWindowSize;
        if (n >= uint32_t(Board::kMaxBoards) || (rel & (outside | 3u)) != 0)
            return nullptr;
        return byId_[n];
    }
    Board *boardAt(uint32_t address);
    Board *boardAtPci(uint16_t pciAddress);
    /* An access no board's window takes (unmapped or unaligned): the fault
     * recorded, all ones for a read. Out of the way of the accesses that
     * reach a board. */
    [[gnu::noinline, gnu::cold]] uint32_t badRegisterAccess(uint32_t address, bool isWrite,
                                                            uint32_t value);
    Board *decodePci(uint16_t pciAddress, uint32_t offset, bool isWrite);
    Board *irqTarget(uint16_t mode, const CaptureStatusBlock *block);

    friend void createSimulator();
    alignas(8) static unsigned char storage_[];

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
};

} // namespace vxsim

#endif
