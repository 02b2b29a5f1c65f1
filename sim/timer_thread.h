/*
 * Real time: a thread that fires the simulator's timers when they fall due
 * on the real clock, so that fields are written and interrupts serviced
 * beside the host's threads, as on a real machine, and not only when the
 * host next touches the simulator. It takes the simulator's lock to fire
 * them and sleeps without it. In virtual mode it only waits.
 */
#ifndef VXSIM_TIMER_THREAD_H
#define VXSIM_TIMER_THREAD_H

#include <condition_variable>
#include <mutex>
#include <thread>

#include "clock.h"
#include "gate.h"

namespace vxsim {

class TimerThread {
public:
    TimerThread(Gate &lock, SimClock &clock) : lock_(lock), clock_(clock) {}
    ~TimerThread() { stop(); }
    TimerThread(const TimerThread &) = delete;
    TimerThread &operator=(const TimerThread &) = delete;

    /* Starts the thread if it is not running. */
    void start();
    /* Ends it and waits for it. The caller must not hold the lock. */
    void stop();
    /* Something changed (a timer was scheduled, the mode switched): look
     * again. Called with the lock held. */
    void wake() { changed_.notify_all(); }

private:
    void run();

    Gate &lock_;
    SimClock &clock_;
    std::condition_variable_any changed_;
    std::mutex control_; /* start and stop */
    std::thread thread_;
    bool stopping_ = false; /* under lock_ */
};

} // namespace vxsim

#endif
