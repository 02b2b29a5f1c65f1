/*
 * The module's fixed bus sequences, word for word, through the bridge and
 * the bus decoder. Its single-byte transactions re-enable the SDA driver at
 * a low level while SCL is high, which is a start condition whenever the
 * line was high before (after a byte nobody acknowledged, and before the
 * stop that follows a read), and its stop clocks SCL once with SDA low
 * first. These decodes are what a correct master on these chips produces;
 * the tests pin them down and check what the devices made of them.
 */
#include "sim_fixture.h"

#include <functional>

namespace simtest {
namespace {

struct SequenceCase {
    const char *name;
    int boardType;
    std::function<void(const ModuleLikeMaster &, int board)> run;
    const char *expect;
};
void PrintTo(const SequenceCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimModuleSequences : public SimTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SimModuleSequences, DecodeAsExpected)
{
    const SequenceCase &c = GetParam();
    BoardPort board = addBoard(c.boardType);
    ModuleLikeMaster master(board, c.boardType);
    c.run(master, board.id);
    EXPECT_EQ(decoded(), c.expect);
    EXPECT_TRUE(vxsim_bus_idle(board.id));
    EXPECT_TRUE(faults().empty());
}

const SequenceCase kSequenceCases[] = {
    {"SendByteToDecoder", VX_TYPE_4102,
     [](const ModuleLikeMaster &m, int) { m.sendByte(0xBA, 0x09, 0x80); }, "S BA+ 09+ 80+ P"},
    {"ReceiveByteFromDecoder", VX_TYPE_4102,
     [](const ModuleLikeMaster &m, int b) {
         vxsim_chip_poke(b, 0xBA, 0x09, 0x5A);
         EXPECT_EQ(m.receiveByte(0xBA, 0x09), 0x5A);
     },
     "S BA+ 09+ Sr BB+ r5A- Sr P"},
    {"ReceiveByteFromEeprom", VX_TYPE_4102,
     [](const ModuleLikeMaster &m, int b) {
         vxsim_eeprom_poke(b, 0x10, 0xC3);
         EXPECT_EQ(m.receiveByte(0xA0, 0x10), 0xC3);
     },
     "S A0+ 10+ Sr A1+ rC3- Sr P"},
    /* Nobody pulls SDA low in the acknowledge clock, so re-enabling the
     * driver at a low level starts again: each byte is an address. */
    {"SendByteToAbsentDevice", VX_TYPE_4102,
     [](const ModuleLikeMaster &m, int) { m.sendByte(0x98, 0x09, 0x80); },
     "S 98- Sr 09- Sr 80- Sr P"},
    {"ReceiveByteFromAbsentDeviceReadsAllOnes", VX_TYPE_4102,
     [](const ModuleLikeMaster &m, int) { EXPECT_EQ(m.receiveByte(0x98, 0x09), 0xFF); },
     /* The repeated start begins with the line already restarted once. */
     "S 98- Sr 09- Sr Sr 99- rFF- Sr P"},
    {"SendByteOn4201", VX_TYPE_4201,
     [](const ModuleLikeMaster &m, int) { m.sendByte(0x98, 0x09, 0x80); }, "S 98+ 09+ 80+ P"},
    {"ReceiveByteOn4201", VX_TYPE_4201,
     [](const ModuleLikeMaster &m, int b) {
         vxsim_chip_poke(b, 0x98, 0x09, 0x66);
         EXPECT_EQ(m.receiveByte(0x98, 0x09), 0x66);
     },
     "S 98+ 09+ Sr 99+ r66- Sr P"},
    /* Each missing acknowledge is answered with a stop; the later bytes
     * are clocked on a bus no start opened, and nothing decodes them. */
    {"SendByteToAbsentDeviceOn4201StopsAfterEveryByte", VX_TYPE_4201,
     [](const ModuleLikeMaster &m, int) { m.sendByte(0x40, 0x09, 0x80); }, "S 40- P P P P"},
    {"SendByteOn4103", VX_TYPE_4103,
     [](const ModuleLikeMaster &m, int) { m.sendByte(0x40, 0x09, 0x80); }, "S 40+ 09+ 80+ P"},
    {"ReceiveByteOn4103", VX_TYPE_4103,
     [](const ModuleLikeMaster &m, int b) {
         vxsim_chip_poke(b, 0x40, 0x09, 0x81);
         EXPECT_EQ(m.receiveByte(0x40, 0x09), 0x81);
     },
     "S 40+ 09+ Sr 41+ r81- Sr P"},
    {"BurstToVideoProcessor", VX_TYPE_4101,
     [](const ModuleLikeMaster &m, int) {
         m.sendBurst(0xC0, 0x00, {0x11, 0x22});
     },
     "S C0+ 00+ 11+ 22+ P"},
    {"BurstOfNoBytes", VX_TYPE_4101,
     [](const ModuleLikeMaster &m, int) { m.sendBurst(0xC0, 0x05, {}); }, "S C0+ 05+ P"},
    {"BurstToAbsentDeviceStopsAfterTheAddress", VX_TYPE_4102,
     [](const ModuleLikeMaster &m, int) { m.sendBurst(0xC0, 0x05, {0x11}); }, "S C0- P"},
    /* The bridge's status flag after the start register aborts the burst. */
    {"BurstAbortedByTheBridgeStatusFlag", VX_TYPE_4101,
     [](const ModuleLikeMaster &m, int b) {
         vxsim_bridge_set_i2c_status(b, 1);
         m.sendBurst(0xC0, 0x05, {0x11});
     },
     "S C0+ 05+ P"},
};

INSTANTIATE_TEST_SUITE_P(Module, SimModuleSequences, ::testing::ValuesIn(kSequenceCases),
                         CaseName());

class SimModuleSequenceEffects : public SimTest {};

TEST_F(SimModuleSequenceEffects, SendByteWritesTheRegisterAndNothingElse)
{
    BoardPort board = addBoard(VX_TYPE_4102);
    ModuleLikeMaster master(board, VX_TYPE_4102);
    master.sendByte(0xBA, 0x09, 0x80);
    for (int r = 0; r < 256; ++r) {
        if (r == 0x81)
            continue; /* the status register */
        EXPECT_EQ(vxsim_chip_peek(board.id, 0xBA, uint8_t(r)), r == 9 ? 0x80 : 0x00) << r;
    }
}

TEST_F(SimModuleSequenceEffects, ReadTransfersEndAsTheLinesSay)
{
    BoardPort board = addBoard(VX_TYPE_4102);
    ModuleLikeMaster master(board, VX_TYPE_4102);
    vxsim_chip_poke(board.id, 0xBA, 0x09, 0x5A);
    master.receiveByte(0xBA, 0x09);

    const auto t = transfers();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].count, 2);
    EXPECT_EQ(t[0].endedBy, VXSIM_END_RESTART);
    EXPECT_EQ(t[1].count, 2);
    EXPECT_EQ(t[1].bytes[0], 0xBB);
    EXPECT_EQ(t[1].acked[0], 1);
    EXPECT_EQ(t[1].bytes[1], 0x5A);
    EXPECT_EQ(t[1].acked[1], 0);
    EXPECT_EQ(t[1].endedBy, VXSIM_END_RESTART);
    EXPECT_EQ(t[2].count, 0); /* the start and stop of the closing sequence */
    EXPECT_EQ(t[2].endedBy, VXSIM_END_STOP);
    EXPECT_LT(t[0].startNs, t[1].startNs);
    EXPECT_LE(t[1].endNs, t[2].startNs);
}

TEST_F(SimModuleSequenceEffects, BurstStoresFromTheStartRegister)
{
    BoardPort board = addBoard(VX_TYPE_4101);
    ModuleLikeMaster master(board, VX_TYPE_4101);
    master.sendBurst(0xC0, 0x40, {0x01, 0x02, 0x03});
    EXPECT_EQ(vxsim_chip_peek(board.id, 0xC0, 0x40), 0x01);
    EXPECT_EQ(vxsim_chip_peek(board.id, 0xC0, 0x41), 0x02);
    EXPECT_EQ(vxsim_chip_peek(board.id, 0xC0, 0x42), 0x03);
}

TEST_F(SimModuleSequenceEffects, TransactionEndsWithTheBusIdleAndDriversOn)
{
    BoardPort board = addBoard(VX_TYPE_4102);
    ModuleLikeMaster master(board, VX_TYPE_4102);
    master.receiveByte(0xBA, 0x00);
    EXPECT_EQ(board.lines(), 3u);
    EXPECT_EQ(vxsim_bridge_peek(board.id, VXSIM_REG_SELECT) & kSelDrivers, kSelDrivers);
}

} // namespace
} // namespace simtest
