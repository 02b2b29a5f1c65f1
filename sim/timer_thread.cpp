/*
 * Runs the thread that fires due timers in real mode, holding the gate except while it waits.
 */
#include "timer_thread.h"

#include <chrono>

namespace vxsim {

void TimerThread::start()
{
    std::lock_guard<std::mutex> g(control_);
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

void TimerThread::stop()
{
    // Keeps a concurrent start() or second stop() away until the join is done.
    std::lock_guard<std::mutex> g(control_);
    if (!thread_.joinable())
        return;
    {
        // Setting the flag under the gate keeps it from slipping between the loop's test and its
        // wait. The gate is released before the join, since the thread needs it to leave.
        std::lock_guard<Gate> l(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    thread_.join();
    lock_.clearHelperThread();
    // Cleared so that a later start() does not end at once.
    stopping_ = false;
}

void TimerThread::run()
{
    lock_.setHelperThread();
    std::unique_lock<Gate> lock(lock_);
    while (!stopping_) {
        const bool real = clock_.mode() == SimClock::Mode::Real;
        if (real)
            clock_.fireDue();
        uint64_t due = 0;
        // With nothing to time, sleep until wake() or stop() notifies.
        if (!real || !clock_.nextDue(due)) {
            changed_.wait(lock);
            continue;
        }
        const uint64_t now = clock_.now();
        // An early wake-up does no harm: the loop looks at mode and timers afresh.
        if (due > now)
            changed_.wait_for(lock, std::chrono::nanoseconds(due - now));
    }
}

} // namespace vxsim
