/*
 * The simulator's lock: free while one host thread calls in, and still a
 * lock once a second thread does. Each case would lose updates of the
 * clock or the trace, or read another thread's register values, if two
 * calls ever ran inside the simulator at once.
 */
#include "sim_fixture.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "gate.h"
#include "simulator.h"

namespace simtest {
namespace {

class SimGateTest : public SimTest {
protected:
    static bool shared() { return vxsim::Simulator::instance().mutex().shared(); }
};

/* Writes and reads back a scratch register n times; false on a read that
 * is not what this thread wrote. */
bool hammer(const BoardPort &port, uint32_t tag, int n)
{
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        const uint32_t value = tag | uint32_t(i);
        port.write(VXSIM_REG_DMA_PITCH, value);
        ok = ok && port.read(VXSIM_REG_DMA_PITCH) == value;
    }
    return ok;
}

TEST_F(SimGateTest, SecondHostThreadOnTheVirtualClockIsSerialisedWithTheFirst)
{
    const BoardPort a = addBoard(), b = addBoard();
    constexpr int kAccesses = 20000;
    const uint64_t start = vxsim_now_ns();
    bool okB = false;
    std::thread other([&] { okB = hammer(b, 0xB0000000u, kAccesses); });
    const bool okA = hammer(a, 0xA0000000u, kAccesses);
    other.join();

    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    EXPECT_TRUE(shared());
    /* Every access cost its 500 ns and left its one event. */
    EXPECT_EQ(vxsim_now_ns() - start, uint64_t(4 * kAccesses) * 500u);
    EXPECT_EQ(eventsOfKind(VXSIM_EV_REG_WRITE).size(), size_t(2 * kAccesses));
    EXPECT_EQ(eventsOfKind(VXSIM_EV_REG_READ).size(), size_t(2 * kAccesses));
}

/* The switch to shared use, many times over with fresh gates: the owner
 * enters and leaves without the mutex while a second thread locks for the
 * first time. Neither may be inside while the other is. The switch rests
 * on a process-wide barrier (membarrier on Linux; on Windows the owner's
 * suspension as well, since wine's FlushProcessWriteBuffers does nothing):
 * this case runs under wine with the Windows suite. */
TEST_F(SimGateTest, TheSwitchToSharedUseNeverLetsTwoThreadsIn)
{
    constexpr int kSwitches = 100;
    int overlaps = 0;
    for (int round = 0; round < kSwitches; ++round) {
        vxsim::Gate gate;
        std::atomic<int> inside{0};
        std::atomic<bool> stop{false}, owned{false};
        long ownerEntries = 0;
        std::thread owner([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                const bool biased = gate.enter();
                owned = true;
                if (inside.fetch_add(1, std::memory_order_relaxed) != 0)
                    ++overlaps;
                ++ownerEntries;
                inside.fetch_sub(1, std::memory_order_relaxed);
                gate.leave(biased);
            }
        });
        while (!owned)
            std::this_thread::yield();
        for (int i = 0; i < 3; ++i) {
            std::lock_guard<vxsim::Gate> g(gate);
            if (inside.fetch_add(1, std::memory_order_relaxed) != 0)
                ++overlaps;
            inside.fetch_sub(1, std::memory_order_relaxed);
        }
        stop = true;
        owner.join();
        EXPECT_TRUE(gate.shared());
        EXPECT_GT(ownerEntries, 0);
    }
    EXPECT_EQ(overlaps, 0);
}

TEST_F(SimGateTest, OneHostThreadCallsWithoutTheMutexAgainOnceTheTimerThreadIsJoined)
{
    if (vxsim::Simulator::instance().mutex().otherHostSeen())
        GTEST_SKIP() << "another host thread has called in: run this case in a process of its own";
    addBoard();
    vxsim_now_ns();
    EXPECT_FALSE(shared());
    vxsim_set_clock_mode(VXSIM_CLOCK_REAL);
    vxsim_advance_ns(0);
    /* The timer thread takes the lock as soon as it runs. */
    for (int i = 0; i < 1000 && !shared(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(shared());
    vxsim_reset();
    EXPECT_FALSE(shared());
}

TEST_F(SimGateTest, AnotherHostThreadKeepsTheLockSharedAcrossReset)
{
    std::thread([] { vxsim_now_ns(); }).join();
    EXPECT_TRUE(shared());
    vxsim_reset();
    EXPECT_TRUE(shared());
}

} // namespace
} // namespace simtest
