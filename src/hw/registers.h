// Bridge register map: offsets from BoardInfo.regBase, each with its bits.
#ifndef VXTB23_HW_REGISTERS_H
#define VXTB23_HW_REGISTERS_H

#include <cstdint>

// First field's DMA bus address.
constexpr uint32_t REG_DMA_ADDR_A = 0;
// Second field's DMA bus address.
constexpr uint32_t REG_DMA_ADDR_B = 4;
// Line skip, repeated in bits 16-31 and 0-15.
constexpr uint32_t REG_DMA_PITCH = 8;

// Bit-banged I2C lines.
constexpr uint32_t REG_I2C = 12;
constexpr uint32_t I2C_SCL = 1u << 0;        // write: clock level
constexpr uint32_t I2C_SDA = 1u << 1;        // write: data level
constexpr uint32_t I2C_SENSE_SDA = 1u << 2;  // read: data line as sensed
constexpr uint32_t I2C_STATUS = 1u << 0;     // read: bridge status bit tested by bursts
constexpr uint32_t I2C_CAPTURE_IDLE = 0x0B;  // both lines high plus bit 3, before a capture start
// Line words: the four combinations of the clock and data levels.
constexpr uint32_t I2C_SCL0_SDA0 = 0;
constexpr uint32_t I2C_SCL1_SDA0 = I2C_SCL;
constexpr uint32_t I2C_SCL0_SDA1 = I2C_SDA;
constexpr uint32_t I2C_SCL1_SDA1 = I2C_SCL | I2C_SDA;

// Capture engine control; bits 6-31 belong to the bridge and are preserved.
constexpr uint32_t REG_CAPTURE_CTRL = 16;
constexpr uint32_t CAPTURE_CONTINUOUS_ODD = 0x2;  // continuous, one field bit
constexpr uint32_t CAPTURE_CONTINUOUS = 0x3;      // continuous, both field bits
constexpr uint32_t CAPTURE_ONESHOT = 0xC;         // one-shot start
constexpr uint32_t CAPTURE_BUSY_MASK = 0x3C;      // any set while capturing
constexpr uint32_t CAPTURE_MODE_MASK = 0x3F;      // the bits the module owns

// Select word: I2C line drivers, indirect index and mode bit.
constexpr uint32_t REG_SELECT = 20;
constexpr uint32_t SEL_SCL_DRIVE = 1u << 2;
constexpr uint32_t SEL_SDA_DRIVE = 1u << 3;
constexpr uint32_t SEL_DRIVERS = SEL_SCL_DRIVE | SEL_SDA_DRIVE;  // 12
constexpr uint32_t SEL_SDA_RELEASED = SEL_SCL_DRIVE;             // 4
constexpr uint32_t SEL_INDEX_SHIFT = 16;
constexpr uint32_t SEL_INDEX_MASK = 0xFu << SEL_INDEX_SHIFT;
constexpr uint32_t SEL_MODE = 1u << 31;
// Video control word select words of fixed form (index 4).
constexpr uint32_t SEL_VIDEO_CTRL = (4u << SEL_INDEX_SHIFT) | SEL_DRIVERS;  // 0x4000C
constexpr uint32_t SEL_VIDEO_CTRL_FIXED = SEL_MODE | SEL_VIDEO_CTRL;        // 0x8004000C

// Data word of an indirect write.
constexpr uint32_t REG_DATA = 24;

// Capture interrupt enable.
constexpr uint32_t REG_IRQ_ENABLE = 28;
constexpr uint32_t IRQ_CAPTURE = 0x18;

// Signal and revision status. The layout differs per bridge variant and,
// for the line counters, per board group:
//   HD counters    bits 0-15 line period P (10 MHz), 16-27 line count L
//   probed bridge  bit 0 field bit F, 1 field toggle T, 2 status flag,
//                  8-19 line count L, 20-31 line period Q (14.75 MHz)
//   plain bridge   bits 0-15 P, 16-26 L, 27-29 revision, 30 status flag,
//                  31 field bit F
// The field parity is NOT F.
constexpr uint32_t REG_STATUS = 32;
struct RegField {
    uint8_t shift, width;
};
constexpr uint32_t FieldValue(uint32_t word, RegField f) { return (word >> f.shift) & ((1u << f.width) - 1); }
constexpr RegField STATUS_HD_PERIOD = {0, 16};
constexpr RegField STATUS_HD_LINES = {16, 12};
constexpr RegField STATUS_PROBED_LINES = {8, 12};
constexpr RegField STATUS_PROBED_PERIOD = {20, 12};
constexpr RegField STATUS_PLAIN_PERIOD = {0, 16};
constexpr RegField STATUS_PLAIN_LINES = {16, 11};
constexpr uint32_t STATUS_PROBED_FIELD = 1u << 0;
constexpr uint32_t STATUS_PROBED_TOGGLE = 1u << 1;
constexpr uint32_t STATUS_PROBED_FLAG = 1u << 2;
constexpr uint32_t STATUS_REVISION_MASK = 0x38000000;  // plain bridge, bits 27-29
constexpr uint32_t STATUS_REVISION_4 = 0x20000000;
constexpr uint32_t STATUS_PLAIN_FLAG = 1u << 30;
constexpr uint32_t STATUS_PLAIN_FIELD = 1u << 31;
// The counters' clocks.
constexpr uint32_t STATUS_COUNT_HZ = 10000000;         // HD counters and the plain bridge's
constexpr uint32_t STATUS_PROBED_COUNT_HZ = 14750000;  // the probed bridge's line period

// Scratch register that tells the bridge variants apart.
constexpr uint32_t REG_PROBE = 36;
constexpr uint32_t PROBE_PATTERN = 0xAA;

// Writing 0 commits an indirect write on the plain bridge.
constexpr uint32_t REG_COMMIT = 44;

// Indirect registers.
constexpr int INDIRECT_HSTART = 0;
constexpr int INDIRECT_WIDTH = 1;
constexpr int INDIRECT_VSTART = 2;
constexpr int INDIRECT_HEIGHT = 3;
constexpr int INDIRECT_VIDEO_CTRL = 4;

// Video control word (indirect 4). Its layout differs per bridge variant.
// Plain bridge: the pixel format's byte in bits 0-7.
constexpr uint32_t VIDEO_CTRL_PLAIN_FORMAT = 0xFFu;
// Probed bridge: the pixel format of the decoder boards, or the sync code,
// in bits 0-2; the RGB boards' pixel format in bits 4-5.
constexpr uint32_t VIDEO_CTRL_PROBED_FORMAT_SD = 0x07u;
constexpr uint32_t VIDEO_CTRL_PROBED_SYNC = 0x07u;
constexpr uint32_t VIDEO_CTRL_PROBED_FORMAT_RGB = 0x30u;
// Probed bridge, RGB boards: bit 3 the first input set (inputs 0-2, or
// input 0 of group 0x200), bit 6 colour for group 0 inputs and the
// formats other than 24 and 32-bit RGB, bit 7 double-rate sampling.
constexpr uint32_t VIDEO_CTRL_PROBED_INPUT_SET = 1u << 3;
constexpr uint32_t VIDEO_CTRL_RGB_COLOUR = 1u << 6;
constexpr uint32_t VIDEO_CTRL_DOUBLE_RATE = 1u << 7;
// Plain bridge: bits 4-7 the RGB boards' input path (0x10 for group 0),
// bits 8-11 the sync code (bit 11 set for sync mode 4), bit 12 the first
// input set.
constexpr uint32_t VIDEO_CTRL_PLAIN_RGB_PATH = 0xF0u;
constexpr uint32_t VIDEO_CTRL_PLAIN_RGB_GROUP0 = 0x10u;
constexpr unsigned VIDEO_CTRL_PLAIN_SYNC_SHIFT = 8;
constexpr uint32_t VIDEO_CTRL_PLAIN_SYNC = 0xF00u;
constexpr uint32_t VIDEO_CTRL_PLAIN_SYNC_MODE4 = 0x800u;
constexpr uint32_t VIDEO_CTRL_PLAIN_INPUT_SET = 1u << 12;
// Bits 13 and 14 follow the HD decoder's mode.
constexpr uint32_t VIDEO_CTRL_HD_A = 1u << 13;
constexpr uint32_t VIDEO_CTRL_HD_B = 1u << 14;
constexpr uint32_t VIDEO_CTRL_HD_MASK = VIDEO_CTRL_HD_A | VIDEO_CTRL_HD_B;

#endif
