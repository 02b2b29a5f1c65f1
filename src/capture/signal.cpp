// Signal status and events.
//
// The bridge's REG_STATUS carries the field bit and a status flag in both
// variants, in different places: probed bridge bit 0 (field) and bit 2
// (flag), plain bridge bit 31 (field) and bit 30 (flag). The field parity
// is the inverse of the field bit. Field and flag waits poll it.
#include "capture/signal.h"

#include "hw/registers.h"
#include "hw/vxio.h"
#include "platform/winapi.h"

namespace {

constexpr uint32_t PROBED_FIELD = 1u << 0;
constexpr uint32_t PROBED_FLAG = 1u << 2;
constexpr uint32_t PLAIN_FLAG = 1u << 30;
constexpr uint32_t PLAIN_FIELD = 1u << 31;

int32_t StatusFlag(BoardHandle *handle) {
    const uint32_t s = ReadSignalStatus(handle);
    return IsProbedBridge(handle) ? ((s & PROBED_FLAG) ? 1 : 0) : ((s & PLAIN_FLAG) ? 1 : 0);
}

int32_t FieldParity(BoardHandle *handle) {
    const uint32_t s = ReadSignalStatus(handle);
    return IsProbedBridge(handle) ? ((s & PROBED_FIELD) ? 0 : 1) : ((s & PLAIN_FIELD) ? 0 : 1);
}

bool TimedOut(uint32_t start, uint32_t timeoutMs) { return GetTickCountVx() - start > timeoutMs; }

// Polls the parity without pause until it is (or is not) zero.
int32_t WaitParity(BoardHandle *handle, bool wantZero, uint32_t timeoutMs) {
    const uint32_t start = GetTickCountVx();
    int32_t c = GetSignalParam(handle, SP_FIELD_PARITY);
    for (;;) {
        if (TimedOut(start, timeoutMs)) return 0;
        if ((c == 0) == wantZero) return 1;
        c = GetSignalParam(handle, SP_FIELD_PARITY);
    }
}

int32_t WaitFlagChange(BoardHandle *handle, int32_t current, uint32_t timeoutMs) {
    const uint32_t start = GetTickCountVx();
    Sleep(1);
    if (TimedOut(start, timeoutMs)) return 0;
    for (;;) {
        const int32_t c = GetSignalParam(handle, SP_STATUS_FLAG);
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

// Queries answered by the front-end decoders and the line counters join
// with the decoder models; until then they report "not supported".
extern "C" VXTB23_EXPORT int32_t VXAPI GetSignalParam(BoardHandle *handle, int32_t type) {
    if (handle == nullptr || handle->board->pciAddress == 0) return -1;
    if (handle->board->physBase == 0) return 0;
    switch (type & 0xFFFF) {
    case SP_STATUS_FLAG: return StatusFlag(handle);
    case SP_FIELD_PARITY: return FieldParity(handle);
    default: return -1;
    }
}

extern "C" VXTB23_EXPORT int32_t VXAPI WaitSignalEvent(BoardHandle *handle, int32_t type, uint32_t timeoutMs) {
    if (handle == nullptr || handle->board->pciAddress == 0) return 0;
    switch (type & 0xFFFF) {
    case SE_NEXT_FIELD:
        return GetSignalParam(handle, SP_FIELD_PARITY) == 0 ? WaitParity(handle, false, timeoutMs)
                                                             : WaitParity(handle, true, timeoutMs);
    case SE_FRAME_START:
        WaitParity(handle, false, timeoutMs);
        return WaitParity(handle, true, timeoutMs);
    case SE_PARITY_ZERO: return WaitParity(handle, true, timeoutMs);
    case SE_PARITY_ONE: return WaitParity(handle, false, timeoutMs);
    case SE_FLAG_CHANGE:
        return WaitFlagChange(handle, static_cast<int32_t>(static_cast<uint32_t>(type) >> 16), timeoutMs);
    default: return -1;
    }
}
