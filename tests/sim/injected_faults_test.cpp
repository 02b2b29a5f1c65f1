/*
 * Injected hardware faults, each as the broken part shows it on its own
 * interface: the bus lines and decoded traffic, the EEPROM's answers, the
 * bridge's registers, the DMA engine's writes into host memory and the
 * interrupt service's work on its status block; when a fault strikes and
 * heals; and the text form vxtb takes.
 */
#include <chrono>
#include <cstring>
#include <thread>

#include "capture_fixture.h"

namespace simtest {
namespace {

constexpr uint8_t kDecoder = 0xBA;
constexpr uint8_t kEeprom = 0xA0;

// Starts from the simulator's defaults so that the start time and duration, which this helper does
// not take, have defined values; a case that needs them sets atNs or forNs on the result. With the
// defaults a fault strikes at once and lasts until it is healed. What target and count mean
// depends on the kind.
VxSimInjectedFault fault(int kind, uint32_t target = 0, uint32_t count = 0)
{
    VxSimInjectedFault f;
    vxsim_injected_fault_default(&f);
    f.kind = kind;
    f.target = target;
    f.count = count;
    return f;
}

// Bus-level cases on a 4102 board. board_ has to stay declared ahead of master_, because members
// are initialised in declaration order and master_'s initialiser uses it.
class SimInjectedBus : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        board_ = addBoard(VX_TYPE_4102);
        // The drivers go on first, then both levels go high (bit 0 is SCL, bit 1 is SDA), so each
        // case begins with the bus at rest.
        board_.write(VXSIM_REG_SELECT, kSelDrivers);
        master_.word(3);
    }
    // Gives an id above 0 for an accepted fault, to be used for healing and for asking whether it
    // is in effect, and -1 for a refused one.
    int inject(const VxSimInjectedFault &f) const { return vxsim_fault_inject(board_.id, &f); }

    BoardPort board_;
    LineMaster master_{board_};
};

TEST_F(SimInjectedBus, AnAbsentChipAcknowledgesNothingUntilHealed)
{
    const int id = inject(fault(VXSIM_INJ_CHIP_ABSENT, kDecoder));
    ASSERT_GT(id, 0);
    EXPECT_FALSE(master_.probe(kDecoder));
    EXPECT_TRUE(master_.probe(kEeprom)) << "only that chip is gone";
    EXPECT_EQ(vxsim_fault_heal(board_.id, id), 0);
    EXPECT_TRUE(master_.probe(kDecoder));
    // The first heal removed the fault, so its id no longer names anything and a second heal
    // reports -1.
    EXPECT_EQ(vxsim_fault_heal(board_.id, id), -1) << "healed once";
}

TEST_F(SimInjectedBus, AChipFailingFromByteNTakesNoByteFromThere)
{
    vxsim_chip_poke(board_.id, kDecoder, 5, 0x11);
    // The count is the number of bytes still acknowledged, the address included. With 2, BA (byte
    // 0) and 05 (byte 1) pass, while 22 and 33 are refused and must not reach registers 5 and 6.
    inject(fault(VXSIM_INJ_CHIP_NACK, kDecoder, 2));
    // Marks the end of the trace so far, so that decoded(first) shows the traffic of this transfer
    // alone.
    const size_t first = events().size();
    master_.writeRegisters(kDecoder, 5, {0x22, 0x33});
    EXPECT_EQ(decoded(first), "S BA+ 05+ 22- 33- P");
    EXPECT_EQ(vxsim_chip_peek(board_.id, kDecoder, 5), 0x11);
    EXPECT_EQ(vxsim_chip_peek(board_.id, kDecoder, 6), 0x00);
}

TEST_F(SimInjectedBus, AChipFailingInAReadLeavesTheDataLineReleased)
{
    vxsim_chip_poke(board_.id, kDecoder, 5, 0x11);
    // The count runs on across the repeated start: BA, 05 and BB are bytes 0 to 2, so the data
    // byte is the first to fail. The chip then does not drive SDA, and the released line reads as
    // eight ones.
    inject(fault(VXSIM_INJ_CHIP_NACK, kDecoder, 3)); /* address, register, read address */
    const size_t first = events().size();
    EXPECT_EQ(master_.readRegisters(kDecoder, 5, 1), std::vector<uint8_t>{0xFF});
    EXPECT_EQ(decoded(first), "S BA+ 05+ Sr BB+ rFF- P");
    /* The count starts again with the next transaction. */
    EXPECT_EQ(master_.readRegisters(kDecoder, 5, 1), std::vector<uint8_t>{0xFF});
    vxsim_fault_heal_all(board_.id);
    EXPECT_EQ(master_.readRegisters(kDecoder, 5, 1), std::vector<uint8_t>{0x11});
}

TEST_F(SimInjectedBus, SdaStuckLowReadsLowAndItsReleaseIsAStop)
{
    // Injected while SCL is high, the fault itself pulls SDA down. From then on the master cannot
    // produce a stop, since that needs SDA to rise, so the bus is still busy after the whole read.
    const int id = inject(fault(VXSIM_INJ_SDA_STUCK_LOW));
    EXPECT_EQ(board_.lines(), 1u) << "SCL high, SDA low";
    EXPECT_EQ(master_.readRegisters(kDecoder, 5, 1), std::vector<uint8_t>{0x00});
    EXPECT_FALSE(vxsim_bus_idle(board_.id));
    vxsim_fault_heal(board_.id, id);
    EXPECT_TRUE(vxsim_bus_idle(board_.id)) << "SDA rose with SCL high: a stop";
    // Taken after the heal, so that the stop caused by the release is not part of the probe's
    // decoded text.
    const size_t first = events().size();
    EXPECT_TRUE(master_.probe(kDecoder));
    EXPECT_EQ(decoded(first), "S BA+ P");
}

TEST_F(SimInjectedBus, SdaStuckHighLetsNoDeviceAcknowledge)
{
    // An acknowledge is a low SDA during the ninth clock. With the line stuck high it cannot
    // appear, whatever the chip does, and each data bit reads as 1.
    inject(fault(VXSIM_INJ_SDA_STUCK_HIGH));
    EXPECT_FALSE(master_.probe(kDecoder));
    EXPECT_EQ(master_.readRegisters(kDecoder, 5, 1), std::vector<uint8_t>{0xFF});
}

TEST_F(SimInjectedBus, SclHeldLowForATimeIsReleasedThen)
{
    VxSimInjectedFault f = fault(VXSIM_INJ_SCL_HELD_LOW);
    // 5 ms. A duration makes the fault end by itself, without a call to heal.
    f.forNs = 5000000;
    const int id = inject(f);
    EXPECT_EQ(board_.lines(), 2u) << "SCL low";
    EXPECT_EQ(vxsim_fault_in_effect(board_.id, id), 1);
    const size_t first = events().size();
    EXPECT_FALSE(master_.probe(kDecoder)) << "no clock edge reaches the devices";
    // Start and stop are SDA edges while SCL is high, so with the clock held low the probe leaves
    // neither a condition nor a byte in the trace.
    EXPECT_EQ(decoded(first), "");
    // The hold began at the injection and the probe has used some virtual time since, so a further
    // 5 ms is certain to reach its end.
    vxsim_advance_ns(5000000);
    EXPECT_EQ(board_.lines(), 3u);
    EXPECT_EQ(vxsim_fault_in_effect(board_.id, id), 0);
    EXPECT_TRUE(master_.probe(kDecoder));
}

/* Real time: the clock's own thread strikes and heals, with no call from
 * the host in between. */
TEST_F(SimInjectedBus, InRealTimeAFaultStrikesAndHealsOnItsOwn)
{
    vxsim_set_clock_mode(VXSIM_CLOCK_REAL);
    VxSimInjectedFault f = fault(VXSIM_INJ_SCL_HELD_LOW);
    // Strikes 2 ms from now and heals 3 ms after that. The time is absolute on the simulator's
    // clock, so it is taken after the switch to real time.
    f.atNs = vxsim_now_ns() + 2000000;
    f.forNs = 3000000;
    const int id = inject(f);
    // Waits for two events, the strike and the heal. The bound of 5000 turns of at least 1 ms
    // makes a clock thread that does nothing fail the case instead of hanging it.
    for (int i = 0; i < 5000 && eventsOfKind(VXSIM_EV_INJECTED).size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::vector<VxSimEvent> changes = eventsOfKind(VXSIM_EV_INJECTED);
    // Back to the virtual clock ahead of the ASSERT, which would otherwise leave the case early
    // with real time still on.
    vxsim_set_clock_mode(VXSIM_CLOCK_VIRTUAL);
    ASSERT_EQ(changes.size(), 2u);
    // Value 1 marks the strike and 0 the heal. The times are only bounded from below, as a real
    // thread can wake late but must not act early.
    EXPECT_EQ(changes[0].value, 1u);
    EXPECT_GE(changes[0].timeNs, f.atNs);
    EXPECT_EQ(changes[1].value, 0u);
    EXPECT_GE(changes[1].timeNs, f.atNs + f.forNs);
    EXPECT_EQ(vxsim_fault_in_effect(board_.id, id), 0);
    EXPECT_EQ(board_.lines(), 3u);
}

TEST_F(SimInjectedBus, AFaultStrikesAtItsTime)
{
    VxSimInjectedFault f = fault(VXSIM_INJ_I2C_STATUS);
    // Accepted now and given an id, but without effect for 1 ms. The read in between costs far
    // less than that, so it still sees bit 0 of the I2C register clear.
    f.atNs = vxsim_now_ns() + 1000000;
    const int id = inject(f);
    EXPECT_EQ(vxsim_fault_in_effect(board_.id, id), 0);
    EXPECT_EQ(board_.read(VXSIM_REG_I2C) & 1u, 0u);
    vxsim_advance_ns(1000000);
    EXPECT_EQ(vxsim_fault_in_effect(board_.id, id), 1);
    EXPECT_EQ(board_.read(VXSIM_REG_I2C) & 1u, 1u);
    vxsim_fault_heal(board_.id, id);
    EXPECT_EQ(board_.read(VXSIM_REG_I2C) & 1u, 0u);
}

TEST_F(SimInjectedBus, ParametersTheKindCannotTakeAreRefused)
{
    // Each of these breaks one rule: a NACK count starts at 1, a chip address fits in a byte, and
    // the video source and the kind must exist.
    EXPECT_EQ(inject(fault(VXSIM_INJ_CHIP_NACK, kDecoder, 0)), -1);
    EXPECT_EQ(inject(fault(VXSIM_INJ_CHIP_ABSENT, 0x100)), -1);
    EXPECT_EQ(inject(fault(VXSIM_INJ_VIDEO_STANDARD, 99)), -1);
    EXPECT_EQ(inject(fault(VXSIM_INJ_KIND_COUNT + 1)), -1);
    // A value-initialised fault has kind 0, which is no kind, so a fault whose kind was never set
    // is refused.
    EXPECT_EQ(inject(VxSimInjectedFault{}), -1);
    // Other cases inject this same fault with success, so the unknown board number is the only
    // reason left for the refusal.
    const VxSimInjectedFault f = fault(VXSIM_INJ_I2C_STATUS);
    EXPECT_EQ(vxsim_fault_inject(99, &f), -1);
}

/* ---- EEPROM ------------------------------------------------------------------------ */

class SimInjectedEeprom : public SimInjectedBus {
protected:
    // Reads the whole EEPROM over the bus, as a host would. peekAll gets the same 256 cells
    // without bus traffic, and it too shows the bytes an EEPROM fault puts in their place.
    std::vector<uint8_t> all() const { return master_.readRegisters(kEeprom, 0, 256); }
    std::vector<uint8_t> peekAll() const
    {
        std::vector<uint8_t> cells;
        for (int a = 0; a < 256; ++a)
            cells.push_back(uint8_t(vxsim_eeprom_peek(board_.id, uint8_t(a))));
        return cells;
    }
};

TEST_F(SimInjectedEeprom, BlankReadsAllOnesAndHealingGivesTheBytesBack)
{
    const std::vector<uint8_t> good = peekAll();
    // Without this check an EEPROM that was blank from the start would pass the case with no fault
    // at work.
    ASSERT_NE(good, std::vector<uint8_t>(256, 0xFF)) << "slot 63 holds the type code";
    const int id = inject(fault(VXSIM_INJ_EEPROM_BLANK));
    EXPECT_EQ(all(), std::vector<uint8_t>(256, 0xFF));
    vxsim_fault_heal(board_.id, id);
    EXPECT_EQ(all(), good);
}

TEST_F(SimInjectedEeprom, CorruptHoldsTheSameRandomBytesForTheSameSeed)
{
    const std::vector<uint8_t> good = peekAll();
    // The count is the seed here. The fault covers the stored bytes without overwriting them, so
    // healing brings back the originals and injecting again with seed 7 gives the same corrupt
    // bytes.
    const int id = inject(fault(VXSIM_INJ_EEPROM_CORRUPT, 0, 7));
    const std::vector<uint8_t> corrupt = all();
    EXPECT_NE(corrupt, good);
    EXPECT_NE(corrupt, std::vector<uint8_t>(256, 0xFF));
    vxsim_fault_heal(board_.id, id);
    EXPECT_EQ(peekAll(), good);
    inject(fault(VXSIM_INJ_EEPROM_CORRUPT, 0, 7));
    EXPECT_EQ(peekAll(), corrupt);
}

TEST_F(SimInjectedEeprom, WriteProtectedAcknowledgesKeepsItsBytesAndIsNotBusy)
{
    const int before = vxsim_eeprom_peek(board_.id, 0x10);
    inject(fault(VXSIM_INJ_EEPROM_WRITE_PROTECT));
    const size_t first = events().size();
    master_.writeRegisters(kEeprom, 0x10, {0x5A});
    EXPECT_EQ(decoded(first), "S A0+ 10+ 5A+ P");
    // After a write that is carried out the EEPROM is busy and ignores its address for a while.
    // Answering at once shows that the protected chip dropped the byte and started no such cycle.
    EXPECT_TRUE(master_.probe(kEeprom)) << "no write cycle";
    EXPECT_EQ(vxsim_eeprom_peek(board_.id, 0x10), before);
}

TEST_F(SimInjectedEeprom, BusyForeverAcknowledgesNoAddressUntilHealed)
{
    const int id = inject(fault(VXSIM_INJ_EEPROM_BUSY));
    // A full second of virtual time, to show that the busy state does not run out as a write cycle
    // does.
    vxsim_advance_ns(1000000000);
    EXPECT_FALSE(master_.probe(kEeprom));
    vxsim_fault_heal(board_.id, id);
    EXPECT_TRUE(master_.probe(kEeprom));
}

/* ---- Bridge status and video input ------------------------------------------------- */

TEST_F(SimInjectedBus, StatusFaultsHoldEveryFieldAtAnExtremeOrToggleAtEachRead)
{
    // Bit 31 is masked here and in the last comparison, because it may differ between two healthy
    // reads.
    const uint32_t healthy = board_.read(VXSIM_REG_STATUS) & ~0x80000000u; /* F changes with time */
    int id = inject(fault(VXSIM_INJ_STATUS_ZERO));
    EXPECT_EQ(board_.read(VXSIM_REG_STATUS), 0u);
    vxsim_fault_heal(board_.id, id);
    id = inject(fault(VXSIM_INJ_STATUS_ONES));
    EXPECT_EQ(board_.read(VXSIM_REG_STATUS), 0xFFFFFFFFu);
    vxsim_fault_heal(board_.id, id);
    // Toggling begins with all zeros and flips at each read of the register. Each fault is healed
    // before the next is injected, so the values seen come from one fault alone.
    id = inject(fault(VXSIM_INJ_STATUS_TOGGLE));
    EXPECT_EQ(board_.read(VXSIM_REG_STATUS), 0u);
    EXPECT_EQ(board_.read(VXSIM_REG_STATUS), 0xFFFFFFFFu);
    EXPECT_EQ(board_.read(VXSIM_REG_STATUS), 0u);
    vxsim_fault_heal(board_.id, id);
    EXPECT_EQ(board_.read(VXSIM_REG_STATUS) & ~0x80000000u, healthy);
}

TEST_F(SimInjectedBus, ALostSignalComesBackAsTheSourceLastChosen)
{
    const int id = inject(fault(VXSIM_INJ_VIDEO_LOST));
    EXPECT_EQ((board_.read(VXSIM_REG_STATUS) >> 16) & 0x7FFu, 0u) << "no lines";
    // The line count sits in bits 16 to 26 of the status register. A source chosen during the loss
    // is stored but not shown, so the count stays 0 now and becomes 525 on healing.
    vxsim_video_set_source(board_.id, VXSIM_SOURCE_525I);
    EXPECT_EQ((board_.read(VXSIM_REG_STATUS) >> 16) & 0x7FFu, 0u) << "still lost";
    vxsim_fault_heal(board_.id, id);
    EXPECT_EQ((board_.read(VXSIM_REG_STATUS) >> 16) & 0x7FFu, 525u);
}

TEST_F(SimInjectedBus, AChangeOfStandardReplacesTheSignalUntilHealed)
{
    // The target names the source that takes over. The board's own source is kept beneath it, so
    // the count goes from 1125 back to 625.
    const int id = inject(fault(VXSIM_INJ_VIDEO_STANDARD, VXSIM_SOURCE_1125I));
    EXPECT_EQ((board_.read(VXSIM_REG_STATUS) >> 16) & 0x7FFu, 1125u);
    vxsim_fault_heal(board_.id, id);
    EXPECT_EQ((board_.read(VXSIM_REG_STATUS) >> 16) & 0x7FFu, 625u);
}

/* ---- DMA engine and interrupt service ------------------------------------------------ */

constexpr Window kWindow = {0, 128, 10, 4};
// Bytes in one captured line: 128 pixels of 3 bytes, 384 in all.
constexpr uint32_t kLine = 128 * 3;
// Far enough from the first field that the end of each field can be checked for stray writes
// separately.
constexpr size_t kSecondField = 64 * 1024;

// Capture cases with the two fields in separate areas. The last argument of aim, 0, leaves no gap
// between lines, so a field's second line starts at kLine.
class SimInjectedCapture : public CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        addCaptureBoard();
        setPlainWindow(kWindow);
        aim(0, kSecondField, 0);
    }
    int inject(const VxSimInjectedFault &f) const { return vxsim_fault_inject(board_.id, &f); }
};

TEST_F(SimInjectedCapture, StuckBusyBitsStaySetAfterTheFrameIsWritten)
{
    const int id = inject(fault(VXSIM_INJ_DMA_STUCK_BUSY));
    control(kOneShot);
    // A one-shot is over after two fields; running for four shows that the busy bits are held by
    // the fault and not by a capture still under way.
    advanceTo(nextFrame625() + 4 * kField625);
    EXPECT_EQ(vxsim_dma_frames(board_.id), 1u) << "it still captures";
    EXPECT_TRUE(busy());
    vxsim_fault_heal(board_.id, id);
    EXPECT_FALSE(busy());
}

TEST_F(SimInjectedCapture, LateFieldsAreWrittenThatMuchAfterTheirEnd)
{
    // The count is in microseconds, so 3000 moves each write 3,000,000 ns past the end of its
    // field. The checks sit 1 ns before and exactly at that moment. Busy falls with the second
    // late write, not with the end of the second field.
    inject(fault(VXSIM_INJ_DMA_LATE, 0, 3000)); /* 3 ms */
    control(kOneShot);
    const uint64_t first = nextFrame625();
    advanceTo(first + kField625 + 2999999);
    EXPECT_EQ(vxsim_dma_fields(board_.id), 0u);
    advanceTo(first + kField625 + 3000000);
    EXPECT_EQ(vxsim_dma_fields(board_.id), 1u);
    advanceTo(first + 2 * kField625 + 2999999);
    EXPECT_TRUE(busy());
    advanceTo(first + 2 * kField625 + 3000000);
    EXPECT_FALSE(busy());
}

TEST_F(SimInjectedCapture, APartialFieldWritesOnlyItsFirstLines)
{
    // Two lines of each field arrive. The 768 bytes after them must stay as they were in both
    // areas, and the short fields are not reported as faults.
    inject(fault(VXSIM_INJ_DMA_PARTIAL, 0, 2));
    control(kOneShot);
    advanceTo(nextFrame625() + 2 * kField625);
    VxSimLineTag t;
    EXPECT_TRUE(tagAt(0, 3, t));
    EXPECT_TRUE(tagAt(kLine, 3, t));
    EXPECT_TRUE(untouched(2 * kLine, 2 * kLine));
    EXPECT_TRUE(untouched(kSecondField + 2 * kLine, 2 * kLine));
    EXPECT_TRUE(faults().empty());
}

// Adds a status block for the interrupt service to the capture set-up. The block is zeroed first,
// so the members not set below are 0.
class SimInjectedIrq : public SimInjectedCapture {
protected:
    void SetUp() override
    {
        SimInjectedCapture::SetUp();
        std::memset(&block_, 0, sizeof block_);
        block_.irqLine = int16_t(vxsim_board_irq_line(board_.id));
        block_.active = 64;
        block_.interlaced = 1;
        block_.fieldsToCapture = 4;
        block_.dmaAddress = bus(0);
        // Four slots of 16 KiB end at 64 KiB, exactly where the second fields' slots begin, so
        // first and second fields cannot overlap.
        block_.frameBytes = 16 * 1024;
        block_.bufferFrames = 4; /* slots for every frame the cases capture */
        block_.fieldOffset = int32_t(kSecondField);
    }
    // The block is attached before interrupts are enabled and the engine started, so the service
    // is in place for the first field. A failed ASSERT leaves only this helper, not the case that
    // called it.
    void attachAndStart()
    {
        ASSERT_EQ(SetIRQNum(64, &block_), 0);
        board_.write(VXSIM_REG_IRQ_ENABLE, 24);
        control(kOneShot);
    }
    CaptureStatusBlock block_;
};

TEST_F(SimInjectedIrq, LostInterruptsLeaveTheBlockAsItWas)
{
    inject(fault(VXSIM_INJ_IRQ_LOST));
    attachAndStart();
    advanceTo(nextFrame625() + 4 * kField625);
    EXPECT_EQ(block_.active, 64);
    EXPECT_EQ(block_.frameIndex, 0);
    EXPECT_TRUE(eventsOfKind(VXSIM_EV_IRQ_FIRE).empty());
}

TEST_F(SimInjectedIrq, InterruptsDeliveredTwiceCountEachFieldTwice)
{
    inject(fault(VXSIM_INJ_IRQ_TWICE));
    attachAndStart();
    // One real frame is two fields, but each is delivered twice. The service counts four, which is
    // fieldsToCapture, and so records two frames and finishes.
    advanceTo(nextFrame625() + 2 * kField625);
    EXPECT_EQ(block_.active, 0) << "four fields counted after two";
    EXPECT_EQ(block_.frameIndex, 2);
    EXPECT_EQ(eventsOfKind(VXSIM_EV_IRQ_FIRE).size(), 4u);
}

TEST_F(SimInjectedIrq, AStrayInterruptAfterDetachTouchesNothing)
{
    attachAndStart();
    control(0); /* stopped and detached, as a host closes the board */
    board_.write(VXSIM_REG_IRQ_ENABLE, 0);
    SetIRQNum(0, &block_);
    const CaptureStatusBlock before = block_;
    VxSimInjectedFault f = fault(VXSIM_INJ_IRQ_STRAY);
    // Strays come every 10 ms for 50 ms, at 0, 10, 20, 30 and 40 ms after the injection. They come
    // although the enable bits are 0, and the trace records them with no block attached.
    f.forNs = 50000000;
    inject(f);
    advanceTo(vxsim_now_ns() + 100000000);
    EXPECT_EQ(std::memcmp(&before, &block_, sizeof block_), 0);
    EXPECT_EQ(eventsOfKind(VXSIM_EV_IRQ_FIRE).size(), 5u) << "one at once, then every 10 ms";
}

TEST_F(SimInjectedIrq, AStrayInterruptWhileAttachedIsServedLikeAField)
{
    // A limit of 100 keeps the service from finishing. The engine is not started and the enable
    // register not written here, so both interrupts come from the fault.
    block_.fieldsToCapture = 100;
    ASSERT_EQ(SetIRQNum(64, &block_), 0);
    inject(fault(VXSIM_INJ_IRQ_STRAY));
    EXPECT_EQ(eventsOfKind(VXSIM_EV_IRQ_FIRE).size(), 1u);
    advanceTo(vxsim_now_ns() + 10000000);
    EXPECT_EQ(block_.frameIndex, 1) << "two strays make an interlaced frame";
}

/* ---- Text form ------------------------------------------------------------------------ */

struct ParseCase {
    const char *name;
    const char *text;
    int kind; /* 0: refused */
    uint32_t target, count;
    uint64_t atNs, forNs;
};

// Parsing needs neither a board nor the simulator's fixture.
class SimFaultParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SimFaultParse, TextGivesTheFault)
{
    const ParseCase &c = GetParam();
    // Filled with values that no row expects together: a refused text has to leave kind 99 in
    // place, and an accepted one has to overwrite target and count even when it names neither.
    VxSimInjectedFault f = fault(99, 1, 2);
    const int result = vxsim_fault_parse(c.text, &f);
    if (c.kind == 0) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(f.kind, 99) << "untouched";
        return;
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.target, c.target);
    EXPECT_EQ(f.count, c.count);
    EXPECT_EQ(f.atNs, c.atNs);
    EXPECT_EQ(f.forNs, c.forNs);
    // The kind's name must be the text up to the first colon or comma. For a bare name such as
    // irq-stray nothing is found, and substr then takes the whole text.
    EXPECT_STREQ(vxsim_fault_kind_name(c.kind),
                 std::string(c.text).substr(0, std::string(c.text).find_first_of(":,")).c_str());
}

// The form is a kind name, its arguments after colons, then at= and for= after commas. A missing
// time gives 0, yet a written for=0ms is refused, as is a time without a unit. The delay of
// dma-late is converted to microseconds, so 2ms becomes a count of 2000.
INSTANTIATE_TEST_SUITE_P(
    Texts, SimFaultParse,
    ::testing::Values(
        ParseCase{"SdaStuckLow", "sda-stuck-low", VXSIM_INJ_SDA_STUCK_LOW, 0, 0, 0, 0},
        ParseCase{"ChipAbsentHex", "chip-absent:0xba", VXSIM_INJ_CHIP_ABSENT, 0xBA, 0, 0, 0},
        ParseCase{"ChipNack", "chip-nack:0xa0:2", VXSIM_INJ_CHIP_NACK, 0xA0, 2, 0, 0},
        ParseCase{"SclHeldFor", "scl-held-low,for=5ms", VXSIM_INJ_SCL_HELD_LOW, 0, 0, 0, 5000000},
        ParseCase{"VideoAt", "video-standard:525i,at=30ms", VXSIM_INJ_VIDEO_STANDARD,
                  VXSIM_SOURCE_525I, 0, 30000000, 0},
        ParseCase{"DmaLate", "dma-late:2ms,at=1s,for=500us", VXSIM_INJ_DMA_LATE, 0, 2000,
                  1000000000, 500000},
        ParseCase{"DmaPartial", "dma-partial:10", VXSIM_INJ_DMA_PARTIAL, 0, 10, 0, 0},
        ParseCase{"CorruptSeed", "eeprom-corrupt:42", VXSIM_INJ_EEPROM_CORRUPT, 0, 42, 0, 0},
        ParseCase{"IrqStray", "irq-stray", VXSIM_INJ_IRQ_STRAY, 0, 0, 0, 0},
        ParseCase{"UnknownName", "sda-stuck", 0, 0, 0, 0, 0},
        ParseCase{"MissingChip", "chip-absent", 0, 0, 0, 0, 0},
        ParseCase{"ChipTooLarge", "chip-absent:0x100", 0, 0, 0, 0, 0},
        ParseCase{"NackFromZero", "chip-nack:0xa0:0", 0, 0, 0, 0, 0},
        ParseCase{"ExtraArgument", "sda-stuck-low:1", 0, 0, 0, 0, 0},
        ParseCase{"TimeWithoutUnit", "video-lost,at=30", 0, 0, 0, 0, 0},
        ParseCase{"ZeroDuration", "video-lost,for=0ms", 0, 0, 0, 0, 0},
        ParseCase{"UnknownOption", "video-lost,when=1ms", 0, 0, 0, 0, 0},
        ParseCase{"BadSource", "video-standard:pal", 0, 0, 0, 0, 0},
        ParseCase{"NegativeLines", "dma-partial:-1", 0, 0, 0, 0, 0}),
    CaseName());

} // namespace
} // namespace simtest
