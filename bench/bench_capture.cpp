// Frame capture through the module on simulated boards, in virtual time.
//
// 1. Polled one-shot captures, one CaptureSingleTo per frame, the status
//    polled every 0.1 ms: frames per second of simulated time, for 768 x
//    576 rgb24 (4102, 625i) and 1920 x 1080 rgb32 (4104, 1125i, standard 3),
//    and the wall time the run took.
// 2. The DMA engine's copy rate: the same captures polled every 10 ms, so
//    that the loop's wall time is the simulator's capturing, against
//    memcpy of the same bytes into the same buffer (goal: at least 0.5).
// 3. `vxtb capture --frames 100` at 768 x 576, its wall time (goal: 1 s).
// 4. Continuous capture on one board: frames per simulated second against
//    the source's frame rate.
// 5. Eight boards of mixed types in one process, each capturing
//    continuously from its own source: each board's frames per simulated
//    second against its source's rate, and the frames of all of them per
//    wall second.
// 6. Real-time continuous capture of 1920 x 1080 at 30 frames/s (Linux):
//    `vxtb --real-time capture --continuous N --out -` (y4m, converted by
//    libswscale) and `gst-launch-1.0 vxtbsrc clock=real ! fakesink`, the
//    share of a core each uses beside the frame period (goal: at most 0.3).
//
//   bench_capture [--quick] [--strict]
// --strict: exit 3 when a figure misses its goal. Exit 1 when a board does
// not open, a capture does not finish, a frame lacks the test picture's
// marker or the simulator records a fault.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

#include "goals.h"
#include "vxsim.h"
#include "vxtb23.h"

namespace {

constexpr double kGoalCopyRatio = 0.5;  // simulator's capture rate / memcpy's
constexpr double kGoalToolSeconds = 1.0;
constexpr int kToolFrames = 100;
// Real-time continuous 1920 x 1080 capture: at most this share of a core.
constexpr double kGoalRealTimeShare = 0.3;
constexpr double kRealTimeFrameRate = 30;

struct Format {
    const char *name;
    int32_t code;  // VP_CAPTURE_FORMAT and CP_BUFFER_FORMAT
    uint32_t bytesPerPixel;
};
const Format kRgb24 = {"rgb24", 1, 3};
const Format kRgb32 = {"rgb32", 4, 4};

// A board, its source and how the host sets it up for that source.
struct Grabber {
    int32_t type;
    int bridge;
    int source;
    const char *sourceName;
    int32_t standard;  // SetVideoParam(VP_VIDEO_STANDARD), -1: the board's own
    double frameRate;  // of the source
    uint32_t fieldsPerFrame() const { return source == VXSIM_SOURCE_750P ? 1 : 2; }
};

struct Case {
    const char *name;
    Grabber grabber;
    Format format;
    int frames;       // virtual-time pass
    int copyFrames;   // copy-rate pass
    int quickFrames;  // --quick, both
};

const Case kCases[] = {
    {"768 x 576 rgb24, 4102",
     {VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I, "625i", 0, 25},
     kRgb24,
     100,
     400,
     20},
    {"1920 x 1080 rgb32, 4104",
     {VX_TYPE_4104, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_1125I, "1125i", 3, 30},
     kRgb32,
     40,
     100,
     8},
};

// A host with many grabbers: every board type, both bridges, every source.
const Grabber kGrabbers[] = {
    {VX_TYPE_4101, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I, "625i", 0, 25},
    {VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_525I, "525i", 1, 30},
    {VX_TYPE_4103, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I, "625i", 0, 25},
    {VX_TYPE_4104, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_1125I, "1125i", 3, 30},
    {VX_TYPE_4105, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_525I, "525i", 1, 30},
    {VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_750P, "750p", -1, 60},
    {VX_TYPE_4202, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_625I, "625i", -1, 25},
    {VX_TYPE_4201, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_525I, "525i", -1, 30},
};
constexpr size_t kGrabberCount = sizeof kGrabbers / sizeof kGrabbers[0];

constexpr uint64_t kPollNs = 100000;              // the host's wait between two status polls
constexpr uint64_t kCopyPollNs = 10000000;        // the same in the copy-rate pass
constexpr uint64_t kFrameLimitNs = 1000000000;    // a frame not done by then has failed
constexpr uint64_t kContinuousStepNs = 10000000;  // the host's wait while frames come in

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One board opened through the module and set up for its source, with
// `slots` frame slots of host memory registered with the simulator.
struct Board {
    int id = -1;
    std::unique_ptr<BoardInfo> info{new BoardInfo()};
    BoardHandle *handle = nullptr;
    std::unique_ptr<uint8_t[]> memory;
    int width = 0, height = 0;
    size_t frameBytes = 0;
    Format format = kRgb24;

    ~Board() {
        if (handle != nullptr) ExitImageBoard(handle);
        if (memory) vxsim_host_buffer_remove(memory.get());
    }

    bool open(const Grabber &g, const Format &f, int slots, uint8_t captureStart) {
        VxSimBoardConfig config;
        vxsim_board_config_default(&config);
        config.boardType = g.type;
        config.bridge = g.bridge;
        id = vxsim_board_create(&config);
        vxsim_video_set_source(id, g.source);
        memset(info.get(), 0, sizeof(BoardInfo));
        vxsim_board_fill_info(id, info.get());
        handle = InitImageBoard(info.get());
        if (handle == nullptr) return false;
        info->ownerHandle = handle;
        format = f;
        if (g.standard >= 0) SetVideoParam(handle, VP_VIDEO_STANDARD, g.standard);
        SetVideoParam(handle, VP_INPUT_SOURCE, info->inputSource);
        SetVideoParam(handle, VP_CAPTURE_FORMAT, f.code);
        SetCaptureParam(handle, CP_BUFFER_FORMAT, f.code);
        RECT rect = {0, 0, static_cast<int32_t>(info->activeSize & 0xFFFF),
                     static_cast<int32_t>(info->activeSize >> 16)};
        SetTargetRect(handle, 1, &rect);
        SetTargetRect(handle, 1, nullptr);
        width = info->bufferTarget.targetRect.right;
        height = info->bufferTarget.targetRect.bottom;
        const int32_t pitch = width * static_cast<int32_t>(f.bytesPerPixel);
        frameBytes = static_cast<size_t>(pitch) * static_cast<size_t>(height);
        memory.reset(new uint8_t[slots * frameBytes]());
        vxsim_host_buffer_add(memory.get(), static_cast<uint32_t>(slots * frameBytes));
        info->bufferTarget.baseAddress = vxsim_bus_address(memory.get());
        info->bufferTarget.pitch = pitch;
        info->bufferTarget.height = static_cast<int16_t>(height);
        info->bufferFrames = slots;
        info->liveFlag = 1;
        info->captureStart = captureStart;
        info->irqCapture = 0;
        return true;
    }

    // The first line of slot s carries the test picture's marker.
    bool slotHoldsPicture(int s, VxSimLineTag *tag) const {
        return vxsim_picture_decode(memory.get() + s * frameBytes, format.bytesPerPixel, tag) == 0;
    }
};

void Fail(const char *what, const char *name) { fprintf(stderr, "bench_capture: %s: %s\n", name, what); }

bool NoFaults(const char *name) {
    if (vxsim_fault_count() == 0) return true;
    char text[256];
    vxsim_fault_text(0, text, sizeof text);
    fprintf(stderr, "bench_capture: %s: simulator fault: %s\n", name, text);
    return false;
}

struct Result {
    bool ok = false;
    int width = 0, height = 0;
    int frames = 0;
    double simS = 0;     // simulated time of the capture loop
    double wallS = 0;    // wall time of the capture loop
    double memcpyS = 0;  // memcpy of the same frames into the same slots
    uint64_t bytes = 0;
};

// Wall seconds memcpy takes for `frames` frames from a frame of its own
// into the two slots of `slots`, in turn, as the captures wrote them.
double MemcpySeconds(uint8_t *slots, size_t frameBytes, int frames) {
    std::vector<uint8_t> from(frameBytes, 0x5A);
    memcpy(slots, from.data(), frameBytes);  // warm-up
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < frames; ++i) memcpy(slots + (i % 2) * frameBytes, from.data(), frameBytes);
    const double s = Seconds(Clock::now() - start);
    volatile uint8_t sink = slots[frameBytes / 2];
    (void)sink;
    return s;
}

Result Run(const Case &c, int frames, uint64_t pollNs, bool withMemcpy) {
    Result r;
    vxsim_reset();
    Board b;
    if (!b.open(c.grabber, c.format, 2, 1)) {
        Fail("InitImageBoard returned NULL", c.name);
        return r;
    }
    r.width = b.width;
    r.height = b.height;
    const uint64_t simStart = vxsim_now_ns();
    const Clock::time_point wallStart = Clock::now();
    for (int i = 0; i < frames; ++i) {
        if (CaptureSingleTo(b.handle, 1, i % 2) != 1) {
            Fail("CaptureSingleTo did not start", c.name);
            return r;
        }
        const uint64_t frameStart = vxsim_now_ns();
        while (GetCaptureStatus(b.handle) != 0) {
            if (vxsim_now_ns() - frameStart > kFrameLimitNs) {
                Fail("a frame did not finish within 1 s of simulated time", c.name);
                return r;
            }
            vxsim_advance_ns(pollNs);
        }
    }
    r.wallS = Seconds(Clock::now() - wallStart);
    r.simS = static_cast<double>(vxsim_now_ns() - simStart) / 1e9;
    r.frames = frames;
    r.bytes = static_cast<uint64_t>(frames) * b.frameBytes;
    StopCapture(b.handle);

    VxSimLineTag tag;
    for (int s = 0; s < 2 && s < frames; ++s)
        if (!b.slotHoldsPicture(s, &tag)) {
            Fail("a frame slot holds no test picture", c.name);
            return r;
        }
    if (!NoFaults(c.name)) return r;
    if (withMemcpy) r.memcpyS = MemcpySeconds(b.memory.get(), b.frameBytes, frames);
    r.ok = true;
    return r;
}

// Continuous capture on the given boards for `seconds` of simulated time,
// the host waiting 10 ms at a time. Source frames each board wrote per
// simulated second (its fields, two to a frame of an interlaced source),
// and the wall time it took; false on a board that does
// not open or start, a slot without the picture, or a fault.
bool RunContinuous(const Grabber *grabbers, size_t count, double seconds, std::vector<double> &framesPerS,
                   double &wallS, uint64_t &frames) {
    vxsim_reset();
    std::vector<std::unique_ptr<Board>> boards;
    for (size_t i = 0; i < count; ++i) {
        boards.emplace_back(new Board);
        if (!boards.back()->open(grabbers[i], kRgb24, 1, 255)) {
            Fail("InitImageBoard returned NULL", "continuous");
            return false;
        }
    }
    for (auto &b : boards)
        if (CaptureSingleTo(b->handle, 1, 0) != 1) {
            Fail("CaptureSingleTo did not start", "continuous");
            return false;
        }
    std::vector<uint32_t> first;
    for (auto &b : boards) first.push_back(vxsim_dma_fields(b->id));
    const uint64_t simEnd = vxsim_now_ns() + static_cast<uint64_t>(seconds * 1e9);
    const Clock::time_point start = Clock::now();
    while (vxsim_now_ns() < simEnd) vxsim_advance_ns(kContinuousStepNs);
    wallS = Seconds(Clock::now() - start);
    framesPerS.clear();
    frames = 0;
    for (size_t i = 0; i < boards.size(); ++i) {
        const uint32_t n = (vxsim_dma_fields(boards[i]->id) - first[i]) / grabbers[i].fieldsPerFrame();
        frames += n;
        framesPerS.push_back(n / seconds);
        VxSimLineTag tag;
        if (!boards[i]->slotHoldsPicture(0, &tag)) {
            Fail("a frame slot holds no test picture", "continuous");
            return false;
        }
    }
    for (auto &b : boards) StopCapture(b->handle);
    return NoFaults("continuous");
}

// Runs a program of the build (vxtb: beside the bench) or of the system (by
// its name on PATH) with its output to /dev/null and the environment given on top of this
// one's; its wall seconds and CPU seconds (user and system), false with
// error when it cannot be run or fails.
bool RunTool(const char *self, const std::string &relative, const std::vector<std::string> &args,
             const std::vector<std::string> &env, double &wallS, double &cpuS, std::string &error) {
#ifdef _WIN32
    (void)self, (void)relative, (void)args, (void)env, (void)wallS, (void)cpuS;
    error = "not started from the Windows bench";
    return false;
#else
    std::string dir = self;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    const std::string tool = relative == "vxtb" ? dir + "/" + relative : relative;
    std::vector<char *> argv{const_cast<char *>(tool.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> vars = env;
    for (char **e = environ; *e != nullptr; ++e) vars.push_back(*e);
    std::vector<char *> envp;
    for (std::string &v : vars) envp.push_back(const_cast<char *>(v.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid;
    int status = -1;
    struct rusage usage = {};
    const int spawned = posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data());
    if (spawned == 0) wait4(pid, &status, 0, &usage);
    wallS = Seconds(Clock::now() - start);
    cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = tool + " failed";
        return false;
    }
    return true;
#endif
}

// The wall seconds `vxtb capture --frames N` takes, writing its PNG files
// into a scratch directory; a negative value when it cannot be run.
double ToolSeconds(const char *self, int frames, std::string &error) {
#ifdef _WIN32
    (void)self;
    (void)frames;
    error = "vxtb is not started from the Windows bench";
    return -1;
#else
    char scratch[] = "/tmp/bench_capture.XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        error = "no scratch directory";
        return -1;
    }
    const std::string out = std::string(scratch) + "/frame.png";
    double wallS = 0, cpuS = 0;
    const bool ran =
        RunTool(self, "vxtb", {"capture", "--frames", std::to_string(frames), "--out", out}, {}, wallS, cpuS, error);
    const std::string clean = "rm -rf " + std::string(scratch);
    if (system(clean.c_str()) != 0) fprintf(stderr, "bench_capture: could not remove %s\n", scratch);
    return ran ? wallS : -1;
#endif
}

// Real-time continuous capture of 1920 x 1080 (4104, 1125i, fields
// interleaved, 30 frames/s) by a program of the build: the share of one
// core the capture uses, the CPU time of a run of `frames` frames less that
// of a run of one (opening the board, which on the real clock waits out
// every I2C transaction, costs the same in both) over the frame periods
// between. "{N}" in an argument stands for the frame count.
void MeasureRealTime(Goals &goals, const char *self, const char *what, const std::string &tool,
                     std::vector<std::string> args, const std::vector<std::string> &env, int frames) {
    double wallS = 0, cpuS = 0, wall1 = 0, cpu1 = 0;
    std::string error;
    printf("  %-36s ", what);
    auto counted = [&](int n) {
        std::vector<std::string> out = args;
        for (std::string &a : out) {
            const size_t at = a.find("{N}");
            if (at != std::string::npos) a.replace(at, 3, std::to_string(n));
        }
        return out;
    };
    const bool one = RunTool(self, tool, counted(1), env, wall1, cpu1, error);
    if (!one || !RunTool(self, tool, counted(frames), env, wallS, cpuS, error)) {
        printf("not measured: %s\n", error.c_str());
        goals.notMeasured(std::string("1080p real-time core share, ") + what, error);
        return;
    }
    const double periodS = 1.0 / kRealTimeFrameRate;
    const double share = (cpuS - cpu1) / ((frames - 1) * periodS);
    printf("%.3f s CPU for %d frames, %.3f s for 1: %.2f ms a frame of %.1f ms, %.3f of a core\n", cpuS, frames, cpu1,
           (cpuS - cpu1) / (frames - 1) * 1e3, periodS * 1e3, share);
    goals.add(std::string("1080p real-time core share, ") + what, share, Goals::Bound::AtMost, kGoalRealTimeShare,
              "%.3f");
}

}  // namespace

int main(int argc, char **argv) {
    bool quick = false, strict = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (strcmp(argv[i], "--strict") == 0) {
            strict = true;
        } else {
            fprintf(stderr, "usage: bench_capture [--quick] [--strict]\n");
            return strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0 ? 0 : 1;
        }
    }
    Goals goals;
    int status = 0;

    printf("Frame capture of vxtb23 on simulated boards, virtual clock\n\n");
    printf("Polled one-shot captures, one CaptureSingleTo per frame, status polled every %.1f ms:\n",
           static_cast<double>(kPollNs) / 1e6);
    printf("  %-24s %6s %7s %11s %12s %9s\n", "frames", "count", "input", "simulated", "frames/s", "wall");
    for (const Case &c : kCases) {
        const Result r = Run(c, quick ? c.quickFrames : c.frames, kPollNs, false);
        if (!r.ok) {
            status = 1;
            continue;
        }
        printf("  %-24s %6d %4.0f f/s %9.3f s %12.2f %7.3f s\n", c.name, r.frames, c.grabber.frameRate, r.simS,
               r.frames / r.simS, r.wallS);
    }

    printf(
        "\nDMA copy rate: wall time of the capture loop, polled every %.0f ms, against memcpy\n"
        "of the same bytes into the same buffer:\n",
        static_cast<double>(kCopyPollNs) / 1e6);
    printf("  %-24s %6s %9s %14s %14s %9s\n", "frames", "count", "MB", "simulator", "memcpy", "ratio");
    for (const Case &c : kCases) {
        const Result r = Run(c, quick ? c.quickFrames : c.copyFrames, kCopyPollNs, true);
        if (!r.ok) {
            status = 1;
            goals.notMeasured(std::string("DMA / memcpy, ") + c.name, "the capture failed");
            continue;
        }
        const double mb = static_cast<double>(r.bytes) / 1e6;
        const double simRate = mb / r.wallS, copyRate = mb / r.memcpyS;
        printf("  %-24s %6d %9.1f %9.1f MB/s %9.1f MB/s %9.2f\n", c.name, r.frames, mb, simRate, copyRate,
               simRate / copyRate);
        goals.add(std::string("DMA / memcpy, ") + c.name, simRate / copyRate, Goals::Bound::AtLeast, kGoalCopyRatio,
                  "%.2f");
    }
    printf("  (ratio: the simulator's capture rate over memcpy's)\n");

    std::string error;
    const double toolS = ToolSeconds(argv[0], kToolFrames, error);
    printf("\nvxtb capture --frames %d (768 x 576 rgb24, PNG files): ", kToolFrames);
    if (toolS >= 0) {
        printf("%.3f s wall\n", toolS);
        goals.add("vxtb capture --frames 100, wall s", toolS, Goals::Bound::AtMost, kGoalToolSeconds, "%.3f");
    } else {
        printf("not measured: %s\n", error.c_str());
        goals.notMeasured("vxtb capture --frames 100, wall s", error);
    }

    const double seconds = quick ? 1 : 4;
    // A board's count over the span may be one frame short of the rate,
    // depending on where in a frame the capture began.
    const double tolerance = 1.0 / seconds;
    std::vector<double> fps;
    double wallS = 0;
    uint64_t frames = 0;
    printf("\nContinuous capture, %.0f s of simulated time, the host waiting 10 ms at a time:\n", seconds);
    printf("  %-24s %7s %12s %9s\n", "board", "input", "frames/s", "wall");
    for (const Case &c : kCases) {
        if (!RunContinuous(&c.grabber, 1, seconds, fps, wallS, frames)) {
            status = 1;
            goals.notMeasured(std::string("continuous frames/s, ") + c.name, "the capture failed");
            continue;
        }
        printf("  %-24s %7s %12.2f %7.3f s\n", c.name, c.grabber.sourceName, fps[0], wallS);
        goals.addNear(std::string("continuous frames/s, ") + c.name + " " + c.grabber.sourceName, fps[0],
                      c.grabber.frameRate, tolerance, "%.2f");
    }

    printf("\n%zu boards in one process, each capturing continuously, %.0f s of simulated time:\n", kGrabberCount,
           seconds);
    printf("  %-24s %7s %12s\n", "board", "input", "frames/s");
    if (!RunContinuous(kGrabbers, kGrabberCount, seconds, fps, wallS, frames)) {
        status = 1;
        goals.notMeasured("8 boards, continuous", "the capture failed");
    } else {
        for (size_t i = 0; i < kGrabberCount; ++i) {
            const Grabber &g = kGrabbers[i];
            char name[48];
            snprintf(name, sizeof name, "%zu: %d %s", i, g.type, g.bridge == VXSIM_BRIDGE_PLAIN ? "plain" : "probed");
            printf("  %-24s %7s %12.2f\n", name, g.sourceName, fps[i]);
            goals.addNear(std::string("8 boards, frames/s, board ") + name + " " + g.sourceName, fps[i], g.frameRate,
                          tolerance, "%.2f");
        }
        printf("  all boards: %llu frames in %.3f s wall, %.0f frames per wall second\n",
               static_cast<unsigned long long>(frames), wallS, static_cast<double>(frames) / wallS);
    }

    // Every frame is checked: vxtb fails on a lost or unverified frame.
    const int rtFrames = quick ? 30 : 150;
    const std::string n = std::to_string(rtFrames);
    printf("\nReal-time continuous capture, 1920 x 1080 rgb24 at 30 frames/s, %d frames, output to /dev/null:\n",
           rtFrames);
    MeasureRealTime(
        goals, argv[0], "vxtb capture --continuous, y4m", "vxtb",
        {"--real-time", "--board", "4104", "--source", "1125i", "capture", "--continuous", "{N}", "--out", "-"}, {},
        rtFrames);
    const std::string self = argv[0];
    const std::string pluginDir =
        self.substr(0, self.rfind('/') == std::string::npos ? 0 : self.rfind('/')) + "/../gst";
    MeasureRealTime(goals, argv[0], "vxtbsrc clock=real ! fakesink", "gst-launch-1.0",
                    {"-q", "vxtbsrc", "clock=real", "board-type=4104", "source=1125i", "scan-mode=1", "num-buffers={N}",
                     "!", "fakesink"},
                    {"GST_PLUGIN_PATH=" + pluginDir}, rtFrames);

    goals.print("Goals (bench_capture, this run):");
    if (strict && status == 0 && goals.misses() > 0) status = 3;
    return status;
}
