// --picture: an image file read with stb_image (PNG, JPEG and the other
// formats it knows) and scaled to the raster's picture with stb_image_resize.
//
// The file is read once, whole, into memory and decoded there: a path that
// names a pipe or a device (/dev/stdin) cannot be read a second time, and
// the checks before the board opens and the capture then see the same
// picture. What is read is bounded: a file larger than kMaxFileBytes, a
// picture wider or higher than kMaxSide or of no pixels, and a file that
// ends before its pixels do, are refused before anything is captured.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <stb_image.h>
#include <stb_image_resize.h>

#include "options.h"
#include "picture.h"

namespace vxtb {
namespace {

// A picture is a few megabytes; an uncompressed 8192 x 8192 RGB file is
// 192 MiB, which the 32-bit tool could hold but no raster needs.
constexpr size_t kMaxFileBytes = 64u << 20;
constexpr int kMaxSide = 8192;

// A picture read and decoded, by the path it was given as.
struct Decoded {
    std::string path;
    bool ok = false;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width x height x 3
    std::string error;         // the refusal, when not ok
};

std::vector<Decoded> &Pictures() {
    static std::vector<Decoded> pictures;
    return pictures;
}

// The file's bytes, at most kMaxFileBytes; false with the reason.
bool ReadWhole(const std::string &path, std::vector<uint8_t> &bytes, std::string &why) {
#ifdef _WIN32
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return why = strerror(errno), false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() <= kMaxFileBytes)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool failed = ferror(file) != 0;
    const int err = errno;
    fclose(file);
    if (failed) return why = strerror(err), false;
#else
    // A FIFO without a writer would block the open for good: it is opened
    // without waiting, then read as usual, so that it reads as empty.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return why = strerror(errno), false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "a directory" : strerror(errno);
        close(fd);
        return false;
    }
    const bool pipe = S_ISFIFO(st.st_mode);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0 || bytes.size() > kMaxFileBytes) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    close(fd);
    if (bytes.empty() && pipe) return why = "a pipe with nothing to read (no program writes to it)", false;
#endif
    if (bytes.size() > kMaxFileBytes) return why = "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB", false;
    if (bytes.empty()) return why = "empty", false;
    return true;
}

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// stb_image reads what a truncated file lacks as if it were there (a binary
// PNM's pixels, the rest of a JPEG's scan): those two are checked for their
// end here, PNG and the others stb checks itself. "" when complete.
std::string Truncated(const std::vector<uint8_t> &b, int width, int height) {
    const size_t n = b.size();
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
        // The end-of-image marker after the last start of scan (inside a
        // scan a 0xFF byte is always followed by 0x00 or a restart marker;
        // an embedded thumbnail's end marker comes before the main scan).
        size_t lastScan = 0, lastEnd = 0;
        for (size_t i = 0; i + 1 < n; ++i)
            if (b[i] == 0xFF && b[i + 1] == 0xDA)
                lastScan = i + 1;
            else if (b[i] == 0xFF && b[i + 1] == 0xD9)
                lastEnd = i + 1;
        return lastEnd > lastScan ? "" : "the JPEG data ends before its end-of-image marker";
    }
    if (n < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return "";
    // P5 (grey) / P6 (RGB): width, height and maximum value, separated by
    // blanks and comments, one blank, then the samples.
    size_t i = 2;
    long values[3] = {0, 0, 0};
    for (long &v : values) {
        for (;;) {
            while (i < n && IsBlank(b[i])) ++i;
            if (i >= n || b[i] != '#') break;
            while (i < n && b[i] != '\n' && b[i] != '\r') ++i;
        }
        if (i >= n || !IsDigit(b[i])) return "";  // stb refuses such a header itself
        while (i < n && IsDigit(b[i]) && v < 100000000) v = v * 10 + (b[i++] - '0');
    }
    const size_t header = i + 1;
    const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * (b[1] == '6' ? 3u : 1u) *
                          (values[2] > 255 ? 2u : 1u);
    const uint64_t have = header <= n ? n - header : 0;
    if (have < need)
        return "the file ends before its pixels do: " + std::to_string(have) + " of " + std::to_string(need) + " bytes";
    return "";
}

// The picture of path, read and decoded on first use; a refusal is
// reported each time it is asked for.
const Decoded &SourcePicture(const std::string &path) {
    for (const Decoded &d : Pictures())
        if (d.path == path) {
            if (!d.ok) Fail("%s", d.error.c_str());
            return d;
        }
    Pictures().emplace_back();
    Decoded &d = Pictures().back();
    d.path = path;
    auto refuse = [&](const std::string &why) -> const Decoded & {
        d.error = "Picture invalid! (--picture " + path + ": " + why + ")";
        Fail("%s", d.error.c_str());
        return d;
    };
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadWhole(path, bytes, why)) return refuse(why);
    const int length = static_cast<int>(bytes.size());
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(bytes.data(), length, &w, &h, &channels) == 0) return refuse(stbi_failure_reason());
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return refuse(std::to_string(w) + " x " + std::to_string(h) + " pixels; 1 to " + std::to_string(kMaxSide) +
                      " each way");
    why = Truncated(bytes, w, h);
    if (!why.empty()) return refuse(why);
    stbi_uc *pixels = stbi_load_from_memory(bytes.data(), length, &w, &h, &channels, 3);
    if (pixels == nullptr) return refuse(stbi_failure_reason());
    d.rgb.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    stbi_image_free(pixels);
    d.width = w;
    d.height = h;
    d.ok = true;
    return d;
}

}  // namespace

bool ProbePicture(const std::string &path, int &width, int &height) {
    const Decoded &d = SourcePicture(path);
    width = d.width;
    height = d.height;
    return d.ok;
}

bool LoadPicture(const std::string &path, uint32_t width, uint32_t height, std::vector<uint8_t> &rgb) {
    const Decoded &d = SourcePicture(path);
    if (!d.ok) return false;
    rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    const int ok = stbir_resize_uint8(d.rgb.data(), d.width, d.height, 0, rgb.data(), static_cast<int>(width),
                                      static_cast<int>(height), 0, 3);
    if (!ok) return Fail("Picture invalid! (--picture %s: cannot scale it to %u x %u)", path.c_str(), width, height);
    return true;
}

}  // namespace vxtb
