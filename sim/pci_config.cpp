/*
 * Keeps the header as an array of dwords: the constructor fills in the non-zero ones, and write
 * merges new values through per-register masks, so that a read is a plain array lookup.
 */
#include "pci_config.h"

namespace vxsim {

namespace {
constexpr uint32_t kCommand = 0x04;
constexpr uint32_t kCacheLatency = 0x0C;
constexpr uint32_t kBar0 = 0x10;
constexpr uint32_t kInterrupt = 0x3C;
constexpr uint32_t kInterruptPinA = 1u << 8;
} // namespace

PciConfig::PciConfig(uint32_t barBase, uint8_t irqLine)
{
    dwords_[0] = kIdentity;
    dwords_[kCommand / 4] = kStatusCommand;
    dwords_[0x08 / 4] = kClassRevision;
    dwords_[kBar0 / 4] = barBase & kBar0Mask;
    dwords_[kInterrupt / 4] = kInterruptPinA | irqLine;
}

void PciConfig::write(uint32_t offset, uint32_t value)
{
    // The index is not checked: 64 dwords exist, so decodePci refuses larger offsets beforehand.
    uint32_t &d = dwords_[offset / 4];
    switch (offset) {
    case kCommand:
        d = (d & 0xFFFF0000u) | (value & 0xFFFFu);
        break;
    case kCacheLatency:
        d = value & 0xFFFFu;
        break;
    case kBar0:
        d = value & kBar0Mask;
        break;
    case kInterrupt:
        d = (d & ~0xFFu) | (value & 0xFFu);
        break;
    default:
        break;
    }
}

} // namespace vxsim
