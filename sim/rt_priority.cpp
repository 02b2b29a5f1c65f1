/*
 * Linux: SCHED_FIFO for a thread while it waits on the real clock, given
 * back by that thread when the wait ends (see rt_priority.h).
 */
#include "rt_priority.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sched.h>

#include "clock.h"
#endif

namespace vxsim {

namespace {

std::atomic<bool> &enabled()
{
    static std::atomic<bool> on{[] {
        const char *setting = std::getenv("VXSIM_REALTIME_PRIORITY");
        return setting && std::strcmp(setting, "1") == 0;
    }()};
    return on;
}

} // namespace

void setRealTimePriority(bool on)
{
    enabled().store(on, std::memory_order_relaxed);
}

bool realTimePriority()
{
    return enabled().load(std::memory_order_relaxed);
}

#ifdef __linux__
RealTimeWait::RealTimeWait(bool sleeps)
{
    if (!sleeps || !realTimePriority())
        return;
    const int policy = sched_getscheduler(0);
    const int base = policy & ~SCHED_RESET_ON_FORK;
    if (policy < 0 || (base != SCHED_OTHER && base != SCHED_BATCH))
        return; /* the host's own choice */
    sched_param own{};
    if (sched_getparam(0, &own) != 0)
        return;
    sched_param fifo{};
    fifo.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &fifo) != 0) {
        setRealTimePriority(false); /* not permitted: stop asking */
        return;
    }
    raised_ = true;
    policy_ = policy;
    priority_ = own.sched_priority;
}

namespace {
/* What giving back cost this thread the last time (0 before the first). */
thread_local uint64_t lastGiveBackNs = 0;
} // namespace

uint64_t RealTimeWait::giveBackNs() const
{
    /* At most 50 us: a preempted call says nothing of the next. */
    return raised_ ? std::min<uint64_t>(lastGiveBackNs, 50000) : 0;
}

void RealTimeWait::giveBack()
{
    if (!raised_)
        return;
    raised_ = false;
    const uint64_t start = monotonicNs();
    sched_param own{};
    own.sched_priority = priority_;
    /* Lowering is always permitted; clearing SCHED_RESET_ON_FORK is not
     * without CAP_SYS_NICE, so the policy then comes back with the flag. */
    if (sched_setscheduler(0, policy_, &own) != 0)
        sched_setscheduler(0, policy_ | SCHED_RESET_ON_FORK, &own);
    lastGiveBackNs = monotonicNs() - start;
}
#endif

} // namespace vxsim
