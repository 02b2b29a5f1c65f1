/*
 * The test picture: its line marker read back in every pixel layout, what
 * does not read as a marker, and the colour bars across the raster.
 */
#include <vector>

#include "sim_fixture.h"
#include "test_picture.h"

namespace simtest {
namespace {

using vxsim::LineTag;
using vxsim::PixelFormat;
using vxsim::TestPicture;

// Renders single lines into byte vectors with TestPicture and hands them to vxsim_picture_decode,
// which returns 0 and fills a tag, or -1 when it finds no marker. The first suite runs each of its
// tests once per pixel format, reading a marker back whole or after chosen bytes were damaged. The
// second suite renders bars alone in the four formats and compares one pixel per case with a
// table. Each test builds its own buffers, so no state passes between them.
constexpr uint32_t kWidth = 256;

struct FormatCase {
    const char *name;
    PixelFormat format;
    uint32_t bytesPerPixel;
};

class SimPictureFormat : public ::testing::TestWithParam<FormatCase> {
protected:
    /* One line of the picture: bars from pixel 0, the marker over them. */
    std::vector<uint8_t> line(const LineTag &tag) const
    {
        std::vector<uint8_t> v(kWidth * GetParam().bytesPerPixel);
        // The bars start at pixel 0, so they have to be drawn first; drawn second they would cover
        // the marker.
        TestPicture::renderBars(v.data(), GetParam().format, kWidth);
        TestPicture::renderMarker(v.data(), GetParam().format, kWidth, tag);
        return v;
    }
    int decode(const std::vector<uint8_t> &v, VxSimLineTag &t) const
    {
        return vxsim_picture_decode(v.data(), GetParam().bytesPerPixel, &t);
    }
};

TEST_P(SimPictureFormat, MarkerReadsBackFrameFieldAndLine)
{
    // The third tag holds the largest values that fit: 24 bits of frame, one of field and 12 of
    // line. The others mix set and clear bits so that a shifted or swapped cell shows up.
    const LineTag tags[] = {
        {0, 0, 0}, {1, 1, 1}, {0xFFFFFF, 1, 4095}, {123456, 0, 1124}, {0xA5A5A5, 1, 0x5A5}};
    EXPECT_EQ(vxsim::bytesPerPixel(GetParam().format), GetParam().bytesPerPixel);
    for (const LineTag &tag : tags) {
        VxSimLineTag t;
        ASSERT_EQ(decode(line(tag), t), 0) << tag.frame;
        EXPECT_EQ(t.frame, tag.frame);
        EXPECT_EQ(t.field, tag.field);
        EXPECT_EQ(t.line, tag.line);
    }
}

TEST_P(SimPictureFormat, LargeNumbersWrapToTheirFieldWidths)
{
    VxSimLineTag t;
    // 0x1000007 is 2^24 + 7, so only 7 is left in 24 bits; 4096 + 9 leaves 9 in 12 bits.
    ASSERT_EQ(decode(line({0x1000007, 1, 4096 + 9}), t), 0);
    EXPECT_EQ(t.frame, 7u);
    EXPECT_EQ(t.line, 9u);
}

TEST_P(SimPictureFormat, BlackAndBarsAreNoMarker)
{
    VxSimLineTag t;
    EXPECT_EQ(decode(std::vector<uint8_t>(kWidth * GetParam().bytesPerPixel, 0), t), -1);
    std::vector<uint8_t> bars(kWidth * GetParam().bytesPerPixel);
    TestPicture::renderBars(bars.data(), GetParam().format, kWidth);
    // The decoder takes no length, so the caller must supply the marker's full width. The second
    // call below starts at pixel 96 and still has 160 of the 256 pixels ahead of it.
    EXPECT_EQ(decode(bars, t), -1);
    /* the bars alone, from where the marker would end */
    EXPECT_EQ(
        vxsim_picture_decode(bars.data() + TestPicture::kMarkerPixels * GetParam().bytesPerPixel,
                             GetParam().bytesPerPixel, &t),
        -1);
}

TEST_P(SimPictureFormat, ACellWithHalvesThatDifferIsNoMarker)
{
    std::vector<uint8_t> v = line({77, 1, 300});
    const uint32_t bpp = GetParam().bytesPerPixel;
    // A cell is two equal pixels, cell n at pixels 2n and 2n + 1. Inverting pixel 41 alone leaves
    // pixel 40 as it was, so the halves disagree.
    for (uint32_t i = 0; i < bpp; ++i) /* second pixel of cell 20 */
        v[41 * bpp + i] = uint8_t(~v[41 * bpp + i]);
    // Inverting the high byte of a 10-bit sample also sets its six unused bits, which are refused
    // by themselves. Masking to the low two keeps the sample valid, so the unequal halves are the
    // cause.
    if (bpp == 2)
        v[41 * 2 + 1] &= 3;
    VxSimLineTag t;
    EXPECT_EQ(decode(v, t), -1);
}

TEST_P(SimPictureFormat, AFlippedDataCellFailsTheCheck)
{
    std::vector<uint8_t> v = line({77, 1, 300});
    const uint32_t bpp = GetParam().bytesPerPixel;
    // With both halves inverted the cell is still well formed and simply reads as the opposite
    // bit, so it takes the check over the data to reject the line.
    for (uint32_t i = 0; i < 2 * bpp; ++i) /* both pixels of cell 30 */
        v[60 * bpp + i] = uint8_t(~v[60 * bpp + i]);
    if (bpp == 2) {
        v[60 * 2 + 1] &= 3;
        v[61 * 2 + 1] &= 3;
    }
    VxSimLineTag t;
    EXPECT_EQ(decode(v, t), -1);
}

TEST_P(SimPictureFormat, MarkerCoversOnlyTheWindowsPixels)
{
    const uint32_t bpp = GetParam().bytesPerPixel;
    std::vector<uint8_t> v(kWidth * bpp, 0xEE);
    // A window of 40 pixels ends inside the 96-pixel marker. Pixel 39 must be the last one
    // written; for Bgr24 the filler has to survive from byte 120 on.
    TestPicture::renderMarker(v.data(), GetParam().format, 40, {1, 1, 1});
    EXPECT_NE(v[39 * bpp], 0xEE);
    for (size_t i = 40 * bpp; i < v.size(); ++i)
        ASSERT_EQ(v[i], 0xEE) << i;
}

const FormatCase kFormats[] = {
    {"Bgr24", PixelFormat::Bgr24, 3},
    {"Bgrx32", PixelFormat::Bgrx32, 4},
    {"Grey8", PixelFormat::Grey8, 1},
    {"Grey10", PixelFormat::Grey10, 2},
};
INSTANTIATE_TEST_SUITE_P(Picture, SimPictureFormat, ::testing::ValuesIn(kFormats), CaseName());

TEST(SimPicture, DecodeRefusesPixelSizesOtherThanOneToFour)
{
    std::vector<uint8_t> v(kWidth * 4);
    TestPicture::renderMarker(v.data(), PixelFormat::Bgrx32, kWidth, {1, 0, 2});
    VxSimLineTag t;
    EXPECT_EQ(vxsim_picture_decode(v.data(), 4, &t), 0);
    // The same bytes decode at size 4 just above, so 0 and 5 are refused for the size alone.
    EXPECT_EQ(vxsim_picture_decode(v.data(), 0, &t), -1);
    EXPECT_EQ(vxsim_picture_decode(v.data(), 5, &t), -1);
    EXPECT_EQ(vxsim_picture_decode(nullptr, 4, &t), -1);
}

TEST(SimPicture, TenBitSamplesWithHighBitsSetAreNoMarker)
{
    std::vector<uint8_t> v(kWidth * 2);
    TestPicture::renderMarker(v.data(), PixelFormat::Grey10, kWidth, {1, 0, 2});
    // Bytes 1 and 3 are the high bytes of pixels 0 and 1, the two halves of cell 0. Both get the
    // same bit, so the halves still agree and only the bit above the ten causes the refusal.
    v[1] |= 0x80;
    v[3] |= 0x80;
    VxSimLineTag t;
    EXPECT_EQ(vxsim_picture_decode(v.data(), 2, &t), -1);
}

/* ---- Bars ----------------------------------------------------------------------- */

/* A line of the marker's 96 pixels and 768 of bars. */
constexpr uint32_t kBarsLine = TestPicture::kMarkerPixels + 768;

struct BarCase {
    const char *name;
    uint32_t pixel; /* of the line */
    uint8_t r, g, b, y;
};

class SimPictureBars : public ::testing::TestWithParam<BarCase> {};

TEST_P(SimPictureBars, EightBarsAt75PercentFillTheLineAfterTheMarker)
{
    const BarCase &c = GetParam();
    std::vector<uint8_t> bgr(kBarsLine * 3), bgrx(kBarsLine * 4), grey(kBarsLine),
        grey10(kBarsLine * 2);
    TestPicture::renderBars(bgr.data(), PixelFormat::Bgr24, kBarsLine);
    TestPicture::renderBars(bgrx.data(), PixelFormat::Bgrx32, kBarsLine);
    TestPicture::renderBars(grey.data(), PixelFormat::Grey8, kBarsLine);
    TestPicture::renderBars(grey10.data(), PixelFormat::Grey10, kBarsLine);
    const uint32_t x = c.pixel;
    EXPECT_EQ(bgr[3 * x], c.b);
    EXPECT_EQ(bgr[3 * x + 1], c.g);
    EXPECT_EQ(bgr[3 * x + 2], c.r);
    EXPECT_EQ(bgrx[4 * x], c.b);
    EXPECT_EQ(bgrx[4 * x + 2], c.r);
    EXPECT_EQ(bgrx[4 * x + 3], 0);
    EXPECT_EQ(grey[x], c.y);
    // The 10-bit grey is the 8-bit one scaled with truncation, low byte first: yellow's 169 * 1023
    // / 255 is 677.99 and is stored as 677.
    EXPECT_EQ(uint32_t(grey10[2 * x] | grey10[2 * x + 1] << 8), uint32_t(c.y) * 1023 / 255);
}

// Each bar is 768 / 8 = 96 pixels wide, so green ends at offset 383 and magenta begins at 384,
// which pins that edge to the pixel. 191 is 75 % of 255, cut. The grey values match 0.299 r +
// 0.587 g + 0.114 b, also cut: magenta gives 78.88 and is listed as 78.
const BarCase kBars[] = {
    {"UnderTheMarkerBlack", 95, 0, 0, 0, 0}, {"White", 96, 191, 191, 191, 191},
    {"Yellow", 96 + 96, 191, 191, 0, 169},   {"Cyan", 96 + 200, 0, 191, 191, 133},
    {"Green", 96 + 383, 0, 191, 0, 112},     {"Magenta", 96 + 384, 191, 0, 191, 78},
    {"Red", 96 + 500, 191, 0, 0, 57},        {"Blue", 96 + 600, 0, 0, 191, 21},
    {"Black", kBarsLine - 1, 0, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Picture, SimPictureBars, ::testing::ValuesIn(kBars), CaseName());

} // namespace
} // namespace simtest
