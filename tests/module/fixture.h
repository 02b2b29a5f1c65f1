// Test bench: simulated boards opened through the module as a host would,
// and readers for what the simulated hardware saw (the shared ones in
// tests/common/sim_readers.h, under the names these suites use).
#ifndef VXTB23_TESTS_FIXTURE_H
#define VXTB23_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../common/sim_readers.h"
#include "core/handle.h"
#include "vxbus.h"
#include "vxsim.h"
#include "vxtb23.h"

namespace vxtest {

inline std::vector<VxSimEvent> Trace() { return vxsimtest::TraceEvents(); }
using vxsimtest::Transfers;

// Indirect writes the bridge latched since the trace was last cleared.
inline std::vector<VxSimCommit> Commits(int board) { return vxsimtest::TracedCommits(board); }

// The window registers (indirect indexes 0 to 3) latched since the trace
// was cleared, each with its last value.
inline std::map<int, uint32_t> WindowCommits(int board) {
    std::map<int, uint32_t> w;
    for (const VxSimCommit &c : Commits(board))
        if (c.index < 4) w[c.index] = c.value;
    return w;
}

using vxsimtest::Faults;

// A decoded transfer as text: "S BA+ 09+ 80+ P" (+ ack, - nack; Sr/P end).
inline std::string Describe(const VxSimTransfer &t) { return vxsimtest::TransferText(t); }

inline std::vector<std::string> DescribeTransfers() {
    std::vector<std::string> out;
    for (const VxSimTransfer &t : Transfers()) out.push_back(Describe(t));
    return out;
}

// Sum of the microsecond waits and their count in the recorded trace.
struct Waits {
    unsigned count = 0;
    uint64_t totalUs = 0;
    unsigned slow = 0;  // 2000 us waits
};
inline Waits CountWaits() {
    Waits w;
    for (const VxSimEvent &e : Trace()) {
        if (e.kind != VXSIM_EV_SLEEP_US) continue;
        ++w.count;
        w.totalUs += e.value;
        if (e.value == 2000) ++w.slow;
    }
    return w;
}

// The family: every board type, as the simulator lists the boards it
// builds (vxsim_board_type), the one list the family-wide properties
// (test_family.cpp) run over. A new type's board description puts it here,
// and it is then held to all of them; FamilyList (test_family_list.cpp)
// holds the module's rows to the same list.
inline std::vector<int32_t> FamilyTypes() {
    std::vector<int32_t> out;
    for (int i = 0; vxsim_board_type(i) != nullptr; ++i) out.push_back(vxsim_board_type(i)->code);
    return out;
}
inline const std::vector<int32_t> kFamily = FamilyTypes();

struct BoardSetup {
    int32_t type = VX_TYPE_4102;
    int32_t bridge = VXSIM_BRIDGE_PLAIN;
    uint32_t revision = 4;
    int32_t eepromCode = -1;  // -1: the board's own type code
    bool noEeprom = false;
    uint32_t pciFunction = 0;
};

// One simulated board, its host record and the module's handle.
class SimBoard {
public:
    explicit SimBoard(const BoardSetup &setup = BoardSetup()) : info_(new BoardInfo) {
        memset(info_.get(), 0, sizeof(BoardInfo));
        VxSimBoardConfig config;
        vxsim_board_config_default(&config);
        config.boardType = setup.type;
        config.bridge = setup.bridge;
        config.revision = setup.revision;
        config.eepromTypeCode = setup.eepromCode == -1 ? setup.type : setup.eepromCode;
        config.noEeprom = setup.noEeprom ? 1 : 0;
        config.pciFunction = setup.pciFunction;
        id_ = vxsim_board_create(&config);
        vxsim_board_fill_info(id_, info_.get());
    }
    ~SimBoard() { Close(); }

    BoardHandle *Open() {
        handle_ = InitImageBoard(info_.get());
        if (handle_ != nullptr) info_->ownerHandle = handle_;
        return handle_;
    }
    void Close() {
        if (handle_ != nullptr) ExitImageBoard(handle_);
        handle_ = nullptr;
    }

    int id() const { return id_; }
    BoardInfo *info() { return info_.get(); }
    BoardHandle *handle() { return handle_; }

private:
    int id_ = -1;
    std::unique_ptr<BoardInfo> info_;
    BoardHandle *handle_ = nullptr;
};

// Every test starts from a fresh simulator in virtual time, recording,
// and ends with no simulator fault.
class SimTest : public vxsimtest::FreshSimulator {
protected:
    void TearDown() override { EXPECT_EQ(Faults(), std::vector<std::string>()) << "simulator faults"; }
};

// The test's board, opened through the module, and any others beside it.
// Every board is closed, and the host buffers given to the simulated DMA
// engine are forgotten, before the test's faults are read: a board closed
// while its engine still captures is a fault of the test.
class BoardTest : public SimTest {
protected:
    void TearDown() override {
        board_.reset();
        others_.clear();
        vxsim_host_buffers_clear();
        SimTest::TearDown();
    }
    // Opens a board of `type` on `bridge`; the trace starts empty after the
    // open. A second open replaces the first board (closed after the new
    // one is created).
    BoardHandle *OpenBoard(int32_t type, int32_t bridge = VXSIM_BRIDGE_PLAIN) { return OpenBoard({type, bridge}); }
    BoardHandle *OpenBoard(const BoardSetup &setup) {
        BoardHandle *h = OpenBoardTracingTheOpen(setup);
        vxsim_trace_clear();
        return h;
    }
    // The same, with the trace holding what the open itself did.
    BoardHandle *OpenBoardTracingTheOpen(const BoardSetup &setup) {
        CreateBoard(setup);
        vxsim_trace_clear();
        return board_->Open();
    }
    // The test's board, created but not opened: for what the host or the
    // board sets before the open.
    SimBoard *CreateBoard(const BoardSetup &setup = BoardSetup()) {
        board_.reset(new SimBoard(setup));
        return board_.get();
    }
    // Another board in the same host, not opened; closed with the test.
    SimBoard *AddBoard(const BoardSetup &setup) {
        others_.emplace_back(new SimBoard(setup));
        return others_.back().get();
    }
    BoardInfo *info() { return board_->info(); }
    int id() const { return board_->id(); }
    int Chip(uint8_t device, int reg) { return vxsim_chip_peek(board_->id(), device, static_cast<uint8_t>(reg)); }
    std::unique_ptr<SimBoard> board_;

private:
    std::vector<std::unique_ptr<SimBoard>> others_;
};

// A suite run on both bridges, the parameter naming the bridge:
// INSTANTIATE_TEST_SUITE_P(Variants, Suite, ::testing::Values(VXSIM_BRIDGE_PLAIN,
// VXSIM_BRIDGE_PROBED), BridgeName).
class EachBridge : public BoardTest, public ::testing::WithParamInterface<int32_t> {
protected:
    BoardHandle *OpenBoard(int32_t type) { return BoardTest::OpenBoard(type, GetParam()); }
    bool Probed() const { return GetParam() == VXSIM_BRIDGE_PROBED; }
};
inline std::string BridgeName(const ::testing::TestParamInfo<int32_t> &i) {
    return i.param == VXSIM_BRIDGE_PROBED ? "Probed" : "Plain";
}

// One decoded write to a device: a single register write, a burst (start
// register and its data) or a read (the register pointer set by a write
// phase that ends in a repeated start).
struct BusWrite {
    enum Kind { Single, Burst, ReadPointer } kind;
    int reg;
    std::vector<uint8_t> data;
};

// Writes the master made to `device`, in order, decoded from the bus.
inline std::vector<BusWrite> DeviceWrites(uint8_t device) {
    std::vector<BusWrite> out;
    for (const VxSimTransfer &t : Transfers()) {
        if (t.count < 2 || t.bytes[0] != device) continue;
        BusWrite w;
        w.reg = t.bytes[1];
        w.data.assign(t.bytes + 2, t.bytes + t.count);
        w.kind = t.count == 2 && t.endedBy == VXSIM_END_RESTART ? BusWrite::ReadPointer
                 : t.count == 3                                 ? BusWrite::Single
                                                                : BusWrite::Burst;
        out.push_back(w);
    }
    return out;
}

// Single writes as "reg=value" in hex, for compact comparisons.
inline std::vector<std::string> SingleWrites(uint8_t device) {
    std::vector<std::string> out;
    char buf[16];
    for (const BusWrite &w : DeviceWrites(device)) {
        if (w.kind != BusWrite::Single) continue;
        snprintf(buf, sizeof buf, "%d=%02X", w.reg, w.data[0]);
        out.push_back(buf);
    }
    return out;
}

// Transfers that addressed any device other than the EEPROM.
inline size_t ChipTransfers() {
    size_t n = 0;
    for (const VxSimTransfer &t : Transfers())
        if (t.count > 0 && (t.bytes[0] & 0xFE) != 0xA0) ++n;
    return n;
}

// ---- Captures into host memory ---------------------------------------------

// The frame slots most capture tests use: 768 x 576 pixels of 24 bits
// (buffer format 1).
constexpr int32_t kSlotWidth = 768, kSlotHeight = 576, kSlotBpp = 3;
constexpr uint32_t kSlotPitch = kSlotWidth * kSlotBpp;
constexpr uint32_t kSlotBytes = kSlotPitch * kSlotHeight;

// Host memory of whole frame slots of that size, registered with the
// simulated DMA engine, so that a write past its last slot is a fault
// (BoardTest forgets the registration when the test ends).
struct FrameSlots {
    explicit FrameSlots(int count) : bytes(static_cast<size_t>(count) * kSlotBytes, 0) {
        vxsim_host_buffer_add(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    uint32_t bus() const { return vxsim_bus_address(bytes.data()); }
    const uint8_t *slot(int s) const { return bytes.data() + static_cast<size_t>(s) * kSlotBytes; }
    // The line marker of line y of slot s, if the line holds one.
    bool Tag(int s, int y, VxSimLineTag *tag) const {
        return vxsim_picture_decode(slot(s) + static_cast<size_t>(y) * kSlotPitch, kSlotBpp, tag) == 0;
    }
    // No byte of slot s written, looking at every `step`th one.
    bool Untouched(int s, uint32_t step = 61) const {
        for (uint32_t i = 0; i < kSlotBytes; i += step)
            if (slot(s)[i] != 0) return false;
        return true;
    }
    std::vector<uint8_t> bytes;
};

// The record's buffer target: `frames` slots from bus address `base`, each
// `height` lines of `pitch` bytes.
inline void SetBufferTarget(BoardInfo *b, uint32_t base, int32_t pitch, int16_t height, int32_t frames) {
    b->bufferTarget.baseAddress = base;
    b->bufferTarget.pitch = pitch;
    b->bufferTarget.height = height;
    b->bufferFrames = frames;
}

// How the next CaptureSingleTo runs: `live` 1 programs the window and the
// decoders first; `start` 1 captures, 255 captures continuously, another
// value only aims the engine; `irq` 64 hands the following frames to the
// interrupt service, 0 captures one frame polled.
inline void SetCaptureKind(BoardInfo *b, int16_t live, uint8_t start, uint8_t irq) {
    b->liveFlag = live;
    b->captureStart = start;
    b->irqCapture = irq;
}

// Starts a capture of frame index `index` into `target` (1 the buffer,
// -1 the screen) and lets simulated time pass, a millisecond at a time for
// up to `limitMs`, until it reports done.
inline void CaptureUntilDone(BoardHandle *h, int32_t index, int limitMs, int32_t target = 1) {
    ASSERT_EQ(CaptureSingleTo(h, target, index), 1);
    for (int ms = 0; ms < limitMs && GetCaptureStatus(h) == 1; ++ms) SleepVx(1);
    ASSERT_EQ(GetCaptureStatus(h), 0) << "capture did not finish";
}

}  // namespace vxtest

#endif
