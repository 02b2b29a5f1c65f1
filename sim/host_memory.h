/*
 * Host memory as the boards' DMA engines reach it. A bus address is the
 * 32-bit host address of a byte. The host registers the buffers it lets
 * the boards write; an engine writes only where registered buffers cover
 * every byte of a transfer.
 */
#ifndef VXSIM_HOST_MEMORY_H
#define VXSIM_HOST_MEMORY_H

#include <cstdint>
#include <map>

namespace vxsim {

class HostMemory {
public:
    static uint32_t busAddress(const void *memory)
    {
        return uint32_t(reinterpret_cast<uintptr_t>(memory));
    }
    static uint8_t *hostPointer(uint32_t busAddress)
    {
        return reinterpret_cast<uint8_t *>(uintptr_t(busAddress));
    }

    /* False for an empty buffer, one past the end of the bus, or one that
     * overlaps another. Adding the same base again sets its new size. */
    bool add(uint32_t base, uint32_t bytes);
    void remove(uint32_t base);
    void clear() { buffers_.clear(); }

    /* Whether registered buffers (adjacent ones together) hold every byte
     * of [address, address + bytes). A transfer past 4 GiB is never held.
     * With an IOMMU, whether one of its mappings for the board holds them. */
    bool covers(uint64_t address, uint64_t bytes, int board = -1) const;
    /* The host memory of a transfer that covers() holds. */
    uint8_t *pointer(uint64_t address, uint64_t bytes, int board = -1) const
    {
        return iommu_ ? iommu_(iommuContext_, board, uint32_t(address), uint32_t(bytes))
                      : hostPointer(uint32_t(address));
    }

    /* An IOMMU translating bus addresses (vxsim_set_iommu); nullptr: none. */
    using Translate = uint8_t *(*)(void *context, int board, uint32_t address, uint32_t bytes);
    void setIommu(Translate translate, void *context)
    {
        iommu_ = translate;
        iommuContext_ = context;
    }

private:
    std::map<uint32_t, uint32_t> buffers_; /* base -> bytes */
    Translate iommu_ = nullptr;
    void *iommuContext_ = nullptr;
};

} // namespace vxsim

#endif
