// The RGB digitizer at 0x98, every operation on it: the start-up, the
// channels' brightness and contrast, the sampling clock band and the PLL
// divider. chipShadow mirrors it on the boards that carry it.
#include <cstring>

#include "frontend/frontend.h"
#include "vxbus.h"

namespace {

constexpr unsigned kDigitizerRegs = 15;

// RGB digitizer, registers 0 to 14: three channel groups of three, then
// the sampling PLL and clamp set-up.
const uint8_t DigitizerInit[kDigitizerRegs] = {
    0x7F, 0x32, 0x00, 0x7F, 0x32, 0x00, 0x7F, 0x32, 0x00, 0xE3, 0x61, 0xD8, 0x00, 0x00, 0xD8,
};

}  // namespace

void InitDigitizer(BoardHandle *handle) {
    memcpy(handle->chipShadow, DigitizerInit, kDigitizerRegs);
    for (unsigned reg = 0; reg < kDigitizerRegs; ++reg)
        SendI2CByte(handle, kDigitizer, static_cast<int32_t>(reg), DigitizerInit[reg]);
}

// One digitizer channel c: brightness in register 3c, contrast (halved)
// in register 3c + 1.
void SetDigitizerChannel(BoardHandle *handle, bool brightness, uint32_t channel, int32_t value) {
    const bool contrast = !brightness;
    const int reg = static_cast<int>(DIG_CHANNEL_REGS * channel) + (contrast ? DIG_CONTRAST : DIG_BRIGHTNESS);
    const uint32_t data = contrast ? static_cast<uint32_t>(static_cast<int16_t>(value & 0xFFFF) >> 1) & 0xFF
                                   : static_cast<uint32_t>(value) & 0xFF;
    handle->chipShadow[reg] = static_cast<uint8_t>(data);
    SendI2CByte(handle, kDigitizer, reg, static_cast<int32_t>(data & 0xFF));
}

// The sampling clock band: register 10 bits 3-7 and the PLL charge
// settings in register 9.
void SetDigitizerClockBand(BoardHandle *handle, uint32_t band) {
    uint8_t &reg9 = handle->chipShadow[DIG_PLL_CHARGE];
    uint8_t &reg10 = handle->chipShadow[DIG_PLL_BAND];
    reg10 = static_cast<uint8_t>((reg10 & ~0x18) | (band << 3));
    switch (band) {
    case 1:
        reg10 = static_cast<uint8_t>((reg10 & ~0xE0) | 0x60);
        reg9 = static_cast<uint8_t>((reg9 & ~0x04) | 0x23);
        break;
    case 2:
        reg10 = static_cast<uint8_t>((reg10 & ~0xE0) | 0xA0);
        reg9 = static_cast<uint8_t>((reg9 & ~0x22) | 0x05);
        break;
    case 3:
        reg10 = static_cast<uint8_t>((reg10 & ~0xE0) | 0xC0);
        reg9 = static_cast<uint8_t>((reg9 & ~0x20) | 0x07);
        break;
    default: break;
    }
    SendI2CByte(handle, kDigitizer, DIG_PLL_CHARGE, reg9);
    SendI2CByte(handle, kDigitizer, DIG_PLL_BAND, reg10);
}

void StoreDigitizerDivider(BoardHandle *handle, uint32_t n) {
    uint8_t *shadow = handle->chipShadow;
    shadow[DIG_PLL_DIVIDER_LSB] = static_cast<uint8_t>((shadow[DIG_PLL_DIVIDER_LSB] & ~0x40) | ((n & 1) << 6));
    shadow[DIG_PLL_DIVIDER] = static_cast<uint8_t>((n >> 1) & 0xFF);
    shadow[DIG_PLL_BAND] = static_cast<uint8_t>((shadow[DIG_PLL_BAND] & ~0x07) | ((n >> 9) & 0x07));
}

void SendDigitizerPll(BoardHandle *handle) {
    const uint8_t *shadow = handle->chipShadow;
    // The divider's middle byte goes twice, the second time last.
    for (int32_t reg = DIG_PLL_BAND; reg <= DIG_PLL_LAST; ++reg) SendI2CByte(handle, kDigitizer, reg, shadow[reg]);
    SendI2CByte(handle, kDigitizer, DIG_PLL_DIVIDER, shadow[DIG_PLL_DIVIDER]);
}
