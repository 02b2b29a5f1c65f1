#include "wake_latency.h"

namespace vxsim {

void WakeLatency::record(uint64_t lateNs)
{
    ++recorded_;
    const uint64_t bin = lateNs / 1000u;
    if (bin >= kBins) {
        ++preempted_;
        return;
    }
    ++bins_[bin];
    if (++samples_ < kDecaySamples)
        return;
    samples_ = 0;
    for (uint32_t &b : bins_) {
        b /= 2;
        samples_ += b;
    }
    preempted_ /= 2;
}

uint64_t WakeLatency::windowNs(uint64_t requestNs)
{
    if (requestNs != windowRequestNs_ || recorded_ - recordedAtWindow_ >= kRefreshSamples ||
        samples_ < kLearnSamples) {
        window_ = compute(requestNs);
        windowRequestNs_ = requestNs;
        recordedAtWindow_ = recorded_;
    }
    return window_;
}

uint64_t WakeLatency::compute(uint64_t requestNs) const
{
    if (samples_ < kLearnSamples)
        return kInitialNs;
    /* The lateness a window of w us leaves, summed over the samples (each
     * bin at its upper edge): the sum over bins b >= w of (b + 1 - w) x
     * count. It grows as w shrinks; take the smallest w within budget,
     * 1 % of the wait per sample. One pass from the top. */
    const uint64_t budgetUs = requestNs / 100000u * samples_;
    uint32_t count = 0, edgeSum = 0; /* over the bins >= w; below 2^19 */
    uint64_t best = kMaxNs;
    for (uint32_t w = kBins; w-- > 0;) {
        count += bins_[w];
        edgeSum += (w + 1) * bins_[w];
        if (edgeSum - w * count > budgetUs)
            break;
        if (w * 1000u < kMaxNs)
            best = w * 1000u;
    }
    return best;
}

} // namespace vxsim
