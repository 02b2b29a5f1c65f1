// SetVideoParam and the video defaults. The parameter table is not wired
// to the chips yet: every code answers "not supported" (-1), and the call
// still marks the parameters as changed for the next capture start.
#include "params/params.h"

void ApplyVideoDefaults(BoardHandle *handle) { (void)handle; }

extern "C" VXTB23_EXPORT int32_t VXAPI SetVideoParam(BoardHandle *handle, int32_t type, int32_t value) {
    if (handle == nullptr) return VX_UNSUPPORTED;
    handle->paramsChanged = 1;
    return VX_UNSUPPORTED;
}
