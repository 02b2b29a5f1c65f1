/*
 * The front-end chips behind the bus: the decoders' status registers as
 * the video input drives them, the paged video processor, the RGB
 * digitizer's PLL divider. Everything goes over the I2C lines.
 */
#include "sim_fixture.h"

namespace simtest {
namespace {

// Shared helpers for tests that talk to one chip at a time. Each test makes its own board, since
// the board type decides which chips are on the bus.
class SimChips : public SimTest {
protected:
    /* A board with its bus drivers on and both lines high. */
    BoardPort busBoard(int type)
    {
        BoardPort b = addBoard(type);
        b.write(VXSIM_REG_SELECT, kSelDrivers);
        b.write(VXSIM_REG_I2C, 3);
        return b;
    }
    // Builds a temporary master for every read, so it keeps nothing between calls. Taking element
    // 0 requires that readRegisters returned at least one byte.
    static uint8_t readOne(const BoardPort &b, uint8_t device, uint8_t reg)
    {
        return LineMaster(b).readRegisters(device, reg, 1)[0];
    }
};

/* ---- Decoder status registers --------------------------------------------- */

struct DecoderStatusCase {
    const char *name;
    int boardType;
    int source;
    uint32_t flags;
    uint8_t expect;
};
void PrintTo(const DecoderStatusCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimDecoderStatus : public SimChips,
                         public ::testing::WithParamInterface<DecoderStatusCase> {};

TEST_P(SimDecoderStatus, StatusRegisterFollowsTheInput)
{
    const DecoderStatusCase &c = GetParam();
    BoardPort b = busBoard(c.boardType);
    // A rejected source would leave the previous input in place and make the status comparison
    // meaningless, so the test stops here.
    ASSERT_EQ(vxsim_video_set_source(b.id, c.source), 0);
    vxsim_video_set_flags(b.id, c.flags);
    // The board type picks the decoder: 4101 and 4102 are read at 0xBA, register 0x81, every other
    // type at 0x40, register 16. A new case with another type needs a decoder at 0x40.
    const bool ba = c.boardType == VX_TYPE_4101 || c.boardType == VX_TYPE_4102;
    const uint8_t device = ba ? 0xBA : 0x40;
    const uint8_t reg = ba ? 0x81 : 16;

    EXPECT_EQ(readOne(b, device, reg), c.expect);
    // Direct inspection must agree with what the bus returned.
    EXPECT_EQ(vxsim_chip_peek(b.id, device, reg), c.expect);
}

constexpr uint32_t kDecFlag = VXSIM_VIDEO_DECODER_FLAG;
constexpr uint32_t kStatFlag = VXSIM_VIDEO_STATUS_FLAG;

// Expected bytes are sums of the bits listed below. Locked interlaced 625i gives 0x06 + 0x20 +
// 0x40 = 0x66, 525i lacks 0x20 and gives 0x46, and the decoder flag turns 0x66 into 0x6E. The flag
// does not depend on lock, so it also appears without a signal.
const DecoderStatusCase kDecoderStatusCases[] = {
    /* 0xBA, register 0x81: lock 0x06, flag 0x08, 625/50 0x20, interlaced 0x40 */
    {"Ba625iLockedInterlaced625", VX_TYPE_4102, VXSIM_SOURCE_625I, 0, 0x66},
    {"Ba525iLockedInterlaced525", VX_TYPE_4102, VXSIM_SOURCE_525I, 0, 0x46},
    {"BaNoSignalReadsZero", VX_TYPE_4102, VXSIM_SOURCE_NONE, 0, 0x00},
    {"BaDoesNotLockTo750p", VX_TYPE_4102, VXSIM_SOURCE_750P, 0, 0x00},
    {"BaDoesNotLockTo1125i", VX_TYPE_4101, VXSIM_SOURCE_1125I, 0, 0x00},
    {"BaFlagWithSignal", VX_TYPE_4101, VXSIM_SOURCE_625I, kDecFlag, 0x6E},
    {"BaFlagWithoutSignal", VX_TYPE_4102, VXSIM_SOURCE_NONE, kDecFlag, 0x08},
    {"BaIgnoresTheStatusFlag", VX_TYPE_4102, VXSIM_SOURCE_525I, kStatFlag, 0x46},
    /* 0x40 (the 4103's standard-definition decoder, the HD decoder of the
     * 4104 and 4105), register 16: lock 0x01, flag 0x04 */
    {"SdDecoderAt40Locks625i", VX_TYPE_4103, VXSIM_SOURCE_625I, 0, 0x01},
    {"SdDecoderAt40Locks525i", VX_TYPE_4103, VXSIM_SOURCE_525I, 0, 0x01},
    {"SdDecoderAt40DoesNotLockTo1125i", VX_TYPE_4103, VXSIM_SOURCE_1125I, 0, 0x00},
    {"SdDecoderAt40FlagWithoutSignal", VX_TYPE_4103, VXSIM_SOURCE_NONE, kDecFlag, 0x04},
    {"HdDecoderAt40Locks1125i", VX_TYPE_4104, VXSIM_SOURCE_1125I, 0, 0x01},
    {"HdDecoderAt40Locks750p", VX_TYPE_4105, VXSIM_SOURCE_750P, 0, 0x01},
    {"HdDecoderAt40Locks625iWithFlag", VX_TYPE_4105, VXSIM_SOURCE_625I, kDecFlag, 0x05},
    {"HdDecoderAt40NoSignal", VX_TYPE_4104, VXSIM_SOURCE_NONE, 0, 0x00},
};

INSTANTIATE_TEST_SUITE_P(Chips, SimDecoderStatus, ::testing::ValuesIn(kDecoderStatusCases),
                         CaseName());

TEST_F(SimChips, BaDecoderReportsAProgressive625LineSignalAsNotInterlaced)
{
    BoardPort b = busBoard(VX_TYPE_4102);
    // The last argument 0 makes the raster progressive. Lock and 625/50 remain, 0x06 + 0x20 =
    // 0x26, and only the interlace bit 0x40 drops out.
    vxsim_video_set_raster(b.id, 625, 50, 0);
    EXPECT_EQ(readOne(b, 0xBA, 0x81), 0x26);
}

TEST_F(SimChips, DecoderStatusFollowsASourceChange)
{
    BoardPort b = busBoard(VX_TYPE_4102);
    EXPECT_EQ(readOne(b, 0xBA, 0x81), 0x66); /* a new board sees 625i */
    // Nothing is written to the decoder between the reads, so each one must reflect the input as
    // it is at that moment. Losing the signal also clears the bits of the earlier lock.
    vxsim_video_set_source(b.id, VXSIM_SOURCE_NONE);
    EXPECT_EQ(readOne(b, 0xBA, 0x81), 0x00);
    vxsim_video_set_source(b.id, VXSIM_SOURCE_525I);
    EXPECT_EQ(readOne(b, 0xBA, 0x81), 0x46);
}

struct ReadOnlyCase {
    const char *name;
    int boardType;
    uint8_t device;
    uint8_t statusReg;
    uint8_t status; /* with the default 625i input */
};
void PrintTo(const ReadOnlyCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimDecoderReadOnly : public SimChips, public ::testing::WithParamInterface<ReadOnlyCase> {};

// Sends a burst of three bytes starting one register below the status register. The middle byte is
// acknowledged but not stored, and the pointer still advances, so on 0xBA the bytes 0x11 and 0x22
// end up in 0x80 and 0x82.
TEST_P(SimDecoderReadOnly, StatusWriteIsDroppedAndItsNeighboursStore)
{
    const ReadOnlyCase &c = GetParam();
    BoardPort b = busBoard(c.boardType);
    const uint8_t before = uint8_t(c.statusReg - 1);
    LineMaster m(b);
    EXPECT_TRUE(m.writeRegisters(c.device, before, {0x11, 0xFF, 0x22}));

    EXPECT_EQ(m.readRegisters(c.device, before, 3), (std::vector<uint8_t>{0x11, c.status, 0x22}));
    // The direct poke is refused in the same way. 0xFF differs from both expected status values,
    // so a stored byte would be noticed.
    vxsim_chip_poke(b.id, c.device, c.statusReg, 0xFF);
    EXPECT_EQ(vxsim_chip_peek(b.id, c.device, c.statusReg), c.status);
}

const ReadOnlyCase kReadOnlyCases[] = {
    {"Ba0x81", VX_TYPE_4102, 0xBA, 0x81, 0x66},
    {"Dec40Register16", VX_TYPE_4103, 0x40, 16, 0x01},
};

INSTANTIATE_TEST_SUITE_P(Chips, SimDecoderReadOnly, ::testing::ValuesIn(kReadOnlyCases),
                         CaseName());

/* ---- Video processor ------------------------------------------------------- */

constexpr uint8_t kProc = 0xC0;

TEST_F(SimChips, ProcessorPageSelectHoldsForEveryLaterTransaction)
{
    BoardPort b = busBoard(VX_TYPE_4101);
    LineMaster m(b);
    EXPECT_EQ(vxsim_processor_page(b.id), 0);
    // Register 255 selects the page. The two writes after it are separate transactions, so landing
    // on page 1 shows that the selection survives a stop.
    m.writeRegisters(kProc, 255, {1});
    m.writeRegisters(kProc, 10, {0xAA});
    m.writeRegisters(kProc, 11, {0xBB});

    EXPECT_EQ(vxsim_processor_page(b.id), 1);
    EXPECT_EQ(vxsim_processor_peek(b.id, 1, 10), 0xAA);
    EXPECT_EQ(vxsim_processor_peek(b.id, 1, 11), 0xBB);
    // The pages that were not selected must still hold zero at both registers.
    for (int page : {0, 2, 3}) {
        EXPECT_EQ(vxsim_processor_peek(b.id, page, 10), 0) << page;
        EXPECT_EQ(vxsim_processor_peek(b.id, page, 11), 0) << page;
    }
    EXPECT_EQ(vxsim_chip_peek(b.id, kProc, 10), 0xAA); /* the selected page */
}

TEST_F(SimChips, ProcessorBurstLandsInConsecutiveRegistersOfThePage)
{
    BoardPort b = busBoard(VX_TYPE_4101);
    LineMaster m(b);
    m.writeRegisters(kProc, 255, {2});
    const std::vector<uint8_t> data = {0xDC, 0x02, 0x10, 0x00, 0xDC};
    m.writeRegisters(kProc, 123, data);

    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(vxsim_processor_peek(b.id, 2, uint8_t(123 + i)), data[i]) << i;
        for (int page : {0, 1, 3})
            EXPECT_EQ(vxsim_processor_peek(b.id, page, uint8_t(123 + i)), 0) << page;
    }
    // Five bytes from 123 end at 127, so 128 shows that the burst did not run on.
    EXPECT_EQ(vxsim_processor_peek(b.id, 2, 128), 0);
    EXPECT_EQ(vxsim_processor_page(b.id), 2);
}

TEST_F(SimChips, ProcessorSameRegisterOnEachPageIsItsOwn)
{
    BoardPort b = busBoard(VX_TYPE_4101);
    LineMaster m(b);
    // All four pages are written before any is checked. If the register were shared, every page
    // would read back the last value, 0x63.
    for (uint8_t page = 0; page < 4; ++page) {
        m.writeRegisters(kProc, 255, {page});
        m.writeRegisters(kProc, 67, {uint8_t(0x60 + page)});
    }
    for (int page = 0; page < 4; ++page) {
        EXPECT_EQ(vxsim_processor_peek(b.id, page, 67), 0x60 + page) << page;
        // Inspection names its page, but a bus read uses the selected one, so the page must be
        // chosen again before each read.
        m.writeRegisters(kProc, 255, {uint8_t(page)});
        EXPECT_EQ(m.readRegisters(kProc, 67, 1)[0], 0x60 + page) << page;
    }
}

TEST_F(SimChips, ProcessorReadsAutoIncrementWithinThePage)
{
    BoardPort b = busBoard(VX_TYPE_4101);
    LineMaster m(b);
    m.writeRegisters(kProc, 255, {3});
    m.writeRegisters(kProc, 40, {1, 2, 3});
    m.writeRegisters(kProc, 255, {0});
    // Page 0 gets different data at the same registers, so a read that slipped off page 3 while
    // incrementing would return a 9.
    m.writeRegisters(kProc, 40, {9, 9, 9});
    m.writeRegisters(kProc, 255, {3});
    EXPECT_EQ(m.readRegisters(kProc, 40, 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(SimChips, ProcessorPageSelectIsNotPaged)
{
    BoardPort b = busBoard(VX_TYPE_4101);
    LineMaster m(b);
    m.writeRegisters(kProc, 255, {3});
    EXPECT_EQ(m.readRegisters(kProc, 255, 1)[0], 3);
    // Register 255 gives the same value whichever page is inspected, unlike the paged registers.
    for (int page = 0; page < 4; ++page)
        EXPECT_EQ(vxsim_processor_peek(b.id, page, 255), 3) << page;
    /* Only the low two bits select; the register keeps what was written. */
    m.writeRegisters(kProc, 255, {0x06});
    // 0x06 is binary 110; its low two bits are 10, so page 2 is selected while the register itself
    // reads back 0x06.
    EXPECT_EQ(vxsim_processor_page(b.id), 2);
    EXPECT_EQ(m.readRegisters(kProc, 255, 1)[0], 0x06);
}

TEST_F(SimChips, ProcessorBurstRunningPastTheLastRegisterSelectsAPage)
{
    BoardPort b = busBoard(VX_TYPE_4101);
    // The burst covers registers 254, 255 and 0. The byte 0x01 reaches the page select midway and
    // takes effect at once, so 0x11 is stored on page 0 and 0x22 on page 1.
    LineMaster(b).writeRegisters(kProc, 254, {0x11, 0x01, 0x22});
    EXPECT_EQ(vxsim_processor_peek(b.id, 0, 254), 0x11);
    EXPECT_EQ(vxsim_processor_page(b.id), 1);
    EXPECT_EQ(vxsim_processor_peek(b.id, 1, 0), 0x22); /* the pointer wrapped */
}

TEST_F(SimChips, ProcessorInspectionRefusesWhatIsNotThere)
{
    BoardPort with = addBoard(VX_TYPE_4101);
    BoardPort without = addBoard(VX_TYPE_4102);
    // Valid pages are 0 to 3. A page outside that range, a board without the processor and an
    // unknown board id all give -1, which no register value can equal.
    EXPECT_EQ(vxsim_processor_peek(with.id, 4, 0), -1);
    EXPECT_EQ(vxsim_processor_peek(with.id, -1, 0), -1);
    EXPECT_EQ(vxsim_processor_peek(without.id, 0, 0), -1);
    EXPECT_EQ(vxsim_processor_page(without.id), -1);
    EXPECT_EQ(vxsim_processor_page(99), -1);
}

/* ---- RGB digitizer ---------------------------------------------------------- */

struct PllCase {
    const char *name;
    uint8_t reg10, reg11, reg12;
    int divider;
};
void PrintTo(const PllCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimDigitizerPll : public SimChips, public ::testing::WithParamInterface<PllCase> {};

// Writes registers 10 to 12 in one burst and reads back the assembled divider.
TEST_P(SimDigitizerPll, DividerIsAssembledFromThreeRegisters)
{
    const PllCase &c = GetParam();
    BoardPort b = busBoard(VX_TYPE_4201);
    LineMaster(b).writeRegisters(0x98, 10, {c.reg10, c.reg11, c.reg12});
    EXPECT_EQ(vxsim_digitizer_pll_divider(b.id), c.divider);
}

// The 12-bit divider takes bits 11 to 9 from the low three bits of register 10, bits 8 to 1 from
// register 11 and bit 0 from bit 6 of register 12. For 0x61, 0xD8, 0x00 that is 1 * 512 + 216 * 2
// + 0 = 944.
const PllCase kPllCases[] = {
    {"StartUpValues944", 0x61, 0xD8, 0x00, 944},
    {"AllBitsSet", 0x07, 0xFF, 0x40, 4095},
    {"OtherBitsIgnored", 0xF8, 0x00, 0xBF, 0},
    {"BitZeroFromRegister12Bit6", 0x00, 0x00, 0x40, 1},
    {"BitOneFromRegister11Bit0", 0x00, 0x01, 0x00, 2},
    {"BitElevenFromRegister10Bit2", 0x04, 0x00, 0x00, 2048},
    {"BitNineFromRegister10Bit0", 0x01, 0x00, 0x00, 512},
};

INSTANTIATE_TEST_SUITE_P(Chips, SimDigitizerPll, ::testing::ValuesIn(kPllCases), CaseName());

TEST_F(SimChips, PllDividerNeedsADigitizer)
{
    // -1 means there is no digitizer, whereas 0 is a real reading from one whose divider bits are
    // all clear.
    EXPECT_EQ(vxsim_digitizer_pll_divider(addBoard(VX_TYPE_4102).id), -1);
    EXPECT_EQ(vxsim_digitizer_pll_divider(addBoard(1234).id), 0); /* any other code */
}

} // namespace
} // namespace simtest
