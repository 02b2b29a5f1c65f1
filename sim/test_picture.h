/*
 * The test picture of the simulated video source: eight colour bars at
 * 75 %, and at the start of every line a marker naming it: the source
 * frame number (24 bits, counted from clock time 0), the field parity and
 * the line of the frame. The generator runs locked to the board's capture
 * window horizontally: whatever the window's start and width, the marker
 * starts at its first pixel and the bars fill the rest of the line, so
 * every capture shows the whole picture. Vertically the lines are the raster's own.
 *
 * Marker: 48 cells of 2 pixels, each full black or full white, most
 * significant bit first: sync 1100101 (7), frame (24), field parity (1),
 * frame line (12), check (4: the XOR of the nibbles of the 37 data bits,
 * XOR 0xA). Being black or white only, it reads the same in every pixel
 * layout; bars at 75 % never read as a cell.
 *
 * Pixel layouts (what the DMA engine writes):
 *   Bgr24   3 bytes: B, G, R
 *   Bgrx32  4 bytes: B, G, R, 0
 *   Grey8   1 byte: luma Y = (299 R + 587 G + 114 B) / 1000
 *   Grey10  2 bytes, little endian: Y * 1023 / 255 in bits 0-9, bits 10-15 zero
 */
#ifndef VXSIM_TEST_PICTURE_H
#define VXSIM_TEST_PICTURE_H

#include <cstdint>
#include <vector>

namespace vxsim {

enum class PixelFormat { Bgr24, Bgrx32, Grey8, Grey10 };
uint32_t bytesPerPixel(PixelFormat format);

struct LineTag {
    uint32_t frame = 0; /* modulo 2^24 */
    uint32_t field = 0;
    uint32_t line = 0; /* modulo 2^12 */
};

class TestPicture {
public:
    static constexpr uint32_t kCellPixels = 2;
    static constexpr uint32_t kCells = 48;
    static constexpr uint32_t kMarkerPixels = kCells * kCellPixels;
    static constexpr uint32_t kBars = 8;
    static constexpr uint8_t kBarLevel = 191;

    /* The bars of a line `width` pixels wide, after the marker's place
     * (black): pixel x >= kMarkerPixels is bar (x - kMarkerPixels) * 8 /
     * (width - kMarkerPixels). */
    static void renderBars(uint8_t *out, PixelFormat format, uint32_t width);
    /* count pixels of 8-bit R,G,B triples in the pixel layout. */
    static void renderRgb(uint8_t *out, PixelFormat format, const uint8_t *rgb, uint32_t count);
    /* The marker over the first min(count, kMarkerPixels) pixels of out
     * (MarkerPainter draws it faster, line after line). */
    static void renderMarker(uint8_t *out, PixelFormat format, uint32_t count, const LineTag &tag);
    /* Reads the marker at the start of a captured line. False when there
     * is none (a cell neither black nor white, halves that differ, a wrong
     * sync or check) or bytesPerPixel is not 1 to 4. */
    static bool decode(const uint8_t *pixels, uint32_t bytesPerPixel, LineTag &tag);
};

/* The marker of one pixel format, drawn eight cells at a time from a
 * table built once: what the DMA engine puts at the start of every line. */
class MarkerPainter {
public:
    explicit MarkerPainter(PixelFormat format);
    PixelFormat format() const { return format_; }
    /* As TestPicture::renderMarker. */
    void draw(uint8_t *out, uint32_t count, const LineTag &tag) const;

private:
    PixelFormat format_;
    uint32_t pixelBytes_;
    uint32_t byteBytes_; /* the 16 pixels of one byte of the marker */
    std::vector<uint8_t> table_;
};

} // namespace vxsim

#endif
