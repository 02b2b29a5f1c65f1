// Front-end chip programs: the decoders at 0xBA and 0x40, the RGB
// digitizer at 0x98 and the paged video processor at 0xC0.
#ifndef VXTB23_FRONTEND_FRONTEND_H
#define VXTB23_FRONTEND_FRONTEND_H

#include <cstdint>

#include "core/handle.h"
#include "hw/board_types.h"
#include "hw/chips.h"

// One register write of a fixed program.
struct RegWriteOp {
    uint8_t reg;
    uint8_t value;
};

// Sends a fixed run of register writes to one chip, in order.
void SendRun(BoardHandle *handle, int32_t device, const RegWriteOp *run, unsigned count);
template <unsigned N>
inline void SendRun(BoardHandle *handle, int32_t device, const RegWriteOp (&run)[N]) {
    SendRun(handle, device, run, N);
}

// Brings the board type's front-end chips to their starting state and
// loads chipShadow. Always 1.
int32_t InitFrontEnd(BoardHandle *handle);

// Decoder at 0xBA (decoder_ba.cpp): the start-ups of programs Decoder4101
// (the video processor behind it too) and Decoder4102, their routing (1
// routed, 0 refused), the picture registers (the shadow keeps the byte or
// not), the closing writes of a standard change, the status register
// (BA_STATUS_*).
void InitDecoder4101(BoardHandle *handle);
void InitDecoder4102(BoardHandle *handle);
int32_t SelectDecoderBA(BoardHandle *handle, int32_t value);
void SetDecoderBAPicture(BoardHandle *handle, int32_t reg, uint32_t byte, bool recordInShadow);
void WriteDecoderBAStandard(BoardHandle *handle, BaStandardWrites writes, uint32_t standard);
uint32_t ReadDecoderBAStatus(BoardHandle *handle);

// RGB digitizer at 0x98 (digitizer.cpp): the start-up (programs Digitizer
// and UnknownType), a channel's brightness or contrast, the sampling clock
// band (1-3 program the PLL charge; any other only the shadow's band bits),
// and the PLL divider: stored in the shadow, then sent.
void InitDigitizer(BoardHandle *handle);
void SetDigitizerChannel(BoardHandle *handle, bool brightness, uint32_t channel, int32_t value);
void SetDigitizerClockBand(BoardHandle *handle, uint32_t band);
void StoreDigitizerDivider(BoardHandle *handle, uint32_t n);
void SendDigitizerPll(BoardHandle *handle);

// Decoder at 0x40 (decoder_40.cpp): the start-ups of programs Decoder4103,
// Decoder4104 (the shadow only) and Decoder4105, the routings of the first
// two (always 1), its picture, hue and saturation, sync source and line
// length registers, and its status register (D40_STATUS_*).
void InitDecoder4103(BoardHandle *handle);
void LoadShadow4104(BoardHandle *handle);
void InitDecoder4105(BoardHandle *handle);
int32_t SelectInput4103(BoardHandle *handle, int32_t value);
int32_t SelectInput4104(BoardHandle *handle, int32_t value);
// Brightness goes to the chip offset by 128; the shadow keeps the caller's
// byte or the one sent.
void SetDecoder40Picture(BoardHandle *handle, bool brightness, uint32_t byte, bool shadowKeepsCallersByte);
void SetDecoder40HueSaturation(BoardHandle *handle, bool hue, uint32_t byte);
void SetDecoder40SyncSource(BoardHandle *handle, bool defaultSync);
// The line length of the SD programs, or the HD raster's line total.
void SetDecoder40LineLength(BoardHandle *handle, bool sd, int32_t lineTotal);
uint32_t ReadDecoder40Status(BoardHandle *handle);

// Video processor, behind the 0xBA decoder (the row's videoProcessor).
constexpr unsigned kFilterPhases = 64;
constexpr unsigned kFilterEntryBytes = 5;
extern const uint8_t ProcessorFilterTable[kFilterPhases][kFilterEntryBytes];
void InitVideoProcessor(BoardHandle *handle);
void ProgramProcessor625(BoardHandle *handle);
void ProgramProcessor525(BoardHandle *handle);
void SetProcessorCurve(BoardHandle *handle);
void SetProcessorParam(BoardHandle *handle, int32_t value);

// HD decoder modes (the rows with hdDecoder). With hdDirectInput, input
// 512 feeds the decoder directly; 513 is the other HD input.
constexpr int32_t kHdDirectInput = 0x200;
constexpr int32_t kHdOtherInput = 0x201;
constexpr unsigned kHdCoreRunLength = 9;
extern const RegWriteOp HdCoreRun[kHdCoreRunLength];
int32_t ProgramHdDecoderMode(BoardHandle *handle, int32_t value);
void RefreshHdDecoder(BoardHandle *handle);
void WriteHdBrightness(BoardHandle *handle);
void WriteHdContrast(BoardHandle *handle);

#endif
