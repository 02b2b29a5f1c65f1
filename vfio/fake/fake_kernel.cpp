/*
 * Answers VFIO's file, ioctl and sysfs calls from tables in memory, with simulated boards behind
 * the device files. Install builds the tables and hands the platform a list of functions; a client
 * then has to open a container and a group, attach the group, set the IOMMU type and ask for the
 * device file, an order the ioctls enforce. Register accesses go from the device file to the
 * simulator, while interrupts and DMA come back from it through callbacks. One mutex guards the
 * tables and is released around register accesses, because the simulator may call back on the same
 * thread. During an interrupt, other threads' accesses are handed to the thread that delivers it.
 */
#include "fake_kernel.h"

#include <linux/vfio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "vxbus.h"

namespace vxfake {

namespace {

// The value is 1048576, and this bound alone separates the two kinds of descriptor: at or above it
// the tables answer, below it the real system does.
constexpr int kFdBase = 1 << 20; /* far above any descriptor the process has */
constexpr uint32_t kWindowBytes = 0x1000;
constexpr uint32_t kConfigBytes = 256;
// A file offset carries the region's index from bit 40 up and the position in the region below it:
// configuration register 0x10 is at (7 << 40) + 0x10.
constexpr uint64_t kRegionShift = 40;

/* The simulator's own platform calls: in a process whose module binds to the
 * VFIO platform, the names lead there, so they are looked up in libvxsim. */
struct SimCalls {
    uint32_t (*read)(uint32_t) = nullptr;
    void (*write)(uint32_t, uint32_t) = nullptr;
    uint32_t (*pciIn)(uint16_t, uint32_t) = nullptr;
    void (*pciOut)(uint16_t, uint32_t, uint32_t) = nullptr;
    void (*sleepMicro)(uint32_t) = nullptr;
};

// Finds the library that holds vxsim_reset by that function's address and looks the calls up
// through its handle, so the process's global symbol order does not decide which definition is
// taken. False if even one of them is missing, so the pointers need no null checks later.
bool LoadSimCalls(SimCalls *c) {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&vxsim_reset), &info) || !info.dli_fname) return false;
    // RTLD_NOLOAD only yields a handle to a library already in the process. Loading a second copy
    // would give a simulator with separate state.
    void *h = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    c->read = reinterpret_cast<uint32_t (*)(uint32_t)>(dlsym(h, "Mem_ReadMapReg"));
    c->write = reinterpret_cast<void (*)(uint32_t, uint32_t)>(dlsym(h, "Mem_WriteMapReg"));
    c->pciIn = reinterpret_cast<uint32_t (*)(uint16_t, uint32_t)>(dlsym(h, "PCI_Input32"));
    c->pciOut = reinterpret_cast<void (*)(uint16_t, uint32_t, uint32_t)>(dlsym(h, "PCI_Output32"));
    c->sleepMicro = reinterpret_cast<void (*)(uint32_t)>(dlsym(h, "SleepMicro"));
    // Drops just the reference the dlopen above added; the library was loaded before it, so the
    // pointers stay valid.
    dlclose(h);
    return c->read && c->write && c->pciIn && c->pciOut && c->sleepMicro;
}

// The entries of maps never overlap, which the map ioctl checks and Translate relies on, and
// locked is the sum of their sizes. Whoever adds or removes a mapping must change both.
struct Container {
    bool iommuSet = false;
    bool noIommu = false;                                    /* the no-IOMMU driver was set: it maps nothing */
    std::map<uint64_t, std::pair<uint64_t, uint8_t *>> maps; /* iova -> bytes, host */
    uint64_t locked = 0;
};

struct Dev {
    FakeDevice device;
    // Stays -1 for a device without a simulated board. The simulator's callbacks find their device
    // by comparing this number.
    int sim = -1;
    uint32_t simBase = 0;
    uint16_t simPci = 0;
    bool open = false;
    int trigger = -1;        /* the interrupt's eventfd, -1: none */
    bool msiTrigger = false; /* the trigger is MSI's, not INTx's */
    bool masked = false;     /* INTx: masked until unmasked */
    bool inFlight = false;   /* MSI: signalled, not yet served */
    bool consumed = false;   /* MSI: the eventfd read since it was signalled */
    // Turning the interrupt off or closing the device leaves this alone, so a test can still ask
    // for it afterwards.
    int lastIrqIndex = -1;
    // Interrupts raised while an earlier one is being served. Deliver works them off one at a
    // time.
    uint32_t pending = 0;
    /* The interrupt is being served: INTx until unmasked, MSI until the
     * thread that read it polls again. */
    bool Serving() const { return msiTrigger ? inFlight : masked; }
};

struct Group {
    int number = 0;
    bool open = false;
    // This is a descriptor and not a container id, so it has to go through FileOf, which finds
    // nothing once the container has been closed.
    int container = -1; /* the container's fd */
};

enum class Kind { Container, Group, Device };
struct File {
    Kind kind;
    int index; /* container id, group number, device index */
};

/* A register or configuration access the interrupt thread asks the
 * delivering thread to make. */
struct Request {
    // The slot is free with both false, asked with pending alone, and answered with both true. The
    // asking thread sets pending and later frees the slot; the delivering thread sets done.
    bool pending = false, done = false;
    bool config = false, write = false;
    Dev *dev = nullptr;
    // For a write, value carries the data in; for a read, it carries the result back.
    uint32_t offset = 0, value = 0;
};

struct Fake {
    Machine machine;
    SimCalls sim;
    // Filled in Install and not resized afterwards, so pointers to the elements stay good after
    // the lock is released, as RegionIo and Deliver need.
    std::vector<Dev> devs;
    std::map<int, Group> groups;
    std::map<int, Container> containers;
    std::map<int, File> files;
    int nextFd = kFdBase;
    int nextContainer = 0;

    std::mutex lock;
    std::condition_variable changed;
    // While this is true, accesses by threads other than deliverer are queued in request and do
    // not enter the simulator.
    bool delivering = false;
    std::thread::id deliverer;
    uint64_t deliveryNs = 0; /* the simulated time of the interrupt being delivered */
    Request request;
};

Fake *g_fake = nullptr;

Dev *DevByAddress(const std::string &a) {
    for (Dev &d : g_fake->devs)
        if (d.device.address == a) return &d;
    return nullptr;
}

bool IsFake(int fd) { return fd >= kFdBase; }

File *FileOf(int fd) {
    auto it = g_fake->files.find(fd);
    return it == g_fake->files.end() ? nullptr : &it->second;
}

// Numbers only count up, so a closed descriptor is not handed out again and its later use finds no
// entry.
int NewFd(Kind kind, int index) {
    const int fd = g_fake->nextFd++;
    g_fake->files[fd] = File{kind, index};
    return fd;
}

int Errno(int e) {
    errno = e;
    return -1;
}

/* ---- sysfs -------------------------------------------------------------- */

std::string After(const std::string &path, const char *prefix) {
    const size_t n = std::strlen(prefix);
    // A path shorter than the prefix compares unequal, so substr never starts past the end. An
    // empty result means either no match or nothing after the prefix, and callers treat both
    // alike.
    return path.compare(0, n, prefix) == 0 ? path.substr(n) : std::string();
}

// As with readlink, the result is cut to the buffer's size and has no terminating zero. For
// 0000:03:00.0/iommu_group with group 12, the target is ../../../kernel/iommu_groups/12 and 31 is
// returned.
ssize_t FakeReadlink(const char *path, char *buf, size_t bytes) {
    std::lock_guard<std::mutex> l(g_fake->lock);
    std::string p = After(path, "/sys/bus/pci/devices/");
    std::string target;
    const size_t slash = p.find('/');
    if (slash != std::string::npos) {
        Dev *d = DevByAddress(p.substr(0, slash));
        const std::string leaf = p.substr(slash + 1);
        if (d && leaf == "iommu_group" && g_fake->machine.iommu)
            target = "../../../kernel/iommu_groups/" + std::to_string(d->device.group);
        else if (d && leaf == "driver" && !d->device.driver.empty())
            target = "../../../bus/pci/drivers/" + d->device.driver;
    }
    if (target.empty()) return Errno(ENOENT);
    const size_t n = std::min(bytes, target.size());
    std::memcpy(buf, target.data(), n);
    return ssize_t(n);
}

// The names are gathered under the lock, but the callback runs after its release, so it may call
// the fake again without deadlock. A nonzero result from the callback ends the listing early, and
// that still counts as success.
int FakeListDir(const char *path, int (*each)(void *, const char *), void *context) {
    std::vector<std::string> names;
    bool found = false;
    {
        std::lock_guard<std::mutex> l(g_fake->lock);
        const std::string p = path;
        const Machine &m = g_fake->machine;
        if (p == "/sys/bus/pci/drivers/vfio-pci") {
            found = true;
            names = {"bind", "module", "new_id", "remove_id", "uevent", "unbind"};
            for (const Dev &d : g_fake->devs)
                if (d.device.driver == "vfio-pci") names.push_back(d.device.address);
        } else if (p == "/sys/kernel/iommu_groups") {
            found = true;
            // Without an IOMMU the directory exists but is empty, which differs from the ENOENT of
            // an unknown path.
            if (m.iommu)
                for (const Dev &d : g_fake->devs) names.push_back(std::to_string(d.device.group));
        } else if (!After(p, "/sys/kernel/iommu_groups/").empty() && m.iommu) {
            const std::string rest = After(p, "/sys/kernel/iommu_groups/");
            const int n = std::atoi(rest.c_str());
            // Turning the number back into text rejects other spellings: 12/devices matches, while
            // 012/devices and 12/type do not.
            if (rest == std::to_string(n) + "/devices")
                for (const Dev &d : g_fake->devs)
                    if (d.device.group == n) {
                        found = true;
                        names.push_back(d.device.address);
                    }
        } else if (Dev *d = DevByAddress(After(p, "/sys/bus/pci/devices/"))) {
            found = true;
            names = {"config", "driver_override", "resource0"};
            (void)d;
        }
    }
    if (!found) return Errno(ENOENT);
    std::sort(names.begin(), names.end());
    // Devices that share a group have added its number more than once. unique only drops equal
    // neighbours, hence the sort before it.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string &n : names)
        if (each(context, n.c_str())) break;
    return 0;
}

/* ---- Files ----------------------------------------------------------------- */

int FakeOpen(const char *path, int flags) {
    std::lock_guard<std::mutex> l(g_fake->lock);
    const std::string p = path;
    if (p == "/dev/vfio/vfio") {
        const int id = g_fake->nextContainer++;
        g_fake->containers[id] = Container();
        return NewFd(Kind::Container, id);
    }
    std::string n = After(p, "/dev/vfio/");
    // In no-IOMMU mode the groups' files are noiommu-N, and N alone is none.
    const bool noIommu = g_fake->machine.noIommu;
    // With no-IOMMU mode on, noiommu-12 becomes 12 and goes on as a group number, while a plain 12
    // is cleared and falls through to the real open.
    if (noIommu && n.compare(0, 8, "noiommu-") == 0)
        n = n.substr(8);
    else if (noIommu)
        n.clear();
    // Only the plain decimal form counts as a group: 12 survives the round trip through atoi, 012
    // and 12x do not.
    if (!n.empty() && n == std::to_string(std::atoi(n.c_str())) && g_fake->machine.iommu) {
        const int number = std::atoi(n.c_str());
        bool exists = false;
        for (const Dev &d : g_fake->devs) exists = exists || d.device.group == number;
        if (!exists) return Errno(ENOENT);
        const auto &denied = g_fake->machine.deniedGroups;
        // A group without an IOMMU needs CAP_SYS_RAWIO besides the file's
        // permission: EPERM for a process without it.
        if (std::find(denied.begin(), denied.end(), number) != denied.end()) return Errno(noIommu ? EPERM : EACCES);
        // The first open creates the entry and later ones reuse it, so the open flag must be
        // tested before anything is overwritten. A reopened group starts without a container.
        Group &g = g_fake->groups[number];
        if (g.open) return Errno(EBUSY);
        g.number = number;
        g.open = true;
        g.container = -1;
        return NewFd(Kind::Group, number);
    }
    return ::open(path, flags);
}

int FakeClose(int fd) {
    if (!IsFake(fd)) return ::close(fd);
    std::lock_guard<std::mutex> l(g_fake->lock);
    File *f = FileOf(fd);
    if (!f) return Errno(EBADF);
    switch (f->kind) {
    case Kind::Container: {
        /* The kernel drops a container's mappings with its last reference. */
        Container &c = g_fake->containers[f->index];
        c.maps.clear();
        c.locked = 0;
        break;
    }
    case Kind::Group: {
        Group &g = g_fake->groups[f->index];
        g.open = false;
        g.container = -1;
        break;
    }
    case Kind::Device: {
        Dev &d = g_fake->devs[size_t(f->index)];
        d.open = false;
        // The eventfd is only forgotten here; it belongs to the client, who closes it.
        d.trigger = -1;
        d.masked = d.inFlight = false;
        break;
    }
    }
    // This invalidates f, so it has to follow the switch that still reads it.
    g_fake->files.erase(fd);
    // Deliver may be waiting for this device's interrupt to be served. It has to wake up to see
    // that the trigger is gone and stop.
    g_fake->changed.notify_all();
    return 0;
}

// Follows device, group, container descriptor and container. Null if the group was never opened,
// is not attached, or its container has been closed.
Container *ContainerOfDev(const Dev &d) {
    auto g = g_fake->groups.find(d.device.group);
    if (g == g_fake->groups.end() || g->second.container < 0) return nullptr;
    File *f = FileOf(g->second.container);
    return f ? &g_fake->containers[f->index] : nullptr;
}

int ContainerIoctl(Container &c, int fd, unsigned long request, void *arg) {
    switch (request) {
    case VFIO_GET_API_VERSION: return VFIO_API_VERSION;
    case VFIO_CHECK_EXTENSION: {
        // For these two requests the argument is the IOMMU type itself, not a pointer to it.
        const uintptr_t type = reinterpret_cast<uintptr_t>(arg);
        if (g_fake->machine.noIommu) return type == VFIO_NOIOMMU_IOMMU ? 1 : 0;
        return type == VFIO_TYPE1_IOMMU || type == VFIO_TYPE1v2_IOMMU ? 1 : 0;
    }
    case VFIO_SET_IOMMU: {
        bool attached = false;
        // Groups remember their container by descriptor, which is why fd is passed in beside the
        // container. The type can only be set after a group has been attached.
        for (const auto &g : g_fake->groups) attached = attached || g.second.container == fd;
        if (!attached) return Errno(EINVAL); /* no group in the container yet */
        const uintptr_t type = reinterpret_cast<uintptr_t>(arg);
        const bool wanted = g_fake->machine.noIommu ? type == VFIO_NOIOMMU_IOMMU
                                                    : type == VFIO_TYPE1_IOMMU || type == VFIO_TYPE1v2_IOMMU;
        if (!wanted) return Errno(EINVAL);
        c.iommuSet = true;
        c.noIommu = g_fake->machine.noIommu;
        return 0;
    }
    case VFIO_IOMMU_GET_INFO: {
        if (c.noIommu) return Errno(ENOTTY); /* the no-IOMMU driver has no ioctl of its own */
        auto *info = static_cast<vfio_iommu_type1_info *>(arg);
        if (!c.iommuSet || info->argsz < sizeof *info) return Errno(EINVAL);
        info->flags = VFIO_IOMMU_INFO_PGSIZES;
        // A bitmap of page sizes: only bit 12 is set, so 4 KiB is the one size offered, matching
        // the alignment check in the map request.
        info->iova_pgsizes = 0x1000;
        return 0;
    }
    case VFIO_IOMMU_MAP_DMA: {
        if (c.noIommu) return Errno(ENOTTY);
        auto *m = static_cast<vfio_iommu_type1_dma_map *>(arg);
        // OR-ing the three values tests their alignment at once: an iova of 0x1000 with a size of
        // 0x1800 leaves 0x800 in the low twelve bits and is refused.
        if (!c.iommuSet || m->size == 0 || (m->iova | m->size | m->vaddr) & 0xFFF) return Errno(EINVAL);
        // The ranges are half open. Beside an entry covering 0x1000 up to 0x3000, a new mapping at
        // 0x3000 only touches it and is accepted, while one at 0x2000 fails with EEXIST.
        for (const auto &e : c.maps)
            if (e.first < m->iova + m->size && m->iova < e.first + e.second.first) return Errno(EEXIST);
        // Reaching the limit exactly is allowed: with 0x4000 permitted and 0x3000 locked, another
        // 0x1000 fits and 0x2000 gives ENOMEM.
        if (c.locked + m->size > g_fake->machine.memlockBytes) return Errno(ENOMEM);
        // Only the host address is kept, and Translate hands out pointers into that memory, so the
        // client must keep it alive until the range is unmapped.
        c.maps[m->iova] = {m->size, reinterpret_cast<uint8_t *>(uintptr_t(m->vaddr))};
        c.locked += m->size;
        return 0;
    }
    case VFIO_IOMMU_UNMAP_DMA: {
        if (c.noIommu) return Errno(ENOTTY);
        auto *u = static_cast<vfio_iommu_type1_dma_unmap *>(arg);
        auto it = c.maps.find(u->iova);
        // A mapping can only be removed whole, with the iova and size it was made with; a part of
        // one gives EINVAL.
        if (it == c.maps.end() || it->second.first != u->size) return Errno(EINVAL);
        c.locked -= it->second.first;
        c.maps.erase(it);
        return 0;
    }
    default: return Errno(ENOTTY);
    }
}

int GroupIoctl(Group &g, unsigned long request, void *arg) {
    switch (request) {
    case VFIO_GROUP_GET_STATUS: {
        auto *s = static_cast<vfio_group_status *>(arg);
        // A single member bound to another driver spoils the group; a member without a driver does
        // not.
        bool viable = true;
        for (const Dev &d : g_fake->devs)
            if (d.device.group == g.number && !d.device.driver.empty() && d.device.driver != "vfio-pci") viable = false;
        s->flags = (viable ? VFIO_GROUP_FLAGS_VIABLE : 0) | (g.container >= 0 ? VFIO_GROUP_FLAGS_CONTAINER_SET : 0);
        return 0;
    }
    case VFIO_GROUP_SET_CONTAINER: {
        const int cfd = *static_cast<int *>(arg);
        File *f = FileOf(cfd);
        // A group keeps its container until it is closed; a second attach is refused.
        if (!f || f->kind != Kind::Container || g.container >= 0) return Errno(EINVAL);
        g.container = cfd;
        return 0;
    }
    case VFIO_GROUP_GET_DEVICE_FD: {
        Dev *d = DevByAddress(static_cast<const char *>(arg));
        if (!d || d->device.group != g.number) return Errno(ENODEV);
        Container *c = ContainerOfDev(*d);
        // Device files are only given out once the container has its IOMMU type, so attaching and
        // VFIO_SET_IOMMU must come first.
        if (!c || !c->iommuSet) return Errno(EINVAL);
        if (d->open) return Errno(EBUSY);
        d->open = true;
        // The device's position in devs, which FakeIoctl and RegionIo use to find it again from
        // the descriptor.
        return NewFd(Kind::Device, int(d - g_fake->devs.data()));
    }
    default: return Errno(ENOTTY);
    }
}

void Deliver(Dev *d, std::unique_lock<std::mutex> &l);

int DeviceIoctl(Dev &d, unsigned long request, void *arg, std::unique_lock<std::mutex> &l) {
    switch (request) {
    case VFIO_DEVICE_GET_INFO: {
        auto *info = static_cast<vfio_device_info *>(arg);
        info->flags = VFIO_DEVICE_FLAGS_PCI | VFIO_DEVICE_FLAGS_RESET;
        info->num_regions = VFIO_PCI_NUM_REGIONS;
        info->num_irqs = VFIO_PCI_NUM_IRQS;
        return 0;
    }
    case VFIO_DEVICE_GET_REGION_INFO: {
        auto *r = static_cast<vfio_region_info *>(arg);
        if (r->index >= VFIO_PCI_NUM_REGIONS) return Errno(EINVAL);
        r->offset = uint64_t(r->index) << kRegionShift;
        // Regions the fake does not provide still succeed, with size 0, so a client can walk
        // through all the indices.
        r->flags = 0;
        r->size = 0;
        if (r->index == VFIO_PCI_BAR0_REGION_INDEX) {
            r->size = kWindowBytes;
            r->flags = VFIO_REGION_INFO_FLAG_READ | VFIO_REGION_INFO_FLAG_WRITE;
        } else if (r->index == VFIO_PCI_CONFIG_REGION_INDEX) {
            r->size = kConfigBytes;
            r->flags = VFIO_REGION_INFO_FLAG_READ | VFIO_REGION_INFO_FLAG_WRITE;
        }
        return 0;
    }
    case VFIO_DEVICE_GET_IRQ_INFO: {
        auto *i = static_cast<vfio_irq_info *>(arg);
        i->flags = 0;
        // A count of 0 tells the client that the device does not offer this kind of interrupt.
        i->count = 0;
        if (i->index == VFIO_PCI_INTX_IRQ_INDEX && d.device.intx) {
            i->flags = VFIO_IRQ_INFO_EVENTFD | VFIO_IRQ_INFO_MASKABLE | VFIO_IRQ_INFO_AUTOMASKED;
            i->count = 1;
        } else if (i->index == VFIO_PCI_MSI_IRQ_INDEX && d.device.msi) {
            i->flags = VFIO_IRQ_INFO_EVENTFD | VFIO_IRQ_INFO_NORESIZE;
            i->count = 1;
        }
        return 0;
    }
    case VFIO_DEVICE_SET_IRQS: {
        auto *s = static_cast<vfio_irq_set *>(arg);
        const bool msi = s->index == VFIO_PCI_MSI_IRQ_INDEX;
        if (!(s->index == VFIO_PCI_INTX_IRQ_INDEX && d.device.intx) && !(msi && d.device.msi)) return Errno(EINVAL);
        // One action per call: an INTx request with two action bits set equals none of the
        // constants below and ends in EINVAL.
        const uint32_t action =
            s->flags & (VFIO_IRQ_SET_ACTION_MASK | VFIO_IRQ_SET_ACTION_UNMASK | VFIO_IRQ_SET_ACTION_TRIGGER);
        // One kind at a time, as vfio-pci has it; MSI has no masking.
        if (d.trigger >= 0 && d.msiTrigger != msi) return Errno(EINVAL);
        if (msi && action != VFIO_IRQ_SET_ACTION_TRIGGER) return Errno(ENOTTY);
        if (action == VFIO_IRQ_SET_ACTION_TRIGGER) {
            // A count of 0 turns the interrupt off and drops what was pending. Deliver is woken
            // because it may be waiting for a service that will no longer come.
            if (s->count == 0) {
                d.trigger = -1;
                d.masked = d.inFlight = false;
                d.pending = 0;
                g_fake->changed.notify_all();
            } else if (s->flags & VFIO_IRQ_SET_DATA_EVENTFD) {
                int fd = -1;
                // The payload is a plain byte array, so the descriptor is copied out instead of
                // being read through a cast pointer.
                std::memcpy(&fd, s->data, sizeof fd);
                d.trigger = fd;
                d.msiTrigger = msi;
                d.masked = d.inFlight = false;
                d.lastIrqIndex = int(s->index);
            } else {
                return Errno(EINVAL);
            }
        } else if (action == VFIO_IRQ_SET_ACTION_UNMASK) {
            // This ends the service of an INTx interrupt: Serving turns false and the woken
            // Deliver returns or goes on to the next pending one.
            d.masked = false;
            g_fake->changed.notify_all();
        } else if (action == VFIO_IRQ_SET_ACTION_MASK) {
            d.masked = true;
        } else {
            return Errno(EINVAL);
        }
        (void)l;
        return 0;
    }
    case VFIO_DEVICE_RESET: return 0;
    default: return Errno(ENOTTY);
    }
}

int FakeIoctl(int fd, unsigned long request, void *arg) {
    if (!IsFake(fd)) return Errno(ENOTTY);
    // Held for the whole request, so the handlers must neither take it again nor make register
    // accesses.
    std::unique_lock<std::mutex> l(g_fake->lock);
    File *f = FileOf(fd);
    if (!f) return Errno(EBADF);
    switch (f->kind) {
    case Kind::Container: return ContainerIoctl(g_fake->containers[f->index], fd, request, arg);
    case Kind::Group: return GroupIoctl(g_fake->groups[f->index], request, arg);
    case Kind::Device: return DeviceIoctl(g_fake->devs[size_t(f->index)], request, arg, l);
    }
    return Errno(EBADF);
}

/* ---- Regions ----------------------------------------------------------------- */

uint32_t Access(Dev *d, bool config, bool write, uint32_t offset, uint32_t value) {
    // Must be called without the lock: an access can make the board raise an interrupt or do DMA,
    // and OnInterrupt and Translate take the same non-recursive mutex on this thread.
    const SimCalls &s = g_fake->sim;
    if (config) {
        if (write) {
            s.pciOut(d->simPci, offset, value);
            return 0;
        }
        return s.pciIn(d->simPci, offset);
    }
    if (write) {
        s.write(d->simBase + offset, value);
        return 0;
    }
    return s.read(d->simBase + offset);
}

/* An access of another thread while an interrupt is being delivered is made
 * by the delivering thread, which holds the simulator meanwhile. */
uint32_t AccessFrom(Dev *d, bool config, bool write, uint32_t offset, uint32_t value) {
    std::unique_lock<std::mutex> l(g_fake->lock);
    // The delivering thread goes straight to the simulator. If it queued its own access, it would
    // wait for itself.
    if (!g_fake->delivering || g_fake->deliverer == std::this_thread::get_id()) {
        l.unlock();
        return Access(d, config, write, offset, value);
    }
    Request &r = g_fake->request;
    // There is a single slot, so a second asking thread waits here until the first has collected
    // its answer and freed it.
    g_fake->changed.wait(l, [&] { return !r.pending; });
    r = Request();
    r.pending = true;
    r.config = config;
    r.write = write;
    r.dev = d;
    r.offset = offset;
    r.value = value;
    g_fake->changed.notify_all();
    g_fake->changed.wait(l, [&] { return r.done; });
    const uint32_t v = r.value;
    // Freed by the asking thread only after it has copied the value. The notification then lets in
    // the next thread waiting for the slot.
    r = Request();
    g_fake->changed.notify_all();
    return v;
}

ssize_t RegionIo(int fd, void *buf, size_t bytes, int64_t offset, bool write) {
    Dev *d = nullptr;
    {
        std::lock_guard<std::mutex> l(g_fake->lock);
        File *f = FileOf(fd);
        if (!f || f->kind != Kind::Device) return Errno(EINVAL);
        d = &g_fake->devs[size_t(f->index)];
    }
    // For the offset (7 << 40) + 0x10 this gives index 7 and position 0x10, which selects
    // configuration space and its limit of 256 bytes.
    const unsigned index = unsigned(uint64_t(offset) >> kRegionShift);
    const uint64_t at = uint64_t(offset) & ((uint64_t(1) << kRegionShift) - 1);
    const bool config = index == VFIO_PCI_CONFIG_REGION_INDEX;
    const uint64_t size = config ? kConfigBytes : index == VFIO_PCI_BAR0_REGION_INDEX ? kWindowBytes : 0;
    // Only whole aligned words are accepted: the last one in BAR0 is at 0xFFC, since 0xFFC + 4 is
    // just 0x1000. Other regions have size 0 here and refuse every access.
    if (bytes != 4 || (at & 3) || at + 4 > size) return Errno(EINVAL);
    uint32_t v = 0;
    if (write) std::memcpy(&v, buf, 4);
    v = AccessFrom(d, config, write, uint32_t(at), v);
    if (!write) std::memcpy(buf, &v, 4);
    return 4;
}

ssize_t FakePread(int fd, void *buf, size_t bytes, int64_t offset) {
    if (!IsFake(fd)) return ::pread(fd, buf, bytes, off_t(offset));
    return RegionIo(fd, buf, bytes, offset, false);
}

ssize_t FakePwrite(int fd, const void *buf, size_t bytes, int64_t offset) {
    if (!IsFake(fd)) return ::pwrite(fd, buf, bytes, off_t(offset));
    return RegionIo(fd, const_cast<void *>(buf), bytes, offset, true);
}

void *FakeMmap(size_t bytes, int prot, int fd, int64_t offset) {
    if (IsFake(fd)) {
        errno = EINVAL; /* no region of the fake is mappable */
        return MAP_FAILED;
    }
    // A negative descriptor asks for anonymous memory; a real one is mapped shared.
    return ::mmap(nullptr, bytes, prot, fd < 0 ? MAP_PRIVATE | MAP_ANONYMOUS : MAP_SHARED, fd, off_t(offset));
}

int FakeEventfd(unsigned int initial, int flags) { return ::eventfd(initial, flags); }

// An MSI's eventfd read: its interrupt thread has taken it.
ssize_t FakeRead(int fd, void *buf, size_t bytes) {
    // Done before taking the lock: a blocking read that held it would keep OnInterrupt from ever
    // writing the eventfd.
    const ssize_t n = ::read(fd, buf, bytes);
    if (n > 0) {
        std::lock_guard<std::mutex> l(g_fake->lock);
        for (Dev &d : g_fake->devs)
            if (d.msiTrigger && d.trigger == fd && d.inFlight) d.consumed = true;
    }
    return n;
}

ssize_t FakeWrite(int fd, const void *buf, size_t bytes) { return ::write(fd, buf, bytes); }

// The thread that read an MSI's eventfd polls it again: it has served it.
int FakePoll(pollfd *fds, nfds_t count, int timeoutMs) {
    {
        std::lock_guard<std::mutex> l(g_fake->lock);
        // Both flags are needed. A thread that enters poll after the signal but before its read
        // has served nothing yet, and only consumed tells that call from the one after the
        // service.
        for (Dev &d : g_fake->devs)
            for (nfds_t i = 0; i < count; ++i)
                if (d.msiTrigger && d.trigger == fds[i].fd && d.inFlight && d.consumed) {
                    d.inFlight = false;
                    g_fake->changed.notify_all();
                }
    }
    // May block, so it runs with the lock released.
    return ::poll(fds, count, timeoutMs);
}

int FakeMemlock(uint64_t *bytes) {
    *bytes = g_fake->machine.memlockBytes;
    return 0;
}

// The interrupt thread reads the clock at the interrupt's instant: the
// simulator is held by the delivering thread meanwhile.
uint64_t FakeNow() {
    {
        std::lock_guard<std::mutex> l(g_fake->lock);
        if (g_fake->delivering && g_fake->deliverer != std::this_thread::get_id()) return g_fake->deliveryNs;
    }
    // The delivering thread itself, and any thread outside a delivery, gets the running clock.
    return vxsim_now_ns();
}

// Rounds up so that a short wait does not become none: 1 ns gives 1 microsecond, 1500 ns gives 2,
// and 0 stays 0.
void FakeSleep(uint64_t ns) { g_fake->sim.sleepMicro(uint32_t((ns + 999) / 1000)); }

/* ---- Interrupts and the IOMMU ----------------------------------------------- */

/* Raise the eventfd and serve the interrupt thread's accesses until it has
 * served the interrupt (Serving); then the next pending interrupt, if one
 * came meanwhile. */
/* The service's register accesses take no simulated time: a real one runs
 * within the vertical blanking that follows the field, which the simulated
 * engine does not model (its next frame starts at the field's end, and a
 * restart even a microsecond late would wait a frame). */
void Deliver(Dev *d, std::unique_lock<std::mutex> &l) {
    // One limit for the whole call: interrupts taken from pending share these ten seconds with the
    // first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const uint32_t cost = vxsim_access_cost_ns();
    vxsim_set_access_cost_ns(0);
    // The function has several returns, and a destructor puts the access cost back on each of
    // them.
    struct Restore {
        uint32_t cost;
        ~Restore() { vxsim_set_access_cost_ns(cost); }
    } restore{cost};
    // One round for each interrupt. A trigger turned off in the meantime ends the loop.
    while (d->trigger >= 0) {
        if (d->msiTrigger) {
            d->inFlight = true;
            d->consumed = false;
        } else {
            d->masked = true;
        }
        /* Delivering before the eventfd wakes the thread: its first access
         * must come here, not to the simulator this thread holds. */
        g_fake->delivering = true;
        g_fake->deliverer = std::this_thread::get_id();
        // Frozen here so that FakeNow gives the serving thread the instant of the interrupt,
        // however long the service takes in real time.
        g_fake->deliveryNs = vxsim_now_ns();
        const uint64_t one = 1;
        if (::write(d->trigger, &one, sizeof one) != sizeof one) {
            std::fprintf(stderr, "fake kernel: eventfd write: %s\n", std::strerror(errno));
            g_fake->delivering = false;
            return;
        }
        Request &r = g_fake->request;
        while (d->Serving() && d->trigger >= 0) {
            if (r.pending && !r.done) {
                // Copied because the lock is released for the access, which may itself raise an
                // interrupt or start DMA and so reenter OnInterrupt or Translate on this thread.
                Request copy = r;
                l.unlock();
                const uint32_t v = Access(copy.dev, copy.config, copy.write, copy.offset, copy.value);
                l.lock();
                r.value = v;
                r.done = true;
                g_fake->changed.notify_all();
                // Back to the loop's condition before any wait: an unmask made while the lock was
                // released has sent its notification already, and waiting now would miss it.
                continue;
            }
            // Waiting releases the lock, which lets the interrupt thread queue accesses and
            // unmask. Any wakeup, even a spurious one, just leads back to the checks above.
            if (g_fake->changed.wait_until(l, deadline) == std::cv_status::timeout) {
                std::fprintf(stderr, "fake kernel: %s: the interrupt was not served within 10 s\n",
                             d->device.address.c_str());
                g_fake->delivering = false;
                return;
            }
        }
        g_fake->delivering = false;
        if (d->pending == 0 || d->trigger < 0) return;
        // The lock is held from the end of one service to the next signal, so no other thread sees
        // delivering false in between. With two interrupts pending, the outer loop goes round
        // twice more.
        --d->pending;
    }
}

// Runs on the thread that drives the simulator and blocks it until the interrupt has been served,
// which holds simulated time back for the service.
void OnInterrupt(void *, int simBoard) {
    std::unique_lock<std::mutex> l(g_fake->lock);
    for (Dev &d : g_fake->devs) {
        if (d.sim != simBoard) continue;
        if (d.trigger < 0) return; /* no handler: the interrupt goes nowhere */
        // Covers an interrupt raised by an access Deliver is making: Deliver is then further up
        // this thread's stack and picks the interrupt up from pending, so a nested delivery is
        // avoided.
        if (d.Serving()) {
            ++d.pending;
            return;
        }
        Deliver(&d, l);
        return;
    }
}

// Turns a board's DMA address into a host pointer using its container's mappings. Null refuses the
// transfer, which is the result for each address in no-IOMMU mode because nothing is ever mapped
// there.
uint8_t *Translate(void *, int simBoard, uint32_t address, uint32_t bytes) {
    std::lock_guard<std::mutex> l(g_fake->lock);
    for (Dev &d : g_fake->devs) {
        if (d.sim != simBoard) continue;
        Container *c = ContainerOfDev(d);
        if (!c) return nullptr;
        // Finds the first mapping beyond the address; the one before it is the only candidate.
        // With mappings at 0x1000 (size 0x2000) and 0x8000, address 0x2800 steps back to 0x1000
        // and yields that host address plus 0x1800.
        auto it = c->maps.upper_bound(address);
        if (it == c->maps.begin()) return nullptr;
        --it;
        const uint64_t end = it->first + it->second.first;
        // The sum is made in 64 bits so an address near 4 GiB cannot wrap. A transfer running into
        // a neighbouring mapping is refused too, as the two need not adjoin in host memory.
        if (uint64_t(address) + bytes > end) return nullptr;
        return it->second.second + (address - it->first);
    }
    return nullptr;
}

// Filled by position, so the order must follow the members of VxVfioKernel.
const VxVfioKernel kFake = {FakeOpen,    FakeClose,   FakeIoctl, FakePread, FakePwrite, FakeMmap,
                            munmap,      FakeEventfd, FakeRead,  FakeWrite, FakePoll,   FakeReadlink,
                            FakeListDir, FakeMemlock, FakeNow,   FakeSleep};

}  // namespace

FakeDevice Device(const char *address, int group, int32_t boardType, int32_t bridge) {
    FakeDevice d;
    d.address = address;
    d.group = group;
    // The defaults come first, because filling them in later would overwrite the type and bridge
    // set below.
    vxsim_board_config_default(&d.board);
    d.board.boardType = boardType;
    d.board.bridge = bridge;
    return d;
}

bool Install(const Machine &machine) {
    Fake *f = new Fake;
    if (!LoadSimCalls(&f->sim)) {
        std::fprintf(stderr, "fake kernel: the simulator's platform calls are not found\n");
        delete f;
        return false;
    }
    vxsim_reset();
    f->machine = machine;
    for (const FakeDevice &device : machine.devices) {
        Dev d;
        d.device = device;
        if (device.simulated) {
            d.sim = vxsim_board_create(&device.board);
            d.simBase = vxsim_board_reg_base(d.sim);
            d.simPci = vxsim_board_pci_address(d.sim);
            // A source of -1 leaves the board's own input signal in place.
            if (device.source >= 0) vxsim_video_set_source(d.sim, device.source);
        }
        f->devs.push_back(d);
    }
    Fake *old = g_fake;
    // Set before the platform receives the table, whose functions dereference it. If the platform
    // refuses, the previous one is put back.
    g_fake = f;
    if (vxvfio_set_kernel(&kFake) != 0) {
        std::fprintf(stderr, "fake kernel: the VFIO platform has boards open\n");
        g_fake = old;
        delete f;
        return false;
    }
    delete old;
    // Connected only after the platform has accepted, since OnInterrupt looks its device up
    // through g_fake.
    for (const Dev &d : f->devs)
        if (d.sim >= 0) vxsim_board_set_irq_sink(d.sim, OnInterrupt, nullptr);
    vxsim_set_iommu(Translate, nullptr);
    return true;
}

void Remove() {
    if (vxvfio_set_kernel(nullptr) != 0) std::fprintf(stderr, "fake kernel: removed while VFIO boards are open\n");
    vxsim_reset();
    delete g_fake;
    g_fake = nullptr;
}

// Gives -1 for an unknown address, for a device without a board, and when nothing is installed. No
// lock is needed, as address and board number do not change after Install.
int SimBoard(const char *address) {
    if (!g_fake) return -1;
    Dev *d = DevByAddress(address);
    return d ? d->sim : -1;
}

// Counts mappings, not bytes, and gives 0 if the group is not attached or its container has been
// closed.
size_t Mappings(int group) {
    std::lock_guard<std::mutex> l(g_fake->lock);
    auto g = g_fake->groups.find(group);
    if (g == g_fake->groups.end() || g->second.container < 0) return 0;
    File *f = FileOf(g->second.container);
    return f ? g_fake->containers[f->index].maps.size() : 0;
}

int LastIrqIndex(const char *address) {
    std::lock_guard<std::mutex> l(g_fake->lock);
    Dev *d = DevByAddress(address);
    return d ? d->lastIrqIndex : -1;
}

// Cuts each entry from the outside in. 0000:03:00.0@5=4102:probed:625i/none first loses its
// driver, then its type, bridge and source, then group 5, and leaves the address. Empty or null
// text gives a machine without devices, and out is only written on success.
bool ParseMachine(const char *text, Machine *out, std::string *error) {
    Machine m;
    std::string s = text ? text : "";
    size_t at = 0;
    while (at <= s.size() && !s.empty()) {
        const size_t comma = s.find(',', at);
        const std::string e = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        std::string address = e, type, bridge = "plain", source, driver = "vfio-pci";
        int group = 12;
        const size_t slash = address.find('/');
        if (slash != std::string::npos) {
            driver = address.substr(slash + 1);
            address = address.substr(0, slash);
            if (driver == "none") driver.clear();
        }
        // The part after the equals sign is split off before any colon is looked for, because the
        // address contains colons of its own.
        const size_t eq = address.find('=');
        if (eq != std::string::npos) {
            type = address.substr(eq + 1);
            address = address.substr(0, eq);
            const size_t colon = type.find(':');
            if (colon != std::string::npos) {
                bridge = type.substr(colon + 1);
                type = type.substr(0, colon);
            }
            const size_t second = bridge.find(':');
            if (second != std::string::npos) {
                source = bridge.substr(second + 1);
                bridge = bridge.substr(0, second);
            }
        }
        const size_t atSign = address.find('@');
        if (atSign != std::string::npos) {
            group = std::atoi(address.c_str() + atSign + 1);
            address = address.substr(0, atSign);
        }
        if (bridge != "plain" && bridge != "probed") {
            *error = "bridge '" + bridge + "' (plain or probed) in '" + e + "'";
            return false;
        }
        static const struct {
            const char *name;
            int code;
        } kSources[] = {{"625i", VXSIM_SOURCE_625I},
                        {"525i", VXSIM_SOURCE_525I},
                        {"750p", VXSIM_SOURCE_750P},
                        {"1125i", VXSIM_SOURCE_1125I},
                        {"none", VXSIM_SOURCE_NONE}};
        // Remains -1 for an omitted source as well as an unknown one. Only the unknown one is an
        // error; the omitted one is passed on as -1, which keeps the board's own signal.
        int sourceCode = -1;
        for (const auto &k : kSources)
            if (source == k.name) sourceCode = k.code;
        if (!source.empty() && sourceCode < 0) {
            *error = "source '" + source + "' (625i, 525i, 750p, 1125i or none) in '" + e + "'";
            return false;
        }
        // An entry without a type gets board type 4102.
        FakeDevice d = Device(address.c_str(), group, type.empty() ? 4102 : std::atoi(type.c_str()),
                              bridge == "probed" ? VXSIM_BRIDGE_PROBED : VXSIM_BRIDGE_PLAIN);
        d.source = sourceCode;
        d.driver = driver;
        m.devices.push_back(d);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    *out = m;
    return true;
}

}  // namespace vxfake
