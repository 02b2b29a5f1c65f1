// Every export under every injected hardware fault, on every board type and
// both bridges: a host session runs through the fourteen exports while the
// fault is in effect. Each call must return within its bound of simulated
// time (docs/faults.md) with the value the board's behaviour gives or the
// export's failure value; the host's record fields and memory outside its
// registered buffers stay untouched, the DMA engine writes nowhere else,
// and the module writes no EEPROM byte the host did not ask for. Then the
// fault is healed and the same board must open, identify itself from its
// EEPROM and capture a frame laid out exactly as on a board that never
// failed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "../common/export_bounds.h"
#include "fixture.h"

using namespace vxtest;

namespace {

constexpr uint64_t kMs = 1000000;

// ---- The exports' bounds, in simulated milliseconds (docs/faults.md) ------------

enum Export {
    kInit,
    kExit,
    kSendByte,
    kReceiveByte,
    kReadCode,
    kWriteCode,
    kSetVideo,
    kSetCapture,
    kSetRect,
    kGetSignal,
    kWaitEvent,
    kCapture,
    kCaptureStatus,
    kStop,
    kExportCount
};
const char *const kExportNames[kExportCount] = {
    "InitImageBoard",  "ExitImageBoard",  "SendI2CByte",      "ReceiveI2CByte", "ReadProtCode",
    "WriteProtCode",   "SetVideoParam",   "SetCaptureParam",  "SetTargetRect",  "GetSignalParam",
    "WaitSignalEvent", "CaptureSingleTo", "GetCaptureStatus", "StopCapture"};

// Types that take video standard 2 (the capture start then refreshes the
// HD decoder), as the simulator describes the board.
bool TakesStandard2(int32_t type) { return vxsim_board_type_find(type)->highestStandard >= 2; }

// The longest each export may take (tests/common/export_bounds.h, the
// figures of docs/faults.md).
uint64_t BoundMs(Export e, int32_t type) {
    using namespace vxbounds;
    if (getenv("VXTB_FAULT_TABLE_REPORT") != nullptr) return 100000;
    switch (e) {
    case kInit: return TypeBoundsOf(type).openMs;
    case kExit: return kExitMs;
    case kSendByte: return kSendByteMs;
    case kReceiveByte: return kReceiveByteMs;
    case kReadCode: return kReadCodeMs;
    case kWriteCode: return kWriteCodeMs;
    case kSetVideo: return TypeBoundsOf(type).videoParamMs;
    case kSetCapture: return kSetCaptureMs;
    case kSetRect: return kSetRectMs;
    case kGetSignal: return kGetSignalMs;
    case kWaitEvent: return WaitEventMs(100);  // the table waits with a 100 ms limit
    case kCapture: return TakesStandard2(type) ? kCaptureRefreshMs : kCaptureMs;
    case kCaptureStatus: return kCaptureStatusMs;
    case kStop: return kStopMs;
    default: return 0;
    }
}

// ---- Faults ------------------------------------------------------------------

// When the fault strikes: before the board is opened, or 10 ms into each
// capture (it then lasts until healed).
enum When { kFromStart, kMidCapture };

// Chip address stand-in for the board's own front-end chip.
constexpr uint32_t kFrontChip = 0x100;

struct FaultCase {
    const char *name;
    const char *text;  // vxtb --fault form; "FRONT" stands for the front-end chip
    When when;
};

const FaultCase kFaults[] = {
    {"FrontChipAbsent", "chip-absent:FRONT", kFromStart},
    {"EepromAbsent", "chip-absent:0xa0", kFromStart},
    {"ProcessorAbsent", "chip-absent:0xc0", kFromStart},
    {"FrontChipNacksFromByte1", "chip-nack:FRONT:1", kFromStart},
    {"FrontChipNacksFromByte2", "chip-nack:FRONT:2", kFromStart},
    {"EepromNacksFromByte2", "chip-nack:0xa0:2", kFromStart},
    {"SdaStuckLow", "sda-stuck-low", kFromStart},
    {"SdaStuckHigh", "sda-stuck-high", kFromStart},
    {"SclHeldLow", "scl-held-low", kFromStart},
    {"SclHeldLowFor5ms", "scl-held-low,at=50ms,for=5ms", kFromStart},
    {"SdaStuckLowInsideOpen", "sda-stuck-low,at=30ms,for=20ms", kFromStart},
    {"I2cStatusBit", "i2c-status", kFromStart},
    {"EepromBlank", "eeprom-blank", kFromStart},
    {"EepromCorrupt", "eeprom-corrupt:7", kFromStart},
    {"EepromWriteProtected", "eeprom-write-protect", kFromStart},
    {"EepromBusyForever", "eeprom-busy", kFromStart},
    {"VideoLost", "video-lost", kFromStart},
    {"VideoLostMidCapture", "video-lost", kMidCapture},
    {"VideoTo525iMidCapture", "video-standard:525i", kMidCapture},
    {"VideoTo1125iMidCapture", "video-standard:1125i", kMidCapture},
    {"StatusZero", "status-zero", kFromStart},
    {"StatusOnes", "status-ones", kFromStart},
    {"StatusToggling", "status-toggle", kFromStart},
    {"DmaStuckBusy", "dma-stuck-busy", kFromStart},
    {"DmaLate", "dma-late:30ms", kFromStart},
    {"DmaPartialField", "dma-partial:100", kFromStart},
    {"IrqLost", "irq-lost", kFromStart},
    {"IrqTwice", "irq-twice", kFromStart},
    {"IrqStray", "irq-stray", kFromStart},
};

// The chip that shows the signal: the board's first.
uint8_t FrontChip(int32_t type) { return vxsim_board_type_find(type)->chips[0]; }

VxSimInjectedFault ParseFault(const FaultCase &c, int32_t type) {
    std::string text = c.text;
    const size_t at = text.find("FRONT");
    if (at != std::string::npos) {
        char chip[8];
        snprintf(chip, sizeof chip, "0x%02x", FrontChip(type));
        text.replace(at, 5, chip);
    }
    VxSimInjectedFault f;
    vxsim_injected_fault_default(&f);
    if (!text.empty()) {
        EXPECT_EQ(vxsim_fault_parse(text.c_str(), &f), 0) << text;
    }
    return f;
}

bool IsKind(const FaultCase &c, const char *prefix) {
    return std::string(c.text).compare(0, strlen(prefix), prefix) == 0;
}

// Faults after which the bus cannot be idle: a line held.
bool HoldsALine(const FaultCase &c) {
    return std::string(c.text) == "sda-stuck-low" || std::string(c.text) == "scl-held-low";
}

// ---- The host ----------------------------------------------------------------

constexpr int32_t kWidth = 768, kHeight = 576, kBpp = 3;
constexpr uint32_t kPitch = kWidth * kBpp;
constexpr uint32_t kFrame = kPitch * kHeight;
constexpr size_t kGuard = 4096;
constexpr uint8_t kGuardByte = 0xC5;

// Host-owned fields of the record, compared before and after every call.
struct HostField {
    const char *name;
    size_t offset, size;
};
#define HOST_FIELD(f) \
    { #f, offsetof(BoardInfo, f), sizeof(BoardInfo::f) }
const HostField kHostFields[] = {
    HOST_FIELD(signature),
    HOST_FIELD(pciAddress),
    HOST_FIELD(physBase),
    HOST_FIELD(regBase),
    HOST_FIELD(irqLine),
    HOST_FIELD(irqParam),
    HOST_FIELD(optionFlags),
    HOST_FIELD(slotNibble),
    HOST_FIELD(screenOffset),
    HOST_FIELD(activeTarget),
    HOST_FIELD(liveFlag),
    HOST_FIELD(captureStart),
    HOST_FIELD(frameBase),
    HOST_FIELD(bufferFrames),
    HOST_FIELD(secondBufferBase),
    HOST_FIELD(secondBufferFrames),
    HOST_FIELD(blockSize),
    HOST_FIELD(blockList),
    HOST_FIELD(noWait),
    HOST_FIELD(ownerHandle),
    HOST_FIELD(statusBlock),
    {"bufferTarget.baseAddress", offsetof(BoardInfo, bufferTarget.baseAddress), 4},
    {"bufferTarget.pitch", offsetof(BoardInfo, bufferTarget.pitch), 4},
    {"bufferTarget.height", offsetof(BoardInfo, bufferTarget.height), 2},
    {"screenTarget.baseAddress", offsetof(BoardInfo, screenTarget.baseAddress), 4},
    {"screenTarget.pitch", offsetof(BoardInfo, screenTarget.pitch), 4},
    {"screenTarget.height", offsetof(BoardInfo, screenTarget.height), 2},
};
#undef HOST_FIELD

// What the module wrote to the EEPROM: acknowledged data bytes of write
// transfers to 0xA0.
size_t EepromWrites() {
    size_t n = 0;
    for (const VxSimTransfer &t : Transfers())
        if (t.count >= 3 && t.bytes[0] == 0xA0 && t.acked[2]) ++n;
    return n;
}

// One row of a captured frame as the test picture names it, relative to
// the frame's first row: whether it holds a marker, its field and line.
struct RowTag {
    bool ok;
    uint32_t field, line;
    bool operator==(const RowTag &o) const { return ok == o.ok && (!ok || (field == o.field && line == o.line)); }
};

struct BoardCase {
    int32_t type;
    int32_t bridge;
};

// A board that opens on one plain bridge revision only (the 4202).
bool NeedsRevision(const BoardCase &b) {
    return b.bridge == VXSIM_BRIDGE_PLAIN && vxsim_board_type_find(b.type)->plainRevision >= 0;
}

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }
void PrintTo(const BoardCase &b, std::ostream *os) {
    *os << b.type << (b.bridge == VXSIM_BRIDGE_PROBED ? " probed" : " plain");
}

// The host of one board: its record, frame buffer with unregistered guard
// bands, its own status block, and the session it runs.
class Host {
public:
    explicit Host(const BoardCase &b) : board_(b) {
        memory_.assign(kFrame + 2 * kGuard, kGuardByte);
        vxsim_host_buffer_add(frame(), kFrame);
    }
    ~Host() {
        if (h_ != nullptr) ExitImageBoard(h_);
        vxsim_host_buffer_remove(frame());
    }

    uint8_t *frame() { return memory_.data() + kGuard; }
    BoardInfo *info() { return sim_->info(); }
    BoardHandle *handle() { return h_; }
    int id() const { return sim_->id(); }

    void Create() {
        BoardSetup setup;
        setup.type = board_.type;
        setup.bridge = board_.bridge;
        sim_.reset(new SimBoard(setup));
    }

    // Times one call; checks the bound and the host's fields around it.
    template <typename F>
    auto Call(Export e, F f) -> decltype(f()) {
        const std::vector<uint8_t> before = HostBytes();
        const size_t eepromWrites = EepromWrites();
        const uint64_t t0 = vxsim_now_ns();
        auto r = f();
        const uint64_t took = vxsim_now_ns() - t0;
        if (e != kWriteCode) {
            EXPECT_EQ(EepromWrites(), eepromWrites) << kExportNames[e] << " wrote the EEPROM";
        }
        longest[e] = std::max(longest[e], took);
        EXPECT_LE(took, BoundMs(e, board_.type) * kMs) << kExportNames[e] << " took " << took / 1000 << " us";
        if (h_ != nullptr && e != kInit) {
            const std::vector<uint8_t> after = HostBytes();
            for (const HostField &hf : kHostFields)
                EXPECT_EQ(memcmp(&before[hf.offset], &after[hf.offset], hf.size), 0)
                    << kExportNames[e] << " wrote the host's field " << hf.name;
        }
        return r;
    }

    BoardHandle *Open() {
        BoardInfo *b = info();
        b->statusBlock = &block_;
        h_ = Call(kInit, [&] { return InitImageBoard(b); });
        if (h_ != nullptr) b->ownerHandle = h_;
        return h_;
    }
    void Close() {
        if (h_ == nullptr) return;
        EXPECT_EQ(Call(kExit, [&] { return ExitImageBoard(h_); }), 1);
        h_ = nullptr;
    }

    // The destination a host sets before its first capture.
    void AimAtFrame() {
        BoardInfo *b = info();
        b->bufferTarget.baseAddress = vxsim_bus_address(frame());
        b->bufferTarget.pitch = kPitch;
        b->bufferTarget.height = kHeight;
        b->bufferFrames = 1;
        b->liveFlag = 1;
        b->captureStart = 1;
        block_.irqLine = static_cast<int16_t>(b->irqLine);
    }

    // One one-shot capture of slot 0, polled until it reports done or
    // 300 ms of simulated time have passed, then stopped. Returns whether
    // it reported done.
    bool CaptureOnce(bool irq, std::function<void()> started = nullptr) {
        info()->irqCapture = irq ? 64 : 0;
        EXPECT_EQ(Call(kCapture, [&] { return CaptureSingleTo(h_, 1, 0); }), 1);
        if (started) started();
        bool done = false;
        for (int ms = 0; ms < 300 && !done; ++ms) {
            const int32_t s = Call(kCaptureStatus, [&] { return GetCaptureStatus(h_); });
            EXPECT_TRUE(s == 0 || s == 1) << "GetCaptureStatus " << s;
            done = s == 0;
            if (!done) SleepVx(1);
        }
        EXPECT_EQ(Call(kStop, [&] { return StopCapture(h_); }), 1);
        return done;
    }

    std::vector<RowTag> Rows() {
        std::vector<RowTag> rows;
        VxSimLineTag first{}, tag;
        bool haveFirst = false;
        for (int y = 0; y < kHeight; ++y) {
            RowTag r{vxsim_picture_decode(frame() + static_cast<size_t>(y) * kPitch, kBpp, &tag) == 0, 0, 0};
            if (r.ok) {
                if (!haveFirst) first = tag;
                haveFirst = true;
                r.field = tag.field;
                r.line = tag.line - first.line;
            }
            rows.push_back(r);
        }
        return rows;
    }

    bool GuardsUntouched() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (memory_[i] != kGuardByte || memory_[kGuard + kFrame + i] != kGuardByte) return false;
        return true;
    }

    CaptureStatusBlock block_{};
    uint64_t longest[kExportCount] = {};

private:
    std::vector<uint8_t> HostBytes() {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(info());
        return std::vector<uint8_t>(p, p + sizeof(BoardInfo));
    }

    BoardCase board_;
    std::unique_ptr<SimBoard> sim_;
    BoardHandle *h_ = nullptr;
    std::vector<uint8_t> memory_;
};

const int32_t kVideoParams[] = {VP_INPUT_SOURCE,   VP_BRIGHTNESS,     VP_CONTRAST,    VP_HUE,          VP_SATURATION,
                                VP_CAPTURE_FORMAT, VP_VIDEO_STANDARD, VP_HALF_HEIGHT, VP_VIDEO_OFFSET, VP_SYNC_MODE,
                                VP_ACTIVE_SIZE,    VP_CLOCK_RANGE,    VP_FILTER_FLAGS};
const int32_t kCaptureParams[] = {CP_FIELD_ORDER,     CP_SCREEN_FORMAT, CP_BUFFER_FORMAT, CP_PARAM7,
                                  CP_PROCESSOR_PARAM, CP_SCAN_MODE,     CP_LINE_TOTAL,    CP_FRAME_TOTAL};

// The standard set-up: 625 lines, 24-bit, fields interleaved, each field
// half the window.
void PrepareCapture(Host &host) {
    BoardHandle *h = host.handle();
    SetVideoParam(h, VP_VIDEO_STANDARD, 0);
    SetVideoParam(h, VP_CAPTURE_FORMAT, 1);
    SetVideoParam(h, VP_HALF_HEIGHT, 1);
    SetCaptureParam(h, CP_BUFFER_FORMAT, 1);
    SetCaptureParam(h, CP_SCAN_MODE, 1);
    host.AimAtFrame();
}

// What one case showed: the results of the calls whose value the hardware
// does not decide (parameters, I2C writes, capture control), the healed
// board's frame, the longest time of each export.
struct Outcome {
    std::vector<std::string> returns;
    std::vector<RowTag> rows;
    uint64_t longest[kExportCount] = {};
};

// The host session of one case; EXPECTs what holds under any fault.
Outcome RunCase(const FaultCase &fc, const BoardCase &bc) {
    Outcome out;
    const int32_t code = bc.type;  // what the EEPROM's slot 63 holds
    auto note = [&](const char *what, int32_t code2, int32_t v) {
        out.returns.push_back(std::string(what) + " " + std::to_string(code2) + " -> " + std::to_string(v));
    };

    Host host(bc);
    host.Create();
    const VxSimInjectedFault fault = ParseFault(fc, bc.type);
    int faultId = -1;
    if (fc.when == kFromStart && fault.kind != 0) faultId = vxsim_fault_inject(host.id(), &fault);

    // ---- The session, with the fault in effect.
    BoardHandle *h = host.Open();
    // A board that needs one plain bridge revision is refused when the
    // status register's revision bits read wrong.
    const bool mayRefuse = NeedsRevision(bc) && IsKind(fc, "status-");
    if (h == nullptr) {
        EXPECT_TRUE(mayRefuse) << "InitImageBoard refused the board";
    } else {
        const uint8_t chip = FrontChip(bc.type);
        note("SendI2CByte", 0x15A, host.Call(kSendByte, [&] { return SendI2CByte(h, chip, 0x3F, 0x15A); }));
        const int32_t got = host.Call(kReceiveByte, [&] { return ReceiveI2CByte(h, chip, 0x3F); });
        EXPECT_TRUE(got >= 0 && got <= 255) << got;

        const int32_t id = host.Call(kReadCode, [&] { return ReadProtCode(h, 63); });
        const bool inEffect = faultId > 0 && vxsim_fault_in_effect(host.id(), faultId) == 1;
        const bool eepromReadable =
            !inEffect || (!IsKind(fc, "chip-absent:0xa0") && !IsKind(fc, "chip-nack:0xa0") && !IsKind(fc, "sda-") &&
                          !IsKind(fc, "scl-") && !IsKind(fc, "eeprom-blank") && !IsKind(fc, "eeprom-corrupt") &&
                          !IsKind(fc, "eeprom-busy"));
        if (eepromReadable) {
            EXPECT_EQ(id, code) << "slot 63";
        } else if (!IsKind(fc, "eeprom-corrupt")) {  // what a released data line reads
            EXPECT_EQ(id, 0) << "an EEPROM that does not answer reads as 0";
        }
        note("WriteProtCode", 10, host.Call(kWriteCode, [&] { return WriteProtCode(h, 10, 0x12345678); }));

        // Every parameter set to the value it holds: each runs its hardware
        // path; the results must be those of a healthy board, but for the
        // raster geometry a board measures from the signal (the one that
        // takes its high-definition rasters as standard 2: the 4105).
        const bool measured = vxsim_board_type_find(bc.type)->standardFor[VXSIM_SOURCE_1125I] == 2;
        for (int32_t p : kVideoParams) {
            const int32_t v = SetVideoParam(h, p, -1);
            const int32_t r = host.Call(kSetVideo, [&] { return SetVideoParam(h, p, v); });
            if (!(measured && p == VP_ACTIVE_SIZE)) note("SetVideoParam", p, r);
        }
        for (int32_t p : kCaptureParams) {
            const int32_t v = SetCaptureParam(h, p, -1);
            const int32_t r = host.Call(kSetCapture, [&] { return SetCaptureParam(h, p, v); });
            if (!(measured && p == CP_LINE_TOTAL)) note("SetCaptureParam", p, r);
        }
        // A change of standard re-programs the front end; on the HD boards
        // standard 2 measures the signal, and so does the decoder refresh
        // of the next capture start.
        note("SetVideoParam", VP_VIDEO_STANDARD,
             host.Call(kSetVideo, [&] { return SetVideoParam(h, VP_VIDEO_STANDARD, 2); }));
        host.AimAtFrame();
        note("CaptureSingleTo", 1, host.Call(kCapture, [&] { return CaptureSingleTo(h, 1, 0); }));
        note("StopCapture", 0, host.Call(kStop, [&] { return StopCapture(h); }));
        // Standard 1 runs the 525-line programs (the video processor's the
        // longest of all), 3 the HD sub-mode programs.
        for (int32_t standard : {1, 3, 0}) {
            note("SetVideoParam", VP_VIDEO_STANDARD,
                 host.Call(kSetVideo, [&] { return SetVideoParam(h, VP_VIDEO_STANDARD, standard); }));
        }
        PrepareCapture(host);
        RECT rect{0, 0, kWidth, kHeight};
        note("SetTargetRect", 1, host.Call(kSetRect, [&] { return SetTargetRect(h, 1, &rect); }));
        note("SetTargetRect", 0, host.Call(kSetRect, [&] { return SetTargetRect(h, 0, nullptr); }));

        for (int32_t q = SP_SIGNAL_LOCK; q <= SP_DECODER_FLAG; ++q) {
            const int32_t v = host.Call(kGetSignal, [&] { return GetSignalParam(h, q); });
            if (q == SP_SIGNAL_LOCK || q == SP_INTERLACED || q == SP_STATUS_FLAG || q == SP_FIELD_PARITY) {
                EXPECT_TRUE(v == 0 || v == 1) << "GetSignalParam " << q << " = " << v;
            } else if (q == SP_DECODER_FLAG) {
                EXPECT_TRUE(v == 0 || v == 1 || v == -1) << "GetSignalParam " << q << " = " << v;
            }
        }
        if (IsKind(fc, "video-lost") && fc.when == kFromStart) {
            EXPECT_EQ(GetSignalParam(h, SP_SIGNAL_LOCK), 0) << "no signal, no lock";
        }
        for (int32_t ev : {SE_NEXT_FIELD, SE_FRAME_START, SE_PARITY_ZERO, SE_PARITY_ONE}) {
            const int32_t v = host.Call(kWaitEvent, [&] { return WaitSignalEvent(h, ev, 100); });
            EXPECT_TRUE(v == 0 || v == 1) << "WaitSignalEvent " << ev << " = " << v;
        }
        const int32_t flag = host.Call(kWaitEvent, [&] { return WaitSignalEvent(h, SE_FLAG_CHANGE, 50); });
        EXPECT_TRUE(flag == 0 || flag == 1) << "WaitSignalEvent 5 = " << flag;

        host.AimAtFrame();
        auto midCapture = [&] {
            if (fc.when != kMidCapture) return;
            VxSimInjectedFault f = fault;
            f.atNs = vxsim_now_ns() + 10 * kMs;
            if (faultId > 0) vxsim_fault_heal(host.id(), faultId);
            faultId = vxsim_fault_inject(host.id(), &f);
        };
        // A capture that cannot end is reported running until the host
        // gives up and stops it; every other one is reported done.
        const bool noSignal = IsKind(fc, "video-lost");
        EXPECT_EQ(host.CaptureOnce(false, midCapture), !noSignal && !IsKind(fc, "dma-stuck-busy"))
            << "polled capture reported done";
        EXPECT_EQ(host.CaptureOnce(true, midCapture), !noSignal && !IsKind(fc, "irq-lost"))
            << "interrupt-driven capture reported done";

        EXPECT_TRUE(vxsim_bus_idle(host.id()) || HoldsALine(fc)) << "bus left busy";
        const CaptureStatusBlock atClose = host.block_;
        host.Close();
        vxsim_advance_ns(50 * kMs);  // stray interrupts for the closed board
        EXPECT_EQ(memcmp(&atClose, &host.block_, sizeof atClose), 0) << "status block touched after close";
    }
    EXPECT_EQ(Faults(), std::vector<std::string>()) << "the hardware suffered";
    EXPECT_TRUE(host.GuardsUntouched()) << "host memory outside the buffer written";

    // ---- Healed: the same board opens, identifies itself and captures.
    vxsim_fault_heal_all(host.id());
    memset(host.frame(), 0, kFrame);
    EXPECT_NE(host.Open(), nullptr) << "healed board did not open";
    if (host.handle() == nullptr) return out;
    EXPECT_TRUE(vxsim_bus_idle(host.id())) << "bus not idle after the healed board's open";
    EXPECT_EQ(ReadProtCode(host.handle(), 63), code);
    PrepareCapture(host);
    EXPECT_TRUE(host.CaptureOnce(false)) << "healed capture did not finish";
    out.rows = host.Rows();
    host.Close();
    for (int e = 0; e < kExportCount; ++e) out.longest[e] = host.longest[e];
    return out;
}

// What a board of this kind shows when nothing is wrong.
const Outcome &Healthy(const BoardCase &b) {
    static std::map<std::pair<int32_t, int32_t>, Outcome> outcomes;
    auto key = std::make_pair(b.type, b.bridge);
    auto it = outcomes.find(key);
    if (it != outcomes.end()) return it->second;
    vxsim_reset();
    static const FaultCase kNone = {"NoFault", "", kFromStart};
    Outcome o = RunCase(kNone, b);
    vxsim_reset();
    return outcomes[key] = o;
}

// ---- The table --------------------------------------------------------------------

using Param = std::tuple<FaultCase, BoardCase>;

class FaultTable : public SimTest, public ::testing::WithParamInterface<Param> {};

TEST_P(FaultTable, ExportsReturnInTimeHarmNothingAndTheBoardRecovers) {
    const FaultCase &fc = std::get<0>(GetParam());
    const BoardCase &bc = std::get<1>(GetParam());
    const Outcome healthy = Healthy(bc);
    const Outcome out = RunCase(fc, bc);
    if (!(IsKind(fc, "status-") && NeedsRevision(bc))) {
        EXPECT_EQ(out.returns, healthy.returns) << "results differ from a healthy board's";
    }
    EXPECT_TRUE(out.rows == healthy.rows) << "healed capture differs from a healthy board's";
    if (getenv("VXTB_FAULT_TABLE_REPORT") != nullptr)
        for (const Outcome *o : {&healthy, &out}) {
            printf("bounds %s %d %s:", o == &out ? fc.name : "NoFault", bc.type, bc.bridge ? "probed" : "plain");
            for (int e = 0; e < kExportCount; ++e) printf(" %s=%.1f", kExportNames[e], o->longest[e] / 1e6);
            printf("\n");
        }
}

// Every type of the family (the simulator's list) on both bridges.
std::vector<BoardCase> FamilyBoards() {
    std::vector<BoardCase> out;
    for (int i = 0; vxsim_board_type(i) != nullptr; ++i)
        for (int32_t bridge : {VXSIM_BRIDGE_PLAIN, VXSIM_BRIDGE_PROBED})
            out.push_back({vxsim_board_type(i)->code, bridge});
    return out;
}

std::string CaseName(const ::testing::TestParamInfo<Param> &info) {
    const BoardCase &b = std::get<1>(info.param);
    return std::string(std::get<0>(info.param).name) + "_" + std::to_string(b.type) +
           (b.bridge == VXSIM_BRIDGE_PROBED ? "_probed" : "_plain");
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable,
                         ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::ValuesIn(FamilyBoards())),
                         CaseName);

}  // namespace
