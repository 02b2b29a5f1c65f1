// Video defaults per board type and the raster parameters: video
// standard, half height, video offset.
#include "frontend/frontend.h"
#include "hw/board_types.h"
#include "hw/bridge.h"
#include "hw/registers.h"
#include "params/params.h"
#include "platform/winapi.h"

// Where capture starts in the 625-line (0) and 525-line (1) rasters. They
// are process-wide, shared by every open board: the defaults of whichever
// board opened last are what a later standard change on any board uses.
static int32_t defaultOffsetH0 = 148;
static int32_t defaultOffsetV0 = 36;
static int32_t defaultOffsetH1 = 109;
static int32_t defaultOffsetV1 = 30;

namespace {

constexpr uint32_t FEATURE_ALWAYS = 1u << 7;
constexpr uint32_t FEATURE_PACKED_PICTURE = 1u << 0;

// With the starting values 36 and 148 this gives 0x00240094. The statics are read at each call, so
// the result follows the last ApplyVideoDefaults that changed them.
uint32_t Offset0() { return PackPair(static_cast<uint32_t>(defaultOffsetV0), static_cast<uint32_t>(defaultOffsetH0)); }
uint32_t Offset1() { return PackPair(static_cast<uint32_t>(defaultOffsetV1), static_cast<uint32_t>(defaultOffsetH1)); }

// Per-type picture defaults; a field not set keeps what the host stored.
void ApplyPictureDefaults(BoardInfo *board, const BoardType &type) {
    // The input is only stored in the record here; nothing is routed, unlike a set through
    // SetVideoParam.
    const PictureDefaults &d = type.pictureDefaults;
    if (d.set) {
        board->inputSource = d.inputSource;
        board->brightness = d.brightness;
        board->contrast = d.contrast;
        if (d.setsHueSaturation) {
            board->hue = d.hue;
            board->saturation = d.saturation;
        }
        if (d.setsSyncMode) board->syncMode = d.syncMode;
        if (d.setsFilterFlags) board->filterFlags = d.filterFlags;
    }
    if (type.packedPictureFlag) board->featureFlags |= FEATURE_PACKED_PICTURE;
}

// Scan mode k, half height k, geometry, then input i.
void FollowUp(BoardHandle *handle, int32_t k, int32_t input) {
    // Half height goes through SetVideoParam, so SetHalfHeight also runs its select write. The
    // input is stored directly, which skips SelectInputSource: on a board routed by Select4105,
    // selecting kHdDirectInput there would program mode 2 over the mode just set.
    handle->board->scanMode = k;
    SetVideoParam(handle, VP_HALF_HEIGHT, k);
    SetCaptureParam(handle, CP_SCAN_MODE, k);
    handle->board->inputSource = input;
}

// Bit 31 of a standard request re-applies the decoder mode without
// touching the geometry or the offset.
void ReapplyStandard(BoardHandle *handle, int32_t v) {
    // The caller has already stored the new standard, so a board with neither sdAndHdModes nor
    // hdDirectInput changes its record and programs nothing here.
    BoardInfo *board = handle->board;
    const BoardType &type = BoardTypeOf(board->boardType);
    const uint32_t n = static_cast<uint32_t>(v) & 0xFFFF;
    if (type.sdAndHdModes) {
        ProgramHdDecoderMode(handle, v & 0x7FFFFFFF);
        Sleep(10);
        return;
    }
    if (!type.hdDirectInput) return;
    // Standards 0 and 1 clear the HD bits in the video control word; higher ones set them unless
    // the direct HD input is selected, which gets a decoder mode instead.
    if (n <= 1) {
        handle->videoCtrlShadow &= ~VIDEO_CTRL_HD_MASK;
        WriteVideoCtrlFixed(handle);
    } else if (board->inputSource == kHdDirectInput) {
        ProgramHdDecoderMode(handle, v);
        FollowUp(handle, 0, kHdDirectInput);
    } else {
        handle->videoCtrlShadow |= VIDEO_CTRL_HD_MASK;
        WriteVideoCtrlFixed(handle);
        board->inputSource = kHdOtherInput;
    }
    // The same sync source SetSyncMode picks for value 0.
    SetDecoder40SyncSource(handle, true);
}

// The low 16 bits of the request choose the case, while the decoder gets the whole value without
// bit 31, so the variant in the upper bits reaches it too.
void ProgramStandard(BoardHandle *handle, int32_t v) {
    BoardInfo *board = handle->board;
    const BoardType &type = BoardTypeOf(board->boardType);
    const uint32_t n = static_cast<uint32_t>(v) & 0xFFFF;
    const int32_t mode = v & 0x7FFFFFFF;
    switch (n) {
    case 0:
    case 1:
        board->videoOffset = n == 0 ? Offset0() : Offset1();
        if (type.videoProcessor) {
            if (n == 0)
                ProgramProcessor625(handle);
            else
                ProgramProcessor525(handle);
        } else if (type.sdAndHdModes) {
            ProgramHdDecoderMode(handle, mode);
            FollowUp(handle, 1, 0);
        }
        break;
    // Unlike the other cases, this one assigns no videoOffset.
    case 2:
        if (type.hdDecoder) {
            ProgramHdDecoderMode(handle, mode);
            FollowUp(handle, 0, kHdDirectInput);
        }
        break;
    case 3: {  // the row's takesStandard3 only
        ProgramHdDecoderMode(handle, mode);
        Sleep(10);
        // Bits 16-30 pick the variant of standard 3: 0x00010003 gives 1. Zero and anything above 2
        // share the last branch, the one that follows up with scan mode and half height 1.
        const uint32_t sub = static_cast<uint32_t>(mode) >> 16;
        if (sub == 1) {
            // Six lines and two pixels before the 625-line start: 36 and 148 become 30 and 146,
            // packed as 0x001E0092.
            board->videoOffset =
                PackPair(static_cast<uint32_t>(defaultOffsetV0 - 6), static_cast<uint32_t>(defaultOffsetH0 - 2));
            FollowUp(handle, 0, kHdDirectInput);
        } else if (sub == 2) {
            board->videoOffset = 0x001600F8;
            FollowUp(handle, 0, kHdDirectInput);
        } else {
            board->videoOffset = 0x002200B6;
            FollowUp(handle, 1, kHdDirectInput);
        }
        break;
    }
    default: break;
    }
    // Closing writes to the decoder at 0xBA, as the row's baStandardWrites
    // says; a board without a chip there may get them too: the write
    // simply goes unanswered, as it always has on these boards.
    WriteDecoderBAStandard(handle, type.baStandardWrites, n);
}

}  // namespace

// The default offsets must be settled before Offset0 and the margins below read them.
void ApplyVideoDefaults(BoardHandle *handle) {
    BoardInfo *board = handle->board;
    const BoardType &type = BoardTypeOf(board->boardType);
    board->featureFlags |= FEATURE_ALWAYS;
    ApplyPictureDefaults(board, type);
    if (type.hasDefaultOffsets) {
        const DefaultOffsets &d = IsProbedBridge(handle) ? type.offsetsProbed : type.offsetsPlain;
        defaultOffsetH0 = d.h0;
        defaultOffsetV0 = d.v0;
        defaultOffsetH1 = d.h1;
        defaultOffsetV1 = d.v1;
    }
    board->videoOffset = Offset0();
    board->captureFormat = 0;
    SetCaptureFormat(handle, static_cast<int32_t>(Low16(static_cast<uint32_t>(board->screenFormat))), TARGET_HARDWARE);
    board->videoStandard = 0;
    board->inputSource = 0;
    board->halfHeight = type.defaultHalfHeight;
    board->activeSize = PackPair(kRaster625ActiveLines, kRaster625ActivePixels);
    // These boards start in standard 2, overriding the 625-line values just stored. The fields are
    // written directly, so SetVideoStandard does not run.
    if (type.hdDirectInput) {
        board->videoStandard = 2;
        board->halfHeight = 0;
        SetCaptureParam(handle, CP_SCAN_MODE, SCAN_ONE_FIELD);
        WriteSelectOnly(handle, true);
        board->activeSize = PackPair(1064, 1436);
    }
    if (type.clockRangeReset) board->clockRange = 0;
    // Four signed distances packed one per byte, each masked so that a negative one cannot spill
    // into its neighbour. Starts of 148, 36, 109 and 30 give 20, 2, 29 and -2, hence 0xFE1D0214.
    board->offsetMargins = ((168u - static_cast<uint32_t>(defaultOffsetH0)) & 0xFF) |
                           ((38u - static_cast<uint32_t>(defaultOffsetV0)) & 0xFF) << 8 |
                           ((138u - static_cast<uint32_t>(defaultOffsetH1)) & 0xFF) << 16 |
                           ((28u - static_cast<uint32_t>(defaultOffsetV1)) & 0xFF) << 24;
}

// Returns 1 when stored and 0 when refused, which SetVideoParam turns into VX_REFUSED; a refused
// value leaves the record and the window untouched.
int32_t SetVideoOffset(BoardHandle *handle, uint32_t value) {
    BoardInfo *board = handle->board;
    // Only bits 0 and 1 are cleared, so the vertical half keeps single-line steps: 0x00240097
    // becomes 0x00240094.
    const uint32_t v = value & ~3u;  // horizontal start in steps of 4
    const int16_t h = static_cast<int16_t>(v & 0xFFFF);
    const int16_t t = static_cast<int16_t>(v >> 16);
    // Halves of 0x8000 and above read as negative and are refused; a start equal to the total is
    // already outside the raster.
    if (h < 0 || h >= board->lineTotal || t < 0 || t >= board->frameTotal) return 0;
    board->videoOffset = v;
    UpdateCaptureWindow(handle, board->activeTarget);
    return 1;
}

// Returns the previous value, not a status.
int32_t SetHalfHeight(BoardHandle *handle, int32_t value) {
    BoardInfo *board = handle->board;
    const int32_t old = board->halfHeight;
    if (Low16(static_cast<uint32_t>(value)) == 0) {
        SetCaptureParam(handle, CP_SCAN_MODE, SCAN_ONE_FIELD);
        if (!BoardTypeOf(board->boardType).halfHeightOffKeepsMode) WriteSelectOnly(handle, true);
    } else {
        WriteSelectOnly(handle, false);
    }
    board->halfHeight = value & 0xFF;
    return old;
}

int32_t SetVideoStandard(BoardHandle *handle, int32_t value) {
    BoardInfo *board = handle->board;
    const BoardType &type = BoardTypeOf(board->boardType);
    const uint32_t n = static_cast<uint32_t>(value) & 0xFFFF;
    // Checked before anything is stored, so a refusal changes nothing. With highestStandard 1 and
    // takesStandard3 set, 0, 1 and 3 pass and 2 is refused.
    if (n > type.highestStandard && !(type.takesStandard3 && n == 3)) return VX_UNSUPPORTED;

    const int32_t old = board->videoStandard;
    // Bit 31 is a request flag and stays out of the record; the variant bits are kept.
    // ComputeRasterGeometry gets no standard as an argument, so this store must come first.
    board->videoStandard = value & 0x7FFFFFFF;
    if (static_cast<uint32_t>(value) & 0x80000000u) {
        ReapplyStandard(handle, value);
        return old;
    }
    ComputeRasterGeometry(board, handle);
    ProgramStandard(handle, value);
    return old;
}
