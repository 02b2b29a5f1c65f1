/*
 * Linux: real-time scheduling for a thread while it waits on the real
 * clock, when the host asks for it.
 *
 * A precise sleep wakes the thread a learned window before its deadline
 * (wake_latency.h), but a woken thread still waits for a CPU: on a busy
 * machine the scheduler lets the task running there finish its slice
 * first, so that now and then a 100 us wait ends a millisecond late. A
 * thread in SCHED_FIFO preempts ordinary tasks when it wakes.
 *
 * A library that changes its host's scheduling by default surprises, so
 * this is off unless the host turns it on (vxsim_set_realtime_priority,
 * or VXSIM_REALTIME_PRIORITY=1 in the environment). Then each wait that
 * sleeps in the kernel raises the waiting thread to SCHED_FIFO priority 1
 * (with SCHED_RESET_ON_FORK) and the same thread gives it its own policy
 * back when the wait ends, before it returns to the module: nothing is
 * left raised between waits, no helper thread is involved, and a thread
 * kept busy by its host runs at its own policy. A thread under any policy
 * but SCHED_OTHER and SCHED_BATCH (one the host chose: SCHED_RR, SCHED_IDLE,
 * SCHED_FIFO, SCHED_DEADLINE) is never raised, and the policy is read
 * again at every wait, so a change the host makes between calls holds.
 * The raised thread is inside the wait the whole time, so it cannot fork
 * or exec while raised; a child of another thread has that thread's own
 * policy. Where the process may not use SCHED_FIFO (no CAP_SYS_NICE,
 * RLIMIT_RTPRIO 0) the first refusal turns it off. An unprivileged thread
 * may not clear SCHED_RESET_ON_FORK once set: it then keeps that flag
 * (on its own policy), which only resets a negative nice value in its
 * children. Leaving SCHED_FIFO resets the thread's timer slack to its
 * default on recent kernels; the give-back cuts it to 1 ns again, as the
 * thread's first wait did. Elsewhere (Windows) this does nothing.
 *
 * Each give-back is a point where the thread may lose its CPU: the fair
 * scheduler pays a task that waited for that CPU back for the time the
 * thread ran at its own policy between waits (docs/performance.md).
 */
#ifndef VXSIM_RT_PRIORITY_H
#define VXSIM_RT_PRIORITY_H

#include <cstdint>

namespace vxsim {

/* Process-wide opt-in (default: the environment's VXSIM_REALTIME_PRIORITY,
 * "1" on, anything else off). */
void setRealTimePriority(bool on);
bool realTimePriority();

/* A give-back (a system call of a few microseconds) that took longer than
 * this lost the CPU to another task meanwhile, as a wake-up this late waited
 * for one. */
constexpr uint64_t kLostCpuNs = 128000;

/* What a thread expects its next give-back to cost, after one that took
 * costNs when it expected estimateNs: the cost itself, unless that
 * give-back lost the CPU, which says nothing of the next one. */
inline uint64_t nextGiveBackEstimate(uint64_t estimateNs, uint64_t costNs)
{
    return costNs > kLostCpuNs ? estimateNs : costNs;
}

/* Held by a thread for the kernel sleep (and the spin after it) of one
 * wait: raised at construction when enabled, given back by giveBack() or
 * at destruction. Giving back is a system call of a few microseconds: a
 * wait spins until that long before its deadline (giveBackNs(), this
 * thread's last cost of it) and gives back then, so that it still ends on
 * time. */
class RealTimeWait {
public:
#ifdef __linux__
    explicit RealTimeWait(bool sleeps);
    ~RealTimeWait()
    {
        giveBack();
    }
    uint64_t giveBackNs() const;
    /* giveBackNs() of a wait this thread would raise. */
    static uint64_t expectedGiveBackNs();
    void giveBack();
    /* Whether this wait was raised, and what raising and giving back cost
     * it (the give-back once it is done). */
    bool raised() const
    {
        return raisedAtAll_;
    }
    uint64_t schedulerNs() const
    {
        return schedulerNs_;
    }
    /* The give-back took so long that the thread lost its CPU to another
     * task then (longer than kLostCpuNs). */
    bool lostCpu() const
    {
        return lostCpu_;
    }
#else
    explicit RealTimeWait(bool) {}
    uint64_t giveBackNs() const
    {
        return 0;
    }
    static uint64_t expectedGiveBackNs()
    {
        return 0;
    }
    void giveBack() {}
    bool raised() const
    {
        return false;
    }
    uint64_t schedulerNs() const
    {
        return 0;
    }
    bool lostCpu() const
    {
        return false;
    }
#endif
    RealTimeWait(const RealTimeWait &) = delete;
    RealTimeWait &operator=(const RealTimeWait &) = delete;

private:
#ifdef __linux__
    bool raised_ = false; /* and not given back yet */
    bool raisedAtAll_ = false;
    bool lostCpu_ = false;
    int policy_ = 0; /* as sched_getscheduler gave it, flags included */
    uint64_t schedulerNs_ = 0;
#endif
};

} // namespace vxsim

#endif
