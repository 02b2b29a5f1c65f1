/*
 * The eight vxbus calls over VFIO, and the host-side calls of vxvfio.h.
 *
 * A board's registers are reached at the address BAR0 is mapped at: the
 * host puts it in BoardInfo.regBase and the module adds register offsets.
 * Where the kernel does not let BAR0 be mapped, an inaccessible page range
 * of the window's size stands for it (so that the address is still unique
 * and 32-bit) and every access is a pread or pwrite of the device file.
 *
 * PCI configuration calls name the board by its 16-bit PCI address, as the
 * host's record gives it; SetIRQNum by its status block (the block of the
 * board's host record, else the board on the block's IRQ line, else the
 * only board).
 */
#include <linux/vfio.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <thread>

#include "irq_service.h"
#include "record.h"
#include "vfio.h"
#include "vxbus.h"
#include "vxvfio.h"

namespace {

using vxvfio::Device;
using vxvfio::Error;

constexpr int32_t kIrqAttach = 64;
constexpr int kIrqBatch = 64; /* interrupts served at most per wake-up */

// One per thread, and as large as Error::text so that a copied reason is not cut. Success does not
// clear it, so it is meaningful only after a call that failed.
thread_local char t_error[sizeof(Error::text)];

// Both overloads return -1, so that a failing int call can end with "return Fail(...)".
int Fail(const Error &e) {
    std::snprintf(t_error, sizeof t_error, "%s", e.text);
    return -1;
}
int Fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
int Fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(t_error, sizeof t_error, format, args);
    va_end(args);
    return -1;
}

std::atomic<int> g_recording{-1}; /* -1 not known yet, 0 no, 1 VXBUS_RECORD */

// The first call asks vxvfio::Recording and keeps the answer; a later change of the setting is not
// seen.
bool Recording() {
    int r = g_recording.load(std::memory_order_relaxed);
    if (r < 0) {
        r = vxvfio::Recording() ? 1 : 0;
        g_recording.store(r, std::memory_order_relaxed);
    }
    return r != 0;
}

/* When a call began, for its recording (0 when nothing is recorded). */
uint64_t Started() { return Recording() ? vxvfio::kernel().nowNs() : 0; }

void Note(vxvfio::RecordCall call, int board, uint32_t arg, uint32_t value, uint64_t startNs) {
    if (Recording()) vxvfio::Record(call, board, arg, value, startNs);
}

struct Board;
int IdOf(const Board *board);

// An open board, also the register port of its own interrupt service. The service holds a
// reference to the Board, so it must stay at one address, and irqThread must be joined before the
// delete, because destroying a joinable std::thread ends the program.
struct Board final : vxvfio::RegisterPort {
    Device *device = nullptr;
    uint32_t regBase = 0;
    uint32_t windowBytes = 0;
    void *placeholder = nullptr; /* the page range standing for an unmapped BAR0 */
    uint16_t pciAddress = 0;
    uint8_t irqLine = 0;
    // Borrowed from the host, not copied: it must stay valid until it is replaced or the board is
    // closed.
    const BoardInfo *record = nullptr;
    vxvfio::IrqService service{*this};
    std::thread irqThread;
    int stopFd = -1;
    // Written by the interrupt thread and read by the host's, hence atomic.
    std::atomic<uint32_t> served{0};

    virtual ~Board() = default;
    /* The interrupt service's accesses, recorded as its own. */
    uint32_t Read(uint32_t offset) override {
        const uint64_t t = Started();
        const uint32_t v = device->Bar0Read32(offset);
        Note(vxvfio::kCallServiceRead, IdOf(this), offset, v, t);
        return v;
    }
    void Write(uint32_t offset, uint32_t value) override {
        const uint64_t t = Started();
        device->Bar0Write32(offset, value);
        Note(vxvfio::kCallServiceWrite, IdOf(this), offset, value, t);
    }
};

// The interrupt thread must not take this lock: Detach joins that thread while its caller holds
// it.
std::mutex g_lock; /* open, close, attach, detach */

// The index is the board id and null marks a free one. A board is entered when it is fully open
// and taken out before it is closed.
Board *g_boards[VXVFIO_MAX_BOARDS];

// One unsigned comparison checks both ends of the window. With regBase 0xE0000000 and a window of
// 0x10000, address 0xE0000104 gives 0x104 and matches, while 0xDFFFFFFC wraps to 0xFFFFFFFC and
// does not.
Board *ByAddress(uint32_t address) {
    for (Board *b : g_boards)
        if (b && address - b->regBase < b->windowBytes) return b;
    return nullptr;
}

Board *ByPci(uint16_t pciAddress) {
    for (Board *b : g_boards)
        if (b && b->pciAddress == pciAddress) return b;
    return nullptr;
}

Board *ById(int id) { return id >= 0 && id < VXVFIO_MAX_BOARDS ? g_boards[id] : nullptr; }

// Gives -1 for a board outside the table, as one being closed is; its last service accesses are
// recorded under that id.
int IdOf(const Board *board) {
    for (int i = 0; i < VXVFIO_MAX_BOARDS; ++i)
        if (g_boards[i] == board) return i;
    return -1;
}

// Finds the board a status block belongs to; block must not be null. A match by record or by
// attached block returns at once, whatever the order of the boards, while the IRQ line and the
// only-board rule are weighed after the loop. Two boards that share the block's line, with no
// exact match, give null instead of a guess.
Board *ForBlock(const CaptureStatusBlock *block) {
    Board *line = nullptr, *only = nullptr;
    int count = 0, onLine = 0;
    for (Board *b : g_boards) {
        if (!b) continue;
        ++count;
        only = b;
        if (b->record && b->record->statusBlock == block) return b;
        // Lets a detach find its board after the host has changed the record.
        if (b->service.block() == block) return b;
        if (b->irqLine == uint8_t(block->irqLine)) {
            line = b;
            ++onLine;
        }
    }
    if (onLine == 1) return line;
    return count == 1 ? only : nullptr;
}

/* The board's interrupt thread: each interrupt served, then the line
 * unmasked (the kernel masks INTx until then). */
void IrqLoop(Board *b) {
    const VxVfioKernel &k = vxvfio::kernel();
    // The interrupt descriptor is read once, so the interrupt must be enabled before this thread
    // starts.
    pollfd fds[2] = {{b->device->irqFd(), POLLIN, 0}, {b->stopFd, POLLIN, 0}};
    for (;;) {
        fds[0].revents = fds[1].revents = 0;
        if (k.poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "vxbus-vfio: %s: poll on the interrupt eventfd: %s; interrupts stop\n",
                         b->device->address().text, std::strerror(errno));
            return;
        }
        // The stop is looked at before the interrupt, so interrupts still pending at a detach are
        // not served.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        uint64_t count = 0;
        if (k.read(fds[0].fd, &count, sizeof count) != sizeof count) continue;
        // Reading an eventfd returns its count and resets it, so interrupts that piled up arrive
        // as one number: a count of 3 calls Serve three times. What exceeds the batch limit is
        // dropped with the reset.
        for (uint64_t i = 0; i < count && i < uint64_t(kIrqBatch); ++i) {
            b->service.Serve();
            b->served.fetch_add(1, std::memory_order_relaxed);
        }
        Error err;  // MSI has nothing to unmask
        if (!b->device->msi() && !b->device->UnmaskIntx(&err)) std::fprintf(stderr, "vxbus-vfio: %s\n", err.text);
    }
}

// Does nothing when no thread runs, so attach, detach and close can all call it first. On return
// the thread has ended and the service may be changed.
void StopIrqThread(Board *b) {
    if (!b->irqThread.joinable()) return;
    const VxVfioKernel &k = vxvfio::kernel();
    const uint64_t one = 1;
    if (k.write(b->stopFd, &one, sizeof one) != sizeof one)
        std::fprintf(stderr, "vxbus-vfio: cannot wake the interrupt thread: %s\n", std::strerror(errno));
    b->irqThread.join();
    // The thread polls stopFd but never reads it, so the count is still there after the join. Left
    // in place, it would end the next attach's thread at its first poll.
    uint64_t drain = 0;
    (void)!k.read(b->stopFd, &drain, sizeof drain);
    // Comes after the join, because the thread polls the device's interrupt descriptor until it
    // ends.
    b->device->DisableIrq();
}

/* The interrupt SetIRQNum(64) attaches: the board's INTx, as the boards are
 * taken to use, or its MSI where it has no INTx; VXBUS_VFIO_IRQ=intx or msi
 * chooses. */
bool EnableBoardIrq(Board *b, Error *err) {
    Device *d = b->device;
    const char *choice = std::getenv("VXBUS_VFIO_IRQ");
    if (choice && std::strcmp(choice, "msi") == 0) return d->EnableMsi(err) >= 0;
    if (choice && std::strcmp(choice, "intx") == 0) return d->EnableIntx(err) >= 0;
    if (choice && *choice) return err->set("%s: VXBUS_VFIO_IRQ=%s: intx or msi", d->address().text, choice);
    // Without a choice, MSI is taken only if the device reports no INTx and at least one MSI; a
    // board with neither still goes to EnableIntx.
    if (d->IrqCount(VFIO_PCI_INTX_IRQ_INDEX) == 0 && d->IrqCount(VFIO_PCI_MSI_IRQ_INDEX) > 0)
        return d->EnableMsi(err) >= 0;
    return d->EnableIntx(err) >= 0;
}

int32_t Attach(Board *b, CaptureStatusBlock *block) {
    // A second attach replaces the first: the old thread must be gone before the interrupt and the
    // service's counts are set anew.
    StopIrqThread(b);
    Error err;
    if (!EnableBoardIrq(b, &err)) {
        // The module does not look at the result: the reason goes to stderr too.
        std::fprintf(stderr, "vxbus-vfio: %s\n", err.text);
        return Fail(err);
    }
    // The block must be in place before the thread starts, or its first Serve would find none and
    // lose a field. Interrupts that come in between wait in the eventfd's count.
    b->service.Attach(block, b->record);
    b->irqThread = std::thread(IrqLoop, b);
    return 0;
}

// The thread is joined first, so no Serve is under way when the block is let go, and the host may
// free the block afterwards.
void Detach(Board *b) {
    StopIrqThread(b);
    b->service.Detach();
}

// Also takes back a board that is only partly open: stopFd is still -1 and placeholder null until
// they are made. The thread goes first, since it uses both stopFd and the device. The caller
// removes the board from g_boards.
void CloseBoard(Board *b) {
    Detach(b);
    const VxVfioKernel &k = vxvfio::kernel();
    if (b->stopFd >= 0) k.close(b->stopFd);
    if (b->placeholder) k.munmap(b->placeholder, b->windowBytes);
    Device::Close(b->device);
    delete b;
}

}  // namespace

/* ---- The eight platform calls ---------------------------------------------- */

extern "C" {

VXBUS_EXPORT uint32_t VXBUS_API Mem_ReadMapReg(uint32_t address) {
    Board *b = ByAddress(address);
    // Only a known 0 takes this path. The initial -1 counts as true, so the first access goes the
    // long way, where Started settles the value.
    if (!g_recording.load(std::memory_order_relaxed) && b)  // the plain path: one load
        return b->device->Bar0Read32(address - b->regBase);
    const uint64_t t = Started();
    // An address in no board's window reads as all ones, as a PCI read that no device answers
    // does. It is recorded with board -1 and the whole address in place of an offset.
    const uint32_t v = b ? b->device->Bar0Read32(address - b->regBase) : 0xFFFFFFFFu;
    Note(vxvfio::kCallRead, b ? IdOf(b) : -1, address - (b ? b->regBase : 0), v, t);
    return v;
}

VXBUS_EXPORT void VXBUS_API Mem_WriteMapReg(uint32_t address, uint32_t value) {
    Board *b = ByAddress(address);
    if (!g_recording.load(std::memory_order_relaxed) && b) {
        b->device->Bar0Write32(address - b->regBase, value);
        return;
    }
    const uint64_t t = Started();
    // A write to no board's window is dropped but still recorded.
    if (b) b->device->Bar0Write32(address - b->regBase, value);
    Note(vxvfio::kCallWrite, b ? IdOf(b) : -1, address - (b ? b->regBase : 0), value, t);
}

VXBUS_EXPORT uint32_t VXBUS_API PCI_Input32(uint16_t pciAddress, uint32_t offset) {
    Board *b = ByPci(pciAddress);
    const uint64_t t = Started();
    uint32_t v = 0xFFFFFFFFu;
    Error err;
    // A failed read may have left something in v, so all ones is put back; the caller cannot tell
    // it from a missing board.
    if (b && !b->device->ConfigRead32(offset, &v, &err)) v = 0xFFFFFFFFu;
    Note(vxvfio::kCallPciRead, b ? IdOf(b) : -1, offset, v, t);
    return v;
}

VXBUS_EXPORT void VXBUS_API PCI_Output32(uint16_t pciAddress, uint32_t offset, uint32_t value) {
    Board *b = ByPci(pciAddress);
    const uint64_t t = Started();
    Error err;
    // The call returns nothing, so stderr is where a failure shows.
    if (b && !b->device->ConfigWrite32(offset, value, &err)) std::fprintf(stderr, "vxbus-vfio: %s\n", err.text);
    Note(vxvfio::kCallPciWrite, b ? IdOf(b) : -1, offset, value, t);
}

// Mode 64 attaches and mode 0 detaches; another mode, a null block or a block that fits no board
// returns -1. The lock keeps a board from being closed in the middle of it, and the recording is
// written after the lock is released.
VXBUS_EXPORT int32_t VXBUS_API SetIRQNum(uint16_t mode, CaptureStatusBlock *block) {
    int32_t result = -1;
    int id = -1;
    const uint64_t t = Started();
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Board *b = block ? ForBlock(block) : nullptr;
        id = b ? IdOf(b) : -1;
        if (b && mode == kIrqAttach) {
            result = Attach(b, block);
        } else if (b && mode == 0) {
            Detach(b);
            result = 0;
        }
    }
    Note(vxvfio::kCallIrq, id, mode, uint32_t(result), t);
    return result;
}

VXBUS_EXPORT void VXBUS_API SleepMicro(uint32_t microseconds) {
    const uint64_t t = Started();
    // Widened before the multiplication: 5,000,000 microseconds are 5,000,000,000 ns, more than 32
    // bits hold. SleepVx does the same for milliseconds.
    vxvfio::kernel().sleepNs(uint64_t(microseconds) * 1000u);
    Note(vxvfio::kCallSleepMicro, -1, microseconds, 0, t);
}

VXBUS_EXPORT void VXBUS_API SleepVx(uint32_t milliseconds) {
    const uint64_t t = Started();
    vxvfio::kernel().sleepNs(uint64_t(milliseconds) * 1000000u);
    Note(vxvfio::kCallSleepMilli, -1, milliseconds, 0, t);
}

VXBUS_EXPORT uint32_t VXBUS_API GetTickCountVx(void) {
    const uint64_t now = vxvfio::kernel().nowNs();
    // The tick wraps to 0 after 2^32 ms, about 49.7 days, so intervals must be taken as unsigned
    // differences.
    const uint32_t t = uint32_t(now / 1000000u);
    Note(vxvfio::kCallTick, -1, 0, t, now);
    return t;
}

/* ---- Host-side calls ----------------------------------------------------------- */

VXVFIO_API const char *vxvfio_error(void) { return t_error; }

VXVFIO_API int vxvfio_list(char (*out)[16], int max) {
    vxvfio::PciAddress found[256];
    Error err;
    const int n = vxvfio::ListVfioDevices(found, 256, &err);
    if (n < 0) return Fail(err);
    // The result may be larger than max: the caller learns the total, while only entries that fit
    // both arrays are copied.
    for (int i = 0; i < n && i < max && i < 256; ++i) std::snprintf(out[i], 16, "%s", found[i].text);
    return n;
}

// Opens the device, finds a 32-bit address range for BAR0, reads the IRQ line, makes the stop
// eventfd and only then enters the board in g_boards. Each failure on the way releases what was
// made before it. The lock is held from the choice of the id to its use, so two opens cannot take
// the same one.
VXVFIO_API int vxvfio_board_open(const char *address) {
    if (!address) return Fail("no PCI address given");
    if (std::strncmp(address, "pci:", 4) == 0) address += 4;
    vxvfio::PciAddress a;
    if (!vxvfio::ParsePciAddress(address, &a))
        return Fail("'%s' is not a PCI address (DDDD:BB:DD.F, as lspci -D prints it)", address);
    // 0000:03:00.1 becomes 0x0301. The domain is not part of it, so 0001:03:00.1 gives the same
    // number and is refused below while the first is open.
    const uint16_t pci = uint16_t(a.bus << 8 | a.device << 3 | a.function);
    std::lock_guard<std::mutex> lock(g_lock);
    // The lowest free id is taken, so the id of a closed board is used again.
    int id = 0;
    while (id < VXVFIO_MAX_BOARDS && g_boards[id]) ++id;
    if (id == VXVFIO_MAX_BOARDS) return Fail("%s: %d boards are open already", a.text, VXVFIO_MAX_BOARDS);
    if (Board *other = ByPci(pci))
        return Fail(
            "%s: a board with the same bus, device and function (%s) is open: the platform's "
            "16-bit PCI address cannot tell them apart",
            a.text, other->device->address().text);
    Error err;
    Device *d = Device::Open(a.text, &err);
    if (!d) return Fail(err);
    // A recording starts with the board, before the platform's own reads of it.
    if (Recording()) vxvfio::RecordOpen(id, a.text);
    Board *b = new Board;
    b->device = d;
    b->pciAddress = pci;
    const VxVfioKernel &k = vxvfio::kernel();
    // Limited to 256 MiB before the size is narrowed to 32 bits; ByAddress does not match offsets
    // beyond that.
    b->windowBytes = uint32_t(d->bar0Size() > 0x10000000 ? 0x10000000 : d->bar0Size());
    void *window = d->bar0();
    if (!window) {
        // PROT_NONE reserves addresses without making them usable: a direct access through regBase
        // would fault, while the register calls only do arithmetic with it.
        window = k.mmap(b->windowBytes, PROT_NONE, -1, 0);
        if (window == MAP_FAILED) {
            // Saved first, because closing the device may change errno.
            const int e = errno;
            const uint32_t bytes = b->windowBytes;
            Device::Close(d);
            delete b;
            return Fail("%s: cannot reserve %u bytes of address space for BAR0: %s", a.text, bytes, std::strerror(e));
        }
        b->placeholder = window;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(window);
    // The end of the window is tested, not just its start, in 64 bits so that the sum cannot wrap.
    // A window of 0x10000 at 0xFFFF0000 ends exactly at 4 GiB and passes.
    if (uint64_t(base) + b->windowBytes > (uint64_t(1) << 32)) {
        CloseBoard(b);
        return Fail(
            "%s: BAR0 lies above 4 GiB of the address space: the module takes 32-bit register "
            "addresses (use the 32-bit library)",
            a.text);
    }
    b->regBase = uint32_t(base);
    uint32_t line = 0;
    const uint64_t t = Started();
    // The line is the low byte of this dword. A failed read does not fail the open; irqLine then
    // stays 0.
    if (d->ConfigRead32(0x3C, &line, &err)) b->irqLine = uint8_t(line);
    Note(vxvfio::kCallPciRead, id, 0x3C, line, t);
    // Lives as long as the board and serves every attach in turn.
    b->stopFd = k.eventfd(0, EFD_CLOEXEC);
    if (b->stopFd < 0) {
        CloseBoard(b);
        return Fail("%s: eventfd: %s", a.text, std::strerror(errno));
    }
    // Entered last, so that the lookups do not find a half-open board.
    g_boards[id] = b;
    return id;
}

VXVFIO_API void vxvfio_board_close(int board) {
    std::lock_guard<std::mutex> lock(g_lock);
    Board *b = ById(board);
    if (!b) return;
    // Out of the table before anything is released, so that later lookups miss it. A second close
    // of the same id finds null and does nothing.
    g_boards[board] = nullptr;
    CloseBoard(b);
}

VXVFIO_API int vxvfio_board_fill_info(int board, BoardInfo *info) {
    std::lock_guard<std::mutex> lock(g_lock);
    Board *b = ById(board);
    if (!b || !info) return Fail("no open board %d", board);
    uint32_t bar = 0;
    Error err;
    const uint64_t t = Started();
    // Read before anything is written, so a failure leaves the host's record as it was.
    if (!b->device->ConfigRead32(0x10, &bar, &err)) return Fail(err);
    Note(vxvfio::kCallPciRead, board, 0x10, bar, t);
    info->signature = VX_BOARD_SIGNATURE;
    info->regBase = b->regBase;
    // The low four bits of a memory BAR are flags, not address: 0xF7C0000C gives 0xF7C00000.
    info->physBase = bar & ~0xFu;
    info->pciAddress = b->pciAddress;
    info->irqLine = b->irqLine;
    // The pointer is kept, so info must outlive its use by the board. ForBlock later recognises
    // the board by the statusBlock the host puts in it.
    b->record = info;
    return 0;
}

VXVFIO_API int vxvfio_board_set_host_record(int board, const BoardInfo *info) {
    std::lock_guard<std::mutex> lock(g_lock);
    Board *b = ById(board);
    if (!b) return Fail("no open board %d", board);
    // Null is accepted and leaves the board without a record. A capture already attached keeps the
    // layout it learned; the new record counts from the next attach.
    b->record = info;
    return 0;
}

VXVFIO_API const char *vxvfio_board_address(int board) {
    Board *b = ById(board);
    return b ? b->device->address().text : nullptr;
}

VXVFIO_API int vxvfio_board_group(int board) {
    Board *b = ById(board);
    return b ? b->device->groupNumber() : -1;
}

VXVFIO_API int vxvfio_dma_map(int board, void *memory, uint32_t bytes, uint32_t *busAddress) {
    Board *b = ById(board);
    if (!b || !busAddress) return Fail("no open board %d", board);
    Error err;
    // The memory stays the host's: vxvfio_dma_unmap ends the mapping but does not free it.
    if (!b->device->MapDma(memory, bytes, busAddress, false, &err)) return Fail(err);
    return 0;
}

VXVFIO_API int vxvfio_dma_unmap(int board, uint32_t busAddress) {
    Board *b = ById(board);
    if (!b) return Fail("no open board %d", board);
    Error err;
    return b->device->UnmapDma(busAddress, &err) ? 0 : Fail(err);
}

VXVFIO_API int vxvfio_dma_alloc(int board, uint32_t bytes, VxVfioDma *out) {
    Board *b = ById(board);
    if (!b || !out) return Fail("no open board %d", board);
    if (bytes == 0) return Fail("a DMA buffer of 0 bytes");
    const uint32_t rounded = (bytes + 4095u) & ~4095u;
    // Rounding 5000 gives 8192, but anything above 0xFFFFF000 wraps to 0, which this catches.
    if (rounded < bytes) return Fail("a DMA buffer of %u bytes does not fit the 32-bit bus", bytes);
    void *p = vxvfio::kernel().mmap(rounded, PROT_READ | PROT_WRITE, -1, 0);
    if (p == MAP_FAILED) return Fail("cannot allocate %u bytes: %s", rounded, std::strerror(errno));
    uint32_t bus = 0;
    Error err;
    if (!b->device->MapDma(p, rounded, &bus, false, &err)) {
        // Without a mapping the memory is of no use to the board, so it is given back and *out
        // stays untouched.
        vxvfio::kernel().munmap(p, rounded);
        return Fail(err);
    }
    out->memory = p;
    out->busAddress = bus;
    // The rounded size, not the one asked for, because vxvfio_dma_free unmaps this many bytes.
    out->bytes = rounded;
    return 0;
}

VXVFIO_API int vxvfio_dma_free(int board, VxVfioDma *buffer) {
    Board *b = ById(board);
    if (!b || !buffer || !buffer->memory) return Fail("no DMA buffer of an open board %d", board);
    Error err;
    // The board's mapping goes before the memory, so that the board cannot write to pages already
    // given back. If this fails, the buffer keeps its fields and its memory.
    if (!b->device->UnmapDma(buffer->busAddress, &err)) return Fail(err);
    vxvfio::kernel().munmap(buffer->memory, buffer->bytes);
    *buffer = VxVfioDma();
    return 0;
}

VXVFIO_API uint32_t vxvfio_irq_count(int board) {
    Board *b = ById(board);
    // Counts across attaches and is not reset by them; interrupts that came while the block was
    // inactive are included.
    return b ? b->served.load(std::memory_order_relaxed) : 0;
}

}  // extern "C"
