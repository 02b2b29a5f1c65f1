// SetCaptureParam and the capture defaults. Not wired yet: every code
// answers "not supported" (-1) and marks the parameters as changed.
#include "params/params.h"

void ApplyCaptureDefaults(BoardHandle *handle) { (void)handle; }

extern "C" VXTB23_EXPORT int32_t VXAPI SetCaptureParam(BoardHandle *handle, int32_t type, int32_t value) {
    if (handle == nullptr) return VX_UNSUPPORTED;
    handle->paramsChanged = 1;
    return VX_UNSUPPORTED;
}
