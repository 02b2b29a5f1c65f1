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
 * Both are measured once, when the clock first goes real (so that no wait
 * of the module pays for it), and the one that came back sooner is kept.
 * Every wait then records how late it woke, per thread, and the stretch
 * left to spin follows that: it grows to a late wake-up at once, shrinks
 * slowly while the wake-ups are early, and falls back towards the measured
 * figure over some seconds after a preemption.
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

constexpr uint64_t kMarginNs = 30000;     /* spun beyond the expected lateness */
constexpr uint64_t kMaxLateNs = 20000000; /* a preemption does not count for more */
constexpr uint64_t kProbeNs = 300000;     /* the measuring waits */
constexpr int kProbes = 5;
constexpr uint64_t kRelaxNs = 1000000000; /* 1 s */
/* A shorter block saves less spinning than a late wake-up costs. */
constexpr uint64_t kMinBlockNs = 200000;

enum class Means { Timer, Delay, Ticks };

NtDelayExecutionFn nativeDelay()
{
    static const NtDelayExecutionFn fn =
        reinterpret_cast<NtDelayExecutionFn>(reinterpret_cast<void *>(
            GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDelayExecution")));
    return fn;
}

HANDLE createTimer()
{
    HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
    return t ? t : CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

/* One wait of ns on a means; timer is the thread's own. */
void block(Means means, HANDLE timer, uint64_t ns)
{
    LARGE_INTEGER due;
    due.QuadPart = -LONGLONG(ns / 100); /* relative, in 100 ns */
    if (means == Means::Timer && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
        WaitForSingleObject(timer, INFINITE);
    else if (means == Means::Delay)
        nativeDelay()(FALSE, &due);
    else
        Sleep(DWORD(ns / 1000000));
}

/* The median lateness of a few waits on one means (one preemption during
 * the measurement does not decide it). */
uint64_t probe(Means means, HANDLE timer)
{
    uint64_t late[kProbes];
    for (uint64_t &l : late) {
        const uint64_t due = monotonicNs() + kProbeNs;
        block(means, timer, kProbeNs);
        const uint64_t woke = monotonicNs();
        l = woke > due ? woke - due : 0;
    }
    std::nth_element(late, late + kProbes / 2, late + kProbes);
    return std::min(late[kProbes / 2], kMaxLateNs);
}

struct Choice {
    Means means;
    uint64_t lateNs;
};

const Choice &systemChoice()
{
    static const Choice choice = [] {
        timeBeginPeriod(1); /* finer ticks for a plain timer and the delay call */
        HANDLE timer = createTimer();
        const uint64_t byTimer = timer ? probe(Means::Timer, timer) : kMaxLateNs;
        const uint64_t byDelay = nativeDelay() ? probe(Means::Delay, nullptr) : kMaxLateNs;
        if (timer)
            CloseHandle(timer);
        if (!timer && !nativeDelay())
            return Choice{Means::Ticks, 2000000};
        return byTimer <= byDelay ? Choice{Means::Timer, byTimer} : Choice{Means::Delay, byDelay};
    }();
    return choice;
}

class Blocker {
public:
    Blocker() : means_(systemChoice().means), baseNs_(systemChoice().lateNs), lateNs_(baseNs_)
    {
        if (means_ == Means::Timer)
            timer_ = createTimer();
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
        relax(now);
        if (now + window + kMinBlockNs >= deadline)
            return; /* too short to block on: spun whole */
        const uint64_t wake = deadline - window;
        block(means_, timer_, wake - now);
        const uint64_t woke = monotonicNs();
        learn(woke > wake ? woke - wake : 0);
    }

private:
    /* Up to a later wake-up at once, down by a thirty-second of an
     * earlier one: late wake-ups cost the ratio, early ones only CPU. */
    void learn(uint64_t late)
    {
        late = std::min(late, kMaxLateNs);
        if (late > lateNs_)
            lateNs_ = late;
        else
            lateNs_ -= (lateNs_ - late) / 32;
    }

    /* Halve what exceeds the measured lateness every kRelaxNs: after a
     * preemption the waits would otherwise be too short to block on, and
     * nothing would bring the figure down again. */
    void relax(uint64_t now)
    {
        if (now - relaxedAt_ < kRelaxNs)
            return;
        relaxedAt_ = now;
        if (lateNs_ > baseNs_)
            lateNs_ = baseNs_ + (lateNs_ - baseNs_) / 2;
    }

    Means means_;
    uint64_t baseNs_; /* the lateness measured for the system */
    uint64_t lateNs_; /* expected lateness of a wake-up */
    uint64_t relaxedAt_ = 0;
    HANDLE timer_ = nullptr;
};

} // namespace

void prepareBlocking()
{
    (void)systemChoice();
}

void blockUntilNear(uint64_t deadlineNs)
{
    static thread_local Blocker blocker;
    blocker.untilNear(deadlineNs);
}

} // namespace vxsim

#endif
