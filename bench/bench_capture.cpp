// Frame capture through the module on simulated boards, polled one-shot
// captures into host memory, one CaptureSingleTo per frame.
//
// 1. Virtual clock: captured frames per second of simulated time, for
//    768 x 576 frames (4102, 625i) and 1920 x 1080 frames (4104, 1125i,
//    standard 3), the status polled every 0.1 ms, and the wall time the run
//    took.
// 2. The DMA engine's copy rate: the same captures polled every 10 ms, so
//    that the loop's wall time is the simulator's capturing; bytes captured
//    per second of it against memcpy of the same frames, and the ratio.
//
//   bench_capture [--quick]
// Exit 1 when a board does not open, a capture does not finish, a frame
// lacks the test picture's marker or the simulator records a fault.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "vxsim.h"
#include "vxtb23.h"

namespace {

struct Case {
    const char *name;
    int32_t type;
    int source;
    int32_t standard;  // SetVideoParam(VP_VIDEO_STANDARD)
    int frames;       // virtual-time pass
    int copyFrames;   // copy-rate pass
    int quickFrames;  // --quick, both
};

const Case kCases[] = {
    {"768 x 576, 4102 625i", VX_TYPE_4102, VXSIM_SOURCE_625I, 0, 100, 400, 20},
    {"1920 x 1080, 4104 1125i", VX_TYPE_4104, VXSIM_SOURCE_1125I, 3, 40, 100, 8},
};

constexpr uint64_t kPollNs = 100000;           // the host's wait between two status polls
constexpr uint64_t kCopyPollNs = 10000000;     // the same in the copy-rate pass
constexpr uint64_t kFrameLimitNs = 1000000000;  // a frame not done by then has failed
constexpr uint32_t kBytesPerPixel = 3;          // rgb24

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Result {
    bool ok = false;
    int width = 0, height = 0;
    int frames = 0;
    double simS = 0;   // simulated time of the capture loop
    double wallS = 0;  // wall time of the capture loop
    uint64_t bytes = 0;
    double fieldsPerSecond = 0;
};

void Fail(const char *what, const Case &c) { fprintf(stderr, "bench_capture: %s: %s\n", c.name, what); }

Result Run(const Case &c, int frames, uint64_t pollNs) {
    Result r;
    vxsim_reset();
    VxSimBoardConfig config;
    vxsim_board_config_default(&config);
    config.boardType = c.type;
    const int board = vxsim_board_create(&config);
    vxsim_video_set_source(board, c.source);
    static BoardInfo info;
    memset(&info, 0, sizeof info);
    vxsim_board_fill_info(board, &info);
    BoardHandle *handle = InitImageBoard(&info);
    if (handle == nullptr) {
        Fail("InitImageBoard returned NULL", c);
        return r;
    }
    info.ownerHandle = handle;

    SetVideoParam(handle, VP_VIDEO_STANDARD, c.standard);
    r.fieldsPerSecond = GetSignalParam(handle, SP_FIELD_RATE);
    SetVideoParam(handle, VP_INPUT_SOURCE, info.inputSource);
    SetCaptureParam(handle, CP_BUFFER_FORMAT, 1);
    RECT rect = {0, 0, static_cast<int32_t>(info.activeSize & 0xFFFF), static_cast<int32_t>(info.activeSize >> 16)};
    SetTargetRect(handle, 1, &rect);
    SetTargetRect(handle, 1, nullptr);
    r.width = info.bufferTarget.targetRect.right;
    r.height = info.bufferTarget.targetRect.bottom;
    const int32_t pitch = r.width * static_cast<int32_t>(kBytesPerPixel);
    const size_t frameBytes = static_cast<size_t>(pitch) * static_cast<size_t>(r.height);

    // Two slots, used in turn.
    std::unique_ptr<uint8_t[]> memory(new uint8_t[2 * frameBytes]());
    vxsim_host_buffer_add(memory.get(), static_cast<uint32_t>(2 * frameBytes));
    info.bufferTarget.baseAddress = vxsim_bus_address(memory.get());
    info.bufferTarget.pitch = pitch;
    info.bufferTarget.height = static_cast<int16_t>(r.height);
    info.bufferFrames = 2;
    info.liveFlag = 1;
    info.captureStart = 1;
    info.irqCapture = 0;

    const uint64_t simStart = vxsim_now_ns();
    const Clock::time_point wallStart = Clock::now();
    for (int i = 0; i < frames; ++i) {
        if (CaptureSingleTo(handle, 1, i % 2) != 1) {
            Fail("CaptureSingleTo did not start", c);
            return r;
        }
        const uint64_t frameStart = vxsim_now_ns();
        while (GetCaptureStatus(handle) != 0) {
            if (vxsim_now_ns() - frameStart > kFrameLimitNs) {
                Fail("a frame did not finish within 1 s of simulated time", c);
                return r;
            }
            vxsim_advance_ns(pollNs);
        }
    }
    r.wallS = Seconds(Clock::now() - wallStart);
    r.simS = static_cast<double>(vxsim_now_ns() - simStart) / 1e9;
    r.frames = frames;
    r.bytes = static_cast<uint64_t>(frames) * frameBytes;
    StopCapture(handle);

    VxSimLineTag tag;
    for (int s = 0; s < 2 && s < frames; ++s)
        if (vxsim_picture_decode(memory.get() + s * frameBytes, kBytesPerPixel, &tag) != 0) {
            Fail("a frame slot holds no test picture", c);
            return r;
        }
    if (vxsim_fault_count() != 0) {
        char text[256];
        vxsim_fault_text(0, text, sizeof text);
        fprintf(stderr, "bench_capture: %s: simulator fault: %s\n", c.name, text);
        return r;
    }
    ExitImageBoard(handle);
    vxsim_host_buffer_remove(memory.get());
    r.ok = true;
    return r;
}

// Wall seconds memcpy takes for the same frames between two buffers of
// the same size.
double MemcpySeconds(size_t frameBytes, int frames) {
    std::vector<uint8_t> from(frameBytes, 0x5A), to(2 * frameBytes);
    memcpy(to.data(), from.data(), frameBytes);  // warm-up
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < frames; ++i) memcpy(to.data() + (i % 2) * frameBytes, from.data(), frameBytes);
    const double s = Seconds(Clock::now() - start);
    volatile uint8_t sink = to[frameBytes / 2];
    (void)sink;
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            fprintf(stderr, "usage: bench_capture [--quick]\n");
            return strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0 ? 0 : 1;
        }
    }

    printf("Frame capture of vxtb23 on simulated boards: polled one-shot captures, rgb24,\n"
           "one CaptureSingleTo per frame, status polled every %.1f ms of simulated time\n\n",
           static_cast<double>(kPollNs) / 1e6);
    printf("Virtual clock:\n");
    printf("  %-24s %6s %7s %11s %12s %9s\n", "frames", "count", "input", "simulated", "frames/s", "wall");
    int status = 0;
    for (size_t i = 0; i < 2; ++i) {
        const Case &c = kCases[i];
        const Result r = Run(c, quick ? c.quickFrames : c.frames, kPollNs);
        if (!r.ok) {
            status = 1;
            continue;
        }
        printf("  %-24s %6d %4.0f f/s %9.3f s %12.2f %7.3f s\n", c.name, r.frames, r.fieldsPerSecond / 2, r.simS,
               r.frames / r.simS, r.wallS);
    }

    printf("\nDMA copy rate: wall time of the capture loop, polled every %.0f ms, against memcpy\n"
           "of the same frames:\n",
           static_cast<double>(kCopyPollNs) / 1e6);
    printf("  %-24s %6s %9s %14s %14s %9s\n", "frames", "count", "MB", "simulator", "memcpy", "ratio");
    for (size_t i = 0; i < 2; ++i) {
        const Case &c = kCases[i];
        const Result r = Run(c, quick ? c.quickFrames : c.copyFrames, kCopyPollNs);
        if (!r.ok) {
            status = 1;
            continue;
        }
        const double mb = static_cast<double>(r.bytes) / 1e6;
        const double copyS = MemcpySeconds(r.bytes / static_cast<uint64_t>(r.frames), r.frames);
        const double simRate = mb / r.wallS, copyRate = mb / copyS;
        printf("  %-24s %6d %9.1f %9.1f MB/s %9.1f MB/s %8.1fx\n", c.name, r.frames, mb, simRate, copyRate,
               copyRate / simRate);
    }
    printf("  (ratio: how many times memcpy is faster than the simulator's capture)\n");
    return status;
}
