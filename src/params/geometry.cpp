// Raster geometry: line and frame totals and the active size, from the
// video standard, the half-height switch and the scan mode.
#include "capture/signal.h"
#include "hw/board_types.h"
#include "params/params.h"

namespace {

struct FixedRaster {
    int32_t lineTotal, frameTotal;
    uint32_t activeLines, activePixels;
};

// Standard 3's high-definition rasters by sub-mode.
constexpr FixedRaster kHd480 = {1688, 525, 480, 720};
constexpr FixedRaster kHd720 = {1652, 755, 720, 1280};
constexpr FixedRaster kHd1080 = {2200, 1125, 1080, 1920};

void SetRaster(BoardInfo *board, const FixedRaster &r, unsigned shift) {
    board->lineTotal = r.lineTotal;
    board->frameTotal = r.frameTotal >> shift;
    board->activeSize = PackPair(r.activeLines >> shift, r.activePixels);
}

}  // namespace

void ComputeRasterGeometry(BoardInfo *board, const BoardHandle *caller) {
    // One field makes the image when half height is on in scan mode 0.
    const unsigned s =
        (Low16(static_cast<uint32_t>(board->halfHeight)) == 1 && board->scanMode == SCAN_ONE_FIELD) ? 1 : 0;
    switch (StandardOf(board)) {
    case 0:
        SetRaster(board, {kRaster625LineTotal, kRaster625FrameTotal, kRaster625ActiveLines, kRaster625ActivePixels}, s);
        return;
    case 1: SetRaster(board, {788, 525, 480, 640}, s); return;
    case 3: {
        const uint32_t sub = static_cast<uint32_t>(board->videoStandard) >> 16;
        SetRaster(board, sub == 1 ? kHd480 : sub == 2 ? kHd720 : kHd1080, 0);
        return;
    }
    default: break;
    }
    // Raster set by the decoder mode and the capture totals.
    if (BoardTypeOf(board->boardType).hdDirectInput) {
        // Only a live handle of this record can measure its signal; a
        // leftover or stray value counts as none.
        BoardHandle *owner = OwnerHandleOf(board, caller);
        if (owner == nullptr) return;
        const uint32_t lines = static_cast<uint32_t>(ReadSignalParam(owner, SP_LINE_COUNT));
        board->activeSize = PackPair(lines - 4, 3 * lines);
        return;
    }
    const int32_t vStart = static_cast<int32_t>(High16(board->videoOffset));
    const int32_t hStart = static_cast<int32_t>(Low16(board->videoOffset));
    const int32_t lines = SubWrap(SubWrap(board->frameTotal >> s, vStart), 4);
    const int32_t pixels = SubWrap(SubWrap(board->lineTotal, hStart), 8);
    board->activeSize = PackPair(static_cast<uint32_t>(lines), static_cast<uint32_t>(pixels));
}
