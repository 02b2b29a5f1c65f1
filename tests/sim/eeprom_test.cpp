/*
 * The configuration EEPROM at 0xA0, as a 24C02-type part behaves on the
 * bus: pointer, random and sequential reads, page-buffered writes that
 * reach the array at the stop, and the write cycle during which it does
 * not answer.
 */
#include "sim_fixture.h"

namespace simtest {
namespace {

// Bus address with the read/write bit clear; or-ing in 1 gives 0xA1, the address for reading.
constexpr uint8_t kEeprom = 0xA0;

// Each test gets one board with a blank EEPROM and an idle bus. Traffic goes through master_,
// while peek and poke reach the array directly, so a test can seed or check cells without a bus
// transfer.
class SimEeprom : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        VxSimBoardConfig c;
        vxsim_board_config_default(&c);
        // Without a type code the last four bytes stay blank too, so every cell starts at 0xFF.
        c.eepromTypeCode = 0;
        board_ = addBoard(c);
        // The drivers go on before both lines are raised, which leaves the bus idle for the first
        // start condition.
        board_.write(VXSIM_REG_SELECT, kSelDrivers);
        master_.word(3);
    }
    // Returns int because -1, the answer for a board with no EEPROM, must stay distinct from the
    // byte 0xFF.
    int peek(uint8_t address) const { return vxsim_eeprom_peek(board_.id, address); }
    void poke(uint8_t address, uint8_t value) const
    {
        vxsim_eeprom_poke(board_.id, address, value);
    }

    // Must stay declared before master_, which is initialised from it.
    BoardPort board_;
    LineMaster master_{board_};
};

TEST_F(SimEeprom, BlankPartReadsAllOnes)
{
    // The counter is an int because a uint8_t would wrap before reaching 256 and the loop would
    // not end.
    for (int a = 0; a < 256; ++a)
        EXPECT_EQ(peek(uint8_t(a)), 0xFF) << a;
    EXPECT_EQ(master_.readRegisters(kEeprom, 0x80, 1), std::vector<uint8_t>{0xFF});
}

TEST_F(SimEeprom, RandomReadReturnsTheAddressedByte)
{
    poke(0x41, 0x5C);
    // The neighbour gets a value that differs from both 0x5C and blank, so a read that is off by
    // one shows up.
    poke(0x42, 0x00);
    EXPECT_EQ(master_.readRegisters(kEeprom, 0x41, 1), std::vector<uint8_t>{0x5C});
    // The write address and the pointer byte are acknowledged, a repeated start switches to
    // reading, and the master leaves the single data byte unacknowledged before the stop.
    EXPECT_EQ(decoded(), "S A0+ 41+ Sr A1+ r5C- P");
}

TEST_F(SimEeprom, SequentialReadAdvancesAndWrapsAt256)
{
    poke(0xFE, 0x01);
    poke(0xFF, 0x02);
    poke(0x00, 0x03);
    poke(0x01, 0x04);
    // The pointer is eight bits wide: the four bytes come from 0xFE, 0xFF, 0x00 and 0x01.
    EXPECT_EQ(master_.readRegisters(kEeprom, 0xFE, 4),
              (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
}

TEST_F(SimEeprom, ReadWithoutAddressContinuesFromThePointer)
{
    poke(0x20, 0xAB);
    poke(0x21, 0xCD);
    // Called for its side effect: reading 0x20 leaves the pointer at 0x21, where the next read
    // starts without sending an address.
    master_.readRegisters(kEeprom, 0x20, 1);
    master_.start();
    master_.writeByte(kEeprom | 1);
    EXPECT_EQ(master_.readByte(false), 0xCD);
    master_.stop();
}

TEST_F(SimEeprom, WriteReachesTheArrayOnlyAtTheStop)
{
    master_.start();
    master_.writeByte(kEeprom);
    master_.writeByte(0x30);
    master_.writeByte(0x12);
    master_.writeByte(0x34);
    // Both bytes have been sent but are still in the page buffer, so the array reads blank until
    // the stop commits them.
    EXPECT_EQ(peek(0x30), 0xFF);
    EXPECT_EQ(peek(0x31), 0xFF);
    master_.stop();
    EXPECT_EQ(peek(0x30), 0x12);
    EXPECT_EQ(peek(0x31), 0x34);
}

TEST_F(SimEeprom, RepeatedStartAbandonsTheBufferedWrite)
{
    master_.start();
    master_.writeByte(kEeprom);
    master_.writeByte(0x30);
    master_.writeByte(0x12);
    // A start in place of a stop drops the buffered 0x12. The stop that later ends the read must
    // not commit it either.
    master_.repeatedStart();
    master_.writeByte(kEeprom | 1);
    master_.readByte(false);
    master_.stop();
    EXPECT_EQ(peek(0x30), 0xFF);
}

TEST_F(SimEeprom, PageWriteWrapsWithinItsEightBytePage)
{
    // Only the low three address bits advance. From 0x0E the bytes land at 0x0E and 0x0F, then
    // wrap to 0x08 and 0x09, the start of the same page.
    master_.writeRegisters(kEeprom, 0x0E, {0xA1, 0xA2, 0xA3, 0xA4});
    EXPECT_EQ(peek(0x0E), 0xA1);
    EXPECT_EQ(peek(0x0F), 0xA2);
    EXPECT_EQ(peek(0x08), 0xA3);
    EXPECT_EQ(peek(0x09), 0xA4);
    EXPECT_EQ(peek(0x10), 0xFF); /* the next page is untouched */
}

TEST_F(SimEeprom, NinthByteOfAPageWriteOverwritesTheFirst)
{
    // 0x18 is the start of a page, so eight bytes fill it up to 0x1F and the ninth returns to
    // 0x18, replacing the 1.
    master_.writeRegisters(kEeprom, 0x18, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(peek(0x18), 9);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(peek(uint8_t(0x18 + i)), i + 1);
}

TEST_F(SimEeprom, AddressIsNotAcknowledgedDuringTheWriteCycle)
{
    vxsim_set_access_cost_ns(0); /* time moves only when the test says */
    master_.writeRegisters(kEeprom, 0x00, {0x55});

    EXPECT_FALSE(master_.probe(kEeprom));
    // One nanosecond short of the 4 ms cycle the part must still refuse; the last nanosecond
    // releases it. This edge is exact only because the probes themselves cost no time.
    vxsim_advance_ns(4000000 - 1);
    EXPECT_FALSE(master_.probe(kEeprom));
    vxsim_advance_ns(1);
    EXPECT_TRUE(master_.probe(kEeprom));
}

TEST_F(SimEeprom, BusyPartIgnoresAWriteUntilTheCycleEnds)
{
    master_.writeRegisters(kEeprom, 0x00, {0x55});
    // A false result means the transfer was not acknowledged. The refused byte is lost, not
    // queued, so it has to be sent again after the cycle.
    EXPECT_FALSE(master_.writeRegisters(kEeprom, 0x01, {0x66}));
    EXPECT_EQ(peek(0x01), 0xFF);
    vxsim_advance_ns(4000000);
    EXPECT_TRUE(master_.writeRegisters(kEeprom, 0x01, {0x66}));
    vxsim_advance_ns(4000000);
    EXPECT_EQ(peek(0x01), 0x66);
}

TEST_F(SimEeprom, SettingThePointerAloneStartsNoWriteCycle)
{
    master_.start();
    master_.writeByte(kEeprom);
    master_.writeByte(0x10);
    master_.stop();
    // Probed straight after the stop: with no data byte there is nothing to program, and the part
    // answers at once.
    EXPECT_TRUE(master_.probe(kEeprom));
}

/* Two back-to-back single-byte writes the way the module issues them: its
 * stop waits leave about 4.6 ms between one stop and the next address.
 * A part with a 4 ms cycle keeps up; a slower one refuses the second. */
struct WriteCycleCase {
    const char *name;
    uint64_t writeCycleNs;
    bool secondAcked;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the struct. Failures then print the case name.
void PrintTo(const WriteCycleCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimEepromWriteSpacing : public SimEeprom,
                              public ::testing::WithParamInterface<WriteCycleCase> {};

TEST_P(SimEepromWriteSpacing, SecondWriteAcknowledgedOnlyIfTheCycleHasRun)
{
    const WriteCycleCase &c = GetParam();
    vxsim_eeprom_set_write_cycle_ns(board_.id, c.writeCycleNs);
    ModuleLikeMaster module(board_, VX_TYPE_4102);
    module.sendByte(kEeprom, 0x04, 0x11);
    // Marks where the second write begins in the transfer log, so t[mark] is its first transfer
    // and bytes[0] its address byte.
    const size_t mark = transfers().size();
    module.sendByte(kEeprom, 0x05, 0x22);

    const auto t = transfers();
    // An assertion, not an expectation, because the next lines index t[mark].
    ASSERT_GT(t.size(), mark);
    EXPECT_EQ(t[mark].bytes[0], kEeprom);
    EXPECT_EQ(t[mark].acked[0], c.secondAcked ? 1 : 0);
    EXPECT_EQ(peek(0x04), 0x11);
    // The gap of about 4.6 ms exceeds a 4 ms cycle, so 0x22 is stored; it falls short of 5 ms, so
    // that byte is lost and the cell stays 0xFF.
    EXPECT_EQ(peek(0x05), c.secondAcked ? 0x22 : 0xFF);
}

const WriteCycleCase kWriteCycleCases[] = {
    {"FourMillisecondPart", 4000000, true},
    {"FiveMillisecondPart", 5000000, false},
};

INSTANTIATE_TEST_SUITE_P(Cycle, SimEepromWriteSpacing, ::testing::ValuesIn(kWriteCycleCases),
                         CaseName());

class SimEepromFitting : public SimTest {};

TEST_F(SimEepromFitting, FactoryCodeIsStoredInvertedMostSignificantByteFirst)
{
    BoardPort board = addBoard(VX_TYPE_4105);
    /* ~4105 = 0xFFFFEFF6 */
    EXPECT_EQ(vxsim_eeprom_peek(board.id, 252), 0xFF);
    EXPECT_EQ(vxsim_eeprom_peek(board.id, 253), 0xFF);
    EXPECT_EQ(vxsim_eeprom_peek(board.id, 254), 0xEF);
    EXPECT_EQ(vxsim_eeprom_peek(board.id, 255), 0xF6);

    // Slot n occupies bytes 4n to 4n+3, so slot 1 starts at byte 4. The inverse of 0x12345678 is
    // 0xEDCBA987, stored from 0xED down to 0x87.
    vxsim_eeprom_program_code(board.id, 1, 0x12345678);
    EXPECT_EQ(vxsim_eeprom_peek(board.id, 4), 0xED);
    EXPECT_EQ(vxsim_eeprom_peek(board.id, 5), 0xCB);
    EXPECT_EQ(vxsim_eeprom_peek(board.id, 6), 0xA9);
    EXPECT_EQ(vxsim_eeprom_peek(board.id, 7), 0x87);
}

/* Slot 63 (bytes 252 to 255) as the board is fitted: NOT code, most
 * significant byte first, or blank without a code. */
struct FittedCodeCase {
    const char *name;
    int boardType;
    int32_t eepromTypeCode;
    uint32_t slot63; /* byte 252 in the top bits */
};
void PrintTo(const FittedCodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimEepromFittedCode : public SimTest, public ::testing::WithParamInterface<FittedCodeCase> {};

TEST_P(SimEepromFittedCode, Slot63HoldsTheCodeTheBoardWasFittedWith)
{
    const FittedCodeCase &k = GetParam();
    VxSimBoardConfig c;
    vxsim_board_config_default(&c);
    c.boardType = k.boardType;
    c.eepromTypeCode = k.eepromTypeCode;
    BoardPort board = addBoard(c);
    // Byte 252 + i is compared with the bits shifted down by 24 - 8i. For type 4105, i = 2 shifts
    // 0xFFFFEFF6 by 8 and expects 0xEF at byte 254.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(vxsim_eeprom_peek(board.id, uint8_t(252 + i)),
                  int((k.slot63 >> (24 - 8 * i)) & 0xFF))
            << 252 + i;
}

// An explicit code takes precedence over the board type. Code 0 means no code; its inverse would
// be 0xFFFFFFFF as well, so the slot reads the same as a blank one.
const FittedCodeCase kFittedCodeCases[] = {
    {"DefaultCodeFollowsTheBoardType", VX_TYPE_4101, VXSIM_EEPROM_CODE_BOARD_TYPE,
     ~uint32_t(VX_TYPE_4101)},
    {"ExplicitCodeCanNameAnotherType", VX_TYPE_4103, VX_TYPE_4105, ~uint32_t(VX_TYPE_4105)},
    {"NoTypeCodeLeavesSlot63Blank", VX_TYPE_4102, 0, 0xFFFFFFFF},
};

INSTANTIATE_TEST_SUITE_P(Fitting, SimEepromFittedCode, ::testing::ValuesIn(kFittedCodeCases),
                         CaseName());

TEST_F(SimEepromFitting, BoardWithoutEepromDoesNotAnswerAtA0)
{
    VxSimBoardConfig c;
    vxsim_board_config_default(&c);
    c.noEeprom = 1;
    BoardPort board = addBoard(c);
    // The bus is brought up as for a fitted board, so the missing acknowledge comes from the
    // absent part and not from idle drivers.
    board.write(VXSIM_REG_SELECT, kSelDrivers);
    LineMaster m(board);
    m.word(3);
    EXPECT_FALSE(m.probe(kEeprom));
    EXPECT_EQ(vxsim_eeprom_peek(board.id, 0), -1);
}

} // namespace
} // namespace simtest
