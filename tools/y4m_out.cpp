// Captured frames as a YUV4MPEG2 stream (what ffmpeg, ffplay and mpv read
// from a pipe): a header with the frame size, rate and field order, then
// per frame "FRAME" and the Y, Cb and Cr planes, 4:2:0, BT.601 studio range.
// The Linux build converts with libswscale (its SIMD paths take a 1920 x
// 1080 frame in a few milliseconds); the Windows build, which has no
// libswscale, with the plain loop below, which gives the same bytes but for
// the rounding of some chroma samples (docs/tool.md).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define VXTB_DUP    _dup
#define VXTB_DUP2   _dup2
#define VXTB_FDOPEN _fdopen
#define VXTB_FILENO _fileno
#else
#include <unistd.h>
#define VXTB_DUP    dup
#define VXTB_DUP2   dup2
#define VXTB_FDOPEN fdopen
#define VXTB_FILENO fileno
#endif

#ifdef VXTB_SWSCALE
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#endif

#include "options.h"
#include "picture.h"

namespace vxtb {

Y4mWriter::~Y4mWriter() {
    if (file_ != nullptr) fclose(file_);
#ifdef VXTB_SWSCALE
    sws_freeContext(static_cast<SwsContext *>(scaler_));
#endif
}

bool Y4mWriter::Open(const std::string &path) {
    path_ = path;
    if (path != "-") {
        file_ = fopen(path.c_str(), "wb");
        if (file_ == nullptr) return Fail("cannot write %s: %s", path.c_str(), strerror(errno));
        return true;
    }
    // The stream takes standard output; everything else the command prints
    // goes to standard error from now on.
    FlushStdout();
    const int fd = VXTB_DUP(VXTB_FILENO(stdout));
    if (fd < 0 || VXTB_DUP2(VXTB_FILENO(stderr), VXTB_FILENO(stdout)) < 0)
        return Fail("cannot write the stream to standard output: %s", strerror(errno));
#ifdef _WIN32
    _setmode(fd, _O_BINARY);
#endif
    file_ = VXTB_FDOPEN(fd, "wb");
    if (file_ == nullptr) return Fail("cannot write the stream to standard output: %s", strerror(errno));
    return true;
}

bool Y4mWriter::Header(uint32_t width, uint32_t height, uint32_t rateNum, uint32_t rateDen, char interlace,
                       uint32_t aspectNum, uint32_t aspectDen) {
    width_ = width;
    height_ = height;
    return Check(fprintf(file_, "YUV4MPEG2 W%u H%u F%u:%u I%c A%u:%u C420jpeg XCOLORRANGE=LIMITED\n", width, height,
                         rateNum, rateDen, interlace, aspectNum, aspectDen) > 0);
}

bool Y4mWriter::Scale(const uint8_t *first, int32_t stride, int pixelFormat) {
#ifdef VXTB_SWSCALE
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    if (scaler_ == nullptr || scalerFormat_ != pixelFormat) {
        sws_freeContext(static_cast<SwsContext *>(scaler_));
        // Same size: only the chroma is filtered, 2 x 2 to 1.
        SwsContext *c = sws_getContext(w, h, static_cast<AVPixelFormat>(pixelFormat), w, h, AV_PIX_FMT_YUV420P,
                                       SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
        scaler_ = c;
        scalerFormat_ = pixelFormat;
        if (c == nullptr) return false;
        // Full-range RGB or grey in, BT.601 studio range out.
        const int *bt601 = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(c, bt601, 1, bt601, 0, 0, 1 << 16, 1 << 16);
    }
    if (scaler_ == nullptr) return false;
    const size_t cw = static_cast<size_t>(w + 1) / 2, ch = static_cast<size_t>(h + 1) / 2;
    planes_.resize(static_cast<size_t>(w) * h + 2 * cw * ch);
    uint8_t *planes[4] = {planes_.data(), planes_.data() + static_cast<size_t>(w) * h,
                          planes_.data() + static_cast<size_t>(w) * h + cw * ch, nullptr};
    int strides[4] = {w, static_cast<int>(cw), static_cast<int>(cw), 0};
    const uint8_t *in[4] = {first, nullptr, nullptr, nullptr};
    int inStrides[4] = {stride, 0, 0, 0};
    return sws_scale(static_cast<SwsContext *>(scaler_), in, inStrides, 0, h, planes, strides) == h;
#else
    (void)first, (void)stride, (void)pixelFormat;
    return false;
#endif
}

bool Y4mWriter::FrameFromRows(const uint8_t *first, int32_t stride, uint32_t bytesPerPixel) {
    if (failed_) return false;
#ifdef VXTB_SWSCALE
    const int format = bytesPerPixel == 3   ? AV_PIX_FMT_BGR24
                       : bytesPerPixel == 4 ? AV_PIX_FMT_BGR0
                       : bytesPerPixel == 1 ? AV_PIX_FMT_GRAY8
                                            : AV_PIX_FMT_GRAY10LE;
    if (Scale(first, stride, format)) return Write();
#endif
    Picture picture;
    picture.kind = PictureKindFor(bytesPerPixel);
    picture.width = width_;
    AppendLines(picture, first, stride, height_, bytesPerPixel);
    return Frame(picture);
}

bool Y4mWriter::Frame(const Picture &picture) {
    if (failed_) return false;
#ifdef VXTB_SWSCALE
    if (picture.width == width_ && picture.height == height_) {
        const int format = picture.kind == Picture::kRgb8    ? AV_PIX_FMT_RGB24
                           : picture.kind == Picture::kGrey8 ? AV_PIX_FMT_GRAY8
                                                             : AV_PIX_FMT_GRAY16BE;
        const int bytes = picture.kind == Picture::kRgb8 ? 3 : picture.kind == Picture::kGrey8 ? 1 : 2;
        if (Scale(picture.rows.data(), static_cast<int32_t>(picture.width) * bytes, format)) return Write();
    }
#endif
    const uint32_t w = width_, h = height_;
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    planes_.assign(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch, 0);
    uint8_t *y = planes_.data();
    uint8_t *cb = y + static_cast<size_t>(w) * h;
    uint8_t *cr = cb + static_cast<size_t>(cw) * ch;
    // Per pixel R, G, B (grey: all three the sample), then Y per pixel and
    // the chroma of each 2 x 2 block averaged.
    std::vector<int> sumB(cw * ch, 0), sumR(cw * ch, 0), count(cw * ch, 0);
    for (uint32_t row = 0; row < h && row < picture.height; ++row) {
        for (uint32_t x = 0; x < w && x < picture.width; ++x) {
            int r, g, b;
            switch (picture.kind) {
            case Picture::kRgb8: {
                const uint8_t *p = &picture.rows[(static_cast<size_t>(row) * picture.width + x) * 3];
                r = p[0], g = p[1], b = p[2];
                break;
            }
            case Picture::kGrey8: r = g = b = picture.rows[static_cast<size_t>(row) * picture.width + x]; break;
            default: r = g = b = picture.rows[(static_cast<size_t>(row) * picture.width + x) * 2]; break;
            }
            y[static_cast<size_t>(row) * w + x] = static_cast<uint8_t>(16 + (66 * r + 129 * g + 25 * b + 128) / 256);
            const size_t c = static_cast<size_t>(row / 2) * cw + x / 2;
            sumB[c] += (-38 * r - 74 * g + 112 * b);
            sumR[c] += (112 * r - 94 * g - 18 * b);
            ++count[c];
        }
    }
    for (size_t c = 0; c < sumB.size(); ++c) {
        const int n = count[c] ? count[c] : 1;
        cb[c] = static_cast<uint8_t>(128 + (sumB[c] / n + 128) / 256);
        cr[c] = static_cast<uint8_t>(128 + (sumR[c] / n + 128) / 256);
    }
    return Write();
}

bool Y4mWriter::Write() {
    if (!Check(fputs("FRAME\n", file_) >= 0 && fwrite(planes_.data(), 1, planes_.size(), file_) == planes_.size()))
        return false;
    ++frames_;
    return true;
}

bool Y4mWriter::Close() {
    if (file_ == nullptr) return !failed_;
    errno = 0;
    const bool flushed = fflush(file_) == 0 && ferror(file_) == 0;
    const bool closed = fclose(file_) == 0;
    file_ = nullptr;
    return Check(flushed && closed) && !failed_;
}

// The first failure is reported, with how far the stream got; later
// writes are not tried.
bool Y4mWriter::Check(bool ok) {
    if (!ok && !failed_) {
        failed_ = true;
        const int err = errno != 0 ? errno : EIO;
        Fail("cannot write %s: %s (%u frame%s written before)",
             path_ == "-" ? "the stream to standard output" : path_.c_str(), strerror(err), frames_,
             frames_ == 1 ? "" : "s");
    }
    return ok;
}

}  // namespace vxtb
