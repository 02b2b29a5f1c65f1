// Video and capture parameter operations shared across the module.
#ifndef VXTB23_PARAMS_PARAMS_H
#define VXTB23_PARAMS_PARAMS_H

#include <cstdint>

#include "core/handle.h"
#include "core/values.h"

// Packed pairs: vertical/lines in the high 16 bits, horizontal/pixels low.
inline uint32_t PackPair(uint32_t high, uint32_t low) { return (high & 0xFFFF) << 16 | (low & 0xFFFF); }
inline uint32_t Low16(uint32_t v) { return v & 0xFFFF; }
inline uint32_t High16(uint32_t v) { return v >> 16; }
// 32-bit two's-complement arithmetic on host values, which may be
// anything: the result wraps as the boards' hosts have always seen it,
// never overflowing a signed int.
inline int32_t Wrap32(uint32_t v) { return static_cast<int32_t>(v); }
inline int32_t AddWrap(int32_t a, int32_t b) { return Wrap32(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t SubWrap(int32_t a, int32_t b) { return Wrap32(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t MulWrap(int32_t a, int32_t b) { return Wrap32(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline uint32_t StandardOf(const BoardInfo *board) { return static_cast<uint32_t>(board->videoStandard) & 0xFFFF; }

// Video defaults and standard.
void ApplyVideoDefaults(BoardHandle *handle);
int32_t SetVideoOffset(BoardHandle *handle, uint32_t value);
int32_t SetVideoStandard(BoardHandle *handle, int32_t value);
int32_t SetHalfHeight(BoardHandle *handle, int32_t value);

// Input selection.
int32_t SelectInputSource(BoardHandle *handle, int32_t value);
int32_t InputCapability(const BoardHandle *handle, int32_t query);  // -1: not a query

// Capture parameters and formats.
void ApplyCaptureDefaults(BoardHandle *handle);
int32_t SetCaptureFormat(BoardHandle *handle, int32_t format, int32_t target);
int32_t SetLineTotal(BoardHandle *handle, int32_t value);

// Capture window and raster geometry.
int32_t UpdateCaptureWindow(BoardHandle *handle, int32_t selector);
// `caller`: the handle of the export that runs it (OwnerHandleOf).
void ComputeRasterGeometry(BoardInfo *board, const BoardHandle *caller = nullptr);

#endif
