#ifndef VXTB23_CAPTURE_CAPTURE_H
#define VXTB23_CAPTURE_CAPTURE_H

#include <cstdint>

#include "core/handle.h"

// The address of frame `frameIndex`'s slot in `dest`; false when the index
// names no slot.
bool FrameSlotAddress(const BoardInfo *board, const TargetSurface *dest, int32_t frameIndex, uint32_t *address);

// Field addresses and line skip for frame `frameIndex` of `dest`, whose
// slot is at `slot`.
void AimCapture(BoardHandle *handle, const TargetSurface *dest, int32_t frameIndex, uint32_t slot);

#endif
