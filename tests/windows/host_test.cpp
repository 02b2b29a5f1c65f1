// vxtb23.dll as a Windows host uses it: loaded with LoadLibrary, entered
// through GetProcAddress, its platform calls served by the simulator's
// vxbus.dll. The simulator runs its virtual clock, which also takes the
// module's own Sleep calls (their import is redirected while the clock is
// virtual); the open cases run every board type on the real clock.
//
//   host_test CASE     runs one case; exit status 0 when every check held
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module_exports.h"
#include "vxsim.h"
#include "vxtb23.h"

namespace {

int failures = 0;

#define CHECK(cond) \
    ((cond) ? (void)0 : (void)(++failures, fprintf(stderr, "%s:%d: CHECK(%s) failed\n", __FILE__, __LINE__, #cond)))
#define CHECK_EQ(a, b)                                                                                       \
    do {                                                                                                     \
        const long long va_ = (long long)(a), vb_ = (long long)(b);                                          \
        if (va_ != vb_) {                                                                                    \
            ++failures;                                                                                      \
            fprintf(stderr, "%s:%d: %s == %s failed: %lld vs %lld\n", __FILE__, __LINE__, #a, #b, va_, vb_); \
        }                                                                                                    \
    } while (0)

// The fourteen exports of vxtb23.dll, each looked up by its plain name.
struct Module : ModuleExports {
    HMODULE dll = nullptr;
    std::string missing;  // the exports not found

    bool Load() {
        dll = LoadLibraryA("vxtb23.dll");
        if (dll == nullptr) {
            fprintf(stderr, "LoadLibrary(vxtb23.dll) failed: error %lu\n", GetLastError());
            return false;
        }
        missing = Bind([this](const char *name) {
            FARPROC p = GetProcAddress(dll, name);
            if (p == nullptr) fprintf(stderr, "GetProcAddress(vxtb23.dll, \"%s\") failed\n", name);
            return reinterpret_cast<void *>(p);
        });
        return missing.empty();
    }
};

Module vx;

// A simulated board and the host's record of it (17 KB, kept off the stack).
struct Board {
    int id = -1;
    BoardInfo *info = nullptr;
    BoardHandle *handle = nullptr;

    explicit Board(int32_t type, int32_t bridge = VXSIM_BRIDGE_PLAIN, uint32_t revision = 4) {
        VxSimBoardConfig config;
        vxsim_board_config_default(&config);
        config.boardType = type;
        config.bridge = bridge;
        config.revision = revision;
        id = vxsim_board_create(&config);
        info = static_cast<BoardInfo *>(calloc(1, sizeof(BoardInfo)));
        vxsim_board_fill_info(id, info);
    }
    ~Board() {
        Close();
        free(info);
    }
    void Close() {
        if (handle != nullptr) vx.exitImageBoard(handle);
        handle = nullptr;
    }
    BoardHandle *Open() {
        handle = vx.initImageBoard(info);
        if (handle != nullptr) info->ownerHandle = handle;
        return handle;
    }
};

void FreshSimulator(int clock = VXSIM_CLOCK_VIRTUAL) {
    vxsim_reset();
    vxsim_trace_enable(1);  // the cases read the trace
    vxsim_set_clock_mode(clock);
}

std::vector<VxSimEvent> Trace() {
    std::vector<VxSimEvent> events(vxsim_trace_count());
    if (!events.empty()) vxsim_trace_read(0, events.data(), events.size());
    return events;
}

// Milliseconds of Sleep the module asked of the simulator since the trace
// was cleared (SleepVx, or the system's Sleep redirected to it).
uint64_t SleptMs() {
    uint64_t ms = 0;
    for (const VxSimEvent &e : Trace())
        if (e.kind == VXSIM_EV_SLEEP_MS) ms += e.value;
    return ms;
}

void ReportFaults() {
    for (size_t i = 0; i < vxsim_fault_count(); ++i) {
        char text[512];
        vxsim_fault_text(i, text, sizeof text);
        fprintf(stderr, "simulator fault: %s\n", text);
        ++failures;
    }
}

// ---- Cases ------------------------------------------------------------

// The DLL loads, has the fourteen entry points under their plain names
// (not the decorated ones), and its platform calls bind to the vxbus.dll
// this process already has: the simulator.
void LoadsAndBindsToTheSimulator() {
    CHECK(vx.missing.empty());
    CHECK(GetProcAddress(vx.dll, "InitImageBoard@4") == nullptr);
    CHECK(GetProcAddress(vx.dll, "_InitImageBoard@4") == nullptr);

    // One vxbus.dll in the process, the one this program's simulator calls
    // go to: the module's platform calls land in the same simulator.
    HMODULE bus = GetModuleHandleA("vxbus.dll");
    CHECK(bus != nullptr);
    CHECK(GetProcAddress(bus, "Mem_ReadMapReg") != nullptr);
    FreshSimulator();
    CHECK(vx.initImageBoard(nullptr) == nullptr);  // refused, touching nothing
    CHECK_EQ(vxsim_trace_count(), 0);
    Board b(VX_TYPE_4102);
    CHECK(b.Open() != nullptr);
    CHECK(vxsim_trace_count() > 0);
    CHECK_EQ(vxsim_pci_peek(b.id, 16), b.info->physBase);
}

// Every board type opens on the bridge variant and is identified from its
// EEPROM; the record gets what the host reads back (rectangles set through
// USER32's SetRect, the status block), and close releases it.
void OpensEveryBoard(int32_t bridge) {
    struct Type {
        int32_t type;
        const char *model;  // "" when slot 63 names no model
    };
    const Type types[] = {{VX_TYPE_4101, "VX_TA10"}, {VX_TYPE_4102, "VX_TB20"}, {VX_TYPE_4103, "VX_TB21"},
                          {VX_TYPE_4104, ""},        {VX_TYPE_4105, "VX_TB22"}, {VX_TYPE_4201, ""},
                          {VX_TYPE_4202, ""}};
    const char *variant = bridge == VXSIM_BRIDGE_PLAIN ? "plain" : "probed";
    for (const Type &t : types) {
        FreshSimulator(VXSIM_CLOCK_REAL);
        Board b(t.type, bridge);
        if (b.Open() == nullptr) {
            fprintf(stderr, "type %d, %s bridge: InitImageBoard returned NULL\n", t.type, variant);
            ++failures;
            continue;
        }
        const int before = failures;
        CHECK_EQ(b.info->boardType, t.type);
        CHECK(strncmp(b.info->modelName, t.model, sizeof b.info->modelName) == 0);
        CHECK_EQ(vxsim_pci_peek(b.id, 16), b.info->physBase);
        CHECK_EQ(vxsim_pci_peek(b.id, 4) & 6u, 6u);
        CHECK_EQ(b.info->sourceRect.right, 768);
        CHECK_EQ(b.info->sourceRect.bottom, 576);
        CHECK_EQ(b.info->bufferTarget.targetRect.right, 768);
        CHECK(b.info->statusBlock != nullptr && b.info->statusBlock->blockId == 1006);
        CHECK(vxsim_bus_idle(b.id));
        CHECK_EQ(vx.exitImageBoard(b.handle), 1);
        b.handle = nullptr;
        CHECK(b.info->statusBlock == nullptr);
        ReportFaults();
        if (failures != before) fprintf(stderr, "  (type %d, %s bridge)\n", t.type, variant);
    }

    // Only the plain bridge reports its revision, and a 4202 needs 4.
    FreshSimulator();
    Board old(VX_TYPE_4202, bridge, 3);
    CHECK((old.Open() != nullptr) == (bridge == VXSIM_BRIDGE_PROBED));
}

// Chip registers written and read back over the simulated I2C bus, checked
// against what the chips hold.
void I2cRoundTrip() {
    struct Chip {
        int32_t type;
        int32_t device;
    };
    for (const Chip &c : {Chip{VX_TYPE_4102, 0xBA}, Chip{VX_TYPE_4105, 0x40}, Chip{VX_TYPE_4201, 0x98}}) {
        FreshSimulator();
        Board b(c.type);
        BoardHandle *h = b.Open();
        CHECK(h != nullptr);
        if (h == nullptr) continue;
        CHECK_EQ(vx.sendI2CByte(h, c.device, 0x09, 0x5A), 0x5A);
        CHECK_EQ(vxsim_chip_peek(b.id, uint8_t(c.device), 0x09), 0x5A);
        CHECK_EQ(vxsim_chip_poke(b.id, uint8_t(c.device), 0x0A, 0xC3), 0);
        CHECK_EQ(vx.receiveI2CByte(h, c.device, 0x0A), 0xC3);
        CHECK_EQ(vx.receiveI2CByte(h, c.device, 0x09), 0x5A);
        CHECK(vxsim_bus_idle(b.id));
        ReportFaults();
    }
}

// EEPROM code slots: the board type in slot 63, a code written, stored
// inverted and big-endian, and read back through the module.
void EepromRoundTrip() {
    FreshSimulator();
    Board b(VX_TYPE_4103);
    BoardHandle *h = b.Open();
    CHECK(h != nullptr);
    if (h == nullptr) return;
    CHECK_EQ(vx.readProtCode(h, 63), VX_TYPE_4103);
    CHECK_EQ(vx.writeProtCode(h, 5, 0x12345678), 0x12345678);
    const int stored[4] = {0xED, 0xCB, 0xA9, 0x87};
    for (int i = 0; i < 4; ++i) CHECK_EQ(vxsim_eeprom_peek(b.id, uint8_t(20 + i)), stored[i]);
    CHECK_EQ(vx.readProtCode(h, 5), 0x12345678);
    CHECK_EQ(vx.writeProtCode(h, 6, -2), -2);
    CHECK_EQ(vx.readProtCode(h, 6), -2);
    CHECK_EQ(vx.readProtCode(h, 5), 0x12345678);
    CHECK(vxsim_bus_idle(b.id));
    ReportFaults();
}

// One frame captured into host memory: every line of the
// slot carries the test picture's marker, the two fields on alternate
// lines, and nothing outside the registered buffer was written.
void CapturesAFrame() {
    FreshSimulator();
    Board b(VX_TYPE_4102);
    BoardHandle *h = b.Open();
    CHECK(h != nullptr);
    if (h == nullptr) return;
    const int32_t width = 768, height = 576, bpp = 3, pitch = width * bpp;
    std::vector<uint8_t> memory(static_cast<size_t>(pitch) * height, 0);
    CHECK_EQ(vxsim_host_buffer_add(memory.data(), static_cast<uint32_t>(memory.size())), 0);
    BoardInfo *info = b.info;
    vx.setVideoParam(h, VP_VIDEO_STANDARD, 0);
    vx.setVideoParam(h, VP_CAPTURE_FORMAT, 1);
    vx.setCaptureParam(h, CP_BUFFER_FORMAT, 1);
    vx.setCaptureParam(h, CP_SCAN_MODE, 1);
    info->bufferTarget.baseAddress = vxsim_bus_address(memory.data());
    info->bufferTarget.pitch = pitch;
    info->bufferTarget.height = height;
    info->bufferTarget.targetRect = RECT{0, 0, width, height};
    info->bufferFrames = 1;
    info->liveFlag = 1;
    info->captureStart = 1;
    info->irqCapture = 0;
    CHECK_EQ(vx.captureSingleTo(h, 1, 0), 1);
    for (int ms = 0; vx.getCaptureStatus(h) == 1 && ms < 2000; ++ms) vxsim_advance_ns(1000000);
    CHECK_EQ(vx.getCaptureStatus(h), 0);
    CHECK_EQ(vx.stopCapture(h), 1);
    int parity[2] = {-1, -1};
    for (int y = 0; y < height; ++y) {
        VxSimLineTag tag;
        if (vxsim_picture_decode(memory.data() + static_cast<size_t>(y) * pitch, bpp, &tag) != 0) {
            fprintf(stderr, "line %d holds no marker\n", y);
            ++failures;
            break;
        }
        int &seen = parity[y & 1];
        if (seen < 0) seen = static_cast<int>(tag.field);
        CHECK_EQ(static_cast<int>(tag.field), seen);
    }
    CHECK(parity[0] != parity[1]);
    CHECK_EQ(vxsim_dma_fields(b.id), 2u);
    vxsim_host_buffers_clear();
    ReportFaults();
}

// The entries of vxtb23.dll's import address table holding fn.
int IatEntries(FARPROC fn) {
    const auto base = reinterpret_cast<const uint8_t *>(vx.dll);
    const auto *nt =
        reinterpret_cast<const IMAGE_NT_HEADERS *>(base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &iat = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IAT];
    const auto *entry = reinterpret_cast<const FARPROC *>(base + iat.VirtualAddress);
    int n = 0;
    for (DWORD i = 0; i < iat.Size / sizeof(FARPROC); ++i)
        if (entry[i] == fn) ++n;
    return n;
}

// The module's Sleep calls (the system's, imported from KERNEL32) advance
// the virtual clock and show in the trace, as SleepVx calls: its import
// entry points to the simulator's SleepVx while the clock is virtual, to
// the system's Sleep on the real clock and after a reset, and the mandated
// waits of an open cost simulated time, not wall time.
void SleepFollowsTheClock() {
    const FARPROC systemSleep = GetProcAddress(GetModuleHandleA("kernel32.dll"), "Sleep");
    const FARPROC simSleep = GetProcAddress(GetModuleHandleA("vxbus.dll"), "SleepVx");
    CHECK(systemSleep != nullptr && simSleep != nullptr);
    FreshSimulator();
    // Until a board module has made its first platform call, the image is
    // as the loader bound it: Sleep once, SleepVx once (the module's own).
    CHECK_EQ(IatEntries(systemSleep), 1);
    CHECK_EQ(IatEntries(simSleep), 1);

    Board b(VX_TYPE_4105);
    const DWORD wallStart = GetTickCount();
    BoardHandle *h = b.Open();
    const DWORD wallMs = GetTickCount() - wallStart;
    CHECK(h != nullptr);
    if (h == nullptr) return;
    CHECK_EQ(IatEntries(systemSleep), 0);
    CHECK_EQ(IatEntries(simSleep), 2);
    // The open's waits (about half a second on the board) cost simulated
    // time, not wall time.
    const uint64_t openMs = vxsim_now_ns() / 1000000u;
    CHECK(openMs > 400);
    CHECK(wallMs < openMs);  // waits really slept would take all of it

    // SetTargetRect waits 20 ms with Sleep once the window is written.
    vxsim_trace_clear();
    uint64_t t0 = vxsim_now_ns();
    CHECK_EQ(vx.setTargetRect(h, 0, nullptr), 1);
    CHECK_EQ(SleptMs(), 20);
    CHECK(vxsim_now_ns() - t0 >= 20000000ull);

    // Real clock: the system's Sleep, not seen by the simulator's trace,
    // but the time passes all the same.
    vxsim_set_clock_mode(VXSIM_CLOCK_REAL);
    CHECK_EQ(IatEntries(systemSleep), 1);
    CHECK_EQ(IatEntries(simSleep), 1);
    vxsim_trace_clear();
    t0 = vxsim_now_ns();
    CHECK_EQ(vx.setTargetRect(h, 0, nullptr), 1);
    CHECK_EQ(SleptMs(), 0);
    CHECK(vxsim_now_ns() - t0 >= 20000000ull);

    // Back on the virtual clock, redirected again.
    vxsim_set_clock_mode(VXSIM_CLOCK_VIRTUAL);
    CHECK_EQ(IatEntries(systemSleep), 0);
    vxsim_trace_clear();
    CHECK_EQ(vx.setTargetRect(h, 0, nullptr), 1);
    CHECK_EQ(SleptMs(), 20);
    CHECK_EQ(vx.exitImageBoard(h), 1);
    b.handle = nullptr;
    ReportFaults();

    // A reset restores the import; the next open redirects it again.
    vxsim_reset();
    vxsim_trace_enable(1);
    CHECK_EQ(IatEntries(systemSleep), 1);
    CHECK_EQ(IatEntries(simSleep), 1);
    Board again(VX_TYPE_4101);
    CHECK(again.Open() != nullptr);
    CHECK_EQ(IatEntries(systemSleep), 0);
    again.Close();
    ReportFaults();

    // Unloaded and loaded again without a reset: the new image's entry is
    // the loader's, and its first open redirects it too.
    FreeLibrary(vx.dll);
    vx = Module();
    CHECK(vx.Load());
    CHECK_EQ(IatEntries(systemSleep), 1);
    Board reloaded(VX_TYPE_4102);
    CHECK(reloaded.Open() != nullptr);
    CHECK_EQ(IatEntries(systemSleep), 0);
    vxsim_trace_clear();
    CHECK_EQ(vx.setTargetRect(reloaded.handle, 0, nullptr), 1);
    CHECK_EQ(SleptMs(), 20);
    ReportFaults();
}

struct Case {
    const char *name;
    void (*run)();
};
const Case kCases[] = {
    {"load", LoadsAndBindsToTheSimulator},
    {"open-plain", [] { OpensEveryBoard(VXSIM_BRIDGE_PLAIN); }},
    {"open-probed", [] { OpensEveryBoard(VXSIM_BRIDGE_PROBED); }},
    {"i2c", I2cRoundTrip},
    {"eeprom", EepromRoundTrip},
    {"capture", CapturesAFrame},
    {"sleep", SleepFollowsTheClock},
};

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    if (argc != 2) {
        fprintf(stderr, "usage: host_test CASE\n");
        return 2;
    }
    for (const Case &c : kCases) {
        if (c.name != std::string(argv[1])) continue;
        if (!vx.Load()) return 1;
        c.run();
        printf("%s: %s\n", c.name, failures == 0 ? "ok" : "FAILED");
        return failures == 0 ? 0 : 1;
    }
    fprintf(stderr, "unknown case '%s'\n", argv[1]);
    return 2;
}
