/*
 * The video signal at a board's input, and what the board measures of it.
 *
 * A raster is lines per frame, fields per second and interlaced or not
 * (no lines or no fields: no signal). Nothing is timed: every answer is
 * computed from the clock when it is asked, so fields pass as simulated
 * time passes, through sleeps and access costs alike.
 *
 *   field index  floor(now * fieldsPerSecond / 1 s)
 *   field bit F  index & 1 for an interlaced signal; 0 for a progressive
 *                one (one field kind) and with no signal
 *   toggle T     index & 1 while a signal is present (flips every field,
 *                or every frame of a progressive signal); 0 without
 *   line period  in ticks of the bridge's counter clock, rounded:
 *                hz / (lines * frames per second), where frames per
 *                second is fieldsPerSecond / 2 when interlaced; 0 without
 *
 * REG_STATUS layouts (StatusLayout), chosen by bridge variant and board:
 *   Plain      P bits 0-15 (10 MHz), L bits 16-26, status flag bit 30, F bit 31
 *   PlainHd    as Plain with L in bits 16-27
 *   ProbedRgb  F bit 0, T bit 1, status flag bit 2, L bits 8-19,
 *              Q bits 20-31 (14.75 MHz)
 *   ProbedHd   P bits 0-15 (10 MHz), L bits 16-27; nothing else
 * A count too large for its field reads as the field's maximum. Tests may
 * replace the measured L and line period by fixed counts.
 *
 * The two flags are inputs of the board that tests set: the status flag
 * (REG_STATUS) and the decoder flag (the decoders' status registers).
 */
#ifndef VXSIM_VIDEO_SOURCE_H
#define VXSIM_VIDEO_SOURCE_H

#include <cstdint>
#include <functional>
#include <vector>

#include "clock.h"

namespace vxsim {

struct Raster {
    uint32_t lines = 0;           /* per frame */
    uint32_t fieldsPerSecond = 0; /* fields (frames when progressive) */
    bool interlaced = false;

    bool present() const { return lines != 0 && fieldsPerSecond != 0; }
    /* The two standard-definition systems. */
    bool is625() const { return lines == 625 && fieldsPerSecond == 50; }
    bool is525() const { return lines == 525 && fieldsPerSecond == 60; }
    bool standardDefinition() const { return is625() || is525(); }
    bool operator==(const Raster &o) const
    {
        return lines == o.lines && fieldsPerSecond == o.fieldsPerSecond &&
               interlaced == o.interlaced;
    }
    bool operator!=(const Raster &o) const { return !(*this == o); }
};

/* The raster of a VXSIM_SOURCE_* code; false for an unknown code. */
bool sourceRaster(int source, Raster &raster);

enum class StatusLayout { Plain, PlainHd, ProbedRgb, ProbedHd };

class VideoSource {
public:
    static constexpr uint64_t kPlainCounterHz = 10000000;
    static constexpr uint64_t kProbedCounterHz = 14750000;
    /* Flags (VXSIM_VIDEO_*_FLAG in vxsim.h). */
    static constexpr uint32_t kStatusFlag = 1u << 0;
    static constexpr uint32_t kDecoderFlag = 1u << 1;
    static constexpr int32_t kMeasured = -1;

    /* 625 lines, 50 fields, interlaced; flags clear; counts measured. */
    explicit VideoSource(const Clock &clock);

    /* A change of raster is told to the listener (the board's DMA engine,
     * which loses the field it was receiving). */
    void setRaster(const Raster &raster);
    /* A fault at the input (vxsim.h, injected faults): the signal the
     * board receives in place of the one set, until cleared (nullptr),
     * which brings back the raster last set. */
    void setFaultRaster(const Raster *raster);
    void setRasterListener(std::function<void()> listener) { listener_ = std::move(listener); }
    const Raster &raster() const { return raster_; }
    bool present() const { return raster_.present(); }

    /* What the source shows: the colour bars, or a picture of 8-bit
     * R,G,B rows that fills the captured window (scaled to it, nearest
     * pixel); and whether each line carries the test picture's marker. */
    void setPicture(std::vector<uint8_t> rgb, uint32_t width, uint32_t height)
    {
        picture_ = std::move(rgb);
        pictureWidth_ = picture_.empty() ? 0 : width;
        pictureHeight_ = picture_.empty() ? 0 : height;
    }
    bool hasPicture() const { return !picture_.empty(); }
    const uint8_t *pictureRow(uint32_t y) const
    {
        return picture_.data() + size_t(y) * pictureWidth_ * 3;
    }
    uint32_t pictureWidth() const { return pictureWidth_; }
    uint32_t pictureHeight() const { return pictureHeight_; }
    void setMarker(bool on) { marker_ = on; }
    bool marker() const { return marker_; }

    void setFlags(uint32_t flags) { flags_ = flags; }
    bool statusFlag() const { return (flags_ & kStatusFlag) != 0; }
    bool decoderFlag() const { return (flags_ & kDecoderFlag) != 0; }

    /* Fixed counts in place of the measured ones; kMeasured (or any
     * negative value) restores the measurement. The period is in the
     * ticks of whichever line period field the layout shows. */
    void setCounts(int32_t lines, int32_t period);

    uint64_t fieldIndex() const;
    /* The same at time t, and the time field k starts: ceil(k * 1 s / rate).
     * Both 0 without a signal. */
    uint64_t fieldIndexAt(uint64_t t) const;
    uint64_t fieldStart(uint64_t k) const;
    /* Of field k: its parity (always 0 when progressive), the frame it
     * belongs to, and how many lines it carries (an interlaced frame's odd
     * line count gives the extra line to field parity 0). */
    uint32_t fieldParity(uint64_t k) const;
    uint64_t frameOfField(uint64_t k) const;
    uint32_t linesInField(uint64_t k) const;
    bool fieldBit() const;
    bool fieldToggle() const;
    /* Rounded line period in ticks of a counter clocked at hz. */
    uint32_t linePeriod(uint64_t hz) const;

    /* REG_STATUS as the bridge's measuring logic shows the signal now. */
    uint32_t statusWord(StatusLayout layout) const;

private:
    uint32_t lineCount() const;
    uint32_t period(uint64_t hz) const;
    void receive(const Raster &raster);

    const Clock &clock_;
    Raster raster_; /* what the board receives */
    Raster set_;    /* what was set; raster_ unless a fault replaces it */
    bool faulted_ = false;
    std::function<void()> listener_;
    uint32_t flags_ = 0;
    int32_t fixedLines_ = kMeasured;
    int32_t fixedPeriod_ = kMeasured;
    std::vector<uint8_t> picture_;
    uint32_t pictureWidth_ = 0;
    uint32_t pictureHeight_ = 0;
    bool marker_ = true;
};

} // namespace vxsim

#endif
