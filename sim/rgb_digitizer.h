/*
 * The RGB digitizer at 0x98 (types 4201, 4202 and any other type code): a
 * register file whose PLL divider N, the sampling clocks per line, is
 * spread over three registers:
 *   N bits 9-11  register 10 bits 0-2
 *   N bits 1-8   register 11
 *   N bit 0      register 12 bit 6
 */
#ifndef VXSIM_RGB_DIGITIZER_H
#define VXSIM_RGB_DIGITIZER_H

#include <cstdint>

#include "regfile_chip.h"

namespace vxsim {

class RgbDigitizer : public RegisterFileChip {
public:
    static constexpr uint8_t kAddress = 0x98;

    RgbDigitizer() : RegisterFileChip(kAddress) {}

    /* 12 bits. */
    uint32_t pllDivider() const
    {
        return uint32_t(regs_[10] & 0x07) << 9 | uint32_t(regs_[11]) << 1 |
               uint32_t(regs_[12] >> 6 & 1);
    }
};

} // namespace vxsim

#endif
