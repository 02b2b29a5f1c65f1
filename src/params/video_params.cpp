// SetVideoParam: the one entry for every video parameter. The common
// contract: every call marks the parameters changed; -1 queries; a set
// returns the previous value; -1 for codes outside the table and for
// parameters the host marked unsupported (-1 in the field); -2 for a
// refused value.
#include "frontend/frontend.h"
#include "hw/board_types.h"
#include "hw/bridge.h"
#include "hw/registers.h"
#include "params/params.h"

namespace {

int32_t SetPicture(BoardHandle *handle, int32_t type, int32_t value) {
    BoardInfo *board = handle->board;
    const bool brightness = (type & 0xFFFF) == VP_BRIGHTNESS;
    uint32_t &field = brightness ? board->brightness : board->contrast;
    const int32_t old = static_cast<int32_t>(field);
    const uint32_t b = static_cast<uint32_t>(value) & 0xFF;
    const BoardType &boardType = BoardTypeOf(board->boardType);

    if (!boardType.packedPicture) {
        field = static_cast<uint32_t>(value);
        if (boardType.pictureSd == PictureRegs::Decoder40) {
            SetDecoder40Picture(handle, brightness, b, true);
        } else {
            SetDecoderBAPicture(handle, brightness ? BA_BRIGHTNESS : BA_CONTRAST, b, true);
        }
        return old;
    }

    const uint32_t channel = static_cast<uint32_t>(value) >> 16;
    const unsigned shift = 8 * (channel % 4);
    field = (field & ~(0xFFu << shift)) | (b << shift);
    const uint32_t b0 = field & 0xFF;
    switch (StandardOf(board) <= 1 ? boardType.pictureSd : boardType.pictureHd) {
    case PictureRegs::Decoder40:
        // Only channel 0 reaches the decoder's own registers.
        SetDecoder40Picture(handle, brightness, b0, false);
        break;
    case PictureRegs::HdOffsets:
        if (brightness)
            WriteHdBrightness(handle);
        else
            WriteHdContrast(handle);
        break;
    case PictureRegs::DecoderBA:
    case PictureRegs::Digitizer:
        // Channels above 2 are kept in the field but reach no register:
        // the digitizer has three channels, and registers 9 and 10 belong
        // to the clock range.
        if (channel < DIG_CHANNELS) SetDigitizerChannel(handle, brightness, channel, value);
        break;
    }
    return old;
}

// Hue and saturation. The RGB boards carry no decoder at 0xBA; their
// writes still go there unanswered, but chipShadow, which mirrors the
// digitizer on those boards, keeps the digitizer's bytes.
int32_t SetHueSaturation(BoardHandle *handle, int32_t code, int32_t value) {
    BoardInfo *board = handle->board;
    int32_t &field = code == VP_HUE ? board->hue : board->saturation;
    const int32_t old = field;
    const uint32_t b = static_cast<uint32_t>(value) & 0xFF;
    const BoardType &type = BoardTypeOf(board->boardType);
    if (type.hueSaturationChip == kDecoder40)
        SetDecoder40HueSaturation(handle, code == VP_HUE, b);
    else
        SetDecoderBAPicture(handle, code == VP_HUE ? BA_HUE : BA_SATURATION, b, !type.digitizer);
    field = value;
    return old;
}

// Sync mode: the decoder's sync source on the HD decoder boards, the
// bridge's sync selection in the video control word elsewhere.
int32_t SetSyncMode(BoardHandle *handle, int32_t value) {
    BoardInfo *board = handle->board;
    const int32_t old = board->syncMode;
    board->syncMode = value;
    if (BoardTypeOf(board->boardType).hdDecoder) {
        SetDecoder40SyncSource(handle, value == 0);
        return old;
    }
    uint32_t v = static_cast<uint32_t>(value);
    if (v & 0xFF000000u) {
        // Compact form: k stands for mode k (k < 3) or mode k - 3 with the flag.
        const uint32_t k = (v >> 16) & 0xFF;
        v = k < 3 ? k : ((k - 3) | 0x10000u);
    }
    const uint32_t m = v & 0xFFFF;
    const uint32_t p = 1 - ((v >> 16) & 1);
    const bool probed = IsProbedBridge(handle);
    uint32_t code;
    switch (m) {
    case 0: code = 4 + p; break;
    case 1: code = 2 + p; break;
    case 2: code = 6 + p; break;
    case 3: code = p; break;
    default: code = probed ? 0 : p; break;
    }
    if (probed) {
        handle->videoCtrlShadow = (handle->videoCtrlShadow & ~VIDEO_CTRL_PROBED_SYNC) | code;
    } else {
        handle->videoCtrlShadow = (handle->videoCtrlShadow & ~VIDEO_CTRL_PLAIN_SYNC) |
                                  code << VIDEO_CTRL_PLAIN_SYNC_SHIFT | (m == 4 ? VIDEO_CTRL_PLAIN_SYNC_MODE4 : 0u);
    }
    WriteIndirect(handle, INDIRECT_VIDEO_CTRL, handle->videoCtrlShadow);
    return old;
}

int32_t ClockRangeIndex(int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    if (High16(v) != 1) return static_cast<int32_t>(Low16(v));
    const uint32_t mhz = Low16(v);
    return mhz <= 15 ? 0 : mhz <= 30 ? 1 : 2;
}

// Sampling clock band of the RGB digitizer: 0 the first, up one at double
// rate.
int32_t SetClockRange(BoardHandle *handle, int32_t value) {
    const int32_t r = ClockRangeIndex(value);
    if (r > 2) return -1;
    switch (BoardTypeOf(handle->board->boardType).clockBands) {
    case ClockBands::None: return r;
    case ClockBands::FirstOnly:
        if (r > 0) return -1;
        break;
    case ClockBands::All: break;
    }
    const uint32_t band = (IsProbedBridge(handle) && !(handle->videoCtrlShadow & VIDEO_CTRL_DOUBLE_RATE))
                              ? static_cast<uint32_t>(r)
                              : static_cast<uint32_t>(r + 1);
    SetDigitizerClockBand(handle, band);
    return r;
}

// The field each code reads first; null for codes outside the table.
int32_t *FieldOf(BoardInfo *board, uint32_t code) {
    switch (code) {
    case VP_INPUT_SOURCE: return &board->inputSource;
    case VP_BRIGHTNESS: return reinterpret_cast<int32_t *>(&board->brightness);
    case VP_CONTRAST: return reinterpret_cast<int32_t *>(&board->contrast);
    case VP_HUE: return &board->hue;
    case VP_SATURATION: return &board->saturation;
    case VP_CAPTURE_FORMAT: return &board->captureFormat;
    case VP_VIDEO_STANDARD: return &board->videoStandard;
    case VP_HALF_HEIGHT: return &board->halfHeight;
    case VP_VIDEO_OFFSET: return reinterpret_cast<int32_t *>(&board->videoOffset);
    case VP_SYNC_MODE: return &board->syncMode;
    case VP_ACTIVE_SIZE: return reinterpret_cast<int32_t *>(&board->activeSize);
    case VP_CLOCK_RANGE: return &board->clockRange;
    case VP_FILTER_FLAGS: return reinterpret_cast<int32_t *>(&board->filterFlags);
    default: return nullptr;
    }
}

}  // namespace

extern "C" VXTB23_EXPORT int32_t VXAPI SetVideoParam(BoardHandle *handle, int32_t type, int32_t value) {
    if (handle == nullptr) return VX_UNSUPPORTED;
    handle->paramsChanged = 1;
    BoardInfo *board = handle->board;
    const uint32_t code = static_cast<uint32_t>(type) & 0xFFFF;
    if (code == VP_DEFAULTS) {
        ApplyVideoDefaults(handle);
        return 0;
    }
    int32_t *field = FieldOf(board, code);
    if (field == nullptr) return VX_UNSUPPORTED;
    const int32_t old = *field;
    if (value == -1) return old;
    if (code == VP_INPUT_SOURCE) {
        const int32_t count = InputCapability(handle, value);
        if (count >= 0) return count;
    }
    if ((code == VP_HUE || code == VP_SATURATION || code == VP_SYNC_MODE) && old == -1) return VX_UNSUPPORTED;

    switch (code) {
    case VP_INPUT_SOURCE:
        if (SelectInputSource(handle, value) == 0) return VX_REFUSED;
        board->inputSource = value;
        return old;
    case VP_BRIGHTNESS:
    case VP_CONTRAST: return SetPicture(handle, type, value);
    case VP_HUE:
    case VP_SATURATION: return SetHueSaturation(handle, static_cast<int32_t>(code), value);
    case VP_CAPTURE_FORMAT:
        if (SetCaptureFormat(handle, value, TARGET_HARDWARE) < 0) return VX_REFUSED;
        board->captureFormat = static_cast<int8_t>(value & 0xFF);
        return old;
    case VP_VIDEO_STANDARD: return SetVideoStandard(handle, value);
    case VP_HALF_HEIGHT: return SetHalfHeight(handle, value);
    case VP_VIDEO_OFFSET: return SetVideoOffset(handle, static_cast<uint32_t>(value)) ? old : VX_REFUSED;
    case VP_SYNC_MODE: return SetSyncMode(handle, value);
    case VP_ACTIVE_SIZE: board->activeSize = static_cast<uint32_t>(value); return old;
    case VP_CLOCK_RANGE: {
        const int32_t r = SetClockRange(handle, value);
        if (r < 0) return VX_REFUSED;
        board->clockRange = r;
        return old;
    }
    case VP_FILTER_FLAGS:
        board->filterFlags = static_cast<uint32_t>(value);
        SetProcessorCurve(handle);
        return old;
    default: return VX_UNSUPPORTED;
    }
}
