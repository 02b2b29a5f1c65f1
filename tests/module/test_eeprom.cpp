// EEPROM code slots: what the part holds after a write, what a read
// decodes, slot wrap, and the write cycle the stop waits cover.
#include <gtest/gtest.h>

#include "fixture.h"

using namespace vxtest;

namespace {

class EepromTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        h_ = OpenBoard(VX_TYPE_4102);
        ASSERT_NE(h_, nullptr);
    }
    uint32_t StoredWord(int slot) {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w |= static_cast<uint32_t>(vxsim_eeprom_peek(board_->id(), slot * 4 + i)) << (8 * i);
        return w;
    }
    BoardHandle *h_ = nullptr;
};

TEST_F(EepromTest, RoundTripKeepsEveryCodeButAllOnes) {
    struct {
        int32_t code;
        int32_t readBack;
    } cases[] = {{1, 1}, {4105, 4105}, {0x12345678, 0x12345678}, {INT32_MIN, INT32_MIN}, {-2, -2},
                 {0, 0}, {-1, 0}};  // -1 is stored as four zero bytes
    int slot = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(WriteProtCode(h_, slot, c.code), c.code);
        EXPECT_EQ(ReadProtCode(h_, slot), c.readBack) << c.code;
        ++slot;
    }
    EXPECT_TRUE(vxsim_bus_idle(board_->id()));
}

TEST_F(EepromTest, CodeIsStoredInvertedInTheBoardsByteOrder) {
    WriteProtCode(h_, 5, 0x11223344);
    // ~0x11223344 = 0xEEDDCCBB, most significant byte at the lowest address.
    EXPECT_EQ(vxsim_eeprom_peek(board_->id(), 20), 0xEE);
    EXPECT_EQ(vxsim_eeprom_peek(board_->id(), 21), 0xDD);
    EXPECT_EQ(vxsim_eeprom_peek(board_->id(), 22), 0xCC);
    EXPECT_EQ(vxsim_eeprom_peek(board_->id(), 23), 0xBB);
    WriteProtCode(h_, 6, 0);
    EXPECT_EQ(StoredWord(6), 0xFFFFFFFFu);
    WriteProtCode(h_, 7, -1);
    EXPECT_EQ(StoredWord(7), 0u);
}

TEST_F(EepromTest, FactoryProgrammedSlotDecodes) {
    vxsim_eeprom_program_code(board_->id(), 10, 4105);
    EXPECT_EQ(ReadProtCode(h_, 10), 4105);
    EXPECT_EQ(ReadProtCode(h_, 11), 0);  // blank slot: four 0xFF bytes
}

TEST_F(EepromTest, SlotNumbersWrapModulo64) {
    WriteProtCode(h_, 64, 777);
    EXPECT_EQ(ReadProtCode(h_, 0), 777);
    WriteProtCode(h_, -1, 4242);
    EXPECT_EQ(ReadProtCode(h_, 63), 4242);
    vxsim_trace_clear();
    ReadProtCode(h_, 63 + 128);
    std::vector<uint8_t> addresses;
    for (const VxSimTransfer &t : Transfers())
        if (t.count == 2 && t.bytes[0] == 0xA0) addresses.push_back(t.bytes[1]);
    EXPECT_EQ(addresses, (std::vector<uint8_t>{252, 253, 254, 255}));
}

TEST_F(EepromTest, WriteSendsOneTransactionPerByteLowByteFirst) {
    vxsim_trace_clear();
    WriteProtCode(h_, 2, 0x11223344);  // stored bytes EE DD CC BB -> word 0xBBCCDDEE
    EXPECT_EQ(DescribeTransfers(),
              (std::vector<std::string>{"S A0+ 08+ EE+ P", "S A0+ 09+ DD+ P", "S A0+ 0A+ CC+ P", "S A0+ 0B+ BB+ P"}));
    const Waits w = CountWaits();
    EXPECT_EQ(w.slow, 4u * 3u);
}

TEST_F(EepromTest, SlowerPartWouldLoseBytesTheStopWaitsAreWhatSavesThem) {
    // The board's EEPROM finishes its write cycle within the time between
    // one transaction's stop and the next address byte. A part needing
    // 6 ms would refuse the following writes.
    vxsim_eeprom_set_write_cycle_ns(board_->id(), 6000000);
    WriteProtCode(h_, 3, 0x01020304);
    vxsim_eeprom_set_write_cycle_ns(board_->id(), 4000000);
    vxsim_advance_ns(10000000);
    EXPECT_NE(ReadProtCode(h_, 3), 0x01020304);
}

TEST_F(EepromTest, MissingEepromReadsZeroAndWriteStillReturnsTheCode) {
    BoardHandle *h = OpenBoard({4102, VXSIM_BRIDGE_PLAIN, 4, 0, true});
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ReadProtCode(h, 0), 0);
    EXPECT_EQ(WriteProtCode(h, 0, 99), 99);
}

}  // namespace
