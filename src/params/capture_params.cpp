// Capture parameters: the pixel formats of the hardware and of the two
// destinations, scan mode, raster totals, the capture defaults, and the
// line total that sets the digitizer's sampling PLL or the HD decoder's
// line length.
#include "frontend/frontend.h"
#include "hw/board_types.h"
#include "hw/bridge.h"
#include "hw/registers.h"
#include "params/params.h"
#include "platform/winapi.h"

namespace {

// Pixel formats. The probed bridge selects one with bits d of the video
// control word; the plain bridge with the word's whole low byte.
struct PixelFormat {
    int16_t code;
    // Storage size and significant bits are separate facts: format 15 takes 2 bytes per pixel but
    // carries 10 bits, so neither value can be derived from the other.
    uint8_t bytesPerPixel, bitsPerPixel;
    int16_t probedBits;      // -1: not on the probed bridge
    int16_t probedBitsGrey;  // the RGB boards' code (format 14 differs)
    uint8_t plainByte;
};
// Formats 4 and 18 have the same sizes and bridge bits and differ only in the code that gets
// stored.
const PixelFormat kFormats[] = {
    {1, 3, 24, 1, 1, 0x01},  {4, 4, 32, 0, 0, 0x00},    {12, 3, 24, 5, 5, 0x15}, {13, 4, 32, 4, 4, 0x14},
    {14, 1, 8, 7, 16, 0x17}, {15, 2, 10, -1, -1, 0x16}, {18, 4, 32, 0, 0, 0x00},
};

// Linear search by exact code; nullptr marks an unlisted code, which SetCaptureFormat turns into a
// refusal.
const PixelFormat *FindFormat(int16_t code) {
    for (const PixelFormat &f : kFormats)
        if (f.code == code) return &f;
    return nullptr;
}

void SendProbedFormat(BoardHandle *handle, const PixelFormat &f) {
    BoardInfo *board = handle->board;
    const BoardType &type = BoardTypeOf(board->boardType);
    // A -1 entry would become all ones here and flood the control word. SetCaptureFormat prevents
    // that by refusing format 15 on the probed bridge before calling this.
    const uint32_t d = static_cast<uint32_t>(type.probedGreyAsRgb ? f.probedBitsGrey : f.probedBits);
    switch (type.probedFormat) {
    case ProbedFormat::VideoCtrlSd: {
        handle->videoCtrlShadow = (handle->videoCtrlShadow & ~VIDEO_CTRL_PROBED_FORMAT_SD) | d;
        WriteVideoCtrlProbedSd(handle);
        Sleep(10);
        break;
    }
    case ProbedFormat::VideoCtrlRgb: {
        // Matching bits end the case with no write, no wait and no change to the colour bit. For
        // example, format code 0x10 against a shadow whose bits 4-5 already read 0x10 does
        // nothing.
        if ((handle->videoCtrlShadow & VIDEO_CTRL_PROBED_FORMAT_RGB) == d) break;
        // Only group 0x200 inputs let the format decide the colour bit; for group 0 inputs it
        // stays as SelectRgb set it.
        if (static_cast<uint32_t>(board->inputSource) & INPUT_GROUP_200) {
            if (f.code == 1 || f.code == 4)
                handle->videoCtrlShadow &= ~VIDEO_CTRL_RGB_COLOUR;
            else
                handle->videoCtrlShadow |= VIDEO_CTRL_RGB_COLOUR;
        }
        handle->videoCtrlShadow = (handle->videoCtrlShadow & ~VIDEO_CTRL_PROBED_FORMAT_RGB) | d;
        WriteIndirect(handle, INDIRECT_VIDEO_CTRL, handle->videoCtrlShadow);
        Sleep(10);
        break;
    }
    case ProbedFormat::None: break;
    }
}

// Codes 11 and 12 need a board whose raster totals can be programmed.
bool TotalsProgrammable(const BoardInfo *board) {
    // Standards 0 and 1 use the board type's SD flag, higher ones its HD flag, so the answer can
    // change when the standard does.
    const BoardType &type = BoardTypeOf(board->boardType);
    return StandardOf(board) > 1 ? type.totalsHd : type.totalsSd;
}

}  // namespace

// Returns 1 when the format is taken and -1 when it is refused. Buffer and screen targets only
// record the format and its pixel sizes; the hardware target also programs the bridge. Only the
// low 16 bits of the format count.
int32_t SetCaptureFormat(BoardHandle *handle, int32_t format, int32_t target) {
    BoardInfo *board = handle->board;
    const bool probed = IsProbedBridge(handle);
    const PixelFormat *f = FindFormat(static_cast<int16_t>(format));
    // Refused before anything is stored, so unlike an unlisted code this one does not trigger the
    // fallback to format 1.
    if (f != nullptr && f->code == 15 && probed) return -1;
    if (f == nullptr) {
        // The buffer and hardware targets fall back to format 1 while the caller still gets -1;
        // the screen keeps its former format. The recursion stops after one level because format 1
        // is in the table.
        if (target != TARGET_SCREEN) SetCaptureFormat(handle, 1, target);
        return -1;
    }
    // The plain bridge's word takes the format byte for every target; it
    // reaches the bridge with the next send of the word.
    if (!probed) handle->videoCtrlShadow = (handle->videoCtrlShadow & ~VIDEO_CTRL_PLAIN_FORMAT) | f->plainByte;

    if (target >= TARGET_BUFFER) {
        board->bufferFormat = f->code;
        board->bufferTarget.bytesPerPixel = f->bytesPerPixel;
        board->bufferTarget.bitsPerPixel = f->bitsPerPixel;
        return 1;
    }
    if (target == TARGET_SCREEN) {
        board->screenFormat = f->code;
        board->screenTarget.bytesPerPixel = f->bytesPerPixel;
        board->screenTarget.bitsPerPixel = f->bitsPerPixel;
        return 1;
    }
    if (target != TARGET_HARDWARE) return 1;

    if (probed)
        SendProbedFormat(handle, *f);
    else
        WriteIndirect(handle, INDIRECT_VIDEO_CTRL, handle->videoCtrlShadow);
    // The record follows the bridge write, so the native sizes describe the format last sent to
    // the hardware.
    board->captureFormat = f->code;
    board->nativeBytesPerPixel = f->bytesPerPixel;
    board->nativeBitsPerPixel = f->bitsPerPixel;
    return 1;
}

void ApplyCaptureDefaults(BoardHandle *handle) {
    BoardInfo *board = handle->board;
    board->frameCount = 0;
    board->fieldOrder = 2;
    SetCaptureFormat(handle, 1, TARGET_BUFFER);
    // Applying the screen's own code again keeps the format but refreshes its pixel sizes from the
    // table.
    SetCaptureFormat(handle, static_cast<int32_t>(Low16(static_cast<uint32_t>(board->screenFormat))), TARGET_SCREEN);
    const BoardType &type = BoardTypeOf(board->boardType);
    board->scanMode = type.defaultScanMode;
    if (type.videoProcessor) board->processorParam = 0;
    // These totals are only recorded; no sampling PLL or decoder register is written here, which
    // is SetLineTotal's work.
    board->lineTotal = kRaster625LineTotal;
    board->frameTotal = kRaster625FrameTotal;
    if (board->optionFlags & (1u << 3)) board->irqCapture = 0;
}

int32_t SetLineTotal(BoardHandle *handle, int32_t value) {
    BoardInfo *board = handle->board;
    const BoardType &type = BoardTypeOf(board->boardType);
    if (type.maxLineTotal != 0 && value > type.maxLineTotal) return -1;

    // PLL divider: pixels per line plus the digitizer's 3 pipeline clocks,
    // doubled unless the probed bridge samples at single rate.
    uint32_t n = static_cast<uint32_t>(value) + 3;
    if (!IsProbedBridge(handle) || (handle->videoCtrlShadow & VIDEO_CTRL_DOUBLE_RATE)) n *= 2;
    // The shadow takes the divider whatever the board carries.
    StoreDigitizerDivider(handle, n);

    if (type.hdDecoder) {
        SetDecoder40LineLength(handle, board->videoStandard <= 1, value);
    } else {
        SendDigitizerPll(handle);
    }
    UpdateCaptureWindow(handle, board->activeTarget);
    return value;
}

extern "C" VXTB23_EXPORT int32_t VXAPI SetCaptureParam(BoardHandle *handle, int32_t type, int32_t value) {
    if (handle == nullptr) return VX_UNSUPPORTED;
    handle->paramsChanged = 1;
    BoardInfo *board = handle->board;
    const uint32_t code = static_cast<uint32_t>(type) & 0xFFFF;
    const bool query = value == -1;

    switch (code) {
    case CP_DEFAULTS: ApplyCaptureDefaults(handle); return 0;
    case CP_FIELD_ORDER: return static_cast<int32_t>(Low16(static_cast<uint32_t>(board->fieldOrder)));
    case CP_SCREEN_FORMAT:
    case CP_BUFFER_FORMAT: {
        const bool screen = code == CP_SCREEN_FORMAT;
        int32_t &field = screen ? board->screenFormat : board->bufferFormat;
        const int32_t old = field;
        if (query) return old;
        if (SetCaptureFormat(handle, value, screen ? TARGET_SCREEN : TARGET_BUFFER) == -1) return VX_REFUSED;
        field = static_cast<int8_t>(value & 0xFF);
        (screen ? board->screenTarget : board->bufferTarget).formatCode = static_cast<int16_t>(value & 0xFFFF);
        return old;
    }
    case CP_PARAM7: {
        const int32_t old = board->captureParam7;
        if (!query) board->captureParam7 = value;
        return old;
    }
    case CP_PROCESSOR_PARAM: {
        if (!BoardTypeOf(board->boardType).videoProcessor) return VX_UNSUPPORTED;
        const int32_t old = board->processorParam;
        if (query) return old;
        SetProcessorParam(handle, value);
        board->processorParam = value;
        return old;
    }
    case CP_SCAN_MODE: {
        const int32_t old = board->scanMode;
        if (query) return old;
        if (BoardTypeOf(board->boardType).scanModeZeroOnly) value = 0;
        board->scanMode = value & 0xFF;
        if (High16(static_cast<uint32_t>(value)) == 0) ComputeRasterGeometry(board, handle);
        const uint32_t mode = Low16(static_cast<uint32_t>(value));
        // The handle's own block, whichever block is in use; capture start
        // fills the block in use itself.
        const bool interlaced = TwoFieldScan(static_cast<int32_t>(mode));
        handle->embeddedStatus.interlaced = interlaced ? 1 : 0;
        handle->embeddedStatus.fieldsPerFrame = interlaced ? 2 : 1;
        return old;
    }
    case CP_LINE_TOTAL: {
        const int32_t old = board->lineTotal;
        if (query) return old;
        if (!TotalsProgrammable(board)) return VX_REFUSED;
        const int32_t taken = SetLineTotal(handle, value);
        if (taken <= 0) return old;
        board->lineTotal = taken;
        if (board->videoStandard == 2) ComputeRasterGeometry(board, handle);
        return old;
    }
    case CP_FRAME_TOTAL: {
        const int32_t old = board->frameTotal;
        if (query) return old;
        if (!TotalsProgrammable(board)) return VX_REFUSED;
        board->frameTotal = value;
        if (board->videoStandard == 2) ComputeRasterGeometry(board, handle);
        return old;
    }
    default: return VX_UNSUPPORTED;
    }
}
