// Front-end chip programs: the decoders at 0xBA and 0x40, the RGB
// digitizer at 0x98 and the paged video processor at 0xC0.
#ifndef VXTB23_FRONTEND_FRONTEND_H
#define VXTB23_FRONTEND_FRONTEND_H

#include <cstdint>

#include "core/handle.h"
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
