/*
 * Windows: the coarse part of a precise sleep (clock.cpp spins the rest).
 */
#ifndef VXSIM_WIN_SLEEP_H
#define VXSIM_WIN_SLEEP_H

#include <cstdint>

namespace vxsim {

#ifdef _WIN32
/* Measures the system's means of blocking (a few ms, once): call before
 * real time begins, so that no timed wait pays for it. */
void prepareBlocking();
/* Blocks the calling thread until shortly before deadlineNs (on
 * monotonicNs()), or returns at once when the deadline is too close to
 * block for: the caller spins from there. */
void blockUntilNear(uint64_t deadlineNs);
#else
inline void prepareBlocking() {}
#endif

} // namespace vxsim

#endif
