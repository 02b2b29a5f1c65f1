/*
 * Draws the lines of the simulated test picture and reads back the marker at their start. Colours
 * are held as 8-bit R, G, B until store() writes them in the wanted layout. The marker travels as
 * one 48-bit word: markerBits() packs a LineTag with its sync and check, MarkerPainter turns the
 * word into black and white pixels, and decode() rebuilds it from pixels and accepts it when sync
 * and check agree. Packing, table and decoding must therefore keep the same cell order, first cell
 * in the top bit.
 */
#include "test_picture.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace vxsim {

namespace {

constexpr uint32_t kSync = 0x65; /* 1100101 */
constexpr unsigned kSyncBits = 7;
constexpr unsigned kFrameBits = 24;
constexpr unsigned kLineBits = 12;
constexpr unsigned kCheckBits = 4;
constexpr uint32_t kCheckSeed = 0xA;

struct Rgb {
    uint8_t r, g, b;
};

constexpr uint8_t L = TestPicture::kBarLevel;
/* White, yellow, cyan, green, magenta, red, blue, black. */
constexpr Rgb kBarColours[TestPicture::kBars] = {
    {L, L, L}, {L, L, 0}, {0, L, L}, {0, L, 0}, {L, 0, L}, {L, 0, 0}, {0, 0, L}, {0, 0, 0},
};
constexpr Rgb kBlack = {0, 0, 0};
constexpr Rgb kWhite = {255, 255, 255};

uint32_t luma(const Rgb &c)
{
    // The weights add up to 1000, so white stays exactly 255 and black 0, and the largest sum,
    // 255000, fits 32 bits easily.
    return (299u * c.r + 587u * c.g + 114u * c.b) / 1000u;
}

void store(uint8_t *p, PixelFormat format, const Rgb &c)
{
    switch (format) {
    case PixelFormat::Bgr24:
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        break;
    case PixelFormat::Bgrx32:
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        p[3] = 0;
        break;
    case PixelFormat::Grey8:
        p[0] = uint8_t(luma(c));
        break;
    case PixelFormat::Grey10: {
        // White scales to exactly 1023; a grey of 191 becomes 766 (0x2FE), stored as FE 02.
        const uint32_t y = luma(c) * 1023u / 255u;
        p[0] = uint8_t(y);
        p[1] = uint8_t(y >> 8);
        break;
    }
    }
}

uint32_t checkOf(uint64_t data)
{
    uint32_t c = kCheckSeed;
    // Stopping at zero loses nothing, since leading zero nibbles leave an XOR unchanged. Data
    // 0x3005 gives A ^ 5 ^ 3 = C.
    for (; data != 0; data >>= 4)
        c ^= uint32_t(data & 0xF);
    return c;
}

uint64_t dataOf(const LineTag &tag)
{
    return uint64_t(tag.frame & 0xFFFFFF) << 13 | uint64_t(tag.field & 1) << 12 |
           (tag.line & 0xFFF);
}

uint64_t markerBits(const LineTag &tag)
{
    const uint64_t data = dataOf(tag);
    // The sync lands in bits 41-47, so it must be widened to 64 bits before the shift.
    return uint64_t(kSync) << (kFrameBits + 1 + kLineBits + kCheckBits) | data << kCheckBits |
           checkOf(data);
}

/* A sample as cell level: 1 white, 0 black, -1 neither. */
int level(uint32_t value, uint32_t max)
{
    // A two-byte sample above 1023 has some of bits 10-15 set, which Grey10 leaves zero.
    if (value > max)
        return -1;
    // For a maximum of 255 the margin is 31: 224 and up is white, 31 and below black, and what
    // lies between is no cell.
    if (value >= max - max / 8)
        return 1;
    if (value <= max / 8)
        return 0;
    return -1;
}

int pixelLevel(const uint8_t *p, uint32_t bytesPerPixel)
{
    switch (bytesPerPixel) {
    case 1:
        return level(p[0], 255);
    case 2:
        return level(uint32_t(p[0]) | uint32_t(p[1]) << 8, 1023);
    default: {
        const int b = level(p[0], 255);
        // The three colour bytes must agree, so a strong single colour is not taken for white. The
        // fourth byte of Bgrx32 is not looked at.
        return b == level(p[1], 255) && b == level(p[2], 255) ? b : -1;
    }
    }
}

} // namespace

uint32_t bytesPerPixel(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Bgr24:
        return 3;
    case PixelFormat::Bgrx32:
        return 4;
    case PixelFormat::Grey8:
        return 1;
    case PixelFormat::Grey10:
        return 2;
    }
    return 3;
}

void TestPicture::renderBars(uint8_t *out, PixelFormat format, uint32_t width)
{
    const uint32_t bpp = bytesPerPixel(format);
    for (uint32_t x = 0; x < width; ++x) {
        // The division is reached when x is past the marker, so width - kMarkerPixels cannot be
        // zero there. At width 736 each bar is 80 pixels: x = 176 gives 80 * 8 / 640 = 1, yellow.
        const Rgb &c =
            x < kMarkerPixels
                ? kBlack
                : kBarColours[uint64_t(x - kMarkerPixels) * kBars / (width - kMarkerPixels)];
        store(out + size_t(x) * bpp, format, c);
    }
}

/* Eight cells (one byte of the marker's bits) at a time: for every byte
 * value the 16 pixels it draws, built once per pixel format. */
MarkerPainter::MarkerPainter(PixelFormat format)
    : format_(format), pixelBytes_(bytesPerPixel(format)),
      byteBytes_(8 * TestPicture::kCellPixels * pixelBytes_), table_(256 * byteBytes_)
{
    for (uint32_t v = 0; v < 256; ++v)
        for (uint32_t x = 0; x < 8 * TestPicture::kCellPixels; ++x) {
            // The top bit is drawn leftmost: v = 0x80 makes pixels 0 and 1 white and the other 14
            // black.
            const bool white = (v >> (7 - x / TestPicture::kCellPixels)) & 1;
            store(table_.data() + v * byteBytes_ + x * pixelBytes_, format,
                  white ? kWhite : kBlack);
        }
}

void MarkerPainter::draw(uint8_t *out, uint32_t count, const LineTag &tag) const
{
    const uint64_t bits = markerBits(tag);
    const uint32_t n = count < TestPicture::kMarkerPixels ? count : TestPicture::kMarkerPixels;
    constexpr uint32_t kBytePixels = 8 * TestPicture::kCellPixels;
    constexpr unsigned kTopShift = TestPicture::kCells - 8;
    // At most 6 whole bytes, so the shift below runs from 40 down to 0 and never goes negative.
    const uint32_t whole = n / kBytePixels;
    const uint8_t *table = table_.data();
    /* A copy of a size known here is a few moves, not a call. */
    auto copyBytes = [&](auto size) {
        for (unsigned k = 0; k < whole; ++k) {
            const uint32_t v = uint32_t(bits >> (kTopShift - 8 * k)) & 0xFF;
            std::memcpy(out + size_t(k) * size, table + v * size, size);
        }
    };
    // The size picked must equal byteBytes_, the spacing of the table's entries, or the copy would
    // start inside the wrong one.
    switch (pixelBytes_) {
    case 1:
        copyBytes(std::integral_constant<size_t, kBytePixels * 1>());
        break;
    case 2:
        copyBytes(std::integral_constant<size_t, kBytePixels * 2>());
        break;
    case 3:
        copyBytes(std::integral_constant<size_t, kBytePixels * 3>());
        break;
    default:
        copyBytes(std::integral_constant<size_t, kBytePixels * 4>());
        break;
    }
    // With count 20 one byte is copied and pixels 16 to 19 are left, which show bits 39 and 38.
    uint32_t x = whole * kBytePixels;
    /* A window narrower than the marker ends inside a byte of it. */
    for (; x < n; ++x) {
        const bool white = (bits >> (TestPicture::kCells - 1 - x / TestPicture::kCellPixels)) & 1;
        store(out + size_t(x) * pixelBytes_, format_, white ? kWhite : kBlack);
    }
}

void TestPicture::renderRgb(uint8_t *out, PixelFormat format, const uint8_t *rgb, uint32_t count)
{
    const uint32_t bpp = bytesPerPixel(format);
    for (uint32_t x = 0; x < count; ++x, rgb += 3)
        store(out + size_t(x) * bpp, format, Rgb{rgb[0], rgb[1], rgb[2]});
}

void TestPicture::renderMarker(uint8_t *out, PixelFormat format, uint32_t count, const LineTag &tag)
{
    MarkerPainter(format).draw(out, count, tag);
}

// The caller must supply at least 96 readable pixels. The tag is left untouched when decoding
// fails.
bool TestPicture::decode(const uint8_t *pixels, uint32_t bytesPerPixel, LineTag &tag)
{
    if (!pixels || bytesPerPixel < 1 || bytesPerPixel > 4)
        return false;
    uint64_t bits = 0;
    for (uint32_t cell = 0; cell < kCells; ++cell) {
        const uint8_t *p = pixels + size_t(cell) * kCellPixels * bytesPerPixel;
        const int a = pixelLevel(p, bytesPerPixel);
        // Comparing both pixels of a cell also rejects a line that is one pixel out of step,
        // because the pairs then straddle the changes within the sync.
        if (a < 0 || pixelLevel(p + bytesPerPixel, bytesPerPixel) != a)
            return false;
        bits = bits << 1 | uint64_t(a);
    }
    // Dropping the check leaves the 37 data bits (24 + 1 + 12); the mask cuts off the sync above
    // them.
    const uint64_t data = (bits >> kCheckBits) & ((uint64_t(1) << 37) - 1);
    if (bits >> (kCells - kSyncBits) != kSync || (bits & 0xF) != checkOf(data))
        return false;
    tag.frame = uint32_t(data >> 13);
    tag.field = uint32_t(data >> 12) & 1;
    tag.line = uint32_t(data & 0xFFF);
    return true;
}

} // namespace vxsim
