// The VFIO platform library itself (libvxbus-vfio: the eight platform calls
// and the host-side calls of vxvfio.h, linked in statically) against the real
// kernel, inside the QEMU guest of scripts/test-vfio, on QEMU's `edu` device
// (its registers: tests/vfio/guest/guest_test.cpp).
//
//   platform_test ALONE BRIDGED_A BRIDGED_B
//
// prints one line per check ("PASS name" / "FAIL name: why") and exits 1 if
// any failed. The library is built 32-bit only, as the module's interface
// is (vxtb23.h: a 32-bit host); the generic layer below it is tested in both
// widths by guest_test.
//
// The interrupt service is the platform's own: attached by SetIRQNum(64,
// block) to a status block that asks for one field a capture, it counts
// edu's interrupt as a field, ends the capture (active 0, frameIndex
// advanced) and stops the engine by a write to the block's control register
// offset, here edu's acknowledge register (0x64): the service writes what it
// read there (edu reads 0xffffffff at an offset it does not decode) with
// bits 0..5 cleared, which acknowledges any interrupt status bit above 5.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "edu.h"
#include "vxbus.h"
#include "vxvfio.h"

namespace {

using namespace edu;

int g_passed = 0, g_failed = 0;

void Check(bool ok, const char *name, const char *why = "") {
    std::printf("%s platform: %s%s%s\n", ok ? "PASS" : "FAIL", name, ok ? "" : ": ", ok ? "" : why);
    std::fflush(stdout);
    ++(ok ? g_passed : g_failed);
}

uint32_t Reg(const BoardInfo &info, uint32_t offset) { return Mem_ReadMapReg(info.regBase + offset); }
void SetReg(const BoardInfo &info, uint32_t offset, uint32_t value) { Mem_WriteMapReg(info.regBase + offset, value); }

/* edu's DMA engine through the platform's register calls, waited for with
 * its sleeps (bounded). */
bool Dma(const BoardInfo &info, uint64_t src, uint64_t dst, uint32_t count, uint32_t cmd) {
    SetReg(info, kRegDmaSrc, uint32_t(src));
    SetReg(info, kRegDmaSrc + 4, uint32_t(src >> 32));
    SetReg(info, kRegDmaDst, uint32_t(dst));
    SetReg(info, kRegDmaDst + 4, uint32_t(dst >> 32));
    SetReg(info, kRegDmaCount, count);
    SetReg(info, kRegDmaCmd, cmd | kDmaStart);
    for (int i = 0; i < 1000; ++i) {
        if (!(Reg(info, kRegDmaCmd) & kDmaStart)) return true;
        SleepVx(1);
    }
    return false;
}

/* Waits (bounded, 2 s) until the interrupt service has ended the block's
 * capture. */
bool Ended(const volatile CaptureStatusBlock &block) {
    for (int ms = 0; ms < 2000 && block.active != 0; ++ms) SleepVx(1);
    return block.active == 0;
}

void Raise(const BoardInfo &info, uint32_t bit) { SetReg(info, kRegIrqRaise, bit); }

void AloneBoard(const char *address) {
    char why[sizeof(BoardInfo) + 512];
    const int board = vxvfio_board_open(address);
    Check(board >= 0, "vxvfio_board_open: the device, its group and container", vxvfio_error());
    if (board < 0) return;
    BoardInfo info;
    std::memset(&info, 0, sizeof info);
    const bool filled = vxvfio_board_fill_info(board, &info) == 0;
    const uint16_t pci = info.pciAddress;
    const uint32_t bar = PCI_Input32(pci, 0x10), line = PCI_Input32(pci, 0x3C);
    std::snprintf(why, sizeof why, "regBase 0x%x physBase 0x%x (BAR0 0x%x) pciAddress 0x%x irqLine %d (0x%x) %s",
                  info.regBase, info.physBase, bar, pci, int(info.irqLine), line, vxvfio_error());
    Check(filled && info.signature == VX_BOARD_SIGNATURE && info.regBase != 0 && info.physBase == (bar & ~0xFu) &&
              info.physBase != 0 && uint32_t(info.irqLine) == (line & 0xFF),
          "vxvfio_board_fill_info: regBase, physBase and irqLine as configuration space gives them", why);

    const uint32_t ids = PCI_Input32(pci, 0);
    std::snprintf(why, sizeof why, "0x%08x", ids);
    Check(ids == 0x11e81234, "PCI_Input32: vendor and device IDs (1234:11e8)", why);
    PCI_Output32(pci, 4, PCI_Input32(pci, 4) | 0x6);
    const uint32_t cmd = PCI_Input32(pci, 4);
    std::snprintf(why, sizeof why, "command 0x%08x", cmd);
    Check((cmd & 0x6) == 0x6, "PCI_Output32: memory and bus-master enable read back", why);
    std::snprintf(why, sizeof why, "0x%08x", PCI_Input32(uint16_t(pci + 1), 0));
    Check(PCI_Input32(uint16_t(pci + 1), 0) == 0xFFFFFFFFu, "PCI_Input32 of a board not open reads all ones", why);

    const uint32_t ident = Reg(info, kRegIdent);
    std::snprintf(why, sizeof why, "0x%08x", ident);
    Check(ident == kIdent, "Mem_ReadMapReg: identification 0x010000ed at regBase", why);
    SetReg(info, kRegLive, 0x12345678);
    const uint32_t live = Reg(info, kRegLive);
    std::snprintf(why, sizeof why, "0x%08x", live);
    Check(live == ~0x12345678u, "Mem_WriteMapReg: edu's liveness register reads the inverse", why);

    const uint32_t t0 = GetTickCountVx();
    SleepVx(20);
    SleepMicro(10000);
    const uint32_t waited = GetTickCountVx() - t0;
    std::snprintf(why, sizeof why, "%u ms", waited);
    Check(waited >= 30 && waited < 1000, "SleepVx(20) and SleepMicro(10000): GetTickCountVx advances 30 ms", why);

    /* A buffer of the platform's: edu copies it into its own memory and back
     * into the buffer's second page. */
    VxVfioDma dma = {};
    const bool mapped = vxvfio_dma_alloc(board, 8192, &dma) == 0;
    std::snprintf(why, sizeof why, "bus 0x%x, %u bytes %s", dma.busAddress, dma.bytes, vxvfio_error());
    Check(mapped && dma.busAddress >= 0x100000 && dma.busAddress < (1u << 28) && dma.bytes == 8192,
          "vxvfio_dma_alloc: mapped below 4 GiB (here edu's 28-bit mask), above the first MiB", why);
    if (mapped) {
        uint8_t *p = static_cast<uint8_t *>(dma.memory);
        for (uint32_t i = 0; i < 4096; ++i) p[i] = uint8_t(i * 5 + 1);
        const bool there = Dma(info, dma.busAddress, kBuffer, kDmaBytes, 0);
        const bool back = there && Dma(info, kBuffer, uint64_t(dma.busAddress) + 4096, kDmaBytes, kDmaToRam);
        Check(back && std::memcmp(p, p + 4096, kDmaBytes) == 0, "a DMA round trip by edu's engine into the buffer",
              back ? "the bytes came back different" : "the engine did not finish");
        Check(vxvfio_dma_free(board, &dma) == 0 && dma.memory == nullptr, "vxvfio_dma_free", vxvfio_error());
    }

    /* SetIRQNum's interrupt thread on edu's INTx: served, unmasked, served
     * again; after SetIRQNum(0) nothing is served and the block is left. */
    static CaptureStatusBlock block;
    std::memset(&block, 0, sizeof block);
    block.active = 64;
    block.fieldsToCapture = 1;
    block.bufferFrames = 1;
    block.paramHalfA = int16_t(kRegIrqAck);
    const volatile CaptureStatusBlock &seen = block;
    const int32_t attached = SetIRQNum(64, &block);
    Check(attached == 0, "SetIRQNum(64, block) starts the interrupt thread", vxvfio_error());
    Raise(info, 0x40);
    bool ended = Ended(seen);
    uint32_t status = Reg(info, kRegIrqStatus);
    std::snprintf(why, sizeof why, "active %d frameIndex %u served %u status 0x%x", int(seen.active),
                  unsigned(seen.frameIndex), vxvfio_irq_count(board), status);
    Check(ended && seen.frameIndex == 1 && vxvfio_irq_count(board) == 1 && status == 0,
          "edu's interrupt served: the capture ended, frameIndex 1, the interrupt acknowledged", why);
    block.active = 64;
    Raise(info, 0x80);
    ended = Ended(seen);
    status = Reg(info, kRegIrqStatus);
    std::snprintf(why, sizeof why, "active %d frameIndex %u served %u status 0x%x", int(seen.active),
                  unsigned(seen.frameIndex), vxvfio_irq_count(board), status);
    Check(ended && seen.frameIndex == 2 && vxvfio_irq_count(board) == 2 && status == 0,
          "a second interrupt served: the line was unmasked after the first", why);
    Check(SetIRQNum(0, &block) == 0, "SetIRQNum(0, block) stops the interrupt thread", vxvfio_error());
    block.active = 64;
    Raise(info, 0x40);
    SleepVx(100);
    std::snprintf(why, sizeof why, "active %d frameIndex %u served %u", int(seen.active), unsigned(seen.frameIndex),
                  vxvfio_irq_count(board));
    Check(seen.active == 64 && seen.frameIndex == 2 && vxvfio_irq_count(board) == 2,
          "after SetIRQNum(0) an interrupt is not served and the block is left alone", why);
    SetReg(info, kRegIrqAck, Reg(info, kRegIrqStatus));

    /* The same on edu's MSI, as VXBUS_VFIO_IRQ=msi asks: no unmask between. */
    setenv("VXBUS_VFIO_IRQ", "msi", 1);
    block.active = 64;
    Check(SetIRQNum(64, &block) == 0, "SetIRQNum(64, block) on MSI (VXBUS_VFIO_IRQ=msi)", vxvfio_error());
    for (uint32_t round = 1; round <= 2; ++round) {
        block.active = 64;
        Raise(info, 0x40u << round);
        ended = Ended(seen);
        std::snprintf(why, sizeof why, "active %d frameIndex %u served %u", int(seen.active), unsigned(seen.frameIndex),
                      vxvfio_irq_count(board));
        char name[80];
        std::snprintf(name, sizeof name, "edu's MSI %u served through the interrupt service", round);
        Check(ended && vxvfio_irq_count(board) == 2 + round, name, why);
    }
    SetIRQNum(0, &block);
    unsetenv("VXBUS_VFIO_IRQ");

    vxvfio_board_close(board);
    const int again = vxvfio_board_open(address);
    Check(again >= 0, "vxvfio_board_close released the device and its group: it opens again", vxvfio_error());
    if (again >= 0) vxvfio_board_close(again);
}

/* Two boards of one IOMMU group through the platform: one container, so a
 * buffer mapped for the first is reached by the second's engine. */
void BridgedPair(const char *a, const char *b) {
    char why[256];
    const int first = vxvfio_board_open(a);
    const int second = first >= 0 ? vxvfio_board_open(b) : -1;
    Check(first >= 0 && second >= 0, "two boards of one group opened", vxvfio_error());
    if (first >= 0 && second >= 0) {
        std::snprintf(why, sizeof why, "groups %d and %d", vxvfio_board_group(first), vxvfio_board_group(second));
        Check(vxvfio_board_group(first) == vxvfio_board_group(second), "both in one IOMMU group", why);
        BoardInfo infoB;
        std::memset(&infoB, 0, sizeof infoB);
        vxvfio_board_fill_info(second, &infoB);
        PCI_Output32(infoB.pciAddress, 4, PCI_Input32(infoB.pciAddress, 4) | 0x6);
        VxVfioDma dma = {};
        if (vxvfio_dma_alloc(first, 4096, &dma) == 0) {
            std::memset(dma.memory, 0xA7, 4096);
            const bool in = Dma(infoB, dma.busAddress, kBuffer, 64, 0);
            std::memset(dma.memory, 0, 64);
            const bool out = in && Dma(infoB, kBuffer, dma.busAddress, 64, kDmaToRam);
            const uint8_t *p = static_cast<uint8_t *>(dma.memory);
            std::snprintf(why, sizeof why, "in %d out %d, bytes 0x%02x 0x%02x", in, out, p[0], p[63]);
            Check(out && p[0] == 0xA7 && p[63] == 0xA7, "a buffer mapped for one board serves the other", why);
            vxvfio_dma_free(first, &dma);
        } else {
            Check(false, "a buffer mapped for one board serves the other", vxvfio_error());
        }
    }
    if (second >= 0) vxvfio_board_close(second);
    if (first >= 0) vxvfio_board_close(first);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ALONE BRIDGED_A BRIDGED_B (PCI addresses)\n", argv[0]);
        return 2;
    }
    std::printf("\n-- the platform library, 32-bit build\n");
    char found[8][16];
    const int n = vxvfio_list(found, 8);
    Check(n == 3, "vxvfio_list: the three devices bound to vfio-pci", vxvfio_error());
    AloneBoard(argv[1]);
    BridgedPair(argv[2], argv[3]);
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed ? 1 : 0;
}
