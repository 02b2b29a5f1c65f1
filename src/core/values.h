// Domain values the module's layers share: capture targets, scan modes,
// input groups and the standard 625-line raster.
#ifndef VXTB23_CORE_VALUES_H
#define VXTB23_CORE_VALUES_H

#include <cstdint>

// Capture targets: the destination of CaptureSingleTo, the rectangle
// SetTargetRect names and the format a capture format call sets.
constexpr int32_t TARGET_SCREEN = -1;   // the screen's surface and rectangle
constexpr int32_t TARGET_HARDWARE = 0;  // no capture destination: the source rectangle, the bridge's own format
constexpr int32_t TARGET_BUFFER = 1;    // the host's buffer (any value from 1 up)

// Scan modes: how a capture lays the fields of a frame into a slot.
constexpr int32_t SCAN_ONE_FIELD = 0;    // one field, line after line
constexpr int32_t SCAN_INTERLEAVED = 1;  // both fields, interleaved line by line
constexpr int32_t SCAN_ALTERNATE = 2;    // one field on every other line
constexpr int32_t SCAN_STACKED = 3;      // both fields, one above the other
constexpr int32_t SCAN_PAIRED = 4;       // two frame indexes per slot, on alternate lines

// The modes that capture both fields of a frame.
inline bool TwoFieldScan(int32_t mode) { return mode == SCAN_INTERLEAVED || mode == SCAN_STACKED; }

// The status block's interlaced flag: the two-field modes, and unknown
// modes above 5.
inline uint16_t ScanModeInterlaced(int32_t scanMode) {
    return (TwoFieldScan(scanMode) || static_cast<uint32_t>(scanMode) > 5) ? 1 : 0;
}

// Input source values: the index in bits 0-7, the group in bits 8-11.
constexpr uint32_t INPUT_GROUP_100 = 0x100, INPUT_GROUP_200 = 0x200, INPUT_GROUP_400 = 0x400, INPUT_GROUP_800 = 0x800;

// The 625-line raster of standard 0: totals and active size, also the
// defaults of open.
constexpr int32_t kRaster625LineTotal = 945;
constexpr int32_t kRaster625FrameTotal = 625;
constexpr uint32_t kRaster625ActiveLines = 576;
constexpr uint32_t kRaster625ActivePixels = 768;

#endif
