// The longest each export may take, in simulated milliseconds: the bounds
// docs/faults.md gives hosts ("How long each export takes, at most"). The
// fault table and the session fuzzer check every call against them, and
// docs.export_bounds fails when the doc's table states other figures. The
// figures are the longest path's waits and time-outs, with a few
// milliseconds for register accesses; the per-type ones were measured on
// the simulator (the fault table's report, VXTB_FAULT_TABLE_REPORT=1, and
// the corpus sessions' simulated times).
#ifndef VXTB_TESTS_EXPORT_BOUNDS_H
#define VXTB_TESTS_EXPORT_BOUNDS_H

#include <cstdint>

namespace vxbounds {

// InitImageBoard and SetVideoParam differ by type: the start-up and the
// standard's programs.
struct TypeBounds {
    int32_t type;
    uint32_t openMs, videoParamMs;
};
constexpr TypeBounds kTypeBounds[] = {
    {4101, 2970, 1245}, {4102, 770, 150}, {4103, 525, 150}, {4104, 275, 605},
    {4105, 675, 510},   {4201, 230, 180}, {4202, 205, 150},
};

// A code outside the family takes the default branches: 4101's bounds, the
// longest.
inline const TypeBounds &TypeBoundsOf(int32_t type) {
    for (const TypeBounds &b : kTypeBounds)
        if (b.type == type) return b;
    return kTypeBounds[0];
}

constexpr uint32_t kExitMs = 1;
constexpr uint32_t kSendByteMs = 16;     // a device byte of 0xA1: every wait 20 times as long
constexpr uint32_t kReceiveByteMs = 20;  // the same
constexpr uint32_t kReadCodeMs = 76;
constexpr uint32_t kWriteCodeMs = 62;
constexpr uint32_t kSetCaptureMs = 60;
constexpr uint32_t kSetRectMs = 25;
constexpr uint32_t kGetSignalMs = 205;
// WaitSignalEvent with a limit of t ms: 2t + kWaitEventExtraMs.
constexpr uint32_t kWaitEventExtraMs = 3;
inline uint64_t WaitEventMs(uint64_t limitMs) { return 2 * limitMs + kWaitEventExtraMs; }
// CaptureSingleTo, and with the HD decoder's refresh before the start.
constexpr uint32_t kCaptureMs = 115;
constexpr uint32_t kCaptureRefreshMs = 775;
constexpr uint32_t kCaptureStatusMs = 1;
constexpr uint32_t kStopMs = 185;

// Where the bus figures come from: the waits of 100 us in one single-byte
// transaction, a write and a read, and on the master that checks each
// acknowledge (type 4201). docs/faults.md states them too, and
// test_i2c.cpp counts them on the wire.
constexpr unsigned kWriteWaits = 81, kWriteWaitsCheckingAck = 84;
constexpr unsigned kReadWaits = 118, kReadWaitsCheckingAck = 121;

}  // namespace vxbounds

#endif
