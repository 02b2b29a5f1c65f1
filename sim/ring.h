/*
 * A record that keeps the last `capacity` entries of an endless stream:
 * the trace's events and transfers, the fault texts, a bridge's commits.
 *
 * Entries are numbered from 0 at the last clear, for as long as the
 * stream runs; the numbers do not move when old entries are dropped, so a
 * reader that keeps its place (events from n on) still finds every entry
 * that is held. Memory grows with use up to the capacity and no further:
 * a host that never records much never pays for the whole ring.
 */
#ifndef VXSIM_RING_H
#define VXSIM_RING_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vxsim {

/* capacity: a power of two. */
template <typename T> class Ring {
public:
    explicit Ring(size_t capacity) : capacity_(capacity), mask_(capacity - 1) {}

    size_t capacity() const { return capacity_; }
    /* Entries pushed since the last clear. */
    size_t count() const { return count_; }
    /* Number of the oldest entry still held (count() when none is). */
    size_t first() const { return count_ > capacity_ ? count_ - capacity_ : 0; }

    void push(const T &value)
    {
        if (slots_.size() < capacity_)
            slots_.push_back(value);
        else
            slots_[count_ & mask_] = value;
        ++count_;
    }
    /* Entry n, or nullptr when it is not held (dropped, or not yet pushed). */
    T *at(size_t n)
    {
        if (n >= count_ || n < first())
            return nullptr;
        return &slots_[n & mask_];
    }
    const T *at(size_t n) const { return const_cast<Ring *>(this)->at(n); }
    /* The newest entry; nullptr when empty. */
    T *back() { return count_ ? at(count_ - 1) : nullptr; }

    /* Copies up to max entries from entry n on into out (from the oldest
     * held when n has been dropped); returns how many. */
    size_t copyOut(size_t n, T *out, size_t max) const
    {
        if (!out)
            return 0;
        n = std::max(n, first());
        size_t copied = 0;
        for (; n < count_ && copied < max; ++n)
            out[copied++] = *at(n);
        return copied;
    }

    /* Everything gone, numbering from 0 again; the memory is released. */
    void clear()
    {
        std::vector<T>().swap(slots_);
        count_ = 0;
    }

private:
    size_t capacity_;
    size_t mask_;
    size_t count_ = 0;
    std::vector<T> slots_;
};

} // namespace vxsim

#endif
