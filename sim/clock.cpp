/*
 * Keeps simulated time and its timers, and supplies the host's monotonic time and the precise
 * sleep. timers_ holds the callbacks in firing order and dueOf_ finds a timer's key from its id,
 * so the two change together. updateNextDue follows each such change, because the quick advance in
 * the header trusts room_ to end at the next due time. An advance that does not fit in room_ goes
 * through advanceSlow to fireUntil.
 */
#include "clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#ifdef __linux__
#include <sys/prctl.h>

#include "wake_latency.h"
#elif defined(_WIN32)
#include <windows.h>

#include "win_sleep.h"
#else
#include <chrono>
#include <thread>
#endif

namespace vxsim {

void SimClock::reset()
{
    mode_ = Mode::Virtual;
    anchor_ = 0;
    room_ = 0;
    realOffset_ = 0;
    monoAtSwitch_ = 0;
    nextId_ = 1;
    timers_.clear();
    dueOf_.clear();
    // Comes last: it works out room_ from the virtual mode and the emptied timer map.
    updateNextDue();
}

void SimClock::setMode(Mode mode)
{
    if (mode == mode_)
        return;
    // Read before mode_ changes, because now() picks its time source by mode_.
    const uint64_t t = now();
    if (mode == Mode::Real) {
        realOffset_ = t;
        monoAtSwitch_ = monotonicNs();
    }
    mode_ = mode;
    // Needs the new mode_: entering real mode makes room_ 0, which turns the quick advance off.
    setVirtualNow(t);
}

uint64_t SimClock::now() const
{
    if (mode_ == Mode::Virtual)
        return virtualNow();
    return realOffset_ + (monotonicNs() - monoAtSwitch_);
}

Clock::TimerId SimClock::schedule(uint64_t atNs, Callback cb)
{
    // The id also makes the map key unique, so timers with equal due times can coexist.
    const TimerId id = nextId_++;
    timers_.emplace(std::make_pair(atNs, id), std::move(cb));
    dueOf_.emplace(id, atNs);
    updateNextDue();
    if (scheduleHook_)
        scheduleHook_();
    return id;
}

void SimClock::cancel(TimerId id)
{
    // An id that has already fired or been cancelled is not found, and the call does nothing.
    auto it = dueOf_.find(id);
    if (it == dueOf_.end())
        return;
    timers_.erase(std::make_pair(it->second, id));
    dueOf_.erase(it);
    updateNextDue();
}

void SimClock::fireUntil(uint64_t limitNs)
{
    while (!timers_.empty() && timers_.begin()->first.first <= limitNs) {
        auto it = timers_.begin();
        const uint64_t due = it->first.first;
        // The timer is taken out of both maps before its callback runs, so the callback may
        // schedule or cancel freely. The loop then starts again from the earliest timer, so one
        // the callback adds within the limit fires in this same call.
        Callback cb = std::move(it->second);
        dueOf_.erase(it->first.second);
        timers_.erase(it);
        updateNextDue();
        // The maximum stops an overdue timer from turning time back: due at 300 with the clock at
        // 500, it fires at 500.
        if (mode_ == Mode::Virtual)
            setVirtualNow(std::max(virtualNow(), due));
        cb();
    }
}

void SimClock::advanceSlow(uint64_t ns)
{
    if (mode_ == Mode::Real) {
        fireDue();
        return;
    }
    // From 100, an advance of 80 with timers due at 120 and 150 fires them at those times and then
    // moves on to 180.
    const uint64_t target = virtualNow() + ns;
    fireUntil(target);
    setVirtualNow(target);
}

void SimClock::fireDue()
{
    fireUntil(now());
}

bool SimClock::nextDue(uint64_t &atNs) const
{
    if (timers_.empty())
        return false;
    atNs = timers_.begin()->first.first;
    return true;
}

uint64_t monotonicNs()
{
#ifdef _WIN32
    static const uint64_t freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return uint64_t(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const uint64_t t = uint64_t(c.QuadPart);
    // Whole seconds and the remainder are converted apart, because t * 1000000000 would soon
    // overflow 64 bits. At 10 MHz, 25000000 ticks give 2 s plus 500000000 ns.
    return t / freq * 1000000000u + t % freq * 1000000000u / freq;
#else
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
#endif
}

VxSimRealWaits &realWaits()
{
    static thread_local VxSimRealWaits account{};
    return account;
}

void sleepPrecisely(uint64_t ns)
{
    const uint64_t deadline = monotonicNs() + ns;
    VxSimRealWaits &account = realWaits();
    bool lateWake = false;
#ifdef __linux__
    /* Slack is per thread; the default 50 us would be added to every wait. */
    static thread_local bool slackCut = false;
    if (!slackCut) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        slackCut = true;
    }
    /* Wake early by a window learned from this thread's wake-ups
     * (wake_latency.h), and spin the rest. */
    static thread_local WakeLatency latency;
    const uint64_t wakeWindow = latency.windowNs(ns);
    if (ns > wakeWindow) {
        const uint64_t wake = deadline - wakeWindow;
        timespec ts;
        ts.tv_sec = time_t(wake / 1000000000u);
        ts.tv_nsec = long(wake % 1000000000u);
        // The wake time is absolute, so resuming after a signal does not lengthen the wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        const uint64_t woke = monotonicNs();
        const uint64_t late = woke > wake ? woke - wake : 0;
        latency.record(late);
        lateWake = late > uint64_t(WakeLatency::kBins) * 1000u;
    }
#elif defined(_WIN32)
    blockUntilNear(deadline);
#else
    const uint64_t spinWindow = 1000000;
    if (ns > spinWindow)
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns - spinWindow));
#endif
    uint64_t end;
    // end keeps the first reading at or past the deadline, so the overshoot below cannot wrap
    // below zero.
    while ((end = monotonicNs()) < deadline) {
    }
    const uint64_t over = end - deadline;
    ++account.waits;
    account.askedNs += ns;
    account.overNs += over;
    if (lateWake) {
        ++account.lateWakes;
        account.lateWakeOverNs += over;
    }
}

} // namespace vxsim
