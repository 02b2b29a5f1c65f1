#include "trace.h"

#include <cstring>

namespace vxsim {

void Trace::reset()
{
    clear();
    faults_.clear();
    setEnabled(false);
    setLines(false);
}

void Trace::clear()
{
    events_.clear();
    firstTransferId_ += transfers_.count();
    transfers_.clear();
}

void Trace::append(int board, VxSimEventKind kind, uint32_t addr, uint32_t value, uint16_t flags)
{
    VxSimEvent e;
    e.timeNs = clock_.now();
    e.board = board;
    e.kind = uint16_t(kind);
    e.flags = flags;
    e.addr = addr;
    e.value = value;
    events_.push(e);
}

void Trace::fault(int board, uint32_t code, std::string text)
{
    faults_.push(std::move(text));
    record(board, VXSIM_EV_FAULT, code, uint32_t(faults_.count() - 1));
}

Trace::TransferId Trace::openTransfer(int board)
{
    if (!enabled_)
        return 0;
    VxSimTransfer t;
    std::memset(&t, 0, sizeof t);
    t.startNs = clock_.now();
    t.board = board;
    t.endedBy = VXSIM_END_OPEN;
    transfers_.push(t);
    return firstTransferId_ + transfers_.count() - 1;
}

VxSimTransfer *Trace::find(TransferId id)
{
    if (id < firstTransferId_)
        return nullptr;
    return transfers_.at(size_t(id - firstTransferId_));
}

void Trace::addByte(TransferId id, uint8_t byte, bool acked)
{
    VxSimTransfer *t = find(id);
    // Bytes beyond the array's capacity are dropped and count stays at the limit.
    if (!t || t->count >= sizeof t->bytes)
        return;
    t->bytes[t->count] = byte;
    t->acked[t->count] = acked ? 1 : 0;
    ++t->count;
}

void Trace::closeTransfer(TransferId id, uint8_t endedBy)
{
    VxSimTransfer *t = find(id);
    if (!t)
        return;
    t->endNs = clock_.now();
    t->endedBy = endedBy;
}

} // namespace vxsim
