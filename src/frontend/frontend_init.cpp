// Front-end start-up at open, per front-end program. Register values are the
// chips' qualified start states; they are sent unchanged.
#include <cstring>

#include "frontend/frontend.h"
#include "hw/board_types.h"
#include "platform/winapi.h"
#include "vxbus.h"

namespace {

constexpr unsigned kDecoderBARegs = 33;
constexpr unsigned kDecoder40Regs = 48;
constexpr unsigned kDigitizerRegs = 15;

// Decoder at 0xBA, registers 0 to 32.
const uint8_t DecoderInit4101[kDecoderBARegs] = {
    0x09, 0x15, 0x30, 0x5B, 0xFF, 0xFF, 0x00, 0x00, 0x0C, 0x80, 0x80, 0x00, 0x80, 0x44, 0x03, 0xFF, 0xFF,
    0xE9, 0x00, 0x03, 0x03, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x08, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x03,
};
const uint8_t DecoderInit4102[kDecoderBARegs] = {
    0x02, 0x15, 0x00, 0xBB, 0xFF, 0xFF, 0x00, 0x00, 0x0C, 0x84, 0x40, 0x00, 0x80, 0xE0, 0x03, 0xFF, 0xFF,
    0xE9, 0x00, 0x03, 0x03, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x08, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x20,
};

// Decoder at 0x40, program Decoder4104: the shadow only; the decoder is first
// programmed by the mode and input calls.
const uint8_t DecoderShadow4104[kDecoder40Regs] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00, 0x36, 0x7C, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x12, 0x60, 0x00, 0x01, 0x93, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x51, 0x00, 0x00, 0x00, 0xE3, 0xBE, 0xF4, 0x00, 0xF0,
};

// RGB digitizer, registers 0 to 14: three channel groups of three, then
// the sampling PLL and clamp set-up.
const uint8_t DigitizerInit[kDigitizerRegs] = {
    0x7F, 0x32, 0x00, 0x7F, 0x32, 0x00, 0x7F, 0x32, 0x00, 0xE3, 0x61, 0xD8, 0x00, 0x00, 0xD8,
};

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

void LoadShadow4104(BoardHandle *handle) { memcpy(handle->chipShadow, DecoderShadow4104, kDecoder40Regs); }

void InitDigitizer(BoardHandle *handle) {
    memcpy(handle->chipShadow, DigitizerInit, kDigitizerRegs);
    for (unsigned reg = 0; reg < kDigitizerRegs; ++reg)
        SendI2CByte(handle, kDigitizer, static_cast<int32_t>(reg), DigitizerInit[reg]);
}

// The start-up of each front-end program, in the order of FrontEndProgram.
struct StartUp {
    FrontEndProgram program;
    void (*run)(BoardHandle *handle);
};
constexpr StartUp kStartUps[] = {
    {FrontEndProgram::Decoder4101, InitDecoder4101}, {FrontEndProgram::Decoder4102, InitDecoder4102},
    {FrontEndProgram::Decoder4103, InitDecoder4103}, {FrontEndProgram::Decoder4104, LoadShadow4104},
    {FrontEndProgram::Decoder4105, InitDecoder4105}, {FrontEndProgram::Digitizer, InitDigitizer},
    {FrontEndProgram::UnknownType, InitDigitizer},
};
static_assert(ProgramTableComplete(kStartUps), "one start-up per front-end program, in order");

}  // namespace

void SendRun(BoardHandle *handle, int32_t device, const RegWriteOp *run, unsigned count) {
    for (unsigned i = 0; i < count; ++i) SendI2CByte(handle, device, run[i].reg, run[i].value);
}

int32_t InitFrontEnd(BoardHandle *handle) {
    kStartUps[static_cast<unsigned>(BoardTypeOf(handle->board->boardType).frontEnd)].run(handle);
    return 1;
}
