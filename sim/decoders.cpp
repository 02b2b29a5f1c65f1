/*
 * Computes the decoders' status from the board's video input afresh at each look, so no stored
 * copy can go stale, and leaves other registers to RegisterFileChip.
 */
#include "decoders.h"

namespace vxsim {

uint8_t StatusDecoder::peek(uint8_t reg) const
{
    return reg == statusRegister_ ? uint8_t(status() & ~statusLow_) : RegisterFileChip::peek(reg);
}

void StatusDecoder::poke(uint8_t reg, uint8_t value)
{
    if (reg != statusRegister_)
        RegisterFileChip::poke(reg, value);
}

uint8_t DecoderBa::status() const
{
    const Raster &r = video().raster();
    uint8_t v = video().decoderFlag() ? kFlag : 0;
    // An interlaced 625-line standard-definition signal gives 0x66, or 0x6E with the decoder flag
    // set.
    if (r.standardDefinition())
        v |= kLocked | (r.is625() ? k625 : 0) | (r.interlaced ? kInterlaced : 0);
    return v;
}

uint8_t Decoder40::status() const
{
    const Raster &r = video().raster();
    const bool locked = highDefinition_ ? r.present() : r.standardDefinition();
    return uint8_t((locked ? kLocked : 0) | (video().decoderFlag() ? kFlag : 0));
}

} // namespace vxsim
