/*
 * Recording: switching it off, clearing, reading back in pieces, and
 * faults that outlive a cleared trace.
 */
#include "sim_fixture.h"

namespace simtest {
namespace {

// Drives one board through register writes and a bit-level I2C master, then checks what the
// simulator recorded as events, transfers and faults. SetUp leaves both bus lines high and the
// trace empty, so event 0 is the first thing a test does itself. Events and transfers depend on
// recording being on and vanish on a clear, while faults and the chips' contents do not.
class SimTrace : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        board_ = addBoard();
        board_.write(VXSIM_REG_SELECT, kSelDrivers);
        board_.write(VXSIM_REG_I2C, 3);
        // Clearing comes last, or the two writes above would shift the event numbers the tests
        // count on.
        vxsim_trace_clear();
    }
    BoardPort board_;
    // Declared after board_ because members are initialised in that order and this one takes
    // board_.
    LineMaster master_{board_};
};

TEST_F(SimTrace, DisabledTraceRecordsNothingButKeepsFaultsAndBehaviour)
{
    vxsim_trace_enable(0);
    master_.writeRegisters(0xBA, 0x02, {0x12});
    // Nothing is mapped at 0x10, so this read is the one fault counted below.
    Mem_ReadMapReg(0x10);
    vxsim_trace_enable(1);

    EXPECT_EQ(vxsim_trace_count(), 0u);
    EXPECT_EQ(vxsim_transfer_count(), 0u);
    EXPECT_EQ(vxsim_fault_count(), 1u);
    EXPECT_EQ(vxsim_chip_peek(board_.id, 0xBA, 0x02), 0x12);
}

TEST_F(SimTrace, DecoderStateSurvivesRecordingBeingSwitchedOff)
{
    master_.start();
    vxsim_trace_enable(0);
    master_.writeByte(0xBA);
    vxsim_trace_enable(1);
    // 07 decodes as a whole acknowledged byte only if the bits of the unrecorded 0xBA were counted
    // too.
    master_.writeByte(0x07);
    master_.stop();
    /* The analyser kept counting bits while nothing was recorded. */
    EXPECT_EQ(decoded(), "S 07+ P");
}

TEST_F(SimTrace, ClearEmptiesEventsAndTransfersButNotFaults)
{
    Mem_ReadMapReg(0x10);
    master_.probe(0xBA);
    vxsim_trace_clear();
    EXPECT_EQ(vxsim_trace_count(), 0u);
    EXPECT_EQ(vxsim_transfer_count(), 0u);
    EXPECT_EQ(vxsim_fault_count(), 1u);
}

TEST_F(SimTrace, ClearInsideATransferDropsItCleanly)
{
    master_.start();
    master_.writeByte(0xBA);
    vxsim_trace_clear();
    master_.writeByte(0x01);
    // The bytes after the clear still show as events, but without their start they form no
    // transfer; the next start opens a fresh one.
    master_.stop();
    EXPECT_EQ(vxsim_transfer_count(), 0u);
    EXPECT_EQ(decoded(), "01+ P");
    master_.probe(0xBA);
    ASSERT_EQ(vxsim_transfer_count(), 1u);
    EXPECT_EQ(transfers()[0].bytes[0], 0xBA);
}

TEST_F(SimTrace, OpenTransferIsReadableBeforeItEnds)
{
    master_.start();
    master_.writeByte(0xBA);
    const auto t = transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].endedBy, VXSIM_END_OPEN);
    EXPECT_EQ(t[0].count, 1);
}

TEST_F(SimTrace, ReadCopiesFromTheGivenEventOnwards)
{
    board_.write(VXSIM_REG_DATA, 1);
    board_.write(VXSIM_REG_DATA, 2);
    board_.write(VXSIM_REG_DATA, 3);
    VxSimEvent e[4];
    // Events are numbered 0 to 2, so reading from 1 yields two even with room for four, and
    // reading from 3 yields none.
    EXPECT_EQ(vxsim_trace_read(1, e, 4), 2u);
    EXPECT_EQ(e[0].value, 2u);
    EXPECT_EQ(e[1].value, 3u);
    EXPECT_EQ(vxsim_trace_read(3, e, 4), 0u);
    EXPECT_EQ(vxsim_trace_read(0, e, 1), 1u);
    EXPECT_EQ(e[0].value, 1u);
}

TEST_F(SimTrace, FaultTextIsCutToTheBufferAndItsFullLengthReturned)
{
    Mem_ReadMapReg(0x12345678);
    char small[9];
    const size_t n = vxsim_fault_text(0, small, sizeof small);
    EXPECT_EQ(n, std::string("register read at unmapped address 0x12345678").size());
    // Nine bytes hold eight characters and the terminator, while the returned length is that of
    // the uncut text, 44.
    EXPECT_STREQ(small, "register");
    // A fault number that does not exist gives length 0 and still overwrites the buffer with an
    // empty string.
    EXPECT_EQ(vxsim_fault_text(5, small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
}

TEST_F(SimTrace, WriteIsRecordedBeforeTheBusEventsItCauses)
{
    master_.word(1); /* SDA falls with SCL high */
    const auto e = events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].kind, VXSIM_EV_REG_WRITE);
    EXPECT_EQ(e[1].kind, VXSIM_EV_I2C_START);
    EXPECT_EQ(e[1].board, board_.id);
    // The access cost is not added between a write and the bus event it causes, so both carry one
    // time.
    EXPECT_EQ(e[1].timeNs, e[0].timeNs);
}

} // namespace
} // namespace simtest
