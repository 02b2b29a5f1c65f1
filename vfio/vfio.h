/*
 * The generic VFIO layer: one PCI device driven from user space through the
 * kernel's vfio-pci driver, whatever the device is. It knows nothing of the
 * capture boards; the platform (platform.cpp) and the guest test
 * (tests/vfio/guest) build on it, in 32-bit and 64-bit builds alike.
 *
 *   container  /dev/vfio/vfio: one IOMMU context, its DMA mappings
 *   group      /dev/vfio/N: the devices the IOMMU cannot tell apart (those
 *              behind one PCI bridge); attached to one container
 *   device     the group's file descriptor for one PCI address: regions
 *              (BARs, configuration space) read and written at their
 *              offsets in it or mapped, interrupts on eventfds
 *
 * Each IOMMU group gets one container of its own, shared by every device of
 * the group that the process opens: a group can be opened once only (a
 * second open() of /dev/vfio/N fails with EBUSY), so its devices must share
 * it, and with it their DMA mappings. A mapping made for one device of a
 * group is visible to the others of that group, and to no other device.
 *
 * Every failure leaves its reason in an Error, naming the fix where the
 * machine's set-up is the cause.
 */
#ifndef VXVFIO_VFIO_H
#define VXVFIO_VFIO_H

#include <cstddef>
#include <cstdint>

#include "kernel.h"

namespace vxvfio {

struct Error {
    char text[768] = "";
    /* printf-style; returns false so that callers can `return err->set(...)`. */
    bool set(const char *format, ...) __attribute__((format(printf, 2, 3)));
};

/* The kernel all calls go through (vxvfio_set_kernel). */
const VxVfioKernel &kernel();

/* "DDDD:BB:DD.F" (or "BB:DD.F", domain 0) into its parts; false if malformed. */
struct PciAddress {
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    char text[16] = ""; /* canonical DDDD:BB:DD.F */
};
bool ParsePciAddress(const char *text, PciAddress *out);

/* The PCI addresses of the devices bound to vfio-pci, sorted; returns how
 * many there are (at most `max` are stored), -1 with the reason. */
int ListVfioDevices(PciAddress *out, int max, Error *err);

class Group;

/* Where a region of the device lies in its file, and whether it may be
 * mapped. */
struct Region {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t flags = 0;
};

class Device {
public:
    /* Opens the device: its group (and the group's container) unless
     * another device of the group is already open in this process. NULL
     * with the reason in err. */
    static Device *Open(const char *address, Error *err);
    /* Releases the interrupt, the mapping, the device file, and the group
     * and its container with their DMA mappings when this was the group's
     * last open device. */
    static void Close(Device *device);

    const PciAddress &address() const { return address_; }
    int groupNumber() const;

    bool ConfigRead32(uint32_t offset, uint32_t *value, Error *err) const;
    bool ConfigWrite32(uint32_t offset, uint32_t value, Error *err) const;

    const Region &region(unsigned index) const { return regions_[index]; }
    /* BAR0 as this process reaches it: mapped when the kernel lets the
     * region be mapped (the usual case), otherwise read and written through
     * the device file. */
    void *bar0() const { return bar0_; }
    uint64_t bar0Size() const { return regions_[0].size; }
    uint32_t Bar0Read32(uint32_t offset) const;
    void Bar0Write32(uint32_t offset, uint32_t value) const;

    /* The device's interrupt on an eventfd: INTx (the kernel masks the line
     * at each interrupt until UnmaskIntx), or MSI (one message, an event
     * each, nothing to unmask). One at a time: enabling one disables the
     * other. Enable returns the eventfd, -1 with the reason. */
    int EnableIntx(Error *err);
    int EnableMsi(Error *err);
    bool UnmaskIntx(Error *err) const;
    void DisableIrq();
    int irqFd() const { return irqFd_; }
    bool msi() const; /* the enabled interrupt is MSI */
    /* How many interrupts of a kind (VFIO_PCI_INTX_IRQ_INDEX,
     * VFIO_PCI_MSI_IRQ_INDEX) the device offers, 0 if none. */
    uint32_t IrqCount(uint32_t index) const;

    /* DMA into host memory: maps `bytes` at `host` (page-aligned) for the
     * devices of this device's group at an I/O virtual address below 4 GiB
     * that the layer chooses, or at `*iova` if fixed is true. */
    bool MapDma(void *host, uint64_t bytes, uint32_t *iova, bool fixed, Error *err);
    bool UnmapDma(uint32_t iova, Error *err);

private:
    Device() = default;
    bool Setup(Error *err);
    int EnableIrq(uint32_t index, Error *err);

    PciAddress address_;
    Group *group_ = nullptr;
    int fd_ = -1;
    Region regions_[9];
    void *bar0_ = nullptr;
    int irqFd_ = -1;
    uint32_t irqIndex_ = 0;
};

}  // namespace vxvfio

#endif
