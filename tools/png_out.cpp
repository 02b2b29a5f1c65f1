// Captured frames as PNG files: the board's pixel layouts converted to PNG
// rows, written with libpng.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef VXTB_HAVE_PNG
#include <png.h>
#endif

#include "vxtb.h"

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
    for (uint32_t y = 0; y < lines; ++y) {
        const uint8_t *in = first + static_cast<ptrdiff_t>(y) * pitch;
        switch (bytesPerPixel) {
        case 1: picture.rows.insert(picture.rows.end(), in, in + w); break;
        case 2:  // 10 bits in the low bits of a little-endian word, widened to 16
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = (in[2 * x] | in[2 * x + 1] << 8) & 0x3FF;
                const uint32_t wide = v << 6 | v >> 4;
                picture.rows.push_back(static_cast<uint8_t>(wide >> 8));
                picture.rows.push_back(static_cast<uint8_t>(wide));
            }
            break;
        default:  // B,G,R or B,G,R,x
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t *p = in + x * bytesPerPixel;
                picture.rows.push_back(p[2]);
                picture.rows.push_back(p[1]);
                picture.rows.push_back(p[0]);
            }
            break;
        }
    }
    picture.height += lines;
}

#ifdef VXTB_HAVE_PNG

bool PngSupported() { return true; }

bool WritePng(const std::string &path, const Picture &picture) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) return Fail("cannot write %s: %s", path.c_str(), strerror(errno));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        fclose(file);
        return Fail("cannot write %s: libpng failed", path.c_str());
    }
    png_init_io(png, file);
    const int colour = picture.kind == Picture::kRgb8 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    const int depth = picture.kind == Picture::kGrey16 ? 16 : 8;
    png_set_IHDR(png, info, picture.width, picture.height, depth, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t rowBytes = picture.width * (picture.kind == Picture::kRgb8 ? 3u : depth / 8u);
    for (uint32_t y = 0; y < picture.height; ++y)
        png_write_row(png, const_cast<png_bytep>(picture.rows.data() + y * rowBytes));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (fclose(file) != 0) return Fail("cannot write %s: %s", path.c_str(), strerror(errno));
    return true;
}

#else

bool PngSupported() { return false; }

bool WritePng(const std::string &path, const Picture &) {
    return Fail("cannot write %s: this vxtb was built without libpng", path.c_str());
}

#endif

}  // namespace vxtb
