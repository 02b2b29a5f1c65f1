// Host sessions for the fuzzer and its regression replays (see session.h).
#include "session.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <chrono>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "../common/export_bounds.h"
#include "vxsim.h"

namespace vxfuzz {

namespace {

// ---- Bytes <-> session ----------------------------------------------------------
// One visitor walks the session for both directions, so that the encoder
// always writes what the decoder reads. A choice byte picks a value from a
// table of meaningful ones, or, past the table, says a raw value follows.

struct Reader {
    static constexpr bool kWriting = false;
    const uint8_t *data;
    size_t size, pos = 0;
    void Byte(uint8_t &v) { v = pos < size ? data[pos++] : 0; }
};

struct Writer {
    static constexpr bool kWriting = true;
    std::vector<uint8_t> out;
    void Byte(uint8_t &v) { out.push_back(v); }
};

template <class IO, class T>
void Raw(IO &io, T &v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (unsigned i = 0; i < sizeof(T); ++i) {
        uint8_t b = static_cast<uint8_t>(u >> (8 * i));
        io.Byte(b);
        if (!IO::kWriting) u = (i == 0 ? 0 : u) | static_cast<uint32_t>(b) << (8 * i);
    }
    if (!IO::kWriting) v = static_cast<T>(u);
}

template <class IO, class T>
void Pick(IO &io, T &v, const int64_t *table, size_t N) {
    uint8_t sel = static_cast<uint8_t>(N);
    if (IO::kWriting)
        for (size_t i = 0; i < N; ++i)
            if (static_cast<T>(table[i]) == v) {
                sel = static_cast<uint8_t>(i);
                break;
            }
    io.Byte(sel);
    const size_t k = sel % (N + 1);
    if (k == N)
        Raw(io, v);
    else
        v = static_cast<T>(table[k]);
}

template <class IO, class T, size_t N>
void Pick(IO &io, T &v, const int64_t (&table)[N]) {
    Pick(io, v, table, N);
}

template <class IO, class T>
void Pick(IO &io, T &v, const std::vector<int64_t> &table) {
    Pick(io, v, table.data(), table.size());
}

// A rare yes: true only for one byte value in n.
template <class IO>
void Rare(IO &io, uint8_t &v, unsigned n) {
    uint8_t b = v ? static_cast<uint8_t>(n - 1) : 0;
    io.Byte(b);
    v = b % n == n - 1;
}

// Reads a small count: the byte modulo n.
template <class IO, class T>
void Small(IO &io, T &v, unsigned n) {
    uint8_t b = static_cast<uint8_t>(v);
    io.Byte(b);
    v = static_cast<T>(b % n);
}

// The board types: the family (the simulator's list), then codes outside
// it: 0, -1, the one below the first, each one above a type that is not a
// type itself, 65535. A new type changes these tables, and with them the
// board an input's bytes pick; the seeds are written afresh at each run
// (docs/fuzzing.md).
std::vector<int64_t> Family() {
    std::vector<int64_t> out;
    for (int i = 0; vxsim_board_type(i) != nullptr; ++i) out.push_back(vxsim_board_type(i)->code);
    return out;
}

const std::vector<int64_t> &BoardTypes() {
    static const std::vector<int64_t> table = [] {
        const std::vector<int64_t> family = Family();
        std::vector<int64_t> out = family;
        auto add = [&](int64_t code) {
            if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
        };
        add(0);
        add(-1);
        add(family.front() - 1);
        for (int64_t t : family) add(t + 1);
        add(65535);
        return out;
    }();
    return table;
}

// Slot 63's code: the board's own (-1), blank, or a type of the family.
const std::vector<int64_t> &EepromCodes() {
    static const std::vector<int64_t> table = [] {
        std::vector<int64_t> out = {-1, 0};
        for (int64_t t : Family()) out.push_back(t);
        return out;
    }();
    return table;
}
const int64_t kValues[] = {
    0,          1,          2,   3,   4,   5,    -1,     -2,         6,       7,       8,          9,
    16,         64,         127, 128, 255, 256,  0x7FFF, 0x8000,     0xFFFF,  0x10000, 0x10001,    0x20001,
    768,        576,        945, 625, 525, 1125, 750,    0x7FFFFFFF, INT_MIN, -69969,  0x02400300, 0x00200010,
    0x01200000, 0x12345678, 12,  13,  14,  15,   18,     0x100,      0x200,   0x201};
const int64_t kVideoCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0x10007, 0x50002};
const int64_t kCaptureCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0x1000A, 0x5000B};
const int64_t kDevices[] = {0xBA, 0x40, 0x98, 0xC0, 0xA0, 0xBB, 0x41, 0x00, 0xFF};
const int64_t kRegisters[] = {0, 1, 2, 9, 10, 11, 12, 16, 0x81, 0xFE, 0xFF, 256, -1};
const int64_t kSlots[] = {63, 0, 1, 2, 31, 62, 64, -1, 255};
const int64_t kSignalCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0x10003};
const int64_t kEventCodes[] = {1, 2, 3, 4, 5, 0x10005, 0, 6};
const int64_t kTimeouts[] = {0, 1, 5, 20, 40, 60, 100};
const int64_t kSelectors[] = {1, -1, 0, 2, -5, -2};
const int64_t kTargets[] = {1, -1, 0, 2};
const int64_t kIndexes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1};
const int64_t kSleeps[] = {1, 5, 20, 40, 60, 100, 200};
const int64_t kPitches[] = {3072, 2304, 1536, 768, 4096, 6144, 0, -3072, 3};
const int64_t kHeights[] = {576, 288, 480, 240, 600, 1, 0, -576};
const int64_t kFrames[] = {2, 1, 4, 0, 3, -1};
const int64_t kSecondFrames[] = {0, 1, 2, -1};
const int64_t kBlockSizes[] = {0, 1769472, 884736, 3538944, 1, -1};
const int64_t kLiveFlags[] = {1, 0, -1};
const int64_t kCaptureStarts[] = {1, 255, 0, 2};
const int64_t kIrqCaptures[] = {0, 64, 65};
const int64_t kFrameCounts[] = {0, 1, 2, 3, -1};
const int64_t kFieldOrders[] = {2, 0x10002, 0, 0x20002};
const int64_t kActiveTargets[] = {1, -1, 0, 2};

const RECT kRects[] = {
    {0, 0, 768, 576},  {0, 0, 640, 480},  {16, 8, 336, 248},  {0, 0, 0, 0}, {0, 0, 768, 288},
    {100, 50, 40, 20}, {0, 0, 1024, 768}, {-8, -8, 100, 100}, {0, 0, 4, 1},
};

template <class IO>
void VisitRect(IO &io, RECT &r) {
    uint8_t sel = sizeof kRects / sizeof kRects[0];
    const uint8_t n = sel;
    if (IO::kWriting)
        for (uint8_t i = 0; i < n; ++i)
            if (memcmp(&kRects[i], &r, sizeof r) == 0) {
                sel = i;
                break;
            }
    io.Byte(sel);
    if (sel % (n + 1) == n) {
        Raw(io, r.left);
        Raw(io, r.top);
        Raw(io, r.right);
        Raw(io, r.bottom);
    } else {
        r = kRects[sel % (n + 1)];
    }
}

const int64_t kFaultTargets[] = {0xBA, 0x40, 0x98, 0xC0, 0xA0, 1, 2, 3, 4, 0};
const int64_t kFaultCounts[] = {1, 2, 3, 4, 8, 20, 100, 1000, 20000, 0};
const int64_t kFaultTimes[] = {0, 1, 5, 20, 50, 100, 300, 1000};

template <class IO>
void VisitFault(IO &io, Fault &f) {
    Small(io, f.kind, VXSIM_INJ_KIND_COUNT + 1);
    if (f.kind == 0) {
        f = Fault();
        return;
    }
    Pick(io, f.target, kFaultTargets);
    Pick(io, f.count, kFaultCounts);
    Pick(io, f.atMs, kFaultTimes);
    Pick(io, f.forMs, kFaultTimes);
}

template <class IO>
void VisitSetup(IO &io, Setup &s) {
    Pick(io, s.boardType, BoardTypes());
    Small(io, s.bridge, 2);
    uint8_t rev = s.revision == 4 ? 0 : static_cast<uint8_t>(0xF8 | s.revision);
    io.Byte(rev);
    s.revision = rev >= 0xF8 ? rev & 7 : 4;
    Pick(io, s.eepromCode, EepromCodes());
    Rare(io, s.noEeprom, 8);
    Small(io, s.source, 5);
    uint8_t has = s.statusBits != 0;
    io.Byte(has);
    if (has & 1)
        Raw(io, s.statusBits);
    else
        s.statusBits = 0;
    has = s.counterLines != -1 || s.counterPeriod != -1;
    io.Byte(has);
    if (has & 1) {
        Raw(io, s.counterLines);
        Raw(io, s.counterPeriod);
    } else {
        s.counterLines = s.counterPeriod = -1;
    }
    Small(io, s.videoFlags, 4);
    Small(io, s.i2cStatus, 2);
    Small(io, s.ini, 5);
    for (Fault &f : s.faults) VisitFault(io, f);

    Rare(io, s.badSignature, 16);
    Raw(io, s.optionFlags);
    Rare(io, s.physBaseZero, 8);
    Raw(io, s.irqLine);
    Raw(io, s.irqParam);
    Raw(io, s.slotNibble);
    Small(io, s.hostStatusBlock, 2);
    Pick(io, s.bufferPitch, kPitches);
    Pick(io, s.bufferHeight, kHeights);
    Pick(io, s.bufferFrames, kFrames);
    Small(io, s.secondBuffer, 2);
    Pick(io, s.secondBufferFrames, kSecondFrames);
    Pick(io, s.blockSize, kBlockSizes);
    Small(io, s.blockEntries, 5);
    Raw(io, s.wildBlock);
    if (s.wildBlock < s.blockEntries)
        Raw(io, s.wildAddress);
    else
        s.wildAddress = 0;
    Small(io, s.screenOwnBuffer, 2);
    Pick(io, s.screenPitch, kPitches);
    Pick(io, s.screenHeight, kHeights);
    Pick(io, s.liveFlag, kLiveFlags);
    Pick(io, s.captureStart, kCaptureStarts);
    Pick(io, s.irqCapture, kIrqCaptures);
    Raw(io, s.noWait);
    Pick(io, s.frameCount, kFrameCounts);
    Pick(io, s.frameBase, kValues);
    Pick(io, s.fieldOrder, kFieldOrders);
    Pick(io, s.activeTarget, kActiveTargets);
    Pick(io, s.screenOffset, kValues);
    Small(io, s.owner, 3);
    if (s.owner == 2)
        Raw(io, s.ownerValue);
    else
        s.ownerValue = 0;
}

template <class IO>
void VisitCall(IO &io, Call &c) {
    uint8_t op = static_cast<uint8_t>(c.op);
    io.Byte(op);
    c.op = static_cast<Op>(op % static_cast<uint8_t>(Op::Count));
    switch (c.op) {
    case Op::SendI2C:
        Pick(io, c.a, kDevices);
        Pick(io, c.b, kRegisters);
        Pick(io, c.c, kValues);
        break;
    case Op::ReceiveI2C:
        Pick(io, c.a, kDevices);
        Pick(io, c.b, kRegisters);
        break;
    case Op::ReadCode: Pick(io, c.a, kSlots); break;
    case Op::WriteCode:
        Pick(io, c.a, kSlots);
        Pick(io, c.b, kValues);
        break;
    case Op::SetVideo:
        Pick(io, c.a, kVideoCodes);
        Pick(io, c.b, kValues);
        break;
    case Op::SetCapture:
        Pick(io, c.a, kCaptureCodes);
        Pick(io, c.b, kValues);
        break;
    case Op::SetRect: {
        Pick(io, c.a, kSelectors);
        uint8_t null = c.nullRect;
        Rare(io, null, 8);
        c.nullRect = null;
        if (!c.nullRect) VisitRect(io, c.rect);
        break;
    }
    case Op::GetSignal: Pick(io, c.a, kSignalCodes); break;
    case Op::WaitSignal:
        Pick(io, c.a, kEventCodes);
        Pick(io, c.b, kTimeouts);
        // A host waits as long as it can afford; keep runs short.
        c.b = static_cast<int32_t>(static_cast<uint32_t>(c.b) % 251);
        break;
    case Op::Capture:
        Pick(io, c.a, kTargets);
        Pick(io, c.b, kIndexes);
        break;
    case Op::CaptureStatus:
    case Op::Stop: break;
    case Op::HostWrite:
        Small(io, c.a, static_cast<unsigned>(HostField::Count));
        Pick(io, c.b, kValues);
        break;
    case Op::HostSleep:
        Pick(io, c.a, kSleeps);
        c.a = static_cast<int32_t>(static_cast<uint32_t>(c.a) % 1000);
        break;
    case Op::Reopen: Small(io, c.a, 3); break;
    case Op::SignalChange:
        Small(io, c.a, 5);
        Pick(io, c.b, kSleeps);
        c.b = static_cast<int32_t>(static_cast<uint32_t>(c.b) % 300);
        break;
    case Op::NullHandle: Small(io, c.a, 13); break;
    case Op::Inject: VisitFault(io, c.fault); break;
    case Op::HealAll: break;
    case Op::Count: break;
    }
}

template <class IO>
void VisitSession(IO &io, Session &s) {
    VisitSetup(io, s.setup);
    uint8_t n = static_cast<uint8_t>(s.calls.size());
    io.Byte(n);
    n = static_cast<uint8_t>(n % (kMaxCalls + 1));
    s.calls.resize(n);
    for (Call &c : s.calls) VisitCall(io, c);
}

// ---- Readable form --------------------------------------------------------------

std::string Hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

std::string Num(int32_t v) {
    if (v > 0xFFFF || v < -0xFFFF) return Hex(static_cast<uint32_t>(v));
    return std::to_string(v);
}

std::string RectText(const RECT &r) {
    return "{" + Num(r.left) + ", " + Num(r.top) + ", " + Num(r.right) + ", " + Num(r.bottom) + "}";
}

const char *const kFieldNames[] = {"liveFlag",           "captureStart", "irqCapture",   "noWait",       "frameCount",
                                   "frameBase",          "fieldOrder",   "activeTarget", "screenOffset", "bufferFrames",
                                   "secondBufferFrames", "blockSize",    "optionFlags",  "ownerHandle"};
const char *const kNullExports[] = {"ExitImageBoard", "SendI2CByte",     "ReceiveI2CByte",  "ReadProtCode",
                                    "WriteProtCode",  "SetVideoParam",   "SetCaptureParam", "SetTargetRect",
                                    "GetSignalParam", "WaitSignalEvent", "CaptureSingleTo", "GetCaptureStatus",
                                    "StopCapture"};

std::string FaultText(const Fault &f) {
    const char *name = vxsim_fault_kind_name(f.kind);
    std::string text = name ? name : "fault " + std::to_string(f.kind);
    text += " (target " + Hex(static_cast<uint32_t>(f.target)) + ", count " + Num(f.count) + ")";
    if (f.atMs) text += " after " + std::to_string(f.atMs) + " ms";
    if (f.forMs) text += " for " + std::to_string(f.forMs) + " ms";
    return text;
}

std::string CallText(const Call &c) {
    switch (c.op) {
    case Op::SendI2C: return "SendI2CByte(h, " + Hex(c.a) + ", " + Num(c.b) + ", " + Num(c.c) + ")";
    case Op::ReceiveI2C: return "ReceiveI2CByte(h, " + Hex(c.a) + ", " + Num(c.b) + ")";
    case Op::ReadCode: return "ReadProtCode(h, " + Num(c.a) + ")";
    case Op::WriteCode: return "WriteProtCode(h, " + Num(c.a) + ", " + Num(c.b) + ")";
    case Op::SetVideo: return "SetVideoParam(h, " + Num(c.a) + ", " + Num(c.b) + ")";
    case Op::SetCapture: return "SetCaptureParam(h, " + Num(c.a) + ", " + Num(c.b) + ")";
    case Op::SetRect:
        return "SetTargetRect(h, " + Num(c.a) + ", " + (c.nullRect ? std::string("NULL") : RectText(c.rect)) + ")";
    case Op::GetSignal: return "GetSignalParam(h, " + Num(c.a) + ")";
    case Op::WaitSignal: return "WaitSignalEvent(h, " + Num(c.a) + ", " + Num(c.b) + ")";
    case Op::Capture: return "CaptureSingleTo(h, " + Num(c.a) + ", " + Num(c.b) + ")";
    case Op::CaptureStatus: return "GetCaptureStatus(h)";
    case Op::Stop: return "StopCapture(h)";
    case Op::HostWrite: {
        const HostField f = static_cast<HostField>(c.a);
        if (f == HostField::OwnerHandle) {
            const uint32_t k = static_cast<uint32_t>(c.b) % 3;
            return std::string("host: ownerHandle = ") + (k == 0   ? "0"
                                                          : k == 1 ? "h"
                                                                   : Hex(static_cast<uint32_t>(c.b)) + " (nonsense)");
        }
        return std::string("host: ") + kFieldNames[c.a] + " = " + Num(c.b);
    }
    case Op::HostSleep: return "host sleeps " + std::to_string(c.a) + " ms";
    case Op::Reopen:
        return std::string("host: ExitImageBoard(h); ") +
               (c.a == 1   ? "ownerHandle = 0; h = InitImageBoard(&info); ownerHandle = h"
                : c.a == 0 ? "h = InitImageBoard(&info) (ownerHandle still the old h); ownerHandle = h"
                           : "h = InitImageBoard(&info) (ownerHandle left at the old h)");
    case Op::SignalChange:
        return "board: input becomes source " + std::to_string(c.a) + " after " + std::to_string(c.b) + " ms";
    case Op::NullHandle: return std::string(kNullExports[c.a]) + "(NULL, ...)";
    case Op::Inject: return "board: " + FaultText(c.fault);
    case Op::HealAll: return "board: every fault mended";
    case Op::Count: break;
    }
    return "?";
}

// ---- Running ------------------------------------------------------------------------

// VXFUZZ_VERBOSE=1: each call with its result and simulated duration.
bool Verbose() {
    static const bool on = getenv("VXFUZZ_VERBOSE") != nullptr;
    return on;
}

double RealMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// VXFUZZ_TIMES=1: the longest simulated time of each export seen, printed
// at exit, to compare with the bounds.
void NoteDuration(const Call &c, uint64_t ns) {
    static const bool on = getenv("VXFUZZ_TIMES") != nullptr;
    if (!on) return;
    static uint64_t longest[static_cast<int>(Op::Count)];
    static std::string longestCall[static_cast<int>(Op::Count)];
    static bool registered = false;
    if (!registered) {
        registered = true;
        atexit([] {
            for (int i = 0; i < static_cast<int>(Op::Count); ++i)
                if (longest[i]) fprintf(stderr, "longest %8.1f ms: %s\n", longest[i] / 1e6, longestCall[i].c_str());
        });
    }
    const int i = static_cast<int>(c.op);
    if (ns > longest[i]) {
        longest[i] = ns;
        longestCall[i] = CallText(c);
    }
}

const char *const kSourceNames[] = {"none", "625i", "525i", "750p", "1125i"};

// Bounds of simulated time per export, in ms, as docs/faults.md gives
// them to hosts (tests/common/export_bounds.h): the longest run of each
// export's fixed waits, time-outs and bus transactions, on any board, under
// any hardware fault.
// A device byte whose low 8 bits are 0xA1 makes every wait of its
// transaction 2000 us instead of 100 us.
uint64_t BusBoundMs(int32_t device, uint64_t ms) { return (device & 0xFF) == 0xA1 ? 20 * ms : ms; }

uint64_t DocumentedBoundMs(const Call &c, const BoardInfo &b, bool refresh) {
    using namespace vxbounds;
    switch (c.op) {
    case Op::SendI2C: return BusBoundMs(c.a, kSendByteMs);
    case Op::ReceiveI2C: return BusBoundMs(c.a, kReceiveByteMs);
    case Op::ReadCode: return kReadCodeMs;
    case Op::WriteCode: return kWriteCodeMs;
    case Op::SetVideo: return TypeBoundsOf(b.boardType).videoParamMs;
    case Op::SetCapture: return kSetCaptureMs;
    case Op::SetRect: return kSetRectMs;
    case Op::GetSignal: return kGetSignalMs;
    case Op::WaitSignal: return WaitEventMs(static_cast<uint64_t>(c.b));
    case Op::Capture: return refresh ? kCaptureRefreshMs : kCaptureMs;
    case Op::CaptureStatus: return kCaptureStatusMs;
    case Op::Stop: return kStopMs;
    case Op::NullHandle: return 1;
    default: return 0;
    }
}
constexpr uint64_t kCloseBoundMs = vxbounds::kExitMs;

// Each register access costs this much simulated time: a slow bus, so
// that the module's busy polls (signal waits, the drain at stop) see
// their time limits after a few thousand reads instead of a few hundred
// thousand. Every wait still ends by its own limit. The documented bounds
// count 500 ns an access; the slower bus is allowed a quarter more.
constexpr uint32_t kAccessCostNs = 4000;
uint64_t SlowBus(uint64_t ms) { return ms + ms / 4 + 1; }

// BoardInfo bytes the module writes (the rest belong to the host).
struct FieldSpan {
    uint16_t offset, bytes;
};
const FieldSpan kModuleFields[] = {
    {180, 4},        // featureFlags
    {270, 2},        // nativeBitsPerPixel, nativeBytesPerPixel
    {272, 16},       // sourceRect
    {292 + 20, 20},  // screenTarget: pixel sizes, format code, targetRect
    {340 + 20, 20},  // bufferTarget: the same
    {548, 40},       // inputSource .. syncMode
    {592, 8},        // activeSize, clockRange
    {608, 4},        // filterFlags
    {620, 4},        // offsetMargins
    {648, 16},       // frameCount, fieldOrder, screenFormat, bufferFormat
    {672, 4},        // captureParam7
    {680, 16},       // processorParam, scanMode, lineTotal, frameTotal
    {792, 4},        // capturedCount
    {803, 1},        // irqCapture (capture defaults)
    {1080, 4},       // captureStartTick
};
// Written by InitImageBoard (and statusBlock by ExitImageBoard) only.
const FieldSpan kOpenFields[] = {
    {4, 4},     // boardType
    {16, 8},    // modelName
    {200, 4},   // boardTypeCopy
    {1160, 4},  // statusBlock
};

// The host's own byte ranges of BoardInfo, during a call and during the
// open or close.
struct HostBytes {
    std::vector<FieldSpan> call, open;
    HostBytes() {
        bool byCall[sizeof(BoardInfo)] = {}, byOpen[sizeof(BoardInfo)] = {};
        for (const FieldSpan &f : kModuleFields)
            for (unsigned i = 0; i < f.bytes; ++i) byCall[f.offset + i] = byOpen[f.offset + i] = true;
        for (const FieldSpan &f : kOpenFields)
            for (unsigned i = 0; i < f.bytes; ++i) byOpen[f.offset + i] = true;
        Spans(byCall, call);
        Spans(byOpen, open);
    }
    static void Spans(const bool *module, std::vector<FieldSpan> &out) {
        for (size_t i = 0; i < sizeof(BoardInfo);) {
            if (module[i]) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < sizeof(BoardInfo) && !module[j]) ++j;
            out.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(j - i)});
            i = j;
        }
    }
};
const HostBytes &HostOwned() {
    static const HostBytes spans;
    return spans;
}

// Memory the host hands to the board: one arena, carved into stores with
// unregistered gaps between them so that a run past one store's end is
// seen rather than landing in the next.
constexpr uint32_t kArenaBytes = 24u << 20;
constexpr uint32_t kGap = 4096;
constexpr uint32_t kUnbacked = 0x10000000;  // bus addresses no store holds

uint8_t *Arena() {
    static uint8_t *arena = static_cast<uint8_t *>(calloc(1, kArenaBytes));
    return arena;
}

struct Region {
    uint32_t base, bytes;
};

// vxboard.ini as the session wants it. On Linux the module reads it from a
// scratch directory of this process; on Windows the system's own file is
// shared with other suites, so the sessions leave it alone there.
// The directory (under TMPDIR, else /tmp) is made at the first session
// that needs it and removed when the process exits (ScratchDir), so that
// runs of millions of sessions in thousands of processes leave nothing.
#ifdef _WIN32
void WriteIni(uint8_t) {}
#else
std::string &IniDirName() {
    static std::string dir;
    return dir;
}

void RemoveIniDir() {
    std::string &dir = IniDirName();
    if (dir.empty()) return;
    unlink((dir + "/vxboard.ini").c_str());
    rmdir(dir.c_str());
    unsetenv("VXBOARD_INI_DIR");
    dir.clear();
}

const char *IniDir() {
    std::string &dir = IniDirName();
    if (dir.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vxfuzz-XXXXXX";
        const char *made = mkdtemp(&tmpl[0]);
        if (made == nullptr) return "/nonexistent";  // no ini file: the module reads 0
        dir = made;
        setenv("VXBOARD_INI_DIR", dir.c_str(), 1);
        static const bool registered = atexit(RemoveIniDir) == 0;
        (void)registered;
    }
    return dir.c_str();
}

void WriteIni(uint8_t kind) {
    const std::string path = std::string(IniDir()) + "/vxboard.ini";
    if (kind == 0) {
        unlink(path.c_str());
        return;
    }
    static const char *const kTexts[] = {"", "[VX_TB23]\nRGBChange=0\n", "[VX_TB23]\nRGBChange=1\n",
                                         "[VX_TB23]\nRGBChange=-5\n",
                                         "[VX_TB23\nRGBChange=7\n[other]\n=\n[VX_TB23]\nRGBChange=99999999999\n"};
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) return;
    fputs(kTexts[kind], f);
    fclose(f);
}
#endif

// Where a frame slot lies (Host::SlotOf).
enum class Slot { Refused, At, PastList };

class Host {
public:
    explicit Host(const Session &s) : s_(s), setup_(s.setup) {}
    ~Host() {
        vxsim_reset();  // engines stopped, buffers forgotten, before the memory goes
        delete info_;
        delete[] blockList_;
        delete hostBlock_;
    }

    Result Run();

private:
    // Checks of one call; false (with the finding set) on the first failure.
    bool Check(const char *what, uint64_t t0, uint64_t boundMs, const std::vector<FieldSpan> &hostBytes,
               bool dmaExcused, bool closing = false);
    bool Fail(const std::string &what) {
        if (result_.ok) {
            result_.ok = false;
            result_.finding = what;
        }
        return false;
    }
    bool Open();
    bool Close();
    bool Do(const Call &c);
    void Snapshot() {
        memcpy(snapshot_.get(), info_, sizeof(BoardInfo));
        if (blockList_) memcpy(blockCopy_.data(), blockList_, blockCopy_.size());
    }
    void BuildBoard();
    void BuildRecord();
    uint32_t Carve(int64_t frameBytes, int64_t frames);
    bool Backed(uint64_t base, int64_t bytes) const;
    bool SlotBacked(const TargetSurface &dest, int32_t s) const;
    bool Compliant() const;
    // The engine's DMA is the host's or an injected fault's: a running
    // capture the host aimed where it cannot follow, or an engine fault
    // (its writes may come after StopCapture and after a close too).
    bool DmaExcused() const { return engineFaults_ || (capturing_ && !Compliant()); }
    bool BlockListCovers(int32_t target, int32_t frameIndex) const;
    Slot SlotOf(const TargetSurface &dest, int32_t s, uint32_t *address) const;
    void HostWrite(HostField f, int32_t v);
    void Inject(const Fault &f);

    const Session &s_;
    const Setup &setup_;
    Result result_;
    int board_ = -1;
    BoardInfo *info_ = nullptr;
    BoardHandle *h_ = nullptr;
    std::unique_ptr<uint8_t[]> snapshot_{new uint8_t[sizeof(BoardInfo)]};
    uint8_t *blockList_ = nullptr;
    std::vector<uint8_t> blockCopy_;
    CaptureStatusBlock *hostBlock_ = nullptr;
    std::vector<Region> regions_;
    uint32_t cursor_ = 0;
    unsigned unbackedStores_ = 0;
    size_t faultsSeen_ = 0;
    size_t callIndex_ = 0;

    // What the engine may be doing, as the host knows it.
    bool capturing_ = false;  // started and not stopped since
    int32_t aimTarget_ = 0;   // target and frame index of the last aim
    int32_t aimIndex_ = 0;
    RECT aimRect_ = {};
    // As they were at the aim: the destination's bytes per pixel (the line
    // skip is reckoned in them), the scan mode (the field layout) and
    // whether the host held the first slot.
    uint8_t aimBpp_ = 0;
    int32_t aimMode_ = 0;
    bool aimBacked_ = false;
    uint32_t aimFrames_ = 1;  // frames the capture runs through
    // The rectangle the window was last computed from: 1 buffer, -1 screen,
    // 0 source or not known.
    int32_t windowFor_ = 0;
    RECT windowRect_ = {};
    // Whether the window was halved for a field on every other line (half
    // height on, scan mode neither 0 nor 3) when it was computed.
    bool windowHalved_ = false;

    // Where the running capture's fields may land: the slot of each frame
    // it runs through, in order (placed at the aim, as the module and the
    // interrupt service place them), and the fields of the engine's log
    // (vxsim_dma_field_log) already judged.
    std::vector<uint32_t> aimSlots_;
    uint32_t aimFrameBytes_ = 0;
    int32_t aimPitch_ = 0;
    size_t fieldsSeen_ = 0;   // the log's records looked at
    size_t aimSlotAt_ = 0;    // the latest slot a field of this capture went to
    bool aimLanded_ = false;  // a field of this capture has been judged
    bool stoppedAt_ = false;  // the engine was stopped by StopCapture since the last start
    // Whether each field's frame is known: field n of the capture belongs
    // to frame n / fieldsPerFrame_, so it must land in that frame's slot.
    // Not when the capture began while another ran (its first fields are
    // passed over), the block's interlaced flag changed meanwhile, or
    // interrupts are lost, come twice or stray (the service then counts frames the
    // engine did not write).
    bool exactSlots_ = false;
    uint32_t fieldsPerFrame_ = 1;
    size_t captureFields_ = 0;  // fields of this capture judged
    // An injected fault that makes the engine write where nobody aimed it:
    // interrupts lost, doubled or stray (the service miscounts frames), an
    // engine stuck busy (it runs on past StopCapture and a close) or late.
    bool engineFaults_ = false;
    // Stray interrupts were injected: one that reaches the service between
    // StopCapture's stop and its detach restarts the engine (the block is
    // still active), so the engine may run on after StopCapture.
    bool strayIrqs_ = false;
    bool CheckLanding(const std::string &what, bool judge);
    bool FieldLands(const VxSimDmaField &f, std::string *why);
};

// Registers room for `frames` slots of `frameBytes`, or, when the arena
// cannot hold them, answers an address where the host holds nothing.
uint32_t Host::Carve(int64_t frameBytes, int64_t frames) {
    const int64_t room = static_cast<int64_t>(kArenaBytes) - cursor_;
    // Stores the host could not make room for each get an address of their
    // own where the host holds nothing.
    const uint32_t unbacked = kUnbacked + 0x100000 * static_cast<uint32_t>(unbackedStores_++);
    if (frameBytes <= 0 || frames <= 0 || frameBytes > room || frames > room) return unbacked;
    const int64_t bytes = frameBytes * frames;
    if (bytes > room) return unbacked;
    uint8_t *at = Arena() + cursor_;
    if (vxsim_host_buffer_add(at, static_cast<uint32_t>(bytes)) != 0) return unbacked;
    regions_.push_back({vxsim_bus_address(at), static_cast<uint32_t>(bytes)});
    cursor_ += static_cast<uint32_t>(bytes);
    cursor_ = (cursor_ + kGap + 15) & ~15u;
    if (cursor_ > kArenaBytes) cursor_ = kArenaBytes;
    return regions_.back().base;
}

bool Host::Backed(uint64_t base, int64_t bytes) const {
    if (bytes <= 0) return false;
    for (const Region &r : regions_)
        if (base >= r.base && base + static_cast<uint64_t>(bytes) <= uint64_t(r.base) + r.bytes) return true;
    return false;
}

void Host::Inject(const Fault &f) {
    if (f.kind == 0) return;
    if (f.kind == VXSIM_INJ_IRQ_LOST || f.kind == VXSIM_INJ_IRQ_TWICE || f.kind == VXSIM_INJ_IRQ_STRAY ||
        f.kind == VXSIM_INJ_DMA_STUCK_BUSY || f.kind == VXSIM_INJ_DMA_LATE) {
        engineFaults_ = true;
        exactSlots_ = false;
    }
    if (f.kind == VXSIM_INJ_IRQ_STRAY) strayIrqs_ = true;
    VxSimInjectedFault inj;
    vxsim_injected_fault_default(&inj);
    inj.kind = f.kind;
    inj.target = static_cast<uint32_t>(f.target);
    inj.count = static_cast<uint32_t>(f.count);
    inj.atNs = vxsim_now_ns() + uint64_t(f.atMs) * 1000000;
    inj.forNs = uint64_t(f.forMs) * 1000000;
    vxsim_fault_inject(board_, &inj);  // a parameter the kind cannot take: nothing strikes
}

void Host::BuildBoard() {
    VxSimBoardConfig config;
    vxsim_board_config_default(&config);
    config.boardType = setup_.boardType;
    config.bridge = setup_.bridge ? VXSIM_BRIDGE_PROBED : VXSIM_BRIDGE_PLAIN;
    config.revision = setup_.revision;
    config.eepromTypeCode = setup_.eepromCode;
    config.noEeprom = setup_.noEeprom;
    board_ = vxsim_board_create(&config);
    vxsim_video_set_source(board_, setup_.source);
    if (setup_.statusBits) vxsim_bridge_set_status_bits(board_, setup_.statusBits);
    if (setup_.counterLines != -1 || setup_.counterPeriod != -1)
        vxsim_video_set_counters(board_, setup_.counterLines, setup_.counterPeriod);
    vxsim_video_set_flags(board_, setup_.videoFlags);
    vxsim_bridge_set_i2c_status(board_, setup_.i2cStatus);
    WriteIni(setup_.ini);
    for (const Fault &f : setup_.faults) Inject(f);
}

void Host::BuildRecord() {
    info_ = new BoardInfo;
    memset(info_, 0, sizeof *info_);
    // The host's own bytes carry a pattern, so that a stray write shows.
    for (size_t i = 0; i < sizeof *info_; ++i) reinterpret_cast<uint8_t *>(info_)[i] = static_cast<uint8_t>(i * 7 + 1);
    BoardInfo &b = *info_;
    // Fields the module reads but the host may leave as found.
    memset(&b.screenTarget, 0, sizeof b.screenTarget);
    memset(&b.bufferTarget, 0, sizeof b.bufferTarget);
    b.statusBlock = nullptr;
    b.ownerHandle = nullptr;
    b.blockList = nullptr;
    vxsim_board_fill_info(board_, info_);
    if (setup_.badSignature) b.signature = 0x5856;
    b.optionFlags = setup_.optionFlags;
    if (setup_.physBaseZero) b.physBase = 0;
    if (setup_.irqLine != 0xFF) b.irqLine = setup_.irqLine;
    b.irqParam = setup_.irqParam;
    b.slotNibble = setup_.slotNibble;
    if (setup_.hostStatusBlock) {
        hostBlock_ = new CaptureStatusBlock;
        memset(hostBlock_, 0, sizeof *hostBlock_);
        b.statusBlock = hostBlock_;
    }

    const int64_t frame = int64_t(setup_.bufferHeight) * setup_.bufferPitch;
    b.bufferTarget.pitch = setup_.bufferPitch;
    b.bufferTarget.height = setup_.bufferHeight;
    b.bufferFrames = setup_.bufferFrames;
    b.bufferTarget.baseAddress = Carve(frame, setup_.bufferFrames > 0 ? setup_.bufferFrames : 1);
    b.secondBufferFrames = setup_.secondBufferFrames;
    b.secondBufferBase = setup_.secondBuffer ? Carve(frame, setup_.secondBufferFrames) : 0;
    b.blockSize = setup_.blockSize;
    if (setup_.blockEntries > 0) {
        blockCopy_.assign(setup_.blockEntries * 16u, 0);
        blockList_ = new uint8_t[blockCopy_.size()];
        for (unsigned e = 0; e < setup_.blockEntries; ++e) {
            uint8_t *entry = blockList_ + 16 * e;
            memset(entry, 0xA5, 16);
            const uint32_t address = e == setup_.wildBlock ? setup_.wildAddress : Carve(frame, 1);
            memcpy(entry + 8, &address, 4);
        }
        b.blockList = blockList_;
        // The interrupt service reads the list where the host registered it
        // (not one of the stores DMA may land in: regions_ leaves it out).
        vxsim_host_buffer_add(blockList_, static_cast<uint32_t>(blockCopy_.size()));
    }
    b.screenTarget.pitch = setup_.screenOwnBuffer ? setup_.screenPitch : setup_.bufferPitch;
    b.screenTarget.height = setup_.screenOwnBuffer ? setup_.screenHeight : setup_.bufferHeight;
    b.screenTarget.baseAddress = setup_.screenOwnBuffer ? Carve(int64_t(setup_.screenHeight) * setup_.screenPitch, 1)
                                                        : b.bufferTarget.baseAddress;
    b.liveFlag = setup_.liveFlag;
    b.captureStart = setup_.captureStart;
    b.irqCapture = setup_.irqCapture;
    b.noWait = setup_.noWait;
    b.frameCount = setup_.frameCount;
    b.frameBase = setup_.frameBase;
    b.fieldOrder = setup_.fieldOrder;
    b.activeTarget = setup_.activeTarget;
    b.screenOffset = setup_.screenOffset;
    if (setup_.owner == 2) b.ownerHandle = reinterpret_cast<BoardHandle *>(static_cast<uintptr_t>(setup_.ownerValue));
}

// A frame slot's size as the module reckons it: height times pitch in 32
// bits, wrapping as on every host of these boards.
int32_t FrameBytes(const TargetSurface &dest) {
    return static_cast<int32_t>(static_cast<uint32_t>(dest.height) * static_cast<uint32_t>(dest.pitch));
}

// Where the module puts slot s of a destination, by the stores the host
// describes (first buffer, second buffer, block list; counts and sizes in
// 32 bits, wrapping as on every host of these boards). PastList: a
// block-list slot beyond the host's list, which the module would read
// from whatever lies past it.
Slot Host::SlotOf(const TargetSurface &dest, int32_t s, uint32_t *address) const {
    const BoardInfo &b = *info_;
    const uint32_t frame = static_cast<uint32_t>(FrameBytes(dest));
    const uint32_t step = static_cast<uint32_t>(s) * frame;
    if (s < 0) return Slot::Refused;
    *address = dest.baseAddress + step;
    if (dest.baseAddress != b.bufferTarget.baseAddress) return Slot::At;
    const int32_t first = b.bufferFrames, second = b.secondBufferFrames;
    const int32_t both = static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(second));
    const uint32_t pastFirst = static_cast<uint32_t>(s) - static_cast<uint32_t>(first);
    if (s < first) return Slot::At;
    if (s < both) {
        if (b.secondBufferBase != 0) *address = b.secondBufferBase + pastFirst * frame;
        return Slot::At;
    }
    if (FrameBytes(dest) > b.blockSize) {
        *address = dest.baseAddress;
        return Slot::At;
    }
    if (b.blockList == nullptr) return Slot::Refused;
    const uint32_t entry = pastFirst - static_cast<uint32_t>(second);
    if (blockList_ == nullptr || entry >= setup_.blockEntries) return Slot::PastList;
    memcpy(address, blockList_ + 16 * entry + 8, 4);
    return Slot::At;
}

// Whether the host holds memory for all of slot s.
bool Host::SlotBacked(const TargetSurface &dest, int32_t s) const {
    uint32_t address = 0;
    return SlotOf(dest, s, &address) == Slot::At && Backed(address, FrameBytes(dest));
}

// A host's block list is as long as the frame indexes it uses: a capture
// whose slot lies past the list's end is one the host does not start.
bool Host::BlockListCovers(int32_t target, int32_t frameIndex) const {
    const BoardInfo &b = *info_;
    const TargetSurface &dest = target == -1 ? b.screenTarget : b.bufferTarget;
    if (target == -1) frameIndex = 0;
    uint32_t address;
    return SlotOf(dest, b.scanMode == 4 ? frameIndex / 2 : frameIndex, &address) != Slot::PastList;
}

// Whether the host keeps its side of the running capture, as things were
// when the engine was aimed and the window computed: the board captures
// no wider pixels than the destination's format, its rectangle lies inside the
// destination surface (at up to 4 bytes a pixel, and at twice its height
// where fields go on every other line without half height), the window
// was computed from that rectangle, and every slot the capture runs
// through is memory the host holds.
bool Host::Compliant() const {
    // Interrupts that are lost, come twice or stray make the service count
    // frames the engine did not write (or miss some) and aim it elsewhere
    // than the frames the host asked for:
    // that harm is the injected fault's, as a host's own aim past its
    // buffers is the host's.
    if (engineFaults_) return false;
    const BoardInfo &b = *info_;
    const TargetSurface &dest = aimTarget_ == -1 ? b.screenTarget : b.bufferTarget;
    if (windowFor_ != aimTarget_ || memcmp(&windowRect_, &aimRect_, sizeof aimRect_) != 0) return false;
    // The board captures no more bytes a pixel than the destination's
    // format has: the line skip is reckoned in the destination's.
    VxSimDmaWindow window;
    if (vxsim_dma_window(board_, &window) != 0 || window.bytesPerPixel > aimBpp_) return false;
    const RECT &r = aimRect_;
    if (r.left < 0 || r.top < 0) return false;
    if (r.right > r.left && int64_t(r.right) * 4 > dest.pitch) return false;
    // Scan modes 1, 2 and 4 put a field on every other line: without half
    // height each field is given the rectangle's full height.
    const bool everyOtherLine = aimMode_ == 1 || aimMode_ == 2 || aimMode_ == 4;
    const int64_t lineStep = everyOtherLine && !windowHalved_ ? 2 : 1;
    if (r.bottom > r.top && r.top + lineStep * (int64_t(r.bottom) - r.top) > dest.height) return false;
    if (aimFrames_ > 64) return false;
    if (!aimBacked_) return false;
    for (uint32_t k = 1; k < aimFrames_; ++k) {  // the frames the interrupt service aims
        const int64_t index = int64_t(aimIndex_) + k;
        if (index > INT32_MAX) return false;
        const int32_t s = aimMode_ == 4 ? static_cast<int32_t>(index / 2) : static_cast<int32_t>(index);
        if (!SlotBacked(dest, s)) return false;
    }
    return true;
}

// Whether a field the engine wrote lands where the running capture puts
// it: all its lines inside one of the capture's slots, no earlier one than
// the last field's (the first field in the slot aimed at), and, but in
// scan mode 3 (whose second field starts half the rectangle down and runs
// for the field's own lines) and where the board's pixels or lines are
// narrower than the destination's, on the rows and columns of the rectangle the
// window was computed from: rows top to top + height (twice the height
// where each field takes every other line without half height), columns
// left to right at the destination's bytes a pixel.
bool Host::FieldLands(const VxSimDmaField &f, std::string *why) {
    const uint64_t span = uint64_t(f.lines - 1) * f.stride + f.lineBytes;
    const size_t frame = captureFields_++ / fieldsPerFrame_;
    // Interrupts that are lost, come twice or stray make the service miscount
    // the engine's frames and re-aim it at any moment, and a capture begun
    // while another ran may see the other's fields first: a field may land
    // in any slot, or still where an earlier capture aimed the engine. Only
    // a capture whose frames are known is judged slot by slot; elsewhere
    // the simulator's check that DMA stays in the host's buffers holds.
    if (engineFaults_ || !exactSlots_) return true;
    size_t k = frame;
    const size_t last = std::min(frame + 1, aimSlots_.size());
    if (f.lines == 0) return true;
    for (; k < last; ++k)
        if (f.address >= aimSlots_[k] && f.address + span <= uint64_t(aimSlots_[k]) + aimFrameBytes_) break;
    char text[240];
    if (k == last) {
        snprintf(text, sizeof text,
                 "field %zu (%u lines of %u bytes at bus address 0x%08X) lies outside %s (frame index %d on, "
                 "%zu slot(s) of %u bytes from 0x%08X)",
                 captureFields_ - 1, f.lines, f.lineBytes, f.address, "the slot of its frame", aimIndex_,
                 aimSlots_.size(), aimFrameBytes_, aimSlots_.empty() ? 0u : aimSlots_[0]);
        *why = text;
        return false;
    }
    aimSlotAt_ = k;
    aimLanded_ = true;
    if (aimMode_ == 3 || aimPitch_ <= 0) return true;
    // A board that captures fewer bytes a pixel than the destination's
    // format has skips lines by the destination's: its lines do not keep to
    // rows (the host's formats disagree), only to the slot.
    VxSimDmaWindow window;
    if (vxsim_dma_window(board_, &window) != 0 || window.bytesPerPixel != aimBpp_) return true;
    // So does a window narrower than the rectangle the line skip was
    // reckoned for (the probed bridge of an SD board keeps 8 bits of the
    // width): its lines drift across the rows.
    const RECT &r = aimRect_;
    if (int64_t(f.lineBytes) != (int64_t(r.right) - r.left) * aimBpp_) return true;
    const bool everyOtherLine = aimMode_ == 1 || aimMode_ == 2 || aimMode_ == 4;
    const int64_t lineStep = everyOtherLine && !windowHalved_ ? 2 : 1;
    const int64_t rowEnd = r.top + lineStep * (int64_t(r.bottom) - r.top);
    for (uint32_t j = 0; j < f.lines; ++j) {
        const int64_t offset = int64_t(f.address) + int64_t(j) * f.stride - aimSlots_[k];
        const int64_t row = offset / aimPitch_, column = offset % aimPitch_;
        if (row >= r.top && row < rowEnd && column >= int64_t(r.left) * aimBpp_ &&
            column + f.lineBytes <= int64_t(r.right) * aimBpp_)
            continue;
        snprintf(text, sizeof text,
                 "line %u of a field at bus address 0x%08X lands on row %lld, bytes %lld..%lld of slot %zu, outside "
                 "the rectangle %s (rows %d..%lld at %u bytes a pixel)",
                 j, f.address, static_cast<long long>(row), static_cast<long long>(column),
                 static_cast<long long>(column + f.lineBytes), k, RectText(r).c_str(), static_cast<int>(r.top),
                 static_cast<long long>(rowEnd), aimBpp_);
        *why = text;
        return false;
    }
    return true;
}

// The fields written since the last look: judged when `judge` (a capture
// the host keeps its side of is running), otherwise passed over; a field
// after StopCapture stopped the engine is always a finding.
bool Host::CheckLanding(const std::string &what, bool judge) {
    const size_t total = vxsim_dma_field_log(board_, 0, nullptr, 0);
    if (total - fieldsSeen_ > VXSIM_DMA_FIELD_LOG) fieldsSeen_ = total - VXSIM_DMA_FIELD_LOG;  // judge what it keeps
    VxSimDmaField f[16];
    while (fieldsSeen_ < total) {
        const size_t n = std::min<size_t>(16, total - fieldsSeen_);
        vxsim_dma_field_log(board_, fieldsSeen_, f, n);
        for (size_t i = 0; i < n; ++i) {
            if (stoppedAt_ && !capturing_ && !engineFaults_)
                return Fail(what + ": the engine wrote a field after StopCapture stopped it (bus address " +
                            Hex(f[i].address) + ")");
            std::string why;
            if (judge && !FieldLands(f[i], &why)) return Fail(what + ": DMA " + why);
        }
        fieldsSeen_ += n;
    }
    return true;
}

bool Host::Check(const char *what, uint64_t t0, uint64_t boundMs, const std::vector<FieldSpan> &hostBytes,
                 bool dmaExcused, bool closing) {
    if (!CheckLanding(what, capturing_ && !dmaExcused)) return false;
    const uint64_t elapsed = vxsim_now_ns() - t0;
    if (elapsed > boundMs * 1000000ull)
        return Fail(std::string(what) + " took " + std::to_string(elapsed / 1000000) + " ms of simulated time, bound " +
                    std::to_string(boundMs) + " ms");
    const uint8_t *now = reinterpret_cast<const uint8_t *>(info_);
    for (const FieldSpan &span : hostBytes) {
        if (memcmp(now + span.offset, &snapshot_[span.offset], span.bytes) == 0) continue;
        size_t i = span.offset;
        while (now[i] == snapshot_[i]) ++i;
        char text[160];
        snprintf(text, sizeof text, " changed host-owned BoardInfo byte %zu from 0x%02X to 0x%02X", i, snapshot_[i],
                 now[i]);
        return Fail(what + std::string(text));
    }
    if (blockList_ && memcmp(blockList_, blockCopy_.data(), blockCopy_.size()) != 0)
        return Fail(std::string(what) + " changed the host's block list");
    const size_t faults = vxsim_fault_count();
    for (; faultsSeen_ < faults; ++faultsSeen_) {
        char text[512];
        vxsim_fault_text(faultsSeen_, text, sizeof text);
        // A capture the host aimed past its buffers or its block list: the
        // engine's writes and the service's unreadable list entries are the
        // host's.
        if (dmaExcused && (strncmp(text, "DMA write", 9) == 0 || strstr(text, "the block-list entry of") != nullptr)) {
            ++result_.ignoredDmaFaults;
            continue;
        }
        // The simulator takes a detach of the interrupt service while the
        // engine runs for a close; a capture start with liveFlag 0 makes
        // one too (SetIRQNum with the block's active, 0), and the board
        // stays open.
        if ((!closing || strayIrqs_) && strstr(text, "closed while its DMA engine is still capturing") != nullptr)
            continue;
        return Fail(std::string(what) + ": simulator fault: " + text);
    }
    return true;
}

bool Host::Open() {
    Snapshot();
    const uint64_t t0 = vxsim_now_ns();
    ++result_.exportCalls;
    h_ = InitImageBoard(info_);
    if (setup_.badSignature) {
        if (h_ != nullptr) return Fail("InitImageBoard accepted a record with a bad signature");
        return Check("InitImageBoard", t0, 1, HostOwned().call, DmaExcused()) &&
               (memcmp(info_, snapshot_.get(), sizeof(BoardInfo)) == 0 ||
                Fail("InitImageBoard changed a record it refused"));
    }
    if (Verbose())
        fprintf(stderr, "InitImageBoard: %llu us\n", static_cast<unsigned long long>((vxsim_now_ns() - t0) / 1000));
    const uint64_t openBound =
        std::max(vxbounds::TypeBoundsOf(setup_.boardType).openMs, vxbounds::TypeBoundsOf(info_->boardType).openMs);
    if (!Check("InitImageBoard", t0, SlowBus(openBound), HostOwned().open, DmaExcused())) return false;
    if (h_ != nullptr && setup_.owner == 1) info_->ownerHandle = h_;
    windowFor_ = 0;
    return true;
}

bool Host::Close() {
    if (h_ == nullptr) return true;
    if (capturing_) {
        // A host stops the engine before it lets go of the board.
        Call stop;
        stop.op = Op::Stop;
        if (!Do(stop)) return false;
    }
    Snapshot();
    const uint64_t t0 = vxsim_now_ns();
    ++result_.exportCalls;
    const int32_t r = ExitImageBoard(h_);
    h_ = nullptr;
    if (r != 1) return Fail("ExitImageBoard returned " + std::to_string(r));
    return Check("ExitImageBoard", t0, SlowBus(kCloseBoundMs), HostOwned().open, DmaExcused(), true);
}

void Host::HostWrite(HostField f, int32_t v) {
    BoardInfo &b = *info_;
    switch (f) {
    case HostField::LiveFlag: b.liveFlag = static_cast<int16_t>(v); break;
    case HostField::CaptureStart: b.captureStart = static_cast<uint8_t>(v); break;
    case HostField::IrqCapture: b.irqCapture = static_cast<uint8_t>(v); break;
    case HostField::NoWait: b.noWait = static_cast<int8_t>(v); break;
    case HostField::FrameCount: b.frameCount = v; break;
    case HostField::FrameBase: b.frameBase = v; break;
    case HostField::FieldOrder: b.fieldOrder = v; break;
    case HostField::ActiveTarget: b.activeTarget = v; break;
    case HostField::ScreenOffset: b.screenOffset = static_cast<uint32_t>(v); break;
    case HostField::BufferFrames: b.bufferFrames = v; break;
    case HostField::SecondBufferFrames: b.secondBufferFrames = v; break;
    case HostField::BlockSize: b.blockSize = v; break;
    case HostField::OptionFlags: b.optionFlags = static_cast<uint8_t>(v); break;
    case HostField::OwnerHandle: {
        const uint32_t k = static_cast<uint32_t>(v) % 3;
        b.ownerHandle = k == 0 ? nullptr : k == 1 ? h_ : reinterpret_cast<BoardHandle *>(static_cast<uintptr_t>(v));
        break;
    }
    case HostField::Count: break;
    }
}

// The capture window gives each field half the rectangle's lines.
bool HalvesWindow(const BoardInfo &b) { return (b.halfHeight & 0xFFFF) == 1 && b.scanMode != 0 && b.scanMode != 3; }

// The window follows the rectangle that a parameter call would apply.
int32_t WindowSelector(int32_t activeTarget) { return activeTarget >= 1 ? 1 : activeTarget == -1 ? -1 : 0; }

bool Host::Do(const Call &c) {
    BoardInfo &b = *info_;
    const std::string what = "call " + std::to_string(callIndex_ + 1) + " " + CallText(c);
    // Host actions without an export call.
    switch (c.op) {
    case Op::HostWrite: HostWrite(static_cast<HostField>(c.a), c.b); return true;
    case Op::HostSleep: {
        const bool excused = DmaExcused();
        Snapshot();
        const uint64_t t0 = vxsim_now_ns();
        vxsim_advance_ns(uint64_t(c.a) * 1000000);
        return Check(what.c_str(), t0, c.a + 1, HostOwned().call, excused);
    }
    case Op::SignalChange:
        vxsim_video_set_source_at(board_, c.a, vxsim_now_ns() + uint64_t(c.b) * 1000000);
        return true;
    case Op::Inject: Inject(c.fault); return true;
    case Op::HealAll: vxsim_fault_heal_all(board_); return true;
    case Op::Reopen: {
        if (!Close()) return false;
        if (c.a == 1) b.ownerHandle = nullptr;
        BoardHandle *old = b.ownerHandle;
        if (!Open()) return false;
        if (h_ != nullptr) b.ownerHandle = c.a == 2 ? old : h_;
        return true;
    }
    default: break;
    }
    if (h_ == nullptr && c.op != Op::NullHandle) return true;  // the open was refused
    if (c.op == Op::Capture && !BlockListCovers(c.a, c.b)) return true;

    const bool excusedBefore = DmaExcused();
    // CaptureSingleTo refreshes the HD decoder when parameters changed and
    // the standard is a high-definition one.
    const bool refresh = b.liveFlag != 0 && (b.videoStandard & 0xFFFF) > 1;
    const uint64_t boundMs = SlowBus(DocumentedBoundMs(c, b, refresh));
    const double real0 = Verbose() ? RealMs() : 0;
    Snapshot();
    const uint64_t t0 = vxsim_now_ns();
    ++result_.exportCalls;
    int32_t r = 0;
    bool rangeOk = true;
    RECT rect = c.rect;
    switch (c.op) {
    case Op::SendI2C: r = SendI2CByte(h_, c.a, c.b, c.c); break;
    case Op::ReceiveI2C: r = ReceiveI2CByte(h_, c.a, c.b); break;
    case Op::ReadCode: r = ReadProtCode(h_, c.a); break;
    case Op::WriteCode: r = WriteProtCode(h_, c.a, c.b); break;
    case Op::SetVideo: r = SetVideoParam(h_, c.a, c.b); break;
    case Op::SetCapture: r = SetCaptureParam(h_, c.a, c.b); break;
    case Op::SetRect:
        r = SetTargetRect(h_, c.a, c.nullRect ? nullptr : &rect);
        rangeOk = r == 1 || r == -1;
        break;
    case Op::GetSignal: r = GetSignalParam(h_, c.a); break;
    case Op::WaitSignal: r = WaitSignalEvent(h_, c.a, static_cast<uint32_t>(c.b)); break;
    case Op::Capture:
        r = CaptureSingleTo(h_, c.a, c.b);
        rangeOk = (c.a == 1 || c.a == -1) ? (r >= -1 && r <= 1) : r == -1;
        break;
    case Op::CaptureStatus:
        r = GetCaptureStatus(h_);
        rangeOk = r >= -1 && r <= 1;
        break;
    case Op::Stop:
        r = StopCapture(h_);
        rangeOk = r == 1;
        break;
    case Op::NullHandle:
        switch (c.a) {
        case 0:
            r = ExitImageBoard(nullptr);
            rangeOk = r == 1;
            break;
        case 1: r = SendI2CByte(nullptr, 0xBA, 0, 0); break;
        case 2: r = ReceiveI2CByte(nullptr, 0xBA, 0); break;
        case 3: r = ReadProtCode(nullptr, 63); break;
        case 4: r = WriteProtCode(nullptr, 1, 2); break;
        case 5: r = SetVideoParam(nullptr, 7, 0); break;
        case 6: r = SetCaptureParam(nullptr, 10, 1); break;
        case 7: r = SetTargetRect(nullptr, 1, &rect); break;
        case 8: r = GetSignalParam(nullptr, 1); break;
        case 9: r = WaitSignalEvent(nullptr, 1, 20); break;
        case 10: r = CaptureSingleTo(nullptr, 1, 0); break;
        case 11: r = GetCaptureStatus(nullptr); break;
        default: r = StopCapture(nullptr); break;
        }
        break;
    default: break;
    }

    // What the host now knows about the window and the engine.
    if (c.op == Op::SetCapture && (c.a & 0xFFFF) == 10 && c.b != -1) exactSlots_ = false;
    switch (c.op) {
    case Op::SetVideo:
    case Op::SetCapture:
        if (windowFor_ != WindowSelector(b.activeTarget)) windowFor_ = 0;
        windowHalved_ = windowHalved_ && HalvesWindow(b);  // recomputed or not
        break;
    case Op::SetRect:
        if (c.a == 0 || ((c.a == 1 || c.a == -1) && c.nullRect)) {
            windowFor_ = c.a;
            windowRect_ = c.a == 1 ? b.bufferTarget.targetRect : c.a == -1 ? b.screenTarget.targetRect : b.sourceRect;
            windowHalved_ = HalvesWindow(b);
        }
        break;
    case Op::Capture:
        // A call that starts nothing (captureStart names no kind) still
        // writes the DMA registers: a capture that runs on now writes its
        // next fields where this call aimed, not into the slots of its own
        // frames, and the simulator's check that DMA stays in the host's
        // buffers is what holds for it.
        if (r == 0 && capturing_) exactSlots_ = false;
        if (r != -1) {
            const int32_t target = c.a;
            const TargetSurface &dest = target == -1 ? b.screenTarget : b.bufferTarget;
            aimTarget_ = target;
            aimIndex_ = target == -1 ? 0 : c.b;
            aimRect_ = dest.targetRect;
            aimBpp_ = dest.bytesPerPixel;
            aimMode_ = b.scanMode;
            aimBacked_ = SlotBacked(dest, aimMode_ == 4 ? aimIndex_ / 2 : aimIndex_);
            if (b.liveFlag != 0) {
                windowFor_ = target;
                windowRect_ = dest.targetRect;
                windowHalved_ = HalvesWindow(b);
            }
            if (r == 1) {
                const bool wasCapturing = capturing_;
                capturing_ = true;
                stoppedAt_ = false;
                const bool irq = b.irqCapture == 64 && b.captureStart == 1;
                aimFrames_ =
                    irq ? static_cast<uint32_t>(b.frameCount < 0 ? 1000 : std::min(b.frameCount, 1000) + 1) : 1;
                ++(Compliant() ? result_.checkedCaptures : result_.excusedCaptures);
                // The slots the capture may run through, as placed now: a
                // frame a field when the block's interlaced flag changes
                // while it runs (SetCaptureParam type 10 writes it), so as
                // many as the fields it counts.
                aimSlots_.clear();
                aimFrameBytes_ = static_cast<uint32_t>(FrameBytes(dest));
                aimPitch_ = dest.pitch;
                // The block as the service reads it (with liveFlag 0 the
                // start left it as it was).
                const CaptureStatusBlock *blk = b.statusBlock;
                const int32_t counted = blk ? blk->fieldsToCapture : 0;
                const uint32_t slots =
                    irq ? static_cast<uint32_t>(std::min<int32_t>(std::max<int32_t>(counted, 2), 64)) : 1;
                for (uint32_t k = 0; k < slots; ++k) {
                    const int64_t index = int64_t(aimIndex_) + k;
                    uint32_t slot = 0;
                    if (index > INT32_MAX) break;
                    const int32_t s = aimMode_ == 4 ? static_cast<int32_t>(index / 2) : static_cast<int32_t>(index);
                    if (SlotOf(dest, s, &slot) != Slot::At) break;
                    aimSlots_.push_back(slot);
                }
                aimLanded_ = false;
                aimSlotAt_ = 0;
                captureFields_ = 0;
                fieldsPerFrame_ = irq && blk && blk->interlaced == 1 ? 2 : 1;
                exactSlots_ = irq && !wasCapturing && !engineFaults_;
                // Fields written during the call belong to this capture
                // unless another one ran until the start: pass over those
                // (the first field judged is then not the capture's first,
                // so it may lie in any of its slots).
                if (wasCapturing) {
                    fieldsSeen_ = vxsim_dma_field_log(board_, 0, nullptr, 0);
                    aimLanded_ = true;
                }
            }
        }
        break;
    case Op::Stop: break;
    default: break;
    }
    const bool excused = excusedBefore || DmaExcused();
    // The fields of the capture up to here are judged; from the end of
    // StopCapture on, the engine writes nothing.
    if (c.op == Op::Stop && h_ != nullptr) {
        if (!CheckLanding(what, capturing_ && !excused)) return false;
        capturing_ = false;
        stoppedAt_ = true;
    }

    if (Verbose())
        fprintf(stderr, "%s -> %d, %llu us%s (real %.3f ms)\n", what.c_str(), r,
                static_cast<unsigned long long>((vxsim_now_ns() - t0) / 1000), excused ? ", DMA excused" : "",
                RealMs() - real0);
    NoteDuration(c, vxsim_now_ns() - t0);
    if (!Check(what.c_str(), t0, boundMs, HostOwned().call, excused)) return false;
    if (!rangeOk) return Fail(what + " returned " + std::to_string(r) + ", not a value it can give");
    return true;
}

Result Host::Run() {
    vxsim_reset();
    vxsim_trace_enable(0);
    vxsim_set_access_cost_ns(kAccessCostNs);
    BuildBoard();
    BuildRecord();
    faultsSeen_ = vxsim_fault_count();
    if (!Open()) return result_;
    for (callIndex_ = 0; callIndex_ < s_.calls.size(); ++callIndex_)
        if (!Do(s_.calls[callIndex_])) return result_;
    Close();
    if (Verbose())
        fprintf(stderr, "fields written %u, DMA faults excused %zu\n", vxsim_dma_fields(board_),
                result_.ignoredDmaFaults);
    return result_;
}

}  // namespace

Session Decode(const uint8_t *data, size_t size) {
    Reader r{data, size};
    Session s;
    VisitSession(r, s);
    return s;
}

std::vector<uint8_t> Encode(const Session &session) {
    Writer w;
    Session copy = session;
    VisitSession(w, copy);
    return w.out;
}

std::string Describe(const Session &session) {
    const Setup &s = session.setup;
    std::ostringstream o;
    o << "board: type " << s.boardType << ", " << (s.bridge ? "probed" : "plain") << " bridge";
    if (!s.bridge) o << " revision " << int(s.revision);
    o << ", EEPROM " << (s.noEeprom ? "absent" : s.eepromCode == -1 ? "own type" : std::to_string(s.eepromCode));
    o << ", input " << kSourceNames[s.source % 5];
    if (s.statusBits) o << ", REG_STATUS |= " << Hex(s.statusBits);
    if (s.counterLines != -1 || s.counterPeriod != -1) o << ", counts L " << s.counterLines << " P " << s.counterPeriod;
    if (s.videoFlags) o << ", flags " << int(s.videoFlags);
    if (s.i2cStatus) o << ", REG_I2C bit 0 set";
    if (s.ini) o << ", vxboard.ini kind " << int(s.ini);
    for (const Fault &f : s.faults)
        if (f.kind) o << "\nboard: " << FaultText(f);
    o << "\nhost: " << (s.badSignature ? "bad signature, " : "") << "optionFlags " << Hex(s.optionFlags)
      << (s.physBaseZero ? ", physBase 0" : "") << ", irqLine "
      << (s.irqLine == 0xFF ? std::string("board's") : std::to_string(s.irqLine)) << ", irqParam " << Hex(s.irqParam)
      << ", slotNibble " << int(s.slotNibble) << (s.hostStatusBlock ? ", own status block" : "") << "\n";
    o << "host: buffer pitch " << Num(s.bufferPitch) << " height " << s.bufferHeight << " frames "
      << Num(s.bufferFrames);
    if (s.secondBuffer)
        o << ", second buffer frames " << Num(s.secondBufferFrames);
    else if (s.secondBufferFrames)
        o << ", secondBufferFrames " << Num(s.secondBufferFrames) << " (no second buffer)";
    o << ", blockSize " << Num(s.blockSize) << ", block list " << int(s.blockEntries) << " entries";
    if (s.wildBlock < s.blockEntries) o << " (entry " << int(s.wildBlock) << " at " << Hex(s.wildAddress) << ")";
    o << "\nhost: screen "
      << (s.screenOwnBuffer ? "pitch " + Num(s.screenPitch) + " height " + std::to_string(s.screenHeight)
                            : std::string("in the first buffer"));
    o << "\nhost: liveFlag " << s.liveFlag << ", captureStart " << int(s.captureStart) << ", irqCapture "
      << int(s.irqCapture) << ", noWait " << int(s.noWait) << ", frameCount " << Num(s.frameCount) << ", frameBase "
      << Num(s.frameBase) << ", fieldOrder " << Hex(static_cast<uint32_t>(s.fieldOrder)) << ", activeTarget "
      << Num(s.activeTarget) << ", screenOffset " << Hex(s.screenOffset) << ", ownerHandle "
      << (s.owner == 0   ? "left 0"
          : s.owner == 1 ? "h after open"
                         : Hex(s.ownerValue) + " (nonsense)")
      << "\n";
    o << "h = InitImageBoard(&info)\n";
    for (size_t i = 0; i < session.calls.size(); ++i) o << i + 1 << ". " << CallText(session.calls[i]) << "\n";
    o << "StopCapture(h) if a capture was started; ExitImageBoard(h)\n";
    return o.str();
}

Result Run(const Session &session) {
    Host host(session);
    return host.Run();
}

std::string ScratchDir() {
#ifdef _WIN32
    return std::string();
#else
    return IniDirName();
#endif
}

void ReleaseScratch() {
#ifndef _WIN32
    RemoveIniDir();
#endif
}

}  // namespace vxfuzz
