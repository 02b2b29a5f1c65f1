// What sets the board types of the family apart, one constant row per type
// (board_types.cpp). Every per-type decision of the module reads its row,
// the choice of the chip programs that differ as a whole included: the row
// names its front-end program, and the start-up and the input routing look
// the program up in their own tables. Nothing switches on the type code.
#ifndef VXTB23_HW_BOARD_TYPES_H
#define VXTB23_HW_BOARD_TYPES_H

#include <cstdint>

#include "hw/chips.h"

// The front-end program a type runs: the start-up at open (InitFrontEnd)
// and the input routing (SelectInputSource), each a table with one row per
// program. A type sharing another's chips names that type's program.
enum class FrontEndProgram : uint8_t {
    Decoder4101,  // 0xBA decoder with the video processor behind it
    Decoder4102,  // 0xBA decoder alone
    Decoder4103,  // 0x40 decoder, SD only, reset before its start state
    Decoder4104,  // 0x40 decoder, SD and HD modes; the start-up loads the shadow only
    Decoder4105,  // 0x40 decoder, HD raster at start-up, input 512 direct
    Digitizer,    // RGB digitizer, inputs routed in the bridge's video control word
    UnknownType,  // a code outside the family: the digitizer's start-up, every input refused
};
constexpr unsigned kFrontEndPrograms = static_cast<unsigned>(FrontEndProgram::UnknownType) + 1;

// True when a table keyed by front-end program has one row per program in
// the order above, so that the program indexes it.
template <typename Row, unsigned N>
constexpr bool ProgramTableComplete(const Row (&rows)[N]) {
    if (N != kFrontEndPrograms) return false;
    for (unsigned i = 0; i < N; ++i)
        if (static_cast<unsigned>(rows[i].program) != i) return false;
    return true;
}

// Where GetSignalParam reads lock, line count, rates and the decoder flag.
enum class SignalSource : uint8_t {
    DecoderBA,   // status register of the 0xBA decoder
    Decoder40,   // status register of the 0x40 decoder
    HdCounters,  // the bridge's counters, HD layout
    Bridge,      // the bridge's REG_STATUS, per bridge variant (no decoder)
};

// How GetSignalParam tells an interlaced signal.
enum class InterlaceSource : uint8_t {
    Never,         // always 0
    DecoderBA,     // the 0xBA decoder's status bit 6
    BothParities,  // both field parities seen, each within 100 ms
};

// Which registers take brightness and contrast.
enum class PictureRegs : uint8_t {
    DecoderBA,  // 0xBA registers 9 and 12
    Decoder40,  // 0x40 registers 10 and 8, brightness offset by 128
    HdOffsets,  // 0x40 HD offsets and gains, three channels
    Digitizer,  // digitizer channels 0-2
};

// How the probed bridge is told the pixel format.
enum class ProbedFormat : uint8_t {
    None,          // not at all
    VideoCtrlSd,   // video control word bits 0-2, committed by the SD path
    VideoCtrlRgb,  // video control word bits 4-5, indirect write
};

// The 0xBA decoder's per-standard writes (registers 13 and 40) after a
// standard or input change.
enum class BaStandardWrites : uint8_t {
    None,           // none
    WithProcessor,  // the decoder feeding the video processor: 13 = 0x44 and its own 40
    Plain,          // 40 alone: 3 for 625 lines, 9 for 525
};

// Which sampling clock bands the digitizer's clock range selects.
enum class ClockBands : uint8_t { None, FirstOnly, All };

// Process-wide default offsets of the 625-line (0) and 525-line (1) rasters.
struct DefaultOffsets {
    int32_t h0, v0, h1, v1;
};

// Picture values open stores in the record; what a row does not set keeps
// what the host stored.
struct PictureDefaults {
    bool set;  // false: nothing at all
    int32_t inputSource;
    uint32_t brightness, contrast;
    bool setsHueSaturation;
    int32_t hue, saturation;
    bool setsSyncMode;
    int32_t syncMode;
    bool setsFilterFlags;
    uint32_t filterFlags;
};

// The probed bridge counts the window in units of its sampling clock:
// right shifts of the width, horizontal start, vertical start, height.
struct ProbedUnits {
    uint8_t width, hStart, vStart, height;
};

constexpr int32_t kNoMinimum = INT32_MIN;

struct BoardType {
    int32_t code;
    // Model name that EEPROM slot 63 identifies the type by; "": a code in
    // slot 63 does not make a board this type.
    char modelName[8];

    // Front-end chips.
    FrontEndProgram frontEnd;
    int32_t decoder;      // I2C address of the video decoder, 0: none
    bool videoProcessor;  // the paged processor at 0xC0 behind the decoder
    bool hdDecoder;       // the 0x40 decoder also takes the HD standards
    bool sdAndHdModes;    // ... and runs its SD programs on standards 0 and 1
    bool hdDirectInput;   // input 512 feeds the HD decoder directly; standard 2
                          // is the measured raster, where the board starts
    bool digitizer;       // chipShadow mirrors the RGB digitizer

    // Standards: 0 625 lines, 1 525 lines, 2 measured, 3 HD by sub-mode.
    uint32_t highestStandard;
    bool takesStandard3;

    // Signal.
    SignalSource signalSd, signalHd;  // standards 0-1 and 2-3
    InterlaceSource interlace;

    // Picture.
    bool packedPicture;      // one byte per colour channel in bytes 0-2
    bool packedPictureFlag;  // open sets featureFlags bit 0
    PictureRegs pictureSd, pictureHd;
    int32_t hueSaturationChip;  // where hue and saturation go
    BaStandardWrites baStandardWrites;
    PictureDefaults pictureDefaults;

    // Capture formats and sampling.
    ProbedFormat probedFormat;
    bool probedGreyAsRgb;   // gray8 sent with the RGB boards' code on the probed bridge
    bool probedDoubleRate;  // the probed bridge's video control word starts as 0x80 (double rate)
    ProbedUnits probedUnits;
    ClockBands clockBands;
    bool clockRangeReset;  // open sets clockRange 0

    // Raster totals (capture parameters 11 and 12).
    bool totalsSd, totalsHd;  // programmable on standards 0-1 and 2-3
    int32_t maxLineTotal;     // 0: no limit

    // Capture window: the front end's active video relative to the bridge.
    int32_t hStartTrim, hStartMin;
    int32_t vStartTrim, vStartMin;
    int32_t frameMargin;  // lines the raster keeps below the window

    // Defaults of open.
    bool hasDefaultOffsets;  // false: the process-wide offsets stay as they are
    DefaultOffsets offsetsPlain, offsetsProbed;
    int32_t defaultScanMode;
    bool scanModeZeroOnly;  // every scan mode set is taken as 0
    int32_t defaultHalfHeight;
    bool halfHeightOffKeepsMode;  // half height 0 leaves the select word's mode bit

    // Inputs per group (0, 0x100, 0x200, 0x400), standards 0-1 and 2-3.
    int8_t inputsSd[4], inputsHd[4];

    // Bridge and bus.
    bool needsRevision4;    // refused on a plain bridge of another revision
    bool i2cCheckAck;       // a missing acknowledge gets a stop at once
    bool i2cClockLowQuirk;  // SCL pulled low before the master drives SDA again,
                            // and the bus idle before a read
};

// The row of a type code; any other code gets the row of unknown codes.
const BoardType &BoardTypeOf(int32_t code);

#endif
