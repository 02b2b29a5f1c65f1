// vxtb capture: frames from the simulated input into host memory, as a host
// captures them: frame buffer in host memory registered with the simulator,
// standard, input and buffer format set, CaptureSingleTo per frame and
// GetCaptureStatus until it is done (or one continuous capture), StopCapture;
// then every stored line checked against the test picture's marker, and the
// frames written as PNG files or a YUV4MPEG2 stream.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

#include "board.h"
#include "frame_edges.h"
#include "json_out.h"
#include "options.h"
#include "picture.h"
#include "traffic.h"

namespace vxtb {
namespace {

constexpr int64_t kMaxFrames = 10000;
constexpr int64_t kMaxContinuous = 1000000;
constexpr uint64_t kMaxBufferBytes = 512u << 20;
// A frame that is not done after this much simulated time has failed; the
// wall limit guards against a clock that does not move.
constexpr uint64_t kFrameLimitNs = 1000000000;
constexpr auto kWallLimit = std::chrono::seconds(30);
// The host's wait between two GetCaptureStatus calls.
constexpr uint64_t kPollVirtualNs = 100000;
constexpr auto kPollReal = std::chrono::milliseconds(1);
// A board's continuous capture learns of its frames from the field edges:
// each comes within a field period (20 ms at 50 fields/s) or not at all.
constexpr uint32_t kEdgeLimitMs = 100;
// zlib levels: the default for one picture, the fastest for several.
constexpr int kPngLevelOne = 6;
constexpr int kPngLevelMany = 1;
// Encoders at once for many PNG files.
constexpr unsigned kMaxPngThreads = 8;

enum class Output { kPng, kY4m, kRaw };

struct Request {
    bool hasInput = false;
    int32_t input = 0;
    const CaptureFormat *format = &kCaptureFormats[0];
    bool hasScanMode = false;
    int32_t scanMode = 0;
    bool irq = false;
    int32_t frames = 1;
    int32_t continuous = 0;  // frames of one continuous capture, 0: one-shot captures
    bool endless = false;    // a continuous capture until a signal stops it (continuous: its bound)
    bool strip = false;
    std::string out;
    Output output = Output::kPng;
    std::string picture;
    bool marker = true;
};

std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The extension of the file name, lowercase, with its dot; "" without one.
std::string Extension(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1 || dot == 0)
        return "";
    return Lower(path.substr(dot));
}

// --input N, --scan-mode N: a value the capture sets before it starts.
// -1 is the query value, which would keep the module's value: refused, so
// that the option never silently does nothing.
bool ParseSetting(const Invocation &inv, const char *option, const char *error, const char *what, int32_t &value,
                  bool &given) {
    const std::string &text = inv.Value(option);
    if (text.empty()) return true;
    if (!ParseCode(text, value)) return Fail("%s (%s %s)", error, option, text.c_str());
    if (value == -1)
        return Fail("%s (%s %s: -1 is the query value, which keeps the module's %s; leave %s out for that)", error,
                    option, text.c_str(), what, option);
    given = true;
    return true;
}

bool Parse(const Invocation &inv, Request &r) {
    if (!ExpectArgs(inv, {})) return false;
    if (!ParseSetting(inv, "--input", "Input invalid!", "input", r.input, r.hasInput)) return false;
    if (!inv.Value("--format").empty()) {
        r.format = nullptr;
        for (const CaptureFormat &f : kCaptureFormats)
            if (inv.Value("--format") == f.name) r.format = &f;
        if (r.format == nullptr)
            return Fail("Format invalid! (--format %s; one of rgb24 rgb32 gray8 gray10)",
                        inv.Value("--format").c_str());
    }
    if (!ParseSetting(inv, "--scan-mode", "Scan mode invalid!", "scan mode", r.scanMode, r.hasScanMode)) return false;
    if (!inv.Value("--frames").empty()) {
        int64_t n = 0;
        if (!ParseInRange(inv.Value("--frames"), 1, kMaxFrames, n))
            return Fail("Frame count invalid! (--frames %s; 1-%d, and as many frame slots as fit in %u MiB)",
                        inv.Value("--frames").c_str(), static_cast<int>(kMaxFrames),
                        static_cast<unsigned>(kMaxBufferBytes >> 20));
        r.frames = static_cast<int32_t>(n);
    }
    if (inv.Has("--continuous")) {
        // Without a count it streams until SIGINT or SIGTERM stops it.
        int64_t n = INT32_MAX;
        r.endless = inv.Value("--continuous").empty();
        if (!r.endless && !ParseInRange(inv.Value("--continuous"), 1, kMaxContinuous, n))
            return Fail("Frame count invalid! (--continuous %s; 1-%d, or no count: until stopped)",
                        inv.Value("--continuous").c_str(), static_cast<int>(kMaxContinuous));
        if (!inv.Value("--frames").empty())
            return Fail(
                "--frames and --continuous conflict: one-shot captures into frame slots, or one continuous capture");
        if (inv.Has("--irq"))
            return Fail("--irq and --continuous conflict: a continuous capture runs without the interrupt service");
        r.continuous = static_cast<int32_t>(n);
        r.frames = r.continuous;
    }
    if (!inv.Value("--marker").empty()) {
        if (inv.Value("--marker") != "on" && inv.Value("--marker") != "off")
            return Fail("Marker invalid! (--marker %s; on or off)", inv.Value("--marker").c_str());
        r.marker = inv.Value("--marker") == "on";
    }
    r.irq = inv.Has("--irq");
    r.strip = inv.Has("--strip");
    r.out = inv.Value("--out");
    if (r.out.empty()) {
        fprintf(stderr, "vxtb capture: missing option --out FILE\n");
        return false;
    }
    const std::string ext = Extension(r.out);
    if (r.out == "-" || ext == ".y4m")
        r.output = Output::kY4m;
    else if (ext == ".png")
        r.output = Output::kPng;
    else if (ext == ".raw")
        r.output = Output::kRaw;
    else
        return Fail(
            "Output invalid! (--out %s: vxtb writes FILE.png pictures, a FILE.y4m stream (- for the stream on "
            "standard output) or FILE.raw, the frame slots' bytes)",
            r.out.c_str());
    // The stream is binary: a terminal is no place for it.
    if (r.out == "-" && VXTB_ISATTY(stdout))
        return Fail(
            "Output invalid! (--out -: standard output is a terminal; the stream is binary: pipe it, '| ffplay -', "
            "or give --out FILE.y4m)");
    if (r.endless && r.output == Output::kPng)
        return Fail(
            "--continuous without a count streams until stopped: give --out FILE.y4m, - or FILE.raw, not "
            "PNG files");
    if (r.strip && (r.output != Output::kPng || r.continuous != 0))
        return Fail("--strip makes one PNG picture of the frame slots; it does not apply to %s",
                    r.continuous != 0          ? "--continuous"
                    : r.out == "-"             ? "--out -"
                    : r.output == Output::kRaw ? "a .raw file"
                                               : "a .y4m stream");
    if (!inv.Value("--picture").empty()) {
        int w = 0, h = 0;
        if (!ProbePicture(inv.Value("--picture"), w, h)) return false;
        r.picture = inv.Value("--picture");
    }
    return true;
}

bool Check(const Invocation &inv) {
    Request r;
    return Parse(inv, r);
}

}  // namespace

// The video standard for the input on this board type, or -1 to keep the
// module's: 625/50 standard 0, 525/60 standard 1, the high-definition
// rasters as the board takes them (the simulator's description: on the
// 4104 standard 3, sub-mode 2 1280 x 720 and 0 1920 x 1080; on the 4105
// standard 2, the raster from the decoder).
int32_t StandardFor(int32_t type, int source) {
    const VxSimBoardType &t = TypeOf(type);
    const int count = static_cast<int>(sizeof t.standardFor / sizeof t.standardFor[0]);
    return source >= 0 && source < count ? t.standardFor[source] : -1;
}

namespace {

// The picture of each input, its raster totals and its timing.
struct Raster {
    int source;
    int32_t width, height;
    int32_t lineTotal, frameTotal;
    bool interlaced;
    uint32_t framesPerSecond;
};
const Raster kRasters[] = {
    {VXSIM_SOURCE_625I, 768, 576, 945, 625, true, 25},
    {VXSIM_SOURCE_525I, 640, 480, 788, 525, true, 30},
    {VXSIM_SOURCE_750P, 1280, 720, 1650, 750, false, 60},
    {VXSIM_SOURCE_1125I, 1920, 1080, 2200, 1125, true, 30},
};

const Raster *RasterOf(int source) {
    for (const Raster &r : kRasters)
        if (r.source == source) return &r;
    return nullptr;
}

// Lines of the shorter field (an interlaced frame's odd line gives field 0
// one more), or of the frame when progressive.
uint32_t FieldLines(const Raster &r) { return static_cast<uint32_t>(r.interlaced ? r.frameTotal / 2 : r.frameTotal); }

// FILE.png -> FILE-N.png, N zero-padded to the digits of the last number.
std::string NumberedPath(const std::string &path, int n, int last) {
    const size_t slash = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0) dot = path.size();
    const int digits = static_cast<int>(std::to_string(last).size());
    char number[16];
    snprintf(number, sizeof number, "%0*d", digits, n);
    return path.substr(0, dot) + "-" + number + path.substr(dot);
}

std::string Answer(int32_t value) { return value == -1 ? "-" : std::to_string(value); }

double Ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

// A progress bar on a terminal's standard error for runs of several frames:
// the frames captured, then the files written; cleared at the end.
class Progress {
public:
    Progress(int frames, int files)
        : frames_(frames), total_(frames + files), shown_(frames > 1 && VXTB_ISATTY(stderr)) {}
    ~Progress() { Clear(); }
    void Show(int done, const char *what) {
        if (!shown_) return;
        constexpr int kWidth = 30;
        const int filled = done * kWidth / total_;
        const int n = done <= frames_ ? done : done - frames_;
        const int of = done <= frames_ ? frames_ : total_ - frames_;
        const int length = fprintf(stderr, "\r[%s%s] %s %d/%d", std::string(filled, '#').c_str(),
                                   std::string(kWidth - filled, '.').c_str(), what, n, of);
        if (length > width_) width_ = length;
        fflush(stderr);
    }
    void Clear() {
        if (!shown_ || width_ == 0) return;
        fprintf(stderr, "\r%*s\r", width_, "");
        fflush(stderr);
        width_ = 0;
    }

private:
    int frames_;
    int total_;
    bool shown_;
    int width_ = 0;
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

// Stores the buffer rectangle and has the module write its window; returns
// the rectangle as the module clipped it.
RECT ApplyRect(Board &board, RECT rect) {
    board.BeginCall("SetTargetRect(1, {%d, %d, %d, %d})", static_cast<int>(rect.left), static_cast<int>(rect.top),
                    static_cast<int>(rect.right), static_cast<int>(rect.bottom));
    board.EndCall("%d", SetTargetRect(board.handle(), 1, &rect));
    board.BeginCall("SetTargetRect(1, NULL)");
    board.EndCall("%d", SetTargetRect(board.handle(), 1, nullptr));
    return board.info().bufferTarget.targetRect;
}

VxSimDmaWindow EngineWindow(const Board &board) {
    VxSimDmaWindow w = {};
    vxsim_dma_window(board.simId(), &w);
    return w;
}

// Advances the host's time by one poll interval: the simulator's clock, or
// a VFIO board's platform waits.
void Poll(const Board &board, bool real) {
    if (real && !board.real())
        std::this_thread::sleep_for(kPollReal);
    else
        HostWaitNs(board, kPollVirtualNs);
}

bool TimedOut(const Board &board, uint64_t simStart, std::chrono::steady_clock::time_point wallStart) {
    return HostNowNs(board) - simStart > kFrameLimitNs || std::chrono::steady_clock::now() - wallStart > kWallLimit;
}

// Waits as a host does, GetCaptureStatus between short sleeps, until the
// capture is done (true) or the time limit has passed (false).
bool WaitCaptured(Board &board, int32_t &status) {
    const bool real = vxsim_clock_mode() == VXSIM_CLOCK_REAL;
    const uint64_t start = HostNowNs(board);
    const auto wallStart = std::chrono::steady_clock::now();
    for (;;) {
        status = GetCaptureStatus(board.handle());
        if (status == 0) return true;
        if (TimedOut(board, start, wallStart)) return false;
        Poll(board, real);
    }
}

// ---- Where the scan mode puts the lines -----------------------------------------

// Rows of a frame slot that hold picture, in picture order.
struct Segment {
    uint32_t firstRow;
    uint32_t rowStride;  // 1, or 2 for every other row
    uint32_t rows;
};

// What a frame slot holds after a capture in a scan mode, for a window of
// F lines per field (R the buffer rectangle's height), and how the markers
// of consecutive picture rows must follow each other.
struct Layout {
    uint32_t slotRows = 0;
    std::vector<Segment> segments;
    uint32_t lineStep = 1;    // frame lines from one picture row to the next
    bool perParity = false;   // even and odd rows may come from different frames
    const char *fields = "";  // "fields 0/1 interleaved"
    std::string incomplete;   // why this layout cannot hold whole fields, or ""
    std::string cause;        // why its rows may not read as one picture, or ""
};

Layout LayoutFor(int32_t mode, uint32_t F, uint32_t R, bool interlacedSource, bool pairShared) {
    Layout l;
    const bool interleaved = mode == 1 || mode == 4;
    const uint32_t fieldStep = interlacedSource ? 2 : 1;
    if (interleaved) {
        l.slotRows = 2 * F;
        l.segments = {{0, 1, 2 * F}};
        l.lineStep = interlacedSource ? 1 : 0;
        l.fields = "fields 0/1 interleaved";
        l.perParity = mode == 4 && pairShared;
        if (!interlacedSource)
            l.cause = "the source is progressive: scan mode " + std::to_string(mode) +
                      " interleaves the lines of two successive frames";
        else if (l.perParity)
            l.fields = "fields 0/1 interleaved, field 1 from the slot's second frame";
    } else if (mode == 2) {
        l.slotRows = F > 0 ? 2 * F - 1 : 0;
        l.segments = {{0, 2, F}};
        l.lineStep = fieldStep;
        l.fields =
            interlacedSource ? "field 1 on every other row (it overwrites field 0)" : "one frame on every other row";
    } else if (mode == 3) {
        const uint32_t half = R / 2;
        l.slotRows = half + F;
        l.segments = {{0, 1, std::min(half, F)}, {half, 1, F}};
        l.lineStep = fieldStep;
        l.fields = "field 0 above field 1";
        if (F > half)
            l.incomplete = "scan mode 3 starts the second field half the window (" + std::to_string(half) +
                           " lines) down, but each field is " + std::to_string(F) +
                           " lines high: it overwrites the lower " + std::to_string(F - half) + " lines of the first";
        else
            l.slotRows = 2 * half;
    } else {
        l.slotRows = F;
        l.segments = {{0, 1, F}};
        l.lineStep = fieldStep;
        l.fields = interlacedSource ? "field 1 (it overwrites field 0)" : "one frame";
    }
    return l;
}

// ---- The check of the stored lines -----------------------------------------------

struct Verdict {
    uint32_t lines = 0;     // picture rows
    uint32_t verified = 0;  // rows whose marker decoded and followed its neighbour
    bool any = false;       // some marker decoded
    uint32_t frame = 0;     // of the first decoded row
    uint32_t lastFrame = 0;
    std::string problem;  // "" when every row is verified
};

std::string RowRanges(const std::vector<uint32_t> &rows) {
    std::string text;
    int shown = 0;
    for (size_t i = 0; i < rows.size() && shown < 3;) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += std::to_string(rows[i]);
        if (j > i) text += "-" + std::to_string(rows[j]);
        ++shown;
        i = j + 1;
        if (shown == 3 && i < rows.size()) text += ", ...";
    }
    return text;
}

Verdict VerifySlot(const uint8_t *slot, int32_t pitch, uint32_t bpp, const Layout &l) {
    Verdict v;
    std::vector<uint32_t> missing;
    std::string disorder;
    uint32_t row = 0;  // picture row
    for (const Segment &s : l.segments) {
        std::vector<VxSimLineTag> tags(s.rows);
        std::vector<bool> good(s.rows);
        for (uint32_t i = 0; i < s.rows; ++i, ++row) {
            const uint8_t *line = slot + static_cast<size_t>(s.firstRow + i * s.rowStride) * static_cast<size_t>(pitch);
            good[i] = vxsim_picture_decode(line, bpp, &tags[i]) == 0;
            if (!good[i]) {
                missing.push_back(row);
                continue;
            }
            if (!v.any) v.frame = tags[i].frame;
            v.any = true;
            v.lastFrame = std::max(v.lastFrame, tags[i].frame);
            // The row before in the same field, or of the same parity when
            // the two parities may come from different frames.
            const uint32_t back = l.perParity ? 2 : 1;
            bool follows = true;
            if (i >= back && good[i - back]) {
                const VxSimLineTag &p = tags[i - back];
                const uint32_t step = l.lineStep * back;
                follows = tags[i].frame == p.frame && tags[i].line == ((p.line + step) & 0xFFF) &&
                          (l.lineStep != 2 || tags[i].field == p.field);
                if (!follows && disorder.empty()) {
                    char text[160];
                    snprintf(text, sizeof text,
                             "row %u holds frame %u line %u after frame %u line %u (line %u expected)", row,
                             tags[i].frame, tags[i].line, p.frame, p.line, (p.line + step) & 0xFFF);
                    disorder = text;
                }
            }
            if (i >= 1 && l.perParity && good[i - 1] && tags[i].line != ((tags[i - 1].line + 1) & 0xFFF) &&
                disorder.empty())
                disorder = "row " + std::to_string(row) + " does not follow the line above it";
            if (follows) ++v.verified;
        }
    }
    v.lines = row;
    if (!v.any)
        v.problem = "all black: none of its " + std::to_string(v.lines) + " lines holds the test picture";
    else if (!missing.empty())
        v.problem = std::to_string(missing.size()) + " of " + std::to_string(v.lines) +
                    " lines hold no picture (rows " + RowRanges(missing) + ")";
    else if (!disorder.empty())
        v.problem = "markers out of order: " + disorder;
    else if (!l.incomplete.empty())
        v.problem = "incomplete fields";
    return v;
}

// The HD boards' probed bridge gets no pixel format from the module:
// " (... on types 4104 and 4105)".
std::string HdNoFormat() {
    std::vector<int32_t> hd;
    for (int32_t t : BoardTypes())
        if (TypeOf(t).hdCounters) hd.push_back(t);
    std::string types;
    for (size_t i = 0; i < hd.size(); ++i)
        types += (i == 0 ? "" : i + 1 == hd.size() ? " and " : ", ") + std::to_string(hd[i]);
    return " (the module sends no pixel format to the probed bridge on type" + std::string(hd.size() > 1 ? "s " : " ") +
           types + ")";
}

// Why the lines may be wrong, from what the bridge was told: its window
// against the buffer's lines, the field's end, the layout's own limits.
std::string Causes(const Board &board, const VxSimDmaWindow &w, int32_t width, uint32_t fieldLines, uint32_t F,
                   uint32_t bpp, const Layout &l, const Raster *raster) {
    std::vector<std::string> causes;
    const int32_t type = board.info().boardType;
    const bool probed = board.options().bridge == VXSIM_BRIDGE_PROBED;
    // A bridge that counts in single pixels and lines: the module writes
    // the low 8 bits of the width and height to its 8-bit fields.
    const bool sd = TypeOf(type).probedHUnit == 1 && TypeOf(type).probedVUnit == 1;
    char text[300];
    // The bridge's window is known from the simulator's engine only: a
    // board's indirect registers are not read back, so nothing is said of
    // them there.
    const bool engineKnown = !board.real();
    if (engineKnown && w.width != static_cast<uint32_t>(width)) {
        if (probed && sd && w.width == 0)
            snprintf(text, sizeof text,
                     "the probed bridge's window width field is 8 bits and the module writes the low 8 bits of the "
                     "width there for type %d: %d pixels reach it as 0 (W 0), and a width of 0 transfers nothing",
                     static_cast<int>(type), static_cast<int>(width));
        else if (probed && sd)
            snprintf(text, sizeof text,
                     "the probed bridge's window width field is 8 bits and the module writes the low 8 bits of the "
                     "width there for type %d: %d pixels reach it as %d (W %d), so it writes lines of %u pixels into "
                     "rows of %d",
                     static_cast<int>(type), static_cast<int>(width), static_cast<int>(width & 0xFF),
                     static_cast<int>(width & 0xFF), w.width, static_cast<int>(width));
        else
            snprintf(text, sizeof text, "the bridge's window is %u pixels wide, the buffer's rows %d", w.width,
                     static_cast<int>(width));
        causes.push_back(text);
    }
    if (engineKnown && w.lines != F) {
        if (probed && sd)
            snprintf(text, sizeof text, "the height field is 8 bits too: %u lines per field reach it as %u (Ht %u)", F,
                     F & 0xFF, F & 0xFF);
        else
            snprintf(text, sizeof text, "the bridge's window has %u lines per field, the buffer expects %u", w.lines,
                     F);
        causes.push_back(text);
    }
    if (engineKnown && w.bytesPerPixel != bpp) {
        snprintf(text, sizeof text, "the bridge writes %u bytes per pixel, the buffer holds %u%s", w.bytesPerPixel, bpp,
                 probed && TypeOf(type).hdCounters ? HdNoFormat().c_str() : "");
        causes.push_back(text);
    }
    if (engineKnown && raster != nullptr && w.vStart + w.lines > fieldLines) {
        snprintf(text, sizeof text, "the window (field lines %u to %u) runs past the end of the %u-line field",
                 w.vStart, w.vStart + w.lines - 1, fieldLines);
        causes.push_back(text);
    }
    if (!l.cause.empty()) causes.push_back(l.cause);
    if (!l.incomplete.empty()) causes.push_back(l.incomplete);
    std::string all;
    for (const std::string &c : causes) all += (all.empty() ? "" : "; ") + c;
    return all;
}

// ---- The capture ---------------------------------------------------------------------

struct Geometry {
    int32_t width = 0, height = 0;  // the buffer rectangle
    uint32_t bpp = 0;
    int32_t pitch = 0;
    uint32_t fieldLinesAsked = 0;  // F: lines per field the module's window asks
    Layout layout;
    uint64_t slotBytes = 0;
    // A picture row is one line of a field of an interlaced source (every
    // scan mode but 1 and 4): a sample stands for two lines of the frame,
    // twice as high as it is wide (y4m A1:2).
    bool fieldRows = false;
};

Picture PictureOf(const uint8_t *slot, const Geometry &g);

// The frames as they come out: PNG files or a YUV4MPEG2 stream.
class Sink {
public:
    ~Sink() {
        if (raw_ != nullptr) fclose(raw_);
    }
    Sink(const Request &req, const Geometry &g, const Raster *raster, int32_t mode, int files)
        : req_(req), g_(g), files_(files) {
        SetPngLevel(files > 1 ? kPngLevelMany : kPngLevelOne);
        if (req.output != Output::kY4m) return;
        // Interleaved fields of an interlaced source make an interlaced
        // frame, field 0 (the frame's even lines) on top.
        interlace_ = raster != nullptr && raster->interlaced && (mode == 1 || mode == 4) ? 't' : 'p';
        fieldRows_ = g.fieldRows;
        // One picture per engine frame: a frame, or of a progressive source
        // two (one per field register), the second the one kept.
        rate_ = raster != nullptr ? raster->framesPerSecond / (raster->interlaced ? 1 : 2) : 25;
    }
    bool Open(uint32_t height) {
        if (req_.output == Output::kRaw) {
            raw_ = fopen(req_.out.c_str(), "wb");
            return raw_ != nullptr || Fail("cannot write %s: %s", req_.out.c_str(), strerror(errno));
        }
        if (req_.output != Output::kY4m) return true;
        return y4m_.Open(req_.out) &&
               y4m_.Header(static_cast<uint32_t>(g_.width), height, rate_, 1, interlace_, 1, fieldRows_ ? 2 : 1);
    }
    // FILE.raw: a frame slot's bytes as the engine wrote them, the slots
    // one after the other.
    bool WriteSlot(const uint8_t *slot) {
        if (fwrite(slot, 1, static_cast<size_t>(g_.slotBytes), raw_) == g_.slotBytes) {
            ++rawSlots_;
            return true;
        }
        return Fail("cannot write %s: %s", req_.out.c_str(), strerror(errno));
    }
    bool Write(const Picture &picture, int n) {
        if (req_.output == Output::kY4m) return y4m_.Frame(picture);
        const std::string path = files_ == 1 ? req_.out : NumberedPath(req_.out, n, files_ - 1);
        if (!WritePng(path, picture)) return false;
        written_.push_back(path);
        return true;
    }
    // The frame in a slot, as the output takes it; a stream whose picture
    // is one run of the slot's rows converts them as they lie.
    bool WriteFrame(const uint8_t *slot, int n) {
        if (req_.output == Output::kRaw) return WriteSlot(slot);
        if (req_.output != Output::kY4m || g_.layout.segments.size() != 1) return Write(PictureOf(slot, g_), n);
        const Segment &s = g_.layout.segments[0];
        return y4m_.FrameFromRows(slot + static_cast<size_t>(s.firstRow) * static_cast<size_t>(g_.pitch),
                                  g_.pitch * static_cast<int32_t>(s.rowStride), g_.bpp);
    }
    // Many PNG files, one per slot: compression is nearly all the work, so
    // several threads encode at once, each taking the next slot. Stops
    // handing out slots at the first failure; the files are listed in slot
    // order.
    template <class MakePicture>
    bool WriteFiles(int count, Picture::Kind kind, MakePicture make, Progress &progress, int shownBefore) {
        PreparePng(kind);
        std::atomic<int> next{0}, done{0};
        std::atomic<bool> failed{false};
        std::vector<char> ok(static_cast<size_t>(count), 0);
        auto work = [&](bool showing) {
            for (int f; !failed && (f = next++) < count;) {
                ok[static_cast<size_t>(f)] = WritePng(NumberedPath(req_.out, f, files_ - 1), make(f));
                if (!ok[static_cast<size_t>(f)]) failed = true;
                ++done;
                if (showing) progress.Show(shownBefore + done, "files");
            }
        };
        const unsigned workers = std::min(std::max(std::thread::hardware_concurrency(), 1u), kMaxPngThreads);
        std::vector<std::thread> helpers;
        for (unsigned i = 1; i < workers && static_cast<int>(i) < count; ++i) helpers.emplace_back(work, false);
        work(true);
        for (std::thread &t : helpers) t.join();
        for (int f = 0; f < count; ++f)
            if (ok[static_cast<size_t>(f)]) written_.push_back(NumberedPath(req_.out, f, files_ - 1));
        return !failed;
    }
    bool Close() {
        if (raw_ != nullptr) {
            const bool ok = fflush(raw_) == 0 && ferror(raw_) == 0;
            const int error = errno;
            const bool closed = fclose(raw_) == 0;
            raw_ = nullptr;
            if (!ok || !closed) return Fail("cannot write %s: %s", req_.out.c_str(), strerror(ok ? errno : error));
            return true;
        }
        return req_.output != Output::kY4m || y4m_.Close();
    }
    const std::vector<std::string> &written() const { return written_; }
    char interlace() const { return interlace_; }
    bool fieldRows() const { return fieldRows_; }
    uint32_t rawSlots() const { return rawSlots_; }
    uint32_t rate() const { return rate_; }

private:
    const Request &req_;
    const Geometry &g_;
    int files_;
    Y4mWriter y4m_;
    FILE *raw_ = nullptr;
    uint32_t rawSlots_ = 0;
    bool fieldRows_ = false;
    char interlace_ = 'p';
    uint32_t rate_ = 25;
    std::vector<std::string> written_;
};

Picture PictureOf(const uint8_t *slot, const Geometry &g) {
    Picture picture;
    picture.kind = PictureKindFor(g.bpp);
    picture.width = static_cast<uint32_t>(g.width);
    for (const Segment &s : g.layout.segments)
        AppendLines(picture, slot + static_cast<size_t>(s.firstRow) * static_cast<size_t>(g.pitch),
                    g.pitch * static_cast<int32_t>(s.rowStride), s.rows, g.bpp);
    return picture;
}

// ---- The capture, step by step --------------------------------------------------------

// SIGINT and SIGTERM stop a capture cleanly: the frames taken so far are
// checked, written and reported. The handlers are the tool's, installed for
// the capture only; the module and the simulator leave signals alone.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) { stopSignal = signal; }

class StopSignals {
public:
    StopSignals() {
        stopSignal = 0;
        int_ = std::signal(SIGINT, OnStopSignal);
        term_ = std::signal(SIGTERM, OnStopSignal);
    }
    ~StopSignals() {
        std::signal(SIGINT, int_ == SIG_ERR ? SIG_DFL : int_);
        std::signal(SIGTERM, term_ == SIG_ERR ? SIG_DFL : term_);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

private:
    void (*int_)(int);
    void (*term_)(int);
};

const char *SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

// One capture as it goes: what was asked, where the frames land, what came.
struct Capture {
    Capture(Board &b, const Request &r, const Raster *input) : board(b), req(r), raster(input) {}
    Board &board;
    const Request &req;
    const Raster *raster;  // the input's, nullptr without a signal
    int32_t mode = 0;      // the scan mode the module holds
    // What the module sees at the input, once it knows the standard.
    int32_t lock = 0, lines = 0, rate = 0;
    uint32_t fieldLines = 0;  // of the input (FieldLines), 0 without a raster
    Geometry g;
    bool interlacedSource = true;
    bool paired = false;  // scan mode 4: two frame indexes a slot
    int32_t slots = 0;
    uint32_t slotRows = 0;
    int files = 0;             // PNG files (or 1 stream) to write
    uint32_t pictureRows = 0;  // rows of picture in a slot
    // The outcome.
    int failedFrame = -1;
    int32_t stoppedAfter = -1;  // frames captured when a failed write or a signal ended the capture
    int stoppedBy = 0;          // the signal that stopped it, 0: none
    int32_t lastStatus = 0;
    std::string failure;  // why the frame failedFrame did not come, where the status does not say
    std::vector<Verdict> verdicts;
    bool written = true;
    uint64_t simNs = 0;
    double wallMs = 0;
    unsigned faults = 0;  // DMA writes outside the frame buffer
    VxSimDmaWindow engine = {};
    int32_t done = 0;  // frames captured
    uint32_t good = 0;
    int bad = -1;  // the first slot (frame) that failed its check
    // Every slot (frame) judged, and the first, the last and the first bad
    // one of them; verdicts holds the first kKeptVerdicts.
    uint32_t judged = 0;
    Verdict first, last, badOne;
    const char *unit = "slot";
};

// Standard, input, formats, scan mode, and what the source shows. kExitOk,
// or the status the command ends with (the error printed).
int SetUpInput(Capture &c) {
    Board &board = c.board;
    const Request &req = c.req;
    const BoardInfo &info = board.info();
    // A board that takes a high-definition raster as standard 2 (the 4105)
    // takes it from its line and frame totals.
    const int32_t standard = StandardFor(info.boardType, board.options().source);
    if (standard >= 0 && VideoParam(board, VP_VIDEO_STANDARD, standard) == VX_UNSUPPORTED) {
        Fail("board type %d does not take video standard %d (SetVideoParam returned -1)", info.boardType, standard);
        return kExitCapture;
    }
    if (standard == 2 && c.raster != nullptr) {
        CaptureParam(board, CP_LINE_TOTAL, c.raster->lineTotal);
        CaptureParam(board, CP_FRAME_TOTAL, c.raster->frameTotal);
    }
    VideoParam(board, VP_INPUT_SOURCE, req.hasInput ? req.input : info.inputSource);
    // The format the bridge writes, then the one the buffer is said to hold.
    if (VideoParam(board, VP_CAPTURE_FORMAT, req.format->code) == VX_REFUSED ||
        CaptureParam(board, CP_BUFFER_FORMAT, req.format->code) == VX_REFUSED) {
        Fail("the module refused format %s (%d) on this board", req.format->name, req.format->code);
        return kExitCapture;
    }
    if (req.hasScanMode) CaptureParam(board, CP_SCAN_MODE, req.scanMode);
    c.mode = info.scanMode;

    // What the source shows.
    if (!req.picture.empty() && c.raster != nullptr) {
        const uint32_t width = static_cast<uint32_t>(c.raster->width);
        const uint32_t height = static_cast<uint32_t>(c.raster->height);
        std::vector<uint8_t> rgb;
        if (!LoadPicture(req.picture, width, height, rgb)) return kExitUsage;
        vxsim_video_set_picture(board.simId(), rgb.data(), width, height);
    }
    vxsim_video_set_marker(board.simId(), req.marker ? 1 : 0);
    return kExitOk;
}

void ReadInput(Capture &c) {
    c.lock = SignalParam(c.board, SP_SIGNAL_LOCK);
    c.lines = SignalParam(c.board, SP_LINE_COUNT);
    c.rate = SignalParam(c.board, SP_FIELD_RATE);
}

// The buffer window: the module's active size, at most the input's
// picture, as far as the module's window takes it (SetTargetRect stores
// it, the update clips it). Scan mode 3 puts the second field half the
// rectangle down: an even height keeps that on a row. Returns the
// rectangle; perField is 2 where the module gives each field half its
// lines (half height, scan mode 3), else 1.
RECT FitWindow(Capture &c, int32_t &perField) {
    Board &board = c.board;
    const BoardInfo &info = board.info();
    const int32_t mode = c.mode;
    int32_t activeWidth = static_cast<int32_t>(info.activeSize & 0xFFFF);
    int32_t activeHeight = static_cast<int32_t>(info.activeSize >> 16);
    if (c.raster != nullptr) {
        activeWidth = std::min(activeWidth, c.raster->width);
        activeHeight = std::min(activeHeight, c.raster->height);
    }
    if (mode == 3) activeHeight &= ~1;
    RECT window = ApplyRect(board, RECT{0, 0, activeWidth, activeHeight});
    const bool halved = (info.halfHeight & 0xFFFF) == 1 && mode != 0 && mode != 3;
    // A field holds only so many lines below the window's start: where the
    // window asks more (one field of a frame-high raster in scan mode 0),
    // the rectangle is made as high as the field can fill.
    const uint32_t fieldLines = c.fieldLines;
    for (int pass = 0; c.raster != nullptr && pass < 4; ++pass) {
        const VxSimDmaWindow w = EngineWindow(board);
        const int32_t rows = window.bottom - window.top;
        if (w.lines == 0 || w.vStart >= fieldLines || w.lines <= fieldLines - w.vStart || rows <= 0) break;
        const uint32_t excess = w.lines - (fieldLines - w.vStart);
        int32_t cut =
            static_cast<int32_t>((static_cast<uint64_t>(excess) * static_cast<uint32_t>(rows) + w.lines - 1) / w.lines);
        int32_t height = rows - std::max(cut, 1);
        if (mode == 3) height &= ~1;
        if (height <= 0) break;
        window = ApplyRect(board, RECT{window.left, window.top, window.right, window.top + height});
    }

    // The probed bridge of the RGB boards counts lines in twos (4201) or
    // fours (4202): a rectangle whose field lines are no multiple of that
    // is lowered to one, so that the bridge writes every line asked.
    const bool lineUnits = board.options().bridge == VXSIM_BRIDGE_PROBED && TypeOf(info.boardType).probedVUnit > 1;
    perField = halved || mode == 3 ? 2 : 1;
    if (lineUnits) {
        const VxSimDmaWindow w = EngineWindow(board);
        const int32_t rows = window.bottom - window.top;
        const int32_t asked = rows / perField;
        if (w.lines > 0 && static_cast<int32_t>(w.lines) < asked)
            window = ApplyRect(board, RECT{window.left, window.top, window.right,
                                           window.top + static_cast<int32_t>(w.lines) * perField});
    }
    return window;
}

// The picture's geometry and the frame slots in host memory, as high as
// the scan mode fills them: scan mode 4 puts two frame indexes into one
// slot; a continuous capture runs into one slot. kExitOk, or the status
// the command ends with (the error printed).
int PlanSlots(Capture &c, const RECT &window, int32_t perField) {
    const Request &req = c.req;
    Geometry &g = c.g;
    g.width = window.right - window.left;
    g.height = window.bottom - window.top;
    g.bpp = c.board.info().bufferTarget.bytesPerPixel;
    if (g.width <= 0 || g.height <= 0 || g.height > INT16_MAX || g.bpp == 0) {
        Fail("no capture window: the module made it %s, %u bytes per pixel", RectText(window).c_str(), g.bpp);
        return kExitCapture;
    }
    g.pitch = g.width * static_cast<int32_t>(g.bpp);
    // The module halves the window's lines for half height, and in scan mode
    // 3 gives each field its half of the window.
    g.fieldLinesAsked = static_cast<uint32_t>(g.height / perField);
    c.interlacedSource = c.raster == nullptr || c.raster->interlaced;
    g.fieldRows = c.raster != nullptr && c.raster->interlaced && c.mode != 1 && c.mode != 4;

    c.paired = c.mode == 4 && req.continuous == 0;
    c.slots = req.continuous != 0 ? 1 : c.paired ? (req.frames + 1) / 2 : req.frames;
    g.layout = LayoutFor(c.mode, g.fieldLinesAsked, static_cast<uint32_t>(g.height), c.interlacedSource,
                         c.paired && req.frames > 1);
    c.slotRows = std::max<uint32_t>(g.layout.slotRows, 1);
    g.slotBytes = static_cast<uint64_t>(g.pitch) * c.slotRows;
    if (g.slotBytes * static_cast<uint64_t>(c.slots) > kMaxBufferBytes) {
        Fail("%d frame slots of %u bytes do not fit in %u MiB of host memory (--frames %llu at most here)",
             static_cast<int>(c.slots), static_cast<unsigned>(g.slotBytes),
             static_cast<unsigned>(kMaxBufferBytes >> 20),
             static_cast<unsigned long long>(kMaxBufferBytes / g.slotBytes * (c.paired ? 2 : 1)));
        return kExitUsage;
    }
    c.files = req.output != Output::kPng ? 1 : req.strip ? 1 : req.continuous != 0 ? req.continuous : c.slots;
    for (const Segment &s : g.layout.segments) c.pictureRows += s.rows;
    c.unit = req.continuous != 0 ? "frame" : "slot";
    return kExitOk;
}

// The host record points the module at the frame slots.
void AimAtSlots(Capture &c, const DmaBuffer &buffer) {
    BoardInfo &info = c.board.record();
    info.bufferTarget.baseAddress = buffer.bus();
    info.bufferTarget.pitch = c.g.pitch;
    info.bufferTarget.height = static_cast<int16_t>(c.slotRows);
    info.bufferFrames = c.slots;
    info.liveFlag = 1;
    info.captureStart = c.req.continuous != 0 ? 255 : 1;
    info.irqCapture = c.req.irq ? 64 : 0;
}

const uint8_t *SlotOf(const Capture &c, const DmaBuffer &buffer, int32_t s) {
    return buffer.data() + c.g.slotBytes * static_cast<uint64_t>(s);
}

// One CaptureSingleTo per frame, each awaited.
void CaptureEach(Capture &c, Progress &progress) {
    for (int32_t i = 0; i < c.req.frames; ++i) {
        if (stopSignal != 0) {
            progress.Clear();
            c.stoppedBy = stopSignal;
            c.stoppedAfter = i;
            break;
        }
        c.board.BeginCall("CaptureSingleTo(1, %d)", i);
        const int32_t started = CaptureSingleTo(c.board.handle(), 1, i);
        c.board.EndCall("%d", started);
        if (started != 1) {
            progress.Clear();
            Fail("CaptureSingleTo(1, %d) returned %d", i, started);
            c.failedFrame = i;
            break;
        }
        if (!WaitCaptured(c.board, c.lastStatus)) {
            c.failedFrame = i;
            break;
        }
        progress.Show(i + 1, "frames");
    }
}

// A continuous capture's frames are judged as they come, each against the
// one before; only the first kKeptVerdicts are kept (for --json), so that a
// capture that streams for days holds no more than that.
constexpr size_t kKeptVerdicts = 1000;

void Tally(Capture &c, Verdict v) {
    const uint32_t step = c.interlacedSource ? 1 : 2;
    if (c.judged > 0 && v.problem.empty() && v.any && c.last.any && v.frame != c.last.frame + step)
        v.problem = "holds frame " + std::to_string(v.frame) + " after frame " + std::to_string(c.last.lastFrame) +
                    " (frames lost)";
    if (v.problem.empty())
        ++c.good;
    else if (c.bad < 0)
        c.bad = static_cast<int>(c.judged), c.badOne = v;
    if (c.verdicts.size() < kKeptVerdicts) c.verdicts.push_back(v);
    if (c.judged == 0) c.first = v;
    c.last = v;
    ++c.judged;
}

// One continuous capture into slot 0; each frame is taken out of the slot
// when the engine has written its last field, before the next frame's
// first field ends. The simulator's board tells the host when by its
// engine's frame count; a board reached through VFIO by its field edges
// (host/frame_edges.h), the module's signal events. False when the stream
// could not be opened.
bool CaptureContinuous(Capture &c, const DmaBuffer &buffer, Sink &sink, Progress &progress, bool real) {
    Board &board = c.board;
    if (!sink.Open(c.pictureRows)) return false;
    board.BeginCall("CaptureSingleTo(1, 0)");
    const int32_t started = CaptureSingleTo(board.handle(), 1, 0);
    board.EndCall("%d", started);
    const bool edges = board.real();
    vxhost::FrameEdges frameEdges;
    vxhost::FrameEdgesStart(frameEdges, board.handle());
    uint32_t seen = edges ? 0 : vxsim_dma_frames(board.simId());
    for (int32_t i = 0; i < c.req.continuous && started == 1; ++i) {
        bool landed = false;
        if (edges) {
            landed = stopSignal == 0 && vxhost::WaitFrameLanded(frameEdges, kEdgeLimitMs);
        } else {
            const uint64_t start = vxsim_now_ns();
            const auto frameWall = std::chrono::steady_clock::now();
            while (vxsim_dma_frames(board.simId()) == seen && !TimedOut(board, start, frameWall) && stopSignal == 0)
                Poll(board, real);
            const uint32_t now = vxsim_dma_frames(board.simId());
            landed = now != seen;
            seen = now;
        }
        if (stopSignal != 0 && !landed) {
            progress.Clear();
            c.stoppedBy = stopSignal;
            c.stoppedAfter = i;
            break;
        }
        if (!landed) {
            c.lastStatus = GetCaptureStatus(board.handle());
            if (edges)
                c.failure = "no field edge within " + std::to_string(kEdgeLimitMs) +
                            " ms (WaitSignalEvent): only an interlaced input on a bridge that shows its field "
                            "parity tells a host when a frame has landed";
            c.failedFrame = i;
            break;
        }
        Tally(c, VerifySlot(buffer.data(), c.g.pitch, c.g.bpp, c.g.layout));
        c.written = sink.WriteFrame(buffer.data(), i);
        progress.Show(i + 1, "frames");
        if (!c.written) {
            // Nothing would keep the frames that follow (a full disk, a file
            // at its size limit): the capture ends with the frame it lost.
            progress.Clear();
            c.stoppedAfter = i + 1;
            break;
        }
    }
    if (started != 1) {
        progress.Clear();
        Fail("CaptureSingleTo(1, 0) returned %d", started);
        c.failedFrame = 0;
    }
    return true;
}

// The frames, timed; StopCapture; then the stored lines of each frame
// slot. False when the capture could not start its stream.
bool TakeFrames(Capture &c, const DmaBuffer &buffer, Sink &sink, Progress &progress) {
    const size_t faultsBefore = vxsim_fault_count();
    const uint64_t simStart = HostNowNs(c.board);
    const auto wallStart = std::chrono::steady_clock::now();
    const bool real = vxsim_clock_mode() == VXSIM_CLOCK_REAL;
    if (c.req.continuous == 0)
        CaptureEach(c, progress);
    else if (!CaptureContinuous(c, buffer, sink, progress, real))
        return false;
    c.simNs = HostNowNs(c.board) - simStart;
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - wallStart;
    c.wallMs = wall.count();
    c.board.BeginCall("StopCapture");
    const int32_t stopped = StopCapture(c.board.handle());
    c.board.EndCall("%d", stopped);
    c.faults = static_cast<unsigned>(vxsim_fault_count() - faultsBefore);
    c.engine = EngineWindow(c.board);

    c.done = c.failedFrame >= 0 ? c.failedFrame : c.stoppedAfter >= 0 ? c.stoppedAfter : c.req.frames;
    if (c.req.continuous == 0)
        for (int32_t s = 0; s < (c.paired ? (c.done + 1) / 2 : c.done); ++s)
            c.verdicts.push_back(VerifySlot(SlotOf(c, buffer, s), c.g.pitch, c.g.bpp, c.g.layout));
    return true;
}

// The verdict: every slot's lines, and the frames in order. An engine
// frame of a progressive source is two source frames, one per field
// register.
void Judge(Capture &c) {
    const bool continuous = c.req.continuous != 0;
    if (continuous) return;  // judged as the frames came (Tally)
    const uint32_t continuousStep = c.interlacedSource ? 1 : 2;
    std::vector<Verdict> &verdicts = c.verdicts;
    for (size_t i = 0; i < verdicts.size(); ++i) {
        const bool inOrder = i == 0 || !verdicts[i].any || !verdicts[i - 1].any ||
                             (continuous ? verdicts[i].frame == verdicts[i - 1].frame + continuousStep
                                         : verdicts[i].frame > verdicts[i - 1].lastFrame);
        if (verdicts[i].problem.empty() && !inOrder) {
            verdicts[i].problem = "holds frame " + std::to_string(verdicts[i].frame) + " after frame " +
                                  std::to_string(verdicts[i - 1].lastFrame) +
                                  (continuous ? " (frames lost)" : " (out of order)");
        }
        if (verdicts[i].problem.empty())
            ++c.good;
        else if (c.bad < 0)
            c.bad = static_cast<int>(i);
    }
    c.judged = static_cast<uint32_t>(verdicts.size());
    if (!verdicts.empty()) c.first = verdicts.front(), c.last = verdicts.back();
    if (c.bad >= 0) c.badOne = verdicts[static_cast<size_t>(c.bad)];
}

// The report as text.
void PrintReport(const Capture &c) {
    const Request &req = c.req;
    const Geometry &g = c.g;
    KeyLine("signal", "%s, %s lines, %s fields/s (%s input)",
            c.lock == 1   ? "locked"
            : c.lock == 0 ? "not locked"
                          : "lock unknown",
            Answer(c.lines).c_str(), Answer(c.rate).c_str(), SourceName(c.board.options().source));
    KeyLine("picture", "%d x %u %s (CP_BUFFER_FORMAT %d, %u byte%s per pixel), pitch %d", g.width, c.pictureRows,
            req.format->name, req.format->code, g.bpp, g.bpp == 1 ? "" : "s", g.pitch);
    KeyLine("scan mode", "%d, %s", c.mode,
            req.continuous != 0 ? "continuous"
            : req.irq           ? "interrupt-driven"
                                : "polled");
    if (req.endless)
        KeyLine("frames", "%d, continuous into 1 slot until stopped", c.done);
    else if (req.continuous != 0)
        KeyLine("frames", "%d of %d, continuous into 1 slot", c.done, req.frames);
    else
        KeyLine("frames", "%d of %d into %d slot%s", c.done, req.frames, c.slots, c.slots == 1 ? "" : "s");
    KeyLine("time", "%.3f ms simulated, %.3f ms wall", Ms(c.simNs), c.wallMs);
    KeyLine("dma faults", "%u", c.faults);
}

void PrintVerified(const Capture &c) {
    if (!c.req.marker && c.board.real()) {
        KeyLine("verified", "unchecked (a board's picture carries no test marker; --marker on looks for one)");
    } else if (!c.req.marker) {
        KeyLine("verified", "unchecked (--marker off: the lines carry no marker)");
    } else if (c.judged == 1) {
        const Verdict &v = c.first;
        if (v.any)
            KeyLine("verified", "%u/%u lines, frame %u, %s", v.verified, v.lines, v.frame, c.g.layout.fields);
        else
            KeyLine("verified", "0/%u lines, no marker found", v.lines);
    } else if (c.judged > 1) {
        KeyLine("verified", "%u of %u %ss, %u lines each, frames %u to %u, %s", c.good, c.judged, c.unit, c.pictureRows,
                c.first.frame, c.last.lastFrame, c.g.layout.fields);
    }
}

// The same facts as one JSON object with --json, the check per slot.
void FillJson(Json &o, const Capture &c) {
    const Request &req = c.req;
    const Geometry &g = c.g;
    o["signalLock"] = c.lock, o["lineCount"] = c.lines, o["fieldRate"] = c.rate;
    o["source"] = SourceName(c.board.options().source);
    o["width"] = g.width, o["height"] = c.pictureRows, o["format"] = req.format->name;
    o["bytesPerPixel"] = g.bpp, o["pitch"] = g.pitch, o["scanMode"] = c.mode;
    o["capture"] = req.continuous != 0 ? "continuous" : req.irq ? "interrupt-driven" : "polled";
    o["irq"] = req.irq, o["frames"] = c.done, o["slots"] = c.slots;
    o["framesRequested"] = req.endless ? Json() : Json(req.frames);
    o["stoppedBy"] = c.stoppedBy != 0 ? Json(SignalName(c.stoppedBy)) : Json();
    o["simulatedMs"] = Ms(c.simNs), o["wallMs"] = c.wallMs, o["dmaFaults"] = c.faults;
    const std::string units = c.unit + std::string("s");
    Json check = {{"checked", req.marker},
                  {"layout", g.layout.fields},
                  {"good", c.good},
                  {"of", c.judged},
                  {"ok", req.marker && c.bad < 0 && c.judged > 0},
                  {units, Json::array()}};
    for (const Verdict &v : c.verdicts) {
        Json one = {{"lines", v.lines}, {"verified", v.verified}};
        if (v.any) one["frame"] = v.frame, one["lastFrame"] = v.lastFrame;
        one["problem"] = v.problem.empty() ? Json(nullptr) : Json(v.problem);
        check[units].push_back(one);
    }
    o["verified"] = check;
    o["files"] = Json::array();
}

// The pictures of a one-shot capture: one file per slot, one strip of them
// all, or the stream.
void WritePictures(Capture &c, const DmaBuffer &buffer, Sink &sink, Progress &progress) {
    const Request &req = c.req;
    // Stopped early: the slots that were filled.
    const int32_t filled = c.paired ? (c.done + 1) / 2 : c.done;
    if (c.stoppedBy != 0 && !req.strip)
        c.files = std::min(c.files, req.output == Output::kPng ? filled : std::min(filled, 1));
    if (req.output == Output::kRaw) {
        c.written = sink.Open(c.pictureRows);
        for (int32_t s = 0; s < filled && c.written; ++s) c.written = sink.WriteSlot(SlotOf(c, buffer, s));
        return;
    }
    if (req.output == Output::kY4m) c.written = sink.Open(c.pictureRows);
    const int32_t perFile = req.strip ? c.slots : 1;
    const bool manyFiles = req.output == Output::kPng && perFile == 1 && c.files > 1;
    if (manyFiles)
        c.written = sink.WriteFiles(
            c.files, PictureKindFor(c.g.bpp), [&](int32_t f) { return PictureOf(SlotOf(c, buffer, f), c.g); }, progress,
            req.frames);
    for (int32_t f = 0; f < c.files && c.written && !manyFiles; ++f) {
        Picture picture;
        picture.kind = PictureKindFor(c.g.bpp);
        picture.width = static_cast<uint32_t>(c.g.width);
        for (int32_t s = f * perFile; s < (f + 1) * perFile; ++s) {
            const Picture one = PictureOf(SlotOf(c, buffer, s), c.g);
            picture.rows.insert(picture.rows.end(), one.rows.begin(), one.rows.end());
            picture.height += one.height;
        }
        if (req.output == Output::kY4m && req.strip) break;
        c.written = sink.Write(picture, f);
        progress.Show(req.frames + f + 1, "files");
    }
    if (req.output == Output::kY4m)
        for (int32_t s = 1; s < std::min(c.slots, filled) && c.written; ++s)
            c.written = sink.Write(PictureOf(SlotOf(c, buffer, s), c.g), s);
}

// A pixel's bytes in a slot, as the engine writes them.
const char *RawPixels(uint32_t bpp) {
    switch (bpp) {
    case 1: return "1 byte grey a pixel";
    case 2: return "2 bytes grey a pixel, 10 bits, low byte first";
    case 3: return "3 bytes B, G, R a pixel";
    default: return "4 bytes B, G, R, 0 a pixel";
    }
}

// What was written, as text and in the JSON object.
void PrintWritten(const Capture &c, const Sink &sink, Json *json) {
    const Request &req = c.req;
    for (const std::string &path : sink.written()) {
        KeyLine("wrote", "%s", path.c_str());
        if (json != nullptr) (*json)["files"].push_back(path);
    }
    // A stream cut short is not reported as written: the error said how far
    // it got.
    if (req.output == Output::kRaw && c.written) {
        // What a reader needs to take the slots apart.
        KeyLine("wrote", "%s (%u slot%s of %llu bytes: %u rows of pitch %d, %s as the engine wrote it)",
                req.out.c_str(), sink.rawSlots(), sink.rawSlots() == 1 ? "" : "s",
                static_cast<unsigned long long>(c.g.slotBytes), c.slotRows, c.g.pitch, RawPixels(c.g.bpp));
        if (json != nullptr)
            (*json)["raw"] = {{"path", req.out},          {"slots", sink.rawSlots()},    {"slotBytes", c.g.slotBytes},
                              {"rows", c.slotRows},       {"pitch", c.g.pitch},          {"width", c.g.width},
                              {"bytesPerPixel", c.g.bpp}, {"pixels", RawPixels(c.g.bpp)}};
        return;
    }
    if (req.output != Output::kY4m || !c.written) return;
    KeyLine("wrote", "%s (YUV4MPEG2 %d x %u, %u frames/s, %s, sample aspect %s, %d frame%s)",
            req.out == "-" ? "standard output" : req.out.c_str(), c.g.width, c.pictureRows, sink.rate(),
            sink.interlace() == 't' ? "interlaced, top field first" : "progressive",
            sink.fieldRows() ? "1:2 (a row a field line)" : "1:1", c.done, c.done == 1 ? "" : "s");
    if (json != nullptr)
        (*json)["stream"] = {{"path", req.out},
                             {"width", c.g.width},
                             {"height", c.pictureRows},
                             {"framesPerSecond", sink.rate()},
                             {"interlace", std::string(1, sink.interlace())},
                             {"sampleAspect", sink.fieldRows() ? "1:2" : "1:1"},
                             {"frames", c.done}};
}

// The exit status: the pictures not written, DMA writes outside the
// buffer, a slot that failed its check (with its cause where known).
int Conclude(const Capture &c, Json *json) {
    if (!c.written) return kExitOutput;
    if (c.faults != 0) {
        FlushStdout();
        Fail("%u DMA write%s outside the frame buffer", c.faults, c.faults == 1 ? "" : "s");
        return kExitCapture;
    }
    if (c.req.marker && c.bad >= 0) {
        FlushStdout();
        const std::string causes =
            Causes(c.board, c.engine, c.g.width, c.fieldLines, c.g.fieldLinesAsked, c.g.bpp, c.g.layout, c.raster);
        std::string where = c.judged > 1 ? std::string(c.unit) + " " + std::to_string(c.bad) + " " : "";
        if (json != nullptr) (*json)["verified"]["cause"] = causes.empty() ? Json(nullptr) : Json(causes);
        Fail("picture not verified: %s%s%s%s", where.c_str(), c.badOne.problem.c_str(), causes.empty() ? "" : ": ",
             causes.c_str());
        return kExitCapture;
    }
    return kExitOk;
}

int Run(Board &board, const Invocation &inv) {
    Request req;
    if (!Parse(inv, req)) return kExitUsage;
    // A board's input carries no test picture: its lines are checked for
    // the markers only when asked (a simulated kernel's board has them).
    if (board.real() && inv.Value("--marker").empty()) req.marker = false;
    Capture c(board, req, RasterOf(board.options().source));
    c.fieldLines = c.raster != nullptr ? FieldLines(*c.raster) : 0;
    int status = SetUpInput(c);
    if (status != kExitOk) return status;
    ReadInput(c);
    int32_t perField = 1;
    const RECT window = FitWindow(c, perField);
    status = PlanSlots(c, window, perField);
    if (status != kExitOk) return status;

    DmaBuffer buffer;
    if (!buffer.Allocate(board, static_cast<size_t>(c.g.slotBytes * static_cast<uint64_t>(c.slots))))
        return kExitCapture;
    AimAtSlots(c, buffer);
    Sink sink(req, c.g, c.raster, c.mode, c.files);
    Progress progress(req.endless ? 0 : req.frames, req.output == Output::kPng ? c.files : 0);
    StopSignals signals;
    if (!TakeFrames(c, buffer, sink, progress)) return kExitOutput;

    progress.Clear();
    PrintReport(c);
    if (c.stoppedBy != 0)
        KeyLine("stopped", "by %s after %d frame%s", SignalName(c.stoppedBy), c.done, c.done == 1 ? "" : "s");
    Judge(c);
    PrintVerified(c);
    Json *json = JsonObject();
    if (json != nullptr) FillJson(*json, c);
    if (c.failedFrame >= 0) {
        FlushStdout();
        if (!c.failure.empty())
            Fail("frame %d not captured: %s", c.failedFrame, c.failure.c_str());
        else if (c.lastStatus != 0)
            Fail("frame %d not captured: %s after %.0f ms of simulated time%s", c.failedFrame,
                 req.continuous != 0 ? "no frame written"
                                     : ("GetCaptureStatus still " + std::to_string(c.lastStatus)).c_str(),
                 Ms(kFrameLimitNs), c.lock == 0 ? " (no signal at the input)" : "");
        return kExitCapture;
    }
    // A continuous capture wrote its frames as they came.
    if (req.continuous == 0) WritePictures(c, buffer, sink, progress);
    c.written = sink.Close() && c.written;
    progress.Clear();
    FlushStdout();
    PrintWritten(c, sink, json);
    status = Conclude(c, json);
    // A signal is how a capture without a count ends; one that cut a
    // counted capture short ends it as the shell reports a signal.
    if (status != kExitOk || c.stoppedBy == 0 || req.endless) return status;
    return 128 + c.stoppedBy;
}

}  // namespace

extern const Command kCaptureCommand = {
    "capture",
    "--out FILE",
    "capture frames, check them, write PNG or y4m",
    "Captures frames from the simulated input as a host does: allocates the frame\n"
    "slots in host memory (the window's width x bytes per pixel a line, as many\n"
    "lines as the scan mode stores) and registers them with the simulator's DMA\n"
    "engine; sets the video standard for the input (625i 0, 525i 1; 750p and\n"
    "1125i: 3 on the 4104, 2 on the 4105), the input, the capture format and the\n"
    "buffer format; stores the active raster as the buffer rectangle, no higher\n"
    "than a field can fill below the window's start; then per frame\n"
    "CaptureSingleTo(1, N) and GetCaptureStatus until it returns 0, and\n"
    "StopCapture. Every stored line is then checked against the test picture's\n"
    "marker (frame, field, line): a line without picture, an all-black frame or\n"
    "markers out of order fail the capture with the cause where it is known, and\n"
    "so do a frame not done after 1 s of simulated time and a DMA write outside\n"
    "the buffer (exit 2; the pictures are still written). A picture or stream that\n"
    "cannot be written in full (a full disk) is an error naming the file (exit 4),\n"
    "never reported as written; a continuous capture ends at the first frame it\n"
    "cannot write. SIGINT or SIGTERM stops a capture cleanly: the frames taken\n"
    "are checked, written and reported; exit 130 or 143 when that cut a capture\n"
    "with a count short.\n"
    "\n"
    "Scan modes: 0 (and 5 and above) one field, field-high (the second field\n"
    "overwrites the first); 1 fields interleaved; 2 one field on every other row;\n"
    "3 the fields one above the other; 4 interleaved, two frame indexes a slot.\n"
    "\n"
    "Capture options:\n"
    "  --out FILE         FILE.png: one PNG per frame slot (FILE-N.png, N\n"
    "                     zero-padded, when there are several); FILE.y4m or -:\n"
    "                     a YUV4MPEG2 stream (4:2:0; rate of the input;\n"
    "                     interlaced in scan modes 1 and 4; sample aspect 1:2\n"
    "                     where a row is a field's line) to the file or standard\n"
    "                     output, not a terminal (the report then goes to\n"
    "                     standard error); FILE.raw: each slot's bytes as the\n"
    "                     engine wrote them, one slot after the other. Any other\n"
    "                     extension is refused. (required)\n"
    "  --format F         rgb24, rgb32, gray8 or gray10 (10 bits in 16, plain\n"
    "                     bridge; default rgb24)\n"
    "  --input N          input source value (default: the module's after the\n"
    "                     standard)\n"
    "  --scan-mode N      scan mode (default: the module's)\n"
    "  --irq              interrupt-driven (irqCapture 64) instead of polled\n"
    "  --frames N         frames, one CaptureSingleTo each into slot N (default\n"
    "                     1): at most 10000, and as many slots as fit in 512 MiB\n"
    "                     of host memory: 404 of 768 x 576 rgb24, 303 rgb32, 682\n"
    "                     of 640 x 480 rgb24, 86 of 1920 x 1080 rgb24 (scan mode\n"
    "                     4: twice as many)\n"
    "  --continuous [N]   one continuous capture (captureStart 255) of N frames\n"
    "                     (1-1000000) into one slot, each taken out as it\n"
    "                     arrives; without N, until SIGINT (Ctrl-C) or SIGTERM\n"
    "                     stops it (a stream: --out FILE.y4m, - or FILE.raw)\n"
    "  --strip            one PNG with the slots one below the other\n"
    "  --picture FILE     the source shows this image (PNG or JPEG, or another\n"
    "                     format stb_image reads), scaled to the raster, instead\n"
    "                     of colour bars\n"
    "  --marker on|off    the per-line marker the check reads (default on); off\n"
    "                     leaves the picture unchecked\n",
    {
        {"--out", "FILE", kWritesFile},
        {"--format", "F"},
        {"--input", "N"},
        {"--scan-mode", "N"},
        {"--irq", nullptr},
        {"--frames", "N"},
        {"--continuous", "N", kOptionalValue},
        {"--strip", nullptr},
        {"--picture", "FILE"},
        {"--marker", "on|off"},
    },
    Check,
    Run,
};

}  // namespace vxtb
