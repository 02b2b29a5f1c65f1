/*
 * Keeps host buffers disjoint and ordered by base, so covers() can follow a transfer from one to
 * the next.
 */
#include "host_memory.h"

namespace vxsim {

namespace {
constexpr uint64_t kBusEnd = uint64_t(1) << 32;
}

bool HostMemory::add(uint32_t base, uint32_t bytes)
{
    // Summed in 64 bits, a buffer ending exactly at 4 GiB does not wrap to 0.
    const uint64_t end = uint64_t(base) + bytes;
    if (bytes == 0 || end > kBusEnd)
        return false;
    // A buffer being resized skips itself but must still clear its neighbours.
    for (const auto &b : buffers_)
        if (b.first != base && b.first < end && base < uint64_t(b.first) + b.second)
            return false;
    buffers_[base] = bytes;
    return true;
}

void HostMemory::remove(uint32_t base)
{
    buffers_.erase(base);
}

bool HostMemory::covers(uint64_t address, uint64_t bytes, int board) const
{
    const uint64_t end = address + bytes;
    if (end > kBusEnd)
        return false;
    if (iommu_)
        return bytes == 0 ||
               iommu_(iommuContext_, board, uint32_t(address), uint32_t(bytes)) != nullptr;
    // With 0x100-byte buffers at 0x1000 and 0x1100, 0x20 bytes from 0x10F0 step to 0x1100, then
    // 0x1200, past the end.
    while (address < end) {
        auto it = buffers_.upper_bound(uint32_t(address));
        if (it == buffers_.begin())
            return false;
        --it;
        const uint64_t bufferEnd = uint64_t(it->first) + it->second;
        if (address >= bufferEnd)
            return false;
        address = bufferEnd;
    }
    return true;
}

} // namespace vxsim
