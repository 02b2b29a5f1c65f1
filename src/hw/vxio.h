// Register access of one board through the platform library.
#ifndef VXTB23_HW_VXIO_H
#define VXTB23_HW_VXIO_H

#include <cstdint>

#include "core/handle.h"
#include "vxbus.h"

inline uint32_t RegRead(const BoardHandle *handle, uint32_t offset) {
    return Mem_ReadMapReg(handle->board->regBase + offset);
}

inline void RegWrite(const BoardHandle *handle, uint32_t offset, uint32_t value) {
    Mem_WriteMapReg(handle->board->regBase + offset, value);
}

#endif
