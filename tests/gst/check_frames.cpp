// check_frames: reads pictures that left a pipeline (raw frames one after
// another, or PNG files) and decodes the test picture's marker of every row,
// so that a test knows which source frame each picture holds and whether
// every row of it arrived. One line per picture:
//   picture N frame F field P rows R missing M disorder D
// missing: rows without a marker; disorder: rows of another frame than the
// first row's, or out of line order.
//
//   check_frames raw FILE WIDTH HEIGHT BYTES_PER_PIXEL [interleaved]
//   check_frames png FILE...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"
#include "vxsim.h"

namespace {

// Rows in order; interleaved pictures carry two fields, field 0 on the even
// rows, each row two frame lines after the one two rows above.
void Check(int n, const uint8_t *pixels, int width, int height, int bpp, bool interleaved) {
    std::vector<uint8_t> line(static_cast<size_t>(width) * bpp);
    bool any = false;
    VxSimLineTag first = {}, prev[2] = {};
    bool havePrev[2] = {false, false};
    int missing = 0, disorder = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = pixels + static_cast<size_t>(y) * width * bpp;
        const uint8_t *in = row;
        if (bpp == 2) {
            // 16-bit grey as the element widens the board's 10 bits.
            const uint16_t *s = reinterpret_cast<const uint16_t *>(row);
            uint16_t *d = reinterpret_cast<uint16_t *>(line.data());
            for (int x = 0; x < width; ++x) d[x] = static_cast<uint16_t>(s[x] >> 6);
            in = line.data();
        }
        VxSimLineTag tag;
        if (vxsim_picture_decode(in, static_cast<uint32_t>(bpp), &tag) != 0) {
            ++missing;
            continue;
        }
        if (!any) first = tag, any = true;
        const int k = interleaved ? y & 1 : 0;
        const uint32_t step = interleaved ? 2 : (tag.line == prev[0].line + 2 ? 2 : 1);
        if (havePrev[k] && (tag.frame != prev[k].frame || tag.line != ((prev[k].line + step) & 0xFFF))) ++disorder;
        prev[k] = tag;
        havePrev[k] = true;
    }
    printf("picture %d frame %d field %u rows %d missing %d disorder %d\n", n, any ? static_cast<int>(first.frame) : -1,
           first.field, height, missing, disorder);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 6 && strcmp(argv[1], "raw") == 0) {
        const int width = atoi(argv[3]), height = atoi(argv[4]), bpp = atoi(argv[5]);
        const bool interleaved = argc > 6 && strcmp(argv[6], "interleaved") == 0;
        FILE *f = fopen(argv[2], "rb");
        if (f == nullptr || width <= 0 || height <= 0 || bpp < 1 || bpp > 4) {
            fprintf(stderr, "check_frames: cannot read %s as %d x %d x %d\n", argv[2], width, height, bpp);
            return 2;
        }
        std::vector<uint8_t> frame(static_cast<size_t>(width) * height * bpp);
        int n = 0;
        while (fread(frame.data(), 1, frame.size(), f) == frame.size())
            Check(n++, frame.data(), width, height, bpp, interleaved);
        fclose(f);
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "png") == 0) {
        for (int i = 2; i < argc; ++i) {
            int w = 0, h = 0, channels = 0;
            uint8_t *rgb = stbi_load(argv[i], &w, &h, &channels, 3);
            if (rgb == nullptr) {
                fprintf(stderr, "check_frames: %s is no picture stb_image reads\n", argv[i]);
                return 2;
            }
            Check(i - 2, rgb, w, h, 3, false);
            stbi_image_free(rgb);
        }
        return 0;
    }
    fprintf(stderr, "usage: check_frames raw FILE WIDTH HEIGHT BYTES_PER_PIXEL [interleaved] | png FILE...\n");
    return 2;
}
