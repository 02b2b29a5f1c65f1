/*
 * How late the kernel wakes a sleeping thread, learned from the sleeps
 * themselves, and the spin window it calls for.
 *
 * A precise sleep asks the kernel to wake it `window` before its deadline
 * and spins the rest. A wake-up later than the window makes the wait
 * late; an earlier one spins the difference on the CPU. So the window is
 * the smallest that keeps the expected lateness, over the latencies seen
 * lately, within 1 % of the wait asked for: short on a quiet machine,
 * longer where wake-ups come late, and shorter for long waits, which
 * tolerate more. Latencies beyond the histogram (the thread was
 * preempted, which spinning cannot prevent either) are counted apart and
 * do not widen the window. Until enough wake-ups are seen the window is
 * the conservative kInitialNs.
 */
#ifndef VXSIM_WAKE_LATENCY_H
#define VXSIM_WAKE_LATENCY_H

#include <cstdint>

namespace vxsim {

class WakeLatency {
public:
    static constexpr uint64_t kInitialNs = 50000;
    static constexpr uint64_t kMaxNs = 50000;
    static constexpr unsigned kBins = 128; /* 1 us each */
    static constexpr uint32_t kLearnSamples = 32;
    static constexpr uint32_t kDecaySamples = 2048; /* then every count is halved */
    static constexpr uint32_t kRefreshSamples = 16;

    /* A wake-up lateNs after the time asked for. */
    void record(uint64_t lateNs);
    /* The spin window for a wait of requestNs; worked out again only
     * after kRefreshSamples more wake-ups or for another length of wait. */
    uint64_t windowNs(uint64_t requestNs);

    uint32_t samples() const { return samples_; }
    uint32_t preempted() const { return preempted_; }

private:
    uint64_t compute(uint64_t requestNs) const;

    uint32_t bins_[kBins] = {};
    uint32_t recorded_ = 0; /* wake-ups ever, for the refresh */
    uint32_t recordedAtWindow_ = 0;
    uint64_t windowRequestNs_ = 0;
    uint64_t window_ = kInitialNs;
    uint32_t samples_ = 0;   /* in bins_ */
    uint32_t preempted_ = 0; /* beyond them */
};

} // namespace vxsim

#endif
