// vxtb capture: frames from the simulated input into host memory, as a host
// captures them: frame buffer in host memory registered with the simulator,
// standard, input and buffer format set, CaptureSingleTo per frame and
// GetCaptureStatus until it is done, StopCapture; then PNG files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define VXTB_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define VXTB_ISATTY(f) isatty(fileno(f))
#endif

#include "json_out.h"
#include "vxtb.h"

namespace vxtb {
namespace {

struct Format {
    const char *name;
    int32_t code;  // CP_BUFFER_FORMAT value
};
const Format kFormats[] = {{"rgb24", 1}, {"rgb32", 4}, {"gray8", 14}, {"gray10", 15}};

constexpr int64_t kMaxFrames = 10000;
constexpr uint64_t kMaxBufferBytes = 512u << 20;
// A frame that is not done after this much simulated time has failed; the
// wall limit guards against a clock that does not move.
constexpr uint64_t kFrameLimitNs = 1000000000;
constexpr auto kWallLimit = std::chrono::seconds(30);
// The host's wait between two GetCaptureStatus calls.
constexpr uint64_t kPollVirtualNs = 100000;
constexpr auto kPollReal = std::chrono::milliseconds(1);

struct Request {
    bool hasInput = false;
    int32_t input = 0;
    const Format *format = &kFormats[0];
    bool hasScanMode = false;
    int32_t scanMode = 0;
    bool irq = false;
    int32_t frames = 1;
    bool strip = false;
    std::string out;
};

bool Parse(const Invocation &inv, Request &r) {
    if (!ExpectArgs(inv, {})) return false;
    if (!inv.input.empty()) {
        if (!ParseCode(inv.input, r.input)) return Fail("Input invalid! (--input %s)", inv.input.c_str());
        r.hasInput = true;
    }
    if (!inv.format.empty()) {
        r.format = nullptr;
        for (const Format &f : kFormats)
            if (inv.format == f.name) r.format = &f;
        if (r.format == nullptr)
            return Fail("Format invalid! (--format %s; one of rgb24 rgb32 gray8 gray10)", inv.format.c_str());
    }
    if (!inv.scanMode.empty()) {
        if (!ParseCode(inv.scanMode, r.scanMode))
            return Fail("Scan mode invalid! (--scan-mode %s)", inv.scanMode.c_str());
        r.hasScanMode = true;
    }
    if (!inv.frames.empty()) {
        int64_t n = 0;
        if (!ParseInRange(inv.frames, 1, kMaxFrames, n))
            return Fail("Frame count invalid! (--frames %s; 1-%d)", inv.frames.c_str(), static_cast<int>(kMaxFrames));
        r.frames = static_cast<int32_t>(n);
    }
    r.irq = inv.irq;
    r.strip = inv.strip;
    r.out = inv.out;
    if (r.out.empty()) {
        fprintf(stderr, "vxtb capture: missing option --out FILE\n");
        return false;
    }
    if (!PngSupported()) return Fail("this vxtb was built without libpng: capture cannot write %s", r.out.c_str());
    return true;
}

bool Check(const Invocation &inv) {
    Request r;
    return Parse(inv, r);
}

}  // namespace

// The video standard for the input on this board type, or -1 to keep the
// module's: 625/50 standard 0, 525/60 standard 1; the high-definition
// rasters on the 4104 as standard 3 (sub-mode 2: 1280 x 720, 0: 1920 x
// 1080) and on the 4105 as standard 2 (raster from the decoder).
int32_t StandardFor(int32_t type, int source) {
    switch (source) {
    case VXSIM_SOURCE_625I: return 0;
    case VXSIM_SOURCE_525I: return 1;
    case VXSIM_SOURCE_750P:
    case VXSIM_SOURCE_1125I:
        if (type == VX_TYPE_4104) return 3 | (source == VXSIM_SOURCE_750P ? 2 : 0) << 16;
        if (type == VX_TYPE_4105) return 2;
        return -1;
    default: return -1;
    }
}

namespace {

// The picture of each input, and its raster totals.
struct Raster {
    int source;
    int32_t width, height;
    int32_t lineTotal, frameTotal;
};
const Raster kRasters[] = {
    {VXSIM_SOURCE_625I, 768, 576, 945, 625},
    {VXSIM_SOURCE_525I, 640, 480, 788, 525},
    {VXSIM_SOURCE_750P, 1280, 720, 1650, 750},
    {VXSIM_SOURCE_1125I, 1920, 1080, 2200, 1125},
};

const Raster *RasterOf(int source) {
    for (const Raster &r : kRasters)
        if (r.source == source) return &r;
    return nullptr;
}

// FILE.png -> FILE-N.png.
std::string NumberedPath(const std::string &path, int n) {
    const size_t slash = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0) dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

std::string Answer(int32_t value) { return value == -1 ? "-" : std::to_string(value); }

double Ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

class Progress {
public:
    Progress(int total) : total_(total), shown_(total > 1 && VXTB_ISATTY(stderr)) {}
    void Show(int done) {
        if (!shown_) return;
        constexpr int kWidth = 30;
        const int filled = done * kWidth / total_;
        fprintf(stderr, "\r[%s%s] %d/%d frames", std::string(filled, '#').c_str(),
                std::string(kWidth - filled, '.').c_str(), done, total_);
        if (done == total_) fputc('\n', stderr);
        fflush(stderr);
    }
    void Abandon() {
        if (shown_) fputc('\n', stderr);
    }

private:
    int total_;
    bool shown_;
};

int32_t VideoParam(Board &board, int32_t type, int32_t value) {
    board.BeginCall("SetVideoParam(%d, %d)", type, value);
    const int32_t result = SetVideoParam(board.handle(), type, value);
    board.EndCall("%d", result);
    return result;
}

int32_t CaptureParam(Board &board, int32_t type, int32_t value) {
    board.BeginCall("SetCaptureParam(%d, %d)", type, value);
    const int32_t result = SetCaptureParam(board.handle(), type, value);
    board.EndCall("%d", result);
    return result;
}

int32_t SignalParam(Board &board, int32_t type) {
    board.BeginCall("GetSignalParam(%d)", type);
    const int32_t result = GetSignalParam(board.handle(), type);
    board.EndCall("%d", result);
    return result;
}

// Waits as a host does, GetCaptureStatus between short sleeps, until the
// capture is done (true) or the time limit has passed (false).
bool WaitCaptured(Board &board, int32_t &status) {
    const bool real = vxsim_clock_mode() == VXSIM_CLOCK_REAL;
    const uint64_t start = vxsim_now_ns();
    const auto wallStart = std::chrono::steady_clock::now();
    for (;;) {
        status = GetCaptureStatus(board.handle());
        if (status == 0) return true;
        if (vxsim_now_ns() - start > kFrameLimitNs || std::chrono::steady_clock::now() - wallStart > kWallLimit)
            return false;
        if (real) std::this_thread::sleep_for(kPollReal);
        else vxsim_advance_ns(kPollVirtualNs);
    }
}

// Host memory for the frame slots, registered with the simulator's DMA
// engine for as long as it lives.
class FrameBuffer {
public:
    explicit FrameBuffer(size_t bytes) : bytes_(bytes), memory_(new uint8_t[bytes]()) {}
    ~FrameBuffer() {
        if (registered_) vxsim_host_buffer_remove(memory_.get());
    }
    bool Register() {
        registered_ = vxsim_host_buffer_add(memory_.get(), static_cast<uint32_t>(bytes_)) == 0;
        return registered_;
    }
    uint8_t *data() const { return memory_.get(); }

private:
    size_t bytes_;
    std::unique_ptr<uint8_t[]> memory_;
    bool registered_ = false;
};

int Run(Board &board, const Invocation &inv) {
    Request req;
    if (!Parse(inv, req)) return kExitUsage;
    BoardHandle *handle = board.handle();
    BoardInfo &info = board.record();

    // Standard, input, formats, scan mode. The 4105 takes a
    // high-definition raster from its line and frame totals.
    const int source = board.options().source;
    const Raster *raster = RasterOf(source);
    const int32_t standard = StandardFor(info.boardType, source);
    if (standard >= 0 && VideoParam(board, VP_VIDEO_STANDARD, standard) == VX_UNSUPPORTED) {
        Fail("board type %d does not take video standard %d (SetVideoParam returned -1)", info.boardType, standard);
        return kExitCapture;
    }
    if (info.boardType == VX_TYPE_4105 && standard == 2 && raster != nullptr) {
        CaptureParam(board, CP_LINE_TOTAL, raster->lineTotal);
        CaptureParam(board, CP_FRAME_TOTAL, raster->frameTotal);
    }
    VideoParam(board, VP_INPUT_SOURCE, req.hasInput ? req.input : info.inputSource);
    // The format the bridge writes, then the one the buffer is said to hold.
    if (VideoParam(board, VP_CAPTURE_FORMAT, req.format->code) == VX_REFUSED ||
        CaptureParam(board, CP_BUFFER_FORMAT, req.format->code) == VX_REFUSED) {
        Fail("the module refused format %s (%d) on this board", req.format->name, req.format->code);
        return kExitCapture;
    }
    if (req.hasScanMode) CaptureParam(board, CP_SCAN_MODE, req.scanMode);

    // What the module sees at the input, now that it knows the standard.
    const int32_t lock = SignalParam(board, SP_SIGNAL_LOCK);
    const int32_t lines = SignalParam(board, SP_LINE_COUNT);
    const int32_t rate = SignalParam(board, SP_FIELD_RATE);

    // The buffer window: the module's active size, at most the input's
    // picture, as far as the module's window takes it (SetTargetRect
    // stores it, the update clips it).
    int32_t activeWidth = static_cast<int32_t>(info.activeSize & 0xFFFF);
    int32_t activeHeight = static_cast<int32_t>(info.activeSize >> 16);
    if (raster != nullptr) {
        activeWidth = std::min(activeWidth, raster->width);
        activeHeight = std::min(activeHeight, raster->height);
    }
    RECT rect = {0, 0, activeWidth, activeHeight};
    board.BeginCall("SetTargetRect(1, {0, 0, %d, %d})", static_cast<int>(rect.right), static_cast<int>(rect.bottom));
    board.EndCall("%d", SetTargetRect(handle, 1, &rect));
    board.BeginCall("SetTargetRect(1, NULL)");
    board.EndCall("%d", SetTargetRect(handle, 1, nullptr));
    const RECT window = info.bufferTarget.targetRect;
    const int32_t width = window.right - window.left;
    const int32_t height = window.bottom - window.top;
    const uint32_t bpp = info.bufferTarget.bytesPerPixel;
    if (width <= 0 || height <= 0 || height > INT16_MAX || bpp == 0) {
        Fail("no capture window: the module made it %s, %u bytes per pixel", RectText(window).c_str(), bpp);
        return kExitCapture;
    }

    // The frame slots in host memory: scan mode 4 puts two frame indexes
    // into one slot.
    const bool paired = info.scanMode == 4;
    const int32_t slots = paired ? (req.frames + 1) / 2 : req.frames;
    const int32_t pitch = width * static_cast<int32_t>(bpp);
    const uint64_t slotBytes = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(height);
    if (slotBytes * static_cast<uint64_t>(slots) > kMaxBufferBytes) {
        Fail("%d frame slots of %u bytes do not fit in %u MiB of host memory (--frames)", static_cast<int>(slots),
             static_cast<unsigned>(slotBytes), static_cast<unsigned>(kMaxBufferBytes >> 20));
        return kExitUsage;
    }
    FrameBuffer buffer(static_cast<size_t>(slotBytes * static_cast<uint64_t>(slots)));
    if (!buffer.Register()) {
        Fail("the simulator did not take the frame buffer");
        return kExitCapture;
    }
    info.bufferTarget.baseAddress = vxsim_bus_address(buffer.data());
    info.bufferTarget.pitch = pitch;
    info.bufferTarget.height = static_cast<int16_t>(height);
    info.bufferFrames = slots;
    info.liveFlag = 1;
    info.captureStart = 1;
    info.irqCapture = req.irq ? 64 : 0;

    // One CaptureSingleTo per frame, each awaited.
    const size_t faultsBefore = vxsim_fault_count();
    Progress progress(req.frames);
    progress.Show(0);
    const uint64_t simStart = vxsim_now_ns();
    const auto wallStart = std::chrono::steady_clock::now();
    int failedFrame = -1;
    int32_t lastStatus = 0;
    for (int32_t i = 0; i < req.frames && failedFrame < 0; ++i) {
        board.BeginCall("CaptureSingleTo(1, %d)", i);
        const int32_t started = CaptureSingleTo(handle, 1, i);
        board.EndCall("%d", started);
        if (started != 1) {
            progress.Abandon();
            Fail("CaptureSingleTo(1, %d) returned %d", i, started);
            failedFrame = i;
            break;
        }
        if (!WaitCaptured(board, lastStatus)) {
            progress.Abandon();
            failedFrame = i;
            break;
        }
        progress.Show(i + 1);
    }
    const uint64_t simNs = vxsim_now_ns() - simStart;
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - wallStart;
    const double wallMs = wall.count();
    board.BeginCall("StopCapture");
    const int32_t stopped = StopCapture(handle);
    board.EndCall("%d", stopped);
    const unsigned faults = static_cast<unsigned>(vxsim_fault_count() - faultsBefore);

    const int32_t done = failedFrame < 0 ? req.frames : failedFrame;
    KeyLine("signal", "%s, %s lines, %s fields/s (%s input)",
            lock == 1 ? "locked" : lock == 0 ? "not locked" : "lock unknown", Answer(lines).c_str(),
            Answer(rate).c_str(), SourceName(board.options().source));
    KeyLine("picture", "%d x %d %s (CP_BUFFER_FORMAT %d, %u byte%s per pixel), pitch %d", width, height,
            req.format->name, req.format->code, bpp, bpp == 1 ? "" : "s", pitch);
    KeyLine("scan mode", "%d, %s", info.scanMode, req.irq ? "interrupt-driven" : "polled");
    KeyLine("frames", "%d of %d into %d slot%s", done, req.frames, slots, slots == 1 ? "" : "s");
    KeyLine("time", "%.3f ms simulated, %.3f ms wall", Ms(simNs), wallMs);
    KeyLine("dma faults", "%u", faults);
    if (Json *j = JsonObject())
        *j = {{"command", inv.command->name}, {"signalLock", lock}, {"lineCount", lines}, {"fieldRate", rate},
              {"source", SourceName(board.options().source)}, {"width", width}, {"height", height},
              {"format", req.format->name}, {"bytesPerPixel", bpp}, {"pitch", pitch}, {"scanMode", info.scanMode},
              {"irq", req.irq}, {"frames", done}, {"framesRequested", req.frames}, {"slots", slots},
              {"simulatedMs", Ms(simNs)}, {"wallMs", wallMs}, {"dmaFaults", faults}, {"files", Json::array()}};
    if (failedFrame >= 0) {
        fflush(stdout);
        if (lastStatus != 0)
            Fail("frame %d not captured: GetCaptureStatus still %d after %.0f ms of simulated time%s", failedFrame,
                 lastStatus, Ms(kFrameLimitNs), lock == 0 ? " (no signal at the input)" : "");
        return kExitCapture;
    }

    // The pictures: one file per slot, or one strip of them all.
    const int32_t fileCount = req.strip ? 1 : slots;
    const int32_t perFile = req.strip ? slots : 1;
    for (int32_t f = 0; f < fileCount; ++f) {
        Picture picture;
        picture.kind = PictureKindFor(bpp);
        picture.width = static_cast<uint32_t>(width);
        for (int32_t s = f * perFile; s < (f + 1) * perFile; ++s)
            AppendLines(picture, buffer.data() + slotBytes * static_cast<uint64_t>(s), pitch,
                        static_cast<uint32_t>(height), bpp);
        const std::string path = fileCount == 1 ? req.out : NumberedPath(req.out, f);
        fflush(stdout);
        if (!WritePng(path, picture)) return kExitCapture;
        KeyLine("wrote", "%s", path.c_str());
        if (Json *j = JsonObject()) (*j)["files"].push_back(path);
    }
    if (faults != 0) {
        fflush(stdout);
        Fail("%u DMA write%s outside the frame buffer", faults, faults == 1 ? "" : "s");
        return kExitCapture;
    }
    return kExitOk;
}

}  // namespace

extern const Command kCaptureCommand = {
    "capture", "--out FILE", "capture frames into host memory and write them as PNG files",
    "Captures frames from the simulated input as a host does: allocates the frame\n"
    "slots in host memory (the window's width x bytes per pixel a line) and\n"
    "registers them with the simulator's DMA engine; sets the video standard for\n"
    "the input (625i 0, 525i 1; 750p and 1125i: 3 on the 4104, 2 on the 4105),\n"
    "the input, the capture format and the buffer format; stores the active\n"
    "raster as the buffer rectangle; then per frame CaptureSingleTo(1, N) and\n"
    "GetCaptureStatus until it returns 0, and StopCapture. Writes one PNG per\n"
    "frame slot (FILE-N.png when there are several) or, with --strip, one picture\n"
    "of them all, and prints the signal, the picture, the time taken and the DMA\n"
    "faults. A frame not done after 1 s of simulated time fails the capture, and\n"
    "so does a DMA write outside the buffer (exit 2).\n"
    "\n"
    "Capture options:\n"
    "  --out FILE         the PNG file (required)\n"
    "  --format F         rgb24, rgb32, gray8 or gray10 (10 bits in 16, plain bridge)\n"
    "                     (default rgb24)\n"
    "  --input N          input source value (default: the module's after the standard)\n"
    "  --scan-mode N      scan mode (default: the module's); 4 puts two frames in a slot\n"
    "  --irq              interrupt-driven (irqCapture 64) instead of polled\n"
    "  --frames N         frames, one CaptureSingleTo each into slot N (default 1)\n"
    "  --strip            one PNG with the slots one below the other\n",
    OPT_CAPTURE, Check, Run,
};

}  // namespace vxtb
