/*
 * The family as the simulator builds it: one description per board type,
 * the board as its data sheet gives it. Board, the chips and the DMA
 * engine read their per-type facts from here; vxsim.h publishes the list,
 * so tools and tests take the family from it instead of restating it.
 */
#include "board_types.h"

#include "decoders.h"
#include "rgb_digitizer.h"
#include "video_processor.h"

namespace vxsim {

namespace {
constexpr uint8_t kDecoderA = DecoderBa::kAddress;
constexpr uint8_t kDecoderB = Decoder40::kAddress;
constexpr uint8_t kDigitizer = RgbDigitizer::kAddress;
constexpr uint8_t kProcessor = VideoProcessor::kAddress;

/* The probed bridge's pixel format bits: the decoder boards' grey is
 * bits 0..2 all set, the other boards' bit 4. */
constexpr uint32_t kDecoderGrey = 7, kRgbGrey = 0x10;

/* The video standard of each source: none, 625i 0, 525i 1, then 750p and
 * 1125i where the board takes them. */
#define SD_ONLY                                                                                    \
    {                                                                                              \
        -1, 0, 1, -1, -1                                                                           \
    }

// clang-format off
constexpr VxSimBoardType kFamily[] = {
    {.code = VX_TYPE_4101, .chips = {kDecoderA, kProcessor}, .hdCounters = 0,
     .probedHUnit = 1, .probedVUnit = 1, .probedGreyMask = kDecoderGrey, .probedGreyBits = kDecoderGrey,
     .measuresLineFrequency = 0, .highestStandard = 1, .standardFor = SD_ONLY, .plainRevision = -1},
    {.code = VX_TYPE_4102, .chips = {kDecoderA}, .hdCounters = 0,
     .probedHUnit = 1, .probedVUnit = 1, .probedGreyMask = kDecoderGrey, .probedGreyBits = kDecoderGrey,
     .measuresLineFrequency = 0, .highestStandard = 1, .standardFor = SD_ONLY, .plainRevision = -1},
    {.code = VX_TYPE_4103, .chips = {kDecoderB}, .hdCounters = 0,
     .probedHUnit = 1, .probedVUnit = 1, .probedGreyMask = kDecoderGrey, .probedGreyBits = kDecoderGrey,
     .measuresLineFrequency = 0, .highestStandard = 1, .standardFor = SD_ONLY, .plainRevision = -1},
    /* 750p as standard 3 sub-mode 2 (1280 x 720), 1125i as standard 3 sub-mode 0 */
    {.code = VX_TYPE_4104, .chips = {kDecoderB}, .hdCounters = 1,
     .probedHUnit = 1, .probedVUnit = 1, .probedGreyMask = kRgbGrey, .probedGreyBits = kRgbGrey,
     .measuresLineFrequency = 0, .highestStandard = 3, .standardFor = {-1, 0, 1, 3 | 2 << 16, 3},
     .plainRevision = -1},
    /* both HD rasters as standard 2, the raster measured from the signal */
    {.code = VX_TYPE_4105, .chips = {kDecoderB}, .hdCounters = 1,
     .probedHUnit = 1, .probedVUnit = 1, .probedGreyMask = kRgbGrey, .probedGreyBits = kRgbGrey,
     .measuresLineFrequency = 0, .highestStandard = 2, .standardFor = {-1, 0, 1, 2, 2},
     .plainRevision = -1},
    {.code = VX_TYPE_4201, .chips = {kDigitizer}, .hdCounters = 0,
     .probedHUnit = 4, .probedVUnit = 2, .probedGreyMask = kRgbGrey, .probedGreyBits = kRgbGrey,
     .measuresLineFrequency = 1, .highestStandard = 1, .standardFor = SD_ONLY, .plainRevision = -1},
    /* standard 2: the digitizer's high clock band */
    {.code = VX_TYPE_4202, .chips = {kDigitizer}, .hdCounters = 0,
     .probedHUnit = 4, .probedVUnit = 4, .probedGreyMask = kRgbGrey, .probedGreyBits = kRgbGrey,
     .measuresLineFrequency = 1, .highestStandard = 2, .standardFor = SD_ONLY, .plainRevision = 4},
};

/* Any other code: the RGB digitizer on a bridge that counts in pixels and
 * lines. */
constexpr VxSimBoardType kOther =
    {.code = 0, .chips = {kDigitizer}, .hdCounters = 0,
     .probedHUnit = 1, .probedVUnit = 1, .probedGreyMask = kRgbGrey, .probedGreyBits = kRgbGrey,
     .measuresLineFrequency = 1, .highestStandard = 1, .standardFor = SD_ONLY, .plainRevision = -1};
// clang-format on
#undef SD_ONLY
} // namespace

const VxSimBoardType *familyType(int index)
{
    constexpr int count = sizeof kFamily / sizeof kFamily[0];
    return index >= 0 && index < count ? &kFamily[index] : nullptr;
}

const VxSimBoardType &boardType(int32_t code)
{
    for (const VxSimBoardType &t : kFamily)
        if (t.code == code)
            return t;
    return kOther;
}

} // namespace vxsim
