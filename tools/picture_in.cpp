// --picture: an image file read with stb_image (PNG, JPEG and the other
// formats it knows) and scaled to the raster's picture with stb_image_resize.
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_resize.h>

#include "options.h"
#include "picture.h"

namespace vxtb {

bool ProbePicture(const std::string &path, int &width, int &height) {
    int channels = 0;
    if (stbi_info(path.c_str(), &width, &height, &channels) == 0)
        return Fail("Picture invalid! (--picture %s: %s)", path.c_str(), stbi_failure_reason());
    return true;
}

bool LoadPicture(const std::string &path, uint32_t width, uint32_t height, std::vector<uint8_t> &rgb) {
    int w = 0, h = 0, channels = 0;
    stbi_uc *pixels = stbi_load(path.c_str(), &w, &h, &channels, 3);
    if (pixels == nullptr) return Fail("Picture invalid! (--picture %s: %s)", path.c_str(), stbi_failure_reason());
    rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    const int ok =
        stbir_resize_uint8(pixels, w, h, 0, rgb.data(), static_cast<int>(width), static_cast<int>(height), 0, 3);
    stbi_image_free(pixels);
    if (!ok) return Fail("Picture invalid! (--picture %s: cannot scale it to %u x %u)", path.c_str(), width, height);
    return true;
}

}  // namespace vxtb
