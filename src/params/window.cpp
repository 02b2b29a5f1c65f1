// Capture window: the part of the incoming raster the bridge captures,
// from the offsets, the raster room and one of the record's rectangles,
// written to the bridge's window registers in its variant's layout.
#include "hw/board_types.h"
#include "hw/bridge.h"
#include "hw/registers.h"
#include "params/params.h"
#include "platform/winapi.h"

namespace {

// Selector -5 names no rectangle; an update for it changes nothing.
constexpr int32_t kSelectorNone = -5;

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t AtLeast(int32_t v, int32_t low) { return v < low ? low : v; }
int32_t NotNegative(int32_t v) { return AtLeast(v, 0); }

void WriteWindow(BoardHandle *handle, int index, uint32_t value) {
    handle->dataShadow = value;
    WriteIndirect(handle, index, value);
}

}  // namespace

int32_t UpdateCaptureWindow(BoardHandle *handle, int32_t selector) {
    BoardInfo *board = handle->board;
    if (selector == kSelectorNone) return 1;
    const BoardType &type = BoardTypeOf(board->boardType);

    int32_t h = static_cast<int32_t>(Low16(board->videoOffset));
    int32_t v = static_cast<int32_t>(High16(board->videoOffset));
    RECT *rect = &board->sourceRect;
    bool addScreenOffset = board->activeTarget == TARGET_SCREEN;
    if (selector >= TARGET_BUFFER) {
        rect = &board->bufferTarget.targetRect;
        addScreenOffset = false;
    } else if (selector == TARGET_SCREEN) {
        rect = &board->screenTarget.targetRect;
        addScreenOffset = true;
    }
    if (addScreenOffset) {
        h += static_cast<int32_t>(Low16(board->screenOffset));
        v += static_cast<int32_t>(High16(board->screenOffset));
    }

    // Room left in the raster after the start, limited to the active size.
    const int32_t frameMargin = type.frameMargin;
    const int32_t room = Min(SubWrap(SubWrap(board->lineTotal, h), 8), static_cast<int32_t>(Low16(board->activeSize)));
    const int32_t roomLines =
        Min(SubWrap(SubWrap(board->frameTotal, v), frameMargin), static_cast<int32_t>(High16(board->activeSize)));

    // An inverted rectangle (or no room at all) is an empty window: the
    // bridge would take a negative size as a huge one and write far past
    // the destination.
    int32_t w = NotNegative(Min(SubWrap(rect->right, rect->left), room)) & ~3;
    int32_t ht = NotNegative(Min(SubWrap(rect->bottom, rect->top), roomLines));

    // The record keeps the clipped size.
    board->sourceRect.right = AddWrap(board->sourceRect.left, w);
    board->sourceRect.bottom = AddWrap(board->sourceRect.top, ht);
    rect->right = AddWrap(rect->left, w);
    rect->bottom = AddWrap(rect->top, ht);

    h = AddWrap(h, board->sourceRect.left);
    v = AddWrap(v, board->sourceRect.top);
    if (Low16(static_cast<uint32_t>(board->halfHeight)) == 1 && board->scanMode != SCAN_ONE_FIELD &&
        board->scanMode != SCAN_STACKED) {
        v /= 2;
        ht /= 2;
    }
    // Scan mode 3 lays the two fields one above the other, each in its half
    // of the window. A field given the whole height would run on into the
    // other's half and, on a board whose field outlasts that half, past the
    // end of the frame slot.
    if (board->scanMode == SCAN_STACKED) ht /= 2;

    // Where each front end's active video starts relative to the bridge.
    h = AtLeast(SubWrap(h, type.hStartTrim), type.hStartMin);
    v = AtLeast(SubWrap(v, type.vStartTrim), type.vStartMin);

    if (IsProbedBridge(handle)) {
        // The probed bridge counts in units of its sampling clock.
        const ProbedUnits &u = type.probedUnits;
        w >>= u.width;
        h >>= u.hStart;
        v >>= u.vStart;
        ht >>= u.height;
        // Each count has 8 bits. A start beyond them (a screen offset past
        // the raster) must not spill into the width or height byte: the
        // bridge would capture a window wider or taller than the one
        // computed, past the rectangle in the host's memory.
        WriteWindow(handle, INDIRECT_WIDTH, (static_cast<uint32_t>(w & 0xFF) << 8) | static_cast<uint32_t>(h & 0xFF));
        WriteWindow(handle, INDIRECT_VSTART, (static_cast<uint32_t>(ht & 0xFF) << 8) | static_cast<uint32_t>(v & 0xFF));
    } else {
        v = SubWrap(v, 1);
        WriteWindow(handle, INDIRECT_HSTART, static_cast<uint32_t>(h));
        WriteWindow(handle, INDIRECT_WIDTH, static_cast<uint32_t>(w));
        WriteWindow(handle, INDIRECT_VSTART, static_cast<uint32_t>(v));
        WriteWindow(handle, INDIRECT_HEIGHT, static_cast<uint32_t>(ht));
    }
    return 1;
}

extern "C" VXTB23_EXPORT int32_t VXAPI SetTargetRect(BoardHandle *handle, int32_t selector, RECT *rect) {
    if (handle == nullptr) return -1;
    handle->paramsChanged = 1;
    BoardInfo *board = handle->board;
    switch (selector) {
    case TARGET_SCREEN:
    case TARGET_BUFFER: {
        RECT *target = selector == TARGET_BUFFER ? &board->bufferTarget.targetRect : &board->screenTarget.targetRect;
        if (rect != nullptr) {
            *target = *rect;
            return 1;
        }
        break;
    }
    case TARGET_HARDWARE:
        if (rect != nullptr) board->sourceRect = *rect;
        break;
    default: return -1;
    }
    UpdateCaptureWindow(handle, selector);
    Sleep(20);
    return 1;
}
