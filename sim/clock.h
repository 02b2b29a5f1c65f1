/*
 * Simulated time.
 *
 * Models read time and schedule work through Clock; they never look at the
 * host's clocks. SimClock is the one the simulator runs on: in virtual mode
 * time moves only when something advances it (a sleep, the modelled cost of
 * a bus access), in real mode it follows CLOCK_MONOTONIC. Timers scheduled
 * at a simulated time fire as the clock passes them, in time order; that is
 * where field timing, DMA completion and interrupts will hang.
 */
#ifndef VXSIM_CLOCK_H
#define VXSIM_CLOCK_H

#include <cstddef>
#include <cstdint>
#include <climits>
#include <functional>
#include <map>
#include <utility>

#include "vxsim.h"

namespace vxsim {

class Clock {
public:
    using Callback = std::function<void()>;
    using TimerId = uint64_t; /* 0 is never a valid id */

    virtual ~Clock() = default;

    /* Nanoseconds since reset. */
    virtual uint64_t now() const = 0;
    /* Run cb once the clock reaches atNs (at once on the next advance if
     * atNs is already past). */
    virtual TimerId schedule(uint64_t atNs, Callback cb) = 0;
    virtual void cancel(TimerId id) = 0;
};

class SimClock : public Clock {
public:
    enum class Mode { Virtual, Real };

    /* Virtual mode, time 0, no timers. */
    void reset();

    Mode mode() const { return mode_; }
    /* Switching keeps time monotonic: the new mode continues from now(). */
    void setMode(Mode mode);

    uint64_t now() const override;
    TimerId schedule(uint64_t atNs, Callback cb) override;
    void cancel(TimerId id) override;

    /* Virtual mode: move time on by ns, firing every timer passed on the
     * way with now() equal to its due time. Real mode: fire what is due. */
    void advance(uint64_t ns)
    {
        if (ns > UINT32_MAX || !advanceQuickly(uint32_t(ns)))
            advanceSlow(ns);
    }
    /* advance(ns) when it is only that: virtual mode and no timer passed
     * (most advances: a bus access, a bit's wait). Otherwise false, and
     * nothing done. */
    bool advanceQuickly(uint32_t ns)
    {
        if (ns >= room_)
            return false;
        room_ -= ns;
        return true;
    }
    /* Fire the timers that are due at now() (for real mode). */
    void fireDue();

    size_t pendingTimers() const { return timers_.size(); }
    /* The earliest pending timer's due time; false when none is pending. */
    bool nextDue(uint64_t &atNs) const;
    /* Called after every schedule(): the real-time timer thread waits on
     * it (timer_thread.h). Kept across reset(). */
    void setScheduleHook(Callback hook) { scheduleHook_ = std::move(hook); }

private:
    static constexpr uint64_t kNoneDue = ~uint64_t(0);

    void advanceSlow(uint64_t ns);
    void fireUntil(uint64_t limitNs);
    void updateNextDue()
    {
        nextDue_ = timers_.empty() ? kNoneDue : timers_.begin()->first.first;
        setVirtualNow(virtualNow());
    }
    /* Virtual time is kept as how far it may still go before the next
     * timer falls due (at most 2^32 - 1 ns at a time), so that the quick
     * advance is one 32-bit compare and subtraction: now = anchor_ - room_.
     * In real mode room_ is 0 and no advance is quick. */
    uint64_t virtualNow() const { return anchor_ - room_; }
    void setVirtualNow(uint64_t t)
    {
        const uint64_t gap = mode_ == Mode::Virtual && nextDue_ > t ? nextDue_ - t : 0;
        room_ = gap > UINT32_MAX ? UINT32_MAX : uint32_t(gap);
        anchor_ = t + room_;
    }

    Mode mode_ = Mode::Virtual;
    uint64_t anchor_ = 0;
    uint32_t room_ = 0;
    uint64_t realOffset_ = 0; /* now() when real mode was entered */
    uint64_t monoAtSwitch_ = 0;
    TimerId nextId_ = 1;
    /* Ordered by (due time, id): equal times fire in scheduling order. */
    std::map<std::pair<uint64_t, TimerId>, Callback> timers_;
    std::map<TimerId, uint64_t> dueOf_;
    uint64_t nextDue_ = kNoneDue; /* the earliest timer's due time */
    Callback scheduleHook_;
};

/* CLOCK_MONOTONIC in nanoseconds. */
uint64_t monotonicNs();

/* Block the calling thread for ns, precisely: timer slack cut to 1 ns (once
 * per thread), the kernel sleep ends early by a window learned from the
 * thread's wake-up latencies (wake_latency.h; Linux) and the rest is spun
 * on CLOCK_MONOTONIC, so a 100 us request takes 100 us rather than 150;
 * the thread waits at real-time priority where permitted, so that it gets
 * a CPU as soon as it wakes (rt_priority.h).
 * Windows: a waitable timer or the native delay to the learned lateness
 * before the deadline, then the spin (win_sleep.cpp). */
void sleepPrecisely(uint64_t ns);

/* The calling thread's account of its precise sleeps (vxsim_real_waits). */
VxSimRealWaits &realWaits();

} // namespace vxsim

#endif
