/*
 * The video decoders: register files whose status register follows the
 * signal at the board's input. The status register is read-only; a write
 * to it is taken and dropped, and it never reads back.
 *
 * DecoderBa (0xBA, types 4101 and 4102), status register 0x81:
 *   bits 1 and 2  locked
 *   bit 3         decoder flag
 *   bit 5         a 625-line / 50-field signal (clear for 525 / 60)
 *   bit 6         interlaced
 *   It locks to the standard-definition systems only: 625 lines at 50
 *   fields or 525 lines at 60 fields. Unlocked, bits 1, 2, 5 and 6 read 0.
 *
 * Decoder40 (0x40, types 4103, 4104 and 4105), status register 16:
 *   bit 0  locked
 *   bit 2  decoder flag
 *   The 4103's part locks to standard definition only; the HD part of
 *   4104 and 4105 locks to any signal.
 *
 * Other bits read 0. Locking is immediate. A test may hold chosen status
 * bits low whatever the signal (setStatusLow): a real decoder raises its
 * two lock bits one after the other, and may hold one without the other.
 */
#ifndef VXSIM_DECODERS_H
#define VXSIM_DECODERS_H

#include <cstdint>

#include "regfile_chip.h"
#include "video_source.h"

namespace vxsim {

/* A register file with one read-only status register. */
class StatusDecoder : public RegisterFileChip {
public:
    StatusDecoder(uint8_t address, uint8_t statusRegister, const VideoSource &video)
        : RegisterFileChip(address), statusRegister_(statusRegister), video_(video)
    {}

    uint8_t statusRegister() const { return statusRegister_; }
    virtual uint8_t status() const = 0;
    /* Status bits read as 0 whatever the signal (default none). */
    void setStatusLow(uint8_t bits) { statusLow_ = bits; }

    uint8_t peek(uint8_t reg) const override;
    void poke(uint8_t reg, uint8_t value) override;

protected:
    uint8_t readRegister(uint8_t reg) override { return peek(reg); }
    void writeRegister(uint8_t reg, uint8_t value) override { poke(reg, value); }

    const VideoSource &video() const { return video_; }

private:
    uint8_t statusRegister_;
    const VideoSource &video_;
    uint8_t statusLow_ = 0;
};

class DecoderBa : public StatusDecoder {
public:
    static constexpr uint8_t kAddress = 0xBA;
    static constexpr uint8_t kStatusRegister = 0x81;
    static constexpr uint8_t kLocked = 0x06;
    static constexpr uint8_t kFlag = 0x08;
    static constexpr uint8_t k625 = 0x20;
    static constexpr uint8_t kInterlaced = 0x40;

    explicit DecoderBa(const VideoSource &video) : StatusDecoder(kAddress, kStatusRegister, video)
    {}
    uint8_t status() const override;
};

class Decoder40 : public StatusDecoder {
public:
    static constexpr uint8_t kAddress = 0x40;
    static constexpr uint8_t kStatusRegister = 16;
    static constexpr uint8_t kLocked = 0x01;
    static constexpr uint8_t kFlag = 0x04;

    Decoder40(const VideoSource &video, bool highDefinition)
        : StatusDecoder(kAddress, kStatusRegister, video), highDefinition_(highDefinition)
    {}
    uint8_t status() const override;

private:
    bool highDefinition_;
};

} // namespace vxsim

#endif
