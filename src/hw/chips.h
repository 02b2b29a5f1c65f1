// The front-end chips on the boards' I2C bus: their write addresses, the
// register numbers the module programs one by one, and the fields of the
// registers it reads, each beside its register. Fixed register programs
// (start-up states, mode programs, processor pages) stay tables of numbers
// in the chip's file under src/frontend, which holds every operation on
// the chip.
#ifndef VXTB23_HW_CHIPS_H
#define VXTB23_HW_CHIPS_H

#include <cstdint>

// I2C write addresses (the read address is one more).
constexpr int32_t kDecoderBA = 0xBA;  // SD decoder
constexpr int32_t kDecoder40 = 0x40;  // SD/HD decoder
constexpr int32_t kDigitizer = 0x98;  // RGB digitizer
constexpr int32_t kProcessor = 0xC0;  // paged video processor behind the 0xBA decoder
constexpr int32_t kEeprom = 0xA0;     // configuration EEPROM, every board

// Decoder at 0xBA.
constexpr int32_t BA_INPUT = 0;      // bits 0-3: the first half of the input route
constexpr int32_t BA_LOAD_CTRL = 3;  // 0x1B while the decoder with the processor loads its start state
constexpr int32_t BA_BRIGHTNESS = 9;
constexpr int32_t BA_SATURATION = 10;
constexpr int32_t BA_HUE = 11;
constexpr int32_t BA_CONTRAST = 12;
constexpr int32_t BA_STANDARD_4101 = 13;  // per-standard setting with the processor behind: 0x44
constexpr int32_t BA_LEFT_TO_CHIP = 16;   // never written at start-up
constexpr int32_t BA_INPUT_ROUTE = 32;    // bits 0-1: the second half of the input route
constexpr int32_t BA_STARTUP_TAIL = 38;   // cleared after the start state
constexpr int32_t BA_STANDARD = 40;       // comb and clamp per line standard, also at start-up
constexpr int32_t BA_STARTUP = 127;       // written 0, then 2 ms, before the start state
constexpr int32_t BA_STATUS = 0x81;
constexpr uint32_t BA_STATUS_LOCK = 0x06;  // both bits: locked
constexpr uint32_t BA_STATUS_FLAG = 1u << 3;
constexpr uint32_t BA_STATUS_625_LINES = 1u << 5;
constexpr uint32_t BA_STATUS_INTERLACED = 1u << 6;

// Decoder at 0x40.
constexpr int32_t D40_INPUT = 0;       // input route of the SD-only program
constexpr int32_t D40_INPUT_CTRL = 5;  // cleared before the SD-only program routes an input
constexpr int32_t D40_CONTRAST = 8;
constexpr int32_t D40_SATURATION = 9;
constexpr int32_t D40_BRIGHTNESS = 10;  // the chip takes the caller's byte offset by D40_BRIGHTNESS_OFFSET
constexpr uint32_t D40_BRIGHTNESS_OFFSET = 128;
constexpr int32_t D40_HUE = 11;
constexpr int32_t D40_RESET = 15;  // 0x80 holds the decoder in reset, 0x00 releases it
constexpr int32_t D40_STATUS = 0x10;
constexpr uint32_t D40_STATUS_LOCK = 1u << 0;
constexpr uint32_t D40_STATUS_FLAG = 1u << 2;
constexpr int32_t D40_MODE_END = 44;          // 0xBE closes every mode program
constexpr int32_t D40_INPUT_FORMAT = 58;      // 0x16 group 0 inputs, 0x12 group 0x100 inputs
constexpr int32_t D40_INPUT_SELECT = 105;     // input path: 1 group 0, 2 group 0x100, 0x80 group 0x200
constexpr int32_t D40_HD_RASTER_END = 106;    // 0x00 after the measured raster's set-up
constexpr int32_t D40_HD_OFFSET_FIRST = 108;  // 108-112: three 12-bit colour offsets
constexpr int32_t D40_HD_PRE_GAIN_A = 113;    // 113 and 114: 0x20 with every colour set
constexpr int32_t D40_HD_PRE_GAIN_B = 114;
constexpr int32_t D40_HD_GAIN_FIRST = 115;       // 115-118: three 10-bit colour gains
constexpr int32_t D40_HD_GAIN_TAIL_FIRST = 119;  // 119-122: cleared after the gains
constexpr int32_t D40_HD_GAIN_TAIL_LAST = 122;
constexpr int32_t D40_HD_MATRIX_END = 124;   // closes the colour conversion set in mode 3
constexpr int32_t D40_SYNC_SOURCE = 133;     // 0x1B the default, 0x0B the other sync
constexpr int32_t D40_LINE_LENGTH_HI = 135;  // 0xE0 | total >> 8 on HD, 0x60 on SD
constexpr int32_t D40_LINE_LENGTH_LO = 136;
constexpr int32_t D40_LINE_PERIOD_HI = 143;  // measured raster's line period
constexpr int32_t D40_LINE_PERIOD_LO = 144;
constexpr int32_t D40_COLOUR_FIRST = 82;    // 82-103: the colour matrix
constexpr int32_t D40_HD_MODE_2_END = 244;  // 0x1D after the measured raster's core run
constexpr uint8_t D40_SYNC_DEFAULT = 0x1B;
constexpr uint8_t D40_SYNC_OTHER = 0x0B;

// RGB digitizer at 0x98: three channel groups of three registers
// (brightness, contrast, spare) from register 0, then the sampling PLL.
constexpr uint32_t DIG_CHANNELS = 3;
constexpr int32_t DIG_CHANNEL_REGS = 3;
constexpr int32_t DIG_BRIGHTNESS = 0;        // + 3 x channel
constexpr int32_t DIG_CONTRAST = 1;          // + 3 x channel, the value halved
constexpr int32_t DIG_PLL_CHARGE = 9;        // PLL charge settings of the clock band
constexpr int32_t DIG_PLL_BAND = 10;         // bits 0-2: divider bits 8-10; 3-7: the clock band
constexpr int32_t DIG_PLL_DIVIDER = 11;      // divider bits 1-8
constexpr int32_t DIG_PLL_DIVIDER_LSB = 12;  // bit 6: divider bit 0
constexpr int32_t DIG_PLL_LAST = 13;

// Paged video processor at 0xC0.
constexpr int32_t PROC_PAGE_SELECT = 255;  // selects one of four pages until the next write
constexpr int32_t PROC_CURVE_CTRL = 48;    // page 1: 0x36 curve on, 0x3E flat
constexpr int32_t PROC_SETTING = 67;       // page 1: 0x60 | the 4-bit setting
constexpr int32_t PROC_CURVE_FIRST = 144;  // page 1: 144-159, the 16 curve bytes
constexpr int32_t PROC_FILTER_LOAD = 31;   // page 2: 31-35, one filter phase per burst

#endif
