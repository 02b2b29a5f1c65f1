/*
 * A fake Linux kernel for the VFIO platform's tests: VFIO's user interface
 * (linux/vfio.h) as the kernel implements it, over the simulator's boards.
 *
 *   sysfs      /sys/bus/pci/devices/ADDR/{driver,iommu_group},
 *              /sys/bus/pci/drivers/vfio-pci, /sys/kernel/iommu_groups/N/devices
 *   /dev/vfio/vfio   containers: API version, type 1 IOMMU, the DMA map
 *              table (overlaps refused, the locked-memory limit enforced),
 *              which the boards' DMA engines go through (vxsim_set_iommu):
 *              a write no mapping of the board's container holds is refused
 *   /dev/vfio/N      groups: viability, one open at a time (EBUSY), attach
 *              to a container, the device file of each member
 *              (/dev/vfio/noiommu-N in no-IOMMU mode, whose container maps
 *              nothing: ENOTTY, and no DMA reaches host memory)
 *   device     regions: BAR0 (the board's 4 KiB register window, read and
 *              written through the file: not mappable, since each access
 *              must reach the model) and configuration space at 7 << 40;
 *              INTx on an eventfd, masked at each interrupt until unmasked;
 *              or MSI (where the device offers it), an event a message
 *   time       the simulator's clock (virtual time)
 *
 * Interrupts are delivered as the board raises them, inside the simulator:
 * the fake signals the eventfd and waits until the platform's interrupt
 * thread has unmasked the line (INTx) or, after reading the eventfd, polls it
 * again (MSI, which has nothing to unmask), doing that thread's register
 * accesses on its behalf meanwhile, so that the service runs at the instant
 * of the interrupt in simulated time, as a real one runs microseconds after
 * it.
 *
 * Eventfds, poll and anonymous mappings are the real kernel's.
 */
#ifndef VXVFIO_FAKE_KERNEL_H
#define VXVFIO_FAKE_KERNEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "kernel.h"
#include "vxsim.h"

namespace vxfake {

struct FakeDevice {
    std::string address;             /* "0000:03:00.0" */
    int group = 12;                  /* IOMMU group */
    VxSimBoardConfig board;          /* the simulated board behind it */
    std::string driver = "vfio-pci"; /* "" for none */
    bool simulated = true;           /* false: a device with no board (another function) */
    bool intx = true;                /* it offers INTx (an interrupt pin) */
    bool msi = false;                /* it offers one MSI message */
    int source = -1;                 /* the signal at the board's input (VXSIM_SOURCE_*), -1 the board's */
};

struct Machine {
    std::vector<FakeDevice> devices;
    bool iommu = true; /* false: no IOMMU groups at all */
    /* No IOMMU, and VFIO in its unsafe no-IOMMU mode
     * (vfio.enable_unsafe_noiommu_mode=1): each device its own group, whose
     * file is /dev/vfio/noiommu-N; the container offers only the no-IOMMU
     * driver, which maps nothing. Implies iommu. */
    bool noIommu = false;
    std::vector<int> deniedGroups;      /* /dev/vfio/N gives EACCES (noiommu-N: EPERM, no CAP_SYS_RAWIO) */
    uint64_t memlockBytes = UINT64_MAX; /* RLIMIT_MEMLOCK */
};

/* A default device: a board of the given type and bridge. */
FakeDevice Device(const char *address, int group, int32_t boardType, int32_t bridge);

/* Installs the fake as the platform's kernel over a freshly reset
 * simulator (virtual clock), creating the machine's boards. Returns false
 * (with a message on stderr) if the platform refuses (boards open). */
bool Install(const Machine &machine);
/* Back to the system's kernel; the simulator is reset. */
void Remove();

/* The simulator's board behind a fake device, -1 if none. */
int SimBoard(const char *address);
/* The fake's own table: mappings in the container of a group. */
size_t Mappings(int group);
/* The interrupt a device's file last routed to an eventfd
 * (VFIO_PCI_INTX_IRQ_INDEX, VFIO_PCI_MSI_IRQ_INDEX), -1 if none. */
int LastIrqIndex(const char *address);

/* A machine described in one string (VXVFIO_FAKE for a process the fake is
 * preloaded into): entries separated by ',', each
 * ADDRESS[@GROUP][=TYPE[:BRIDGE[:SOURCE]]][/DRIVER] with BRIDGE plain or
 * probed, SOURCE the signal at the input (625i, 525i, 750p, 1125i, none)
 * and DRIVER the driver the device is bound to (vfio-pci when not given,
 * none for no driver); false on a malformed string. */
bool ParseMachine(const char *text, Machine *out, std::string *error);

}  // namespace vxfake

#endif
