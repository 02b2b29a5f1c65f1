/*
 * The spin window of the real-time clock's precise sleep, as learned from
 * wake-up latencies: wide enough that late wake-ups add at most 1 % to a
 * wait, no wider (every microsecond of it is spun on the CPU); and the
 * give-back's cost a raised wait wakes earlier for.
 */
#include <gtest/gtest.h>

#include "wake_latency.h"

namespace {

using vxsim::WakeLatency;

void feed(WakeLatency &l, uint64_t lateNs, int n)
{
    for (int i = 0; i < n; ++i)
        l.record(lateNs);
}

TEST(SimWakeLatency, KeepsTheConservativeWindowUntilItHasSeenEnoughWakeUps)
{
    WakeLatency l;
    feed(l, 2000, int(WakeLatency::kLearnSamples) - 1);
    EXPECT_EQ(l.windowNs(100000), WakeLatency::kInitialNs);
}

TEST(SimWakeLatency, SteadyWakeUpsGiveAWindowJustPastThem)
{
    WakeLatency l;
    feed(l, 9500, 100);                   /* bin 9: up to 10 us late */
    EXPECT_EQ(l.windowNs(100000), 9000u); /* 1 us late at most: within 1 % */
    EXPECT_EQ(l.windowNs(1000000), 0u);   /* 10 us is within 1 % of 1 ms */
}

TEST(SimWakeLatency, ATailOfLateWakeUpsWidensTheWindowUntilItFitsTheBudget)
{
    WakeLatency l;
    feed(l, 8500, 90);
    feed(l, 30500, 10);
    /* Window 30 us: 10 samples 1 us late = 0.1 us a wait; 20 us: 10 x 11 =
     * 1.1 us, over the 1 us budget of a 100 us wait; 21 us: exactly 1 us. */
    EXPECT_EQ(l.windowNs(100000), 21000u);
}

TEST(SimWakeLatency, PreemptionsBeyondTheHistogramDoNotWidenTheWindow)
{
    WakeLatency l;
    feed(l, 5500, 100);
    feed(l, 3000000, 5);
    EXPECT_EQ(l.preempted(), 5u);
    EXPECT_EQ(l.windowNs(100000), 5000u);
}

TEST(SimWakeLatency, WindowNeverExceedsTheCap)
{
    WakeLatency l;
    feed(l, 100000, 100); /* 100 us late every time */
    EXPECT_EQ(l.windowNs(100000), WakeLatency::kMaxNs);
}

TEST(SimWakeLatency, OldWakeUpsFadeSoTheWindowFollowsTheMachine)
{
    WakeLatency l;
    feed(l, 40500, 200);
    feed(l, 4500, 8 * int(WakeLatency::kDecaySamples));
    EXPECT_LE(l.windowNs(100000), 5000u);
}

} // namespace
