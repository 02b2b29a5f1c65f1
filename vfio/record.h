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
 * (SleepMicro, SleepVx: ARG the wait), TICK (VALUE the tick read), and
 * IR and IW, the interrupt service's register reads and writes; all
 * numbers hexadecimal but TIME; BOARD the board's id (-1: none). TIME is
 * when the call began. Lines are written as calls end, so a wait's line
 * follows the service's accesses made during it. An OPEN
 * line names a board's PCI address when it opens, before the platform's
 * own configuration reads of it (CR lines too). Lines starting with '#'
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
    kCallTick,
    kCallServiceRead,
    kCallServiceWrite
};

/* Whether VXBUS_RECORD names a file (decided at the first call). */
bool Recording();
/* One call that began at startNs on the platform's clock. */
void Record(RecordCall call, int board, uint32_t arg, uint32_t value, uint64_t startNs);
void RecordOpen(int board, const char *address);

}  // namespace vxvfio

#endif
