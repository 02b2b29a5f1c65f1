// Soak: long sessions of a host against simulated boards, each with the
// process's resident memory, open files (Windows: handles) and threads
// sampled as it goes. A host runs for days; whatever it leaves behind per
// frame, call or cycle shows here as growth, which a test of seconds never
// sees.
//
//   soak [--hours H] [--cycles N] [--real-minutes M] [--only NAME]
//
// Each scenario runs on the virtual clock (sleeps advance simulated time at
// once) until H hours of simulated time have passed (default 24), or N
// cycles for the ones that take no time; the last runs M minutes (default
// 10) on the real clock and prints the wall time against the waits the
// module is mandated to make, and the CPU it took per wall second. After the
// first quarter of a scenario (the warm-up: buffers sized, rings filled)
// memory may grow by at most kRssBoundMiB and files and threads not at all;
// beyond that the scenario fails. Exit 0 when every scenario held, 1 when one
// failed (a call that failed, a frame without the test picture, a simulator
// fault, growth past its bound).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#endif

#include "vxbus.h"
#include "vxsim.h"
#include "vxtb23.h"

namespace {

// Growth allowed after the warm-up: the allocator's and the C library's
// noise, far below what a leak of a few bytes per frame makes in a day.
constexpr double kRssBoundMiB = 4.0;
constexpr int kSamples = 40;  // per scenario
constexpr uint64_t kNsPerHour = 3600ull * 1000000000ull;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- What the process holds --------------------------------------------------------

struct Usage {
    double rssMiB = 0;
    long files = 0;  // open file descriptors; Windows: handles
    long threads = 0;
};

#ifdef _WIN32
// The process's handles. GetProcessHandleCount answers 0 under wine, which
// does keep the system's handle table (NtQuerySystemInformation, class 16:
// SystemHandleInformation): the entries of this process are counted there.
long HandleCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return static_cast<long>(count);
    struct Entry {
        USHORT process, creator;
        UCHAR type, attributes;
        USHORT handle;
        PVOID object;
        ULONG access;
    };
    using Query = LONG(WINAPI *)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return -1;
    static std::vector<uint8_t> table(1u << 20);
    for (int tries = 0; tries < 4; ++tries) {
        ULONG needed = 0;
        const LONG status = query(16, table.data(), static_cast<ULONG>(table.size()), &needed);
        if (status == 0) {
            ULONG n = 0;
            memcpy(&n, table.data(), sizeof n);
            const Entry *e = reinterpret_cast<const Entry *>(table.data() + sizeof(ULONG_PTR));
            long mine = 0;
            for (ULONG i = 0; i < n && sizeof(ULONG_PTR) + (i + 1) * sizeof(Entry) <= table.size(); ++i)
                if (e[i].process == static_cast<USHORT>(GetCurrentProcessId())) ++mine;
            return mine;
        }
        table.resize(table.size() * 2);
    }
    return -1;
}

Usage Sample() {
    Usage u;
    PROCESS_MEMORY_COUNTERS pmc;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc))
        u.rssMiB = static_cast<double>(pmc.WorkingSetSize) / (1024.0 * 1024.0);
    u.files = HandleCount();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap != INVALID_HANDLE_VALUE) {
        THREADENTRY32 te;
        te.dwSize = sizeof te;
        const DWORD self = GetCurrentProcessId();
        for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te))
            if (te.th32OwnerProcessID == self) ++u.threads;
        CloseHandle(snap);
    }
    return u;
}

double CpuSeconds() {
    FILETIME create, exit, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &create, &exit, &kernel, &user);
    auto s = [](const FILETIME &f) {
        return static_cast<double>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
    };
    return s(kernel) + s(user);
}
#else
Usage Sample() {
    Usage u;
    if (FILE *f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f) != nullptr) {
            if (strncmp(line, "VmRSS:", 6) == 0) u.rssMiB = atof(line + 6) / 1024.0;
            if (strncmp(line, "Threads:", 8) == 0) u.threads = atol(line + 8);
        }
        fclose(f);
    }
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++u.files;
        closedir(d);
        --u.files;  // the directory itself
    }
    return u;
}

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
#endif

// ---- A scenario's run: the work in steps, the samples, the verdict ----------------

struct Outcome {
    bool ok = true;
    std::string error;
    uint64_t steps = 0;
    double simHours = 0;
    double wallS = 0;
    Usage warm, last, peak;  // after the warm-up, at the end, the largest after the warm-up
    Usage start;
};

bool Failed(Outcome &o, const std::string &why) {
    if (o.ok) o.error = why;
    o.ok = false;
    return false;
}

Outcome Refused(const std::string &why) {
    Outcome o;
    Failed(o, why);
    return o;
}

// How far a run has got, 0 to 1.
using Progress = std::function<double(const Outcome &)>;

Progress SimulatedHours(double hours) {
    const uint64_t start = vxsim_now_ns();
    const double span = hours * static_cast<double>(kNsPerHour);
    return [=](const Outcome &) { return static_cast<double>(vxsim_now_ns() - start) / span; };
}

Progress Cycles(uint64_t cycles) {
    return [=](const Outcome &o) { return static_cast<double>(o.steps) / static_cast<double>(cycles); };
}

Progress WallMinutes(double minutes) {
    const Clock::time_point start = Clock::now();
    return [=](const Outcome &) { return Seconds(Clock::now() - start) / (minutes * 60.0); };
}

// Runs step until progress reaches 1, sampling kSamples times. A step
// returns false (with the error set) on a failure, which ends the run.
Outcome Drive(const Progress &progress, const std::function<bool(Outcome &)> &step) {
    Outcome o;
    const uint64_t simStart = vxsim_now_ns();
    const Clock::time_point wallStart = Clock::now();
    o.start = Sample();
    int sampled = 0;
    bool warmed = false;
    while (progress(o) < 1.0) {
        if (!step(o)) break;
        ++o.steps;
        const double p = progress(o);
        if (p * kSamples < sampled + 1 && p < 1.0) continue;
        ++sampled;
        const Usage u = Sample();
        if (!warmed && p >= 0.25) {
            warmed = true;
            o.warm = o.peak = u;
        } else if (warmed) {
            o.peak.rssMiB = std::max(o.peak.rssMiB, u.rssMiB);
            o.peak.files = std::max(o.peak.files, u.files);
            o.peak.threads = std::max(o.peak.threads, u.threads);
        }
    }
    o.last = Sample();
    o.simHours = static_cast<double>(vxsim_now_ns() - simStart) / static_cast<double>(kNsPerHour);
    o.wallS = Seconds(Clock::now() - wallStart);
    if (o.ok && !warmed) Failed(o, "ended before its warm-up");
    if (o.ok && o.peak.rssMiB > o.warm.rssMiB + kRssBoundMiB) {
        char text[160];
        snprintf(text, sizeof text, "memory grew from %.1f MiB after the warm-up to %.1f MiB (bound %.0f MiB)",
                 o.warm.rssMiB, o.peak.rssMiB, kRssBoundMiB);
        Failed(o, text);
    }
    if (o.ok && o.peak.files > o.warm.files)
        Failed(o, "open files grew from " + std::to_string(o.warm.files) + " to " + std::to_string(o.peak.files));
    if (o.ok && o.peak.threads > o.warm.threads)
        Failed(o, "threads grew from " + std::to_string(o.warm.threads) + " to " + std::to_string(o.peak.threads));
    if (o.ok && vxsim_fault_count() != 0) {
        char text[300];
        vxsim_fault_text(0, text, sizeof text);
        Failed(o, std::string("simulator fault: ") + text);
    }
    return o;
}

// ---- Boards as a host opens them --------------------------------------------------

struct Grabber {
    int32_t type;
    int bridge;
    int source;
    int32_t standard;  // VP_VIDEO_STANDARD, -1: the board's own
};

// A board opened through the module, set up for its source, capturing into
// `slots` frame slots of host memory registered with the simulator.
struct Board {
    int id = -1;
    std::unique_ptr<BoardInfo> info{new BoardInfo()};
    BoardHandle *handle = nullptr;
    std::vector<uint8_t> memory;
    size_t frameBytes = 0;
    uint32_t bpp = 3;

    ~Board() { Close(); }
    void Close() {
        if (handle != nullptr) {
            StopCapture(handle);
            ExitImageBoard(handle);
        }
        handle = nullptr;
        if (!memory.empty()) vxsim_host_buffer_remove(memory.data());
        memory.clear();
        if (id >= 0) vxsim_board_destroy(id);
        id = -1;
    }

    bool Open(const Grabber &g) {
        VxSimBoardConfig config;
        vxsim_board_config_default(&config);
        config.boardType = g.type;
        config.bridge = g.bridge;
        id = vxsim_board_create(&config);
        if (id < 0) return false;
        vxsim_video_set_source(id, g.source);
        memset(info.get(), 0, sizeof(BoardInfo));
        vxsim_board_fill_info(id, info.get());
        handle = InitImageBoard(info.get());
        if (handle == nullptr) return false;
        info->ownerHandle = handle;
        return true;
    }

    // The buffer format rgb24, the active size as the buffer rectangle.
    bool Frames(const Grabber &g, int slots, uint8_t captureStart) {
        if (g.standard >= 0) SetVideoParam(handle, VP_VIDEO_STANDARD, g.standard);
        SetVideoParam(handle, VP_INPUT_SOURCE, info->inputSource);
        SetVideoParam(handle, VP_CAPTURE_FORMAT, 1);
        SetCaptureParam(handle, CP_BUFFER_FORMAT, 1);
        RECT rect = {0, 0, static_cast<int32_t>(info->activeSize & 0xFFFF),
                     static_cast<int32_t>(info->activeSize >> 16)};
        SetTargetRect(handle, 1, &rect);
        SetTargetRect(handle, 1, nullptr);
        const int32_t width = info->bufferTarget.targetRect.right, height = info->bufferTarget.targetRect.bottom;
        if (width <= 0 || height <= 0) return false;
        const int32_t pitch = width * 3;
        frameBytes = static_cast<size_t>(pitch) * static_cast<size_t>(height);
        memory.assign(frameBytes * static_cast<size_t>(slots), 0);
        if (vxsim_host_buffer_add(memory.data(), static_cast<uint32_t>(memory.size())) != 0) return false;
        info->bufferTarget.baseAddress = vxsim_bus_address(memory.data());
        info->bufferTarget.pitch = pitch;
        info->bufferTarget.height = static_cast<int16_t>(height);
        info->bufferFrames = slots;
        info->liveFlag = 1;
        info->captureStart = captureStart;
        info->irqCapture = 0;
        return true;
    }

    // The first line of slot s holds the test picture; its source frame.
    bool Picture(int s, uint32_t &frame) const {
        VxSimLineTag tag;
        if (vxsim_picture_decode(memory.data() + static_cast<size_t>(s) * frameBytes, bpp, &tag) != 0) return false;
        frame = tag.frame;
        return true;
    }
};

const Grabber k4102 = {VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I, 0};

// A host with many grabbers: every board type, both bridges, every source.
const Grabber kEight[] = {
    {VX_TYPE_4101, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I, 0},
    {VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_525I, 1},
    {VX_TYPE_4103, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I, 0},
    {VX_TYPE_4104, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_1125I, 3},
    {VX_TYPE_4105, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_525I, 1},
    {VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_750P, -1},
    {VX_TYPE_4202, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_625I, -1},
    {VX_TYPE_4201, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_525I, -1},
};

// ---- The scenarios -------------------------------------------------------------------

struct Settings {
    double hours = 24;
    uint64_t cycles = 100000;
    double realMinutes = 10;
};

// The README's polled capture, again and again: CaptureSingleTo, then
// GetCaptureStatus between SleepVx(1) until it is done, StopCapture.
Outcome ReadmeLoop(const Settings &s) {
    vxsim_reset();
    Board b;
    if (!b.Open(k4102) || !b.Frames(k4102, 1, 1)) return Refused("the board did not open");
    uint32_t lastFrame = 0;
    return Drive(SimulatedHours(s.hours), [&](Outcome &o) {
        b.info->captureStart = 1;
        if (CaptureSingleTo(b.handle, 1, 0) != 1) return Failed(o, "CaptureSingleTo did not start");
        const uint64_t start = vxsim_now_ns();
        while (GetCaptureStatus(b.handle) == 1) {
            if (vxsim_now_ns() - start > 1000000000ull) return Failed(o, "a frame not done after 1 s");
            SleepVx(1);
        }
        StopCapture(b.handle);
        uint32_t frame = 0;
        if (o.steps % 256 == 0) {
            if (!b.Picture(0, frame)) return Failed(o, "frame " + std::to_string(o.steps) + " holds no picture");
            if (o.steps > 0 && frame <= lastFrame) return Failed(o, "the frames do not advance");
            lastFrame = frame;
        }
        return true;
    });
}

// One continuous capture, the host waiting 10 ms at a time; the engine's
// frames counted against the source's 25 per second.
Outcome Continuous(const Settings &s) {
    vxsim_reset();
    Board b;
    if (!b.Open(k4102) || !b.Frames(k4102, 1, 255)) return Refused("the board did not open");
    if (CaptureSingleTo(b.handle, 1, 0) != 1) return Refused("CaptureSingleTo did not start");
    const uint32_t first = vxsim_dma_frames(b.id);
    const uint64_t start = vxsim_now_ns();
    Outcome o = Drive(SimulatedHours(s.hours), [&](Outcome &out) {
        vxsim_advance_ns(10000000);
        uint32_t frame = 0;
        if (out.steps % 1000 == 0 && out.steps > 0 && !b.Picture(0, frame))
            return Failed(out, "the slot holds no picture");
        return true;
    });
    const double simS = static_cast<double>(vxsim_now_ns() - start) / 1e9;
    const double frames = static_cast<double>(vxsim_dma_frames(b.id) - first);
    if (o.ok && (frames < simS * 25 - 2 || frames > simS * 25 + 2))
        Failed(o, "the engine wrote " + std::to_string(static_cast<long long>(frames)) + " frames in " +
                      std::to_string(simS) + " s, not 25 a second");
    return o;
}

// WaitSignalEvent(h, 1, 2000) without a signal: every wait times out.
Outcome SignalWaits(const Settings &s) {
    vxsim_reset();
    Board b;
    const Grabber none = {VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_NONE, 0};
    if (!b.Open(none)) return Refused("the board did not open");
    return Drive(SimulatedHours(s.hours), [&](Outcome &o) {
        const uint64_t start = vxsim_now_ns();
        WaitSignalEvent(b.handle, 1, 2000);
        if (vxsim_now_ns() - start < 1000000000ull) return Failed(o, "a wait without a signal ended early");
        return true;
    });
}

// ReadProtCode(63), again and again.
Outcome EepromReads(const Settings &s) {
    vxsim_reset();
    Board b;
    if (!b.Open(k4102)) return Refused("the board did not open");
    return Drive(SimulatedHours(s.hours), [&](Outcome &o) {
        const int32_t code = ReadProtCode(b.handle, 63);
        if (code != VX_TYPE_4102) return Failed(o, "slot 63 read " + std::to_string(code));
        return true;
    });
}

// A board created, its record filled, destroyed: cycles of no time.
Outcome CreateDestroy(const Settings &s) {
    vxsim_reset();
    return Drive(Cycles(s.cycles), [&](Outcome &o) {
        VxSimBoardConfig config;
        vxsim_board_config_default(&config);
        config.boardType = kEight[o.steps % 8].type;
        config.bridge = kEight[o.steps % 8].bridge;
        const int id = vxsim_board_create(&config);
        if (id < 0) return Failed(o, "vxsim_board_create failed after " + std::to_string(o.steps) + " cycles");
        BoardInfo info;
        memset(&info, 0, sizeof info);
        vxsim_board_fill_info(id, &info);
        vxsim_board_destroy(id);
        return true;
    });
}

// Every board type opened and closed in turn (InitImageBoard, a capture
// set up, ExitImageBoard) on boards that stay.
Outcome OpenClose(const Settings &s) {
    vxsim_reset();
    std::vector<std::unique_ptr<Board>> boards;
    for (const Grabber &g : kEight) {
        boards.emplace_back(new Board);
        VxSimBoardConfig config;
        vxsim_board_config_default(&config);
        config.boardType = g.type;
        config.bridge = g.bridge;
        boards.back()->id = vxsim_board_create(&config);
        vxsim_video_set_source(boards.back()->id, g.source);
    }
    return Drive(SimulatedHours(s.hours), [&](Outcome &o) {
        Board &b = *boards[o.steps % boards.size()];
        memset(b.info.get(), 0, sizeof(BoardInfo));
        vxsim_board_fill_info(b.id, b.info.get());
        b.handle = InitImageBoard(b.info.get());
        if (b.handle == nullptr) return Failed(o, "InitImageBoard failed after " + std::to_string(o.steps) + " opens");
        b.info->ownerHandle = b.handle;
        SetVideoParam(b.handle, VP_BRIGHTNESS, 0x80);
        ExitImageBoard(b.handle);
        b.handle = nullptr;
        return true;
    });
}

// Eight boards of mixed types in one process, each capturing continuously
// from its own source, the host waiting 10 ms at a time.
Outcome EightBoards(const Settings &s) {
    vxsim_reset();
    std::vector<std::unique_ptr<Board>> boards;
    for (const Grabber &g : kEight) {
        boards.emplace_back(new Board);
        if (!boards.back()->Open(g) || !boards.back()->Frames(g, 1, 255))
            return Refused("board type " + std::to_string(g.type) + " did not open");
        if (CaptureSingleTo(boards.back()->handle, 1, 0) != 1) return Refused("CaptureSingleTo did not start");
    }
    return Drive(SimulatedHours(s.hours), [&](Outcome &o) {
        vxsim_advance_ns(10000000);
        if (o.steps % 1000 == 0 && o.steps > 0)
            for (const auto &b : boards) {
                uint32_t frame = 0;
                if (!b->Picture(0, frame))
                    return Failed(o, "board type " + std::to_string(b->info->boardType) + ": no picture");
            }
        return true;
    });
}

// ---- The real clock -----------------------------------------------------------------

// The waits (SleepMicro, SleepVx) a call makes, counted in the trace on the
// virtual clock: what the call must take at least on a real board.
double MandatedMs(const std::function<void()> &call) {
    vxsim_trace_enable(1);
    vxsim_trace_clear();
    call();
    std::vector<VxSimEvent> events(vxsim_trace_count());
    events.resize(vxsim_trace_read(0, events.data(), events.size()));
    vxsim_trace_enable(0);
    double us = 0;
    for (const VxSimEvent &e : events)
        if (e.kind == VXSIM_EV_SLEEP_US)
            us += e.value;
        else if (e.kind == VXSIM_EV_SLEEP_MS)
            us += 1000.0 * e.value;
    return us / 1000.0;
}

struct RealCall {
    const char *name;
    std::function<void(BoardHandle *)> call;
    double mandatedMs = 0;
    double wallMs = 0;
    uint64_t count = 0;
};

// M minutes of bus traffic on the real clock: each call's wall time
// against its mandated waits, and the process's CPU per wall second.
Outcome RealClock(const Settings &s, std::vector<RealCall> &calls, double &cpuPerWall) {
    vxsim_reset();
    Board b;
    if (!b.Open(k4102)) return Refused("the board did not open");
    for (RealCall &c : calls) {
        c.mandatedMs = MandatedMs([&] { c.call(b.handle); });
        if (c.mandatedMs <= 0) return Refused(std::string(c.name) + " made no wait");
    }
    vxsim_set_clock_mode(VXSIM_CLOCK_REAL);
    const double cpuStart = CpuSeconds();
    const Clock::time_point wallStart = Clock::now();
    Outcome o = Drive(WallMinutes(s.realMinutes), [&](Outcome &out) {
        RealCall &c = calls[out.steps % calls.size()];
        const Clock::time_point t = Clock::now();
        c.call(b.handle);
        c.wallMs += std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        ++c.count;
        return true;
    });
    cpuPerWall = (CpuSeconds() - cpuStart) / Seconds(Clock::now() - wallStart);
    vxsim_set_clock_mode(VXSIM_CLOCK_VIRTUAL);
    return o;
}

void PrintOutcome(const char *name, const char *what, const Outcome &o) {
    printf("%-16s %-46s %10llu %9.2f h %8.1f s  %6.1f %6.1f %6.1f MiB  %4ld %4ld  %3ld %3ld  %s\n", name, what,
           static_cast<unsigned long long>(o.steps), o.simHours, o.wallS, o.start.rssMiB, o.warm.rssMiB, o.peak.rssMiB,
           o.warm.files, o.peak.files, o.warm.threads, o.peak.threads, o.ok ? "holds" : ("FAILS: " + o.error).c_str());
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    Settings s;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hours" && i + 1 < argc)
            s.hours = atof(argv[++i]);
        else if (a == "--cycles" && i + 1 < argc)
            s.cycles = strtoull(argv[++i], nullptr, 10);
        else if (a == "--real-minutes" && i + 1 < argc)
            s.realMinutes = atof(argv[++i]);
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else {
            fprintf(stderr, "usage: soak [--hours H] [--cycles N] [--real-minutes M] [--only NAME]\n");
            return a == "--help" || a == "-h" ? 0 : 1;
        }
    }
    if (s.hours <= 0 || s.cycles < 4 || s.realMinutes < 0) {
        fprintf(stderr, "soak: --hours and --cycles must be positive, --real-minutes not negative\n");
        return 1;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf(
        "Soak of vxtb23 on simulated boards: %.2f h of simulated time a scenario (a twelfth of it for\n"
        "signal-waits and eight-boards, %llu cycles for create-destroy); after the warm-up (the first\n"
        "quarter) memory may grow by %.0f MiB, files and threads not at all.\n\n",
        s.hours, static_cast<unsigned long long>(s.cycles), kRssBoundMiB);
    printf("%-16s %-46s %10s %11s %10s  %-24s %-10s %-8s %s\n", "scenario", "what", "steps", "simulated", "wall",
           "memory start/warm/peak", "files", "threads", "");

    // Two scenarios run a twelfth of the hours: their simulated time is not
    // idle. Without a signal, WaitSignalEvent polls the field parity without
    // pause (1.3 million register reads and 2.7 million tick reads in a 2 s
    // wait, each access advancing the virtual clock by its bus time), so a
    // simulated second costs some 12 ms of wall time; eight boards capturing
    // at once move 8 frames of DMA per frame time.
    struct Entry {
        const char *name;
        const char *what;
        Outcome (*run)(const Settings &);
        double share;  // of the hours
    };
    const Entry entries[] = {
        {"readme-loop", "the README's polled capture, 768 x 576 rgb24", ReadmeLoop, 1},
        {"continuous", "one continuous capture, 768 x 576 rgb24", Continuous, 1},
        {"signal-waits", "WaitSignalEvent(h, 1, 2000), no signal", SignalWaits, 1.0 / 12},
        {"eeprom-reads", "ReadProtCode(63)", EepromReads, 1},
        {"create-destroy", "vxsim_board_create, fill_info, destroy", CreateDestroy, 1},
        {"open-close", "InitImageBoard, ExitImageBoard, 8 board kinds", OpenClose, 1},
        {"eight-boards", "8 boards capturing continuously at once", EightBoards, 1.0 / 12},
    };
    int failed = 0;
    for (const Entry &e : entries) {
        if (!only.empty() && only != e.name) continue;
        Settings mine = s;
        mine.hours = s.hours * e.share;
        const Outcome o = e.run(mine);
        PrintOutcome(e.name, e.what, o);
        if (!o.ok) ++failed;
    }

    if (s.realMinutes > 0 && (only.empty() || only == "real-clock")) {
        std::vector<RealCall> calls = {
            {"SendI2CByte(0xba)", [](BoardHandle *h) { SendI2CByte(h, 0xBA, 0x09, 0x80); }},
            {"ReceiveI2CByte(0xba)", [](BoardHandle *h) { ReceiveI2CByte(h, 0xBA, 0x09); }},
            {"ReadProtCode(63)", [](BoardHandle *h) { ReadProtCode(h, 63); }},
        };
        double cpuPerWall = 0;
        const Outcome o = RealClock(s, calls, cpuPerWall);
        char what[64];
        snprintf(what, sizeof what, "%.1f min of bus traffic on the real clock", s.realMinutes);
        PrintOutcome("real-clock", what, o);
        if (!o.ok) ++failed;
        printf("\nReal clock, %.1f minutes: wall time of the calls against their mandated waits\n", s.realMinutes);
        printf("  %-22s %9s %12s %14s %9s\n", "call", "calls", "mandated", "wall/call", "ratio");
        double wall = 0, mandated = 0;
        for (const RealCall &c : calls) {
            if (c.count == 0) continue;
            printf("  %-22s %9llu %9.3f ms %11.3f ms %9.4f\n", c.name, static_cast<unsigned long long>(c.count),
                   c.mandatedMs, c.wallMs / static_cast<double>(c.count),
                   c.wallMs / (c.mandatedMs * static_cast<double>(c.count)));
            wall += c.wallMs;
            mandated += c.mandatedMs * static_cast<double>(c.count);
        }
        if (mandated > 0) printf("  all calls: wall / mandated %.4f\n", wall / mandated);
        printf("  CPU seconds per wall second: %.3f\n", cpuPerWall);
    }
    printf("\n%s\n", failed == 0 ? "soak: every scenario held" : "soak: FAILED");
    return failed == 0 ? 0 : 1;
}
