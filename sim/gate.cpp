#include "gate.h"

#include <chrono>
#include <thread>

#ifdef __linux__
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace vxsim {

namespace {

#ifdef __linux__
/* The expedited barrier must be registered before its first use, and
 * registering costs about 4 us while the process has one thread but 15 to
 * 30 ms once it has more (the kernel waits for every thread to pass a
 * grace period). The library is loaded before the host starts threads of
 * its own, as a rule, and long before the first real-clock call starts
 * the timer thread: register then, so that the first switch to shared use
 * costs what a later one would. */
bool registerExpedited()
{
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0;
}
bool expeditedRegistered = false;
[[gnu::constructor(102)]] void registerAtLoad()
{
    expeditedRegistered = registerExpedited();
}
#elif defined(_WIN32)
/* FlushProcessWriteBuffers makes every thread of the process execute a
 * serialising instruction, but wine implements it as a stub that does
 * nothing. Suspending a thread does the same for that thread on Windows
 * and under wine alike (wine delivers the suspension as a signal, which
 * takes the thread through the kernel): once GetThreadContext returns the
 * thread is stopped, its stores visible, and it sees the shared flag when
 * it resumes. The owner is the one thread whose entries need it. */
void serialiseThread(DWORD id)
{
    HANDLE t = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, id);
    if (!t)
        return; /* it has ended: it is in no call */
    if (SuspendThread(t) != DWORD(-1)) {
        CONTEXT context;
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(t, &context);
        ResumeThread(t);
    }
    CloseHandle(t);
}
#endif

/* A full memory barrier executed by every running thread of the process
 * (on Windows: by the owner): after it, the owner's count of entries is
 * visible here, and the shared flag to any entry it begins. Without the
 * system's help, a pause far longer than any store buffer takes to drain. */
void processWideBarrier(Gate::ThreadTag owner, Gate::ThreadTag self)
{
    (void)owner;
    (void)self;
#ifdef __linux__
    if (!expeditedRegistered)
        expeditedRegistered = registerExpedited();
    if (expeditedRegistered && syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) == 0)
        return;
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_GLOBAL, 0) == 0)
        return;
#elif defined(_WIN32)
    FlushProcessWriteBuffers();
    if (owner != 0 && owner != self)
        serialiseThread(DWORD(owner));
    return;
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

Gate::ThreadTag Gate::currentThreadId()
{
#ifdef _WIN32
    return ThreadTag(GetCurrentThreadId());
#else
    return currentThread();
#endif
}

bool Gate::enterSlow(ThreadTag self)
{
    ThreadTag none = 0;
    if (owner_.load(std::memory_order_relaxed) == 0 && owner_.compare_exchange_strong(none, self) &&
        enterBiased())
        return true;
    lockShared(self);
    return false;
}

void Gate::lockShared(ThreadTag self)
{
    mutex_.lock();
    if (!shared_.load(std::memory_order_relaxed)) {
        shared_.store(true, std::memory_order_seq_cst);
        processWideBarrier(owner_.load(std::memory_order_relaxed), self);
        /* The owner may be inside a call it entered before the flag. */
        while (depth_.load(std::memory_order_acquire) != 0)
            std::this_thread::yield();
    }
    if (self != owner_.load(std::memory_order_relaxed) &&
        self != helper_.load(std::memory_order_relaxed))
        otherHost_ = true;
}

void Gate::reset()
{
    if (!otherHost_ && owner_.load(std::memory_order_relaxed) == currentThread())
        shared_.store(false, std::memory_order_seq_cst);
}

} // namespace vxsim
