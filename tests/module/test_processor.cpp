// The video processor at 0xC0 of type 4101: what its pages hold after
// open and after each program, the traffic counts, and the interpolation
// filter as the bytes that reached the chip.
#include <gtest/gtest.h>

#include "fixture.h"
#include "frontend/frontend.h"

using namespace vxtest;

namespace {

// Checks the processor's programming from two sides: the bus trace shows what was sent and in
// which order, and the simulator's register pages show what it left behind. The fixture opens the
// board with tracing on, and the filter and open tests depend on that trace still being whole. The
// test of the standard sets clears the trace before each program, so its totals cover that program
// alone. Counts adds up the traffic for both kinds of test.
struct Counts {
    unsigned singles = 0, bursts = 0, burstBytes = 0;
};
Counts CountProcessorTraffic() {
    Counts c;
    for (const BusWrite &w : DeviceWrites(0xC0)) {
        if (w.kind == BusWrite::Single) ++c.singles;
        if (w.kind == BusWrite::Burst) {
            ++c.bursts;
            c.burstBytes += static_cast<unsigned>(w.data.size());
        }
    }
    return c;
}

// A 4101, the trace holding what its open sent.
class ProcessorTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        h_ = OpenBoardTracingTheOpen({VX_TYPE_4101});
        ASSERT_NE(h_, nullptr);
    }
    // The page is passed in, so pages 1 and 2 can be read while page 3 is the selected one.
    // Returning int lets callers shift and combine two registers into a 16-bit value.
    int Reg(int page, int reg) { return vxsim_processor_peek(board_->id(), page, static_cast<uint8_t>(reg)); }
    BoardHandle *h_ = nullptr;
};

TEST_F(ProcessorTest, OpenLeavesPage3SelectedWithThe625LineRasterAndRegister67At6A) {
    const Counts c = CountProcessorTraffic();
    // The filter accounts for 64 of the 77 bursts and 64 * 5 = 320 of the 569 bytes, which leaves
    // 13 bursts with 249 bytes for the other tables.
    EXPECT_EQ(c.singles, 81u);
    EXPECT_EQ(c.bursts, 77u);
    EXPECT_EQ(c.burstBytes, 569u);
    EXPECT_EQ(vxsim_processor_page(board_->id()), 3);
    EXPECT_EQ(Reg(1, 67), 0x6A);
    EXPECT_EQ(Reg(1, 48), 0x36);
    // 625-line counts as 16-bit little-endian values in page 2.
    EXPECT_EQ(Reg(2, 237) | Reg(2, 238) << 8, 625);
    // The low byte sits in the lower register: 229 holds 0x72 and 230 holds 0x03.
    EXPECT_EQ(Reg(2, 229) | Reg(2, 230) << 8, 0x0372);
    EXPECT_EQ(Reg(2, 22) | Reg(2, 23) << 8, 720);
    EXPECT_EQ(Reg(3, 176), 0x01);
    EXPECT_TRUE(vxsim_bus_idle(board_->id()));
}

// The filter as the chip received it: 64 bursts of 5 bytes at page-2
// register 31, each a 40-bit word of six packed two's-complement taps.
std::vector<std::array<int, 6>> FilterAsSent() {
    std::vector<std::array<int, 6>> taps;
    for (const BusWrite &w : DeviceWrites(0xC0)) {
        // Filter bursts are recognised by register and length, not by page, since the trace entry
        // is not asked for one.
        if (w.kind != BusWrite::Burst || w.reg != 31 || w.data.size() != 5) continue;
        uint64_t word = 0;
        // Byte 0 is the lowest, so the loop runs from the last byte down. E1 E6 E0 CD C2 becomes
        // 0xC2CDE0E6E1.
        for (int i = 4; i >= 0; --i) word = word << 8 | w.data[i];
        std::array<int, 6> t{};
        // The widths add up to 40 bits, with the first tap in the lowest bits. The word of phase
        // 0, 0xC2CDE0E6E1, unpacks to 1, -9, 28, 222, 22, -8.
        const int widths[6] = {5, 6, 9, 9, 6, 5};
        for (int i = 0; i < 6; ++i) {
            const int raw = static_cast<int>(word & ((1u << widths[i]) - 1));
            // Sign extension by hand: a raw value with its top bit set has 2^width taken off, so
            // the 6-bit 55 becomes 55 - 64 = -9.
            t[i] = raw >= (1 << (widths[i] - 1)) ? raw - (1 << widths[i]) : raw;
            word >>= widths[i];
        }
        taps.push_back(t);
    }
    return taps;
}

TEST_F(ProcessorTest, FilterMeetsEveryRuleOnTheBytesThatReachedTheChip) {
    const std::vector<std::array<int, 6>> f = FilterAsSent();
    // This must stop the test on a mismatch, because the loop indexes all 64 phases and also reads
    // phase k + 1.
    ASSERT_EQ(f.size(), 64u);
    for (int k = 0; k < 64; ++k) {
        const std::array<int, 6> &e = f[k];
        EXPECT_EQ(e[0] + e[1] + e[2] + e[3] + e[4] + e[5], 256) << "phase " << k;
        EXPECT_GE(e[1], -21);
        EXPECT_LE(e[1], 25);
        EXPECT_GE(e[4], -21);
        EXPECT_LE(e[4], 25);
        EXPECT_GE(e[0], -8);
        EXPECT_LE(e[0], 2);
        EXPECT_GE(e[5], -8);
        EXPECT_LE(e[5], 2);
        if (k < 63) {
            // Phases 0 to 62 mirror around phase 31, which must therefore be symmetric in itself.
            // Phase 0 read backwards, -8, 22, 222, 28, -9, 1, is phase 62. Phase 63 has no partner
            // and is left out.
            const std::array<int, 6> mirrored = {f[62 - k][5], f[62 - k][4], f[62 - k][3],
                                                 f[62 - k][2], f[62 - k][1], f[62 - k][0]};
            EXPECT_EQ(e, mirrored) << "phase " << k;
            EXPECT_LE(std::abs(f[k + 1][2] - e[2]), 5) << k;
            EXPECT_LE(std::abs(f[k + 1][3] - e[3]), 5) << k;
        }
        if (k >= 53) {
            EXPECT_GE(e[2], 214) << k;
            EXPECT_LE(e[2], 222) << k;
        }
    }
    EXPECT_EQ(f[0][2], 28);
    EXPECT_EQ(f[0][3], 222);
    EXPECT_EQ(f[63][3], 25);
}

TEST_F(ProcessorTest, FilterHoldsTheTellingRowsExactly) {
    struct Row {
        int phase;
        uint8_t bytes[5];
    };
    // Raw bytes are compared here, so these rows also catch a packing error that the decoding in
    // FilterAsSent might hide. The index works because the bursts are sent in phase order.
    const Row rows[] = {{0, {0xE1, 0xE6, 0xE0, 0xCD, 0xC2}},  {1, {0xE1, 0xFE, 0xD0, 0x6D, 0xCA}},
                        {16, {0xC2, 0xB5, 0x62, 0xAC, 0xFE}}, {31, {0x62, 0x9D, 0x34, 0x69, 0x15}},
                        {32, {0x62, 0xBD, 0xF4, 0x68, 0x15}}, {46, {0xBF, 0x36, 0x66, 0xC5, 0x15}},
                        {62, {0xD8, 0xF2, 0xC6, 0xE1, 0x0E}}, {63, {0x38, 0xEB, 0x96, 0x01, 0x0F}}};
    std::vector<std::vector<uint8_t>> sent;
    for (const BusWrite &w : DeviceWrites(0xC0))
        if (w.kind == BusWrite::Burst && w.reg == 31 && w.data.size() == 5) sent.push_back(w.data);
    ASSERT_EQ(sent.size(), 64u);
    for (const Row &r : rows)
        EXPECT_EQ(sent[r.phase], std::vector<uint8_t>(r.bytes, r.bytes + 5)) << "phase " << r.phase;
}

TEST_F(ProcessorTest, StandardSetsHaveTheirCountsAndLeaveRegister67At60) {
    struct Case {
        void (*program)(BoardHandle *);
        unsigned singles, bursts, bytes;
        int lines;
    };
    const Case cases[] = {{ProgramProcessor525, 73, 16, 211, 525}, {ProgramProcessor625, 37, 16, 252, 625}};
    // Puts a non-zero low nibble into register 67, so the 0x60 checked below shows that the first
    // program cleared it. The second program starts from the 0x60 left by the first.
    SetProcessorParam(h_, 0xA);
    for (const Case &c : cases) {
        vxsim_trace_clear();
        c.program(h_);
        const Counts n = CountProcessorTraffic();
        EXPECT_EQ(n.singles, c.singles);
        EXPECT_EQ(n.bursts, c.bursts);
        EXPECT_EQ(n.burstBytes, c.bytes);
        EXPECT_EQ(vxsim_processor_page(board_->id()), 3);
        EXPECT_EQ(Reg(1, 67), 0x60);
        EXPECT_EQ(Reg(1, 48), 0x36);
        EXPECT_EQ(Reg(1, 40), 0x00);
        EXPECT_EQ(Reg(2, 237) | Reg(2, 238) << 8, c.lines);
        // Page-1 register 40 is pulsed: 0x02, then 0x00 straight after.
        const std::vector<std::string> s = SingleWrites(0xC0);
        // The register itself only shows the final 0x00, so the pulse has to be looked for in the
        // trace.
        const auto at = std::find(s.begin(), s.end(), "40=02");
        ASSERT_NE(at, s.end());
        EXPECT_EQ(*(at + 1), "40=00");
    }
}

TEST_F(ProcessorTest, CurveFollowsOnlyBit5OfTheFilterFlags) {
    const uint8_t curve[16] = {0xFF, 0xFF, 0xDE, 0x8A, 0x67, 0x34, 0x33, 0x33,
                               0x10, 0x42, 0x65, 0x77, 0x98, 0xBA, 0xDC, 0xDD};
    // 0x1F sets the five bits below bit 5 and must still give the curve; 0xFF adds bit 5 and must
    // give the flat one. Starting with a flat pass makes the following 0x00 pass prove that the
    // curve is written back.
    for (uint32_t flags : {0x20u, 0x00u, 0x1Fu, 0xFFu}) {
        board_->info()->filterFlags = flags;
        SetProcessorCurve(h_);
        const bool flat = flags & 0x20;
        // The two values differ only in bit 3, 0x08.
        EXPECT_EQ(Reg(1, 48), flat ? 0x3E : 0x36) << flags;
        for (int i = 0; i < 16; ++i) EXPECT_EQ(Reg(1, 144 + i), flat ? 0 : curve[i]) << flags << " " << i;
        EXPECT_EQ(vxsim_processor_page(board_->id()), 1);
    }
}

TEST_F(ProcessorTest, ParamReachesRegister67AsItsLowNibble) {
    // Of 0x1F5 only the low nibble 5 survives, and it is joined to the fixed 0x60.
    SetProcessorParam(h_, 0x1F5);
    EXPECT_EQ(Reg(1, 67), 0x65);
    EXPECT_EQ(vxsim_processor_page(board_->id()), 1);
}

}  // namespace
