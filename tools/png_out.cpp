// Captured frames as PNG files: the board's pixel layouts converted to PNG
// rows, encoded by stb_image_write with zlib doing the compression.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <stb_image_write.h>
#include <zlib.h>

#include "options.h"
#include "picture.h"

namespace vxtb {

Picture::Kind PictureKindFor(uint32_t bytesPerPixel) {
    switch (bytesPerPixel) {
    case 1: return Picture::kGrey8;
    case 2: return Picture::kGrey16;
    default: return Picture::kRgb8;
    }
}

void AppendLines(Picture &picture, const uint8_t *first, int32_t pitch, uint32_t lines, uint32_t bytesPerPixel) {
    const uint32_t w = picture.width;
    const size_t rowBytes = static_cast<size_t>(w) * (bytesPerPixel == 1 ? 1 : bytesPerPixel == 2 ? 2 : 3);
    const size_t start = picture.rows.size();
    picture.rows.resize(start + rowBytes * lines);
    uint8_t *out = picture.rows.data() + start;
    for (uint32_t y = 0; y < lines; ++y) {
        const uint8_t *in = first + static_cast<ptrdiff_t>(y) * pitch;
        switch (bytesPerPixel) {
        case 1:
            memcpy(out, in, w);
            out += w;
            break;
        case 2:  // 10 bits in the low bits of a little-endian word, widened to 16
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = (in[2 * x] | in[2 * x + 1] << 8) & 0x3FF;
                const uint32_t wide = v << 6 | v >> 4;
                *out++ = static_cast<uint8_t>(wide >> 8);
                *out++ = static_cast<uint8_t>(wide);
            }
            break;
        default:  // B,G,R or B,G,R,x
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t *p = in + x * bytesPerPixel;
                *out++ = p[2];
                *out++ = p[1];
                *out++ = p[0];
            }
            break;
        }
    }
    picture.height += lines;
}

namespace {

int g_pngLevel = 6;  // zlib's own default
// Below level 3 the filter is not chosen per row (stb tries all five on
// every row, which costs more than the compression): Sub for every row.
constexpr int kChosenFilterLevel = 3;
constexpr int kFilterSub = 1;
constexpr int kFilterUp = 2;

struct Encoded {
    std::vector<uint8_t> bytes;
};

void Collect(void *context, void *data, int size) {
    auto *out = static_cast<Encoded *>(context);
    const auto *p = static_cast<const uint8_t *>(data);
    out->bytes.insert(out->bytes.end(), p, p + size);
}

void PutBig32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

void SetPngLevel(int level) { g_pngLevel = level; }

// stb's settings are process-wide: each is written only when it changes, so
// that encoders running at once on pictures of one kind only read them.
void PreparePng(Picture::Kind kind) {
    const int filter = kind == Picture::kGrey16 ? kFilterUp : g_pngLevel < kChosenFilterLevel ? kFilterSub : -1;
    if (stbi_write_png_compression_level != g_pngLevel) stbi_write_png_compression_level = g_pngLevel;
    if (stbi_write_force_png_filter != filter) stbi_write_force_png_filter = filter;
}

bool WritePng(const std::string &path, const Picture &picture) {
    // stb writes 8-bit samples only. A 16-bit grey row is the same bytes as
    // an 8-bit grey row twice as wide, and PNG's None and Up filters work on
    // whole bytes of the row above alone (Sub, Average and Paeth would look
    // one pixel back, which differs): so it is encoded that way with the Up
    // filter, and the header then names the true width and depth.
    const bool wide = picture.kind == Picture::kGrey16;
    const int comp = picture.kind == Picture::kRgb8 ? 3 : 1;
    const int encodedWidth = static_cast<int>(picture.width) * (wide ? 2 : 1);
    Encoded png;
    PreparePng(picture.kind);
    const int ok = stbi_write_png_to_func(Collect, &png, encodedWidth, static_cast<int>(picture.height), comp,
                                          picture.rows.data(), encodedWidth * comp);
    if (!ok || png.bytes.size() < 33) return Fail("cannot write %s: the PNG encoder failed", path.c_str());
    if (wide) {
        // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4),
        // depth (1), ...; the CRC after the 13 data bytes covers type and data.
        uint8_t *ihdr = png.bytes.data() + 12;
        PutBig32(ihdr + 4, picture.width);
        ihdr[12] = 16;
        PutBig32(ihdr + 17, static_cast<uint32_t>(crc32(0, ihdr, 17)));
    }
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) return Fail("cannot write %s: %s", path.c_str(), strerror(errno));
    const bool written = fwrite(png.bytes.data(), 1, png.bytes.size(), file) == png.bytes.size();
    const int err = errno;
    if (fclose(file) != 0 || !written)
        return Fail("cannot write %s: %s", path.c_str(), strerror(written ? errno : err));
    return true;
}

}  // namespace vxtb
