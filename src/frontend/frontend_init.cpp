// Front-end start-up at open, per front-end program; each program's
// start-up is in its chip's file.
#include "frontend/frontend.h"
#include "hw/board_types.h"

namespace {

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
