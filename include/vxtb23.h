/*
 * vxtb23 - board-support module for the VX family of PCI frame grabbers.
 *
 * Public interface shared with the host capture library: the board record
 * the host owns (BoardInfo), its destination descriptors (TargetSurface),
 * the status block consumed by the platform's interrupt service
 * (CaptureStatusBlock), the parameter codes and the fourteen exports.
 *
 * Every layout here is binary: offsets are fixed and checked below. The
 * module is 32-bit only (pointers are 32-bit fields of these records).
 */
#ifndef VXTB23_H
#define VXTB23_H

#include <stdint.h>

#ifdef _WIN32
#include <windows.h> /* RECT */
#define VXAPI __stdcall
#else
#define VXAPI
/* Four signed 32-bit edges, as the Windows RECT. */
typedef struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;
#endif

#if defined(VXTB23_BUILDING) && !defined(_WIN32)
#define VXTB23_EXPORT __attribute__((visibility("default")))
#else
#define VXTB23_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VX_BOARD_SIGNATURE 0x5658u /* "VX" */

/* Board type codes. */
#define VX_TYPE_4101 4101
#define VX_TYPE_4102 4102
#define VX_TYPE_4103 4103
#define VX_TYPE_4104 4104
#define VX_TYPE_4105 4105
#define VX_TYPE_4201 4201
#define VX_TYPE_4202 4202

/* SetVideoParam codes (low 16 bits of the type argument). */
#define VP_DEFAULTS       0
#define VP_INPUT_SOURCE   1
#define VP_BRIGHTNESS     2
#define VP_CONTRAST       3
#define VP_HUE            4
#define VP_SATURATION     5
#define VP_CAPTURE_FORMAT 6
#define VP_VIDEO_STANDARD 7
#define VP_HALF_HEIGHT    8
#define VP_VIDEO_OFFSET   9
#define VP_SYNC_MODE      10
#define VP_ACTIVE_SIZE    12
#define VP_CLOCK_RANGE    13
#define VP_FILTER_FLAGS   16

/* SetCaptureParam codes (low 16 bits of the type argument). */
#define CP_DEFAULTS        0
#define CP_FIELD_ORDER     2
#define CP_SCREEN_FORMAT   3
#define CP_BUFFER_FORMAT   4
#define CP_PARAM7          7
#define CP_PROCESSOR_PARAM 9
#define CP_SCAN_MODE       10
#define CP_LINE_TOTAL      11
#define CP_FRAME_TOTAL     12

/* GetSignalParam query codes. */
#define SP_SIGNAL_LOCK    1
#define SP_INTERLACED     2
#define SP_LINE_COUNT     3
#define SP_LINE_FREQUENCY 4
#define SP_FIELD_RATE     5
#define SP_STATUS_FLAG    7
#define SP_FIELD_PARITY   8
#define SP_DECODER_FLAG   9

/* WaitSignalEvent event codes. */
#define SE_NEXT_FIELD  1
#define SE_FRAME_START 2
#define SE_PARITY_ZERO 3
#define SE_PARITY_ONE  4
#define SE_FLAG_CHANGE 5

/* Refusal results of the parameter exports. */
#define VX_UNSUPPORTED (-1)
#define VX_REFUSED     (-2)

typedef struct BoardHandle BoardHandle; /* opaque, owned by the module */

#pragma pack(push, 1)

/* Status block shared with the platform's interrupt service (80 bytes). */
typedef struct CaptureStatusBlock {
    int16_t active;          /*  0: 64 while an interrupt-driven capture runs */
    int16_t blockId;         /*  2: 1006 */
    int16_t irqLine;         /*  4 */
    uint16_t interlaced;     /*  6 */
    uint32_t irqParam;       /*  8 */
    uint32_t paramWordA;     /* 12: 0 */
    uint32_t paramWordB;     /* 16: 12, the one-shot start bits */
    uint8_t reserved20[8];   /* 20: never written */
    int16_t paramHalfA;      /* 28: 16, capture control register offset */
    int16_t slotId;          /* 30 */
    int16_t isrWord;         /* 32 */
    uint8_t reserved34;      /* 34: never written */
    uint8_t paramByte;       /* 35: 0 */
    int32_t fieldsPerFrame;  /* 36 */
    uint32_t bufferFrames;   /* 40 */
    uint32_t dmaAddress;     /* 44 */
    uint32_t dmaAddressCopy; /* 48 */
    uint32_t frameBytes;     /* 52 */
    int16_t paramHalfB;      /* 56: 28, interrupt enable register offset */
    int16_t paramHalfC;      /* 58: 28 */
    uint8_t reserved60[2];   /* 60: never written */
    int16_t fieldsToCapture; /* 62 */
    uint32_t paramWordC;     /* 64: 0 */
    uint32_t paramWordD;     /* 68: 0 */
    int32_t fieldOffset;     /* 72: second field address minus first */
    uint32_t frameIndex;     /* 76: advanced by the interrupt service */
} CaptureStatusBlock;

/* A capture destination (40 bytes). */
typedef struct TargetSurface {
    uint32_t baseAddress; /*  0: bus address of frame slot 0 */
    uint8_t reserved4[8];
    int32_t pitch; /* 12: bytes per line */
    uint8_t reserved16[2];
    int16_t height;        /* 18: lines per frame slot */
    uint8_t bitsPerPixel;  /* 20 */
    uint8_t bytesPerPixel; /* 21 */
    int16_t formatCode;    /* 22 */
    RECT targetRect;       /* 24 */
} TargetSurface;

/*
 * The host's board record. Bytes named reservedNNN belong to the host; the
 * module neither reads nor writes them. The record extends past
 * ownerHandle by four bytes of host space.
 */
typedef struct BoardInfo {
    uint8_t reserved0[2];
    uint16_t signature; /*     2: VX_BOARD_SIGNATURE */
    int32_t boardType;  /*     4 */
    uint8_t reserved8[8];
    char modelName[8]; /*    16 */
    uint8_t reserved24[118];
    uint16_t pciAddress; /*   142: 0 = no board */
    uint8_t reserved144[4];
    uint32_t physBase; /*   148: 0 = window not mapped */
    uint32_t regBase;  /*   152 */
    uint8_t reserved156[4];
    uint8_t irqLine; /*   160 */
    uint8_t reserved161[7];
    uint32_t irqParam; /*   168 */
    uint8_t reserved172[8];
    uint32_t featureFlags; /*   180 */
    uint8_t optionFlags;   /*   184: bit 2 skip revision test, bit 3 no IRQ capture */
    uint8_t reserved185[15];
    uint32_t boardTypeCopy; /*   200 */
    uint8_t reserved204[64];
    uint8_t slotNibble; /*   268 */
    uint8_t reserved269;
    uint8_t nativeBitsPerPixel;  /*   270 */
    uint8_t nativeBytesPerPixel; /*   271 */
    RECT sourceRect;             /*   272 */
    uint8_t reserved288[4];
    TargetSurface screenTarget; /*   292 */
    uint8_t reserved332[8];
    TargetSurface bufferTarget; /*   340 */
    uint8_t reserved380[168];
    int32_t inputSource;   /*   548 */
    uint32_t brightness;   /*   552 */
    uint32_t contrast;     /*   556 */
    int32_t hue;           /*   560 */
    int32_t saturation;    /*   564 */
    int32_t captureFormat; /*   568 */
    int32_t videoStandard; /*   572 */
    int32_t halfHeight;    /*   576 */
    uint32_t videoOffset;  /*   580 */
    int32_t syncMode;      /*   584 */
    uint8_t reserved588[4];
    uint32_t activeSize; /*   592 */
    int32_t clockRange;  /*   596 */
    uint8_t reserved600[8];
    uint32_t filterFlags; /*   608 */
    uint8_t reserved612[8];
    uint32_t offsetMargins; /*   620 */
    uint8_t reserved624[24];
    int32_t frameCount;   /*   648 */
    int32_t fieldOrder;   /*   652 */
    int32_t screenFormat; /*   656 */
    int32_t bufferFormat; /*   660 */
    uint8_t reserved664[8];
    int32_t captureParam7; /*   672 */
    uint8_t reserved676[4];
    int32_t processorParam; /*   680 */
    int32_t scanMode;       /*   684 */
    int32_t lineTotal;      /*   688 */
    int32_t frameTotal;     /*   692 */
    uint8_t reserved696[32];
    uint32_t screenOffset; /*   728 */
    uint8_t reserved732[56];
    int32_t activeTarget;  /*   788 */
    int32_t capturedCount; /*   792 */
    uint8_t reserved796[4];
    int16_t liveFlag;     /*   800 */
    uint8_t captureStart; /*   802 */
    uint8_t irqCapture;   /*   803 */
    uint8_t reserved804[12];
    int32_t frameBase; /*   816 */
    uint8_t reserved820[260];
    uint32_t captureStartTick; /*  1080 */
    uint8_t reserved1084[44];
    int32_t bufferFrames;      /*  1128 */
    uint32_t secondBufferBase; /*  1132 */
    uint8_t reserved1136[4];
    int32_t secondBufferFrames; /*  1140 */
    uint8_t reserved1144[4];
    int32_t blockSize;  /*  1148 */
    uint8_t *blockList; /*  1152: 16-byte entries, address at bytes 8..11 */
    uint8_t reserved1156[4];
    CaptureStatusBlock *statusBlock; /* 1160 */
    uint8_t reserved1164;
    int8_t noWait; /*  1165 */
    uint8_t reserved1166[16410];
    BoardHandle *ownerHandle; /* 17576 */
    uint8_t reserved17580[4];
} BoardInfo;

#pragma pack(pop)

/* Board open and close. */
VXTB23_EXPORT BoardHandle *VXAPI InitImageBoard(BoardInfo *board);
VXTB23_EXPORT int32_t VXAPI ExitImageBoard(BoardHandle *handle);

/* Raw register access over the board's I2C bus (8-bit write addresses). */
VXTB23_EXPORT int32_t VXAPI SendI2CByte(BoardHandle *handle, int32_t device, int32_t reg, int32_t value);
VXTB23_EXPORT int32_t VXAPI ReceiveI2CByte(BoardHandle *handle, int32_t device, int32_t reg);

/* 32-bit code slots of the configuration EEPROM (slot 63: board type). */
VXTB23_EXPORT int32_t VXAPI ReadProtCode(BoardHandle *handle, int32_t slot);
VXTB23_EXPORT int32_t VXAPI WriteProtCode(BoardHandle *handle, int32_t slot, int32_t code);

/* Parameters. */
VXTB23_EXPORT int32_t VXAPI SetVideoParam(BoardHandle *handle, int32_t type, int32_t value);
VXTB23_EXPORT int32_t VXAPI SetCaptureParam(BoardHandle *handle, int32_t type, int32_t value);
VXTB23_EXPORT int32_t VXAPI SetTargetRect(BoardHandle *handle, int32_t selector, RECT *rect);

/* Signal status and events. */
VXTB23_EXPORT int32_t VXAPI GetSignalParam(BoardHandle *handle, int32_t type);
VXTB23_EXPORT int32_t VXAPI WaitSignalEvent(BoardHandle *handle, int32_t type, uint32_t timeoutMs);

/* Capture. */
VXTB23_EXPORT int32_t VXAPI CaptureSingleTo(BoardHandle *handle, int32_t target, int32_t frameIndex);
VXTB23_EXPORT int32_t VXAPI GetCaptureStatus(BoardHandle *handle);
VXTB23_EXPORT int32_t VXAPI StopCapture(BoardHandle *handle);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layouts are an interface: check every offset the host relies on. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#include <cstddef>
#define VXTB23_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f " offset")
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#include <stddef.h>
#define VXTB23_AT(T, f, off) _Static_assert(offsetof(T, f) == (off), #T "." #f " offset")
#endif
#ifdef VXTB23_AT
/* First, so that a 64-bit build of a host is told why before any offset. */
#if defined(__cplusplus)
static_assert(sizeof(void *) == 4, "vxtb23 is a 32-bit interface: build the host for 32-bit x86 (-m32)");
static_assert(sizeof(RECT) == 16, "RECT size");
static_assert(sizeof(CaptureStatusBlock) == 80, "CaptureStatusBlock size");
static_assert(sizeof(TargetSurface) == 40, "TargetSurface size");
static_assert(sizeof(BoardInfo) == 17584, "BoardInfo size");
#else
_Static_assert(sizeof(void *) == 4, "vxtb23 is a 32-bit interface: build the host for 32-bit x86 (-m32)");
_Static_assert(sizeof(RECT) == 16, "RECT size");
_Static_assert(sizeof(CaptureStatusBlock) == 80, "CaptureStatusBlock size");
_Static_assert(sizeof(TargetSurface) == 40, "TargetSurface size");
_Static_assert(sizeof(BoardInfo) == 17584, "BoardInfo size");
#endif
VXTB23_AT(CaptureStatusBlock, active, 0);
VXTB23_AT(CaptureStatusBlock, blockId, 2);
VXTB23_AT(CaptureStatusBlock, irqLine, 4);
VXTB23_AT(CaptureStatusBlock, interlaced, 6);
VXTB23_AT(CaptureStatusBlock, irqParam, 8);
VXTB23_AT(CaptureStatusBlock, paramWordA, 12);
VXTB23_AT(CaptureStatusBlock, paramWordB, 16);
VXTB23_AT(CaptureStatusBlock, paramHalfA, 28);
VXTB23_AT(CaptureStatusBlock, slotId, 30);
VXTB23_AT(CaptureStatusBlock, isrWord, 32);
VXTB23_AT(CaptureStatusBlock, paramByte, 35);
VXTB23_AT(CaptureStatusBlock, fieldsPerFrame, 36);
VXTB23_AT(CaptureStatusBlock, bufferFrames, 40);
VXTB23_AT(CaptureStatusBlock, dmaAddress, 44);
VXTB23_AT(CaptureStatusBlock, dmaAddressCopy, 48);
VXTB23_AT(CaptureStatusBlock, frameBytes, 52);
VXTB23_AT(CaptureStatusBlock, paramHalfB, 56);
VXTB23_AT(CaptureStatusBlock, paramHalfC, 58);
VXTB23_AT(CaptureStatusBlock, fieldsToCapture, 62);
VXTB23_AT(CaptureStatusBlock, paramWordC, 64);
VXTB23_AT(CaptureStatusBlock, paramWordD, 68);
VXTB23_AT(CaptureStatusBlock, fieldOffset, 72);
VXTB23_AT(CaptureStatusBlock, frameIndex, 76);

VXTB23_AT(TargetSurface, baseAddress, 0);
VXTB23_AT(TargetSurface, pitch, 12);
VXTB23_AT(TargetSurface, height, 18);
VXTB23_AT(TargetSurface, bitsPerPixel, 20);
VXTB23_AT(TargetSurface, bytesPerPixel, 21);
VXTB23_AT(TargetSurface, formatCode, 22);
VXTB23_AT(TargetSurface, targetRect, 24);

VXTB23_AT(BoardInfo, signature, 2);
VXTB23_AT(BoardInfo, boardType, 4);
VXTB23_AT(BoardInfo, modelName, 16);
VXTB23_AT(BoardInfo, pciAddress, 142);
VXTB23_AT(BoardInfo, physBase, 148);
VXTB23_AT(BoardInfo, regBase, 152);
VXTB23_AT(BoardInfo, irqLine, 160);
VXTB23_AT(BoardInfo, irqParam, 168);
VXTB23_AT(BoardInfo, featureFlags, 180);
VXTB23_AT(BoardInfo, optionFlags, 184);
VXTB23_AT(BoardInfo, boardTypeCopy, 200);
VXTB23_AT(BoardInfo, slotNibble, 268);
VXTB23_AT(BoardInfo, nativeBitsPerPixel, 270);
VXTB23_AT(BoardInfo, nativeBytesPerPixel, 271);
VXTB23_AT(BoardInfo, sourceRect, 272);
VXTB23_AT(BoardInfo, screenTarget, 292);
VXTB23_AT(BoardInfo, bufferTarget, 340);
VXTB23_AT(BoardInfo, inputSource, 548);
VXTB23_AT(BoardInfo, brightness, 552);
VXTB23_AT(BoardInfo, contrast, 556);
VXTB23_AT(BoardInfo, hue, 560);
VXTB23_AT(BoardInfo, saturation, 564);
VXTB23_AT(BoardInfo, captureFormat, 568);
VXTB23_AT(BoardInfo, videoStandard, 572);
VXTB23_AT(BoardInfo, halfHeight, 576);
VXTB23_AT(BoardInfo, videoOffset, 580);
VXTB23_AT(BoardInfo, syncMode, 584);
VXTB23_AT(BoardInfo, activeSize, 592);
VXTB23_AT(BoardInfo, clockRange, 596);
VXTB23_AT(BoardInfo, filterFlags, 608);
VXTB23_AT(BoardInfo, offsetMargins, 620);
VXTB23_AT(BoardInfo, frameCount, 648);
VXTB23_AT(BoardInfo, fieldOrder, 652);
VXTB23_AT(BoardInfo, screenFormat, 656);
VXTB23_AT(BoardInfo, bufferFormat, 660);
VXTB23_AT(BoardInfo, captureParam7, 672);
VXTB23_AT(BoardInfo, processorParam, 680);
VXTB23_AT(BoardInfo, scanMode, 684);
VXTB23_AT(BoardInfo, lineTotal, 688);
VXTB23_AT(BoardInfo, frameTotal, 692);
VXTB23_AT(BoardInfo, screenOffset, 728);
VXTB23_AT(BoardInfo, activeTarget, 788);
VXTB23_AT(BoardInfo, capturedCount, 792);
VXTB23_AT(BoardInfo, liveFlag, 800);
VXTB23_AT(BoardInfo, captureStart, 802);
VXTB23_AT(BoardInfo, irqCapture, 803);
VXTB23_AT(BoardInfo, frameBase, 816);
VXTB23_AT(BoardInfo, captureStartTick, 1080);
VXTB23_AT(BoardInfo, bufferFrames, 1128);
VXTB23_AT(BoardInfo, secondBufferBase, 1132);
VXTB23_AT(BoardInfo, secondBufferFrames, 1140);
VXTB23_AT(BoardInfo, blockSize, 1148);
VXTB23_AT(BoardInfo, blockList, 1152);
VXTB23_AT(BoardInfo, statusBlock, 1160);
VXTB23_AT(BoardInfo, noWait, 1165);
VXTB23_AT(BoardInfo, ownerHandle, 17576);
#undef VXTB23_AT
#endif

#endif /* VXTB23_H */
