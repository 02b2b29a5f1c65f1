// Board open and close against simulated boards: what reaches PCI
// configuration space and the bridge, what lands in the host's record,
// and when open refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#ifdef _WIN32
#include <windows.h>
#else
#include <malloc.h>
#include <unistd.h>
#endif

#include "fixture.h"
#include "hw/registers.h"

using namespace vxtest;

namespace {

class OpenTest : public SimTest {};

// The signature is checked before PCI set-up: the empty trace shows no hardware access, and the
// zero rectangle and null status block show that the record was left alone.
TEST_F(OpenTest, WrongSignatureIsRefusedWithoutTouchingAnything) {
    SimBoard board;
    board.info()->signature = 0x5659;
    vxsim_trace_clear();
    EXPECT_EQ(board.Open(), nullptr);
    EXPECT_EQ(vxsim_trace_count(), 0u);
    EXPECT_EQ(board.info()->statusBlock, nullptr);
    EXPECT_EQ(board.info()->sourceRect.right, 0);
}

TEST_F(OpenTest, NullRecordIsRefused) { EXPECT_EQ(InitImageBoard(nullptr), nullptr); }

TEST_F(OpenTest, EnablesTheBoardOnPciBeforeAnythingElse) {
    SimBoard board;
    const uint16_t pci = board.info()->pciAddress;
    vxsim_trace_clear();
    ASSERT_NE(board.Open(), nullptr);

    std::vector<VxSimEvent> pciOps;
    size_t firstOther = SIZE_MAX, lastPci = 0;
    const std::vector<VxSimEvent> trace = Trace();
    for (size_t i = 0; i < trace.size(); ++i) {
        const VxSimEvent &e = trace[i];
        if (e.kind == VXSIM_EV_PCI_READ || e.kind == VXSIM_EV_PCI_WRITE) {
            pciOps.push_back(e);
            lastPci = i;
        } else if (e.kind == VXSIM_EV_REG_READ || e.kind == VXSIM_EV_REG_WRITE) {
            firstOther = std::min(firstOther, i);
        }
    }
    ASSERT_EQ(pciOps.size(), 4u);
    EXPECT_EQ(pciOps[0].kind, VXSIM_EV_PCI_READ);
    EXPECT_EQ(pciOps[0].addr, 4u);
    const uint32_t statusCommand = pciOps[0].value;
    EXPECT_EQ(pciOps[1].kind, VXSIM_EV_PCI_WRITE);
    EXPECT_EQ(pciOps[1].addr, 4u);
    // Bits 1 and 2 of the PCI command register turn on memory decoding and bus mastering. The
    // module ORs 6 into the word it has just read, so the other command bits are written back as
    // they were.
    EXPECT_EQ(pciOps[1].value, statusCommand | 6u);
    EXPECT_EQ(pciOps[2].addr, 12u);
    // 0xF800 at offset 12 puts 0xF8 into the second byte, the latency timer, and zero into the
    // cache line size below it.
    EXPECT_EQ(pciOps[2].value, 0xF800u);
    EXPECT_EQ(pciOps[3].addr, 16u);
    // Offset 16 is the first base address register, which places the board's window on the bus. It
    // has to be set before the first register access, hence the order check that follows.
    EXPECT_EQ(pciOps[3].value, board.info()->physBase);
    EXPECT_LT(lastPci, firstOther);
    // What the board now holds.
    EXPECT_EQ(vxsim_pci_peek(board.id(), 4) & 6u, 6u);
    EXPECT_EQ((vxsim_pci_peek(board.id(), 12) >> 8) & 0xFF, 0xF8u);
    EXPECT_EQ(vxsim_pci_peek(board.id(), 16), board.info()->physBase);
    (void)pci;
}

TEST_F(OpenTest, ZeroPciAddressAndPhysBaseStillOpen) {
    SimBoard board;
    board.info()->physBase = 0;
    ASSERT_NE(board.Open(), nullptr);
    EXPECT_EQ(vxsim_pci_peek(board.id(), 16), 0u);
    EXPECT_EQ(board.handle()->statusAtOpen, 0u);  // no revision read without a window
}

// ---- Bridge probe and the 4202 revision test ----

struct ProbeCase {
    const char *name;
    int32_t type;
    int32_t bridge;
    uint32_t revision;
    uint8_t optionFlags;
    bool zeroPhysBase;
    bool opens;
    bool statusRead;
};

class BridgeProbe : public SimTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(BridgeProbe, VariantAndRevisionDecideTheOpen) {
    const ProbeCase c = GetParam();
    SimBoard board({c.type, c.bridge, c.revision});
    vxsim_video_set_source(board.id(), VXSIM_SOURCE_NONE);  // a status word that holds still
    board.info()->optionFlags = c.optionFlags;
    if (c.zeroPhysBase) board.info()->physBase = 0;
    vxsim_trace_clear();
    BoardHandle *h = board.Open();
    EXPECT_EQ(h != nullptr, c.opens);

    bool probeWritten = false, statusRead = false;
    for (const VxSimEvent &e : Trace()) {
        if (e.kind == VXSIM_EV_REG_WRITE && e.addr == REG_PROBE && e.value == 0xAA) probeWritten = true;
        if (e.kind == VXSIM_EV_REG_READ && e.addr == REG_STATUS) statusRead = true;
    }
    // The probe value is written in every case, whatever the type, flag or window; only the status
    // read depends on them.
    EXPECT_TRUE(probeWritten);
    EXPECT_EQ(statusRead, c.statusRead);
    if (h != nullptr) {
        // A probed bridge leaves 0xAA in the handle and a plain one 0, so this field tells the two
        // apart after open.
        EXPECT_EQ(h->bridgeProbe, c.bridge == VXSIM_BRIDGE_PROBED ? 0xAAu : 0u);
        EXPECT_EQ(h->ctrlShadow & 12u, 12u);  // line drivers always on
        EXPECT_EQ(h->statusAtOpen, c.statusRead ? vxsim_bridge_peek(board.id(), REG_STATUS) : 0u);
    }
}

// In these rows status is read only on a plain bridge with a nonzero physBase and option flag 4
// clear. A 4202 whose status is read must show revision 4; 3 and 5 are refused. When status is not
// read, or the type is another one, the revision does not matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeProbe,
    ::testing::Values(ProbeCase{"Plain4202Rev4Opens", 4202, VXSIM_BRIDGE_PLAIN, 4, 0, false, true, true},
                      ProbeCase{"Plain4202Rev3Refused", 4202, VXSIM_BRIDGE_PLAIN, 3, 0, false, false, true},
                      ProbeCase{"Plain4202Rev5Refused", 4202, VXSIM_BRIDGE_PLAIN, 5, 0, false, false, true},
                      ProbeCase{"Plain4202SkipFlagNeverReadsStatus", 4202, VXSIM_BRIDGE_PLAIN, 3, 4, false, true,
                                false},
                      ProbeCase{"Plain4202NoWindowNeverReadsStatus", 4202, VXSIM_BRIDGE_PLAIN, 3, 0, true, true, false},
                      ProbeCase{"Probed4202SkipsRevision", 4202, VXSIM_BRIDGE_PROBED, 3, 0, false, true, false},
                      ProbeCase{"Plain4201AnyRevision", 4201, VXSIM_BRIDGE_PLAIN, 2, 0, false, true, true},
                      ProbeCase{"Plain4102ReadsStatus", 4102, VXSIM_BRIDGE_PLAIN, 0, 0, false, true, true},
                      ProbeCase{"Probed4101", 4101, VXSIM_BRIDGE_PROBED, 0, 0, false, true, false}),
    [](const ::testing::TestParamInfo<ProbeCase> &i) { return std::string(i.param.name); });

TEST_F(OpenTest, RefusedOpenLeavesEarlierStepsInPlace) {
    SimBoard board({4202, VXSIM_BRIDGE_PLAIN, 3});
    vxsim_trace_clear();
    // Open runs PCI set-up, EEPROM, probe and revision test, then fills in rectangles and status
    // block. A refusal returns from the middle without undoing the earlier steps, so the base
    // address stays programmed.
    EXPECT_EQ(board.Open(), nullptr);
    // PCI set-up, the EEPROM read and the probe happened before the refusal.
    EXPECT_EQ(vxsim_pci_peek(board.id(), 16), board.info()->physBase);
    EXPECT_EQ(vxsim_bridge_peek(board.id(), 36), 0u);
    bool eepromRead = false;
    for (const VxSimTransfer &t : Transfers()) eepromRead |= t.bytes[0] == 0xA0;
    EXPECT_TRUE(eepromRead);
    // Nothing after it: no rectangles, no status block.
    EXPECT_EQ(board.info()->sourceRect.right, 0);
    EXPECT_EQ(board.info()->statusBlock, nullptr);
}

TEST_F(OpenTest, IdentifiedTypeIsWhatTheRevisionTestSees) {
    // Slot 63 says 4105: the board is no longer a 4202, so the wrong
    // revision does not refuse it.
    SimBoard board({4202, VXSIM_BRIDGE_PLAIN, 3, 4105});
    // The EEPROM code replaces the host's type before the revision is judged. In the opposite
    // order revision 3 would refuse this board, as it does a plain 4202.
    ASSERT_NE(board.Open(), nullptr);
    EXPECT_EQ(board.info()->boardType, 4105);
}

// Of the whole family (and a code outside it) only the 4201 on the probed
// bridge starts its video control word at double-rate sampling.
TEST_F(OpenTest, ProbedBridgeOn4201PresetsTheSamplingClockBit) {
    for (int32_t type : {4101, 4102, 4103, 4104, 4105, 4201, 4202, 9999}) {
        SimBoard probed({type, VXSIM_BRIDGE_PROBED});
        SimBoard plain({type, VXSIM_BRIDGE_PLAIN});
        ASSERT_NE(probed.Open(), nullptr) << type;
        ASSERT_NE(plain.Open(), nullptr) << type;
        EXPECT_EQ(probed.handle()->videoCtrlShadow & 0x80u, type == 4201 ? 0x80u : 0u) << type;
        EXPECT_EQ(plain.handle()->videoCtrlShadow & 0x80u, 0u) << type;
    }
}

// ---- Identification from EEPROM slot 63 ----

struct IdentCase {
    int32_t hostType;
    int32_t slotCode;  // 0: blank EEPROM slot
    int32_t resultType;
    const char *model;  // "" when the host's fields stay
};

class Identification : public SimTest, public ::testing::WithParamInterface<IdentCase> {};

TEST_P(Identification, Slot63DecidesTypeAndModel) {
    const IdentCase c = GetParam();
    SimBoard board({c.hostType, VXSIM_BRIDGE_PLAIN, 4, c.slotCode});
    // Five bytes include the terminator. HOST and 7 are markers that no row of the table produces,
    // so finding them after open proves that identification left both fields alone.
    memcpy(board.info()->modelName, "HOST", 5);
    board.info()->boardTypeCopy = 7;
    ASSERT_NE(board.Open(), nullptr);
    EXPECT_EQ(board.info()->boardType, c.resultType);
    if (*c.model) {
        EXPECT_STREQ(board.info()->modelName, c.model);
        // A code with a model writes the type, the model name and the type copy together. A code
        // without one leaves the copy at 7 even when it equals the host's type, as with 4201.
        EXPECT_EQ(board.info()->boardTypeCopy, static_cast<uint32_t>(c.resultType));
    } else {
        EXPECT_STREQ(board.info()->modelName, "HOST");
        EXPECT_EQ(board.info()->boardTypeCopy, 7u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Identification,
    ::testing::Values(IdentCase{4101, 4101, 4101, "VX_TA10"}, IdentCase{4102, 4102, 4102, "VX_TB20"},
                      IdentCase{4103, 4103, 4103, "VX_TB21"}, IdentCase{4105, 4105, 4105, "VX_TB22"},
                      // Codes without a model leave the host's type.
                      IdentCase{4104, 4104, 4104, ""}, IdentCase{4201, 4201, 4201, ""}, IdentCase{4202, 4202, 4202, ""},
                      // Known codes replace what the host said.
                      IdentCase{4104, 4105, 4105, "VX_TB22"}, IdentCase{4201, 4101, 4101, "VX_TA10"},
                      IdentCase{4202, 4103, 4103, "VX_TB21"},
                      // Unknown or blank slots change nothing.
                      IdentCase{4102, 4104, 4102, ""}, IdentCase{4102, 0, 4102, ""}, IdentCase{4101, 12345, 4101, ""},
                      IdentCase{9999, 4102, 4102, "VX_TB20"}, IdentCase{9999, 0, 9999, ""}),
    [](const ::testing::TestParamInfo<IdentCase> &i) {
        return "Host" + std::to_string(i.param.hostType) + "_Slot" + std::to_string(i.param.slotCode);
    });

TEST_F(OpenTest, MissingEepromKeepsTheHostType) {
    SimBoard board({4105, VXSIM_BRIDGE_PLAIN, 4, -1, true});
    ASSERT_NE(board.Open(), nullptr);
    EXPECT_EQ(board.info()->boardType, 4105);
    EXPECT_EQ(board.info()->modelName[0], '\0');
}

TEST_F(OpenTest, IdentificationReadsSlot63ByteAddresses252To255) {
    SimBoard board;
    vxsim_trace_clear();
    ASSERT_NE(board.Open(), nullptr);
    std::vector<std::string> eepromReads;
    for (const VxSimTransfer &t : Transfers())
        if (t.count >= 2 && t.bytes[0] == 0xA0) eepromReads.push_back(Describe(t));
    // A slot is four bytes, so slot 63 begins at 63 * 4 = 252, which is 0xFC, and is read a byte
    // at a time in rising order. Each read decodes as two main parts; the filter keeps the one
    // starting with 0xA0, which carries the address, and drops the 0xA1 part with the data.
    EXPECT_EQ(eepromReads, (std::vector<std::string>{"S A0+ FC+ Sr", "S A0+ FD+ Sr", "S A0+ FE+ Sr", "S A0+ FF+ Sr"}));
}

// ---- Record fields and the status block ----

TEST_F(OpenTest, DefaultRectanglesAreFullPalFrame) {
    SimBoard board;
    ASSERT_NE(board.Open(), nullptr);
    const BoardInfo *b = board.info();
    for (const RECT &r : {b->sourceRect, b->bufferTarget.targetRect, b->screenTarget.targetRect}) {
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.right, 768);
        EXPECT_EQ(r.bottom, 576);
    }
    EXPECT_EQ(board.handle()->size, 175);
    EXPECT_EQ(board.handle()->board, board.info());
    EXPECT_EQ(board.handle()->paramsChanged, 1u);
}

TEST_F(OpenTest, StatusBlockIsTheHandlesOwnWithOpenTimeValues) {
    SimBoard board;
    BoardInfo *b = board.info();
    b->irqParam = 0x12345678;
    b->slotNibble = 0x3B;
    b->bufferFrames = 6;
    ASSERT_NE(board.Open(), nullptr);
    const CaptureStatusBlock *s = b->statusBlock;
    ASSERT_EQ(s, &board.handle()->embeddedStatus);
    EXPECT_EQ(s->active, 0);
    EXPECT_EQ(s->blockId, 1006);
    EXPECT_EQ(s->irqLine, b->irqLine);
    EXPECT_EQ(s->irqParam, 0x12345678u);
    EXPECT_EQ(s->paramWordA, 0u);
    EXPECT_EQ(s->paramWordB, 12u);
    EXPECT_EQ(s->paramHalfA, 16);
    // The low nibble comes from slotNibble, where 0x3B gives 0x0B and its upper 3 is dropped. The
    // high nibble is bits 5 to 8 of pciAddress moved down by one: an address of 0x60 would give
    // 0x30, and so a slotId of 0x3B.
    EXPECT_EQ(s->slotId, ((b->pciAddress >> 1) & 0xF0) | 0x0B);
    EXPECT_EQ(s->isrWord, 0);
    EXPECT_EQ(s->bufferFrames, 6u);
    EXPECT_EQ(s->paramHalfB, 28);
    EXPECT_EQ(s->paramHalfC, 28);
    EXPECT_EQ(s->frameIndex, 0u);
    // The capture defaults leave scan mode 1: two fields per frame.
    EXPECT_EQ(b->scanMode, 1);
    EXPECT_EQ(s->interlaced, 1);
    EXPECT_EQ(s->fieldsPerFrame, 2);
    // Left for the capture start.
    EXPECT_EQ(s->dmaAddress, 0u);
    EXPECT_EQ(s->fieldsToCapture, 0);
}

// The block's slot id takes bits 5 to 8 of the PCI address, the device
// number's upper four bits, and the low nibble of the host's slot byte:
// on a board in any function of its device.
TEST_F(OpenTest, StatusBlockSlotIdTakesTheDeviceBitsOfThePciAddress) {
    for (uint32_t function : {0u, 2u, 3u, 7u}) {
        BoardSetup setup;
        setup.pciFunction = function;
        SimBoard board(setup);
        BoardInfo *b = board.info();
        ASSERT_EQ(b->pciAddress & 7u, function);
        b->slotNibble = 0x3A;  // bit 0 clear, so that no PCI bit can hide in it
        ASSERT_NE(board.Open(), nullptr) << function;
        EXPECT_EQ(b->statusBlock->slotId, ((b->pciAddress >> 1) & 0xF0) | 0x0A) << function;
    }
}

TEST_F(OpenTest, HostSuppliedStatusBlockIsInitialisedAndTheOwnStaysZero) {
    SimBoard board;
    CaptureStatusBlock host;
    memset(&host, 0x5A, sizeof host);
    board.info()->statusBlock = &host;
    ASSERT_NE(board.Open(), nullptr);
    EXPECT_EQ(board.info()->statusBlock, &host);
    EXPECT_EQ(host.blockId, 1006);
    EXPECT_EQ(host.active, 0);
    EXPECT_EQ(host.paramWordB, 12u);
    // Every field the open sets, over the host's filling.
    EXPECT_EQ(host.irqLine, board.info()->irqLine);
    EXPECT_EQ(host.interlaced, 1);
    EXPECT_EQ(host.irqParam, board.info()->irqParam);
    EXPECT_EQ(host.paramWordA, 0u);
    EXPECT_EQ(host.paramHalfA, 16);
    EXPECT_EQ(host.isrWord, 0);
    EXPECT_EQ(host.paramByte, 0);
    EXPECT_EQ(host.fieldsPerFrame, 2);
    EXPECT_EQ(host.bufferFrames, static_cast<uint32_t>(board.info()->bufferFrames));
    EXPECT_EQ(host.paramHalfB, 28);
    EXPECT_EQ(host.paramHalfC, 28);
    EXPECT_EQ(host.paramWordC, 0u);
    EXPECT_EQ(host.paramWordD, 0u);
    EXPECT_EQ(host.frameIndex, 0u);
    // Bytes the module never writes keep the host's content.
    EXPECT_EQ(host.reserved20[0], 0x5A);
    EXPECT_EQ(host.reserved34, 0x5A);
    EXPECT_EQ(host.dmaAddress, 0x5A5A5A5Au);
    const CaptureStatusBlock &own = board.handle()->embeddedStatus;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&own);
    for (size_t i = 0; i < sizeof own; ++i) ASSERT_EQ(p[i], 0) << "byte " << i;
}

// ---- Close ----

TEST_F(OpenTest, CloseDetachesTheInterruptServiceAndTouchesNoRegister) {
    SimBoard board;
    ASSERT_NE(board.Open(), nullptr);
    // The pointer is saved first because Close clears it in the record when the block is the
    // handle's own.
    CaptureStatusBlock *block = board.info()->statusBlock;
    vxsim_trace_clear();
    board.Close();
    const std::vector<VxSimEvent> trace = Trace();
    int irq = 0;
    for (const VxSimEvent &e : trace) {
        EXPECT_NE(e.kind, VXSIM_EV_REG_WRITE);
        EXPECT_NE(e.kind, VXSIM_EV_I2C_START);
        if (e.kind == VXSIM_EV_IRQ) {
            ++irq;
            EXPECT_EQ(e.addr, 0u);
            // The block's address is cut to its low 32 bits for the comparison, which matters on a
            // 64-bit host.
            EXPECT_EQ(e.value, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)));
        }
    }
    EXPECT_EQ(irq, 1);
}

TEST_F(OpenTest, CloseClearsTheBlockPointerItOwnedSoTheRecordCanBeReopened) {
    SimBoard board;
    ASSERT_NE(board.Open(), nullptr);
    board.Close();
    EXPECT_EQ(board.info()->statusBlock, nullptr);
    // If the old pointer had stayed in the record, this second open would take it for a
    // host-supplied block and write to the closed handle's memory.
    ASSERT_NE(board.Open(), nullptr);
    EXPECT_EQ(board.info()->statusBlock, &board.handle()->embeddedStatus);
}

TEST_F(OpenTest, CloseKeepsAHostSuppliedBlock) {
    SimBoard board;
    CaptureStatusBlock host{};
    board.info()->statusBlock = &host;
    ASSERT_NE(board.Open(), nullptr);
    board.Close();
    EXPECT_EQ(board.info()->statusBlock, &host);
}

TEST_F(OpenTest, CloseOfNullReturnsOne) { EXPECT_EQ(ExitImageBoard(nullptr), 1); }

// Bytes in use in the allocator the handle's GlobalAlloc draws on: the
// process heap on Windows, malloc's on Linux.
long HeldBytes() {
#ifdef _WIN32
    long n = 0;
    HANDLE heap = GetProcessHeap();
    HeapLock(heap);
    PROCESS_HEAP_ENTRY e;
    e.lpData = nullptr;
    while (HeapWalk(heap, &e))
        if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) n += static_cast<long>(e.cbData);
    HeapUnlock(heap);
    return n;
#else
    return static_cast<long>(mallinfo2().uordblks);
#endif
}

// A host opens and closes boards for days: the handle of every close, and
// of every open the bridge revision refuses, goes back to the allocator.
// A hundred of either left behind would hold 100 x 175 bytes.
TEST_F(OpenTest, ClosedAndRefusedHandlesAreFreed) {
    SimBoard opened({VX_TYPE_4104});  // its start-up sends nothing: a quick open
    SimBoard refused({VX_TYPE_4202, VXSIM_BRIDGE_PLAIN, 3});
    vxsim_trace_enable(0);
    auto cycle = [&] {
        for (int i = 0; i < 100; ++i) {
            ASSERT_NE(opened.Open(), nullptr);
            opened.Close();
            ASSERT_EQ(refused.Open(), nullptr);
        }
    };
    cycle();  // whatever the first opens allocate for good
    const long before = HeldBytes();
    cycle();
    EXPECT_LT(HeldBytes() - before, 4000L);
    vxsim_trace_enable(1);
}

TEST_F(OpenTest, NullHandleGivesEachExportsFailureValue) {
    vxsim_trace_clear();
    RECT r{0, 0, 1, 1};
    // The failure value differs by function: the I2C, parameter, rectangle and CaptureSingleTo
    // calls give -1, while the ProtCode, wait, capture status and stop calls give 0, so callers
    // cannot use one test for both groups. The empty trace shows that the null check comes before
    // hardware access.
    EXPECT_EQ(SendI2CByte(nullptr, 0xBA, 1, 2), -1);
    EXPECT_EQ(ReceiveI2CByte(nullptr, 0xBA, 1), -1);
    EXPECT_EQ(ReadProtCode(nullptr, 63), 0);
    EXPECT_EQ(WriteProtCode(nullptr, 1, 5), 0);
    EXPECT_EQ(SetVideoParam(nullptr, VP_BRIGHTNESS, 1), -1);
    EXPECT_EQ(SetCaptureParam(nullptr, CP_SCAN_MODE, 1), -1);
    EXPECT_EQ(SetTargetRect(nullptr, 0, &r), -1);
    EXPECT_EQ(GetSignalParam(nullptr, SP_SIGNAL_LOCK), -1);
    EXPECT_EQ(WaitSignalEvent(nullptr, SE_NEXT_FIELD, 10), 0);
    EXPECT_EQ(CaptureSingleTo(nullptr, 1, 0), -1);
    EXPECT_EQ(GetCaptureStatus(nullptr), 0);
    EXPECT_EQ(StopCapture(nullptr), 0);
    EXPECT_EQ(vxsim_trace_count(), 0u);
}

TEST_F(OpenTest, SeveralBoardsOpenIndependently) {
    SimBoard a({4101, VXSIM_BRIDGE_PROBED});
    SimBoard b({4202, VXSIM_BRIDGE_PLAIN});
    ASSERT_NE(a.Open(), nullptr);
    ASSERT_NE(b.Open(), nullptr);
    EXPECT_EQ(a.handle()->bridgeProbe, 0xAAu);
    EXPECT_EQ(b.handle()->bridgeProbe, 0u);
    // Written through one handle and looked up on both boards: register 5 on the first holds 0x11,
    // while the same address on the second gives -1, which lies outside the byte range and cannot
    // be mistaken for data.
    SendI2CByte(a.handle(), 0xBA, 5, 0x11);
    EXPECT_EQ(vxsim_chip_peek(a.id(), 0xBA, 5), 0x11);
    EXPECT_EQ(vxsim_chip_peek(b.id(), 0xBA, 5), -1);  // no such chip on the RGB board
}

// ---- The INI setting ----

// Linux: a directory of the test's own, named by VXBOARD_INI_DIR. Windows:
// the system's INI directory, where it looks the bare name up (the tests
// that write it there must not run at the same time).
class IniTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
#ifdef _WIN32
        char windows[MAX_PATH];
        ASSERT_NE(GetWindowsDirectoryA(windows, sizeof windows), 0u);
        dir_ = windows;
#else
        // mkdtemp writes the final name over the X characters, so it needs a writable array and
        // not a string literal.
        char templ[] = "/tmp/vxtb23-ini-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        setenv("VXBOARD_INI_DIR", dir_.c_str(), 1);
#endif
    }
    void TearDown() override {
        // The file goes first because rmdir removes only an empty directory.
        unlink((dir_ + "/vxboard.ini").c_str());
#ifndef _WIN32
        rmdir(dir_.c_str());
        unsetenv("VXBOARD_INI_DIR");
#endif
        SimTest::TearDown();
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a board opens. Opening it also truncates, so a second Write leaves nothing of
    // the first.
    void Write(const std::string &text) { std::ofstream(dir_ + "/vxboard.ini") << text; }
    std::string dir_;
};

TEST_F(IniTest, OpenReadsRgbChangeFromTheIniDirectory) {
    // The same key in another section must be passed over, so 9 is not the result. Comment and
    // blank lines are ignored, the key matches in lower case, and the spaces around key and value
    // are dropped, leaving 3.
    Write("[OTHER]\nRGBChange=9\n\n; comment\n[VX_TB23]\n  rgbchange = 3 \n");
    SimBoard board;
    ASSERT_NE(board.Open(), nullptr);
    EXPECT_EQ(board.handle()->rgbChange, 3u);
}

TEST_F(IniTest, MissingFileSectionOrKeyGivesZero) {
    // The texts are an empty file, a section without the key, and a section whose name is only the
    // beginning of the right one. The last would give 4 if section names were matched by prefix.
    for (const char *text : {"", "[VX_TB23]\nOther=4\n", "[VX_TB2]\nRGBChange=4\n"}) {
        Write(text);
        SimBoard board;
        ASSERT_NE(board.Open(), nullptr);
        EXPECT_EQ(board.handle()->rgbChange, 0u) << text;
    }
}

}  // namespace
