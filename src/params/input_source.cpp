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

// Decoder 0x40 register 0 per input, program Decoder4103: group 0 indexes 0-5,
// then group 0x100 indexes 0-2.
const uint8_t InputTable4103[9] = {0x00, 0x03, 0x01, 0x04, 0x02, 0x05, 0x08, 0x07, 0x06};
constexpr unsigned kGroup100Inputs4103 = 3;

// 0xBA decoder, group 0 inputs: register 0 bits 0-3 and register 32 bits 0-1.
struct DecoderBARoute {
    uint8_t reg0, reg32;
};
const DecoderBARoute kGroup0Probed[6] = {{2, 0}, {0, 0}, {0, 3}, {1, 3}, {8, 3}, {9, 3}};
const DecoderBARoute kGroup0Plain[6] = {{9, 3}, {8, 3}, {2, 0}, {1, 3}, {0, 0}, {0, 3}};

int32_t SelectDecoderBA(BoardHandle *handle, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    BoardInfo *board = handle->board;
    const uint32_t i = v & 0xFF;
    DecoderBARoute route{0, 0};
    int32_t result = 1;
    if (v & INPUT_GROUP_100) {
        route.reg0 = i == 1 ? 3 : i == 2 ? 0x0B : 0;
        route.reg32 = i <= 2 ? 2 : 0;
    } else if (v & INPUT_GROUP_400) {
        route.reg0 = i == 1 ? 4 : 7;
        route.reg32 = 2;
    } else if (v & (INPUT_GROUP_200 | INPUT_GROUP_800)) {
        result = 0;
    } else if (i < 6) {
        route = IsProbedBridge(handle) ? kGroup0Probed[i] : kGroup0Plain[i];
    }
    if (result) {
        uint8_t *shadow = handle->chipShadow;
        shadow[BA_INPUT] = static_cast<uint8_t>((shadow[BA_INPUT] & ~0x0F) | route.reg0);
        shadow[BA_INPUT_ROUTE] = static_cast<uint8_t>((shadow[BA_INPUT_ROUTE] & ~0x03) | route.reg32);
        SendI2CByte(handle, kDecoderBA, BA_INPUT, shadow[BA_INPUT]);
        SendI2CByte(handle, kDecoderBA, BA_INPUT_ROUTE, shadow[BA_INPUT_ROUTE]);
    }
    // The decoder's comb and clamp settings per standard, also after a refusal.
    const bool withProcessor = BoardTypeOf(board->boardType).baStandardWrites == BaStandardWrites::WithProcessor;
    switch (StandardOf(board)) {
    case 0:
    case 1: {
        const bool lines525 = StandardOf(board) == 1;
        if (withProcessor) {
            SendI2CByte(handle, kDecoderBA, BA_STANDARD_4101, 0x44);
            SendI2CByte(handle, kDecoderBA, BA_STANDARD, lines525 ? 2 : 4);
        } else {
            SendI2CByte(handle, kDecoderBA, BA_STANDARD, lines525 ? 9 : 3);
            SendI2CByte(handle, kDecoderBA, BA_STANDARD, lines525 ? 9 : 3);
        }
        break;
    }
    default: SendI2CByte(handle, kDecoderBA, BA_STANDARD, 0); break;
    }
    return result;
}

int32_t Select4103(BoardHandle *handle, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    SendI2CByte(handle, kDecoder40, D40_INPUT_SELECT, 0);
    SendI2CByte(handle, kDecoder40, D40_INPUT_CTRL, 0);
    const uint32_t i = v & 0xFF;
    if (v & INPUT_GROUP_100) {
        // The board has three inputs in this group; a higher index, like an
        // unknown group-0 input, routes nothing.
        if (i < kGroup100Inputs4103) {
            SendI2CByte(handle, kDecoder40, D40_INPUT_FORMAT, 0x12);
            SendI2CByte(handle, kDecoder40, D40_INPUT, InputTable4103[6 + i]);
        }
    } else if (v <= 5) {
        SendI2CByte(handle, kDecoder40, D40_INPUT_FORMAT, 0x16);
        SendI2CByte(handle, kDecoder40, D40_INPUT, InputTable4103[v]);
    }
    return 1;
}

int32_t Select4104(BoardHandle *handle, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    if (v & INPUT_GROUP_200) SendI2CByte(handle, kDecoder40, D40_INPUT_SELECT, 0x80);
    const bool group100 = (v & INPUT_GROUP_100) != 0;
    SendI2CByte(handle, kDecoder40, D40_INPUT_FORMAT, group100 ? 0x12 : 0x16);
    SendI2CByte(handle, kDecoder40, D40_INPUT_SELECT, group100 ? 2 : 1);
    return 1;
}

int32_t Select4105(BoardHandle *handle, int32_t v) {
    if (v == kHdDirectInput) {
        handle->board->inputSource = kHdDirectInput;  // the mode program reads it
        ProgramHdDecoderMode(handle, 2);
        handle->board->scanMode = SCAN_ONE_FIELD;
        SetVideoParam(handle, VP_HALF_HEIGHT, 0);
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
    {FrontEndProgram::Decoder4103, Select4103},      {FrontEndProgram::Decoder4104, Select4104},
    {FrontEndProgram::Decoder4105, Select4105},      {FrontEndProgram::Digitizer, SelectRgb},
    {FrontEndProgram::UnknownType, RefuseInput},
};
static_assert(ProgramTableComplete(kRoutings), "one routing per front-end program, in order");

}  // namespace

int32_t SelectInputSource(BoardHandle *handle, int32_t value) {
    return kRoutings[static_cast<unsigned>(BoardTypeOf(handle->board->boardType).frontEnd)].route(handle, value);
}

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
