// Code slots of the configuration EEPROM at 0xA0: 64 slots of 32 bits,
// slot s at byte addresses 4s..4s+3 (addresses wrap at 256, so slot 64 is
// slot 0). A code is stored inverted with its bytes in reverse order: a
// blank part (all 0xFF) and an all-zero one both read as code 0.
#include <cstdint>

#include "core/handle.h"
#include "hw/chips.h"
#include "vxtb23.h"

namespace {

// The stored byte order; reversing is its own inverse.
uint32_t PermuteBytes(uint32_t word) {
    return (word >> 24) | ((word >> 8) & 0x0000FF00u) | ((word << 8) & 0x00FF0000u) | (word << 24);
}

}  // namespace

extern "C" VXTB23_EXPORT int32_t VXAPI ReadProtCode(BoardHandle *handle, int32_t slot) {
    if (handle == nullptr) return 0;
    const uint32_t a = static_cast<uint32_t>(slot) * 4u;
    uint32_t raw = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t byte = static_cast<uint32_t>(ReceiveI2CByte(handle, kEeprom, (a + i) & 0xFF));
        raw |= (byte & 0xFF) << (8 * i);
    }
    if (raw == 0) return 0;
    return static_cast<int32_t>(~PermuteBytes(raw));
}

extern "C" VXTB23_EXPORT int32_t VXAPI WriteProtCode(BoardHandle *handle, int32_t slot, int32_t code) {
    if (handle == nullptr) return 0;
    const uint32_t stored = PermuteBytes(~static_cast<uint32_t>(code));
    const uint32_t a = static_cast<uint32_t>(slot) * 4u;
    // One transaction per byte: each closing stop waits out the write cycle.
    for (uint32_t i = 0; i < 4; ++i) SendI2CByte(handle, kEeprom, (a + i) & 0xFF, (stored >> (8 * i)) & 0xFF);
    return static_cast<int32_t>(~PermuteBytes(stored));
}
