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

/* A full memory barrier executed by every running thread of the process:
 * after it, the owner's count of entries is visible here, and the shared
 * flag to any entry it begins. Without the system's help, a pause far
 * longer than any store buffer takes to drain. */
void processWideBarrier()
{
#ifdef __linux__
    static const bool expedited =
        syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0;
    if (expedited && syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) == 0)
        return;
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_GLOBAL, 0) == 0)
        return;
#elif defined(_WIN32)
    FlushProcessWriteBuffers();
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
        processWideBarrier();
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
