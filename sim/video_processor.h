/*
 * The video processor at 0xC0 (type 4101): four pages of 256 registers.
 * Register 255 is the page select, the same register whatever the page: a
 * write selects page value & 3 until 255 is written again, a read returns
 * the value last written (0 at power-on). Every other register is one of
 * the selected page. The register pointer works as in any register file,
 * so a burst fills consecutive registers of one page; one that runs on
 * past 254 writes the page select.
 */
#ifndef VXSIM_VIDEO_PROCESSOR_H
#define VXSIM_VIDEO_PROCESSOR_H

#include <array>
#include <cstdint>

#include "regfile_chip.h"

namespace vxsim {

class VideoProcessor : public RegisterFileChip {
public:
    static constexpr uint8_t kAddress = 0xC0;
    static constexpr uint8_t kPageSelect = 255;
    static constexpr int kPages = 4;

    VideoProcessor() : RegisterFileChip(kAddress) {}

    int page() const { return select_ & (kPages - 1); }
    /* Register reg of any page (255: the page select). */
    uint8_t peekPage(int page, uint8_t reg) const
    {
        return reg == kPageSelect ? select_ : pages_[size_t(page)][reg];
    }

    /* The selected page, as the bus sees it. */
    uint8_t peek(uint8_t reg) const override { return peekPage(page(), reg); }
    void poke(uint8_t reg, uint8_t value) override
    {
        if (reg == kPageSelect)
            select_ = value;
        else
            pages_[size_t(page())][reg] = value;
    }

protected:
    uint8_t readRegister(uint8_t reg) override { return peek(reg); }
    void writeRegister(uint8_t reg, uint8_t value) override { poke(reg, value); }

private:
    std::array<std::array<uint8_t, 256>, kPages> pages_{};
    uint8_t select_ = 0;
};

} // namespace vxsim

#endif
