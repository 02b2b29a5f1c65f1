/*
 * The interrupt service that SetIRQNum attaches: the interrupts fields
 * raise, its frame count in the status block, active returning to 0, the
 * next frames it aims, detaching, and that it runs as the virtual clock
 * advances and beside the host in real time.
 */
#include <chrono>
#include <cstring>
#include <thread>

#include "capture_fixture.h"

namespace simtest {
namespace {

// Bits 3 and 4 (8 + 16). Interrupts need both, as the enable cases below show.
constexpr uint32_t kRegIrqEnableBits = 24;
/* Slots of kFrameBytes; each frame's fields interleaved, B one line below A. */
constexpr Window kWindow = {0, 128, 20, 4};
constexpr uint32_t kLine = 128 * 3;
constexpr uint32_t kFrameBytes = 16 * 1024;
// Not 0, so that a service which set the index instead of advancing it would be caught. The
// capture's first slot, at bus(0), belongs to this index.
constexpr uint32_t kStartFrameIndex = 5;

// Captures served by the interrupt service. startCapture has to run before fieldEnd is used, since
// it sets first_, the time that fieldEnd counts from.
class SimIrqService : public CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        addCaptureBoard();
        setPlainWindow(kWindow);
        std::memset(&block_, 0, sizeof block_);
        block_.irqLine = int16_t(vxsim_board_irq_line(board_.id));
        block_.bufferFrames = kStartFrameIndex + 8; /* room for every capture below */
    }
    /* Prepares the block for `fields` fields, attaches it, enables the
     * interrupts and starts a one-shot into slot 0. */
    void startCapture(int interlaced, int fields, int32_t fieldOffset = kLine)
    {
        block_.active = 64;
        block_.interlaced = uint16_t(interlaced);
        block_.fieldsToCapture = int16_t(fields);
        block_.frameIndex = kStartFrameIndex;
        block_.dmaAddress = bus(0);
        block_.frameBytes = kFrameBytes;
        block_.fieldOffset = fieldOffset;
        // Attached before interrupts are enabled and the one-shot started, so that the first field
        // already finds the service in place.
        ASSERT_EQ(SetIRQNum(64, &block_), 0);
        board_.write(VXSIM_REG_IRQ_ENABLE, kRegIrqEnableBits);
        // Field B starts fieldOffset bytes into the slot, and each line is followed by a gap of
        // kLine, which leaves room for the other field's lines.
        aim(0, size_t(fieldOffset), kLine);
        control(kOneShot);
        // Read after the start, because the capture begins with the next frame from then on.
        first_ = nextFrame625();
    }
    /* The end of field n of the capture (1 = the first). */
    uint64_t fieldEnd(int n) const { return first_ + uint64_t(n) * kField625; }
    VxSimLineTag tag(size_t offset)
    {
        // Preset to values that no case expects, so a missing marker also fails the comparisons
        // that follow. ASSERT cannot be used here, as it needs a function returning void.
        VxSimLineTag t = {~0u, ~0u, ~0u};
        EXPECT_TRUE(tagAt(offset, 3, t)) << "no marker at offset " << offset;
        return t;
    }

    CaptureStatusBlock block_;
    uint64_t first_ = 0;
};

/* ---- Counting -------------------------------------------------------------------- */

struct CountCase {
    const char *name;
    int interlaced;
    int fieldsToCapture;
    uint32_t frames; /* frameIndex advance */
};

// Runs the same count check for each mode and field count in the table.
class SimIrqServiceCount : public SimIrqService, public ::testing::WithParamInterface<CountCase> {};

TEST_P(SimIrqServiceCount, AdvancesFrameIndexPerFrameAndEndsAfterFieldsToCapture)
{
    const CountCase &c = GetParam();
    startCapture(c.interlaced, c.fieldsToCapture);
    // Only the value 1 means two fields to a frame; 2 is counted field by field, like 0.
    const int perFrame = c.interlaced == 1 ? 2 : 1;
    for (int n = 1; n < c.fieldsToCapture; ++n) {
        advanceTo(fieldEnd(n));
        EXPECT_EQ(block_.active, 64) << "after field " << n;
        // Integer division drops a half frame: with two fields to a frame the index is still 5
        // after field 1, and 6 after fields 2 and 3.
        EXPECT_EQ(block_.frameIndex, kStartFrameIndex + uint32_t(n / perFrame))
            << "after field " << n;
    }
    advanceTo(fieldEnd(c.fieldsToCapture));
    EXPECT_EQ(block_.active, 0);
    EXPECT_EQ(block_.frameIndex, kStartFrameIndex + c.frames);
    EXPECT_FALSE(busy());
    // Ten more field times must add no field and no interrupt. With three interlaced fields this
    // also shows that finishing stops a one-shot halfway through its frame.
    advanceTo(fieldEnd(c.fieldsToCapture + 10));
    EXPECT_EQ(vxsim_dma_fields(board_.id), uint32_t(c.fieldsToCapture));
    EXPECT_EQ(vxsim_irq_count(board_.id), uint32_t(c.fieldsToCapture));
    EXPECT_EQ(block_.frameIndex, kStartFrameIndex + c.frames);
    EXPECT_TRUE(faults().empty());
}

const CountCase kCountCases[] = {
    {"InterlacedOneFrame", 1, 2, 1},
    {"InterlacedThreeFrames", 1, 6, 3},
    {"InterlacedOddFieldCountStopsMidFrame", 1, 3, 1},
    {"NonInterlacedOneField", 0, 1, 1},
    {"NonInterlacedFourFields", 0, 4, 4},
    {"InterlacedOtherThanOneCountsFields", 2, 3, 3},
};
INSTANTIATE_TEST_SUITE_P(Irq, SimIrqServiceCount, ::testing::ValuesIn(kCountCases), CaseName());

TEST_F(SimIrqService, FieldsToCaptureNotAboveZeroEndsAtTheFirstField)
{
    // The count is tested after each field and not before the first, so one field is still taken.
    // It is half a frame, so frameIndex does not move.
    startCapture(1, -2);
    advanceTo(fieldEnd(1));
    EXPECT_EQ(block_.active, 0);
    EXPECT_EQ(block_.frameIndex, kStartFrameIndex);
    EXPECT_FALSE(busy());
}

/* ---- Where the next frames go ------------------------------------------------------- */

TEST_F(SimIrqService, InterlacedFramesLandInConsecutiveSlotsAtTheFieldOffset)
{
    startCapture(1, 6);
    advanceTo(fieldEnd(6));
    for (uint32_t k = 0; k < 3; ++k) {
        /* Source frame k + 1, its parity 1 field one line below. */
        const VxSimLineTag a = tag(k * kFrameBytes);
        EXPECT_EQ(a.frame, k + 1);
        EXPECT_EQ(a.field, 0u);
        EXPECT_EQ(a.line, 40u);
        const VxSimLineTag b = tag(k * kFrameBytes + kLine);
        EXPECT_EQ(b.frame, k + 1);
        EXPECT_EQ(b.field, 1u);
        EXPECT_EQ(b.line, 41u);
    }
    EXPECT_TRUE(untouched(3 * kFrameBytes, kFrameBytes));
    const auto rearm = eventsOfKind(VXSIM_EV_IRQ_REARM);
    // The service aims again after frames 1 and 2 but not after the last. The event's addr is
    // where field A goes and its value where field B goes.
    ASSERT_EQ(rearm.size(), 2u);
    EXPECT_EQ(rearm[1].addr, bus(2 * kFrameBytes));
    EXPECT_EQ(rearm[1].value, bus(2 * kFrameBytes + kLine));
    EXPECT_EQ(vxsim_bridge_peek(board_.id, VXSIM_REG_DMA_ADDR_A), bus(2 * kFrameBytes));
}

TEST_F(SimIrqService, NonInterlacedFramesAreOneFieldEachInTheirOwnSlot)
{
    // An offset of 0 puts both parities at the start of a slot. The service aims again after every
    // field, so the parity alternates from slot to slot.
    startCapture(0, 3, 0);
    advanceTo(fieldEnd(4));
    const uint32_t expect[3][2] = {{1, 0}, {1, 1}, {2, 0}}; /* frame, parity of fields 2..4 */
    for (uint32_t k = 0; k < 3; ++k) {
        const VxSimLineTag t = tag(k * kFrameBytes);
        EXPECT_EQ(t.frame, expect[k][0]) << "slot " << k;
        EXPECT_EQ(t.field, expect[k][1]) << "slot " << k;
    }
    EXPECT_EQ(vxsim_dma_fields(board_.id), 3u); /* the last one-shot's second field is not taken */
}

TEST_F(SimIrqService, WithoutTheHostsRecordTheBlocksSlotsBoundTheCapture)
{
    // Slots 5 and 6 exist, so the index may reach 7 and no further. Six fields would need three
    // slots; the capture ends after field 4, and the done event says why.
    block_.bufferFrames = kStartFrameIndex + 2; /* the capture's slot and one more */
    vxsim_trace_clear();
    startCapture(1, 6);
    advanceTo(fieldEnd(6));
    EXPECT_EQ(block_.active, 0);
    EXPECT_EQ(block_.frameIndex, kStartFrameIndex + 2);
    EXPECT_FALSE(busy());
    EXPECT_EQ(vxsim_dma_fields(board_.id), 4u);
    EXPECT_TRUE(untouched(2 * kFrameBytes, kFrameBytes));
    const auto done = eventsOfKind(VXSIM_EV_IRQ_DONE);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].flags, VXSIM_F_IRQ_OUT_OF_SLOTS);
    EXPECT_EQ(done[0].timeNs, fieldEnd(4));
}

TEST_F(SimIrqService, ARecordOfAnotherBlockIsNotTheCapturesSlotTable)
{
    BoardInfo record;
    std::memset(&record, 0, sizeof record);
    // The service uses a host record only if its statusBlock is the attached block. This one holds
    // 0 there, so its limit of one frame is ignored and both frames are counted.
    record.bufferFrames = 1; /* would end the capture after one frame */
    record.bufferTarget.baseAddress = bus(0);
    record.bufferTarget.pitch = int32_t(kLine);
    record.bufferTarget.height = int16_t(kFrameBytes / kLine);
    ASSERT_EQ(vxsim_board_set_host_record(board_.id, &record), 0); /* statusBlock 0 */
    startCapture(1, 4);
    advanceTo(fieldEnd(4));
    EXPECT_EQ(block_.frameIndex, kStartFrameIndex + 2);
    EXPECT_EQ(eventsOfKind(VXSIM_EV_IRQ_DONE).at(0).flags, 0);
    // The record is a local of this case, so it is taken back before it goes out of scope.
    ASSERT_EQ(vxsim_board_set_host_record(board_.id, nullptr), 0);
    EXPECT_EQ(vxsim_board_set_host_record(99, nullptr), -1);
}

/* ---- Enabling, attaching ---------------------------------------------------------------- */

struct EnableCase {
    const char *name;
    uint32_t enable;
    bool raised;
};

class SimIrqServiceEnable : public SimIrqService,
                            public ::testing::WithParamInterface<EnableCase> {};

TEST_P(SimIrqServiceEnable, InterruptsNeedEnableBits3And4)
{
    const EnableCase &c = GetParam();
    startCapture(1, 2);
    // Replaces the value startCapture wrote, before the first field ends. Without interrupts the
    // engine still writes both fields, but the block stays at active 64 and index 5.
    board_.write(VXSIM_REG_IRQ_ENABLE, c.enable);
    advanceTo(fieldEnd(2));
    EXPECT_EQ(vxsim_irq_count(board_.id), c.raised ? 2u : 0u);
    EXPECT_EQ(block_.active, c.raised ? 0 : 64);
    EXPECT_EQ(block_.frameIndex, kStartFrameIndex + (c.raised ? 1u : 0u));
    EXPECT_EQ(vxsim_dma_fields(board_.id), 2u); /* the engine runs either way */
}

const EnableCase kEnableCases[] = {
    {"Off", 0, false},  {"Bit3Only", 8, false},  {"Bit4Only", 16, false},
    {"Both", 24, true}, {"AllBits", 0xFF, true},
};
INSTANTIATE_TEST_SUITE_P(Irq, SimIrqServiceEnable, ::testing::ValuesIn(kEnableCases), CaseName());

TEST_F(SimIrqService, AnInactiveBlockIsLeftAlone)
{
    startCapture(1, 4);
    // Cleared by the host before the first field ends. The two interrupts still come, but the
    // service neither counts nor aims again.
    block_.active = 0;
    advanceTo(fieldEnd(6));
    EXPECT_EQ(block_.frameIndex, kStartFrameIndex);
    EXPECT_EQ(vxsim_dma_fields(board_.id), 2u); /* nobody restarts the one-shot */
    EXPECT_EQ(vxsim_irq_count(board_.id), 2u);
}

TEST_F(SimIrqService, AfterDetachTheBlockIsNeverTouched)
{
    startCapture(1, 6);
    advanceTo(fieldEnd(2));
    ASSERT_EQ(SetIRQNum(0, &block_), 0);
    EXPECT_EQ(vxsim_board_irq_block(board_.id), nullptr);
    CaptureStatusBlock before;
    std::memcpy(&before, &block_, sizeof before);
    advanceTo(fieldEnd(10));
    EXPECT_EQ(std::memcmp(&before, &block_, sizeof before), 0);
    EXPECT_FALSE(busy());
    // Two fields before the detach and two from the one-shot that the service had already started
    // at the end of field 2.
    EXPECT_EQ(vxsim_dma_fields(board_.id), 4u); /* the one-shot re-armed before the detach ends */
}

TEST_F(SimIrqService, EveryAttachStartsTheCountAgain)
{
    startCapture(1, 4);
    advanceTo(fieldEnd(2));
    EXPECT_EQ(block_.frameIndex, kStartFrameIndex + 1);
    // Stops the one-shot that the service started after the first frame, before the block is
    // attached again.
    control(0);
    startCapture(1, 4);
    // Had the two fields of the first capture been carried over, this one would have ended after
    // its own field 2. fieldEnd now counts from the second start.
    advanceTo(fieldEnd(3));
    EXPECT_EQ(block_.active, 64);
    EXPECT_EQ(block_.frameIndex, kStartFrameIndex + 1);
    advanceTo(fieldEnd(4));
    EXPECT_EQ(block_.active, 0);
    EXPECT_EQ(block_.frameIndex, kStartFrameIndex + 2);
}

TEST_F(SimIrqService, TraceShowsInterruptsRearmAndDone)
{
    vxsim_trace_clear();
    startCapture(1, 4);
    advanceTo(fieldEnd(4));
    const auto fire = eventsOfKind(VXSIM_EV_IRQ_FIRE);
    ASSERT_EQ(fire.size(), 4u);
    EXPECT_EQ(fire[0].addr, uint32_t(block_.irqLine));
    // The event's value is the running number of the interrupt, and its addr the interrupt line.
    EXPECT_EQ(fire[3].value, 4u);
    EXPECT_EQ(fire[3].timeNs, fieldEnd(4));
    const auto rearm = eventsOfKind(VXSIM_EV_IRQ_REARM);
    ASSERT_EQ(rearm.size(), 1u);
    EXPECT_EQ(rearm[0].timeNs, fieldEnd(2));
    const auto done = eventsOfKind(VXSIM_EV_IRQ_DONE);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].value, kStartFrameIndex + 2);
}

/* ---- Where it runs -------------------------------------------------------------------------- */

TEST_F(SimIrqService, RunsInsideTheHostsSleeps)
{
    startCapture(1, 4); /* 40 to 120 ms */
    // Virtual milliseconds: four fields of 20 ms from 40 ms on end at 120, inside the 150 slept.
    SleepVx(150);
    EXPECT_EQ(block_.active, 0);
    EXPECT_EQ(block_.frameIndex, kStartFrameIndex + 2);
}

TEST_F(SimIrqService, RunsWhileTheHostPollsTheBlockAndRegisters)
{
    vxsim_set_access_cost_ns(10000);
    startCapture(1, 2);
    int reads = 0;
    while (block_.active != 0) {
        // This read moves the virtual clock, by 10 us a time; looking at the block does not.
        // Without it active would never change. The capture ends near 80 ms, about 8000 reads,
        // well below the limit.
        board_.read(VXSIM_REG_CAPTURE_CTRL);
        ASSERT_LT(++reads, 100000);
    }
    EXPECT_GE(vxsim_now_ns(), fieldEnd(2));
}

/* Real time: the host only sleeps on its own clock and looks at the block,
 * as it would at memory an interrupt writes. */
TEST_F(SimIrqService, RunsBesideTheHostInRealTime)
{
    vxsim_set_clock_mode(VXSIM_CLOCK_REAL);
    startCapture(1, 4);
    volatile const int16_t &active = block_.active;
    // At least 5 seconds for a capture of about 120 ms, so a service that never runs gives a
    // failed check and not a hang.
    for (int i = 0; i < 5000 && active != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(active, 0);
    EXPECT_EQ(block_.frameIndex, kStartFrameIndex + 2);
    vxsim_set_clock_mode(VXSIM_CLOCK_VIRTUAL);
}

/* ---- Another platform's view: the interrupt pin and an IOMMU ------------------------ */

struct PinLog {
    int calls = 0;
    int board = -1;
    uint64_t lastNs = 0;
};
void countPin(void *context, int board)
{
    auto *log = static_cast<PinLog *>(context);
    ++log->calls;
    log->board = board;
    log->lastNs = vxsim_now_ns();
}

/* An IOMMU of one mapping: bus addresses from kIova onwards are the host
 * buffer's bytes from `host` onwards, for one board only. */
struct OneMapping {
    int board = -1;
    uint8_t *host = nullptr;
    uint32_t bytes = 0;
    static constexpr uint32_t kIova = 0x00400000;
};
uint8_t *translate(void *context, int board, uint32_t address, uint32_t bytes)
{
    auto *m = static_cast<OneMapping *>(context);
    if (board != m->board || address < OneMapping::kIova ||
        uint64_t(address) + bytes > uint64_t(OneMapping::kIova) + m->bytes)
        return nullptr;
    return m->host + (address - OneMapping::kIova);
}

/* The sink sees every interrupt at the instant the field ends, with no
 * status block attached to the simulator's own service. */
TEST_F(SimIrqService, IrqSinkSeesEachFieldsInterruptAtTheFieldEnd)
{
    PinLog log;
    ASSERT_EQ(vxsim_board_set_irq_sink(board_.id, countPin, &log), 0);
    board_.write(VXSIM_REG_IRQ_ENABLE, kRegIrqEnableBits);
    aim(0, kLine, kLine);
    control(kOneShot);
    first_ = nextFrame625();
    advanceTo(fieldEnd(1));
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.lastNs, fieldEnd(1));
    EXPECT_EQ(log.board, board_.id);
    advanceTo(fieldEnd(2));
    EXPECT_EQ(log.calls, 2);
    ASSERT_EQ(vxsim_board_set_irq_sink(board_.id, nullptr, nullptr), 0);
    EXPECT_EQ(vxsim_board_set_irq_sink(99, countPin, &log), -1);
}

/* With an IOMMU the engine writes where its mapping leads, and a field at an
 * address no mapping holds is refused (a DMA fault, the memory untouched). */
TEST_F(SimIrqService, IommuTranslatesTheEnginesBusAddressesAndRefusesTheRest)
{
    OneMapping m;
    m.board = board_.id;
    m.host = host(0);
    m.bytes = uint32_t(kBufferBytes);
    vxsim_set_iommu(translate, &m);
    board_.write(VXSIM_REG_DMA_ADDR_A, OneMapping::kIova);
    board_.write(VXSIM_REG_DMA_ADDR_B, OneMapping::kIova + kLine);
    board_.write(VXSIM_REG_DMA_PITCH, kLine);
    control(kOneShot);
    first_ = nextFrame625();
    advanceTo(fieldEnd(2));
    EXPECT_EQ(tag(0).line, 40u); /* window line 20 of field 0: frame line 40 */
    EXPECT_EQ(vxsim_fault_count(), 0u);

    m.board = -1; /* the mapping is another board's now */
    control(kOneShot);
    first_ = nextFrame625();
    std::memset(host(0), kUntouched, 4096);
    advanceTo(fieldEnd(2));
    EXPECT_TRUE(untouched(0, 4096));
    EXPECT_EQ(vxsim_fault_count(), 2u);
    vxsim_set_iommu(nullptr, nullptr);
}

} // namespace
} // namespace simtest
