// Capture start, status and stop. Not wired yet: no capture can be
// started, so the board always reports idle.
#include "frame/handle.h"

extern "C" VXTB23_EXPORT int32_t VXAPI CaptureSingleTo(BoardHandle *handle, int32_t target, int32_t frameIndex) {
    if (handle == nullptr) return -1;
    return (target == -1 || target == 1) ? 0 : -1;
}

extern "C" VXTB23_EXPORT int32_t VXAPI GetCaptureStatus(BoardHandle *handle) {
    if (handle == nullptr) return 0;
    return handle->captureState;
}

extern "C" VXTB23_EXPORT int32_t VXAPI StopCapture(BoardHandle *handle) {
    if (handle == nullptr) return 0;
    handle->captureState = 0;
    return 1;
}
