// Front-end start-up at open, as the chips on the simulated bus saw it.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"
#include "frontend/frontend.h"

using namespace vxtest;

namespace {

// The decoder start states (registers 0 to 32 of 0xBA).
const uint8_t kInit4101[33] = {0x09, 0x15, 0x30, 0x5B, 0xFF, 0xFF, 0x00, 0x00, 0x0C, 0x80, 0x80,
                               0x00, 0x80, 0x44, 0x03, 0xFF, 0xFF, 0xE9, 0x00, 0x03, 0x03, 0x00,
                               0x80, 0xFF, 0xFF, 0xFF, 0x08, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x03};
const uint8_t kInit4102[33] = {0x02, 0x15, 0x00, 0xBB, 0xFF, 0xFF, 0x00, 0x00, 0x0C, 0x84, 0x40,
                               0x00, 0x80, 0xE0, 0x03, 0xFF, 0xFF, 0xE9, 0x00, 0x03, 0x03, 0x00,
                               0x80, 0xFF, 0xFF, 0xFF, 0x08, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x20};
const uint8_t kShadow4104[48] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00,
                                 0x36, 0x7C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x60, 0x00, 0x01,
                                 0x93, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x51, 0x00, 0x00, 0x00, 0xE3, 0xBE, 0xF4, 0x00, 0xF0};
const uint8_t kDigitizer[15] = {0x7F, 0x32, 0x00, 0x7F, 0x32, 0x00, 0x7F, 0x32,
                                0x00, 0xE3, 0x61, 0xD8, 0x00, 0x00, 0xD8};

// The trace holds what the open sent.
class FrontEndTest : public BoardTest {
protected:
    // Hides the fixture's OpenBoard of the same name, so the tests here get an open whose bus
    // traffic is still in the trace.
    BoardHandle *OpenBoard(int32_t type) { return OpenBoardTracingTheOpen({type}); }
    // Formats each pair as the register in decimal and the value as two upper-case hex digits, the
    // form SingleWrites returns. {3, 0x1B} becomes "3=1B", and whole write sequences compare as
    // vectors, order included.
    std::vector<std::string> Expect(std::initializer_list<std::pair<int, int>> writes) {
        std::vector<std::string> out;
        char buf[16];
        for (auto w : writes) {
            snprintf(buf, sizeof buf, "%d=%02X", w.first, w.second);
            out.push_back(buf);
        }
        return out;
    }
};

TEST_F(FrontEndTest, Type4101WritesTheTableButRegister16AndRegister3ThreeTimes) {
    BoardHandle *h = OpenBoard(4101);
    ASSERT_NE(h, nullptr);
    std::vector<std::string> want = Expect({{127, 0x00}, {3, 0x1B}});
    // The table goes out in ascending order without register 16, so the full sequence is 2 + 32 +
    // 3 = 37 writes. Register 3 gets 1B first, 5B from the table and 5B again at the end.
    for (int r = 0; r <= 32; ++r)
        if (r != 16) want.push_back(Expect({{r, kInit4101[r]}})[0]);
    for (const std::string &w : Expect({{38, 0x00}, {40, 0x00}, {3, 0x5B}})) want.push_back(w);
    EXPECT_EQ(SingleWrites(0xBA), want);
    EXPECT_EQ(0, memcmp(h->chipShadow, kInit4101, 33));
    // The shadow takes the table's value for register 16 although no write carried it, so here the
    // shadow is not a plain record of the bus traffic.
    EXPECT_EQ(h->chipShadow[16], 0xFF);
    for (int r = 33; r < 48; ++r) EXPECT_EQ(h->chipShadow[r], 0) << r;
}

TEST_F(FrontEndTest, Type4102ReadsEachRegisterThenWritesIt) {
    BoardHandle *h = OpenBoard(4102);
    ASSERT_NE(h, nullptr);
    const std::vector<BusWrite> w = DeviceWrites(0xBA);
    // One write to register 127, 33 pairs of read and write, and two closing writes make 69
    // transfers. The pair for register r sits at 1 + 2r and 2 + 2r, so register 32 ends at index
    // 66 and the closing writes are 67 and 68.
    ASSERT_EQ(w.size(), 1u + 33 * 2 + 2);
    EXPECT_EQ(w[0].kind, BusWrite::Single);
    EXPECT_EQ(w[0].reg, 127);
    for (int r = 0; r <= 32; ++r) {
        const BusWrite &read = w[1 + 2 * r], &write = w[2 + 2 * r];
        EXPECT_EQ(read.kind, BusWrite::ReadPointer) << r;
        EXPECT_EQ(read.reg, r);
        EXPECT_EQ(write.kind, BusWrite::Single) << r;
        EXPECT_EQ(write.reg, r);
        EXPECT_EQ(write.data[0], kInit4102[r]) << r;
        EXPECT_EQ(vxsim_chip_peek(board_->id(), 0xBA, static_cast<uint8_t>(r)), kInit4102[r]) << r;
    }
    EXPECT_EQ(w[67].reg, 38);
    EXPECT_EQ(w[68].reg, 40);
    EXPECT_EQ(w[68].data[0], 0x03);
    EXPECT_EQ(0, memcmp(h->chipShadow, kInit4102, 33));
    EXPECT_EQ(h->chipShadow[38], 0);  // no shadow entries beyond the table
    EXPECT_EQ(h->chipShadow[40], 0);
}

TEST_F(FrontEndTest, Type4103PulsesResetThenWritesItsListWithoutShadow) {
    BoardHandle *h = OpenBoard(4103);
    ASSERT_NE(h, nullptr);
    const std::vector<std::string> w = SingleWrites(0x40);
    // The two reset writes precede the 47 of the list, so w[2] is the list's first entry. Register
    // 14 is set to 80 at w[29] and returned to 00 by the last write.
    ASSERT_EQ(w.size(), 2u + 47u);
    EXPECT_EQ(w[0], "15=80");
    EXPECT_EQ(w[1], "15=00");
    EXPECT_EQ(w[2], "0=00");
    EXPECT_EQ(w[28], "143=50");
    EXPECT_EQ(w[29], "14=80");
    EXPECT_EQ(w.back(), "14=00");
    // The reset pulse is held 20 ms and given 20 ms to settle.
    unsigned sleeps20 = 0;
    // Each comparison adds 0 or 1, so this counts sleeps of exactly 20 ms; their place among the
    // writes is not checked.
    for (const VxSimEvent &e : Trace()) sleeps20 += e.kind == VXSIM_EV_SLEEP_MS && e.value == 20;
    EXPECT_EQ(sleeps20, 2u);
    for (uint8_t b : h->chipShadow) ASSERT_EQ(b, 0);
}

TEST_F(FrontEndTest, Type4104LoadsItsShadowAndStaysSilent) {
    BoardHandle *h = OpenBoard(4104);
    ASSERT_NE(h, nullptr);
    // With no chip transfer during this open, the shadow must come from the table alone.
    EXPECT_EQ(ChipTransfers(), 0u);
    EXPECT_EQ(0, memcmp(h->chipShadow, kShadow4104, 48));
}

TEST_F(FrontEndTest, Type4105WritesRasterCoreAndColourRunsWithoutShadow) {
    BoardHandle *h = OpenBoard(4105);
    ASSERT_NE(h, nullptr);
    const std::vector<std::string> w = SingleWrites(0x40);
    const std::vector<std::string> head =
        Expect({{4, 0x65},   {5, 0x02},   {6, 0x05},  {58, 0x20},  {60, 0x5C},  {138, 0xC0}, {195, 0x31},
                {196, 0xC2}, {106, 0x0F}, {59, 0x80}, {105, 0x00}, {107, 0xC2}, {123, 0x10}, {133, 0x1B},
                {179, 0xFE}, {14, 0x80},  {88, 0xED}, {14, 0x00},  {82, 0x80},  {83, 0x00}});
    // The third run covers registers 82 to 103, 22 writes from index 18, so w[18 + k] is register
    // 82 + k. The head list overlaps its first two entries, and the last run starts at index 40.
    ASSERT_EQ(w.size(), 9u + 9u + 22u + 9u);
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 20), head);
    EXPECT_EQ(w[18 + 5], "87=08");
    EXPECT_EQ(w[18 + 10], "92=01");
    EXPECT_EQ(w[18 + 16], "98=20");
    EXPECT_EQ(w[18 + 21], "103=00");
    EXPECT_EQ(
        std::vector<std::string>(w.end() - 9, w.end()),
        Expect(
            {{113, 0x20}, {114, 0x20}, {119, 0}, {120, 0}, {121, 0}, {122, 0}, {124, 0xC0}, {126, 0x40}, {244, 0x1D}}));
    for (uint8_t b : h->chipShadow) ASSERT_EQ(b, 0);
}

class DigitizerBranch : public FrontEndTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(DigitizerBranch, WritesFifteenDigitizerRegistersAndLoadsTheShadow) {
    BoardHandle *h = OpenBoard(GetParam());
    ASSERT_NE(h, nullptr);
    std::vector<std::string> want;
    for (int r = 0; r < 15; ++r) want.push_back(Expect({{r, kDigitizer[r]}})[0]);
    EXPECT_EQ(SingleWrites(0x98), want);
    EXPECT_EQ(0, memcmp(h->chipShadow, kDigitizer, 15));
    EXPECT_EQ(h->chipShadow[15], 0);
}

// Types 9999 and 0 must end with the same registers and shadow as 4201 and 4202, so the digitizer
// branch also takes these values.
INSTANTIATE_TEST_SUITE_P(Types, DigitizerBranch, ::testing::Values(4201, 4202, 9999, 0),
                         [](const ::testing::TestParamInfo<int32_t> &i) { return "Type" + std::to_string(i.param); });

// A 4105 open leaves the shadow zero, so finding the 4104 table there tells the two branches apart
// even though boardType already reads 4105.
TEST_F(FrontEndTest, ChipsAreInitialisedForTheHostsTypeEvenWhenTheEepromNamesAnother) {
    BoardHandle *h = OpenBoardTracingTheOpen({4104, VXSIM_BRIDGE_PLAIN, 4, 4105});
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(board_->info()->boardType, 4105);
    EXPECT_EQ(0, memcmp(h->chipShadow, kShadow4104, 48));  // the 4104 branch ran
}

}  // namespace
