/*
 * Boards as the host finds them: where each one's window, PCI address and
 * IRQ line are, which chips it carries, that several run side by side,
 * what an access outside every window does, and interrupt attachment.
 */
#include "sim_fixture.h"

#include <cstring>

namespace simtest {
namespace {

// Checks how the simulator maps boards and chips onto host-visible addresses, and how a status
// block is bound to a board's interrupt. Tests create boards through addBoard or directly through
// vxsim_board_create, then drive them with the host's own calls such as Mem_ReadMapReg,
// PCI_Input32 and SetIRQNum. Results are read back through the vxsim peek functions and the
// recorded events, transfers and faults, which don't go through the host path being tested.
// Expected values rest on ids being handed out from 0, because windows, PCI addresses and IRQ
// lines are all computed from the id.
class SimBoard : public SimTest {};

TEST_F(SimBoard, IdentityFollowsTheBoardId)
{
    for (int i = 0; i < 3; ++i) {
        BoardPort b = addBoard(VX_TYPE_4101 + i);
        BoardInfo info = {};
        ASSERT_EQ(vxsim_board_fill_info(b.id, &info), 0);
        EXPECT_EQ(b.id, i);
        EXPECT_EQ(info.signature, VX_BOARD_SIGNATURE);
        EXPECT_EQ(info.boardType, VX_TYPE_4101 + i);
        EXPECT_EQ(info.regBase, 0x40000000u + uint32_t(i) * 0x10000u);
        EXPECT_EQ(info.physBase, 0xE0000000u + uint32_t(i) * 0x10000u);
        // Bus 1 sits in the high byte, the device number from bit 3 up, and the function in the
        // low three bits. Device is id + 1, so board 0 is at 0x0108 and board 2 at 0x0118.
        EXPECT_EQ(info.pciAddress, uint16_t(0x0100 | ((i + 1) << 3)));
        EXPECT_EQ(info.irqLine, 10 + i);
        EXPECT_EQ(vxsim_board_irq_line(b.id), 10 + i);
    }
}

TEST_F(SimBoard, FillInfoLeavesTheHostsOtherFieldsAlone)
{
    BoardPort b = addBoard();
    BoardInfo info;
    // A recognisable fill shows which bytes the call leaves alone; a zeroed struct could not tell
    // an untouched field from one written as 0.
    std::memset(&info, 0x5A, sizeof info);
    vxsim_board_fill_info(b.id, &info);
    EXPECT_EQ(info.reserved0[0], 0x5A);
    EXPECT_EQ(info.optionFlags, 0x5A);
    // The expected pointer is four fill bytes, so this comparison assumes 32-bit pointers.
    EXPECT_EQ(info.statusBlock, reinterpret_cast<CaptureStatusBlock *>(0x5A5A5A5A));
}

TEST_F(SimBoard, UnmappedReadReturnsAllOnesAndFaults)
{
    addBoard();
    EXPECT_EQ(Mem_ReadMapReg(0x12345678), 0xFFFFFFFFu);
    ASSERT_EQ(faults().size(), 1u);
    EXPECT_EQ(faults()[0], "register read at unmapped address 0x12345678");
    const auto f = eventsOfKind(VXSIM_EV_FAULT);
    ASSERT_EQ(f.size(), 1u);
    // For fault events, addr carries the kind of fault, not the address accessed; that appears
    // only in the text.
    EXPECT_EQ(f[0].addr, uint32_t(VXSIM_FAULT_UNMAPPED_READ));
    // No window matched, so the fault belongs to no board and is logged with -1.
    EXPECT_EQ(f[0].board, -1);
    EXPECT_EQ(f[0].value, 0u); /* index of its text */
}

TEST_F(SimBoard, UnmappedWriteIsIgnoredAndFaults)
{
    BoardPort b = addBoard();
    Mem_WriteMapReg(b.base + 0x1000 + VXSIM_REG_SELECT, 12); /* just past the window */
    ASSERT_EQ(faults().size(), 1u);
    // rfind with position 0 is a prefix test, so the message may carry more after the address.
    EXPECT_EQ(faults()[0].rfind("register write at unmapped address 0x40001014", 0), 0u)
        << faults()[0];
    // The register still reads 0, so the 12 did not wrap round into the window.
    EXPECT_EQ(vxsim_bridge_peek(b.id, VXSIM_REG_SELECT), 0u);
    EXPECT_TRUE(eventsOfKind(VXSIM_EV_REG_WRITE).empty());
}

TEST_F(SimBoard, UnalignedAccessFaults)
{
    BoardPort b = addBoard();
    // Inside the window but not on a four-byte boundary, so the fault is about alignment, not
    // mapping.
    EXPECT_EQ(Mem_ReadMapReg(b.base + 2), 0xFFFFFFFFu);
    ASSERT_EQ(vxsim_fault_count(), 1u);
    EXPECT_EQ(eventsOfKind(VXSIM_EV_FAULT)[0].addr, uint32_t(VXSIM_FAULT_UNALIGNED));
}

TEST_F(SimBoard, BoardsKeepTheirOwnRegistersBusesAndChips)
{
    BoardPort a = addBoard(VX_TYPE_4102);
    BoardPort b = addBoard(VX_TYPE_4102);
    a.write(VXSIM_REG_DMA_ADDR_A, 0x1111);
    b.write(VXSIM_REG_DMA_ADDR_A, 0x2222);
    EXPECT_EQ(a.read(VXSIM_REG_DMA_ADDR_A), 0x1111u);
    EXPECT_EQ(b.read(VXSIM_REG_DMA_ADDR_A), 0x2222u);

    a.write(VXSIM_REG_SELECT, kSelDrivers);
    b.write(VXSIM_REG_SELECT, kSelDrivers);
    a.write(VXSIM_REG_I2C, 3);
    b.write(VXSIM_REG_I2C, 3);
    LineMaster ma(a);
    // START pulls both lines low on the first board only; the second must still read 3, both lines
    // high.
    ma.start();
    EXPECT_EQ(a.lines(), 0u);
    EXPECT_EQ(b.lines(), 3u);
    ma.stop();

    LineMaster(a).writeRegisters(0xBA, 0x01, {0xAA});
    LineMaster(b).writeRegisters(0xBA, 0x01, {0xBB});
    EXPECT_EQ(vxsim_chip_peek(a.id, 0xBA, 0x01), 0xAA);
    EXPECT_EQ(vxsim_chip_peek(b.id, 0xBA, 0x01), 0xBB);
    int written = 0;
    for (const VxSimTransfer &t : transfers()) {
        // A register write is three bytes: chip address, register, data. Anything else, such as
        // the bare START and STOP above, is skipped.
        if (t.count != 3)
            continue;
        EXPECT_EQ(t.bytes[2], t.board == a.id ? 0xAA : 0xBB);
        ++written;
    }
    // Without this count the loop would pass even if no transfer had been recorded.
    EXPECT_EQ(written, 2);
}

/* A destroyed board's slot on the bus is empty until the next board is
 * created: that one gets its id, its register window and its PCI address. */
TEST_F(SimBoard, DestroyedBoardLeavesItsWindowUnmappedUntilTheNextBoardTakesIt)
{
    BoardPort a = addBoard();
    BoardPort kept = addBoard();
    vxsim_board_destroy(a.id);
    EXPECT_EQ(Mem_ReadMapReg(a.base + VXSIM_REG_PROBE), 0xFFFFFFFFu);
    EXPECT_EQ(vxsim_fault_count(), 1u);
    // Written before the new board exists, so the later read shows that reusing the slot leaves
    // its neighbour's registers intact.
    Mem_WriteMapReg(kept.base + VXSIM_REG_DMA_ADDR_A, 0x5A);
    BoardPort b = addBoard();
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.base, a.base);
    EXPECT_EQ(vxsim_board_pci_address(b.id), vxsim_board_pci_address(a.id));
    Mem_WriteMapReg(b.base + VXSIM_REG_DMA_ADDR_A, 0xA5);
    EXPECT_EQ(Mem_ReadMapReg(b.base + VXSIM_REG_DMA_ADDR_A), 0xA5u);
    EXPECT_EQ(Mem_ReadMapReg(kept.base + VXSIM_REG_DMA_ADDR_A), 0x5Au);
    // Still the one fault from the empty slot: every access since then reached a mapped window.
    EXPECT_EQ(vxsim_fault_count(), 1u);
    vxsim_reset();
    EXPECT_EQ(addBoard().id, 0);
}

/* A host that opens and closes boards for days: ids never run out (they
 * did after 31 boards, the bus's slots, had ever been created). */
TEST_F(SimBoard, BoardsCanBeCreatedAndDestroyedForEver)
{
    VxSimBoardConfig c;
    vxsim_board_config_default(&c);
    // This board holds id 0 throughout, so each cycle must get 1 and 2 again.
    const int kept = vxsim_board_create(&c);
    for (int cycle = 0; cycle < 1000; ++cycle) {
        const int a = vxsim_board_create(&c);
        const int b = vxsim_board_create(&c);
        ASSERT_EQ(a, 1) << "cycle " << cycle;
        ASSERT_EQ(b, 2) << "cycle " << cycle;
        vxsim_board_destroy(b);
        vxsim_board_destroy(a);
    }
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(vxsim_fault_count(), 0u);
}

// Ids 0 to 30 take devices 1 to 31, the highest a five-bit device number can hold. One more would
// be device 32, and 32 << 3 spills into the bus number.
TEST_F(SimBoard, OnePciBusHoldsThirtyOneBoards)
{
    VxSimBoardConfig c;
    vxsim_board_config_default(&c);
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ(vxsim_board_create(&c), i);
    EXPECT_EQ(vxsim_board_create(&c), -1);
}

TEST_F(SimBoard, UnusableConfigurationCreatesNoBoard)
{
    VxSimBoardConfig c;
    vxsim_board_config_default(&c);
    c.bridge = 2;
    EXPECT_EQ(vxsim_board_create(&c), -1);
    EXPECT_EQ(vxsim_board_create(nullptr), -1);
    // Defaults are restored so that the bad bridge value cannot be what rejects the next
    // configuration.
    vxsim_board_config_default(&c);
    // The first value that does not fit in three bits.
    c.pciFunction = 8;
    EXPECT_EQ(vxsim_board_create(&c), -1);
}

/* A board in another function of its device: the function is the PCI
 * address's low three bits, and its configuration space answers there. */
TEST_F(SimBoard, PciFunctionIsTheAddressLowBits)
{
    VxSimBoardConfig c;
    vxsim_board_config_default(&c);
    c.pciFunction = 5;
    const int b = vxsim_board_create(&c);
    ASSERT_EQ(b, 0);
    const uint16_t address = vxsim_board_pci_address(b);
    // 0x0100 | 0x08 | 0x05 gives 0x010D.
    EXPECT_EQ(address, 0x0100 | (1 << 3) | 5);
    EXPECT_EQ(PCI_Input32(address, 16), vxsim_pci_peek(b, 16));
    EXPECT_EQ(vxsim_fault_count(), 0u);
    PCI_Input32(uint16_t(address & ~7u), 16); /* function 0 of the device: no board */
    EXPECT_EQ(vxsim_fault_count(), 1u);
}

/* Which addresses answer on each board type's bus. */
struct FittingCase {
    const char *name;
    int boardType;
    // Bus addresses expected to acknowledge besides 0xA0, which the test adds itself for every
    // type.
    std::vector<uint8_t> present;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FittingCase; otherwise failures print the parameter as raw bytes.
void PrintTo(const FittingCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimChipFitting : public SimTest, public ::testing::WithParamInterface<FittingCase> {};

TEST_P(SimChipFitting, OnlyTheFittedChipsAcknowledge)
{
    const FittingCase &c = GetParam();
    BoardPort b = addBoard(c.boardType);
    b.write(VXSIM_REG_SELECT, kSelDrivers);
    b.write(VXSIM_REG_I2C, 3);
    LineMaster m(b);
    for (uint8_t address : {0xBA, 0x40, 0x98, 0xC0, 0xA0}) {
        bool fitted = address == 0xA0;
        for (uint8_t p : c.present)
            fitted = fitted || p == address;
        EXPECT_EQ(m.probe(address), fitted) << std::hex << int(address);
        // 0xA0 acknowledges on the bus, yet vxsim_chip_peek gives a negative result for it. For
        // Type4101, then, 0xBA, 0xC0 and 0xA0 acknowledge, but only the first two can be peeked.
        EXPECT_EQ(vxsim_chip_peek(b.id, address, 0) >= 0, fitted && address != 0xA0)
            << std::hex << int(address);
    }
}

const FittingCase kFittingCases[] = {
    {"Type4101", VX_TYPE_4101, {0xBA, 0xC0}}, {"Type4102", VX_TYPE_4102, {0xBA}},
    {"Type4103", VX_TYPE_4103, {0x40}},       {"Type4104", VX_TYPE_4104, {0x40}},
    {"Type4105", VX_TYPE_4105, {0x40}},       {"Type4201", VX_TYPE_4201, {0x98}},
    {"Type4202", VX_TYPE_4202, {0x98}},       {"UnknownType", 1234, {0x98}},
};

INSTANTIATE_TEST_SUITE_P(Board, SimChipFitting, ::testing::ValuesIn(kFittingCases), CaseName());

class SimIrq : public SimTest {};

TEST_F(SimIrq, AttachFindsTheBoardByTheBlocksIrqLine)
{
    addBoard();
    BoardPort second = addBoard();
    CaptureStatusBlock block = {};
    // Lines are 10 + id, so 11 selects the second board.
    block.irqLine = 11;
    EXPECT_EQ(SetIRQNum(64, &block), 0);
    EXPECT_EQ(vxsim_board_irq_block(second.id), &block);
    EXPECT_EQ(vxsim_board_irq_block(0), nullptr);

    // A first argument of 0 detaches the block; the nonzero 64 above attached it.
    EXPECT_EQ(SetIRQNum(0, &block), 0);
    EXPECT_EQ(vxsim_board_irq_block(second.id), nullptr);

    const auto e = eventsOfKind(VXSIM_EV_IRQ);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].addr, 64u);
    EXPECT_EQ(e[0].value, uint32_t(reinterpret_cast<uintptr_t>(&block)));
    EXPECT_EQ(e[0].board, second.id);
    EXPECT_EQ(e[1].addr, 0u);
}

// The block's irqLine is 0 and the board's is 10, yet with a single board the attach succeeds
// without a match.
TEST_F(SimIrq, LoneBoardTakesABlockWithAnyIrqLine)
{
    BoardPort b = addBoard();
    CaptureStatusBlock block = {};
    EXPECT_EQ(SetIRQNum(64, &block), 0);
    EXPECT_EQ(vxsim_board_irq_block(b.id), &block);
}

// Two boards are needed here, since a lone one would accept the block. Their lines are 10 and 11,
// so 5 matches neither.
TEST_F(SimIrq, AttachWithNoMatchingBoardFaults)
{
    addBoard();
    addBoard();
    CaptureStatusBlock block = {};
    block.irqLine = 5;
    EXPECT_EQ(SetIRQNum(64, &block), -1);
    ASSERT_EQ(vxsim_fault_count(), 1u);
    EXPECT_EQ(eventsOfKind(VXSIM_EV_FAULT)[0].addr, uint32_t(VXSIM_FAULT_IRQ));
}

TEST_F(SimIrq, DetachingAnUnattachedBlockIsHarmless)
{
    BoardPort b = addBoard();
    CaptureStatusBlock block = {};
    // The line matches the board, so the -1 comes from nothing being attached. Unlike a failed
    // attach, this records no fault.
    block.irqLine = 10;
    EXPECT_EQ(SetIRQNum(0, &block), -1);
    EXPECT_EQ(vxsim_fault_count(), 0u);
    EXPECT_EQ(vxsim_board_irq_block(b.id), nullptr);
}

} // namespace
} // namespace simtest
