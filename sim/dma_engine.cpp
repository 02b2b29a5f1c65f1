/*
 * Turns capture commands into fields written to host memory, in step with the video source.
 * controlWritten or startOneShot begins a run, arm picks the next whole field and sets a timer for
 * its end, and fieldEnded writes that field and arms the following one until the run is over.
 * run_, position_ and timer_ carry the state between these steps. No more than one timer may be
 * pending, so a restart cancels the old one first. The busy bits in REG_CAPTURE_CTRL are refreshed
 * whenever the run state changes.
 */
#include "dma_engine.h"

#include "board_types.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vxsim {

namespace {
constexpr uint32_t kPlainWindowMask = 0xFFFu;
constexpr uint32_t kPitchSkipMask = 0xFFFFu;
// Traced as the field number when a run starts without a signal and so has no field armed.
constexpr uint32_t kNoField = 0xFFFFFFFFu;
} // namespace

DmaEngine::DmaEngine(Bridge &bridge, VideoSource &video, int32_t boardType, Clock &clock,
                     HostMemory &memory, Trace &trace, int board)
    : bridge_(bridge), video_(video), boardType_(boardType), clock_(clock), memory_(memory),
      trace_(trace), board_(board)
{}

DmaEngine::~DmaEngine()
{
    // The timer's callback holds this pointer, so a pending timer must not outlive the engine.
    cancelTimer();
}

void DmaEngine::cancelTimer()
{
    if (timer_)
        clock_.cancel(timer_);
    // 0 is never a valid timer id, so it marks that none is pending.
    timer_ = 0;
}

/* ---- Control ------------------------------------------------------------------ */

void DmaEngine::controlWritten(uint32_t value)
{
    // The shift brings the one-shot bits to the layout of fieldMask_, where bit 0 stands for
    // position 0 and bit 1 for position 1. One-shot bits win over continuous ones in the same
    // word, and restart a run already under way.
    const uint32_t oneShot = (value & (kOneShotFirst | kOneShotSecond)) >> 2;
    const uint32_t continuous = value & (kContinuousFirst | kContinuousSecond);
    if (oneShot)
        start(Run::OneShot, oneShot);
    else if (continuous && run_ == Run::Continuous)
        fieldMask_ = continuous; /* already running: only the fields change */
    else if (continuous)
        start(Run::Continuous, continuous);
    else
        stop();
    // Needed here as well as in start and stop, because a change of fields in a running capture,
    // or a stop while idle, passes through neither refresh.
    setBusyBits(); /* whatever the write put in bits 2..5 */
}

void DmaEngine::startOneShot(uint32_t fieldMask)
{
    start(Run::OneShot, fieldMask & kBothFields);
}

void DmaEngine::start(Run run, uint32_t fieldMask)
{
    cancelTimer();
    run_ = run;
    fieldMask_ = fieldMask;
    position_ = 0;
    arm(clock_.now());
    const uint32_t bits = run == Run::OneShot ? fieldMask << 2 : fieldMask;
    // timer_ is nonzero here only if arm found a signal, so field_ is traced only when it has just
    // been set.
    trace_.record(board_, VXSIM_EV_DMA_START, bits, timer_ ? uint32_t(field_) : kNoField);
    setBusyBits();
}

void DmaEngine::stop()
{
    if (run_ == Run::Idle)
        return;
    cancelTimer();
    run_ = Run::Idle;
    trace_.record(board_, VXSIM_EV_DMA_STOP);
    setBusyBits();
}

void DmaEngine::setBusyBits()
{
    // A stuck-busy fault changes what the host sees, not run_, so captures go on as usual beneath
    // it.
    bridge_.setCaptureCtrlBits(kBusyBits, run_ != Run::Idle || stuckBusy_ ? kBusyBits : 0);
}

void DmaEngine::setStuckBusy(bool on)
{
    stuckBusy_ = on;
    setBusyBits();
}

/* ---- Field timing --------------------------------------------------------------- */

void DmaEngine::arm(uint64_t t)
{
    // The run stays active without a timer; rasterChanged arms it again.
    if (!video_.present())
        return; /* waits for a signal */
    // A field that began before t is already partly gone, so the next one is taken; one starting
    // exactly at t still counts. With fields starting at 0, 20 and 40 ms and t at 25 ms, field 1
    // is passed over for field 2.
    uint64_t k = video_.fieldIndexAt(t);
    if (video_.fieldStart(k) < t)
        ++k;
    if (position_ == 0 && video_.fieldParity(k) != 0)
        ++k; /* a frame begins with its parity 0 field */
    field_ = k;
    // The end of field k is the start of field k + 1; lateNs_ delays the transfer beyond it.
    timer_ = clock_.schedule(video_.fieldStart(k + 1) + lateNs_, [this] {
        // This timer has fired, so its id is dropped before fieldEnded may store a new one.
        timer_ = 0;
        fieldEnded();
    });
}

void DmaEngine::rasterChanged()
{
    if (run_ == Run::Idle)
        return;
    // The old timer was set by the former raster's timing. The run begins again at position 0,
    // giving up a frame that was half done.
    cancelTimer();
    position_ = 0;
    arm(clock_.now());
}

void DmaEngine::fieldEnded()
{
    const unsigned position = position_;
    // A field outside the mask still takes its turn: with mask 2, position 0 passes without a
    // write and position 1 is captured.
    const bool capture = (fieldMask_ >> position) & 1;
    if (capture) {
        writeField(field_, position == 1);
        ++fields_;
        if (position == lastPosition())
            ++frames_;
    }
    if (run_ == Run::OneShot && position == lastPosition()) {
        run_ = Run::Idle;
        setBusyBits();
        trace_.record(board_, VXSIM_EV_DMA_DONE, 0, frames_);
    } else {
        position_ ^= 1;
        // Arms from the nominal start of the next field, not from now(): with lateNs_ above 0 the
        // clock is already past that start, and arm would skip the field.
        arm(video_.fieldStart(field_ + 1));
    }
    // Called last, so the sink finds the run state, the busy bits and the next timer settled.
    if (capture && fieldSink_)
        fieldSink_();
}

/* ---- Window and pixel format ------------------------------------------------------- */

DmaWindow DmaEngine::decodeWindow(Bridge::Variant variant, int32_t boardType,
                                  const uint32_t (&indirect)[Bridge::kIndirectCount])
{
    DmaWindow w;
    const uint32_t control = indirect[4];
    if (variant == Bridge::Variant::Plain) {
        w.hStart = indirect[0] & kPlainWindowMask;
        w.width = indirect[1] & kPlainWindowMask;
        w.vStart = indirect[2] & kPlainWindowMask;
        w.lines = indirect[3] & kPlainWindowMask;
        // The low byte alone selects the format; higher bits of the control word are ignored.
        switch (control & 0xFF) {
        case 0x00:
        case 0x14:
            w.format = PixelFormat::Bgrx32;
            break;
        case 0x17:
            w.format = PixelFormat::Grey8;
            break;
        case 0x16:
            w.format = PixelFormat::Grey10;
            break;
        default: /* 0x01, 0x15 and unknown codes */
            w.format = PixelFormat::Bgr24;
            break;
        }
        return w;
    }
    const VxSimBoardType &type = vxsim::boardType(boardType);
    const uint32_t hUnit = type.probedHUnit, vUnit = type.probedVUnit;
    /* The width and height counters are loaded with their 8-bit field and
     * tested for zero before each unit: a field of 0 transfers nothing. */
    w.hStart = (indirect[1] & 0xFF) * hUnit;
    // The register counts in units of the board type: with a unit of 4, a field of 0xB4 (180)
    // means 720 pixels.
    w.width = ((indirect[1] >> 8) & 0xFF) * hUnit;
    w.vStart = (indirect[2] & 0xFF) * vUnit;
    w.lines = ((indirect[2] >> 8) & 0xFF) * vUnit;
    // The grey test comes first, so bit 0 chooses between the two colour formats only when grey is
    // not selected.
    const bool grey = (control & type.probedGreyMask) == type.probedGreyBits;
    if (grey)
        w.format = PixelFormat::Grey8;
    else
        w.format = (control & 1) ? PixelFormat::Bgr24 : PixelFormat::Bgrx32;
    return w;
}

DmaWindow DmaEngine::window() const
{
    // Read anew for each field as it is written, so a value latched while a field is running
    // already applies to that field.
    uint32_t indirect[Bridge::kIndirectCount];
    for (int i = 0; i < Bridge::kIndirectCount; ++i)
        indirect[i] = bridge_.indirect(i);
    return decodeWindow(bridge_.variant(), boardType_, indirect);
}

/* ---- Writing a field ------------------------------------------------------------------ */

/* The source's picture fills the window: row `row` of `rows` window rows
 * (both fields' lines of a frame), nearest pixel. */
void DmaEngine::renderPictureLine(uint8_t *out, const DmaWindow &w, uint32_t row, uint32_t rows)
{
    const uint32_t pw = video_.pictureWidth();
    const uint32_t ph = video_.pictureHeight();
    // The product is 64 bits wide so that it cannot overflow. Row 100 of 240 window rows takes row
    // 200 of a 480-row picture.
    const uint8_t *src = video_.pictureRow(uint32_t(uint64_t(row) * ph / (rows ? rows : 1)) % ph);
    pictureLine_.resize(size_t(w.width) * 3);
    for (uint32_t x = 0; x < w.width; ++x) {
        const uint8_t *p = src + size_t(uint64_t(x) * pw / w.width) * 3;
        pictureLine_[3 * x] = p[0];
        pictureLine_[3 * x + 1] = p[1];
        pictureLine_[3 * x + 2] = p[2];
    }
    TestPicture::renderRgb(out, w.format, pictureLine_.data(), w.width);
}

void DmaEngine::writeField(uint64_t field, bool second)
{
    const DmaWindow w = window();
    const uint32_t bpp = bytesPerPixel(w.format);
    // The buffer follows the position in the frame, not the field's parity. peek leaves the
    // register model undisturbed.
    const uint32_t address = bridge_.peek(second ? reg::DmaAddrB : reg::DmaAddrA);
    const uint32_t lineBytes = w.width * bpp;
    // REG_DMA_PITCH holds the bytes skipped after a line, not the whole stride: 720 pixels of 3
    // bytes with a skip of 400 give 2160 + 400 = 2560.
    const uint64_t stride = uint64_t(lineBytes) + (bridge_.peek(reg::DmaPitch) & kPitchSkipMask);

    // The bars are the same on each line, so one rendered line is kept and copied until the width
    // or format changes.
    if (w.width != barsWidth_ || w.format != barsFormat_ || bars_.size() != lineBytes) {
        bars_.resize(lineBytes);
        TestPicture::renderBars(bars_.data(), w.format, w.width);
        barsWidth_ = w.width;
        barsFormat_ = w.format;
    }
    if (!painter_ || painter_->format() != w.format)
        painter_.reset(new MarkerPainter(w.format));

    const bool interlaced = video_.raster().interlaced;
    const uint32_t fieldLines = video_.linesInField(field);
    LineTag tag;
    tag.frame = uint32_t(video_.frameOfField(field));
    tag.field = video_.fieldParity(field);
    /* The transfer ends with the field's last line, however tall the
     * window: window line j is field line vStart + j. A window of no
     * width transfers no line at all. A partial-field fault cuts it
     * shorter still. */
    uint32_t lines = w.vStart >= fieldLines || lineBytes == 0
                         ? 0
                         : std::min<uint32_t>(w.lines, fieldLines - w.vStart);
    // A negative partialLines_ means no cut. With 0 no line is written, yet the field is still
    // traced and logged.
    if (partialLines_ >= 0)
        lines = uint32_t(std::min<int64_t>(partialLines_, lines));
    uint32_t dropped = 0;
    uint64_t firstDropped = 0;
    /* One check for the field when the buffers hold all of its span;
     * otherwise line by line, which writes the lines they do hold. */
    const bool spanHeld =
        lines > 0 && memory_.covers(address, (lines - 1) * stride + lineBytes, board_);
    for (uint32_t j = 0; j < lines; ++j) {
        const uint64_t at = address + j * stride;
        if (!spanHeld && !memory_.covers(at, lineBytes, board_)) {
            // The first missing address is kept for the one fault reported after the loop; later
            // lines are still tried.
            if (dropped++ == 0)
                firstDropped = at;
            continue;
        }
        uint8_t *line = memory_.pointer(at, lineBytes, board_);
        const uint32_t sourceLine = w.vStart + j;
        tag.line = interlaced ? 2 * sourceLine + tag.field : sourceLine;
        // The picture is scaled to the window, so its row comes from j, while the marker's tag
        // above uses the line within the source field.
        if (video_.hasPicture())
            renderPictureLine(line, w, interlaced ? 2 * j + tag.field : j,
                              interlaced ? 2 * w.lines : w.lines);
        else
            std::memcpy(line, bars_.data(), lineBytes);
        // Drawn after the background, which would otherwise overwrite it.
        if (video_.marker())
            painter_->draw(line, w.width, tag);
    }

    const uint16_t flags =
        uint16_t((second ? VXSIM_F_DMA_SECOND : 0) | (tag.field ? VXSIM_F_DMA_ODD : 0));
    // The byte count covers the lines attempted, including those dropped; notWritten in the log
    // tells how many were lost.
    trace_.record(board_, VXSIM_EV_DMA_FIELD, address, lines * lineBytes, flags);
    VxSimDmaField logged;
    logged.timeNs = clock_.now();
    logged.address = address;
    logged.lines = lines;
    logged.lineBytes = lineBytes;
    logged.stride = uint32_t(stride);
    logged.notWritten = dropped;
    logged.flags = flags;
    logged.reserved = 0;
    fieldLog_.push(logged);
    if (dropped) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "DMA write of %u bytes at bus address 0x%08llX by board %d is outside every "
                      "host buffer: %u of %u lines of the field to REG_DMA_ADDR_%c not written",
                      unsigned(lineBytes), static_cast<unsigned long long>(firstDropped), board_,
                      unsigned(dropped), unsigned(lines), second ? 'B' : 'A');
        trace_.fault(board_, VXSIM_FAULT_DMA, text);
    }
}

} // namespace vxsim
