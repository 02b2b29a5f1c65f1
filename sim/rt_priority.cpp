/*
 * Linux: SCHED_FIFO for threads waiting on the real clock, given back when
 * they stop waiting (see rt_priority.h).
 */
#ifdef __linux__
#include "rt_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "clock.h"

namespace vxsim {

namespace {

/* How long after its last wait a thread keeps the priority. */
constexpr uint64_t kIdleNs = 2000000;

struct ThreadPriority;

/* The raised threads and the helper that lowers them. Never destroyed: a
 * host may still wait from its own exit path. */
struct Raised {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ThreadPriority *> threads; /* under mutex */
    bool helperRunning = false;            /* under mutex */
    std::atomic<bool> refused{false};      /* not permitted, or turned off */

    void lowerIdle();
};

Raised *theRaised = nullptr;

/* A child of fork() has the calling thread only, at its own policy
 * (SCHED_RESET_ON_FORK), and no helper. */
void forgetInChild()
{
    new (&theRaised->mutex) std::mutex;
    theRaised->threads.clear();
    theRaised->helperRunning = false;
}

Raised &raised()
{
    static Raised *r = [] {
        theRaised = new Raised;
        const char *setting = std::getenv("VXSIM_REALTIME_PRIORITY");
        if (setting && std::strcmp(setting, "0") == 0)
            theRaised->refused = true;
        pthread_atfork(nullptr, nullptr, forgetInChild);
        return theRaised;
    }();
    return *r;
}

/* One thread's own scheduling, kept while it is raised. */
struct ThreadPriority {
    std::atomic<bool> isRaised{false};
    std::atomic<uint64_t> waitEndNs{0};
    bool leftAlone = false; /* it had a policy of its own: never raised */
    pid_t tid = 0;
    int policy = SCHED_OTHER;
    sched_param param{};

    ~ThreadPriority()
    {
        Raised &r = raised();
        std::lock_guard<std::mutex> g(r.mutex);
        r.threads.erase(std::remove(r.threads.begin(), r.threads.end(), this), r.threads.end());
    }
};

void Raised::lowerIdle()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (threads.empty()) {
            changed.wait(lock);
            continue;
        }
        const uint64_t now = monotonicNs();
        uint64_t next = UINT64_MAX;
        for (size_t i = 0; i < threads.size();) {
            ThreadPriority *t = threads[i];
            const uint64_t end = t->waitEndNs.load(std::memory_order_relaxed);
            if (now > end && now - end >= kIdleNs) {
                sched_setscheduler(t->tid, t->policy, &t->param);
                t->isRaised.store(false, std::memory_order_relaxed);
                threads.erase(threads.begin() + ptrdiff_t(i));
            } else {
                next = std::min(next, end + kIdleNs);
                ++i;
            }
        }
        if (!threads.empty())
            changed.wait_for(lock, std::chrono::nanoseconds(next > now ? next - now : 0));
    }
}

} // namespace

void holdRealTimePriority(uint64_t endNs)
{
    static thread_local ThreadPriority self;
    self.waitEndNs.store(endNs, std::memory_order_relaxed);
    if (self.isRaised.load(std::memory_order_relaxed) || self.leftAlone)
        return;
    Raised &r = raised();
    if (r.refused.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> g(r.mutex);
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy != SCHED_OTHER && policy != SCHED_BATCH) {
        self.leftAlone = true;
        return;
    }
    self.policy = policy;
    sched_getparam(0, &self.param);
    sched_param fifo{};
    fifo.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &fifo) != 0) {
        r.refused = true;
        return;
    }
    self.tid = pid_t(syscall(SYS_gettid));
    self.isRaised.store(true, std::memory_order_relaxed);
    r.threads.push_back(&self);
    if (!r.helperRunning) {
        r.helperRunning = true;
        std::thread([&r] { r.lowerIdle(); }).detach();
    }
    r.changed.notify_all();
}

} // namespace vxsim

#endif
