/*
 * VXBUS_RECORD=FILE: every platform call the host's process makes, written
 * to FILE as one line of text, for replay against the simulator (vxtb
 * replay). A line is
 *
 *   TIME CALL BOARD ARG VALUE
 *
 * TIME the platform's clock in nanoseconds since the first call, CALL one
 * of R (Mem_ReadMapReg: ARG the register offset, VALUE what it read), W
 * (Mem_WriteMapReg), CR and CW (configuration read and write: ARG the
 * offset), IRQ (SetIRQNum: ARG the mode, VALUE the result), US and MS
 * (SleepMicro, SleepVx: ARG the wait), TICK (VALUE the tick read), all
 * numbers hexadecimal but TIME; BOARD the board's id (-1: none). An OPEN
 * line names a board's PCI address when it opens. Lines starting with '#'
 * are comments.
 *
 * The file grows to VXBUS_RECORD_LIMIT bytes at most (default 256 MiB);
 * then one last comment says so and recording stops. Every write is
 * checked: a failed one is reported once on stderr and ends the recording.
 */
#ifndef VXVFIO_RECORD_H
#define VXVFIO_RECORD_H

#include <cstdint>

namespace vxvfio {

enum RecordCall {
    kCallRead,
    kCallWrite,
    kCallPciRead,
    kCallPciWrite,
    kCallIrq,
    kCallSleepMicro,
    kCallSleepMilli,
    kCallTick
};

void Record(RecordCall call, int board, uint32_t arg, uint32_t value);
void RecordOpen(int board, const char *address);

}  // namespace vxvfio

#endif
