/*
 * Linux: real-time scheduling for a thread while it waits on the real
 * clock.
 *
 * A precise sleep wakes the thread a learned window before its deadline
 * (wake_latency.h), but a woken thread still waits for a CPU: on a busy
 * machine the scheduler lets the task running there finish its slice
 * first, so that now and then a 100 us wait ends a millisecond late. A
 * bus transaction of thousands of waits (a board's open) meets many of
 * those. A thread in SCHED_FIFO preempts ordinary tasks when it wakes.
 *
 * So a thread that sleeps on the real clock is raised to SCHED_FIFO
 * priority 1 at its first wait (one system call), and keeps it while it
 * goes on waiting; a helper thread gives it its own policy back once it
 * has not waited for kIdleNs, that is soon after the platform calls of a
 * transaction have returned to the host. Children do not inherit it.
 * Threads that already run under a real-time or idle policy are left as
 * they are. Where the process may not use SCHED_FIFO (no CAP_SYS_NICE,
 * RLIMIT_RTPRIO 0) nothing changes; VXSIM_REALTIME_PRIORITY=0 in the
 * environment turns it off. Elsewhere this does nothing.
 */
#ifndef VXSIM_RT_PRIORITY_H
#define VXSIM_RT_PRIORITY_H

#include <cstdint>

namespace vxsim {

/* Called by a thread about to sleep in the kernel until a wait that ends
 * at endNs (monotonicNs()). */
#ifdef __linux__
void holdRealTimePriority(uint64_t endNs);
#else
inline void holdRealTimePriority(uint64_t) {}
#endif

} // namespace vxsim

#endif
