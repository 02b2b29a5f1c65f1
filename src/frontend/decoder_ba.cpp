// The SD decoder at 0xBA, every operation on it: the start-up programs
// (Decoder4101, with the video processor behind the decoder, and
// Decoder4102), the input routing, the picture registers and the status
// register. Register values of the start-ups are the chip's qualified
// start states; they are sent unchanged.
#include <cstring>

#include "core/values.h"
#include "frontend/frontend.h"
#include "hw/board_types.h"
#include "platform/winapi.h"
#include "vxbus.h"

namespace {

constexpr unsigned kDecoderBARegs = 33;

// Decoder at 0xBA, registers 0 to 32.
const uint8_t DecoderInit4101[kDecoderBARegs] = {
    0x09, 0x15, 0x30, 0x5B, 0xFF, 0xFF, 0x00, 0x00, 0x0C, 0x80, 0x80, 0x00, 0x80, 0x44, 0x03, 0xFF, 0xFF,
    0xE9, 0x00, 0x03, 0x03, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x08, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x03,
};
const uint8_t DecoderInit4102[kDecoderBARegs] = {
    0x02, 0x15, 0x00, 0xBB, 0xFF, 0xFF, 0x00, 0x00, 0x0C, 0x84, 0x40, 0x00, 0x80, 0xE0, 0x03, 0xFF, 0xFF,
    0xE9, 0x00, 0x03, 0x03, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x08, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x20,
};

// 0xBA decoder, group 0 inputs: register 0 bits 0-3 and register 32 bits 0-1.
struct DecoderBARoute {
    uint8_t reg0, reg32;
};
const DecoderBARoute kGroup0Probed[6] = {{2, 0}, {0, 0}, {0, 3}, {1, 3}, {8, 3}, {9, 3}};
const DecoderBARoute kGroup0Plain[6] = {{9, 3}, {8, 3}, {2, 0}, {1, 3}, {0, 0}, {0, 3}};

uint32_t StandardOf(const BoardInfo *board) { return static_cast<uint32_t>(board->videoStandard) & 0xFFFF; }

}  // namespace

// ---- Start-up ---------------------------------------------------------------------

void InitDecoder4101(BoardHandle *handle) {
    memcpy(handle->chipShadow, DecoderInit4101, kDecoderBARegs);
    SendI2CByte(handle, kDecoderBA, BA_STARTUP, 0x00);
    SleepVx(2);
    SendI2CByte(handle, kDecoderBA, BA_LOAD_CTRL, 0x1B);
    // Register 16 is left to the chip; its shadow keeps the table's 0xFF.
    for (unsigned reg = 0; reg < kDecoderBARegs; ++reg)
        if (reg != BA_LEFT_TO_CHIP) SendI2CByte(handle, kDecoderBA, static_cast<int32_t>(reg), DecoderInit4101[reg]);
    SendI2CByte(handle, kDecoderBA, BA_STARTUP_TAIL, 0x00);
    SendI2CByte(handle, kDecoderBA, BA_STANDARD, 0x00);
    SendI2CByte(handle, kDecoderBA, BA_LOAD_CTRL, 0x5B);
    SleepVx(10);
    InitVideoProcessor(handle);
}

void InitDecoder4102(BoardHandle *handle) {
    memcpy(handle->chipShadow, DecoderInit4102, kDecoderBARegs);
    SendI2CByte(handle, kDecoderBA, BA_STARTUP, 0x00);
    SleepVx(2);
    // Each register is read (and the value dropped) before it is written.
    for (unsigned reg = 0; reg < kDecoderBARegs; ++reg) {
        (void)ReceiveI2CByte(handle, kDecoderBA, static_cast<int32_t>(reg));
        SendI2CByte(handle, kDecoderBA, static_cast<int32_t>(reg), DecoderInit4102[reg]);
    }
    SendI2CByte(handle, kDecoderBA, BA_STARTUP_TAIL, 0x00);
    SendI2CByte(handle, kDecoderBA, BA_STANDARD, 0x03);
}

// ---- Input routing ---------------------------------------------------------------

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

// ---- Picture and status ----------------------------------------------------------

void SetDecoderBAPicture(BoardHandle *handle, int32_t reg, uint32_t byte, bool recordInShadow) {
    if (recordInShadow) handle->chipShadow[reg] = static_cast<uint8_t>(byte);
    SendI2CByte(handle, kDecoderBA, reg, static_cast<int32_t>(byte & 0xFF));
}

void WriteDecoderBAStandard(BoardHandle *handle, BaStandardWrites writes, uint32_t standard) {
    switch (writes) {
    case BaStandardWrites::WithProcessor:
        SendI2CByte(handle, kDecoderBA, BA_STANDARD_4101, 0x44);
        SendI2CByte(handle, kDecoderBA, BA_STANDARD, 0);
        break;
    case BaStandardWrites::Plain: SendI2CByte(handle, kDecoderBA, BA_STANDARD, standard == 0 ? 3 : 9); break;
    case BaStandardWrites::None: break;
    }
}

uint32_t ReadDecoderBAStatus(BoardHandle *handle) {
    return static_cast<uint32_t>(ReceiveI2CByte(handle, kDecoderBA, BA_STATUS));
}
