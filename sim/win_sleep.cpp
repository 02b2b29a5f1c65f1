/*
 * Windows: block until shortly before a deadline, on the means that wakes
 * the thread closest to when it asked.
 *
 * - A high-resolution waitable timer where the system offers one (Windows
 *   10 1803 and later: CREATE_WAITABLE_TIMER_HIGH_RESOLUTION), else a plain
 *   waitable timer with the system timer at 1 ms (timeBeginPeriod).
 * - The native delay call, NtDelayExecution (what Sleep uses, but in
 *   100 ns units), when it wakes sooner. Under wine it does: wine runs its
 *   timers through its server in whole milliseconds (a 100 us timer fires
 *   about 1 ms late), while its delay call wakes 70 to 90 us late.
 *
 * Each thread measures both on its first sleep and keeps the one that
 * came back sooner. Every wait then records how late it woke, and the
 * stretch left to spin follows that: it jumps to a late wake-up at once
 * and shrinks slowly while the wake-ups are early, so a run of good ones
 * does not spend the margin a preemption will need.
 */
#ifdef _WIN32
#include "win_sleep.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>

#include "clock.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace vxsim {

namespace {

using NtDelayExecutionFn = LONG(NTAPI *)(BOOLEAN alertable, PLARGE_INTEGER interval);

constexpr uint64_t kMarginNs = 30000;       /* spun beyond the expected lateness */
constexpr uint64_t kMaxLateNs = 20000000;   /* a preemption does not count for more */
constexpr uint64_t kProbeNs = 300000;       /* the first sleep's measuring waits */
constexpr int kProbes = 3;

NtDelayExecutionFn nativeDelay()
{
    static const NtDelayExecutionFn fn = reinterpret_cast<NtDelayExecutionFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDelayExecution")));
    return fn;
}

class Blocker {
public:
    Blocker()
    {
        /* Finer ticks for a plain timer and the delay call. */
        static const bool fineTicks = timeBeginPeriod(1) == TIMERR_NOERROR;
        (void)fineTicks;
        timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
        if (!timer_)
            timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        choose();
    }
    ~Blocker()
    {
        if (timer_)
            CloseHandle(timer_);
    }
    Blocker(const Blocker &) = delete;
    Blocker &operator=(const Blocker &) = delete;

    void untilNear(uint64_t deadline)
    {
        const uint64_t window = lateNs_ + kMarginNs;
        const uint64_t now = monotonicNs();
        if (now + window >= deadline)
            return;
        const uint64_t wake = deadline - window;
        block(wake - now);
        const uint64_t woke = monotonicNs();
        learn(woke > wake ? woke - wake : 0);
    }

private:
    enum class Means { Timer, Delay, None };

    void block(uint64_t ns)
    {
        LARGE_INTEGER due;
        due.QuadPart = -LONGLONG(ns / 100); /* relative, in 100 ns */
        if (means_ == Means::Timer && SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE))
            WaitForSingleObject(timer_, INFINITE);
        else if (means_ == Means::Delay)
            nativeDelay()(FALSE, &due);
        else
            Sleep(DWORD(ns / 1000000));
    }

    void learn(uint64_t late)
    {
        late = std::min(late, kMaxLateNs);
        if (late > lateNs_)
            lateNs_ = late;
        else
            lateNs_ -= (lateNs_ - late) / 32;
    }

    /* The worst lateness of a few waits on one means. */
    uint64_t probe(Means m)
    {
        means_ = m;
        uint64_t worst = 0;
        for (int i = 0; i < kProbes; ++i) {
            const uint64_t due = monotonicNs() + kProbeNs;
            block(kProbeNs);
            const uint64_t woke = monotonicNs();
            worst = std::max(worst, woke > due ? woke - due : 0);
        }
        return worst;
    }

    void choose()
    {
        const uint64_t byTimer = timer_ ? probe(Means::Timer) : kMaxLateNs;
        const uint64_t byDelay = nativeDelay() ? probe(Means::Delay) : kMaxLateNs;
        if (!timer_ && !nativeDelay()) {
            means_ = Means::None; /* Sleep: whole ticks */
            lateNs_ = 2000000;
            return;
        }
        means_ = byTimer <= byDelay ? Means::Timer : Means::Delay;
        lateNs_ = std::min(byTimer, byDelay);
    }

    HANDLE timer_ = nullptr;
    Means means_ = Means::None;
    uint64_t lateNs_ = 0; /* expected lateness of a wake-up */
};

} // namespace

void blockUntilNear(uint64_t deadlineNs)
{
    static thread_local Blocker blocker;
    blocker.untilNear(deadlineNs);
}

} // namespace vxsim

#endif
