// The module's fourteen exports as a host binds them from a library it has
// loaded (dlopen or LoadLibrary), typed from vxtb23.h: a call through one of
// them is a stdcall call on Windows, as the host makes it. Shared by vxdiff
// and the Windows host test.
#ifndef VXTB_TESTS_MODULE_EXPORTS_H
#define VXTB_TESTS_MODULE_EXPORTS_H

#include <string>

#include "vxtb23.h"

// Each export: its name in the library, and the member that holds it.
#define VXTB_MODULE_EXPORTS(X)            \
    X(InitImageBoard, initImageBoard)     \
    X(ExitImageBoard, exitImageBoard)     \
    X(SendI2CByte, sendI2CByte)           \
    X(ReceiveI2CByte, receiveI2CByte)     \
    X(ReadProtCode, readProtCode)         \
    X(WriteProtCode, writeProtCode)       \
    X(SetVideoParam, setVideoParam)       \
    X(SetCaptureParam, setCaptureParam)   \
    X(SetTargetRect, setTargetRect)       \
    X(GetSignalParam, getSignalParam)     \
    X(WaitSignalEvent, waitSignalEvent)   \
    X(CaptureSingleTo, captureSingleTo)   \
    X(GetCaptureStatus, getCaptureStatus) \
    X(StopCapture, stopCapture)

struct ModuleExports {
#define VXTB_EXPORT_MEMBER(name, member) decltype(&name) member = nullptr;
    VXTB_MODULE_EXPORTS(VXTB_EXPORT_MEMBER)
#undef VXTB_EXPORT_MEMBER

    // Looks every export up by its plain name, in the order above, with
    // symbol(name), which returns its address or nullptr. Returns the names
    // not found, joined by ", " ("" when every one was).
    template <typename Symbol>
    std::string Bind(Symbol symbol) {
        std::string missing;
#define VXTB_EXPORT_BIND(name, member)                         \
    member = reinterpret_cast<decltype(&name)>(symbol(#name)); \
    if (member == nullptr) missing += std::string(missing.empty() ? "" : ", ") + #name;
        VXTB_MODULE_EXPORTS(VXTB_EXPORT_BIND)
#undef VXTB_EXPORT_BIND
        return missing;
    }
};

#endif
