/*
 * vxsim - the board simulator's host-side control API.
 *
 * libvxsim (vxbus.dll on Windows) implements the eight vxbus functions of
 * vxbus.h against simulated boards, and this API to create those boards,
 * drive the simulated clock and read back what the module did to them.
 *
 * Everything is C so that it crosses a DLL boundary. All calls are
 * thread-safe (one lock around the whole simulator).
 */
#ifndef VXSIM_H
#define VXSIM_H

#include <stddef.h>
#include <stdint.h>

#include "vxtb23.h"

/* Windows: vxbus.dll exports the control API by dllexport, so a new call
 * needs no list entry; the eight stdcall vxbus calls go by sim/vxbus.def. */
#if defined(VXBUS_BUILDING) && defined(_WIN32)
#define VXSIM_API __declspec(dllexport)
#elif defined(VXBUS_BUILDING)
#define VXSIM_API __attribute__((visibility("default")))
#else
#define VXSIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Simulator as a whole ------------------------------------------- */

/* Destroy every board, reset the clock to 0 in virtual mode, clear the
 * trace and the fault list and turn recording off, restore default
 * timings. */
VXSIM_API void vxsim_reset(void);

#define VXSIM_CLOCK_VIRTUAL 0 /* sleeps advance the clock at once */
#define VXSIM_CLOCK_REAL 1    /* sleeps really sleep, precisely */
VXSIM_API void vxsim_set_clock_mode(int mode);
VXSIM_API int vxsim_clock_mode(void);

/* The simulator's real-clock waits never change a thread's scheduling.
 * Each wait sleeps in the kernel until a window before its deadline that
 * is learned from the thread's own wake-ups, and spins the rest. On a busy
 * machine a woken thread may still wait for a CPU; a host that wants its
 * waits on time there runs its thread at a real-time policy of its own
 * choosing (e.g. chrt -f 1), which the simulator leaves as it is.
 * Raising the waiting thread to SCHED_FIFO for each wait and giving its
 * policy back when the wait ends was tried and withdrawn: under load it
 * held the waits worse than the thread's own policy, since the fair
 * scheduler pays the tasks the raised thread pushed aside back at its
 * give-backs (docs/performance.md).
 * vxsim_set_realtime_priority is the host's consent to real-time priority
 * for threads of the capture stack that are not its own: the GStreamer
 * element's re-aiming thread runs at SCHED_FIFO priority 1 when it is
 * given (docs/gstreamer.md). Off by default (VXSIM_REALTIME_PRIORITY=1 in
 * the environment at load turns it on); not changed by vxsim_reset.
 * vxsim_realtime_priority: 1 given. */
VXSIM_API void vxsim_set_realtime_priority(int on);
VXSIM_API int vxsim_realtime_priority(void);

/* What the calling thread's waits on the real clock cost beyond the time
 * they asked for, counted since the thread's first wait or its last
 * vxsim_real_waits_clear (a few additions a wait; never reset by
 * vxsim_reset). A kernel wake-up more than 128 us late means the thread
 * waited for a CPU: those waits' overshoot is counted apart. The time
 * between waits (the module's and the simulator's own code) is not in
 * here: it is a call's wall time less the waits' asked and over time.
 * Windows counts the first three fields. */
typedef struct VxSimRealWaits {
    uint64_t waits;
    uint64_t askedNs;
    uint64_t overNs;         /* in all, every wait's time past its deadline */
    uint64_t lateWakes;      /* woken more than 128 us after the time asked */
    uint64_t lateWakeOverNs; /* the overshoot of those waits */
} VxSimRealWaits;
VXSIM_API void vxsim_real_waits(VxSimRealWaits *out);
VXSIM_API void vxsim_real_waits_clear(void);

/* Simulated time since reset, in nanoseconds. */
VXSIM_API uint64_t vxsim_now_ns(void);
/* Advance the virtual clock (no effect in real mode). */
VXSIM_API void vxsim_advance_ns(uint64_t ns);

/* Modelled cost of one register access / PCI access / tick read in
 * virtual mode (default 500 ns each). */
VXSIM_API void vxsim_set_access_cost_ns(uint32_t ns);
VXSIM_API uint32_t vxsim_access_cost_ns(void);

/* ---- Boards ----------------------------------------------------------- */

#define VXSIM_BRIDGE_PLAIN 0
#define VXSIM_BRIDGE_PROBED 1

typedef struct VxSimBoardConfig {
    int32_t boardType;      /* which chips sit on the bus (see below) */
    int32_t bridge;         /* VXSIM_BRIDGE_PLAIN or VXSIM_BRIDGE_PROBED */
    uint32_t revision;      /* plain bridge: REG_STATUS bits 27..29 (0..7) */
    int32_t eepromTypeCode; /* factory code programmed into slot 63; 0 = blank,
                              * VXSIM_EEPROM_CODE_BOARD_TYPE = boardType */
    int32_t noEeprom;       /* 1: no EEPROM on the bus (address 0xA0 NACKs) */
    uint32_t pciFunction;   /* the board's PCI function in its device, 0..7 (default 0;
                             * 8 and above: vxsim_board_create refuses the config) */
} VxSimBoardConfig;

#define VXSIM_EEPROM_CODE_BOARD_TYPE (-1)

/* Defaults: board type 4102, plain bridge, revision 4, slot 63 holding
 * the board type code (VXSIM_EEPROM_CODE_BOARD_TYPE, so it follows a
 * changed boardType), EEPROM present. */
VXSIM_API void vxsim_board_config_default(VxSimBoardConfig *config);

/* ---- The family ------------------------------------------------------ */

/* What the simulator builds for a board type: the board as its data sheet
 * describes it. The family is the list vxsim_board_type returns; any other
 * code gets the description vxsim_board_type_find gives it (an RGB
 * digitizer board with the family's plainest bridge). */
#define VXSIM_MAX_CHIPS 4
typedef struct VxSimBoardType {
    /* Type code: BoardInfo.boardType, EEPROM slot 63; 0: not in the family. */
    int32_t code;
    /* Front-end chips on the bus, 8-bit write addresses, the one that
     * shows the signal first; 0 ends (the EEPROM at 0xA0 sits on every
     * board). */
    uint8_t chips[VXSIM_MAX_CHIPS];
    /* 1: the 0x40 decoder takes any raster and the bridge's status
     * register shows its line counters (the HD boards). */
    int32_t hdCounters;
    /* The probed bridge: its window's sampling units (index 1 counts
     * pixels in hUnit, index 2 lines in vUnit), and the pixel format
     * bits of indirect register 4 that mean 8-bit grey (grey when
     * (value & greyMask) == greyBits). */
    uint32_t probedHUnit, probedVUnit;
    uint32_t probedGreyMask, probedGreyBits;
    /* 1: the front end measures the line frequency itself. */
    int32_t measuresLineFrequency;
    /* The highest video standard (SetVideoParam 7) it takes. */
    int32_t highestStandard;
    /* The video standard a host sets to capture each source
     * (VXSIM_SOURCE_*, below), -1 when the board does not take it;
     * sub-modes in bits 16 and up. */
    int32_t standardFor[5];
    /* The plain bridge revision the board needs, -1: any. */
    int32_t plainRevision;
} VxSimBoardType;

/* The family's type at index 0, 1, ..., or NULL past the last. */
VXSIM_API const VxSimBoardType *vxsim_board_type(int index);
/* The description a board of this code gets (code 0 for one outside the
 * family). Never NULL. */
VXSIM_API const VxSimBoardType *vxsim_board_type_find(int32_t code);

/* Chips per board type as vxsim_board_type_find(boardType) lists them;
 * every board: EEPROM 0xA0 unless noEeprom. Returns the board id or -1.
 * The id is the lowest one no board holds (0, 1, ... 30; a destroyed
 * board's id, register window and PCI address go to the next board
 * created): at most 31 boards exist at once, and boards may be created
 * and destroyed for ever. */
VXSIM_API int vxsim_board_create(const VxSimBoardConfig *config);
VXSIM_API void vxsim_board_destroy(int board);

/* Fill what the host fills before InitImageBoard: signature, boardType
 * (the config's), regBase, physBase, pciAddress, irqLine. Other fields are
 * left alone. The record also becomes the board's host record (below).
 * Returns 0, or -1 for an unknown board. */
VXSIM_API int vxsim_board_fill_info(int board, BoardInfo *info);
/* The record the host drives the board with, as the platform's interrupt
 * service knows it: it takes the following frames of an interrupt-driven
 * capture from the record's frame slot table (see Interrupts below). NULL
 * forgets it. The record must stay valid while it is the board's host
 * record and a capture attaches the interrupt service (the module asks the
 * same of its host). Returns 0, or -1 for an unknown board. */
VXSIM_API int vxsim_board_set_host_record(int board, const BoardInfo *info);

/* The board's mapped register window base, PCI address and IRQ line. */
VXSIM_API uint32_t vxsim_board_reg_base(int board);
VXSIM_API uint16_t vxsim_board_pci_address(int board);
VXSIM_API uint8_t vxsim_board_irq_line(int board);

/* The status block attached by SetIRQNum(64, block) and not detached
 * since, or NULL. */
VXSIM_API CaptureStatusBlock *vxsim_board_irq_block(int board);

/* ---- Bridge ------------------------------------------------------------ */

/* The bridge's direct registers: byte offsets from the board's register
 * base, as the board documents them. The rest of the 4 KiB window stores
 * what is written. */
#define VXSIM_REG_DMA_ADDR_A 0    /* bus address of the first field */
#define VXSIM_REG_DMA_ADDR_B 4    /* bus address of the second field */
#define VXSIM_REG_DMA_PITCH 8     /* line skip after each stored line */
#define VXSIM_REG_I2C 12          /* bus line levels (write), SDA sensed (read) */
#define VXSIM_REG_CAPTURE_CTRL 16 /* the capture engine's start bits and state */
#define VXSIM_REG_SELECT 20       /* line drivers, indirect register index */
#define VXSIM_REG_DATA 24         /* the value for an indirect register */
#define VXSIM_REG_IRQ_ENABLE 28
#define VXSIM_REG_STATUS 32 /* the video input as the bridge measures it */
#define VXSIM_REG_PROBE 36  /* scratch on the probed bridge */
#define VXSIM_REG_COMMIT 44 /* plain bridge: latches REG_DATA */
/* A direct register's name as traces write it ("DMA_ADDR_A" for offset 0),
 * or NULL for an offset that names none. */
VXSIM_API const char *vxsim_reg_name(uint32_t offset);

/* Current content of a direct register as the bridge holds it (no trace,
 * no access cost). For REG_I2C: the value a read would give. */
VXSIM_API uint32_t vxsim_bridge_peek(int board, uint32_t offset);
/* Status flag returned in REG_I2C read bit 0 (default 0). */
VXSIM_API void vxsim_bridge_set_i2c_status(int board, int bit);
/* The same at simulated time atNs, so that the flag can rise in the middle
 * of a transfer. Returns 0, or -1 for an unknown board. */
VXSIM_API int vxsim_bridge_set_i2c_status_at(int board, int bit, uint64_t atNs);
/* Raw REG_STATUS bits OR-ed in by tests over what the bridge shows of the
 * signal (default 0). */
VXSIM_API void vxsim_bridge_set_status_bits(int board, uint32_t bits);

/* Indirect registers 0..4 as last committed (0 before any commit). */
VXSIM_API uint32_t vxsim_bridge_indirect(int board, int index);

typedef struct VxSimCommit {
    uint64_t timeNs;
    int32_t index; /* 0..4 */
    uint32_t value;
} VxSimCommit;
/* Committed indirect writes, in order. Returns how many the board has
 * made; copies up to max of them starting at first. The board keeps the
 * last VXSIM_BRIDGE_COMMITS (1 MiB); a first older than those copies from
 * the oldest kept. */
#define VXSIM_BRIDGE_COMMITS (1u << 16)
VXSIM_API size_t vxsim_bridge_commits(int board, size_t first, VxSimCommit *out, size_t max);

/* PCI configuration dword as the board holds it. */
VXSIM_API uint32_t vxsim_pci_peek(int board, uint32_t offset);

/* ---- I2C bus, chips and EEPROM ------------------------------------------ */

/* Bus line levels as wired-AND of master and slaves: bit 0 SCL, bit 1 SDA. */
VXSIM_API uint32_t vxsim_bus_lines(int board);
/* 1 when the bus is idle: both lines high, no transfer open (stop seen). */
VXSIM_API int vxsim_bus_idle(int board);

/* Register file of a chip (device = 8-bit write address 0xBA, 0x40, 0x98,
 * 0xC0), as a bus read would show it and a bus write would set it: the
 * decoders' status registers read the signal and ignore a poke; 0xC0
 * means the selected page. Returns -1 when the board has no such chip. */
VXSIM_API int vxsim_chip_peek(int board, uint8_t device, uint8_t reg);
VXSIM_API int vxsim_chip_poke(int board, uint8_t device, uint8_t reg, uint8_t value);
/* Status bits the video decoder at device (0xBA or 0x40) reads as 0
 * whatever the signal (default none): a decoder that has one of its two
 * lock bits and not the other, say. Returns 0, or -1 when the board has no
 * such decoder. */
VXSIM_API int vxsim_decoder_set_status_low(int board, uint8_t device, uint8_t bits);

/* Video processor at 0xC0 (type 4101): four pages of 256 registers,
 * register 255 selecting the page. vxsim_chip_peek/poke(0xC0) reach the
 * selected page. Peek returns register reg of page 0..3 (reg 255: the page
 * select as last written), -1 without a processor or for a bad page. */
VXSIM_API int vxsim_processor_peek(int board, int page, uint8_t reg);
/* The selected page 0..3, or -1 without a processor. */
VXSIM_API int vxsim_processor_page(int board);

/* RGB digitizer at 0x98: its PLL divider N (12 bits: register 10 bits
 * 0..2 = N bits 9..11, register 11 = N bits 1..8, register 12 bit 6 =
 * N bit 0), or -1 without a digitizer. */
VXSIM_API int vxsim_digitizer_pll_divider(int board);

/* EEPROM bytes (256). Poke writes bypass the write cycle. */
VXSIM_API int vxsim_eeprom_peek(int board, uint8_t address);
VXSIM_API int vxsim_eeprom_poke(int board, uint8_t address, uint8_t value);
/* Internal write cycle after a stop, in ns (default 4,000,000). */
VXSIM_API void vxsim_eeprom_set_write_cycle_ns(int board, uint64_t ns);
/* The factory stores a code as the module reads it: NOT code, bytes in
 * big-endian order (byte address 4s holds bits 24..31 of NOT code). */
VXSIM_API void vxsim_eeprom_program_code(int board, int slot, int32_t code);

/* ---- Video input ----------------------------------------------------------
 * The signal at a board's input. Its fields pass on the simulated clock:
 * field index = floor(now * fieldsPerSecond / 1 s); an interlaced signal's
 * field bit F is index & 1, a progressive signal's stays 0, and the
 * probed bridge's field toggle T is index & 1 whenever a signal is
 * present. Without a signal, F and T stay 0 and every count is 0.
 *
 * It drives REG_STATUS (P = round(10 MHz / line frequency), Q = the same
 * at 14.75 MHz, L = lines per frame; the line frequency is lines times
 * frames per second, frames being fields / 2 when interlaced):
 *   plain bridge     P bits 0..15, L bits 16..26 (16..27 on types 4104 and
 *                    4105), status flag bit 30, F bit 31, revision 27..29
 *   probed, 4104 and 4105   P bits 0..15, L bits 16..27, nothing else
 *   probed, other types     F bit 0, T bit 1, status flag bit 2,
 *                           L bits 8..19, Q bits 20..31
 * and the decoders' status registers: 0xBA register 0x81 (bits 1 and 2
 * locked, bit 3 decoder flag, bit 5 625/50, bit 6 interlaced) and 0x40
 * register 16 (bit 0 locked, bit 2 decoder flag). The decoder at 0xBA,
 * and the one at 0x40 on type 4103, lock to 625 lines at 50 fields and
 * 525 lines at 60 fields only; the one at 0x40 on 4104 and 4105 locks to
 * any signal. A new board receives VXSIM_SOURCE_625I. */
#define VXSIM_SOURCE_NONE 0
#define VXSIM_SOURCE_625I 1  /* 625 lines, 50 fields/s, interlaced */
#define VXSIM_SOURCE_525I 2  /* 525 lines, 60 fields/s, interlaced */
#define VXSIM_SOURCE_750P 3  /* 750 lines, 60 frames/s, progressive */
#define VXSIM_SOURCE_1125I 4 /* 1125 lines, 60 fields/s, interlaced */
/* Returns 0, or -1 for an unknown board or source. */
VXSIM_API int vxsim_video_set_source(int board, int source);
/* Any raster; 0 lines or 0 fields per second is no signal. Returns 0 or -1. */
VXSIM_API int vxsim_video_set_raster(int board, uint32_t linesPerFrame, uint32_t fieldsPerSecond,
                                     int interlaced);
/* The same, done by the simulated clock once it reaches atNs (at its next
 * move, by an access, a sleep or vxsim_advance_ns, when atNs is already
 * past), so that a change can fall inside a wait. */
VXSIM_API int vxsim_video_set_source_at(int board, int source, uint64_t atNs);

#define VXSIM_VIDEO_STATUS_FLAG 1u  /* REG_STATUS status flag */
#define VXSIM_VIDEO_DECODER_FLAG 2u /* decoder status register flag */
/* Set the flags to exactly these (default none). */
VXSIM_API void vxsim_video_set_flags(int board, uint32_t flags);
/* The same at simulated time atNs. Returns 0, or -1 for an unknown board. */
VXSIM_API int vxsim_video_set_flags_at(int board, uint32_t flags, uint64_t atNs);

/* Fixed REG_STATUS counts in place of the measured ones: the line count L
 * and the line period (P, or Q on the probed bridge's layout with Q).
 * A negative value gives that count back to the measurement. Counts too
 * large for their field read as its maximum. */
VXSIM_API void vxsim_video_set_counters(int board, int32_t lines, int32_t period);

/* ---- Trace -------------------------------------------------------------- */

enum VxSimEventKind {
    VXSIM_EV_REG_READ = 1, /* addr = register offset, value = result */
    VXSIM_EV_REG_WRITE,    /* addr = register offset, value */
    VXSIM_EV_PCI_READ,     /* addr = config offset, value = result */
    VXSIM_EV_PCI_WRITE,    /* addr = config offset, value */
    VXSIM_EV_SLEEP_US,     /* value = microseconds asked (SleepMicro) */
    VXSIM_EV_SLEEP_MS,     /* value = milliseconds asked (SleepVx) */
    VXSIM_EV_TICK,         /* value = GetTickCountVx result */
    VXSIM_EV_IRQ,          /* addr = mode, value = block address */
    VXSIM_EV_I2C_START,    /* a start condition on an idle bus */
    VXSIM_EV_I2C_RESTART,  /* a start condition inside a transfer */
    VXSIM_EV_I2C_STOP,
    VXSIM_EV_I2C_BYTE,  /* value = byte, addr = its position in the transfer (0 = address);
                              * flags: VXSIM_F_ACK, VXSIM_F_READ, VXSIM_F_ADDRESS */
    VXSIM_EV_COMMIT,    /* addr = indirect index, value */
    VXSIM_EV_LINES,     /* value = bus lines after a change: bit 0 SCL, bit 1 SDA */
    VXSIM_EV_FAULT,     /* addr = VXSIM_FAULT_*, value = i for vxsim_fault_text */
    VXSIM_EV_DMA_START, /* addr = start bits (0..3 of REG_CAPTURE_CTRL), value = source
                              * field it begins with, 0xFFFFFFFF while there is no signal */
    VXSIM_EV_DMA_FIELD, /* a field written: addr = bus address, value = bytes (lines x
                              * line bytes); flags: VXSIM_F_DMA_SECOND, VXSIM_F_DMA_ODD */
    VXSIM_EV_DMA_DONE,  /* a one-shot finished; value = vxsim_dma_frames */
    VXSIM_EV_DMA_STOP,  /* the engine was stopped while running */
    VXSIM_EV_IRQ_FIRE,  /* an interrupt: addr = IRQ line, value = fields the service
                              * has counted (0 when no active block is attached) */
    VXSIM_EV_IRQ_REARM, /* the service aimed the next frame: addr = A, value = B */
    VXSIM_EV_IRQ_DONE,  /* the service set active to 0; value = frameIndex */
    VXSIM_EV_INJECTED   /* an injected fault struck (value 1) or healed (value 0):
                              * addr = VXSIM_INJ_* kind, flags = its id (low 16 bits) */
};
#define VXSIM_F_ACK 1u              /* byte was acknowledged (SDA low in the 9th clock) */
#define VXSIM_F_READ 2u             /* byte was sent by the slave */
#define VXSIM_F_ADDRESS 4u          /* byte is the address byte after a start */
#define VXSIM_F_DMA_SECOND 1u       /* field went to REG_DMA_ADDR_B */
#define VXSIM_F_DMA_ODD 2u          /* source field parity 1 */
#define VXSIM_F_IRQ_OUT_OF_SLOTS 1u /* VXSIM_EV_IRQ_DONE: no slot for the next frame */

typedef struct VxSimEvent {
    uint64_t timeNs;
    int32_t board; /* -1 when no board is concerned */
    uint16_t kind; /* VxSimEventKind */
    uint16_t flags;
    uint32_t addr;
    uint32_t value;
} VxSimEvent;

/* Recording is off when the library loads and after reset, so that a
 * host that never reads the trace pays nothing for it; vxsim_trace_enable(1)
 * turns it on (vxtb and vxdiff do, and the test suites). VXSIM_EV_LINES
 * only when lines are on too. Faults are kept either way.
 *
 * The trace is bounded: it holds the last VXSIM_TRACE_EVENTS events and
 * the last VXSIM_TRACE_TRANSFERS transfers, and drops the oldest as new
 * ones come, so that a host may run for days with recording on. Memory
 * grows with use up to 24 MiB for the events (24 bytes each) and 8.5 MiB
 * for the transfers, and no further; vxsim_trace_clear and vxsim_reset
 * release it. Entries are numbered from 0 at the last clear: count is how
 * many were recorded since, first the number of the oldest still held
 * (0 until the ring is full), and a read copies from entry `first` on, or
 * from the oldest held when that one has been dropped. A reader that
 * drains the trace after each call (as vxtb --trace does) loses nothing
 * as long as one call records fewer events than the ring holds.
 *
 * The cost of recording: each register access, sleep and bus condition
 * is one 24-byte event, 184 of them per SendI2CByte, which then takes
 * about 1.6 us instead of 0.9 us (5 to 6 times the module on a null
 * platform instead of 3.5: docs/performance.md). */
#define VXSIM_TRACE_EVENTS (1u << 20)
#define VXSIM_TRACE_TRANSFERS (1u << 14)
VXSIM_API void vxsim_trace_enable(int on);
VXSIM_API void vxsim_trace_lines(int on);
VXSIM_API void vxsim_trace_clear(void);
VXSIM_API size_t vxsim_trace_count(void);
VXSIM_API size_t vxsim_trace_first(void);
VXSIM_API size_t vxsim_trace_read(size_t first, VxSimEvent *out, size_t max);

/* One decoded I2C transfer: from a start condition to the next stop or
 * repeated start. bytes[0] is the address byte. */
typedef struct VxSimTransfer {
    uint64_t startNs;
    uint64_t endNs;
    int32_t board;
    uint16_t count;  /* bytes including the address byte */
    uint8_t endedBy; /* VXSIM_END_* */
    uint8_t reserved;
    uint8_t bytes[260];
    uint8_t acked[260]; /* 1 = acknowledged */
} VxSimTransfer;
#define VXSIM_END_OPEN 0 /* still open */
#define VXSIM_END_STOP 1
#define VXSIM_END_RESTART 2

/* Numbered and bounded as the events are. */
VXSIM_API size_t vxsim_transfer_count(void);
VXSIM_API size_t vxsim_transfer_first(void);
VXSIM_API size_t vxsim_transfer_read(size_t first, VxSimTransfer *out, size_t max);

/* ---- Host memory, DMA engine, interrupt service ---------------------------
 * The bridge's DMA engine writes captured fields into host memory by bus
 * address. In this simulator a bus address is the 32-bit host address of
 * the byte, and the engine may only write inside buffers the host has
 * registered (adjacent buffers count as one); a line outside them is not
 * written, and each field with such lines is recorded as a fault
 * (VXSIM_FAULT_DMA) naming the board, bus address and length. vxsim_reset
 * forgets every buffer.
 *
 * Engine (REG_CAPTURE_CTRL, offset 16): writing bit 2 and/or 3 (12 for
 * both) starts a one-shot capture of the next frame that starts at or
 * after the write: its first field (parity 0) goes to REG_DMA_ADDR_A
 * (bit 2), its second (parity 1) to REG_DMA_ADDR_B (bit 3); on a
 * progressive signal every field is a frame's first. Each line of the
 * capture window is followed by the line skip of REG_DMA_PITCH (bits
 * 0..15). It restarts whatever ran. Bits 0 and 1 (3 both fields, 2 the second only, 1 the
 * first only) run continuous capture, frame after frame, until a write
 * clears them. A write with bits 0..3 clear stops the engine at once (the
 * field being received is not written). Bits 2 to 5 read as busy (all
 * set) while the engine runs: from a one-shot start until its last field
 * is written, and for as long as continuous capture runs. Without a
 * signal nothing is captured and the engine stays busy until stopped; a
 * change of input loses the frame being received (the engine takes the
 * new signal's next frame). Bits 0, 1 and 6 to 31 read back as last
 * written.
 *
 * A field is written when it has been received, at the end of its field
 * period on the simulator's clock, with the registers as they are then:
 * its address register, the line skip, and the window and pixel format
 * from the committed indirect registers:
 *   plain bridge   index 0 H, 1 W, 2 V, 3 Ht: pixels and lines, bits 0..11
 *   probed bridge  index 1 = W << 8 | H, index 2 = Ht << 8 | V, 8 bits
 *                  each, in the board's sampling units (VxSimBoardType
 *                  probedHUnit, probedVUnit: 4201 pixels x4 and lines x2,
 *                  4202 x4 both, the others x1, so an SD board sees W
 *                  modulo 256)
 * Window line j is line V + j of the field; the transfer ends with the
 * field's last line, so a window taller than the field writes only the
 * lines the field has; W pixels per line, from pixel H (the test picture below is
 * drawn relative to the window, so H moves nothing in it). Pixel format from
 * indirect register 4:
 *   plain bridge   low byte 0x01, 0x15 24-bit; 0x00, 0x14 32-bit; 0x17
 *                  8-bit grey; 0x16 10-bit grey; any other 24-bit
 *   probed bridge         8-bit grey when (value & probedGreyMask) ==
 *                         probedGreyBits of the board's VxSimBoardType
 *                         (4101-4103 bits 0..2 = 7, the others bit 4),
 *                         else bit 0 set 24-bit, clear 32-bit
 * Pixel layouts in memory:
 *   24-bit         3 bytes B, G, R
 *   32-bit         4 bytes B, G, R, 0
 *   8-bit grey     1 byte Y = (299 R + 587 G + 114 B) / 1000
 *   10-bit grey    2 bytes little endian, Y * 1023 / 255 in bits 0..9,
 *                  bits 10..15 zero
 *
 * Interrupts: the board raises one for each field written while
 * REG_IRQ_ENABLE has bits 3 and 4 set (24). SetIRQNum(64, block) attaches
 * the interrupt service to the board whose irqLine matches
 * block->irqLine, and starts its count. While block->active is not 0 the
 * service counts fields; every (block->interlaced == 1 ? 2 : 1) fields
 * make a frame and advance block->frameIndex. When block->fieldsToCapture
 * fields are counted it sets block->active to 0 and stops the engine.
 * Otherwise after k frames it aims the engine at frame index
 * block->frameIndex-at-attach + k, and restarts the one-shot once the
 * engine has finished its own. With the board's host record known (and
 * its statusBlock the attached block), the frame goes where the record's
 * frame slot table puts it: first buffer, second buffer (or the first
 * continued when it has no base), block-list entry, or the first slot for
 * frames larger than a block; scan mode 4 puts indexes 2s and 2s + 1 into
 * slot s, the odd one a line lower; each frame's fields start where the
 * capture's first frame's started in its slot; a capture aimed at the
 * screen target stays on its one slot. Without the record,
 * block->bufferFrames slots of block->frameBytes follow the first frame's,
 * REG_DMA_ADDR_A = block->dmaAddress + k * block->frameBytes and
 * REG_DMA_ADDR_B = that + block->fieldOffset. The service reads a
 * block-list entry only where registered host buffers hold it (register
 * the list with vxsim_host_buffer_add, as the slots); an entry outside
 * them (an unregistered list, a frame index past its end) is a
 * VXSIM_FAULT_BLOCK_LIST and ends the capture as below. A frame index the slots do
 * not hold (past the buffers without a block list, or past bufferFrames
 * without the record) ends the capture: active goes to 0 with frameIndex
 * counting the frames captured, the engine stops, and VXSIM_EV_IRQ_DONE
 * carries VXSIM_F_IRQ_OUT_OF_SLOTS. frameIndex is written before active.
 * SetIRQNum(0, block) detaches it; after that the block is never touched.
 * A detach while the board's engine is still capturing is the board being
 * closed without StopCapture (ExitImageBoard leaves the engine running):
 * a VXSIM_FAULT_CLOSED_CAPTURING, since the engine goes on writing into
 * memory the host may free. In virtual time the service
 * runs as the clock advances; in real time on a thread of its own, beside
 * the caller, like a real interrupt. */
VXSIM_API int vxsim_host_buffer_add(void *memory, uint32_t bytes); /* 0, or -1 (empty, past
                                                                        * 4 GiB, overlapping) */
VXSIM_API void vxsim_host_buffer_remove(void *memory);             /* by its start address */
VXSIM_API void vxsim_host_buffers_clear(void);
VXSIM_API uint32_t vxsim_bus_address(const void *memory); /* the bus address of a host byte */
/* Fields the board's engine has written since the board was created, and
 * frames (one-shot runs completed, continuous frames whose last field was
 * written). */
VXSIM_API uint32_t vxsim_dma_fields(int board);
VXSIM_API uint32_t vxsim_dma_frames(int board);
/* Where the engine's fields went, for tests that judge where DMA lands:
 * one record per field written (a field of no lines too), numbered from 0
 * when the board was created. The board keeps the last
 * VXSIM_DMA_FIELD_LOG; whatever recording is on. Returns how many fields
 * the board has written; copies up to max from record `first` on (from
 * the oldest kept when that one is gone). 0 for an unknown board. */
#define VXSIM_DMA_FIELD_LOG 256u
typedef struct VxSimDmaField {
    uint64_t timeNs;     /* when it was written (its end on the clock) */
    uint32_t address;    /* bus address of its first line (REG_DMA_ADDR_A or _B) */
    uint32_t lines;      /* lines of the window the field had */
    uint32_t lineBytes;  /* bytes of each line */
    uint32_t stride;     /* from one line's start to the next's: lineBytes + line skip */
    uint32_t notWritten; /* of those lines, outside every host buffer (VXSIM_FAULT_DMA) */
    uint16_t flags;      /* VXSIM_F_DMA_SECOND, VXSIM_F_DMA_ODD */
    uint16_t reserved;
} VxSimDmaField;
VXSIM_API size_t vxsim_dma_field_log(int board, size_t first, VxSimDmaField *out, size_t max);
/* Interrupts the board has raised (fields written with REG_IRQ_ENABLE 24). */
VXSIM_API uint32_t vxsim_irq_count(int board);

/* The board's interrupt pin as another platform than this library's own
 * interrupt service sees it (a kernel's interrupt delivery, as a VFIO test
 * double models it): the sink is called at every interrupt the board raises
 * (the same ones vxsim_irq_count counts, less those an injected delivery
 * fault loses, twice for those it doubles), on the thread that advances the
 * clock, from inside the simulator: it may call the platform calls again on
 * that thread. NULL removes it. Returns 0, or -1 for an unknown board. */
typedef void (*VxSimIrqSink)(void *context, int board);
VXSIM_API int vxsim_board_set_irq_sink(int board, VxSimIrqSink sink, void *context);

/* An IOMMU between the boards and host memory. While one is set, the DMA
 * engines' bus addresses are I/O virtual addresses: translate returns the
 * host memory that holds [address, address + bytes) for that board by one
 * mapping, or NULL
 * where no mapping holds it all (the write is refused, a VXSIM_FAULT_DMA);
 * registered host buffers are not consulted. Called from inside the
 * simulator. NULL removes it (vxsim_reset does too). */
typedef uint8_t *(*VxSimIommu)(void *context, int board, uint32_t address, uint32_t bytes);
VXSIM_API void vxsim_set_iommu(VxSimIommu translate, void *context);

/* The capture window and pixel layout the engine would use now, decoded
 * from the committed indirect registers. */
typedef struct VxSimDmaWindow {
    uint32_t hStart;        /* pixels */
    uint32_t width;         /* pixels */
    uint32_t vStart;        /* lines of the field */
    uint32_t lines;         /* lines per field */
    uint32_t bytesPerPixel; /* 1 8-bit grey, 2 10-bit grey, 3 24-bit, 4 32-bit */
} VxSimDmaWindow;
/* Returns 0, or -1 for an unknown board. */
VXSIM_API int vxsim_dma_window(int board, VxSimDmaWindow *out);

/* REG_CAPTURE_CTRL's value at bridge reset, loaded into the register at
 * once as well (bits 2 to 5 keep showing the engine's state; the value
 * starts nothing). Default 0. */
VXSIM_API void vxsim_bridge_set_capture_ctrl_reset(int board, uint32_t value);

/* The test picture every source carries, generated locked to the capture
 * window horizontally: at the first pixel of every captured line a marker
 * of VXSIM_PICTURE_MARKER_PIXELS pixels, then eight colour bars at 75 %
 * across the rest of the line. The marker names the source frame (counted
 * from clock time 0, modulo 2^24), the field parity (0 for a progressive
 * source) and the line of the frame it came from (field line i of an
 * interlaced source is frame line 2i + parity), modulo 4096. It is 48
 * cells of 2 pixels, full black or full white, so it reads the same in
 * every pixel layout. Decode one captured line (bytesPerPixel 1, 2, 3 or 4,
 * as the format gave; at least VXSIM_PICTURE_MARKER_PIXELS pixels).
 * Returns 0, or -1 when the line holds no marker (never written, black,
 * not the start of a line). */
#define VXSIM_PICTURE_MARKER_PIXELS 96
typedef struct VxSimLineTag {
    uint32_t frame;
    uint32_t field;
    uint32_t line;
} VxSimLineTag;
VXSIM_API int vxsim_picture_decode(const void *pixels, uint32_t bytesPerPixel, VxSimLineTag *tag);

/* A picture in place of the colour bars: height rows of width pixels, 8-bit
 * R, G, B each, copied. It fills the capture window as the bars do: window
 * pixel x of a line shows picture column x * width / W, and window line j
 * row (2j + parity) * height / (2 Ht) of an interlaced source, j * height /
 * Ht of a progressive one (nearest pixel); the marker still goes over the
 * first pixels. NULL (or a zero size) restores the bars. Returns 0, or -1
 * for an unknown board. */
VXSIM_API int vxsim_video_set_picture(int board, const uint8_t *rgb, uint32_t width,
                                      uint32_t height);
/* Whether lines carry the marker (1, the default) or only the picture (0).
 * Returns 0, or -1 for an unknown board. */
VXSIM_API int vxsim_video_set_marker(int board, int on);

/* ---- Faults --------------------------------------------------------------
 * What real hardware would suffer: an access to an unmapped address or an
 * unknown PCI address, a bus left in a bad state, a DMA write outside the
 * host's buffers. Recorded, never fatal. */
#define VXSIM_FAULT_UNMAPPED_READ 1  /* register read outside every window */
#define VXSIM_FAULT_UNMAPPED_WRITE 2 /* register write outside every window */
#define VXSIM_FAULT_UNALIGNED 3      /* register access not on a 4-byte boundary */
#define VXSIM_FAULT_PCI_ADDRESS 4    /* no board at that PCI address */
#define VXSIM_FAULT_PCI_OFFSET 5     /* beyond config space or not dword aligned */
#define VXSIM_FAULT_INDIRECT_INDEX 6 /* commit with an index above 4 */
#define VXSIM_FAULT_IRQ 7            /* SetIRQNum attach: no board for the block */
#define VXSIM_FAULT_DMA 8            /* DMA write outside every registered host buffer */
#define VXSIM_FAULT_CLOSED_CAPTURING                                                               \
    9 /* interrupt service detached (board closed) while
                                       * the DMA engine still captures */
#define VXSIM_FAULT_BLOCK_LIST                                                                     \
    10 /* the interrupt service met a block-list entry
                                   * outside every host buffer: the list not
                                   * registered, or a frame index past its end */
/* Faults recorded since reset; the texts of the last VXSIM_FAULT_TEXTS are
 * kept. */
#define VXSIM_FAULT_TEXTS (1u << 12)
VXSIM_API size_t vxsim_fault_count(void);
/* Copies the text of fault i (NUL-terminated) and returns its length;
 * 0 (an empty text) for one not kept. */
VXSIM_API size_t vxsim_fault_text(size_t i, char *out, size_t max);

/* ---- Injected hardware faults ----------------------------------------------
 * Breakdowns of the board's hardware, each acted out by the model of the
 * part that breaks, so that the module meets them exactly as it would on a
 * real board. A fault strikes at a simulated time and lasts until it is
 * healed (or for a given time); healing puts the part back as it was.
 * Kinds, with what `target` and `count` mean for them:
 *
 *   CHIP_ABSENT     target = chip address (0xBA, 0x40, 0x98, 0xC0, 0xA0):
 *                   the chip is off the bus and acknowledges nothing
 *   CHIP_NACK       target = chip, count = n >= 1: the chip acknowledges
 *                   the first n bytes of a transaction (its address byte
 *                   is byte 0; bytes are counted from the START after a
 *                   STOP, across repeated STARTs) and none from byte n on:
 *                   it takes no byte it did not acknowledge, and in a read
 *                   leaves the data line released (0xFF)
 *   SDA_STUCK_LOW   the data line is shorted low, whoever drives it
 *   SDA_STUCK_HIGH  the data line cannot be pulled low (broken pull-down)
 *   SCL_HELD_LOW    a device holds the clock low (clock stretching that
 *                   does not end; give forNs for one that ends after t)
 *   I2C_STATUS      REG_I2C reads with bit 0, the bridge's status flag, set
 *   EEPROM_BLANK    the EEPROM reads 0xFF everywhere
 *   EEPROM_CORRUPT  the EEPROM holds random bytes (count = seed)
 *                   (healing either gives back the bytes the EEPROM held
 *                   when it struck: the part is replaced by a good one)
 *   EEPROM_WRITE_PROTECT  the EEPROM acknowledges writes and keeps its
 *                   old bytes (no write cycle)
 *   EEPROM_BUSY     the EEPROM is in a write cycle that never ends: it
 *                   acknowledges no address
 *   VIDEO_LOST      the input has no signal
 *   VIDEO_STANDARD  target = VXSIM_SOURCE_*: the input changes to that
 *                   signal (healing restores the one the host chose)
 *   STATUS_ZERO     REG_STATUS reads 0 (every field at its minimum)
 *   STATUS_ONES     REG_STATUS reads 0xFFFFFFFF
 *   STATUS_TOGGLE   REG_STATUS reads 0 and 0xFFFFFFFF in turn, changing
 *                   at every read: faster than any poll
 *   DMA_STUCK_BUSY  the engine's busy bits (REG_CAPTURE_CTRL 2..5) stay
 *                   set; it still captures
 *   DMA_LATE        count = microseconds: every field is written (and
 *                   raises its interrupt) that much after its end
 *   DMA_PARTIAL     count = lines: the engine writes only the first count
 *                   lines of every field's window, then drops the field
 *   IRQ_LOST        the board's interrupts never reach the service
 *   IRQ_TWICE       each interrupt is delivered to the service twice
 *   IRQ_STRAY       the board raises an interrupt when the fault strikes
 *                   and every 10 ms after, whatever REG_IRQ_ENABLE holds:
 *                   struck after ExitImageBoard, an interrupt for a board
 *                   that was closed; only an attached service acts on it
 *
 * Faults of different kinds combine; one of a kind at a time is in effect
 * (a second injection of the kind replaces the first's parameters). */
#define VXSIM_INJ_CHIP_ABSENT 1
#define VXSIM_INJ_CHIP_NACK 2
#define VXSIM_INJ_SDA_STUCK_LOW 3
#define VXSIM_INJ_SDA_STUCK_HIGH 4
#define VXSIM_INJ_SCL_HELD_LOW 5
#define VXSIM_INJ_I2C_STATUS 6
#define VXSIM_INJ_EEPROM_BLANK 7
#define VXSIM_INJ_EEPROM_CORRUPT 8
#define VXSIM_INJ_EEPROM_WRITE_PROTECT 9
#define VXSIM_INJ_EEPROM_BUSY 10
#define VXSIM_INJ_VIDEO_LOST 11
#define VXSIM_INJ_VIDEO_STANDARD 12
#define VXSIM_INJ_STATUS_ZERO 13
#define VXSIM_INJ_STATUS_ONES 14
#define VXSIM_INJ_STATUS_TOGGLE 15
#define VXSIM_INJ_DMA_STUCK_BUSY 16
#define VXSIM_INJ_DMA_LATE 17
#define VXSIM_INJ_DMA_PARTIAL 18
#define VXSIM_INJ_IRQ_LOST 19
#define VXSIM_INJ_IRQ_TWICE 20
#define VXSIM_INJ_IRQ_STRAY 21
#define VXSIM_INJ_KIND_COUNT 21 /* kinds are 1..VXSIM_INJ_KIND_COUNT */

typedef struct VxSimInjectedFault {
    int32_t kind;    /* VXSIM_INJ_* */
    uint32_t target; /* see the kinds */
    uint32_t count;  /* see the kinds */
    uint32_t reserved;
    uint64_t atNs;  /* when it strikes; at once when already past */
    uint64_t forNs; /* how long it lasts; 0 = until healed */
} VxSimInjectedFault;

/* Kind 0 (nothing), no parameters, at once, until healed. */
VXSIM_API void vxsim_injected_fault_default(VxSimInjectedFault *fault);
/* Schedules the fault on the board. Returns its id (1, 2, ...) or -1 for an
 * unknown board or kind, or a parameter the kind cannot take (a chip the
 * board does not carry is accepted: nothing then answers there anyway). */
VXSIM_API int vxsim_fault_inject(int board, const VxSimInjectedFault *fault);
/* Heals fault id at once (or keeps it from striking). 0, or -1 for an
 * unknown board or id, or one already healed. */
VXSIM_API int vxsim_fault_heal(int board, int id);
/* Heals every fault of the board at once. */
VXSIM_API void vxsim_fault_heal_all(int board);
/* 1 while fault id is in effect, 0 before it strikes or once healed, -1
 * for an unknown board or id. */
VXSIM_API int vxsim_fault_in_effect(int board, int id);

/* The text form, as vxtb --fault takes it:
 *   NAME[:ARG[:ARG]][,at=TIME][,for=TIME]
 * NAME is a kind in lower case with '-' for '_' (sda-stuck-low, chip-nack,
 * eeprom-write-protect, ...); its arguments in order: chip-absent:DEVICE,
 * chip-nack:DEVICE:N, eeprom-corrupt[:SEED], video-standard:SOURCE (625i
 * 525i 750p 1125i none), dma-late:TIME, dma-partial:LINES; numbers decimal
 * or 0x hex; TIME a number with ns, us, ms or s. Returns 0, or -1 with
 * *fault untouched. */
VXSIM_API int vxsim_fault_parse(const char *text, VxSimInjectedFault *fault);
/* The kind's name ("sda-stuck-low"), or NULL for an unknown kind. */
VXSIM_API const char *vxsim_fault_kind_name(int kind);

#ifdef __cplusplus
}
#endif

#endif /* VXSIM_H */
