#ifndef VXTB23_CAPTURE_SIGNAL_H
#define VXTB23_CAPTURE_SIGNAL_H

#include <cstdint>

#include "core/handle.h"

// What GetSignalParam answers for query `type`, for the module's own
// callers below this layer: the HD decoder's measured raster (mode 2) and
// the geometry's measured line count (a board with hdDirectInput). The one call into the
// signal layer from below it.
int32_t ReadSignalParam(BoardHandle *handle, int32_t type);

// REG_STATUS as the signal queries see it, per bridge variant.
uint32_t ReadSignalStatus(BoardHandle *handle);

#endif
