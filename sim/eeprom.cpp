/*
 * Carries bus transactions to and from the cell array. Written bytes collect in page_, with
 * pageValid_ marking the slots filled, and stop() commits them. start() and restart() clear those
 * marks, so bytes of an abandoned write never reach the cells.
 */
#include "eeprom.h"

namespace vxsim {

Eeprom::Eeprom(const Clock &clock) : clock_(clock)
{
    cells_.fill(0xFF);
}

bool Eeprom::start(bool isRead)
{
    if (busy())
        return false;
    writing_ = !isRead;
    havePointer_ = false;
    pageValid_ = 0;
    return true;
}

bool Eeprom::write(uint8_t byte)
{
    if (!havePointer_) {
        pointer_ = byte;
        havePointer_ = true;
        return true;
    }
    // The page is fixed by the first data byte. From pointer 0x0E the base is 0x08, and bytes go
    // to slots 6, 7, then 0.
    if (pageValid_ == 0)
        pageBase_ = uint8_t(pointer_ & ~(kPageSize - 1));
    const unsigned slot = pointer_ & (kPageSize - 1);
    page_[slot] = byte;
    pageValid_ = uint8_t(pageValid_ | 1u << slot);
    pointer_ = uint8_t(pageBase_ | ((slot + 1) & (kPageSize - 1)));
    return true;
}

uint8_t Eeprom::read()
{
    return cells_[pointer_++];
}

void Eeprom::stop()
{
    if (writing_ && pageValid_ != 0 && !writeProtected_) {
        // Unfilled slots keep their old cell values.
        for (unsigned i = 0; i < kPageSize; ++i)
            if (pageValid_ & (1u << i))
                cells_[pageBase_ | i] = page_[i];
        busyUntil_ = clock_.now() + writeCycleNs_;
    }
    pageValid_ = 0;
    writing_ = false;
}

void Eeprom::restart()
{
    pageValid_ = 0;
    writing_ = false;
}

void Eeprom::setContentFault(Content content, uint32_t seed)
{
    if (content == Content::None) {
        if (contentFaulted_)
            cells_ = goodCells_;
        contentFaulted_ = false;
        return;
    }
    // Saved only on the first fault, so Blank followed by Corrupt still restores the original
    // content.
    if (!contentFaulted_)
        goodCells_ = cells_;
    contentFaulted_ = true;
    if (content == Content::Blank) {
        cells_.fill(0xFF);
        return;
    }
    uint32_t x = seed * 2654435761u + 1; /* xorshift32, never 0 */
    if (x == 0)
        x = 1;
    for (uint8_t &c : cells_) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = uint8_t(x >> 24);
    }
}

unsigned Eeprom::buffered() const
{
    unsigned n = 0;
    for (unsigned i = 0; i < kPageSize; ++i)
        n += (pageValid_ >> i) & 1u;
    return n;
}

} // namespace vxsim
