#ifndef VXTB23_CAPTURE_CAPTURE_H
#define VXTB23_CAPTURE_CAPTURE_H

#include <cstdint>

#include "core/handle.h"

// Field addresses and line skip for frame slot `frameIndex` of `dest`.
void AimCapture(BoardHandle *handle, const TargetSurface *dest, int32_t frameIndex);

#endif
