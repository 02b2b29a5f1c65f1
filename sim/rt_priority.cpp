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
#include <sys/prctl.h>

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
    /* Read at every wait (one cheap system call): another of the host's
     * threads may change this one's policy between two waits. The static
     * priority of SCHED_OTHER and SCHED_BATCH is always 0, and their nice
     * value is not touched by a change of policy, so the policy is all
     * there is to give back. */
    const uint64_t start = monotonicNs();
    const int policy = sched_getscheduler(0);
    const int base = policy & ~SCHED_RESET_ON_FORK;
    if (policy < 0 || (base != SCHED_OTHER && base != SCHED_BATCH))
        return; /* the host's own choice */
    sched_param fifo{};
    fifo.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &fifo) != 0) {
        setRealTimePriority(false); /* not permitted: stop asking */
        return;
    }
    raised_ = raisedAtAll_ = true;
    policy_ = policy;
    schedulerNs_ = monotonicNs() - start;
}

namespace {
/* What giving back cost this thread the last time (0 before the first). */
thread_local uint64_t lastGiveBackNs = 0;
} // namespace

uint64_t RealTimeWait::expectedGiveBackNs()
{
    return realTimePriority() ? std::min<uint64_t>(lastGiveBackNs, 50000) : 0;
}

uint64_t RealTimeWait::giveBackNs() const
{
    return raised_ ? std::min<uint64_t>(lastGiveBackNs, 50000) : 0;
}

void RealTimeWait::giveBack()
{
    if (!raised_)
        return;
    raised_ = false;
    const uint64_t start = monotonicNs();
    const sched_param own{}; /* priority 0, as for every policy raised */
    /* Lowering is always permitted; clearing SCHED_RESET_ON_FORK is not
     * without CAP_SYS_NICE, so the policy then comes back with the flag. */
    if (sched_setscheduler(0, policy_, &own) != 0)
        sched_setscheduler(0, policy_ | SCHED_RESET_ON_FORK, &own);
    /* Leaving SCHED_FIFO resets the thread's timer slack to its default
     * (50 us) on recent kernels: cut it again, or every later wait that is
     * not raised would sleep up to 50 us past its wake-up. */
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const uint64_t cost = monotonicNs() - start;
    schedulerNs_ += cost;
    lostCpu_ = cost > kLostCpuNs;
    lastGiveBackNs = nextGiveBackEstimate(lastGiveBackNs, cost);
}
#endif

} // namespace vxsim
