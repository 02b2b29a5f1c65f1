/*
 * Opens PCI devices bound to vfio-pci and gives the process their registers, configuration space,
 * interrupts and DMA mappings. Device::Open checks sysfs, joins or opens the device's IOMMU group,
 * then takes the device's descriptor and maps BAR0; Device::Close undoes this, and the group goes
 * with its last device. Groups sit in one table guarded by g_groupsLock, each with a use count and
 * its DMA mappings. System calls go through the table kernel() returns, which vxvfio_set_kernel
 * can swap while no group is open.
 */
#include "vfio.h"

#include <linux/vfio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <vector>

namespace vxvfio {

namespace {

constexpr uint64_t kIovaFloor = 0x00100000;   /* the first MiB left alone */
constexpr uint64_t kIovaCeiling = 0xFEE00000; /* x86's MSI window and above */
constexpr uint64_t kPage = 4096;

const VxVfioKernel *g_kernel = nullptr;

std::string Basename(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* The target of a sysfs link's last component ("vfio-pci", "12"), or "". */
std::string LinkName(const std::string &path) {
    char buf[PATH_MAX];
    // readlink adds no terminator, so one byte of buf is held back for the 0 set below.
    const ssize_t n = kernel().readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) return "";
    buf[n] = 0;
    return Basename(buf);
}

int CollectName(void *context, const char *name) {
    static_cast<std::vector<std::string> *>(context)->push_back(name);
    return 0;
}

// Sorted, as a directory is read in no set order. A failed listing also gives an empty vector;
// *error, 0 on success, tells the two apart.
std::vector<std::string> DirEntries(const std::string &path, int *error) {
    std::vector<std::string> names;
    *error = kernel().listDir(path.c_str(), CollectName, &names) < 0 ? errno : 0;
    std::sort(names.begin(), names.end());
    return names;
}

bool NoIommuAllowed() {
    const char *v = std::getenv("VXBUS_VFIO_UNSAFE_NOIOMMU");
    return v && std::strcmp(v, "1") == 0;
}

}  // namespace

// Returns false whatever the text, so a bool method can report and fail in one statement. Text
// longer than the buffer is cut.
bool Error::set(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return false;
}

/* ---- Groups and their containers -------------------------------------- */

class Group {
public:
    int number = -1;
    bool noIommu = false;
    int groupFd = -1;
    int containerFd = -1;
    // Devices holding this group, counted under g_groupsLock; Device::Close deletes the group when
    // it falls to 0.
    int users = 0;
    std::vector<std::pair<uint64_t, uint64_t>> usable; /* IOVA ranges [first, end) */
    std::map<uint64_t, uint64_t> mapped;               /* iova -> bytes */
    uint64_t mappedBytes = 0;

    bool Open(int n, const PciAddress &who, Error *err);
    void Close();
    bool LearnIovaRanges();
    bool Allocate(uint64_t bytes, uint64_t *iova) const;
};

namespace {
// Guards g_groups and, in each group, the use count and the DMA bookkeeping.
std::mutex g_groupsLock;
// Keyed by IOMMU group number. The kernel lets a group be opened once, so devices in the same
// group must share one Group and its descriptors.
std::map<int, Group *> g_groups;
}  // namespace

// Follows the order VFIO asks for: group, viability, container, SET_CONTAINER, SET_IOMMU. A
// failure leaves the descriptors opened so far in place, so the caller must then call Close, as
// Device::Setup does.
bool Group::Open(int n, const PciAddress &who, Error *err) {
    const VxVfioKernel &k = kernel();
    number = n;
    char path[64];
    std::snprintf(path, sizeof path, "/dev/vfio/%d", n);
    groupFd = k.open(path, O_RDWR | O_CLOEXEC);
    // A group without an IOMMU has its node under another name, so it is looked for only when the
    // ordinary node is missing.
    if (groupFd < 0 && errno == ENOENT) {
        char unsafe[64];
        std::snprintf(unsafe, sizeof unsafe, "/dev/vfio/noiommu-%d", n);
        const int fd = k.open(unsafe, O_RDWR | O_CLOEXEC);
        const int unsafeErrno = errno;
        // Refused whether or not this process may open it.
        const bool unsafeGroup = fd >= 0 || unsafeErrno != ENOENT;
        if (unsafeGroup && !NoIommuAllowed()) {
            if (fd >= 0) k.close(fd);
            return err->set(
                "%s: the kernel runs VFIO without an IOMMU (%s): the board could then write "
                "anywhere in memory, and its DMA cannot be confined. Refused; enable the IOMMU "
                "(intel_iommu=on or amd_iommu=on, VT-d/AMD-Vi in the firmware), or set "
                "VXBUS_VFIO_UNSAFE_NOIOMMU=1 to reach registers and interrupts only "
                "(docs/real-boards.md)",
                who.text, unsafe);
        }
        // Past the refusal, an open descriptor is used and a node that exists but did not open is
        // reported. With neither node there, the ordinary one is reported missing.
        if (fd >= 0) {
            groupFd = fd;
            noIommu = true;
            std::snprintf(path, sizeof path, "%s", unsafe);
        } else if (unsafeGroup && unsafeErrno == EPERM) {
            return err->set(
                "%s: cannot open %s: the kernel hands a group without an IOMMU only to a process "
                "with CAP_SYS_RAWIO (run as root)",
                who.text, unsafe);
        } else if (unsafeGroup) {
            return err->set("%s: cannot open %s: %s", who.text, unsafe, std::strerror(unsafeErrno));
        } else {
            errno = ENOENT;
        }
    }
    if (groupFd < 0) {
        const int e = errno;
        if (e == EACCES || e == EPERM)
            return err->set(
                "%s: no permission to open %s: give the user the group's device (chown USER %s, "
                "or a udev rule, docs/real-boards.md)",
                who.text, path, path);
        if (e == EBUSY)
            return err->set(
                "%s: %s is busy: another process holds IOMMU group %d (a group opens once; "
                "close the other program)",
                who.text, path, n);
        if (e == ENOENT)
            return err->set(
                "%s: %s does not exist: load the vfio-pci module (modprobe vfio-pci) and bind "
                "the device to it (docs/real-boards.md)",
                who.text, path);
        return err->set("%s: cannot open %s: %s", who.text, path, std::strerror(e));
    }
    vfio_group_status status = {};
    status.argsz = sizeof status;
    if (k.ioctl(groupFd, VFIO_GROUP_GET_STATUS, &status) < 0)
        return err->set("%s: VFIO_GROUP_GET_STATUS on %s: %s", who.text, path, std::strerror(errno));
    if (!(status.flags & VFIO_GROUP_FLAGS_VIABLE)) {
        std::string others;
        int e = 0;
        char dir[96];
        std::snprintf(dir, sizeof dir, "/sys/kernel/iommu_groups/%d/devices", n);
        for (const std::string &d : DirEntries(dir, &e)) {
            const std::string driver = LinkName("/sys/bus/pci/devices/" + d + "/driver");
            if (driver != "vfio-pci" && !driver.empty()) others += " " + d + " (" + driver + ")";
        }
        return err->set(
            "%s: IOMMU group %d is not viable: every device of the group must be bound to vfio-pci "
            "or to no driver; bound elsewhere:%s (unbind them, docs/real-boards.md)",
            who.text, n, others.empty() ? " (unknown)" : others.c_str());
    }

    containerFd = k.open("/dev/vfio/vfio", O_RDWR | O_CLOEXEC);
    if (containerFd < 0)
        return err->set("%s: cannot open /dev/vfio/vfio: %s (modprobe vfio)", who.text, std::strerror(errno));
    if (k.ioctl(containerFd, VFIO_GET_API_VERSION, nullptr) != VFIO_API_VERSION)
        return err->set("%s: /dev/vfio/vfio speaks another VFIO API version than %d", who.text, VFIO_API_VERSION);
    // The extension numbers are also the values VFIO_SET_IOMMU takes. Version 2 of type 1 is
    // preferred, with plain type 1 as the fallback; the second check covers whichever was chosen.
    int type = noIommu ? VFIO_NOIOMMU_IOMMU : VFIO_TYPE1v2_IOMMU;
    if (!noIommu && k.ioctl(containerFd, VFIO_CHECK_EXTENSION, reinterpret_cast<void *>(uintptr_t(type))) <= 0)
        type = VFIO_TYPE1_IOMMU;
    if (k.ioctl(containerFd, VFIO_CHECK_EXTENSION, reinterpret_cast<void *>(uintptr_t(type))) <= 0)
        return err->set(
            "%s: the kernel's VFIO offers no type 1 IOMMU: no IOMMU is active (boot with "
            "intel_iommu=on or amd_iommu=on)",
            who.text);
    // Must precede VFIO_SET_IOMMU, which a container refuses until it holds a group.
    if (k.ioctl(groupFd, VFIO_GROUP_SET_CONTAINER, &containerFd) < 0)
        return err->set("%s: VFIO_GROUP_SET_CONTAINER: %s", who.text, std::strerror(errno));
    if (k.ioctl(containerFd, VFIO_SET_IOMMU, reinterpret_cast<void *>(uintptr_t(type))) < 0)
        return err->set("%s: VFIO_SET_IOMMU: %s", who.text, std::strerror(errno));
    // The ranges can be read only once the IOMMU model is set. A no-IOMMU group keeps usable
    // empty, and MapDma turns it away first.
    if (!noIommu && !LearnIovaRanges()) return err->set("%s: VFIO_IOMMU_GET_INFO: %s", who.text, std::strerror(errno));
    return true;
}

// Takes a group in any state, also one whose Open failed early. Mappings are removed while the
// container is open; their results are ignored, since closing it drops what is left.
void Group::Close() {
    const VxVfioKernel &k = kernel();
    for (const auto &m : mapped) {
        vfio_iommu_type1_dma_unmap unmap = {};
        unmap.argsz = sizeof unmap;
        unmap.iova = m.first;
        unmap.size = m.second;
        k.ioctl(containerFd, VFIO_IOMMU_UNMAP_DMA, &unmap);
    }
    mapped.clear();
    if (groupFd >= 0) k.close(groupFd);
    if (containerFd >= 0) k.close(containerFd);
    groupFd = containerFd = -1;
}

/* The IOVA ranges the IOMMU translates, below 4 GiB (the engine's bus
 * addresses are 32-bit) and outside the first MiB and the MSI window. */
bool Group::LearnIovaRanges() {
    // Asked first with the bare structure; the kernel answers in argsz how many bytes the
    // capability list needs as well.
    std::vector<uint8_t> buf(sizeof(vfio_iommu_type1_info));
    auto *info = reinterpret_cast<vfio_iommu_type1_info *>(buf.data());
    info->argsz = uint32_t(buf.size());
    if (kernel().ioctl(containerFd, VFIO_IOMMU_GET_INFO, info) < 0) return false;
    std::vector<std::pair<uint64_t, uint64_t>> valid;
    if (info->argsz > buf.size() && info->argsz < 65536) {
        buf.resize(info->argsz);
        // resize may move the buffer, so the pointer is taken afresh; argsz was copied along and
        // already states the new size.
        info = reinterpret_cast<vfio_iommu_type1_info *>(buf.data());
        if (kernel().ioctl(containerFd, VFIO_IOMMU_GET_INFO, info) < 0) return false;
        // Capabilities are chained by byte offsets from the start of the buffer. An offset of 0,
        // for no list, fails the loop's first test.
        uint32_t at = (info->flags & VFIO_IOMMU_INFO_CAPS) ? info->cap_offset : 0;
        while (at >= sizeof *info && at + sizeof(vfio_info_cap_header) <= buf.size()) {
            const auto *h = reinterpret_cast<const vfio_info_cap_header *>(buf.data() + at);
            if (h->id == VFIO_IOMMU_TYPE1_INFO_CAP_IOVA_RANGE &&
                at + sizeof(vfio_iommu_type1_info_cap_iova_range) <= buf.size()) {
                const auto *r = reinterpret_cast<const vfio_iommu_type1_info_cap_iova_range *>(h);
                for (uint32_t i = 0; i < r->nr_iovas; ++i) {
                    if (at + sizeof *r + (i + 1) * sizeof(vfio_iova_range) > buf.size()) break;
                    // The kernel's end is the last address itself, so 1 is added: 0 to 0xFEDFFFFF
                    // becomes [0, 0xFEE00000).
                    valid.push_back({r->iova_ranges[i].start, r->iova_ranges[i].end + 1});
                }
            }
            // Offsets must grow: this ends the chain at 0 and keeps a backward link from looping
            // for ever.
            if (h->next <= at) break;
            at = h->next;
        }
    }
    if (valid.empty()) valid.push_back({0, uint64_t(1) << 32});
    usable.clear();
    for (const auto &v : valid) {
        // Clamped, then rounded inwards to whole pages. [0, 0xFEE00000) becomes [0x100000,
        // 0xFEE00000), while a range starting at 0xFEF00000 has first above end and is dropped.
        const uint64_t first = std::max(v.first, kIovaFloor), end = std::min(v.second, kIovaCeiling);
        if (first < end) usable.push_back({(first + kPage - 1) & ~(kPage - 1), end & ~(kPage - 1)});
    }
    return true;
}

/* First fit among the usable ranges, page-aligned. */
bool Group::Allocate(uint64_t bytes, uint64_t *iova) const {
    for (const auto &u : usable) {
        uint64_t at = u.first;
        // at moves up past each mapping in its way until the gap before the next one is wide
        // enough. With 0x100000 to 0x102000 and 0x103000 to 0x104000 mapped, a request for 0x1000
        // bytes stops at 0x102000, and one for 0x2000 goes on to 0x104000.
        for (auto it = mapped.lower_bound(0); it != mapped.end(); ++it) {
            if (it->first + it->second <= at) continue;
            if (it->first >= at + bytes) break;
            at = (it->first + it->second + kPage - 1) & ~(kPage - 1);
        }
        if (at + bytes <= u.second) {
            *iova = at;
            return true;
        }
    }
    return false;
}

/* ---- The kernel and addresses ------------------------------------------ */

const VxVfioKernel &kernel() { return g_kernel ? *g_kernel : *vxvfio_system_kernel(); }

// Takes the address with or without a domain and stores it in sysfs form: 3:0.0 gives
// 0000:03:00.0. On failure out is left alone.
bool ParsePciAddress(const char *text, PciAddress *out) {
    unsigned d = 0, b = 0, s = 0, f = 0;
    char tail = 0;
    // The %c catches anything after the function digit: 0000:03:00.01 converts five items and is
    // refused.
    int n = std::sscanf(text, "%4x:%2x:%2x.%1x%c", &d, &b, &s, &f, &tail);
    if (n != 4) {
        // The first attempt may have stored the bus here: from 03:00.0 it reads 3 as the domain.
        d = 0;
        n = std::sscanf(text, "%2x:%2x.%1x%c", &b, &s, &f, &tail);
        if (n != 3) return false;
    }
    if (s > 31 || f > 7) return false;
    out->domain = d;
    out->bus = b;
    out->device = s;
    out->function = f;
    std::snprintf(out->text, sizeof out->text, "%04x:%02x:%02x.%x", d, b, s, f);
    return true;
}

// Returns how many devices are bound, which can exceed max; just the first max in name order are
// stored. -1 means the listing failed, with err set.
int ListVfioDevices(PciAddress *out, int max, Error *err) {
    int e = 0;
    const std::vector<std::string> names = DirEntries("/sys/bus/pci/drivers/vfio-pci", &e);
    if (e == ENOENT) return 0; /* vfio-pci not loaded: nothing bound to it */
    if (e != 0) {
        err->set("cannot list /sys/bus/pci/drivers/vfio-pci: %s", std::strerror(e));
        return -1;
    }
    int count = 0;
    for (const std::string &name : names) {
        PciAddress a;
        if (!ParsePciAddress(name.c_str(), &a) || name != a.text) continue; /* bind, unbind, new_id, module ... */
        if (count < max) out[count] = a;
        ++count;
    }
    return count;
}

/* ---- Devices ------------------------------------------------------------ */

int Device::groupNumber() const { return group_ ? group_->number : -1; }

// The caller owns the result and releases it with Close. A bad address has acquired nothing and is
// deleted outright; a failed Setup goes through Close, which releases what the finished steps
// hold.
Device *Device::Open(const char *address, Error *err) {
    Device *d = new Device;
    if (!ParsePciAddress(address, &d->address_)) {
        err->set("'%s' is not a PCI address (DDDD:BB:DD.F, as lspci -D prints it)", address);
        delete d;
        return nullptr;
    }
    if (!d->Setup(err)) {
        Close(d);
        return nullptr;
    }
    return d;
}

// Checks sysfs before acquiring anything, so common set-up mistakes get precise advice. Each
// resource goes into its member as soon as it is held, which lets Close clean up after a failure
// at any step.
bool Device::Setup(Error *err) {
    const VxVfioKernel &k = kernel();
    const char *who = address_.text;
    const std::string sys = std::string("/sys/bus/pci/devices/") + who;
    const std::string groupName = LinkName(sys + "/iommu_group");
    if (groupName.empty()) {
        // A missing link does not say why, so the device's directory and then the list of groups
        // are looked at to choose the message.
        int e = 0;
        DirEntries(sys, &e);
        if (e == ENOENT) return err->set("%s: no such PCI device (lspci -D lists the machine's devices)", who);
        int ge = 0;
        const bool anyGroup = !DirEntries("/sys/kernel/iommu_groups", &ge).empty();
        if (!anyGroup)
            return err->set(
                "%s: the machine has no IOMMU active (no IOMMU groups): enable VT-d or AMD-Vi in "
                "the firmware and boot with intel_iommu=on (or amd_iommu=on) (docs/real-boards.md)",
                who);
        return err->set("%s: the device belongs to no IOMMU group", who);
    }
    const std::string driver = LinkName(sys + "/driver");
    if (driver != "vfio-pci") {
        if (driver.empty())
            return err->set(
                "%s: the device is bound to no driver; bind it to vfio-pci: echo vfio-pci > "
                "%s/driver_override; echo %s > /sys/bus/pci/drivers_probe (docs/real-boards.md)",
                who, sys.c_str(), who);
        return err->set(
            "%s: the device is bound to %s, not vfio-pci; rebind it: echo vfio-pci > "
            "%s/driver_override; echo %s > /sys/bus/pci/drivers/%s/unbind; echo %s > "
            "/sys/bus/pci/drivers_probe (docs/real-boards.md)",
            who, driver.c_str(), sys.c_str(), who, driver.c_str(), who);
    }
    const int number = std::atoi(groupName.c_str());
    {
        // Held across Group::Open, so two devices of one group cannot both try to open it. The
        // count rises only once group_ is set, which keeps Close's decrement matched; a group that
        // failed to open never enters the table.
        std::lock_guard<std::mutex> lock(g_groupsLock);
        auto it = g_groups.find(number);
        if (it != g_groups.end()) {
            group_ = it->second;
        } else {
            Group *g = new Group;
            if (!g->Open(number, address_, err)) {
                g->Close();
                delete g;
                return false;
            }
            g_groups[number] = g;
            group_ = g;
        }
        ++group_->users;
    }
    fd_ = k.ioctl(group_->groupFd, VFIO_GROUP_GET_DEVICE_FD, const_cast<char *>(who));
    if (fd_ < 0)
        return err->set("%s: VFIO_GROUP_GET_DEVICE_FD: %s%s", who, std::strerror(errno),
                        errno == EBUSY ? " (the device is already open)" : "");
    vfio_device_info info = {};
    info.argsz = sizeof info;
    if (k.ioctl(fd_, VFIO_DEVICE_GET_INFO, &info) < 0)
        return err->set("%s: VFIO_DEVICE_GET_INFO: %s", who, std::strerror(errno));
    // Region numbers are fixed for PCI, with configuration space at 7, so at least 8 must exist
    // for the loop below.
    if (!(info.flags & VFIO_DEVICE_FLAGS_PCI) || info.num_regions <= VFIO_PCI_CONFIG_REGION_INDEX)
        return err->set("%s: not a PCI device as VFIO describes it", who);
    for (unsigned i = 0; i <= VFIO_PCI_CONFIG_REGION_INDEX; ++i) {
        vfio_region_info r = {};
        r.argsz = sizeof r;
        r.index = i;
        if (k.ioctl(fd_, VFIO_DEVICE_GET_REGION_INFO, &r) < 0)
            return err->set("%s: VFIO_DEVICE_GET_REGION_INFO %u: %s", who, i, std::strerror(errno));
        regions_[i].offset = r.offset;
        regions_[i].size = r.size;
        regions_[i].flags = r.flags;
    }
    const Region &bar = regions_[VFIO_PCI_BAR0_REGION_INDEX];
    if (bar.size < 4 || !(bar.flags & VFIO_REGION_INFO_FLAG_READ))
        return err->set("%s: BAR0 is not a memory region the process can reach", who);
    // Without this flag bar0_ is not set here, and register accesses go through pread and pwrite
    // instead.
    if (bar.flags & VFIO_REGION_INFO_FLAG_MMAP) {
        void *p = k.mmap(size_t(bar.size), PROT_READ | PROT_WRITE, fd_, int64_t(bar.offset));
        if (p == MAP_FAILED) return err->set("%s: mmap of BAR0: %s", who, std::strerror(errno));
        bar0_ = p;
    }
    return true;
}

// Also takes a device whose Setup failed part way. The interrupt goes first, since DisableIrq
// needs fd_, and the device's descriptor is closed before its group's.
void Device::Close(Device *d) {
    if (!d) return;
    const VxVfioKernel &k = kernel();
    d->DisableIrq();
    if (d->bar0_) k.munmap(d->bar0_, size_t(d->regions_[0].size));
    if (d->fd_ >= 0) k.close(d->fd_);
    if (d->group_) {
        // Under the lock, so Setup cannot pick up a group about to be deleted. DMA mappings belong
        // to the group and stay until UnmapDma or the close of its last device.
        std::lock_guard<std::mutex> lock(g_groupsLock);
        if (--d->group_->users == 0) {
            g_groups.erase(d->group_->number);
            d->group_->Close();
            delete d->group_;
        }
    }
    delete d;
}

bool Device::ConfigRead32(uint32_t offset, uint32_t *value, Error *err) const {
    const Region &c = regions_[VFIO_PCI_CONFIG_REGION_INDEX];
    // The whole aligned word must lie in the region: with 256 bytes the highest offset is 0xFC.
    if (offset > c.size - 4 || (offset & 3))
        return err->set("%s: configuration offset 0x%x outside its %llu bytes", address_.text, offset,
                        static_cast<unsigned long long>(c.size));
    if (kernel().pread(fd_, value, 4, int64_t(c.offset + offset)) != 4)
        return err->set("%s: configuration read at 0x%x: %s", address_.text, offset, std::strerror(errno));
    return true;
}

bool Device::ConfigWrite32(uint32_t offset, uint32_t value, Error *err) const {
    const Region &c = regions_[VFIO_PCI_CONFIG_REGION_INDEX];
    if (offset > c.size - 4 || (offset & 3))
        return err->set("%s: configuration offset 0x%x outside its %llu bytes", address_.text, offset,
                        static_cast<unsigned long long>(c.size));
    if (kernel().pwrite(fd_, &value, 4, int64_t(c.offset + offset)) != 4)
        return err->set("%s: configuration write at 0x%x: %s", address_.text, offset, std::strerror(errno));
    return true;
}

uint32_t Device::Bar0Read32(uint32_t offset) const {
    // volatile makes each call one real load that the compiler may not merge or drop. The offset
    // must be a multiple of 4 inside BAR0.
    if (bar0_) return *reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(bar0_) + offset);
    uint32_t v = 0xFFFFFFFFu; /* what a read the bus does not answer gives */
    // Set again, since a short read may have changed some of the bytes.
    if (kernel().pread(fd_, &v, 4, int64_t(regions_[0].offset + offset)) != 4) v = 0xFFFFFFFFu;
    return v;
}

void Device::Bar0Write32(uint32_t offset, uint32_t value) const {
    if (bar0_) {
        *reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(bar0_) + offset) = value;
        return;
    }
    kernel().pwrite(fd_, &value, 4, int64_t(regions_[0].offset + offset));
}

namespace {
// The buffer has room for one descriptor, so with VFIO_IRQ_SET_DATA_EVENTFD count must be 1;
// without that flag eventFd is ignored. errno stays as the ioctl left it, for the caller's
// message.
bool SetIrqs(int fd, uint32_t index, uint32_t flags, uint32_t count, int eventFd) {
    alignas(vfio_irq_set) uint8_t buf[sizeof(vfio_irq_set) + sizeof(int32_t)] = {};
    auto *set = reinterpret_cast<vfio_irq_set *>(buf);
    set->argsz = sizeof(vfio_irq_set);
    set->flags = flags;
    set->index = index;
    set->start = 0;
    set->count = count;
    if (flags & VFIO_IRQ_SET_DATA_EVENTFD) {
        set->argsz = sizeof buf;
        const int32_t fd32 = eventFd;
        std::memcpy(buf + sizeof(vfio_irq_set), &fd32, sizeof fd32);
    }
    return kernel().ioctl(fd, VFIO_DEVICE_SET_IRQS, set) == 0;
}

const char *IrqName(uint32_t index) { return index == VFIO_PCI_MSI_IRQ_INDEX ? "MSI" : "INTx"; }
}  // namespace

// A failed query counts as 0, so EnableIrq treats it as an interrupt the device lacks.
uint32_t Device::IrqCount(uint32_t index) const {
    vfio_irq_info info = {};
    info.argsz = sizeof info;
    info.index = index;
    return kernel().ioctl(fd_, VFIO_DEVICE_GET_IRQ_INFO, &info) < 0 ? 0 : info.count;
}

// Returns an eventfd that becomes readable when the interrupt fires. The device owns it and
// DisableIrq closes it, so callers must not close it. Asking again for the active kind returns the
// same descriptor.
int Device::EnableIrq(uint32_t index, Error *err) {
    if (irqFd_ >= 0 && irqIndex_ == index) return irqFd_;
    // VFIO runs one kind of interrupt on a PCI device at a time, so the other is taken down first.
    // If a later step fails, the device is left with none.
    DisableIrq();
    const VxVfioKernel &k = kernel();
    if (IrqCount(index) == 0) {
        if (index == VFIO_PCI_MSI_IRQ_INDEX)
            err->set("%s: the device offers no MSI (no MSI capability in its configuration space)", address_.text);
        else
            err->set("%s: the device has no INTx interrupt (its interrupt pin is 0)", address_.text);
        return -1;
    }
    const int fd = k.eventfd(0, EFD_CLOEXEC);
    if (fd < 0) {
        err->set("%s: eventfd: %s", address_.text, std::strerror(errno));
        return -1;
    }
    if (!SetIrqs(fd_, index, VFIO_IRQ_SET_DATA_EVENTFD | VFIO_IRQ_SET_ACTION_TRIGGER, 1, fd)) {
        err->set("%s: VFIO_DEVICE_SET_IRQS (%s on an eventfd): %s", address_.text, IrqName(index),
                 std::strerror(errno));
        k.close(fd);
        return -1;
    }
    irqFd_ = fd;
    irqIndex_ = index;
    return fd;
}

int Device::EnableIntx(Error *err) { return EnableIrq(VFIO_PCI_INTX_IRQ_INDEX, err); }
int Device::EnableMsi(Error *err) { return EnableIrq(VFIO_PCI_MSI_IRQ_INDEX, err); }

bool Device::msi() const { return irqFd_ >= 0 && irqIndex_ == VFIO_PCI_MSI_IRQ_INDEX; }

// VFIO masks INTx each time it fires, since the line stays asserted until the device is served.
// Without this call no further interrupt arrives; made before the device drops its request, it
// fires again at once.
bool Device::UnmaskIntx(Error *err) const {
    if (!SetIrqs(fd_, VFIO_PCI_INTX_IRQ_INDEX, VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_UNMASK, 1, -1))
        return err->set("%s: INTx unmask: %s", address_.text, std::strerror(errno));
    return true;
}

void Device::DisableIrq() {
    if (irqFd_ < 0) return;
    // A count of 0 with no data turns the whole index off, so VFIO lets go of the eventfd before
    // it is closed.
    SetIrqs(fd_, irqIndex_, VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_TRIGGER, 0, -1);
    kernel().close(irqFd_);
    irqFd_ = -1;
}

// Lets the board read and write host memory at a 32-bit bus address. With fixed, *iova is the
// address wanted and the kernel decides whether to take it; otherwise Allocate picks one. The
// mapping is the group's, so its other devices reach it too, and it must be undone before the
// memory is given up.
bool Device::MapDma(void *host, uint64_t bytes, uint32_t *iova, bool fixed, Error *err) {
    const char *who = address_.text;
    if (group_->noIommu)
        return err->set(
            "%s: no DMA without an IOMMU: the kernel runs VFIO in no-IOMMU mode, where nothing "
            "confines the board's writes (docs/real-boards.md)",
            who);
    if (bytes == 0 || (reinterpret_cast<uintptr_t>(host) & (kPage - 1)))
        return err->set("%s: a DMA buffer must be page-aligned and not empty", who);
    // The IOMMU maps whole pages: 5000 bytes become 8192, the size that is recorded and later
    // unmapped.
    bytes = (bytes + kPage - 1) & ~(kPage - 1);
    // Held from the search to the entry in mapped, so two callers cannot be given the same
    // address.
    std::lock_guard<std::mutex> lock(g_groupsLock);
    uint64_t at = *iova;
    if (!fixed && !group_->Allocate(bytes, &at))
        return err->set("%s: no room below 4 GiB for a DMA mapping of %llu bytes", who,
                        static_cast<unsigned long long>(bytes));
    vfio_iommu_type1_dma_map map = {};
    map.argsz = sizeof map;
    map.flags = VFIO_DMA_MAP_FLAG_READ | VFIO_DMA_MAP_FLAG_WRITE;
    map.vaddr = uint64_t(reinterpret_cast<uintptr_t>(host));
    map.iova = at;
    map.size = bytes;
    if (kernel().ioctl(group_->containerFd, VFIO_IOMMU_MAP_DMA, &map) < 0) {
        const int e = errno;
        uint64_t limit = 0;
        // Mapped pages are locked in memory and count against this limit, so ENOMEM points to it.
        // With no limit in force the general message is used.
        if (e == ENOMEM && kernel().memlockLimit(&limit) == 0 && limit != UINT64_MAX)
            return err->set(
                "%s: the locked-memory limit (%llu KiB) is too low for a DMA mapping of %llu KiB "
                "(%llu KiB mapped already): raise it (ulimit -l, or memlock in "
                "/etc/security/limits.conf, docs/real-boards.md)",
                who, static_cast<unsigned long long>(limit / 1024), static_cast<unsigned long long>(bytes / 1024),
                static_cast<unsigned long long>(group_->mappedBytes / 1024));
        return err->set("%s: VFIO_IOMMU_MAP_DMA of %llu bytes at IOVA 0x%llx: %s", who,
                        static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(at), std::strerror(e));
    }
    group_->mapped[at] = bytes;
    group_->mappedBytes += bytes;
    *iova = uint32_t(at);
    return true;
}

// iova must be the start of a mapping, as MapDma returned it; an address inside one is not found.
// The mapping goes as a whole, and if the kernel refuses, the entry stays for another try or for
// Group::Close.
bool Device::UnmapDma(uint32_t iova, Error *err) {
    std::lock_guard<std::mutex> lock(g_groupsLock);
    auto it = group_->mapped.find(iova);
    if (it == group_->mapped.end()) return err->set("%s: no DMA mapping at IOVA 0x%x", address_.text, iova);
    vfio_iommu_type1_dma_unmap unmap = {};
    unmap.argsz = sizeof unmap;
    unmap.iova = it->first;
    unmap.size = it->second;
    if (kernel().ioctl(group_->containerFd, VFIO_IOMMU_UNMAP_DMA, &unmap) < 0)
        return err->set("%s: VFIO_IOMMU_UNMAP_DMA at 0x%x: %s", address_.text, iova, std::strerror(errno));
    group_->mappedBytes -= it->second;
    group_->mapped.erase(it);
    return true;
}

}  // namespace vxvfio

/* ---- The system's kernel -------------------------------------------------- */

#include <dirent.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

int SysOpen(const char *path, int flags) { return open(path, flags); }
// open and ioctl take variable arguments, so the table needs wrappers with a fixed signature.
int SysIoctl(int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); }
ssize_t SysPread(int fd, void *buf, size_t bytes, int64_t offset) { return pread(fd, buf, bytes, off_t(offset)); }
ssize_t SysPwrite(int fd, const void *buf, size_t bytes, int64_t offset) {
    return pwrite(fd, buf, bytes, off_t(offset));
}
void *SysMmap(size_t bytes, int prot, int fd, int64_t offset) {
    // Without a descriptor this gives zeroed memory private to the process; with one the mapping
    // is shared, so stores reach the device.
    return mmap(nullptr, bytes, prot, fd < 0 ? MAP_PRIVATE | MAP_ANONYMOUS : MAP_SHARED, fd, off_t(offset));
}
int SysEventfd(unsigned int initial, int flags) { return eventfd(initial, flags); }
// Names starting with a dot are skipped, which covers . and .. too. A non-zero return from each
// stops the walk and still counts as success.
int SysListDir(const char *path, int (*each)(void *, const char *), void *context) {
    DIR *d = opendir(path);
    if (!d) return -1;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (each(context, e->d_name)) break;
    }
    closedir(d);
    return 0;
}
int SysMemlock(uint64_t *bytes) {
    rlimit r;
    if (getrlimit(RLIMIT_MEMLOCK, &r) < 0) return -1;
    *bytes = r.rlim_cur == RLIM_INFINITY ? UINT64_MAX : uint64_t(r.rlim_cur);
    return 0;
}
uint64_t SysNowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}
void SysSleepNs(uint64_t ns) {
    timespec t;
    t.tv_sec = time_t(ns / 1000000000u);
    t.tv_nsec = long(ns % 1000000000u);
    // A signal ends the sleep early with the time left written back to t, so the next round waits
    // just the rest. The error comes as the return value, not in errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
    }
}

// Filled by position, so the order must match the fields of VxVfioKernel.
const VxVfioKernel kSystem = {SysOpen, close, SysIoctl, SysPread, SysPwrite,  SysMmap,    munmap,   SysEventfd,
                              read,    write, poll,     readlink, SysListDir, SysMemlock, SysNowNs, SysSleepNs};

}  // namespace

extern "C" const VxVfioKernel *vxvfio_system_kernel(void) { return &kSystem; }

// Refused with -1 while a group is open, since its descriptors came from the current table and
// must be closed through it. Null brings back the system's table. The pointer itself is kept, so
// the table must outlive its use.
extern "C" int vxvfio_set_kernel(const VxVfioKernel *kernel) {
    std::lock_guard<std::mutex> lock(vxvfio::g_groupsLock);
    if (!vxvfio::g_groups.empty()) return -1;
    vxvfio::g_kernel = kernel;
    return 0;
}
