// The VFIO platform's generic layer (vfio/vfio.h) against the real kernel:
// run inside a QEMU guest (scripts/test-vfio) whose kernel binds QEMU's
// `edu` PCI devices to vfio-pci behind an emulated Intel IOMMU. One device
// stands alone; two sit behind a PCI bridge and so share an IOMMU group.
//
//   guest_test ALONE BRIDGED_A BRIDGED_B
//
// prints one line per check ("PASS name" / "FAIL name: why") and exits 1 if
// any failed. edu's registers: 0x00 identification 0x010000ed, 0x04
// liveness (reads the inverse of what was written), 0x24 interrupt status,
// 0x60 raise (ORs into the status), 0x64 acknowledge, 0x80/0x88/0x90 DMA
// source, destination and count, 0x98 DMA command (bit 0 start, bit 1 edu
// to RAM, bit 2 interrupt when done); its DMA buffer at 0x40000, and a
// 28-bit DMA mask, so IOVAs stay below 256 MiB.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "edu.h"
#include "vfio.h"

namespace {

using vxvfio::Device;
using vxvfio::Error;

using namespace edu;
constexpr uint32_t kBytes = 4096;

int g_passed = 0, g_failed = 0;

void Check(bool ok, const char *name, const char *why = "") {
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name, ok ? "" : ": ", ok ? "" : why);
    std::fflush(stdout);
    ++(ok ? g_passed : g_failed);
}

/* edu's DMA engine: one transfer, waited for (bounded). */
bool Dma(const Device &d, uint64_t src, uint64_t dst, uint32_t count, uint32_t cmd) {
    d.Bar0Write32(kRegDmaSrc, uint32_t(src));
    d.Bar0Write32(kRegDmaSrc + 4, uint32_t(src >> 32));
    d.Bar0Write32(kRegDmaDst, uint32_t(dst));
    d.Bar0Write32(kRegDmaDst + 4, uint32_t(dst >> 32));
    d.Bar0Write32(kRegDmaCount, count);
    d.Bar0Write32(kRegDmaCmd, cmd | kDmaStart);
    for (int i = 0; i < 1000; ++i) {
        if (!(d.Bar0Read32(kRegDmaCmd) & kDmaStart)) return true;
        usleep(1000);
    }
    return false;
}

void *Pages(size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void AloneDevice(const char *address) {
    char why[sizeof(Error::text) + 64];
    Error err;
    Device *d = Device::Open(address, &err);
    Check(d != nullptr, "open the device, its group and container", err.text);
    if (!d) return;

    uint32_t id = 0, cmd = 0;
    bool ok = d->ConfigRead32(0, &id, &err);
    std::snprintf(why, sizeof why, "vendor/device 0x%08x %s", id, err.text);
    Check(ok && id == 0x11e81234, "config read: vendor and device IDs (1234:11e8)", why);
    ok = d->ConfigRead32(4, &cmd, &err) && d->ConfigWrite32(4, cmd | 0x6, &err) && d->ConfigRead32(4, &cmd, &err);
    std::snprintf(why, sizeof why, "command 0x%08x %s", cmd, err.text);
    Check(ok && (cmd & 0x6) == 0x6, "config write: memory and bus-master enable read back", why);

    Check(d->bar0() != nullptr, "BAR0 mapped (mmap of the region)");
    const uint32_t ident = d->Bar0Read32(kRegIdent);
    std::snprintf(why, sizeof why, "0x%08x", ident);
    Check(ident == kIdent, "BAR0 register read: identification 0x010000ed", why);
    d->Bar0Write32(kRegLive, 0x12345678);
    const uint32_t live = d->Bar0Read32(kRegLive);
    std::snprintf(why, sizeof why, "0x%08x", live);
    Check(live == ~0x12345678u, "BAR0 register write: liveness reads the inverse", why);

    /* DMA round trip through a buffer the layer mapped: RAM to edu, edu back to RAM. */
    uint8_t *buf = static_cast<uint8_t *>(Pages(2 * kBytes));
    uint32_t iova = 0;
    ok = buf && d->MapDma(buf, 2 * kBytes, &iova, false, &err);
    std::snprintf(why, sizeof why, "iova 0x%x %s", iova, err.text);
    Check(ok && iova != 0 && iova < (1u << 28), "DMA map at an IOVA the layer chose, below edu's 28-bit mask", why);
    if (ok) {
        for (uint32_t i = 0; i < kBytes; ++i) buf[i] = uint8_t(i * 7 + 3);
        std::memset(buf + kBytes, 0, kBytes);
        const bool there = Dma(*d, iova, kBuffer, kDmaBytes, 0);
        const bool back = there && Dma(*d, kBuffer, uint64_t(iova) + kBytes, kDmaBytes, kDmaToRam);
        Check(back && std::memcmp(buf, buf + kBytes, kDmaBytes) == 0, "DMA round trip by edu's engine",
              back ? "the bytes came back different" : "the engine did not finish");
    }

    /* INTx on an eventfd: raised, delivered, acknowledged, unmasked; twice. */
    const int fd = d->EnableIntx(&err);
    Check(fd >= 0, "INTx on an eventfd", err.text);
    for (int round = 1; fd >= 0 && round <= 2; ++round) {
        const uint32_t bit = 1u << round;
        d->Bar0Write32(kRegIrqRaise, bit);
        pollfd p = {fd, POLLIN, 0};
        const bool fired = poll(&p, 1, 2000) == 1;
        uint64_t count = 0;
        const bool read = fired && ::read(fd, &count, sizeof count) == sizeof count;
        const uint32_t status = d->Bar0Read32(kRegIrqStatus);
        d->Bar0Write32(kRegIrqAck, status);
        const bool unmasked = d->UnmaskIntx(&err);
        std::snprintf(why, sizeof why, "fired %d count %llu status 0x%x %s", fired, (unsigned long long)count, status,
                      err.text);
        char name[64];
        std::snprintf(name, sizeof name, "interrupt %d delivered, acknowledged and unmasked", round);
        Check(read && count >= 1 && (status & bit) && unmasked, name, why);
    }
    d->DisableIrq();

    /* MSI on an eventfd: edu's message at each raise, nothing to unmask. */
    const int msi = d->EnableMsi(&err);
    Check(msi >= 0 && d->msi(), "MSI on an eventfd", err.text);
    for (int round = 1; msi >= 0 && round <= 2; ++round) {
        d->Bar0Write32(kRegIrqRaise, 1u << (round + 2));
        pollfd p = {msi, POLLIN, 0};
        const bool fired = poll(&p, 1, 2000) == 1;
        uint64_t count = 0;
        const bool read = fired && ::read(msi, &count, sizeof count) == sizeof count;
        d->Bar0Write32(kRegIrqAck, d->Bar0Read32(kRegIrqStatus));
        std::snprintf(why, sizeof why, "fired %d count %llu", fired, (unsigned long long)count);
        char name[64];
        std::snprintf(name, sizeof name, "MSI %d delivered without an unmask", round);
        Check(read && count >= 1, name, why);
    }
    d->DisableIrq();

    /* Unmap, then aim edu at the unmapped IOVA: the IOMMU blocks the write
     * (the guest kernel logs the fault) and the memory stays as it was. */
    if (ok) {
        const bool unmapped = d->UnmapDma(iova, &err);
        Check(unmapped, "DMA unmap", err.text);
        std::memset(buf, 0x5A, 2 * kBytes);
        Dma(*d, kBuffer, iova, kDmaBytes, kDmaToRam);
        bool untouched = true;
        for (uint32_t i = 0; i < 2 * kBytes; ++i) untouched = untouched && buf[i] == 0x5A;
        Check(untouched, "DMA to the unmapped IOVA leaves the buffer untouched", "the buffer changed");
        std::printf("blocked-dma-iova 0x%x\n", iova);
    }
    Device::Close(d);
}

/* Two devices behind one PCI bridge: one IOMMU group, opened by one process
 * through one container; the group's file cannot be opened twice. */
void BridgedPair(const char *a, const char *b) {
    Error err;
    Device *da = Device::Open(a, &err);
    Check(da != nullptr, "open the first device behind the bridge", err.text);
    Device *db = da ? Device::Open(b, &err) : nullptr;
    Check(db != nullptr, "open the second device of the same group", err.text);
    if (da && db) {
        char why[64];
        std::snprintf(why, sizeof why, "groups %d and %d", da->groupNumber(), db->groupNumber());
        Check(da->groupNumber() == db->groupNumber(), "both devices in one IOMMU group", why);
        Check(da->Bar0Read32(kRegIdent) == kIdent && db->Bar0Read32(kRegIdent) == kIdent,
              "both devices' registers reached");
        char path[32];
        std::snprintf(path, sizeof path, "/dev/vfio/%d", da->groupNumber());
        const int again = open(path, O_RDWR);
        const int e = errno;
        std::snprintf(why, sizeof why, "open gave %d, errno %d", again, e);
        Check(again < 0 && e == EBUSY, "a second open of the group's file fails with EBUSY", why);
        if (again >= 0) close(again);
        /* A buffer mapped for one is mapped for the other: edu B reads what A's mapping holds. */
        uint32_t cmd = 0;
        if (db->ConfigRead32(4, &cmd, &err)) db->ConfigWrite32(4, cmd | 0x6, &err);
        uint8_t *buf = static_cast<uint8_t *>(Pages(kBytes));
        uint32_t iova = 0;
        if (buf && da->MapDma(buf, kBytes, &iova, false, &err)) {
            std::memset(buf, 0xC3, kBytes);
            const bool in = Dma(*db, iova, kBuffer, 64, 0);
            std::memset(buf, 0, 64);
            const bool out = in && Dma(*db, kBuffer, iova, 64, kDmaToRam);
            char why[96];
            std::snprintf(why, sizeof why, "in %d out %d, bytes 0x%02x 0x%02x", in, out, buf[0], buf[63]);
            Check(out && buf[0] == 0xC3 && buf[63] == 0xC3, "the group's mapping serves both devices", why);
            da->UnmapDma(iova, &err);
        } else {
            Check(false, "the group's mapping serves both devices", err.text);
        }
    }
    Device::Close(db);
    Device::Close(da);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ALONE BRIDGED_A BRIDGED_B (PCI addresses)\n", argv[0]);
        return 2;
    }
    std::printf("\n-- %d-bit build\n", int(sizeof(void *) * 8));
    vxvfio::PciAddress list[8];
    Error err;
    const int n = vxvfio::ListVfioDevices(list, 8, &err);
    Check(n == 3, "three devices bound to vfio-pci listed", err.text);
    AloneDevice(argv[1]);
    BridgedPair(argv[2], argv[3]);
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed ? 1 : 0;
}
