// The handles this module has returned and not yet freed.
//
// The host stores the handle of a record in BoardInfo.ownerHandle, and the
// raster geometry works on the record alone, so it calls back through that
// field. The module never writes it: during an open it still holds 0, the
// freed handle of an earlier open of the same record, or whatever the host
// left there. A value is therefore used only when it is a live handle
// opened for that very record; it is compared against this table and
// never dereferenced otherwise.
//
// Fixed slots and compare-and-swap: no allocation and no lock, and opens
// and closes of different boards on different threads do not disturb each
// other. The table holds kOpenHandleSlots handles; one opened while all are
// taken is not entered, and fails safe: a call on that handle still finds
// it as its own record's owner (the caller's handle is live while its call
// runs), and only another handle of the same record would not.
#include <atomic>

#include "core/handle.h"

namespace {

// A slot holds a handle and the record it was opened for, so that a
// lookup never has to read through a handle another thread may be freeing.
struct OpenHandle {
    std::atomic<BoardHandle *> handle;
    std::atomic<const BoardInfo *> board;
};
constexpr int kOpenHandleSlots = 256;
OpenHandle openHandles[kOpenHandleSlots];

}  // namespace

void RegisterOpenHandle(BoardHandle *handle) {
    for (OpenHandle &slot : openHandles) {
        BoardHandle *expected = nullptr;
        if (slot.handle.compare_exchange_strong(expected, handle)) {
            slot.board.store(handle->board);
            return;
        }
    }
}

void UnregisterOpenHandle(BoardHandle *handle) {
    for (OpenHandle &slot : openHandles) {
        if (slot.handle.load() != handle) continue;
        slot.board.store(nullptr);
        slot.handle.store(nullptr);
        return;
    }
}

BoardHandle *OwnerHandleOf(const BoardInfo *board, const BoardHandle *caller) {
    BoardHandle *candidate = board->ownerHandle;
    if (candidate == nullptr) return nullptr;
    if (candidate == caller && caller->board == board && caller->openComplete == 1) return candidate;
    for (const OpenHandle &slot : openHandles)
        if (slot.handle.load() == candidate && slot.board.load() == board) return candidate;
    return nullptr;
}
