// SetTargetRect. Not wired yet: answers -1 (bad selector) for every call
// and marks the parameters as changed.
#include "frame/handle.h"

extern "C" VXTB23_EXPORT int32_t VXAPI SetTargetRect(BoardHandle *handle, int32_t selector, RECT *rect) {
    if (handle == nullptr) return VX_UNSUPPORTED;
    handle->paramsChanged = 1;
    return VX_UNSUPPORTED;
}
