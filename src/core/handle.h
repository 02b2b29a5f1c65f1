// The module's own record of an open board.
#ifndef VXTB23_CORE_HANDLE_H
#define VXTB23_CORE_HANDLE_H

#include <cstddef>
#include <cstdint>

#include "vxtb23.h"

// The host and the tools see this only as an opaque pointer. Open
// allocates kHandleBytes zero-filled bytes for it; the fields are laid out
// for natural alignment, the tail of the allocation is spare.
struct BoardHandle {
    uint16_t size;                      // kHandleBytes
    int16_t captureState;               // 0 idle, 1 one-shot started, -1 continuous
    BoardInfo *board;                   // the host's record
    CaptureStatusBlock embeddedStatus;  // used when the host supplies no block
    uint32_t ctrlShadow;                // select word as last composed (12 after open)
    uint32_t dataShadow;                // last window register value written
    uint32_t videoCtrlShadow;           // indirect video control word (index 4)
    uint32_t statusAtOpen;              // last REG_STATUS read kept by open / signal queries
    uint32_t bridgeProbe;               // REG_PROBE read-back; 0xAA = probed bridge
    uint8_t chipShadow[48];             // last bytes written to the main front-end chip
    uint32_t rgbChange;                 // INI "RGBChange"
    uint32_t paramsChanged;             // set by every parameter call, cleared by the decoder refresh
    uint32_t openComplete;              // 1 once InitImageBoard returns it: the record may name it
};

constexpr uint16_t kHandleBytes = 175;
constexpr uint32_t kProbedBridge = 0xAA;

static_assert(sizeof(BoardHandle) <= kHandleBytes, "BoardHandle must fit its allocation");
static_assert(offsetof(BoardHandle, board) == 4, "BoardHandle layout");
static_assert(offsetof(BoardHandle, embeddedStatus) == 8, "BoardHandle layout");
static_assert(offsetof(BoardHandle, ctrlShadow) == 88, "BoardHandle layout");
static_assert(offsetof(BoardHandle, chipShadow) == 108, "BoardHandle layout");
static_assert(offsetof(BoardHandle, paramsChanged) == 160, "BoardHandle layout");
static_assert(offsetof(BoardHandle, openComplete) == 164, "BoardHandle layout");
static_assert(sizeof(BoardHandle) == 168, "BoardHandle size");

inline bool IsProbedBridge(const BoardHandle *handle) { return handle->bridgeProbe == kProbedBridge; }

// Handles returned by InitImageBoard and not yet freed (open_handles.cpp).
void RegisterOpenHandle(BoardHandle *handle);
void UnregisterOpenHandle(BoardHandle *handle);
// The record's ownerHandle when it is such a handle, opened for this very
// record; NULL for anything else (0, a freed handle, a stray value).
// `caller` is the handle of the export that asks (NULL outside one): once
// its open is complete it is live, in the table or not, so a record's own
// handle is always found.
BoardHandle *OwnerHandleOf(const BoardInfo *board, const BoardHandle *caller);

#endif
