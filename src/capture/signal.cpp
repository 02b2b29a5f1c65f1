// Signal status and events.
//
// Each answer comes from one of two sources, as the type's row says: a
// status register of the front-end decoder (read over I2C), or the
// bridge's REG_STATUS, whose layout differs per bridge variant and, for
// the line counters, per board group (hw/registers.h). Field and flag
// waits poll it.
#include "capture/signal.h"

#include "frontend/frontend.h"
#include "hw/board_types.h"
#include "hw/chips.h"
#include "hw/registers.h"
#include "hw/vxio.h"
#include "platform/winapi.h"

namespace {

constexpr uint32_t kProbedLockTimeoutMs = 200;

SignalSource SignalGroup(const BoardInfo *board) {
    const uint32_t standard = static_cast<uint32_t>(board->videoStandard) & 0xFFFF;
    const BoardType &type = BoardTypeOf(board->boardType);
    return standard <= 1 ? type.signalSd : type.signalHd;
}

int32_t StatusFlag(BoardHandle *handle) {
    const uint32_t s = ReadSignalStatus(handle);
    return IsProbedBridge(handle) ? ((s & STATUS_PROBED_FLAG) ? 1 : 0) : ((s & STATUS_PLAIN_FLAG) ? 1 : 0);
}

int32_t FieldParity(BoardHandle *handle) {
    const uint32_t s = ReadSignalStatus(handle);
    return IsProbedBridge(handle) ? ((s & STATUS_PROBED_FIELD) ? 0 : 1) : ((s & STATUS_PLAIN_FIELD) ? 0 : 1);
}

// Doubles a frame rate to a field rate when the signal is interlaced.
int32_t FieldRate(BoardHandle *handle, uint32_t rate) {
    return static_cast<int32_t>(ReadSignalParam(handle, SP_INTERLACED) != 0 ? 2 * rate : rate);
}

int32_t DecoderBAQuery(BoardHandle *handle, int code) {
    const uint32_t s = ReadDecoderBAStatus(handle);
    const bool lines625 = (s & BA_STATUS_625_LINES) != 0;
    switch (code) {
    case SP_SIGNAL_LOCK: return (s & BA_STATUS_LOCK) == BA_STATUS_LOCK ? 1 : 0;
    case SP_LINE_COUNT:
    case SP_LINE_FREQUENCY: return lines625 ? 625 : 525;
    case SP_FIELD_RATE: return lines625 ? 50 : 60;
    case SP_DECODER_FLAG: return (s & BA_STATUS_FLAG) ? 1 : 0;
    default: return -1;  // not reached: the caller asks only the five above
    }
}

int32_t Decoder40Query(BoardHandle *handle, int code) {
    if (code != SP_SIGNAL_LOCK && code != SP_DECODER_FLAG) return -1;
    const uint32_t s = ReadDecoder40Status(handle);
    return (s & (code == SP_SIGNAL_LOCK ? D40_STATUS_LOCK : D40_STATUS_FLAG)) ? 1 : 0;
}

// HD decoder boards count the raster themselves; L x P = 0 (no input)
// answers "no signal" instead of dividing by zero.
int32_t HdQuery(BoardHandle *handle, int code) {
    if (code != SP_SIGNAL_LOCK && code != SP_LINE_COUNT && code != SP_LINE_FREQUENCY && code != SP_FIELD_RATE)
        return -1;
    const uint32_t s = RegRead(handle, REG_STATUS);
    const uint32_t period = FieldValue(s, STATUS_HD_PERIOD), lines = FieldValue(s, STATUS_HD_LINES);
    if (code == SP_LINE_COUNT || code == SP_LINE_FREQUENCY) return static_cast<int32_t>(lines);
    if (code == SP_SIGNAL_LOCK && lines == 1) return 0;
    const uint32_t product = lines * period;
    if (product == 0) return 0;
    const uint32_t rate = STATUS_COUNT_HZ / product;
    if (code == SP_SIGNAL_LOCK) return rate != 1 ? 1 : 0;
    return FieldRate(handle, rate);
}

// Probed bridge without a decoder: the field toggle shows a live signal.
int32_t ProbedLock(BoardHandle *handle, uint32_t entryTick) {
    const uint32_t first = ReadSignalStatus(handle) & STATUS_PROBED_TOGGLE;
    if ((ReadSignalStatus(handle) & STATUS_PROBED_TOGGLE) != first) return 1;
    for (;;) {
        if (GetTickCountVx() - entryTick >= kProbedLockTimeoutMs) return 0;
        if ((ReadSignalStatus(handle) & STATUS_PROBED_TOGGLE) != first) return 1;
    }
}

int32_t ProbedRgbQuery(BoardHandle *handle, int code, uint32_t entryTick) {
    if (code == SP_SIGNAL_LOCK) return ProbedLock(handle, entryTick);
    if (code != SP_LINE_COUNT && code != SP_LINE_FREQUENCY && code != SP_FIELD_RATE) return -1;
    const uint32_t s = ReadSignalStatus(handle);
    const uint32_t lines = FieldValue(s, STATUS_PROBED_LINES), period = FieldValue(s, STATUS_PROBED_PERIOD);
    switch (code) {
    case SP_LINE_COUNT: return lines == 0 ? -1 : static_cast<int32_t>(lines);
    case SP_LINE_FREQUENCY: return period == 0 ? -1 : static_cast<int32_t>(STATUS_PROBED_COUNT_HZ / period);
    default:
        if (lines == 0 || period == 0) return -1;
        return FieldRate(handle, STATUS_PROBED_COUNT_HZ / period / lines);
    }
}

// Plain bridge without a decoder. Without a line period (or line count)
// no rate can be computed; the raw status word is answered instead.
int32_t PlainRgbQuery(BoardHandle *handle, int code) {
    if (code != SP_SIGNAL_LOCK && code != SP_LINE_COUNT && code != SP_LINE_FREQUENCY && code != SP_FIELD_RATE)
        return -1;
    const uint32_t s = ReadSignalStatus(handle);
    const uint32_t period = FieldValue(s, STATUS_PLAIN_PERIOD), lines = FieldValue(s, STATUS_PLAIN_LINES);
    switch (code) {
    case SP_SIGNAL_LOCK: return lines >= 2 ? 1 : 0;
    case SP_LINE_COUNT: return static_cast<int32_t>(lines);
    case SP_LINE_FREQUENCY: return static_cast<int32_t>(period != 0 ? STATUS_COUNT_HZ / period : s);
    default: return FieldRate(handle, period != 0 && lines != 0 ? STATUS_COUNT_HZ / period / lines : s);
    }
}

// Interlace is seen as both field parities arriving, each within 100 ms.
int32_t BothParitiesSeen(BoardHandle *handle) {
    if (WaitSignalEvent(handle, SE_PARITY_ZERO, 100) == 0) return 0;
    if (WaitSignalEvent(handle, SE_PARITY_ONE, 100) == 0) return 0;
    return 1;
}

bool TimedOut(uint32_t start, uint32_t timeoutMs) { return GetTickCountVx() - start > timeoutMs; }

// Polls the parity without pause until it is (or is not) zero.
int32_t WaitParity(BoardHandle *handle, bool wantZero, uint32_t timeoutMs) {
    const uint32_t start = GetTickCountVx();
    int32_t c = ReadSignalParam(handle, SP_FIELD_PARITY);
    for (;;) {
        if (TimedOut(start, timeoutMs)) return 0;
        if ((c == 0) == wantZero) return 1;
        c = ReadSignalParam(handle, SP_FIELD_PARITY);
    }
}

int32_t WaitFlagChange(BoardHandle *handle, int32_t current, uint32_t timeoutMs) {
    const uint32_t start = GetTickCountVx();
    Sleep(1);
    if (TimedOut(start, timeoutMs)) return 0;
    for (;;) {
        const int32_t c = ReadSignalParam(handle, SP_STATUS_FLAG);
        if (c != current) return c;
        Sleep(1);
        if (TimedOut(start, timeoutMs)) return 0;
    }
}

}  // namespace

uint32_t ReadSignalStatus(BoardHandle *handle) {
    const uint32_t s = RegRead(handle, REG_STATUS);
    if (!IsProbedBridge(handle)) handle->statusAtOpen = s;
    return s;
}

int32_t ReadSignalParam(BoardHandle *handle, int32_t type) {
    if (handle == nullptr || handle->board->pciAddress == 0) return -1;
    if (handle->board->physBase == 0) return 0;
    const uint32_t entryTick = GetTickCountVx();
    const int code = type & 0xFFFF;
    const SignalSource group = SignalGroup(handle->board);

    switch (code) {
    case SP_STATUS_FLAG: return StatusFlag(handle);
    case SP_FIELD_PARITY: return FieldParity(handle);
    case SP_INTERLACED:
        switch (BoardTypeOf(handle->board->boardType).interlace) {
        case InterlaceSource::Never: return 0;
        case InterlaceSource::DecoderBA: return (ReadDecoderBAStatus(handle) & BA_STATUS_INTERLACED) ? 1 : 0;
        case InterlaceSource::BothParities: return BothParitiesSeen(handle);
        }
        return -1;  // not reached: the switch names every value
    case SP_SIGNAL_LOCK:
    case SP_LINE_COUNT:
    case SP_LINE_FREQUENCY:
    case SP_FIELD_RATE:
    case SP_DECODER_FLAG:
        switch (group) {
        case SignalSource::DecoderBA: return DecoderBAQuery(handle, code);
        case SignalSource::Decoder40: return Decoder40Query(handle, code);
        case SignalSource::HdCounters: return HdQuery(handle, code);
        case SignalSource::Bridge:
            return IsProbedBridge(handle) ? ProbedRgbQuery(handle, code, entryTick) : PlainRgbQuery(handle, code);
        }
        return -1;  // not reached: the switch names every value
    default: return -1;
    }
}

extern "C" VXTB23_EXPORT int32_t VXAPI GetSignalParam(BoardHandle *handle, int32_t type) {
    return ReadSignalParam(handle, type);
}

extern "C" VXTB23_EXPORT int32_t VXAPI WaitSignalEvent(BoardHandle *handle, int32_t type, uint32_t timeoutMs) {
    if (handle == nullptr || handle->board->pciAddress == 0) return 0;
    switch (type & 0xFFFF) {
    case SE_NEXT_FIELD:
        return ReadSignalParam(handle, SP_FIELD_PARITY) == 0 ? WaitParity(handle, false, timeoutMs)
                                                             : WaitParity(handle, true, timeoutMs);
    case SE_FRAME_START: WaitParity(handle, false, timeoutMs); return WaitParity(handle, true, timeoutMs);
    case SE_PARITY_ZERO: return WaitParity(handle, true, timeoutMs);
    case SE_PARITY_ONE: return WaitParity(handle, false, timeoutMs);
    case SE_FLAG_CHANGE:
        return WaitFlagChange(handle, static_cast<int32_t>(static_cast<uint32_t>(type) >> 16), timeoutMs);
    default: return -1;
    }
}
