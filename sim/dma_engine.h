/*
 * The bridge's DMA engine: it receives the fields of the board's video
 * input and writes them into host memory.
 *
 * REG_CAPTURE_CTRL (a host write is stored, then acted on):
 *   bits 2, 3   one-shot: capture the next frame, its first field (bit 2)
 *               to REG_DMA_ADDR_A and its second (bit 3) to REG_DMA_ADDR_B;
 *               the bits then read as the busy state. Restarts whatever ran.
 *   bits 0, 1   continuous: frame after frame, first field (bit 0) to A and
 *               second (bit 1) to B, until a write clears both. Ignored in
 *               a write that also has a one-shot bit.
 *   bits 2..5   read as busy (all set) from the start until the last field
 *               is written, and for as long as continuous capture runs.
 *   A write with bits 0..3 clear stops the engine at once; the field it
 *   was receiving is not written.
 *
 * Timing: a frame is a field of parity 0 and the parity 1 field after it
 * (every field is a frame on a progressive signal). A capture begins with
 * the first frame that starts at or after the start; a field is written,
 * and raises its interrupt, at the end of its field period. Without a
 * signal nothing is captured and the engine stays busy until stopped; a
 * change of input loses the frame being received and the engine goes on
 * with the new signal's next frame.
 *
 * A field is written with the registers as they are when it is written:
 * its address register, the line skip (REG_DMA_PITCH bits 0..15), the
 * window and the pixel format from the committed indirect registers:
 *   plain bridge   0 H, 1 W, 2 V, 3 Ht: pixels and lines, bits 0..11
 *   probed bridge  1 = W << 8 | H, 2 = Ht << 8 | V, 8 bits each, counted
 *                  in the board's sampling units (board_types.cpp; an
 *                  SD board counts in ones, so it sees W modulo 256); a
 *                  field of 0 transfers nothing
 * Window line j is line V + j of the field, from pixel H; the transfer
 * ends with the field's last line, as on the bridge, so a window taller
 * than the field writes only the lines the field has. Each line is W
 * pixels, followed by the skip.
 * Pixel format, from indirect register 4:
 *   plain bridge   low byte 0x01, 0x15 Bgr24; 0x00, 0x14 Bgrx32;
 *                  0x17 Grey8; 0x16 Grey10; anything else Bgr24
 *   probed bridge  Grey8 by the board's grey bits (board_types.cpp: the
 *                  decoder boards bits 0..2 = 7, the others bit 4), else
 *                  bit 0 Bgr24 / Bgrx32
 * Lines that registered host memory does not hold are not written; each
 * such field leaves one VXSIM_FAULT_DMA.
 */
#ifndef VXSIM_DMA_ENGINE_H
#define VXSIM_DMA_ENGINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bridge.h"
#include "clock.h"
#include "host_memory.h"
#include "test_picture.h"
#include "ring.h"
#include "trace.h"
#include "video_source.h"

namespace vxsim {

struct DmaWindow {
    uint32_t hStart = 0, width = 0, vStart = 0, lines = 0; /* pixels and lines */
    PixelFormat format = PixelFormat::Bgr24;
};

class DmaEngine {
public:
    static constexpr uint32_t kContinuousFirst = 1u << 0;
    static constexpr uint32_t kContinuousSecond = 1u << 1;
    static constexpr uint32_t kOneShotFirst = 1u << 2;
    static constexpr uint32_t kOneShotSecond = 1u << 3;
    static constexpr uint32_t kBusyBits = 0x3Cu;
    static constexpr uint32_t kBothFields = 3u; /* field mask: bit 0 first, bit 1 second */

    DmaEngine(Bridge &bridge, VideoSource &video, int32_t boardType, Clock &clock,
              HostMemory &memory, Trace &trace, int board);
    ~DmaEngine();
    DmaEngine(const DmaEngine &) = delete;
    DmaEngine &operator=(const DmaEngine &) = delete;

    /* The bridge's hook: a host write of REG_CAPTURE_CTRL. */
    void controlWritten(uint32_t value);
    /* The video source's hook: the input changed. */
    void rasterChanged();
    /* Called after each field written: the board's interrupt request. */
    void setFieldSink(std::function<void()> sink) { fieldSink_ = std::move(sink); }

    /* What the interrupt service does to the engine. */
    void startOneShot(uint32_t fieldMask = kBothFields);
    void stop();

    bool busy() const { return run_ != Run::Idle; }

    /* Faults (vxsim.h, injected faults): busy bits stuck set, every field
     * written lateNs after its end, only the first `lines` lines of each
     * field's window written (negative: all). */
    void setStuckBusy(bool on);
    void setLateNs(uint64_t ns) { lateNs_ = ns; }
    void setPartialLines(int64_t lines) { partialLines_ = lines; }
    DmaWindow window() const;
    static DmaWindow decodeWindow(Bridge::Variant variant, int32_t boardType,
                                  const uint32_t (&indirect)[Bridge::kIndirectCount]);

    uint32_t fields() const { return fields_; }
    /* Where the last VXSIM_DMA_FIELD_LOG fields went (vxsim_dma_field_log). */
    const Ring<VxSimDmaField> &fieldLog() const { return fieldLog_; }
    uint32_t frames() const { return frames_; }

private:
    enum class Run { Idle, OneShot, Continuous };

    void start(Run run, uint32_t fieldMask);
    void cancelTimer();
    /* Receive the field of position_ that starts first at or after t:
     * any field for position 1, a frame's first for position 0. */
    void arm(uint64_t t);
    void fieldEnded();
    void writeField(uint64_t field, bool second);
    void renderPictureLine(uint8_t *out, const DmaWindow &w, uint32_t row, uint32_t rows);
    void setBusyBits();
    /* The last field position (0 first, 1 second) the mask captures. */
    unsigned lastPosition() const { return (fieldMask_ & 2) ? 1 : 0; }

    Bridge &bridge_;
    VideoSource &video_;
    int32_t boardType_;
    Clock &clock_;
    HostMemory &memory_;
    Trace &trace_;
    int board_;
    std::function<void()> fieldSink_;

    Run run_ = Run::Idle;
    uint32_t fieldMask_ = 0;
    unsigned position_ = 0; /* of the field being received in its frame */
    uint64_t field_ = 0;    /* source field index being received */
    Clock::TimerId timer_ = 0;
    uint32_t fields_ = 0;
    Ring<VxSimDmaField> fieldLog_{VXSIM_DMA_FIELD_LOG};
    uint32_t frames_ = 0;

    bool stuckBusy_ = false;
    uint64_t lateNs_ = 0;
    int64_t partialLines_ = -1;

    /* The bars of the last window, kept while its width and format stay. */
    std::vector<uint8_t> bars_;
    uint32_t barsWidth_ = 0;
    PixelFormat barsFormat_ = PixelFormat::Bgr24;
    std::unique_ptr<MarkerPainter> painter_; /* of the last window's format */
    std::vector<uint8_t> pictureLine_;
};

} // namespace vxsim

#endif
