// The stb single-header libraries the tool uses: PNG writing (its deflate
// replaced by zlib's, which is several times faster and takes a level), and
// image reading and resizing for --picture. Compiled once, here.
#include <cstdlib>

#include <zlib.h>

namespace vxtb {
// stb's compressor interface: a malloc'ed zlib stream of data, or null.
unsigned char *ZlibCompress(unsigned char *data, int length, int *outLength, int level) {
    uLongf size = compressBound(static_cast<uLong>(length));
    unsigned char *out = static_cast<unsigned char *>(malloc(size));
    if (out == nullptr) return nullptr;
    if (compress2(out, &size, data, static_cast<uLong>(length), level) != Z_OK) {
        free(out);
        return nullptr;
    }
    *outLength = static_cast<int>(size);
    return out;
}
}  // namespace vxtb

#define STBIW_ZLIB_COMPRESS vxtb::ZlibCompress
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#define STBI_FAILURE_USERMSG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
