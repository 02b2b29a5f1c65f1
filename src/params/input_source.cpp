// Input selection: which video input feeds the capture, routed in the
// front-end chip that receives it, and the number of inputs per group.
//
// An input value holds the index in bits 0-7 and the group in bits 8-10
// (group 0: none set; groups 0x100, 0x200, 0x400).
#include "frontend/frontend.h"
#include "hw/board_types.h"
#include "hw/bridge.h"
#include "hw/registers.h"
#include "params/params.h"

namespace {

int32_t Select4105(BoardHandle *handle, int32_t v) {
    if (v == kHdDirectInput) {
        handle->board->inputSource = kHdDirectInput;  // the mode program reads it
        ProgramHdDecoderMode(handle, 2);
        handle->board->scanMode = SCAN_ONE_FIELD;
        SetVideoParam(handle, VP_HALF_HEIGHT, 0);
        // Beyond storing the mode again, this call recomputes the raster geometry and updates the
        // interlace fields of the embedded status. Half height is switched off first because in
        // one-field scan it would halve the frame total.
        SetCaptureParam(handle, CP_SCAN_MODE, SCAN_ONE_FIELD);
        return 1;
    }
    handle->videoCtrlShadow |= VIDEO_CTRL_HD_MASK;
    WriteVideoCtrlFixed(handle);
    return 1;
}

void SetBits(uint32_t &word, uint32_t bits, bool on) { word = on ? word | bits : word & ~bits; }

int32_t SelectRgb(BoardHandle *handle, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    const bool probed = IsProbedBridge(handle);
    uint32_t &word = handle->videoCtrlShadow;
    const uint32_t i = v & 0xFF;
    if (v & INPUT_GROUP_200) {
        const bool f = (v & 1) != 0;
        if (probed) {
            SetBits(word, VIDEO_CTRL_PROBED_INPUT_SET, !f);
            SetBits(word, VIDEO_CTRL_RGB_COLOUR, false);
        } else {
            SetBits(word, VIDEO_CTRL_PLAIN_INPUT_SET, !f);
            word &= ~VIDEO_CTRL_PLAIN_RGB_PATH;
        }
    } else if (v & INPUT_GROUP_100) {
        return 0;
    } else {
        if (probed) {
            SetBits(word, VIDEO_CTRL_PROBED_INPUT_SET, i < 3);
            SetBits(word, VIDEO_CTRL_RGB_COLOUR, true);
        } else {
            SetBits(word, VIDEO_CTRL_PLAIN_INPUT_SET, i < 3);
            word = (word & ~VIDEO_CTRL_PLAIN_RGB_PATH) | VIDEO_CTRL_PLAIN_RGB_GROUP0;
        }
        // Inputs 0-2 and 3-5 share sync modes 0-2, without and with the flag.
        SetVideoParam(handle, VP_SYNC_MODE, static_cast<int32_t>((i + 256) << 16));
    }
    WriteIndirect(handle, INDIRECT_VIDEO_CTRL, handle->videoCtrlShadow);
    return 1;
}

// A code outside the family routes nothing: every input is refused.
int32_t RefuseInput(BoardHandle *, int32_t) { return 0; }

// The input routing of each front-end program, in the order of
// FrontEndProgram; 1 routed, 0 refused.
struct Routing {
    FrontEndProgram program;
    int32_t (*route)(BoardHandle *handle, int32_t value);
};
constexpr Routing kRoutings[] = {
    {FrontEndProgram::Decoder4101, SelectDecoderBA}, {FrontEndProgram::Decoder4102, SelectDecoderBA},
    {FrontEndProgram::Decoder4103, SelectInput4103}, {FrontEndProgram::Decoder4104, SelectInput4104},
    {FrontEndProgram::Decoder4105, Select4105},      {FrontEndProgram::Digitizer, SelectRgb},
    {FrontEndProgram::UnknownType, RefuseInput},
};
static_assert(ProgramTableComplete(kRoutings), "one routing per front-end program, in order");

}  // namespace

int32_t SelectInputSource(BoardHandle *handle, int32_t value) {
    return kRoutings[static_cast<unsigned>(BoardTypeOf(handle->board->boardType).frontEnd)].route(handle, value);
}

// A query is a group value with 0xFF as its index; any other query returns -1. Groups are single
// bits, so 0x4FF maps to row 3. The count depends on the current standard as well as the board
// type.
int32_t InputCapability(const BoardHandle *handle, int32_t query) {
    int row;
    switch (query) {
    case 0xFF: row = 0; break;
    case 0x1FF: row = 1; break;
    case 0x2FF: row = 2; break;
    case 0x4FF: row = 3; break;
    default: return -1;
    }
    const BoardInfo *board = handle->board;
    const BoardType &type = BoardTypeOf(board->boardType);
    return (StandardOf(board) <= 1 ? type.inputsSd : type.inputsHd)[row];
}
