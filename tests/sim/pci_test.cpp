/*
 * PCI configuration space through PCI_Input32 / PCI_Output32: fixed
 * identity, writable fields masked as the header defines them, the BAR's
 * size encoding, and faults for addresses no board answers.
 */
#include "sim_fixture.h"

namespace simtest {
namespace {

// Both values are whole 32-bit words, so readBack also includes the fixed bits that the write
// could not change.
struct ConfigCase {
    const char *name;
    uint32_t offset;
    uint32_t write;
    uint32_t readBack;
};
void PrintTo(const ConfigCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimPciConfigWrite : public SimTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(SimPciConfigWrite, KeepsOnlyTheWritableBits)
{
    const ConfigCase &c = GetParam();
    BoardPort board = addBoard();
    const uint16_t pci = vxsim_board_pci_address(board.id);
    PCI_Output32(pci, c.offset, c.write);
    EXPECT_EQ(PCI_Input32(pci, c.offset), c.readBack);
    // The peek reads the same word without going through PCI_Input32, so the stored value and the
    // value the platform call returns are checked separately.
    EXPECT_EQ(vxsim_pci_peek(board.id, c.offset), c.readBack);
}

// Each row writes one word to a fresh board. With 0xE0010123 written to offset 0x10, the low 12
// bits drop out and 0xE0010000 reads back. With 0xFFFFFF05 written to 0x3C, only the low byte 05
// is taken and the fixed 01 above it stays, giving 0x00000105.
const ConfigCase kConfigCases[] = {
    {"IdentityIsReadOnly", 0x00, 0, 0x23105658},
    {"CommandWritableStatusFixed", 0x04, 0xFFFFFFFF, 0x0290FFFF},
    {"MemoryAndBusMasterEnable", 0x04, 0x02900006, 0x02900006},
    {"ClassIsReadOnly", 0x08, 0, 0x04800001},
    {"LatencyTimerWritableHeaderTypeAndBistZero", 0x0C, 0xFFFFFFFF, 0x0000FFFF},
    {"LatencyTimerAsTheModuleSetsIt", 0x0C, 0xF800, 0xF800},
    {"Bar0SizesAsFourKilobytes", 0x10, 0xFFFFFFFF, 0xFFFFF000},
    {"Bar0TakesAnAlignedBase", 0x10, 0xE0010123, 0xE0010000},
    {"UnimplementedBarReadsZero", 0x14, 0xFFFFFFFF, 0},
    {"InterruptLineWritablePinFixed", 0x3C, 0xFFFFFF05, 0x00000105},
    {"DeviceSpecificAreaReadsZero", 0x40, 0x12345678, 0},
};

INSTANTIATE_TEST_SUITE_P(Pci, SimPciConfigWrite, ::testing::ValuesIn(kConfigCases), CaseName());

class SimPci : public SimTest {};

TEST_F(SimPci, PowerOnHeaderDescribesTheBoard)
{
    // The expected base and IRQ line belong to the second board after a reset, so this unused
    // first board has to be created before it.
    addBoard();
    BoardPort second = addBoard();
    const uint16_t pci = vxsim_board_pci_address(second.id);
    EXPECT_EQ(PCI_Input32(pci, 0x04), 0x02900000u); /* command 0: not enabled yet */
    EXPECT_EQ(PCI_Input32(pci, 0x10), 0xE0010000u); /* BAR0 at the board's window */
    EXPECT_EQ(PCI_Input32(pci, 0x3C) & 0xFF, 11u);  /* routed IRQ line */
}

TEST_F(SimPci, EveryAccessIsTracedIgnoredWritesIncluded)
{
    BoardPort board = addBoard();
    const uint16_t pci = vxsim_board_pci_address(board.id);
    PCI_Output32(pci, 0x40, 0x1234);
    PCI_Input32(pci, 0x40);
    const auto e = events();
    // Exactly two events also means that creating the board and asking for its address leave
    // nothing in the trace. The write event keeps the value as sent, although the read that
    // follows returns 0.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].kind, VXSIM_EV_PCI_WRITE);
    EXPECT_EQ(e[0].addr, 0x40u);
    EXPECT_EQ(e[0].value, 0x1234u);
    EXPECT_EQ(e[1].kind, VXSIM_EV_PCI_READ);
    EXPECT_EQ(e[1].value, 0u);
    EXPECT_EQ(e[1].board, board.id);
}

TEST_F(SimPci, UnknownPciAddressReadsAllOnesAndFaults)
{
    addBoard();
    EXPECT_EQ(PCI_Input32(0x0110, 0), 0xFFFFFFFFu);
    PCI_Output32(0x0110, 4, 6);
    ASSERT_EQ(faults().size(), 2u);
    EXPECT_EQ(faults()[0], "PCI config read at unknown PCI address 0x0110");
    EXPECT_EQ(faults()[1], "PCI config write at unknown PCI address 0x0110");
    // For a fault event, addr holds the fault code and not the PCI address that was accessed.
    EXPECT_EQ(eventsOfKind(VXSIM_EV_FAULT)[0].addr, uint32_t(VXSIM_FAULT_PCI_ADDRESS));
}

TEST_F(SimPci, OffsetOutsideConfigSpaceFaults)
{
    BoardPort board = addBoard();
    const uint16_t pci = vxsim_board_pci_address(board.id);
    EXPECT_EQ(PCI_Input32(pci, 0x100), 0xFFFFFFFFu);
    // Offset 0x100 is the first one past the 256-byte space, while 0x02 lies inside it but is not
    // on a 32-bit boundary; both read as all ones.
    EXPECT_EQ(PCI_Input32(pci, 0x02), 0xFFFFFFFFu);
    EXPECT_EQ(vxsim_fault_count(), 2u);
    EXPECT_EQ(eventsOfKind(VXSIM_EV_FAULT)[0].addr, uint32_t(VXSIM_FAULT_PCI_OFFSET));
}

} // namespace
} // namespace simtest
