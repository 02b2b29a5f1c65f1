// Status block values shared by open and capture start.
#ifndef VXTB23_CORE_STATUS_BLOCK_H
#define VXTB23_CORE_STATUS_BLOCK_H

#include <cstdint>

#include "core/values.h"
#include "vxtb23.h"

constexpr int16_t kStatusBlockId = 1006;

inline int16_t StatusSlotId(const BoardInfo *board) {
    return static_cast<int16_t>(((board->pciAddress >> 1) & 0xF0) | (board->slotNibble & 0x0F));
}

#endif
