// vxtb: pictures. A captured frame as PNG rows, written as PNG files
// (png_out.cpp) or a YUV4MPEG2 stream (y4m_out.cpp), and the image a
// --picture source shows (picture_in.cpp).
#ifndef VXTB_PICTURE_H
#define VXTB_PICTURE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vxtb {

// A captured picture as PNG rows: 8-bit RGB, 8-bit grey or 16-bit grey.
struct Picture {
    enum Kind { kRgb8, kGrey8, kGrey16 };
    Kind kind = kRgb8;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rows;  // height rows of width pixels, packed; 16-bit samples big-endian
};

// The kind a captured layout converts to: 3 and 4 bytes per pixel (B,G,R and
// B,G,R,x) RGB, 1 byte grey, 2 bytes (10 bits in 16) 16-bit grey.
Picture::Kind PictureKindFor(uint32_t bytesPerPixel);
// Appends lines of a frame slot in host memory (pitch bytes apart) to the
// picture's rows, converting the layout; the picture's width and kind must
// be set.
void AppendLines(Picture &picture, const uint8_t *first, int32_t pitch, uint32_t lines, uint32_t bytesPerPixel);
// The zlib level of the PNG files written from now on (1 fastest .. 9).
void SetPngLevel(int level);
// Sets the encoder up for pictures of this kind at the current level; after
// it, WritePng calls for pictures of that kind may run on several threads.
void PreparePng(Picture::Kind kind);
// Writes the picture as a PNG file; false with a message.
bool WritePng(const std::string &path, const Picture &picture);

// A YUV4MPEG2 stream to a file or, for "-", standard output (which the
// rest of the command's output then leaves for standard error).
class Y4mWriter {
public:
    Y4mWriter() = default;
    ~Y4mWriter();
    Y4mWriter(const Y4mWriter &) = delete;
    Y4mWriter &operator=(const Y4mWriter &) = delete;
    bool Open(const std::string &path);
    // interlace: 'p' progressive, 't' top field first, 'b' bottom first.
    // aspect: the sample aspect, width:height of a pixel.
    bool Header(uint32_t width, uint32_t height, uint32_t rateNum, uint32_t rateDen, char interlace,
                uint32_t aspectNum = 1, uint32_t aspectDen = 1);
    // One frame of the header's size, converted to 4:2:0.
    bool Frame(const Picture &picture);
    // The same from the rows of a frame slot as the board stores them
    // (stride bytes apart; 3 or 4 bytes B,G,R[,x], 1 byte grey, 2 bytes
    // 10 bits in 16), without making a Picture first where libswscale is
    // there.
    bool FrameFromRows(const uint8_t *first, int32_t stride, uint32_t bytesPerPixel);
    bool Close();
    // Frames written in full.
    uint32_t frames() const { return frames_; }

private:
    bool Check(bool ok);
    bool Write();
    // libswscale's conversion into planes_ (Linux); false where it is not
    // built in or cannot take the layout.
    bool Scale(const uint8_t *first, int32_t stride, int pixelFormat);

    std::string path_;
    FILE *file_ = nullptr;
    uint32_t width_ = 0, height_ = 0;
    std::vector<uint8_t> planes_;
    uint32_t frames_ = 0;
    bool failed_ = false;
    void *scaler_ = nullptr;  // SwsContext, for scalerFormat_
    int scalerFormat_ = -1;
};

// --picture: the image file's size (false with a message when it is not an
// image stb_image reads), and the image as 8-bit R,G,B rows scaled to
// width x height.
bool ProbePicture(const std::string &path, int &width, int &height);
bool LoadPicture(const std::string &path, uint32_t width, uint32_t height, std::vector<uint8_t> &rgb);

}  // namespace vxtb

#endif
