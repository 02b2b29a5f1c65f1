/*
 * The board module's own waits on Windows.
 *
 * The module waits through the platform's SleepMicro and SleepVx, which the
 * simulator serves, but also through the system's Sleep, which it imports
 * from KERNEL32 like any DLL. On Linux its stand-in of Sleep goes to SleepVx;
 * on Windows the shipped DLL keeps its import unchanged, so the simulator
 * reaches those waits by redirecting the import in the loaded image
 * instead:
 *
 * - a board module is a loaded image that makes PCI configuration calls (a
 *   module opening a board always does); the first such call from an image
 *   makes it known;
 * - while the clock is virtual, the KERNEL32 Sleep entry of every known
 *   image's import address table points to the simulator's SleepVx, so the
 *   wait advances simulated time and shows in the trace as on Linux;
 * - switching to the real clock puts the system's Sleep back (the module
 *   then waits as on a real machine), switching to virtual redirects again;
 * - vxsim_reset puts the system's Sleep back in every image and forgets
 *   them; the next PCI call makes the module known again.
 *
 * Only the image in memory changes; the file on disk is never touched. An
 * image unloaded meanwhile is skipped; loaded again, its next PCI call
 * redirects it again. Elsewhere these calls do nothing.
 * The caller holds the simulator's lock.
 */
#ifndef VXSIM_MODULE_SLEEP_H
#define VXSIM_MODULE_SLEEP_H

namespace vxsim {

#ifdef _WIN32
/* From a PCI entry point: the return address of the platform call. */
void noteBoardModule(const void *callerAddress, bool virtualClock);
/* The clock's mode changed. */
void redirectModuleSleep(bool virtualClock);
/* System Sleep back everywhere; every module forgotten. */
void restoreModuleSleep();
#else
inline void noteBoardModule(const void *, bool) {}
inline void redirectModuleSleep(bool) {}
inline void restoreModuleSleep() {}
#endif

} // namespace vxsim

#endif
