/*
 * What the simulated hardware saw, in order: named events (register and PCI
 * accesses, sleeps, decoded I2C conditions and bytes, commits, faults), the
 * decoded I2C transfers, and the fault texts. Every entry carries the
 * simulated time and the board concerned. Each is a ring of the last
 * VXSIM_TRACE_EVENTS, VXSIM_TRACE_TRANSFERS and VXSIM_FAULT_TEXTS entries
 * (vxsim.h): a host that runs for days keeps the recent past, and its
 * memory stays bounded.
 */
#ifndef VXSIM_TRACE_H
#define VXSIM_TRACE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "clock.h"
#include "ring.h"
#include "vxsim.h"

namespace vxsim {

class Trace {
public:
    /* Names one recorded transfer; 0 when nothing was recorded. Ids stay
     * valid (and simply find nothing) across clear(). */
    using TransferId = uint64_t;

    explicit Trace(const Clock &clock)
        : clock_(clock), events_(VXSIM_TRACE_EVENTS), transfers_(VXSIM_TRACE_TRANSFERS),
          faults_(VXSIM_FAULT_TEXTS)
    {}

    /* Everything gone, recording off, line events off. */
    void reset();
    /* Events and transfers gone; faults stay until reset. */
    void clear();

    void setEnabled(bool on)
    {
        enabled_ = on;
        linesOn_ = enabled_ && lines_;
    }
    bool enabled() const { return enabled_; }
    void setLines(bool on)
    {
        lines_ = on;
        linesOn_ = enabled_ && lines_;
    }
    bool linesEnabled() const { return linesOn_; }

    /* Inline: with recording off, an event costs one test. */
    void record(int board, VxSimEventKind kind, uint32_t addr = 0, uint32_t value = 0,
                uint16_t flags = 0)
    {
        if (enabled_)
            append(board, kind, addr, value, flags);
    }

    /* A fault is always kept; its event (value = index of its text) is
     * recorded when recording is on. */
    void fault(int board, uint32_t code, std::string text);

    TransferId openTransfer(int board);
    void addByte(TransferId id, uint8_t byte, bool acked);
    void closeTransfer(TransferId id, uint8_t endedBy);

    const Ring<VxSimEvent> &events() const { return events_; }
    const Ring<VxSimTransfer> &transfers() const { return transfers_; }
    const Ring<std::string> &faults() const { return faults_; }

private:
    void append(int board, VxSimEventKind kind, uint32_t addr, uint32_t value, uint16_t flags);
    VxSimTransfer *find(TransferId id);

    const Clock &clock_;
    bool enabled_ = false;
    bool lines_ = false;
    bool linesOn_ = false; /* both: one test per line change */
    Ring<VxSimEvent> events_;
    Ring<VxSimTransfer> transfers_;
    TransferId firstTransferId_ = 1; /* id of transfer 0 */
    Ring<std::string> faults_;
};

} // namespace vxsim

#endif
