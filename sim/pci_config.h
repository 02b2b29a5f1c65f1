/*
 * The board's 256-byte PCI configuration header (type 0):
 *   0x00  device 0x2310, vendor 0x5658                       read only
 *   0x04  status 0x0290 (read only), command (writable)
 *   0x08  class multimedia (0x0480), revision 1               read only
 *   0x0C  cache line size and latency timer writable; header
 *         type and BIST read 0
 *   0x10  BAR0: 4 KiB 32-bit memory window, so the low 12 bits
 *         read 0 (writing all ones sizes it: 0xFFFFF000)
 *   0x3C  interrupt line (writable, the routed IRQ), pin INTA#
 * Every other dword reads 0 and ignores writes.
 */
#ifndef VXSIM_PCI_CONFIG_H
#define VXSIM_PCI_CONFIG_H

#include <array>
#include <cstdint>

namespace vxsim {

class PciConfig {
public:
    static constexpr uint32_t kSize = 256;
    static constexpr uint32_t kIdentity = 0x23105658;
    static constexpr uint32_t kStatusCommand = 0x02900000;
    static constexpr uint32_t kClassRevision = 0x04800001;
    static constexpr uint32_t kBar0Mask = 0xFFFFF000;

    /* barBase: where the firmware placed BAR0; irqLine: the routed IRQ. */
    PciConfig(uint32_t barBase, uint8_t irqLine);

    /* offset is dword aligned and below kSize. */
    uint32_t read(uint32_t offset) const { return dwords_[offset / 4]; }
    void write(uint32_t offset, uint32_t value);

private:
    std::array<uint32_t, kSize / 4> dwords_{};
};

} // namespace vxsim

#endif
