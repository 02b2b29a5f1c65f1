// The fourteen exports as a host reaches them: vxtb23.dll loaded with
// LoadLibrary on first use and each entry point looked up by its plain
// name with GetProcAddress. The module suites linked with this file call
// the DLL itself; the definitions here only forward the stdcall call.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "vxtb23.h"

namespace {

HMODULE Module() {
    static HMODULE dll = [] {
        HMODULE m = LoadLibraryA("vxtb23.dll");
        if (m == nullptr) {
            fprintf(stderr, "LoadLibrary(vxtb23.dll) failed: error %lu\n", GetLastError());
            abort();
        }
        return m;
    }();
    return dll;
}

// A missing entry point ends the run: every test would fail anyway.
template <typename F>
F Entry(const char *name, F) {
    FARPROC p = GetProcAddress(Module(), name);
    if (p == nullptr) {
        fprintf(stderr, "GetProcAddress(vxtb23.dll, \"%s\") failed\n", name);
        abort();
    }
    return reinterpret_cast<F>(reinterpret_cast<void *>(p));
}

}  // namespace

// Defines the export `name` to call the DLL's entry point of that name.
#define VX_FORWARD(ret, name, params, args)            \
    ret VXAPI name params {                            \
        static const auto entry = Entry(#name, &name); \
        return entry args;                             \
    }

VX_FORWARD(BoardHandle *, InitImageBoard, (BoardInfo * board), (board))
VX_FORWARD(int32_t, ExitImageBoard, (BoardHandle * handle), (handle))
VX_FORWARD(int32_t, SendI2CByte, (BoardHandle * handle, int32_t device, int32_t reg, int32_t value),
           (handle, device, reg, value))
VX_FORWARD(int32_t, ReceiveI2CByte, (BoardHandle * handle, int32_t device, int32_t reg), (handle, device, reg))
VX_FORWARD(int32_t, ReadProtCode, (BoardHandle * handle, int32_t slot), (handle, slot))
VX_FORWARD(int32_t, WriteProtCode, (BoardHandle * handle, int32_t slot, int32_t code), (handle, slot, code))
VX_FORWARD(int32_t, SetVideoParam, (BoardHandle * handle, int32_t type, int32_t value), (handle, type, value))
VX_FORWARD(int32_t, SetCaptureParam, (BoardHandle * handle, int32_t type, int32_t value), (handle, type, value))
VX_FORWARD(int32_t, SetTargetRect, (BoardHandle * handle, int32_t selector, RECT *rect), (handle, selector, rect))
VX_FORWARD(int32_t, GetSignalParam, (BoardHandle * handle, int32_t type), (handle, type))
VX_FORWARD(int32_t, WaitSignalEvent, (BoardHandle * handle, int32_t type, uint32_t timeoutMs),
           (handle, type, timeoutMs))
VX_FORWARD(int32_t, CaptureSingleTo, (BoardHandle * handle, int32_t target, int32_t frameIndex),
           (handle, target, frameIndex))
VX_FORWARD(int32_t, GetCaptureStatus, (BoardHandle * handle), (handle))
VX_FORWARD(int32_t, StopCapture, (BoardHandle * handle), (handle))
