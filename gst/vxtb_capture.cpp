// vxtbsrc's board session (vxtb_capture.h).
#include "vxtb_capture.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

#include "vxbus.h"

namespace vxgst {

const Format kFormats[4] = {
    {"rgb24", 1, "BGR", 3},
    {"rgb32", 4, "BGRx", 4},
    {"gray8", 14, "GRAY8", 1},
    {"gray10", 15, "GRAY16_LE", 2},
};

namespace {

const Source kSources[] = {
    {VXSIM_SOURCE_625I, "625i", 768, 576, 945, 625, true, 50},
    {VXSIM_SOURCE_525I, "525i", 640, 480, 788, 525, true, 60},
    {VXSIM_SOURCE_750P, "750p", 1280, 720, 1650, 750, false, 60},
    {VXSIM_SOURCE_1125I, "1125i", 1920, 1080, 2200, 1125, true, 60},
    {VXSIM_SOURCE_NONE, "none", 0, 0, 0, 0, true, 0},
};

// The simulator is one per process: the first session resets it, the
// others add their boards to it.
std::mutex gSessions;
int gOpen = 0;

bool StandardDefinition(int32_t type) { return type >= VX_TYPE_4101 && type <= VX_TYPE_4105; }

// How often the host looks at its memory for a buffer from a VFIO board:
// well inside the field period it has to re-aim the engine in.
constexpr uint32_t kLookMicros = 2000;
// The bytes of each sentinel row compared: the end of the row, the last
// the engine writes.
constexpr size_t kSentinelBytes = 64;
// A narrowed picture on the probed bridge of the decoder boards: the widest
// that its 8-bit width field holds in whole units of 32 pixels (rows of
// whole 32-bit words, GStreamer's row stride, and of the units libswscale
// writes a converted row in), and the most lines a field its 8-bit height
// field holds.
constexpr int32_t kNarrowWidth = 224;
constexpr int32_t kNarrowLines = 255;

// Whether the module's platform calls in this process reach the VFIO
// platform: they bind to the first library of the process that defines
// them, as this library's own references do.
bool ModuleOnVfio() {
    Dl_info platform = {}, vfio = {};
    return dladdr(reinterpret_cast<void *>(&Mem_ReadMapReg), &platform) != 0 &&
           dladdr(reinterpret_cast<void *>(&vxvfio_board_open), &vfio) != 0 && platform.dli_fbase == vfio.dli_fbase;
}

// The host's side of a continuous capture into `frames` slots of a
// picture's rows from bus address `bus`: the first buffer's frames only, no
// block list, no interrupt, both fields (an even frameCount keeps scan
// modes 0 and 2 on both).
void AimContinuous(BoardInfo &info, uint32_t bus, const Picture &p, int32_t frames) {
    info.bufferTarget.baseAddress = bus;
    info.bufferTarget.pitch = p.pitch;
    info.bufferTarget.height = static_cast<int16_t>(p.slotRows);
    info.bufferFrames = frames;
    info.secondBufferFrames = 0;
    info.secondBufferBase = 0;
    info.blockSize = 0;
    info.blockList = nullptr;
    info.captureStart = 255;
    info.irqCapture = 0;
    info.frameCount = 0;
}

}  // namespace

const Format *FormatByCaps(const std::string &caps) {
    for (const Format &f : kFormats)
        if (caps == f.caps) return &f;
    return nullptr;
}

const Format *FormatByName(const std::string &name) {
    for (const Format &f : kFormats)
        if (name == f.name) return &f;
    return nullptr;
}

const Source *SourceByName(const std::string &name) {
    for (const Source &s : kSources)
        if (name == s.name) return &s;
    return nullptr;
}

const Source *SourceByCode(int code) {
    for (const Source &s : kSources)
        if (code == s.code) return &s;
    return nullptr;
}

Session::~Session() { Close(); }

bool Session::Fail(const char *format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    error_ = text;
    return false;
}

bool Session::Open(const Settings &settings) {
    settings_ = settings;
    source_ = SourceByCode(settings.source);
    if (source_ == nullptr) return Fail("unknown source %d", settings.source);
    if (!settings.device.empty()) return OpenVfio();
    if (ModuleOnVfio())
        return Fail(
            "the module in this process reaches the VFIO platform (libvxbus-vfio.so is loaded first): the "
            "simulator's board needs a process without it");
    {
        std::lock_guard<std::mutex> lock(gSessions);
        if (gOpen++ == 0) vxsim_reset();
        owner_ = true;
        vxsim_set_clock_mode(settings.realClock ? VXSIM_CLOCK_REAL : VXSIM_CLOCK_VIRTUAL);
    }
    faultsSeen_ = vxsim_fault_count();
    VxSimBoardConfig config;
    vxsim_board_config_default(&config);
    config.boardType = settings.type;
    config.bridge = settings.bridge;
    sim_ = vxsim_board_create(&config);
    if (sim_ < 0) return Fail("the simulator did not create board type %d", static_cast<int>(settings.type));
    vxsim_video_set_source(sim_, settings.source);
    for (const VxSimInjectedFault &f : settings.faults)
        if (vxsim_fault_inject(sim_, &f) < 0)
            return Fail("the simulator did not take fault %s", vxsim_fault_kind_name(f.kind));

    // The host record is large: off the stack, zeroed, as a host keeps it.
    info_ = new BoardInfo;
    memset(info_, 0, sizeof *info_);
    vxsim_board_fill_info(sim_, info_);
    handle_ = InitImageBoard(info_);
    if (handle_ == nullptr)
        return Fail("InitImageBoard returned NULL for board type %d on the %s bridge", static_cast<int>(settings.type),
                    settings.bridge == VXSIM_BRIDGE_PROBED ? "probed" : "plain");
    info_->ownerHandle = handle_;
    return Configure();
}

// A board behind vfio-pci: opened by its PCI address, the host's record
// filled by the platform, the board type the host's.
bool Session::OpenVfio() {
    if (!ModuleOnVfio())
        return Fail(
            "the module in this process reaches the simulator, not the VFIO platform: start the program with "
            "the VFIO platform loaded first (LD_PRELOAD=libvxbus-vfio.so, docs/gstreamer.md)");
    vfio_ = vxvfio_board_open(settings_.device.c_str());
    if (vfio_ < 0) return Fail("%s", vxvfio_error());
    info_ = new BoardInfo;
    memset(info_, 0, sizeof *info_);
    info_->boardType = settings_.type;
    if (vxvfio_board_fill_info(vfio_, info_) != 0) return Fail("%s", vxvfio_error());
    lastTick_ = GetTickCountVx();
    tickNs_ = 0;
    handle_ = InitImageBoard(info_);
    if (handle_ == nullptr)
        return Fail("InitImageBoard returned NULL for board type %d at %s", static_cast<int>(settings_.type),
                    settings_.device.c_str());
    info_->ownerHandle = handle_;
    return Configure();
}

// The standard, input and picture parameters, as a host sets them.
bool Session::Configure() {
    const Settings &settings = settings_;
    // The standard a host sets for the signal, as the board's description
    // gives it (-1: the board's own).
    const VxSimBoardType *described = vxsim_board_type_find(info_->boardType);
    const int32_t standard = settings.source >= 0 && settings.source < 5 ? described->standardFor[settings.source] : -1;
    if (standard >= 0 && SetVideoParam(handle_, VP_VIDEO_STANDARD, standard) == VX_UNSUPPORTED)
        return Fail("board type %d does not take video standard %d", static_cast<int>(info_->boardType),
                    static_cast<int>(standard));
    if (info_->boardType == VX_TYPE_4105 && standard == 2) {
        SetCaptureParam(handle_, CP_LINE_TOTAL, source_->lineTotal);
        SetCaptureParam(handle_, CP_FRAME_TOTAL, source_->frameTotal);
    }
    const int32_t input = settings.input >= 0 ? settings.input : info_->inputSource;
    const int32_t answer = SetVideoParam(handle_, VP_INPUT_SOURCE, input);
    if (answer == VX_UNSUPPORTED || answer == VX_REFUSED)
        return Fail("board type %d refused input %d (SetVideoParam returned %d)", static_cast<int>(info_->boardType),
                    static_cast<int>(input), static_cast<int>(answer));
    const struct {
        int32_t code, value;
        const char *name;
    } pictureParams[] = {{VP_BRIGHTNESS, settings.brightness, "brightness"},
                         {VP_CONTRAST, settings.contrast, "contrast"},
                         {VP_HUE, settings.hue, "hue"},
                         {VP_SATURATION, settings.saturation, "saturation"}};
    for (const auto &p : pictureParams) {
        if (p.value < 0) continue;
        const int32_t r = SetVideoParam(handle_, p.code, p.value);
        if (r == VX_UNSUPPORTED || r == VX_REFUSED)
            return Fail("board type %d refused %s %d (SetVideoParam returned %d)", static_cast<int>(info_->boardType),
                        p.name, static_cast<int>(p.value), static_cast<int>(r));
    }
    return true;
}

bool Session::Locked() { return handle_ != nullptr && GetSignalParam(handle_, SP_SIGNAL_LOCK) == 1; }

// Stores the buffer rectangle and has the module write its window; the
// rectangle as the module clipped it.
static RECT ApplyRect(BoardHandle *handle, const BoardInfo &info, RECT rect) {
    SetTargetRect(handle, 1, &rect);
    SetTargetRect(handle, 1, nullptr);
    return info.bufferTarget.targetRect;
}

static VxSimDmaWindow EngineWindow(int sim) {
    VxSimDmaWindow w = {};
    vxsim_dma_window(sim, &w);
    return w;
}

// The format on the board, the buffer rectangle fitted to what the bridge
// can fill, and what the frame slots then hold; or why they cannot hold a
// whole picture, from what the bridge was told (its window and pixel size
// against the buffer's), each cause with its code in docs/capture-matrix.md.
Picture Session::Fit(const Format &format) {
    Picture p = FitWindow(format, false);
    // The probed bridge of the decoder boards holds the window's width and
    // its lines per field in 8 bits each (W8, H8, docs/capture-matrix.md).
    // Where nothing else keeps the board from a picture, the picture is
    // narrowed to what those fields hold.
    if (!real() && settings_.bridge == VXSIM_BRIDGE_PROBED && StandardDefinition(info_->boardType)) {
        const std::string codes = p.refusal.substr(0, p.refusal.find(':'));
        bool fieldsOnly = !codes.empty();
        for (size_t at = 0; at < codes.size() && fieldsOnly; at += 3)
            fieldsOnly = codes.compare(at, 2, "W8") == 0 || codes.compare(at, 2, "H8") == 0;
        if (fieldsOnly) {
            Picture narrow = FitWindow(format, true);
            if (narrow.refusal.empty()) {
                narrow.narrowed = p.refusal;
                return narrow;
            }
        }
    }
    return p;
}

Picture Session::FitWindow(const Format &format, bool narrow) {
    Picture p;
    p.format = &format;
    const BoardInfo &info = *info_;
    const int32_t type = info.boardType;
    const bool probed = settings_.bridge == VXSIM_BRIDGE_PROBED;
    if (SetVideoParam(handle_, VP_CAPTURE_FORMAT, format.code) == VX_REFUSED ||
        SetCaptureParam(handle_, CP_BUFFER_FORMAT, format.code) == VX_REFUSED) {
        p.refusal = "R: the module refuses buffer format " + std::string(format.name) + " (" +
                    std::to_string(format.code) + ") on this board (SetCaptureParam returned -2)";
        return p;
    }
    if (settings_.scanMode >= 0) SetCaptureParam(handle_, CP_SCAN_MODE, settings_.scanMode);
    const int32_t mode = info.scanMode;
    const Source &src = *source_;

    int32_t activeWidth = std::min(static_cast<int32_t>(info.activeSize & 0xFFFF), src.width);
    int32_t activeHeight = std::min(static_cast<int32_t>(info.activeSize >> 16), src.height);
    const bool halved = (info.halfHeight & 0xFFFF) == 1 && mode != 0 && mode != 3;
    const int32_t perField = halved || mode == 3 ? 2 : 1;
    if (narrow) {
        activeWidth = std::min(activeWidth, kNarrowWidth);
        activeHeight = std::min(activeHeight, kNarrowLines * perField);
    }
    // A VFIO board's field found to hold fewer lines below the window's
    // start (Probe).
    const uint32_t probedLines = probedLines_[&format - kFormats];
    if (probedLines != 0) activeHeight = std::min(activeHeight, static_cast<int32_t>(probedLines) * perField);
    if (mode == 3) activeHeight &= ~1;
    RECT window = ApplyRect(handle_, info, RECT{0, 0, activeWidth, activeHeight});
    // A field holds only so many lines below the window's start: where the
    // window asks more, the rectangle is lowered until the field fills it.
    // What the bridge was told is read back from the simulator's board
    // only: a real board's window is the module's rectangle as it stands.
    const bool readBack = !real();
    const uint32_t fieldLines = static_cast<uint32_t>(src.interlaced ? src.frameTotal / 2 : src.frameTotal);
    for (int pass = 0; pass < 4 && readBack; ++pass) {
        const VxSimDmaWindow w = EngineWindow(sim_);
        const int32_t rows = window.bottom - window.top;
        if (w.lines == 0 || w.vStart >= fieldLines || w.lines <= fieldLines - w.vStart || rows <= 0) break;
        const uint32_t excess = w.lines - (fieldLines - w.vStart);
        const int32_t cut =
            static_cast<int32_t>((static_cast<uint64_t>(excess) * static_cast<uint32_t>(rows) + w.lines - 1) / w.lines);
        int32_t height = rows - std::max(cut, 1);
        if (mode == 3) height &= ~1;
        if (height <= 0) break;
        window = ApplyRect(handle_, info, RECT{window.left, window.top, window.right, window.top + height});
    }
    // The probed bridge of the RGB boards counts lines in twos (4201) or
    // fours (4202): the rectangle is lowered to a whole number of them.
    if (readBack && probed && (type == VX_TYPE_4201 || type == VX_TYPE_4202)) {
        const VxSimDmaWindow w = EngineWindow(sim_);
        const int32_t asked = (window.bottom - window.top) / perField;
        if (w.lines > 0 && static_cast<int32_t>(w.lines) < asked)
            window = ApplyRect(
                handle_, info,
                RECT{window.left, window.top, window.right, window.top + static_cast<int32_t>(w.lines) * perField});
    }

    p.width = window.right - window.left;
    const int32_t height = window.bottom - window.top;
    const uint32_t bpp = info.bufferTarget.bytesPerPixel;
    if (p.width <= 0 || height <= 0 || height > INT16_MAX || bpp == 0) {
        p.refusal = "the module made no capture window (" + std::to_string(p.width) + " x " + std::to_string(height) +
                    ", " + std::to_string(bpp) + " bytes per pixel)";
        return p;
    }
    p.pitch = p.width * static_cast<int32_t>(bpp);
    const uint32_t F = static_cast<uint32_t>(height / perField);

    std::vector<std::string> codes, why;
    const VxSimDmaWindow w = readBack ? EngineWindow(sim_) : VxSimDmaWindow{};
    const bool sd = StandardDefinition(type);
    if (readBack && w.width != static_cast<uint32_t>(p.width)) {
        codes.push_back(probed && sd ? "W8" : "W");
        why.push_back("the bridge's window is " + std::to_string(w.width) + " pixels wide, the picture " +
                      std::to_string(p.width) +
                      (probed && sd ? " (the probed bridge's width field is 8 bits: the module writes the width's low "
                                      "8 bits for this type)"
                                    : ""));
    }
    if (readBack && w.lines != F) {
        codes.push_back(probed && sd ? "H8" : "H");
        why.push_back("the bridge's window has " + std::to_string(w.lines) + " lines per field, the picture " +
                      std::to_string(F) + (probed && sd ? " (the probed bridge's height field is 8 bits)" : ""));
    }
    if (readBack && w.bytesPerPixel != bpp) {
        const bool noFormat = probed && (type == VX_TYPE_4104 || type == VX_TYPE_4105);
        codes.push_back(noFormat ? "F" : "BPP");
        why.push_back("the bridge writes " + std::to_string(w.bytesPerPixel) + " bytes per pixel into a buffer of " +
                      std::to_string(bpp) +
                      (noFormat ? " (the module sends the probed bridge no pixel format on types 4104 and 4105)"
                                : " (the module takes the format as already set and never sends it)"));
    }
    if (readBack && w.vStart + w.lines > fieldLines) {
        codes.push_back("V");
        why.push_back("the window runs past the end of the " + std::to_string(fieldLines) + "-line field");
    }

    const bool interleaved = mode == 1 || mode == 4;
    if (interleaved && !src.interlaced) {
        codes.push_back("PI");
        why.push_back("the source is progressive: scan mode " + std::to_string(mode) +
                      " interleaves the lines of two successive frames");
    }
    if (interleaved) {
        p.slotRows = 2 * F;
        p.segments = {{0, 1, 2 * F}};
        p.interleaved = true;
    } else if (mode == 2) {
        p.slotRows = 2 * F - 1;
        p.segments = {{0, 2, F}};
        p.fieldPerBuffer = true;
    } else if (mode == 3) {
        const uint32_t half = static_cast<uint32_t>(height) / 2;
        p.segments = {{0, 1, std::min(half, F)}, {half, 1, F}};
        p.slotRows = 2 * half;
        if (F > half) {
            codes.push_back("S3");
            why.push_back("scan mode 3 starts the second field half the window down, but each field is " +
                          std::to_string(F) + " lines high");
        }
        // Of a progressive source the two halves are two frames.
        if (!src.interlaced) p.unitsPerBuffer = 2;
    } else {
        p.slotRows = F;
        p.segments = {{0, 1, F}};
        p.fieldPerBuffer = true;
    }
    for (const Segment &s : p.segments) p.rows += s.rows;
    // Buffers per second: one per field where each buffer is one field, one
    // per frame index pair (two fields) otherwise.
    const uint32_t fieldsPerBuffer = p.fieldPerBuffer ? 1 : 2;
    p.rateNum = src.fieldsPerSecond;
    p.rateDen = fieldsPerBuffer;
    p.periodNs = 1000000000ull * fieldsPerBuffer / (src.fieldsPerSecond ? src.fieldsPerSecond : 1);
    if (!codes.empty()) {
        std::string text;
        for (size_t i = 0; i < codes.size(); ++i) text += (i ? "," : "") + codes[i];
        text += ":";
        for (size_t i = 0; i < why.size(); ++i) text += (i ? "; " : " ") + why[i];
        p.refusal = text;
    }
    return p;
}

std::vector<Picture> Session::Pictures() {
    std::vector<Picture> all;
    for (const Format &f : kFormats) {
        Picture p = Fit(f);
        // The simulator's board shows the window it was given; a real one
        // shows in memory how many of its lines a field fills.
        uint32_t lines = 0;
        if (real() && p.refusal.empty()) {
            if (!Probe(p, &lines))
                p.refusal = "the probe capture failed: " + error_;
            else if (lines == 0)
                p.refusal = "the board wrote no whole line of the " + std::to_string(p.width) + "-pixel window in " +
                            "a probe capture (the bridge's window is not what the module's rectangle says)";
            else if (lines < FieldLines(p)) {
                // Where each buffer is one field, both fields write the same
                // rows and memory shows the longer one's lines: of an odd
                // line count the second field ends a line sooner.
                const Source &src = *source_;
                if (p.fieldPerBuffer && src.interlaced && src.frameTotal % 2 == 1 && lines > 1) --lines;
                probedLines_[&f - kFormats] = lines;
                p = Fit(f);
            }
        }
        all.push_back(p);
    }
    return all;
}

// The lines of each field a picture asks the board for.
uint32_t Session::FieldLines(const Picture &p) {
    if (p.interleaved) return p.slotRows / 2;
    uint32_t lines = UINT32_MAX;
    for (const Segment &seg : p.segments) lines = std::min(lines, seg.rows);
    return lines;
}

// On a VFIO board: how many lines a field the board writes into the
// picture's window, found by a short continuous capture into one slot whose
// every row holds the sentinel. A field holds only so many lines below the
// window's start; the simulator's board shows that in the window it was
// given, a real board only in memory.
bool Session::Probe(const Picture &p, uint32_t *lines) {
    *lines = 0;
    const uint64_t bytes = static_cast<uint64_t>(p.pitch) * p.slotRows;
    VxVfioDma probe = {};
    if (bytes == 0 || bytes > UINT32_MAX || vxvfio_dma_alloc(vfio_, static_cast<uint32_t>(bytes), &probe) != 0)
        return Fail("%llu bytes for a probe capture: %s", static_cast<unsigned long long>(bytes), vxvfio_error());
    picture_ = p;
    PlanSentinel();
    uint8_t *slot = static_cast<uint8_t *>(probe.memory);
    for (uint32_t r = 0; r < p.slotRows; ++r)
        memcpy(slot + static_cast<size_t>(r) * p.pitch, sentinel_.data(), sentinel_.size());
    BoardInfo &info = *info_;
    AimContinuous(info, probe.busAddress, p, 1);
    info.liveFlag = 1;
    const int32_t started = CaptureSingleTo(handle_, 1, 0);
    // Three frame periods: a frame begins within the first and ends within
    // the second.
    const uint32_t fps = source_->fieldsPerSecond ? source_->fieldsPerSecond : 50;
    SleepMicro(3u * 2u * 1000000u / fps);
    StopCapture(handle_);
    info.liveFlag = 0;
    const size_t n = std::min(sentinel_.size(), kSentinelBytes);
    const size_t at = sentinel_.size() - n;
    auto written = [&](uint32_t row) {
        return memcmp(slot + static_cast<size_t>(row) * p.pitch + at, sentinel_.data() + at, n) != 0;
    };
    uint32_t found = UINT32_MAX;
    if (p.interleaved) {
        for (uint32_t field = 0; field < 2; ++field) {
            uint32_t count = 0;
            for (uint32_t row = field; row < p.slotRows; row += 2) count += written(row) ? 1 : 0;
            found = std::min(found, count);
        }
    } else {
        for (const Segment &seg : p.segments) {
            uint32_t count = 0;
            for (uint32_t i = 0; i < seg.rows; ++i) count += written(seg.firstRow + i * seg.rowStride) ? 1 : 0;
            found = std::min(found, count);
        }
    }
    if (vxvfio_dma_free(vfio_, &probe) != 0) fprintf(stderr, "vxtbsrc: %s\n", vxvfio_error());
    if (started != 1) return Fail("CaptureSingleTo(1, 0) returned %d", static_cast<int>(started));
    *lines = found == UINT32_MAX ? 0 : found;
    return true;
}

bool Session::Prepare(const Format &format) {
    Stop();
    FreeRing();
    picture_ = Fit(format);
    if (!picture_.refusal.empty())
        return Fail("board type %d cannot deliver %s here: %s", static_cast<int>(info_->boardType), format.caps,
                    picture_.refusal.c_str());
    slotBytes_ = static_cast<uint64_t>(picture_.pitch) * picture_.slotRows;
    const uint32_t slots = std::max<uint32_t>(settings_.slots, 3);
    ringBytes_ = static_cast<size_t>(slotBytes_ * slots);
    uint32_t bus = 0;
    if (real()) {
        if (vxvfio_dma_alloc(vfio_, static_cast<uint32_t>(ringBytes_), &dma_) != 0)
            return Fail("%u bytes of frame slots: %s", static_cast<unsigned>(ringBytes_), vxvfio_error());
        ring_ = static_cast<uint8_t *>(dma_.memory);
        bus = dma_.busAddress;
    } else {
        ring_ = new uint8_t[ringBytes_]();
        if (vxsim_host_buffer_add(ring_, static_cast<uint32_t>(ringBytes_)) != 0)
            return Fail("the simulator did not take %u bytes of frame slots", static_cast<unsigned>(ringBytes_));
        bus = vxsim_bus_address(ring_);
    }
    states_.assign(slots, kFree);
    units_.assign(slots, 0);
    finished_.clear();
    PlanSentinel();

    AimContinuous(*info_, bus, picture_, static_cast<int32_t>(slots));
    return true;
}

// Buffers the engine has finished: fields where a buffer is one field,
// else frames.
uint32_t Session::EngineCount() const {
    return picture_.fieldPerBuffer ? vxsim_dma_fields(sim_) : vxsim_dma_frames(sim_);
}

// Points the engine at the slot: its frame index (scan mode 4 keeps frame
// indexes 2s and 2s + 1 in slot s; 2s starts its first field on row 0).
// The slot's first row is blanked first, so that a buffer the engine wrote
// nothing into reads as no picture rather than as the frame before.
bool Session::Aim(uint32_t slot) {
    memset(ring_ + slot * slotBytes_, 0, static_cast<size_t>(picture_.pitch));
    if (real()) Mark(slot);
    const int32_t index = static_cast<int32_t>(info_->scanMode == 4 ? 2 * slot : slot);
    const int32_t started = CaptureSingleTo(handle_, 1, index);
    if (started != 1)
        return Fail("CaptureSingleTo(1, %d) returned %d", static_cast<int>(index), static_cast<int>(started));
    writing_ = static_cast<int>(slot);
    states_[slot] = kWriting;
    return true;
}

bool Session::Start() {
    std::lock_guard<std::mutex> lock(lock_);
    states_.assign(states_.size(), kFree);
    finished_.clear();
    // The first start sets the window up; the re-aims after it only aim.
    info_->liveFlag = 1;
    seen_ = real() ? 0 : EngineCount();
    nextUnit_ = 0;
    landedOnce_ = false;
    if (!Aim(0)) return false;
    info_->liveFlag = 0;
    capturing_ = true;
    if (settings_.realClock) {
        quit_ = false;
        thread_ = std::thread([this] { Run(); });
    }
    return true;
}

// The engine has finished the slot it was writing: it is ready, and the
// engine goes on into a free slot, or else into the oldest ready one (its
// buffer is lost: the application did not take it in time).
void Session::Step() {
    if (writing_ < 0) return;
    const uint32_t landed = Units();
    if (landed == 0) return;
    const size_t done = static_cast<size_t>(writing_);
    if (!real() || landed == 1) {
        units_[done] = nextUnit_;
        states_[done] = kReady;
        finished_.push_back(writing_);
    } else {
        // Found late: the engine has written the slot again, or begun the
        // next buffer in it. Not delivered; the buffers between are lost.
        states_[done] = kFree;
    }
    nextUnit_ += static_cast<uint64_t>(landed) * picture_.unitsPerBuffer;
    const uint32_t slots = static_cast<uint32_t>(states_.size());
    int next = -1;
    for (uint32_t i = 1; i <= slots && next < 0; ++i) {
        const uint32_t s = (static_cast<uint32_t>(writing_) + i) % slots;
        if (states_[s] == kFree) next = static_cast<int>(s);
    }
    if (next < 0) {
        next = finished_.front();
        finished_.pop_front();
    }
    if (!Aim(static_cast<uint32_t>(next))) writing_ = -1;
    ready_.notify_all();
}

void Session::Run() {
    // The thread has a field period to re-aim the engine in. On a busy
    // machine a woken thread may wait longer than that for a CPU. Where the
    // application asked for the simulator's real-time priority
    // (vxsim_set_realtime_priority, VXSIM_REALTIME_PRIORITY=1) the thread
    // takes SCHED_FIFO priority 1 (it sleeps all but microseconds of each
    // field); otherwise, or when it inherited a policy of its host's choosing,
    // it runs as it is. SCHED_RESET_ON_FORK: no child keeps the raise.
#ifdef __linux__
    const int policy = sched_getscheduler(0);
    if (vxsim_realtime_priority() && (policy == SCHED_OTHER || policy == SCHED_BATCH)) {
        sched_param param = {};
        param.sched_priority = 1;
        sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
    }
#endif
    while (!quit_) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            Step();
        }
        Wait();
    }
}

int Session::Take(uint64_t timeoutNs, const std::atomic<bool> *cancel) {
    const uint64_t start = NowNs();
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        if (!settings_.realClock) Step();
        if (!finished_.empty()) {
            const int slot = finished_.front();
            finished_.pop_front();
            states_[static_cast<size_t>(slot)] = kHeld;
            return slot;
        }
        if ((cancel != nullptr && *cancel) || NowNs() - start > timeoutNs || writing_ < 0) return -1;
        if (settings_.realClock)
            ready_.wait_for(lock, std::chrono::milliseconds(20));
        else
            Wait();
    }
}

void Session::Release(int slot) {
    std::lock_guard<std::mutex> lock(lock_);
    if (slot >= 0 && static_cast<size_t>(slot) < states_.size() && states_[static_cast<size_t>(slot)] == kHeld)
        states_[static_cast<size_t>(slot)] = kFree;
}

void Session::Stop() {
    if (thread_.joinable()) {
        quit_ = true;
        thread_.join();
    }
    if (!capturing_) return;
    StopCapture(handle_);
    capturing_ = false;
    writing_ = -1;
}

// Lets simulated time pass (virtual clock) or sleeps (real clock) to just
// past the end of the field now received, where the board writes it.
void Session::Wait() const {
    if (real()) {
        SleepMicro(kLookMicros);
        return;
    }
    const uint32_t fps = source_->fieldsPerSecond ? source_->fieldsPerSecond : 50;
    const uint64_t field = 1000000000ull / fps;
    const uint64_t now = vxsim_now_ns();
    const uint64_t next = (now / field + 1) * field + 20000;
    const uint64_t step = std::min<uint64_t>(next - now, field);
    if (!settings_.realClock)
        vxsim_advance_ns(step);
    else
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<uint64_t>(step, 5000000)));
}

const uint8_t *Session::Slot(int slot) const { return ring_ + static_cast<uint64_t>(slot) * slotBytes_; }

std::string Session::NewFaults() {
    std::string all;
    if (real()) return all;  // the simulator's account, which a real board does not give
    const size_t count = vxsim_fault_count();
    for (size_t i = faultsSeen_; i < count; ++i) {
        char text[512];
        vxsim_fault_text(i, text, sizeof text);
        all += (all.empty() ? "" : "; ") + std::string(text);
    }
    faultsSeen_ = count;
    return all;
}

void Session::Close() {
    Stop();
    if (handle_ != nullptr) ExitImageBoard(handle_);
    handle_ = nullptr;
    FreeRing();
    if (vfio_ >= 0) vxvfio_board_close(vfio_);
    vfio_ = -1;
    if (sim_ >= 0) vxsim_board_destroy(sim_);
    sim_ = -1;
    delete info_;
    info_ = nullptr;
    if (owner_) {
        std::lock_guard<std::mutex> lock(gSessions);
        --gOpen;
        owner_ = false;
    }
}

void Session::FreeRing() {
    if (ring_ == nullptr) return;
    if (real()) {
        if (vxvfio_dma_free(vfio_, &dma_) != 0) fprintf(stderr, "vxtbsrc: %s\n", vxvfio_error());
    } else {
        vxsim_host_buffer_remove(ring_);
        delete[] ring_;
    }
    ring_ = nullptr;
}

// The rows that hold a field's last line in a slot, and the sentinel they
// are filled with: pseudo-random bytes, and in the layouts with bits the
// board never sets (the fourth byte of 32-bit pixels, bits 10..15 of 10-bit
// grey) those bits set, so that no picture the board writes matches it.
void Session::PlanSentinel() {
    const Picture &p = picture_;
    sentinelRows_.clear();
    if (p.interleaved) {
        sentinelRows_ = {p.slotRows - 2, p.slotRows - 1};
    } else {
        for (const Segment &seg : p.segments) sentinelRows_.push_back(seg.firstRow + (seg.rows - 1) * seg.rowStride);
    }
    sentinel_.assign(static_cast<size_t>(p.pitch), 0);
    uint32_t x = 0x9E3779B9u;
    for (size_t i = 0; i < sentinel_.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        sentinel_[i] = static_cast<uint8_t>(x >> 24);
    }
    const uint32_t bpp = p.format->bytesPerPixel;
    for (size_t i = 0; i < sentinel_.size(); ++i) {
        if (bpp == 4 && i % 4 == 3) sentinel_[i] = 0xFF;
        if (bpp == 2 && i % 2 == 1) sentinel_[i] |= 0xFC;
    }
}

void Session::Mark(uint32_t slot) {
    uint8_t *base = ring_ + slot * slotBytes_;
    for (uint32_t row : sentinelRows_)
        memcpy(base + static_cast<size_t>(row) * picture_.pitch, sentinel_.data(), sentinel_.size());
}

// Every field of the buffer has ended in the slot: none of its last rows
// ends as the sentinel any more.
bool Session::Landed(uint32_t slot) const {
    const size_t n = std::min(sentinel_.size(), kSentinelBytes);
    const size_t at = sentinel_.size() - n;
    const uint8_t *base = ring_ + slot * slotBytes_;
    for (uint32_t row : sentinelRows_)
        if (memcmp(base + static_cast<size_t>(row) * picture_.pitch + at, sentinel_.data() + at, n) == 0) return false;
    return true;
}

// Buffers finished since the last step: the simulator's engine counts
// them; on a VFIO board the slot being written has its buffer once its
// sentinel rows are overwritten, one buffer, or more when that was found
// later than a buffer period after the last (by the platform's tick).
uint32_t Session::Units() {
    if (!real()) {
        const uint32_t count = EngineCount();
        const uint32_t n = count - seen_;
        seen_ = count;
        return n;
    }
    if (writing_ < 0 || !Landed(static_cast<uint32_t>(writing_))) return 0;
    const uint32_t now = GetTickCountVx();
    uint64_t n = 1;
    if (landedOnce_ && picture_.periodNs != 0) {
        const uint64_t elapsedNs = static_cast<uint64_t>(now - lastLandMs_) * 1000000u;
        n = std::max<uint64_t>(1, (elapsedNs + picture_.periodNs / 2) / picture_.periodNs);
    }
    landedOnce_ = true;
    lastLandMs_ = now;
    return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

// Simulated time, or on a VFIO board the platform's millisecond tick,
// carried on past its 32-bit wrap.
uint64_t Session::NowNs() const {
    if (!real()) return vxsim_now_ns();
    const uint32_t tick = GetTickCountVx();
    tickNs_ += static_cast<uint64_t>(tick - lastTick_) * 1000000u;
    lastTick_ = tick;
    return tickNs_;
}

}  // namespace vxgst
