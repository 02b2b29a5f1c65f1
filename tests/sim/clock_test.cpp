/*
 * Simulated time: what moves the virtual clock and by how much, the tick
 * counter, timers fired as the clock passes them, and real mode.
 */
#include "sim_fixture.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <chrono>
#include <functional>
#include <thread>

#include "clock.h"
#include "simulator.h"

namespace simtest {
namespace {

class SimClockTest : public SimTest {};

// One sleep call with the time it must add in nanoseconds, and the kind and argument its trace
// event must carry. The argument keeps the call's own unit, so SleepVx(10) traces 10 but adds
// 10000000 ns.
struct SleepCase {
    const char *name;
    std::function<void()> sleep;
    uint64_t advancesNs;
    uint16_t kind;
    uint32_t traced;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const SleepCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimVirtualSleep : public SimTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SimVirtualSleep, AdvancesTheClockByExactlyTheAskedTime)
{
    const SleepCase &c = GetParam();
    // Starts from a time other than zero, so that an event stamped with zero or with the end of
    // the sleep would show.
    vxsim_advance_ns(12345);
    c.sleep();
    EXPECT_EQ(vxsim_now_ns(), 12345 + c.advancesNs);
    const auto e = events();
    // A single event also means that the plain advance above leaves nothing in the trace.
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].kind, c.kind);
    EXPECT_EQ(e[0].value, c.traced);
    EXPECT_EQ(e[0].timeNs, 12345u); /* stamped when the sleep began */
}

const SleepCase kSleepCases[] = {
    {"SleepMicro100", [] { SleepMicro(100); }, 100000, VXSIM_EV_SLEEP_US, 100},
    {"SleepMicro2000", [] { SleepMicro(2000); }, 2000000, VXSIM_EV_SLEEP_US, 2000},
    {"SleepVx10", [] { SleepVx(10); }, 10000000, VXSIM_EV_SLEEP_MS, 10},
    {"SleepVxZero", [] { SleepVx(0); }, 0, VXSIM_EV_SLEEP_MS, 0},
};

INSTANTIATE_TEST_SUITE_P(Clock, SimVirtualSleep, ::testing::ValuesIn(kSleepCases), CaseName());

struct AccessCase {
    const char *name;
    std::function<void(const BoardPort &)> access;
};
void PrintTo(const AccessCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimAccessCost : public SimTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(SimAccessCost, EveryBusAccessTakesTheModelledTime)
{
    BoardPort b = addBoard();
    const uint64_t t0 = vxsim_now_ns();
    GetParam().access(b);
    // 500 ns is the cost in force after set-up. The second half sets another cost, to show that
    // the access follows the setting and not a fixed number.
    EXPECT_EQ(vxsim_now_ns() - t0, 500u);

    vxsim_set_access_cost_ns(1234);
    const uint64_t t1 = vxsim_now_ns();
    GetParam().access(b);
    EXPECT_EQ(vxsim_now_ns() - t1, 1234u);
}

const AccessCase kAccessCases[] = {
    {"RegisterRead", [](const BoardPort &b) { b.read(VXSIM_REG_STATUS); }},
    {"RegisterWrite", [](const BoardPort &b) { b.write(VXSIM_REG_DATA, 1); }},
    {"PciRead", [](const BoardPort &b) { PCI_Input32(vxsim_board_pci_address(b.id), 4); }},
    {"PciWrite", [](const BoardPort &b) { PCI_Output32(vxsim_board_pci_address(b.id), 4, 6); }},
    {"TickCount", [](const BoardPort &) { GetTickCountVx(); }},
    {"UnmappedRead", [](const BoardPort &) { Mem_ReadMapReg(0x10); }},
};

INSTANTIATE_TEST_SUITE_P(Clock, SimAccessCost, ::testing::ValuesIn(kAccessCases), CaseName());

TEST_F(SimClockTest, InspectionCallsTakeNoTime)
{
    BoardPort b = addBoard();
    vxsim_bridge_peek(b.id, VXSIM_REG_STATUS);
    vxsim_bus_lines(b.id);
    vxsim_trace_count();
    // Zero here covers addBoard as well, which therefore takes no simulated time either.
    EXPECT_EQ(vxsim_now_ns(), 0u);
}

TEST_F(SimClockTest, TickCountIsWholeMillisecondsOfSimulatedTime)
{
    // With a cost of zero the tick reads do not move the clock themselves, so the step from
    // 2999999 to 3000000 ns is exact.
    vxsim_set_access_cost_ns(0);
    vxsim_advance_ns(2999999);
    EXPECT_EQ(GetTickCountVx(), 2u);
    vxsim_advance_ns(1);
    EXPECT_EQ(GetTickCountVx(), 3u);
    EXPECT_EQ(eventsOfKind(VXSIM_EV_TICK).back().value, 3u);
}

TEST_F(SimClockTest, TickCountWrapsAt32Bits)
{
    vxsim_set_access_cost_ns(0);
    // This is 2^32 + 5 milliseconds. The count keeps the low 32 bits, which leaves 5, and the
    // 64-bit cast keeps the product itself from wrapping.
    vxsim_advance_ns((uint64_t(1) << 32) * 1000000u + 5000000u);
    EXPECT_EQ(GetTickCountVx(), 5u);
}

TEST_F(SimClockTest, BusyPollOnARegisterSeesTheTickAdvance)
{
    BoardPort b = addBoard();
    const uint32_t start = GetTickCountVx();
    int polls = 0;
    // The cost is charged before the tick is sampled: the n-th test of this condition samples at n
    // * 1000 ns, so the 1000th is the first to see 1 ms. The limit on polls ends the loop if the
    // clock stands still.
    while (GetTickCountVx() == start && polls < 100000) {
        b.read(VXSIM_REG_CAPTURE_CTRL);
        ++polls;
    }
    /* 1 ms at 1 us per poll (a register read and a tick read), less the
     * 500 ns of the first tick read. */
    EXPECT_EQ(polls, 999);
}

TEST_F(SimClockTest, ResetRestoresVirtualModeTimeZeroAndTheDefaultCost)
{
    // Cost, time and mode are all moved off their defaults first, so that the reset has something
    // to undo in each.
    vxsim_set_access_cost_ns(7);
    vxsim_advance_ns(1000);
    vxsim_set_clock_mode(VXSIM_CLOCK_REAL);
    vxsim_reset();
    EXPECT_EQ(vxsim_clock_mode(), VXSIM_CLOCK_VIRTUAL);
    EXPECT_EQ(vxsim_now_ns(), 0u);
    // Made only for its cost: 500 ns and not 7 shows that the default is back.
    GetTickCountVx();
    EXPECT_EQ(vxsim_now_ns(), 500u);
}

TEST_F(SimClockTest, TimerDueDuringAnAccessFiresBeforeTheAccessReachesTheBoard)
{
    BoardPort b = addBoard();
    // A value the register does not hold, so a timer that never ran would fail the check for 0
    // below.
    uint32_t seenByTimer = 0xDEAD;
    // The due time is absolute. The write lasts from 0 to 500 ns, so 300 falls inside it, and the
    // callback still reads the register's old value.
    vxsim::Simulator::instance().clock().schedule(300, [&] {
        seenByTimer = vxsim_bridge_peek(b.id, VXSIM_REG_DATA);
        EXPECT_EQ(vxsim_now_ns(), 300u);
    });
    b.write(VXSIM_REG_DATA, 42);
    EXPECT_EQ(seenByTimer, 0u);
    EXPECT_EQ(vxsim_now_ns(), 500u);
}

TEST_F(SimClockTest, ModeSwitchesKeepTimeMonotonic)
{
    vxsim_advance_ns(5000000);
    vxsim_set_clock_mode(VXSIM_CLOCK_REAL);
    const uint64_t inReal = vxsim_now_ns();
    EXPECT_GE(inReal, 5000000u);
    vxsim_set_clock_mode(VXSIM_CLOCK_VIRTUAL);
    EXPECT_GE(vxsim_now_ns(), inReal);
}

TEST_F(SimClockTest, RealModeSleepsBlockAtLeastTheAskedTime)
{
    vxsim_set_clock_mode(VXSIM_CLOCK_REAL);
    // Two clocks are compared: the host's monotonic time proves that the call blocked, and the
    // simulated time must have moved at least as far.
    uint64_t t0 = vxsim::monotonicNs();
    const uint64_t sim0 = vxsim_now_ns();
    SleepMicro(100);
    EXPECT_GE(vxsim::monotonicNs() - t0, 100000u);
    EXPECT_GE(vxsim_now_ns() - sim0, 100000u);

    t0 = vxsim::monotonicNs();
    SleepVx(2);
    EXPECT_GE(vxsim::monotonicNs() - t0, 2000000u);
}

#ifdef __linux__
/* A wait on the real clock runs at SCHED_FIFO where the process may use
 * it, so that the thread gets a CPU as soon as it wakes; soon after its
 * last wait the thread has its own policy back. */
TEST_F(SimClockTest, RealTimeWaitRaisesTheThreadOnlyWhileItWaits)
{
    int policy = -1;
    bool permitted = false;
    // A thread of its own keeps the policy changes away from the thread that runs the tests.
    std::thread([&] {
        policy = sched_getscheduler(0);
        vxsim::sleepPrecisely(200000);
        // Linux may report the reset-on-fork flag together with the policy, so it is masked off
        // before the comparison.
        permitted = (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;
        // The old policy comes back some time after the wait, not at its end, so it is polled for
        // up to 2 s.
        const uint64_t giveUp = vxsim::monotonicNs() + 2000000000u;
        while (sched_getscheduler(0) != policy && vxsim::monotonicNs() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(sched_getscheduler(0), policy) << "still raised 2 s after its wait";
    }).join();
    // The join above makes policy and permitted readable here without a race.
    ASSERT_EQ(policy, SCHED_OTHER);
    if (!permitted)
        GTEST_SKIP() << "this process may not use SCHED_FIFO";
}
#endif

TEST_F(SimClockTest, RealModeAdvanceDoesNotMoveTime)
{
    vxsim_set_clock_mode(VXSIM_CLOCK_REAL);
    const uint64_t before = vxsim_now_ns();
    // Asks for an hour but allows less than a minute of difference, which leaves room for a slow
    // machine while still catching a real jump.
    vxsim_advance_ns(uint64_t(3600) * 1000000000u);
    EXPECT_LT(vxsim_now_ns() - before, uint64_t(60) * 1000000000u);
}

/* The timer queue itself, on a clock of its own. */
class SimTimerQueue : public ::testing::Test {
protected:
    vxsim::SimClock clock_;
    std::vector<std::pair<int, uint64_t>> fired_;
    void at(uint64_t due, int tag)
    {
        // Records the clock at the moment of firing, not the due time, so a timer fired late or
        // early shows in the list.
        clock_.schedule(due, [this, tag] { fired_.emplace_back(tag, clock_.now()); });
    }
};

TEST_F(SimTimerQueue, FiresInDueOrderWithTheClockAtEachDueTime)
{
    at(300, 3);
    at(100, 1);
    at(200, 2);
    at(200, 22); /* same time: scheduling order */
    clock_.advance(250);
    EXPECT_EQ(fired_, (std::vector<std::pair<int, uint64_t>>{{1, 100}, {2, 200}, {22, 200}}));
    EXPECT_EQ(clock_.now(), 250u);
    clock_.advance(50);
    EXPECT_EQ(fired_.back(), (std::pair<int, uint64_t>{3, 300}));
    EXPECT_EQ(clock_.pendingTimers(), 0u);
}

TEST_F(SimTimerQueue, CancelledTimerNeverFires)
{
    // Shares its due time with the next timer, so the cancel must pick out one entry by its id.
    const auto id = clock_.schedule(100, [this] { fired_.emplace_back(1, 0); });
    at(100, 2);
    clock_.cancel(id);
    clock_.advance(1000);
    EXPECT_EQ(fired_.size(), 1u);
    EXPECT_EQ(fired_[0].first, 2);
}

TEST_F(SimTimerQueue, TimerScheduledByATimerFiresInTheSameAdvanceWhenDue)
{
    clock_.schedule(100, [this] {
        fired_.emplace_back(1, clock_.now());
        // Due at 150, inside the running advance to 1000, so it fires in the same call. The one at
        // 5100 stays pending.
        at(clock_.now() + 50, 2);
        at(clock_.now() + 5000, 3);
    });
    clock_.advance(1000);
    EXPECT_EQ(fired_, (std::vector<std::pair<int, uint64_t>>{{1, 100}, {2, 150}}));
    EXPECT_EQ(clock_.pendingTimers(), 1u);
}

/* Virtual time moves 2^32 - 1 ns at most between two looks at the queue:
 * a timer further ahead, and time far past that, stay exact. */
TEST_F(SimTimerQueue, TimerSecondsAheadFiresOnTimeAfterManySmallSteps)
{
    // 10 s is beyond the 2^32 - 1 ns (about 4.29 s) of a single step. The 100000th step of 100000
    // ns reaches it, and one more step leaves the clock at 10000100000.
    at(10000000000u, 1);
    for (int i = 0; i < 100001; ++i)
        clock_.advance(100000);
    EXPECT_EQ(fired_, (std::vector<std::pair<int, uint64_t>>{{1, 10000000000u}}));
    EXPECT_EQ(clock_.now(), 10000100000u);
    for (int i = 0; i < 1000; ++i)
        clock_.advance(5000000);
    EXPECT_EQ(clock_.now(), 15000100000u);
}

TEST_F(SimTimerQueue, TimerAlreadyDueFiresOnTheNextAdvance)
{
    clock_.advance(500);
    at(100, 1);
    EXPECT_TRUE(fired_.empty());
    // An advance of zero still looks at the queue. The overdue timer sees 500 and not its due time
    // of 100, as the clock does not go back.
    clock_.advance(0);
    ASSERT_EQ(fired_.size(), 1u);
    EXPECT_EQ(fired_[0].second, 500u);
}

} // namespace
} // namespace simtest
