// Status block values shared by open and capture start.
#ifndef VXTB23_CORE_STATUS_BLOCK_H
#define VXTB23_CORE_STATUS_BLOCK_H

#include <cstdint>

#include "vxtb23.h"

constexpr int16_t kStatusBlockId = 1006;

// Scan modes 1 and 3 (and unknown modes above 5) deliver two fields per frame.
inline uint16_t ScanModeInterlaced(int32_t scanMode) {
    const uint32_t m = static_cast<uint32_t>(scanMode);
    return (m == 1 || m == 3 || m > 5) ? 1 : 0;
}

inline int16_t StatusSlotId(const BoardInfo *board) {
    return static_cast<int16_t>(((board->pciAddress >> 1) & 0xF0) | (board->slotNibble & 0x0F));
}

#endif
