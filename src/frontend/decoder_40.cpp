// The SD/HD decoder at 0x40, every operation on it: the start-up programs,
// the input routing, the picture, sync and line length registers, the
// status register; and on the boards whose row sets hdDecoder the mode
// programs, the refresh that fits it to the measured raster before a
// capture, and the encodings of its HD picture registers. Bits 13 and 14
// of the bridge's video control word follow the mode.
#include <cstring>

#include "capture/signal.h"
#include "core/values.h"
#include "frontend/frontend.h"
#include "hw/board_types.h"
#include "hw/bridge.h"
#include "hw/registers.h"
#include "hw/vxio.h"
#include "platform/winapi.h"

const RegWriteOp HdCoreRun[kHdCoreRunLength] = {
    {59, 0x80}, {105, 0x00}, {107, 0xC2}, {123, 0x10}, {133, 0x1B}, {179, 0xFE}, {14, 0x80}, {88, 0xED}, {14, 0x00},
};

namespace {

constexpr unsigned kDecoder40ShadowRegs = 48;

// Decoder at 0x40, program Decoder4103, written after its reset pulse.
const RegWriteOp Decoder4103Init[] = {
    {0, 0x00},   {1, 0xCC},   {3, 0x11},   {4, 0x7D},   {5, 0x00},   {6, 0x02},   {8, 0x80},   {10, 0x00},
    {20, 0x12},  {21, 0x00},  {23, 0x41},  {25, 0xF3},  {44, 0xAE},  {49, 0x80},  {50, 0x81},  {51, 0x89},
    {52, 0x00},  {53, 0x70},  {54, 0x00},  {55, 0x20},  {57, 0xC0},  {58, 0x16},  {59, 0x80},  {77, 0xEF},
    {80, 0x04},  {179, 0xFE}, {143, 0x50}, {14, 0x80},  {82, 0x46},  {84, 0x00},  {127, 0xFF}, {129, 0x30},
    {144, 0xC9}, {145, 0x40}, {146, 0x3C}, {147, 0xCA}, {148, 0xD5}, {177, 0xFF}, {182, 0x08}, {192, 0x9A},
    {207, 0x50}, {208, 0x4E}, {209, 0xB9}, {214, 0xDD}, {215, 0xE2}, {229, 0x51}, {14, 0x00},
};

// Decoder at 0x40, program Decoder4105: HD raster set-up, the core run, then the
// colour matrix and picture registers.
const RegWriteOp Decoder4105Raster[] = {
    {4, 0x65}, {5, 0x02}, {6, 0x05}, {58, 0x20}, {60, 0x5C}, {138, 0xC0}, {195, 0x31}, {196, 0xC2}, {106, 0x0F},
};
const RegWriteOp Decoder4105Colour[] = {
    {82, 0x80},  {83, 0x00},  {84, 0x00},  {85, 0x00},  {86, 0x00},  {87, 0x08},  {88, 0x00},  {89, 0x00},
    {90, 0x00},  {91, 0x00},  {92, 0x01},  {93, 0x00},  {94, 0x00},  {95, 0x00},  {96, 0x00},  {97, 0x00},
    {98, 0x20},  {99, 0x00},  {100, 0x00}, {101, 0x00}, {102, 0x00}, {103, 0x00}, {113, 0x20}, {114, 0x20},
    {119, 0x00}, {120, 0x00}, {121, 0x00}, {122, 0x00}, {124, 0xC0}, {126, 0x40}, {244, 0x1D},
};

// Decoder at 0x40, program Decoder4104: the shadow only; the decoder is first
// programmed by the mode and input calls.
const uint8_t DecoderShadow4104[kDecoder40ShadowRegs] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00, 0x36, 0x7C, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x12, 0x60, 0x00, 0x01, 0x93, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x51, 0x00, 0x00, 0x00, 0xE3, 0xBE, 0xF4, 0x00, 0xF0,
};

// Decoder 0x40 register 0 per input, program Decoder4103: group 0 indexes 0-5,
// then group 0x100 indexes 0-2.
const uint8_t InputTable4103[9] = {0x00, 0x03, 0x01, 0x04, 0x02, 0x05, 0x08, 0x07, 0x06};
constexpr unsigned kGroup100Inputs4103 = 3;

// Standard-definition program, shared by modes 0 and 1.
const RegWriteOp HdSdMode[] = {
    {133, 0x1B}, {58, 0x16},  {105, 0x01}, {1, 0xCC},   {3, 0x91},   {5, 0x00},   {6, 0x02},   {21, 0x40},  {23, 0x41},
    {49, 0x02},  {59, 0x80},  {80, 0x04},  {179, 0xFE}, {49, 0xCA},  {50, 0x81},  {51, 0x84},  {52, 0x00},  {53, 0x60},
    {54, 0xA0},  {55, 0x09},  {14, 0x80},  {80, 0x20},  {82, 0x18},  {88, 0xED},  {119, 0xC5}, {124, 0x93}, {125, 0x00},
    {208, 0x48}, {213, 0xA0}, {215, 0xEA}, {228, 0x3E}, {234, 0x0F}, {233, 0x3E}, {14, 0x00},  {135, 0x60},
};

// Mode 2 raster set-up before the board-specific pair.
const RegWriteOp HdMeasuredRaster[] = {
    {4, 0x65}, {5, 0x01}, {6, 0x05}, {14, 0x0F}, {55, 0xFF}, {58, 0x20}, {60, 0x5C}, {138, 0xC0},
};
const RegWriteOp HdPair4104[] = {{195, 0x12}, {196, 0x84}};
const RegWriteOp HdPair4105[] = {{195, 0x31}, {196, 0xC2}};

// Raster classes by line count: registers 6, 58, 60, 138.
enum class RasterClass { Low, Mid, High };
const RegWriteOp HdRasterLow[] = {{6, 0x06}, {58, 0x10}, {60, 0x5B}, {138, 0xBA}};
const RegWriteOp HdRasterMid[] = {{6, 0x0A}, {58, 0x20}, {60, 0x5D}, {138, 0x10}};
const RegWriteOp HdRasterHigh[] = {{6, 0x0C}, {58, 0x20}, {60, 0x5C}, {138, 0x10}};
// The refresh's mid class sends registers 60 and 138 again: a board with
// hdDirectInput the values of its start-up, any other board the class's
// own.
const RegWriteOp HdRasterMidAgain4105[] = {{60, 0x5C}, {138, 0xC0}};
const RegWriteOp HdRasterMidAgain[] = {{60, 0x5D}, {138, 0x10}};
// What follows a raster class in mode 3 and in the refresh.
const RegWriteOp HdRasterTail[] = {{4, 0x65}, {5, 0x01}};

// Colour matrices, registers 82 to 103.
const uint8_t HdColourConversionSet[22] = {
    0x84, 0x3B, 0x74, 0xFF, 0x49, 0x48, 0x00, 0x1A, 0x64, 0x00, 0x01,
    0x66, 0xE8, 0x00, 0x18, 0xE9, 0x38, 0xAC, 0x00, 0x08, 0x00, 0x01,
};
const uint8_t HdColourIdentitySet[22] = {
    0x80, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x01,
};

void Write(BoardHandle *handle, int32_t reg, uint32_t value) {
    SendI2CByte(handle, kDecoder40, reg, static_cast<int32_t>(value & 0xFF));
}

void SendRasterClass(BoardHandle *handle, RasterClass c) {
    switch (c) {
    case RasterClass::Low: SendRun(handle, kDecoder40, HdRasterLow); break;
    case RasterClass::Mid: SendRun(handle, kDecoder40, HdRasterMid); break;
    case RasterClass::High: SendRun(handle, kDecoder40, HdRasterHigh); break;
    }
}

void SendColourSet(BoardHandle *handle, const uint8_t (&set)[22]) {
    for (unsigned i = 0; i < 22; ++i) Write(handle, static_cast<int32_t>(D40_COLOUR_FIRST + i), set[i]);
}

void ClearGainTail(BoardHandle *handle) {
    for (int32_t reg = D40_HD_GAIN_TAIL_FIRST; reg <= D40_HD_GAIN_TAIL_LAST; ++reg) Write(handle, reg, 0x00);
}

// The two registers that frame every colour set's gains.
void WritePreGain(BoardHandle *handle) {
    Write(handle, D40_HD_PRE_GAIN_A, 0x20);
    Write(handle, D40_HD_PRE_GAIN_B, 0x20);
}

// The video control word's HD path bits: which of the decoder's outputs
// the bridge takes.
void SetHdPath(BoardHandle *handle, uint32_t bits) {
    handle->videoCtrlShadow = (handle->videoCtrlShadow & ~VIDEO_CTRL_HD_MASK) | bits;
}

void SendCoreAfterRaster(BoardHandle *handle) {
    SendRun(handle, kDecoder40, HdRasterTail);
    SendRun(handle, kDecoder40, HdCoreRun);
}

// Line period register value for the measured raster. Without a signal
// the measurement gives no lines or no rate; the registers and the line
// total then stay as they were.
void ProgramMeasuredLinePeriod(BoardHandle *handle) {
    const uint32_t lines = static_cast<uint32_t>(ReadSignalParam(handle, SP_LINE_COUNT));
    const uint32_t rate = static_cast<uint32_t>(ReadSignalParam(handle, SP_FIELD_RATE));
    const uint32_t divisor = 37u * lines * rate;  // 32-bit product, as the decoder expects it
    if (divisor == 0) return;
    uint32_t period = 1000000000u / divisor;
    if (lines < 1000) period = period * 985 / 1000;
    handle->board->lineTotal = static_cast<int32_t>(lines * 29 / 10);
    Write(handle, D40_LINE_PERIOD_HI, period >> 8);
    Write(handle, D40_LINE_PERIOD_LO, period);
}

}  // namespace

// ---- Start-up ---------------------------------------------------------------------

void InitDecoder4103(BoardHandle *handle) {
    SendI2CByte(handle, kDecoder40, D40_RESET, 0x80);
    Sleep(20);
    SendI2CByte(handle, kDecoder40, D40_RESET, 0x00);
    Sleep(20);
    SendRun(handle, kDecoder40, Decoder4103Init);
}

void InitDecoder4105(BoardHandle *handle) {
    SendRun(handle, kDecoder40, Decoder4105Raster);
    SendRun(handle, kDecoder40, HdCoreRun);
    SendRun(handle, kDecoder40, Decoder4105Colour);
}

void LoadShadow4104(BoardHandle *handle) { memcpy(handle->chipShadow, DecoderShadow4104, kDecoder40ShadowRegs); }

// ---- Input routing ---------------------------------------------------------------

int32_t SelectInput4103(BoardHandle *handle, int32_t value) {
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

int32_t SelectInput4104(BoardHandle *handle, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    if (v & INPUT_GROUP_200) SendI2CByte(handle, kDecoder40, D40_INPUT_SELECT, 0x80);
    const bool group100 = (v & INPUT_GROUP_100) != 0;
    SendI2CByte(handle, kDecoder40, D40_INPUT_FORMAT, group100 ? 0x12 : 0x16);
    SendI2CByte(handle, kDecoder40, D40_INPUT_SELECT, group100 ? 2 : 1);
    return 1;
}

// ---- Picture, sync and line length --------------------------------------------------

void SetDecoder40Picture(BoardHandle *handle, bool brightness, uint32_t byte, bool shadowKeepsCallersByte) {
    const int32_t reg = brightness ? D40_BRIGHTNESS : D40_CONTRAST;
    const uint32_t sent = brightness ? (byte + D40_BRIGHTNESS_OFFSET) & 0xFF : byte;
    handle->chipShadow[reg] = static_cast<uint8_t>(shadowKeepsCallersByte ? byte : sent);
    Write(handle, reg, sent);
}

void SetDecoder40HueSaturation(BoardHandle *handle, bool hue, uint32_t byte) {
    const int32_t reg = hue ? D40_HUE : D40_SATURATION;
    handle->chipShadow[reg] = static_cast<uint8_t>(byte);
    Write(handle, reg, byte);
}

void SetDecoder40SyncSource(BoardHandle *handle, bool defaultSync) {
    Write(handle, D40_SYNC_SOURCE, defaultSync ? D40_SYNC_DEFAULT : D40_SYNC_OTHER);
}

void SetDecoder40LineLength(BoardHandle *handle, bool sd, int32_t lineTotal) {
    if (sd) {
        Write(handle, D40_LINE_LENGTH_HI, 0x60);
        return;
    }
    const uint32_t t = (static_cast<uint32_t>(lineTotal) + 4) & 0xFFFF;
    Write(handle, D40_LINE_LENGTH_HI, 0xE0 | ((t >> 8) & 0xFF));
    Write(handle, D40_LINE_LENGTH_LO, t & 0xFF);
}

// ---- Status -------------------------------------------------------------------------

uint32_t ReadDecoder40Status(BoardHandle *handle) {
    return static_cast<uint32_t>(ReceiveI2CByte(handle, kDecoder40, D40_STATUS));
}

// ---- Modes --------------------------------------------------------------------------

int32_t ProgramHdDecoderMode(BoardHandle *handle, int32_t value) {
    const BoardType &type = BoardTypeOf(handle->board->boardType);
    Write(handle, D40_SYNC_SOURCE, D40_SYNC_DEFAULT);
    const uint32_t mode = static_cast<uint32_t>(value) & 0xFFFF;
    const uint32_t subMode = static_cast<uint32_t>(value) >> 16;

    switch (mode) {
    case 0:
    case 1:
        Write(handle, D40_RESET, 0x80);
        Sleep(20);
        SendRun(handle, kDecoder40, HdSdMode);
        SetHdPath(handle, 0);
        Sleep(40);
        WriteVideoCtrlFixed(handle);
        break;
    case 2:
        // The direct input takes the decoder's other output.
        if (type.hdDecoder && type.hdDirectInput)
            SetHdPath(handle, VIDEO_CTRL_HD_B | (handle->board->inputSource != kHdDirectInput ? VIDEO_CTRL_HD_A : 0u));
        else if (type.hdDecoder)
            SetHdPath(handle, VIDEO_CTRL_HD_A);
        SendRun(handle, kDecoder40, HdMeasuredRaster);
        if (type.hdDecoder) SendRun(handle, kDecoder40, type.hdDirectInput ? HdPair4105 : HdPair4104);
        Write(handle, D40_HD_RASTER_END, 0x00);
        SendRun(handle, kDecoder40, HdCoreRun);
        Write(handle, D40_HD_MODE_2_END, 0x1D);
        ProgramMeasuredLinePeriod(handle);
        WriteVideoCtrlFixed(handle);
        break;
    case 3:
        SetHdPath(handle, VIDEO_CTRL_HD_A);
        if (subMode == 1) {
            SendRasterClass(handle, RasterClass::Low);
        } else if (subMode == 2) {
            SendRasterClass(handle, RasterClass::Mid);
        } else {
            SendRasterClass(handle, RasterClass::High);
            Write(handle, D40_LINE_PERIOD_HI, subMode == 5 ? 0x03 : 0x00);
            Write(handle, D40_LINE_PERIOD_LO, subMode == 5 ? 0xC1 : 0x00);
        }
        SendCoreAfterRaster(handle);
        SendColourSet(handle, HdColourConversionSet);
        WritePreGain(handle);
        ClearGainTail(handle);
        Write(handle, D40_HD_MATRIX_END, 0x00);
        Sleep(100);
        WriteVideoCtrlFixed(handle);
        Sleep(100);
        break;
    default: break;  // no program for this mode
    }
    Write(handle, D40_MODE_END, 0xBE);
    return 1;
}

void RefreshHdDecoder(BoardHandle *handle) {
    BoardInfo *board = handle->board;
    if (board->liveFlag == 0 || (static_cast<uint32_t>(board->videoStandard) & 0xFFFF) <= 1 ||
        handle->paramsChanged != 1)
        return;
    handle->paramsChanged = 0;

    const uint32_t lines = FieldValue(RegRead(handle, REG_STATUS), STATUS_HD_LINES);
    if (lines > 1000) {
        SendRasterClass(handle, RasterClass::High);
    } else if (lines > 600) {
        SendRasterClass(handle, RasterClass::Mid);
        if (BoardTypeOf(board->boardType).hdDirectInput)
            SendRun(handle, kDecoder40, HdRasterMidAgain4105);
        else
            SendRun(handle, kDecoder40, HdRasterMidAgain);
    } else {
        SendRasterClass(handle, RasterClass::Low);
    }
    SendCoreAfterRaster(handle);
    if (handle->rgbChange != 0 || board->videoStandard == 2)
        SendColourSet(handle, HdColourIdentitySet);
    else
        SendColourSet(handle, HdColourConversionSet);
    WriteHdBrightness(handle);
    WritePreGain(handle);
    WriteHdContrast(handle);
    Sleep(40);
    ClearGainTail(handle);
}

// Three 12-bit offsets, 0xF00 | ~B1, ~B0, 0xF00 | ~B2, in registers 108
// to 112 (most significant first, four zero bits at the end).
void WriteHdBrightness(BoardHandle *handle) {
    const uint32_t b = handle->board->brightness;
    const uint32_t nb0 = ~b & 0xFF, nb1 = ~(b >> 8) & 0xFF, nb2 = ~(b >> 16) & 0xFF;
    Write(handle, D40_HD_OFFSET_FIRST, 0xF0 | (nb1 >> 4));
    Write(handle, D40_HD_OFFSET_FIRST + 1, (nb1 & 0x0F) << 4);
    Write(handle, D40_HD_OFFSET_FIRST + 2, nb0);
    Write(handle, D40_HD_OFFSET_FIRST + 3, 0xF0 | (nb2 >> 4));
    Write(handle, D40_HD_OFFSET_FIRST + 4, (nb2 & 0x0F) << 4);
}

// Three 10-bit gains, 0x300 | C1, C0, C2, in registers 115 to 118 (most
// significant first, two zero bits at the end).
void WriteHdContrast(BoardHandle *handle) {
    const uint32_t c = handle->board->contrast;
    const uint32_t c0 = c & 0xFF, c1 = (c >> 8) & 0xFF, c2 = (c >> 16) & 0xFF;
    Write(handle, D40_HD_GAIN_FIRST, 0xC0 | (c1 >> 2));
    Write(handle, D40_HD_GAIN_FIRST + 1, ((c1 & 0x03) << 6) | (c0 >> 4));
    Write(handle, D40_HD_GAIN_FIRST + 2, ((c0 & 0x0F) << 4) | (c2 >> 6));
    Write(handle, D40_HD_GAIN_FIRST + 3, (c2 & 0x3F) << 2);
}
