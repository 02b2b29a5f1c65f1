/*
 * The host's consent to real-time scheduling for threads of its capture
 * stack that are not its own (the GStreamer element's re-aiming thread).
 *
 * The simulator's own waits never change a thread's policy. Raising the
 * waiting thread to SCHED_FIFO for each real-clock wait, and giving its
 * policy back when the wait ends, was measured to hold the waits worse
 * under load than the thread's own policy: the fair scheduler pays the
 * tasks a raised thread pushed aside back at its give-backs, in slices of
 * milliseconds (docs/performance.md). A host that wants its own waits on
 * time on a busy machine runs its thread at a real-time policy itself
 * (chrt -f 1); the simulator leaves that policy alone.
 */
#ifndef VXSIM_RT_PRIORITY_H
#define VXSIM_RT_PRIORITY_H

namespace vxsim {

/* Process-wide (default: the environment's VXSIM_REALTIME_PRIORITY, "1"
 * on, anything else off). */
void setRealTimePriority(bool on);
bool realTimePriority();

} // namespace vxsim

#endif
