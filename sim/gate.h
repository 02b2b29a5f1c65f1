/*
 * The simulator's lock, biased towards the one host thread that usually
 * drives it.
 *
 * A bus access is a few dozen instructions of modelling; a mutex taken
 * and released around each of them would cost more than the model. So
 * the first thread to call in owns the gate: while it is the only thread
 * that has ever called (the host's one thread on the virtual clock), it
 * enters and leaves with plain stores and no atomic read-modify-write.
 * The first time any other thread locks (a second host thread, or the
 * real-time timer thread), the gate turns shared for good: that thread
 * takes the mutex, raises the shared flag, forces a memory barrier on
 * every thread of the process and waits until the owner has left the
 * call it may be in; from then on everyone, the owner too, takes the
 * recursive mutex. The barrier: on Linux membarrier's expedited command,
 * registered when the library loads (4 us with one thread, 15 to 30 ms
 * once there are more: the first real-clock call would pay it); on Windows
 * FlushProcessWriteBuffers and a suspension of the owner thread, which
 * serialises it there and under wine, where that flush is a stub. reset() may return to the biased state once the only
 * other thread was the timer thread and it has been joined.
 *
 * BasicLockable and recursive, so std::lock_guard, std::unique_lock and
 * std::condition_variable_any work with it as with a recursive mutex;
 * GateGuard is the cheaper guard of the platform calls.
 */
#ifndef VXSIM_GATE_H
#define VXSIM_GATE_H

#include <atomic>
#include <cstdint>
#include <mutex>

#if defined(__GNUC__)
#define VXSIM_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VXSIM_ALWAYS_INLINE inline
#endif

namespace vxsim {

class Gate {
public:
    using ThreadTag = uintptr_t; /* 0 is no thread */

    /* Whether this entry took the biased path (then leave() with true). */
    VXSIM_ALWAYS_INLINE bool enter()
    {
        const ThreadTag self = currentThread();
        if (owner_.load(std::memory_order_relaxed) == self && enterBiased())
            return true;
        return enterSlow(self);
    }
    VXSIM_ALWAYS_INLINE void leave(bool biased)
    {
        if (biased)
            depth_.store(depth_.load(std::memory_order_relaxed) - 1, std::memory_order_release);
        else
            mutex_.unlock();
    }

    void lock() { enter(); }
    void unlock()
    {
        leave(owner_.load(std::memory_order_relaxed) == currentThread() &&
              depth_.load(std::memory_order_relaxed) > 0);
    }

    /* Whether every entry takes the mutex now. */
    bool shared() const { return shared_.load(std::memory_order_relaxed); }
    /* Names the timer thread: its locking alone does not keep the gate
     * shared past reset. Called by that thread before it first locks. */
    void setHelperThread() { helper_.store(currentThread(), std::memory_order_relaxed); }
    /* That thread has ended: a later thread may get the same tag. */
    void clearHelperThread() { helper_.store(0, std::memory_order_relaxed); }
    /* A host thread other than the owner has locked (kept across reset). */
    bool otherHostSeen() const { return otherHost_; }
    /* Back to the biased state if no host thread but the owner has ever
     * locked. The caller holds the gate and has joined the timer thread. */
    void reset();

    VXSIM_ALWAYS_INLINE static ThreadTag currentThread()
    {
#ifdef _WIN32
        return currentThreadId();
#else
        return ThreadTag(__builtin_thread_pointer());
#endif
    }

private:
    /* The first entry of all claims the gate; others take the mutex. */
    bool enterSlow(ThreadTag self);
    /* The owner's entry without the mutex: counted, then the shared flag
     * checked; a gate turned shared meanwhile sends it to the mutex. A
     * nested entry of a call already inside stays on this path. */
    VXSIM_ALWAYS_INLINE bool enterBiased()
    {
        const int depth = depth_.load(std::memory_order_relaxed);
        depth_.store(depth + 1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (depth > 0 || !shared_.load(std::memory_order_relaxed))
            return true;
        depth_.store(depth, std::memory_order_relaxed);
        return false;
    }
    void lockShared(ThreadTag self);
    static ThreadTag currentThreadId();

    std::recursive_mutex mutex_;
    std::atomic<ThreadTag> owner_{0};
    std::atomic<ThreadTag> helper_{0};
    std::atomic<int> depth_{0}; /* the owner's biased entries */
    std::atomic<bool> shared_{false};
    bool otherHost_ = false; /* under mutex_ */
};

/* Holds the gate for a scope, remembering which way it entered. */
class GateGuard {
public:
    explicit GateGuard(Gate &gate) : gate_(gate), biased_(gate.enter()) {}
    ~GateGuard() { gate_.leave(biased_); }
    GateGuard(const GateGuard &) = delete;
    GateGuard &operator=(const GateGuard &) = delete;

private:
    Gate &gate_;
    bool biased_;
};

} // namespace vxsim

#endif
