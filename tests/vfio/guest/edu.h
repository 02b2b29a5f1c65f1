// QEMU's `edu` PCI device (1234:11e8), as the guest tests drive it: its
// registers in BAR0, its DMA engine (a 4 KiB buffer of its own at 0x40000,
// a 28-bit DMA mask) and its interrupt (status bits raised and acknowledged
// by register writes).
#ifndef VXVFIO_GUEST_EDU_H
#define VXVFIO_GUEST_EDU_H

#include <cstdint>

namespace edu {

constexpr uint32_t kIdent = 0x010000ed;
constexpr uint32_t kRegIdent = 0x00, kRegLive = 0x04, kRegIrqStatus = 0x24, kRegIrqRaise = 0x60, kRegIrqAck = 0x64;
constexpr uint32_t kRegDmaSrc = 0x80, kRegDmaDst = 0x88, kRegDmaCount = 0x90, kRegDmaCmd = 0x98;
constexpr uint32_t kDmaStart = 1, kDmaToRam = 2;
constexpr uint32_t kBuffer = 0x40000;
constexpr uint32_t kDmaBytes = 2048; /* QEMU 7.2's edu refuses a transfer of its whole 4 KiB buffer */

}  // namespace edu

#endif
