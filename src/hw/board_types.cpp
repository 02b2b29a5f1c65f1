// The board types of the family, one row each. Odd values carry a comment.
#include "hw/board_types.h"

#include "hw/chips.h"
#include "vxtb23.h"

namespace {

// Zero shift counts, so a width, start or height counted in the probed bridge's units comes out as
// it went in: 720 >> 0 is still 720. The two digitizer rows carry real shifts instead. With {2, 2,
// 1, 1} a window 720 wide and 480 high becomes 180 units by 240, and with {2, 2, 2, 2} it becomes
// 180 by 120. The values are positional, in the order width, hStart, vStart, height, so the height
// shift stands last and not beside the width. A shift drops the remainder: 722 >> 2 is also 180,
// and two pixels of the width are lost.
constexpr ProbedUnits kSameUnits = {0, 0, 0, 0};
// Filler for the row of unknown codes, where hasDefaultOffsets is false. The flag carries the
// meaning, not the zeros: 0 is an ordinary offset value, so code that reads these fields must test
// the flag first, and turning the flag on needs real numbers here as well. The order is horizontal
// then vertical, first for 625 lines and then for 525. In the 4102 row {164, 10, 139, 8} therefore
// means 164 and 10 on a 625-line raster, 139 and 8 on a 525-line one.
constexpr DefaultOffsets kNoOffsets = {0, 0, 0, 0};
// Positional values in which each bool governs the fields after it, up to the next bool; the first
// one, set, switches off the whole group. Read the 4101 row {true, 0, 108, 128, true, 0, 128,
// false, 0, true, 0x20} this way: input source 0, brightness 108, contrast 128, then hue 0 and
// saturation 128, sync mode left alone, filter flags 0x20. A zero behind a false flag is padding,
// not a setting. Keep the field order of PictureDefaults and these lists in step: 0 and false
// convert into each other here, so a shifted list can still compile with values in the wrong
// fields.
constexpr PictureDefaults kNoPictureDefaults = {false, 0, 0, 0, false, 0, 0, false, 0, false, 0};

// One row per type, related fields on one line: kept as laid out.
// clang-format off
constexpr BoardType kBoardTypes[] = {
    {
        .code = VX_TYPE_4101,
        .modelName = "VX_TA10",
        .decoder = kDecoderBA,
        .videoProcessor = true,
        .hdDecoder = false, .sdAndHdModes = false, .hdDirectInput = false,
        .digitizer = false,
        .highestStandard = 1, .takesStandard3 = false,
        .signalSd = SignalSource::DecoderBA, .signalHd = SignalSource::DecoderBA,
        .interlace = InterlaceSource::Never,  // answered 0 whatever the signal
        .packedPicture = false, .packedPictureFlag = false,
        .pictureSd = PictureRegs::DecoderBA, .pictureHd = PictureRegs::DecoderBA,
        .hueSaturationChip = kDecoderBA,
        .baStandardWrites = BaStandardWrites::WithProcessor,
        .pictureDefaults = {true, 0, 108, 128, true, 0, 128, false, 0, true, 0x20},
        .probedFormat = ProbedFormat::VideoCtrlSd, .probedGreyAsRgb = false,
        .probedDoubleRate = false, .probedUnits = kSameUnits,
        .clockBands = ClockBands::None, .clockRangeReset = false,
        .totalsSd = false, .totalsHd = false, .maxLineTotal = 0,
        .hStartTrim = 34, .hStartMin = kNoMinimum,  // may go negative
        .vStartTrim = 0, .vStartMin = kNoMinimum,
        .frameMargin = 8,
        .hasDefaultOffsets = true, .offsetsPlain = {164, 38, 164, 28}, .offsetsProbed = {164, 38, 164, 28},
        .defaultScanMode = 0, .scanModeZeroOnly = true,
        .defaultHalfHeight = 0, .halfHeightOffKeepsMode = false,
        .inputsSd = {6, 2, 0, 2}, .inputsHd = {6, 2, 0, 2},
        .needsRevision4 = false, .i2cCheckAck = false, .i2cClockLowQuirk = false,
    },
    {
        .code = VX_TYPE_4102,
        .modelName = "VX_TB20",
        .decoder = kDecoderBA,
        .videoProcessor = false,
        .hdDecoder = false, .sdAndHdModes = false, .hdDirectInput = false,
        .digitizer = false,
        .highestStandard = 1, .takesStandard3 = false,
        .signalSd = SignalSource::DecoderBA, .signalHd = SignalSource::DecoderBA,
        .interlace = InterlaceSource::DecoderBA,
        .packedPicture = false, .packedPictureFlag = false,
        .pictureSd = PictureRegs::DecoderBA, .pictureHd = PictureRegs::DecoderBA,
        .hueSaturationChip = kDecoderBA,
        .baStandardWrites = BaStandardWrites::Plain,
        .pictureDefaults = {true, 0, 139, 128, true, 0, 128, false, 0, false, 0},
        .probedFormat = ProbedFormat::VideoCtrlSd, .probedGreyAsRgb = false,
        .probedDoubleRate = false, .probedUnits = kSameUnits,
        .clockBands = ClockBands::None, .clockRangeReset = false,
        .totalsSd = false, .totalsHd = false, .maxLineTotal = 0,
        .hStartTrim = 72, .hStartMin = 4,
        .vStartTrim = 0, .vStartMin = kNoMinimum,
        .frameMargin = 34,  // its raster keeps 34 lines below the window, the others 8
        .hasDefaultOffsets = true, .offsetsPlain = {164, 10, 139, 8}, .offsetsProbed = {164, 10, 139, 8},
        .defaultScanMode = 1, .scanModeZeroOnly = false,
        .defaultHalfHeight = 1, .halfHeightOffKeepsMode = false,
        .inputsSd = {6, 2, 0, 2}, .inputsHd = {6, 2, 0, 2},
        .needsRevision4 = false, .i2cCheckAck = false, .i2cClockLowQuirk = false,
    },
    {
        .code = VX_TYPE_4103,
        .modelName = "VX_TB21",
        .decoder = kDecoder40,
        .videoProcessor = false,
        .hdDecoder = false, .sdAndHdModes = false, .hdDirectInput = false,
        .digitizer = false,
        .highestStandard = 1, .takesStandard3 = false,
        .signalSd = SignalSource::Decoder40, .signalHd = SignalSource::Decoder40,
        .interlace = InterlaceSource::BothParities,
        .packedPicture = false, .packedPictureFlag = false,
        .pictureSd = PictureRegs::Decoder40, .pictureHd = PictureRegs::Decoder40,
        .hueSaturationChip = kDecoder40,
        .baStandardWrites = BaStandardWrites::Plain,  // no chip at 0xBA: unanswered, as always
        .pictureDefaults = {true, 0, 139, 128, true, 0, 128, false, 0, false, 0},
        .probedFormat = ProbedFormat::VideoCtrlSd,
        .probedGreyAsRgb = true,  // gray8 as code 16, as on the RGB boards
        .probedDoubleRate = false, .probedUnits = kSameUnits,
        .clockBands = ClockBands::None, .clockRangeReset = false,
        .totalsSd = false, .totalsHd = false, .maxLineTotal = 0,
        .hStartTrim = 0, .hStartMin = kNoMinimum,
        .vStartTrim = 20, .vStartMin = 2,
        .frameMargin = 8,
        .hasDefaultOffsets = true, .offsetsPlain = {114, 18, 139, 8}, .offsetsProbed = {114, 18, 139, 8},
        .defaultScanMode = 1, .scanModeZeroOnly = false,
        .defaultHalfHeight = 1, .halfHeightOffKeepsMode = false,
        .inputsSd = {6, 3, 0, 0}, .inputsHd = {6, 3, 0, 0},
        .needsRevision4 = false, .i2cCheckAck = false,
        .i2cClockLowQuirk = true,  // its decoder was qualified with these extra line states
    },
    {
        .code = VX_TYPE_4104,
        .modelName = "",  // slot 63 does not name it
        .decoder = kDecoder40,
        .videoProcessor = false,
        .hdDecoder = true, .sdAndHdModes = true, .hdDirectInput = false,
        .digitizer = false,
        .highestStandard = 2, .takesStandard3 = true,  // the only board with the HD sub-modes
        .signalSd = SignalSource::Decoder40, .signalHd = SignalSource::HdCounters,
        .interlace = InterlaceSource::BothParities,
        .packedPicture = true, .packedPictureFlag = true,
        .pictureSd = PictureRegs::Decoder40,  // channel 0 only
        .pictureHd = PictureRegs::HdOffsets,
        .hueSaturationChip = kDecoder40,
        .baStandardWrites = BaStandardWrites::None,
        .pictureDefaults = {true, 0, 0xFB7FFB, 0x404040, true, 0, 128, true, 0, false, 0},
        .probedFormat = ProbedFormat::None, .probedGreyAsRgb = false,
        .probedDoubleRate = false, .probedUnits = kSameUnits,
        .clockBands = ClockBands::None, .clockRangeReset = false,
        .totalsSd = false, .totalsHd = true, .maxLineTotal = 0,
        .hStartTrim = 0, .hStartMin = kNoMinimum,
        .vStartTrim = 0, .vStartMin = kNoMinimum,
        .frameMargin = 8,
        .hasDefaultOffsets = true, .offsetsPlain = {126, 38, 90, 28}, .offsetsProbed = {126, 38, 90, 28},
        .defaultScanMode = 1, .scanModeZeroOnly = false,
        .defaultHalfHeight = 1, .halfHeightOffKeepsMode = false,
        .inputsSd = {1, 1, 2, 0}, .inputsHd = {0, 0, 1, 0},
        .needsRevision4 = false, .i2cCheckAck = false, .i2cClockLowQuirk = false,
    },
    {
        .code = VX_TYPE_4105,
        .modelName = "VX_TB22",
        .decoder = kDecoder40,
        .videoProcessor = false,
        .hdDecoder = true, .sdAndHdModes = false, .hdDirectInput = true,
        .digitizer = false,
        .highestStandard = 2, .takesStandard3 = false,
        .signalSd = SignalSource::HdCounters, .signalHd = SignalSource::HdCounters,
        .interlace = InterlaceSource::BothParities,
        .packedPicture = true, .packedPictureFlag = true,
        .pictureSd = PictureRegs::HdOffsets, .pictureHd = PictureRegs::HdOffsets,
        .hueSaturationChip = kDecoderBA,  // sent where no chip answers, as it always was
        .baStandardWrites = BaStandardWrites::None,
        .pictureDefaults = {true, 0x200, 0xAFAFAF, 0x505050, true, 0, 128, true, 0, false, 0},
        .probedFormat = ProbedFormat::None, .probedGreyAsRgb = false,
        .probedDoubleRate = false, .probedUnits = kSameUnits,
        .clockBands = ClockBands::None, .clockRangeReset = false,
        .totalsSd = true, .totalsHd = true, .maxLineTotal = 0,
        .hStartTrim = 0, .hStartMin = kNoMinimum,
        .vStartTrim = 0, .vStartMin = kNoMinimum,
        .frameMargin = 8,
        .hasDefaultOffsets = true, .offsetsPlain = {126, 38, 90, 28}, .offsetsProbed = {126, 38, 90, 28},
        .defaultScanMode = 0, .scanModeZeroOnly = false,
        .defaultHalfHeight = 1,  // then 0 with its start on the measured raster
        .halfHeightOffKeepsMode = false,
        .inputsSd = {6, 0, 2, 0}, .inputsHd = {6, 0, 2, 0},
        .needsRevision4 = false, .i2cCheckAck = false, .i2cClockLowQuirk = false,
    },
    {
        .code = VX_TYPE_4201,
        .modelName = "",
        .decoder = 0,
        .videoProcessor = false,
        .hdDecoder = false, .sdAndHdModes = false, .hdDirectInput = false,
        .digitizer = true,
        .highestStandard = 1, .takesStandard3 = false,
        .signalSd = SignalSource::Bridge, .signalHd = SignalSource::Bridge,
        .interlace = InterlaceSource::BothParities,
        .packedPicture = true, .packedPictureFlag = true,
        .pictureSd = PictureRegs::Digitizer, .pictureHd = PictureRegs::Digitizer,
        .hueSaturationChip = kDecoderBA,  // unanswered; chipShadow keeps the digitizer's bytes
        .baStandardWrites = BaStandardWrites::None,
        .pictureDefaults = {true, 0x200, 0x808080, 0x8A8A8A, false, 0, 0, true, 3, false, 0},
        .probedFormat = ProbedFormat::VideoCtrlRgb, .probedGreyAsRgb = true,
        .probedDoubleRate = true,
        .probedUnits = {2, 2, 1, 1},  // 4 pixels, 2 lines
        .clockBands = ClockBands::FirstOnly, .clockRangeReset = false,
        .totalsSd = true, .totalsHd = true,
        .maxLineTotal = 1024,  // longer line totals refused
        .hStartTrim = 0, .hStartMin = kNoMinimum,
        .vStartTrim = 0, .vStartMin = kNoMinimum,
        .frameMargin = 8,
        .hasDefaultOffsets = true, .offsetsPlain = {152, 36, 112, 30}, .offsetsProbed = {148, 36, 109, 30},
        .defaultScanMode = 1, .scanModeZeroOnly = false,
        .defaultHalfHeight = 1, .halfHeightOffKeepsMode = true,
        .inputsSd = {6, 0, 2, 0}, .inputsHd = {6, 0, 2, 0},
        .needsRevision4 = false, .i2cCheckAck = true, .i2cClockLowQuirk = false,
    },
    {
        .code = VX_TYPE_4202,
        .modelName = "",
        .decoder = 0,
        .videoProcessor = false,
        .hdDecoder = false, .sdAndHdModes = false, .hdDirectInput = false,
        .digitizer = true,
        .highestStandard = 2, .takesStandard3 = false,
        .signalSd = SignalSource::Bridge, .signalHd = SignalSource::Bridge,
        .interlace = InterlaceSource::BothParities,
        .packedPicture = true, .packedPictureFlag = true,
        .pictureSd = PictureRegs::Digitizer, .pictureHd = PictureRegs::Digitizer,
        .hueSaturationChip = kDecoderBA,  // unanswered; chipShadow keeps the digitizer's bytes
        .baStandardWrites = BaStandardWrites::None,
        .pictureDefaults = {true, 0x200, 0x808080, 0x8A8A8A, false, 0, 0, true, 3, false, 0},
        .probedFormat = ProbedFormat::VideoCtrlRgb, .probedGreyAsRgb = true,
        .probedDoubleRate = false,
        .probedUnits = {2, 2, 2, 2},  // 4 pixels, 4 lines
        .clockBands = ClockBands::All, .clockRangeReset = true,
        .totalsSd = true, .totalsHd = true, .maxLineTotal = 0,
        .hStartTrim = 0, .hStartMin = kNoMinimum,
        .vStartTrim = 0, .vStartMin = kNoMinimum,
        .frameMargin = 8,
        .hasDefaultOffsets = true, .offsetsPlain = {152, 36, 112, 30}, .offsetsProbed = {68, 36, 66, 30},
        .defaultScanMode = 1, .scanModeZeroOnly = false,
        .defaultHalfHeight = 1, .halfHeightOffKeepsMode = false,
        .inputsSd = {6, 0, 2, 0}, .inputsHd = {6, 0, 2, 0},
        .needsRevision4 = true,  // needs bridge revision 4
        .i2cCheckAck = false, .i2cClockLowQuirk = false,
    },
};

// Any other code: taken for a digitizer board without its defaults.
constexpr BoardType kUnknownBoardType = {
    .code = 0,
    .modelName = "",
    .decoder = 0,
    .videoProcessor = false,
    .hdDecoder = false, .sdAndHdModes = false, .hdDirectInput = false,
    .digitizer = true,  // the start-up programs the digitizer
    .highestStandard = 2, .takesStandard3 = false,
    .signalSd = SignalSource::Bridge, .signalHd = SignalSource::Bridge,
    .interlace = InterlaceSource::BothParities,
    .packedPicture = true,
    .packedPictureFlag = false,  // packed values, but the flag is not raised
    .pictureSd = PictureRegs::Digitizer, .pictureHd = PictureRegs::Digitizer,
    .hueSaturationChip = kDecoderBA,
        .baStandardWrites = BaStandardWrites::None,
    .pictureDefaults = kNoPictureDefaults,
    .probedFormat = ProbedFormat::None,  // no format reaches the probed bridge
    .probedGreyAsRgb = false,
    .probedDoubleRate = false, .probedUnits = kSameUnits,
    .clockBands = ClockBands::None, .clockRangeReset = false,
    .totalsSd = true, .totalsHd = true, .maxLineTotal = 0,
    .hStartTrim = 0, .hStartMin = kNoMinimum,
    .vStartTrim = 0, .vStartMin = kNoMinimum,
    .frameMargin = 8,
    .hasDefaultOffsets = false, .offsetsPlain = kNoOffsets, .offsetsProbed = kNoOffsets,
    .defaultScanMode = 1, .scanModeZeroOnly = false,
    .defaultHalfHeight = 1, .halfHeightOffKeepsMode = false,
    .inputsSd = {6, 0, 0, 0}, .inputsHd = {6, 0, 0, 0},
    .needsRevision4 = false, .i2cCheckAck = false, .i2cClockLowQuirk = false,
};
// clang-format on

}  // namespace

// Looks a type code up by linear search and hands back a reference to a constant row, so the
// result stays valid for the whole run and is never to be freed or changed. There is no failure
// result: callers use the row without a check, as SendI2CByte and ReceiveI2CByte do on every
// transfer. For VX_TYPE_4103 the first two rows are passed over and the third is returned; its
// i2cClockLowQuirk then makes SendI2CByte pull SCL low before the register byte and again before
// the value byte.
const BoardType &BoardTypeOf(int32_t code) {
    // The loop variable has to stay a reference. As a copy it would end with the loop, and the
    // function would return a reference to a dead object. The first match wins, so codes must be
    // unique: a second row with the same code would never be reached. Otherwise the position of a
    // row means nothing, because nothing here indexes the table by number, and a new type can be
    // added anywhere in it. The search makes at most seven comparisons, which is nothing beside
    // the waits of the I2C transfer that asks for the row.
    for (const BoardType &t : kBoardTypes)
        if (t.code == code) return t;
    // A code without a row still gets a usable answer, which matters because I2C transfers ask for
    // a row too: ReadProtCode can reach the EEPROM while boardType holds no listed code. Both I2C
    // switches are false in this row, so such a transfer runs the plain sequence and a missing
    // acknowledge does not cut it short. If all four bytes then read 0xFF, ReadProtCode inverts
    // 0xFFFFFFFF and reports code 0. The returned row has code 0, not the code asked for, so a
    // caller that wants to report the unknown code must keep its own copy.
    return kUnknownBoardType;
}
