/*
 * Models the incoming video signal as a function of clock time: fields are not counted as they
 * pass but derived from the time and the raster being received. raster_ is what arrives now, set_
 * what was last set; a fault raster hides set_ until it is lifted. The status word is built from
 * these, with line count and period replaced by fixed values where setCounts() gave them.
 */
#include "video_source.h"

#include <algorithm>

#include "vxsim.h"

namespace vxsim {

namespace {
constexpr uint64_t kNsPerSecond = 1000000000u;

uint32_t saturate(uint32_t value, unsigned bits)
{
    // Caps instead of wrapping: 11 bits hold at most 2047. bits must stay below 32 for the shift.
    return std::min(value, (1u << bits) - 1);
}
struct SourceRaster {
    int source;
    Raster raster;
};
const SourceRaster kSources[] = {
    {VXSIM_SOURCE_NONE, {0, 0, false}},     {VXSIM_SOURCE_625I, {625, 50, true}},
    {VXSIM_SOURCE_525I, {525, 60, true}},   {VXSIM_SOURCE_750P, {750, 60, false}},
    {VXSIM_SOURCE_1125I, {1125, 60, true}},
};
} // namespace

bool sourceRaster(int source, Raster &raster)
{
    for (const SourceRaster &s : kSources)
        if (s.source == source) {
            raster = s.raster;
            return true;
        }
    return false;
}

VideoSource::VideoSource(const Clock &clock) : clock_(clock)
{
    raster_.lines = 625;
    raster_.fieldsPerSecond = 50;
    raster_.interlaced = true;
    set_ = raster_;
}

void VideoSource::setCounts(int32_t lines, int32_t period)
{
    fixedLines_ = lines < 0 ? kMeasured : lines;
    fixedPeriod_ = period < 0 ? kMeasured : period;
}

void VideoSource::setRaster(const Raster &raster)
{
    // Remembered even during a fault, so that lifting the fault brings in the latest setting.
    set_ = raster;
    if (!faulted_)
        receive(raster);
}

void VideoSource::setFaultRaster(const Raster *raster)
{
    faulted_ = raster != nullptr;
    receive(raster ? *raster : set_);
}

void VideoSource::receive(const Raster &raster)
{
    if (raster == raster_)
        return;
    // Stored before the listener runs, so that it sees the new raster if it asks.
    raster_ = raster;
    if (listener_)
        listener_();
}

uint64_t VideoSource::fieldIndex() const
{
    return fieldIndexAt(clock_.now());
}

uint64_t VideoSource::fieldIndexAt(uint64_t t) const
{
    if (!present())
        return 0;
    // Rounds down: at 50 fields a second, 40 ms is the start of field 2.
    return t * raster_.fieldsPerSecond / kNsPerSecond;
}

uint64_t VideoSource::fieldStart(uint64_t k) const
{
    if (!present())
        return 0;
    const uint64_t rate = raster_.fieldsPerSecond;
    // Rounded up so that fieldIndexAt() of the result is k again. At 60 fields a second field 1
    // starts at 16666667 ns; one nanosecond earlier still counts as field 0.
    return (k * kNsPerSecond + rate - 1) / rate;
}

uint32_t VideoSource::fieldParity(uint64_t k) const
{
    return raster_.interlaced ? uint32_t(k & 1) : 0;
}

uint64_t VideoSource::frameOfField(uint64_t k) const
{
    return raster_.interlaced ? k / 2 : k;
}

uint32_t VideoSource::linesInField(uint64_t k) const
{
    if (!raster_.interlaced)
        return raster_.lines;
    // The even field takes the odd line: 625 lines split into 313 and 312.
    return fieldParity(k) == 0 ? (raster_.lines + 1) / 2 : raster_.lines / 2;
}

bool VideoSource::fieldBit() const
{
    return raster_.interlaced && (fieldIndex() & 1);
}

bool VideoSource::fieldToggle() const
{
    // Unlike fieldBit(), this alternates for progressive rasters too.
    return (fieldIndex() & 1) != 0;
}

/* hz / (lines * fields / (interlaced ? 2 : 1)), rounded half up. */
uint32_t VideoSource::linePeriod(uint64_t hz) const
{
    if (!present())
        return 0;
    const uint64_t num = hz * (raster_.interlaced ? 2 : 1);
    const uint64_t den = uint64_t(raster_.lines) * raster_.fieldsPerSecond;
    // Adding half the divisor rounds to nearest. For 625 lines, 50 fields, interlaced, and hz =
    // 1000000, it is 4031250 / 62500 = 64.
    const uint64_t ticks = (2 * num + den) / (2 * den);
    return uint32_t(std::min<uint64_t>(ticks, UINT32_MAX));
}

uint32_t VideoSource::lineCount() const
{
    if (fixedLines_ != kMeasured)
        return uint32_t(fixedLines_);
    return present() ? raster_.lines : 0;
}

uint32_t VideoSource::period(uint64_t hz) const
{
    return fixedPeriod_ != kMeasured ? uint32_t(fixedPeriod_) : linePeriod(hz);
}

uint32_t VideoSource::statusWord(StatusLayout layout) const
{
    const uint32_t flag = statusFlag() ? 1 : 0;
    const uint32_t f = fieldBit() ? 1 : 0;
    switch (layout) {
    case StatusLayout::Plain:
        // Period in bits 0-15, lines in 16-26; saturating keeps a large count from spilling into
        // the flags at 30 and 31.
        return saturate(period(kPlainCounterHz), 16) | saturate(lineCount(), 11) << 16 |
               flag << 30 | f << 31;
    case StatusLayout::PlainHd:
        return saturate(period(kPlainCounterHz), 16) | saturate(lineCount(), 12) << 16 |
               flag << 30 | f << 31;
    case StatusLayout::ProbedRgb:
        // The flags sit at the bottom here, with lines in bits 8-19 and the period in 20-31, where
        // it is capped at 4095.
        return f | (fieldToggle() ? 2u : 0u) | flag << 2 | saturate(lineCount(), 12) << 8 |
               saturate(period(kProbedCounterHz), 12) << 20;
    case StatusLayout::ProbedHd:
        return saturate(period(kPlainCounterHz), 16) | saturate(lineCount(), 12) << 16;
    }
    return 0;
}

} // namespace vxsim
