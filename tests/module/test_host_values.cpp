// What the module does with host values it cannot trust: an ownerHandle
// left over from an earlier open or holding nonsense, inverted
// rectangles, values at the edges of 32 bits, and a capture's status read
// while the interrupt service finishes it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#endif

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "fixture.h"
#include "params/params.h"

using namespace vxtest;

namespace {

constexpr int32_t PL = VXSIM_BRIDGE_PLAIN, PR = VXSIM_BRIDGE_PROBED;
constexpr uint32_t kActiveMarker = 0x11112222;

size_t RegisterReads() {
    size_t n = 0;
    for (const VxSimEvent &e : Trace())
        if (e.kind == VXSIM_EV_REG_READ) ++n;
    return n;
}

// ---- The owner handle -----------------------------------------------------

class OwnerHandle : public BoardTest {
protected:
    // Standard 2 on type 4105 measures the active size through ownerHandle.
    void Measure(BoardHandle *owner) {
        info()->videoStandard = 2;
        info()->activeSize = kActiveMarker;
        info()->ownerHandle = owner;
        vxsim_trace_clear();
        ComputeRasterGeometry(info());
    }
};

TEST_F(OwnerHandle, ReopenedRecordDoesNotReachTheFreedHandle) {
    // Open, close and open the same 4105 record again: the field still
    // holds the first, freed handle while the second open computes its
    // geometry (AddressSanitizer reports any read through it).
    SimBoard *board = CreateBoard({VX_TYPE_4105});
    vxsim_video_set_source(board->id(), VXSIM_SOURCE_750P);
    BoardHandle *first = board->Open();
    ASSERT_NE(first, nullptr);
    board_->Close();
    ASSERT_EQ(info()->ownerHandle, first);
    BoardHandle *second = InitImageBoard(info());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(info()->activeSize, PackPair(1064, 1436));  // the open's own default

    // Still not stored by the host: the old value counts as none, unless
    // the new handle happens to sit at the same address.
    Measure(first);
    if (first != second) {
        EXPECT_EQ(info()->activeSize, kActiveMarker);
        EXPECT_EQ(RegisterReads(), 0u);
    } else {
        EXPECT_EQ(info()->activeSize, (746u << 16) | 2250u);
    }
    Measure(second);
    EXPECT_EQ(info()->activeSize, (746u << 16) | 2250u);
    ExitImageBoard(second);
}

TEST_F(OwnerHandle, NonsenseValuesCountAsNone) {
    static uint8_t garbage[256];
    memset(garbage, 0xA5, sizeof garbage);
    BoardHandle *const values[] = {
        reinterpret_cast<BoardHandle *>(0x10),
        reinterpret_cast<BoardHandle *>(garbage),
        reinterpret_cast<BoardHandle *>(UINTPTR_MAX & ~uintptr_t(3)),
    };
    for (BoardHandle *value : values) {
        // At open, before the host could have stored anything ...
        vxsim_video_set_source(CreateBoard({VX_TYPE_4105})->id(), VXSIM_SOURCE_750P);
        info()->ownerHandle = value;
        BoardHandle *h = InitImageBoard(info());
        ASSERT_NE(h, nullptr) << value;
        // ... and on a later standard change.
        Measure(value);
        EXPECT_EQ(info()->activeSize, kActiveMarker) << value;
        EXPECT_EQ(RegisterReads(), 0u) << value;
        ExitImageBoard(h);
    }
}

TEST_F(OwnerHandle, AnotherRecordsLiveHandleIsNotThisRecordsOwner) {
    BoardHandle *h = OpenBoard(VX_TYPE_4105);
    BoardHandle *otherHandle = AddBoard({VX_TYPE_4105})->Open();
    ASSERT_NE(otherHandle, nullptr);
    Measure(otherHandle);
    EXPECT_EQ(info()->activeSize, kActiveMarker);
    EXPECT_EQ(RegisterReads(), 0u);
    vxsim_video_set_source(board_->id(), VXSIM_SOURCE_750P);
    Measure(h);
    EXPECT_EQ(info()->activeSize, (746u << 16) | 2250u);
}

TEST_F(OwnerHandle, ClosedHandleOfThisRecordIsNoLongerUsed) {
    BoardHandle *h = OpenBoard(VX_TYPE_4105);
    board_->Close();
    Measure(h);
    EXPECT_EQ(info()->activeSize, kActiveMarker);
    EXPECT_EQ(RegisterReads(), 0u);
}

// The table of live handles holds 256; a handle opened past them is not
// in it, and its own record must still find it: type 4105's geometry then
// ignored a correct ownerHandle (standard 2 left activeSize unchanged).
TEST_F(OwnerHandle, AHandleBeyondTheTableIsStillItsOwnRecordsOwner) {
    SimBoard *filler = CreateBoard({VX_TYPE_4104});
    std::vector<std::unique_ptr<BoardInfo>> records;
    std::vector<BoardHandle *> handles;
    for (int i = 0; i < 256; ++i) {
        records.emplace_back(new BoardInfo);
        memset(records.back().get(), 0, sizeof(BoardInfo));
        vxsim_board_fill_info(filler->id(), records.back().get());
        handles.push_back(InitImageBoard(records.back().get()));
        ASSERT_NE(handles.back(), nullptr) << i;
        records.back()->ownerHandle = handles.back();
    }
    BoardHandle *h = OpenBoard(VX_TYPE_4105);  // the 257th open at once
    ASSERT_NE(h, nullptr);
    vxsim_video_set_source(board_->id(), VXSIM_SOURCE_750P);
    info()->activeSize = kActiveMarker;
    SetVideoParam(h, VP_VIDEO_STANDARD, 2);
    EXPECT_EQ(info()->activeSize, (746u << 16) | 2250u);
    // Outside an export of its own it is not in the table: counts as none.
    Measure(h);
    EXPECT_EQ(info()->activeSize, kActiveMarker);
    for (BoardHandle *other : handles) ExitImageBoard(other);
    // A slot is free again: an open now is entered.
    board_->Close();
    h = OpenBoard(VX_TYPE_4105);
    vxsim_video_set_source(board_->id(), VXSIM_SOURCE_750P);
    Measure(h);
    EXPECT_EQ(info()->activeSize, (746u << 16) | 2250u);
}

TEST_F(OwnerHandle, TableOfOpenHandlesHoldsTwoHundredFiftySix) {
    // 256 records of one board open at once are each their own handle's
    // owner; the 257th finds the table full and is not registered, so its
    // record behaves as with no owner (and nothing goes wrong).
    BoardHandle *h = OpenBoard(VX_TYPE_4105);
    vxsim_video_set_source(board_->id(), VXSIM_SOURCE_750P);
    std::vector<std::unique_ptr<BoardInfo>> records;
    std::vector<BoardHandle *> handles;
    for (int i = 0; i < 256; ++i) {
        records.emplace_back(new BoardInfo(*info()));
        records.back()->statusBlock = nullptr;
        handles.push_back(InitImageBoard(records.back().get()));
        ASSERT_NE(handles.back(), nullptr);
    }
    auto measured = [](BoardInfo *record, BoardHandle *owner) {
        record->videoStandard = 2;
        record->activeSize = kActiveMarker;
        record->ownerHandle = owner;
        ComputeRasterGeometry(record);
        return record->activeSize;
    };
    // The test's own board took a slot: 255 of these got one.
    EXPECT_EQ(measured(records[254].get(), handles[254]), (746u << 16) | 2250u);
    EXPECT_EQ(measured(records[255].get(), handles[255]), kActiveMarker);
    ExitImageBoard(handles[0]);  // a slot free again: the next open takes it
    records[0]->statusBlock = nullptr;
    BoardHandle *again = InitImageBoard(records[0].get());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(measured(records[0].get(), again), (746u << 16) | 2250u);
    handles[0] = again;
    for (BoardHandle *each : handles) ExitImageBoard(each);
    EXPECT_EQ(measured(info(), h), (746u << 16) | 2250u);
}

// ---- Inverted rectangles ------------------------------------------------------

struct RectCase {
    const char *name;
    int32_t bridge;
    RECT rect;
    int32_t lineTotal;                    // 0: the default
    int32_t widthWritten, heightWritten;  // what the record keeps
};

class InvertedRect : public BoardTest, public ::testing::WithParamInterface<RectCase> {};

TEST_P(InvertedRect, NegativeSizeIsAnEmptyWindow) {
    const RectCase &c = GetParam();
    BoardHandle *h = OpenBoard(VX_TYPE_4202, c.bridge);
    info()->halfHeight = 0;  // the height register then carries the whole height
    if (c.lineTotal != 0) info()->lineTotal = c.lineTotal;
    RECT r = c.rect;
    ASSERT_EQ(SetTargetRect(h, 0, &r), 1);
    const RECT &kept = info()->sourceRect;
    EXPECT_EQ(kept.left, c.rect.left);
    EXPECT_EQ(kept.top, c.rect.top);
    EXPECT_EQ(kept.right, c.rect.left + c.widthWritten);
    EXPECT_EQ(kept.bottom, c.rect.top + c.heightWritten);
    std::map<int, uint32_t> w = WindowCommits(board_->id());
    if (c.bridge == PL) {
        EXPECT_EQ(w[1], static_cast<uint32_t>(c.widthWritten)) << "width register";
        EXPECT_EQ(w[3], static_cast<uint32_t>(c.heightWritten)) << "height register";
    } else {
        EXPECT_EQ(w[1] >> 8, static_cast<uint32_t>(c.widthWritten >> 2) & 0xFF) << "width bits";
        EXPECT_EQ(w[2] >> 8, static_cast<uint32_t>(c.heightWritten >> 2) & 0xFF) << "height bits";
    }
}

INSTANTIATE_TEST_SUITE_P(Window, InvertedRect,
                         ::testing::Values(RectCase{"RightLeftOfLeftPlain", PL, {300, 0, 100, 576}, 0, 0, 576},
                                           RectCase{"BottomAboveTopPlain", PL, {0, 400, 768, 10}, 0, 768, 0},
                                           RectCase{"BothInvertedPlain", PL, {500, 500, -20, -30}, 0, 0, 0},
                                           RectCase{"BothInvertedProbed", PR, {500, 500, -20, -30}, 0, 0, 0},
                                           RectCase{"NoRoomLeftInTheLine", PL, {0, 0, 768, 576}, 100, 0, 576},
                                           RectCase{"ValidRectangleUnchanged", PL, {0, 0, 640, 480}, 0, 640, 480}),
                         [](const ::testing::TestParamInfo<RectCase> &i) { return std::string(i.param.name); });

TEST_F(BoardTest, InvertedBufferRectangleCapturesNothingOutsideTheBuffer) {
    BoardHandle *h = OpenBoard(VX_TYPE_4102);
    std::vector<uint8_t> frame(768 * 576 * 3, 0);
    vxsim_host_buffer_add(frame.data(), static_cast<uint32_t>(frame.size()));
    SetCaptureParam(h, CP_BUFFER_FORMAT, 1);
    BoardInfo *b = info();
    SetBufferTarget(b, vxsim_bus_address(frame.data()), 768 * 3, 576, 1);
    SetCaptureKind(b, 1, 1, 0);
    RECT r{700, 500, 20, 10};
    SetTargetRect(h, 1, &r);
    SetTargetRect(h, 0, &r);
    CaptureUntilDone(h, 0, 200);
    StopCapture(h);
    EXPECT_EQ(b->bufferTarget.targetRect.right, 700);
    EXPECT_EQ(b->bufferTarget.targetRect.bottom, 500);
    vxsim_host_buffers_clear();
    // TearDown: no DMA fault.
}

// ---- Values at the edges of 32 bits ------------------------------------------------
// Each computes as the boards' hosts have always seen it, modulo 2^32;
// the sanitizer build turns any signed overflow into a failure.

TEST_F(BoardTest, WindowArithmeticWrapsOnExtremeRectangles) {
    BoardHandle *h = OpenBoard(VX_TYPE_4102);
    ASSERT_EQ(info()->videoOffset, 0x000A00A4u);  // V 10, H 164
    RECT r{-69969, INT_MIN, INT_MIN, INT_MIN};
    ASSERT_EQ(SetTargetRect(h, 0, &r), 1);
    EXPECT_EQ(info()->sourceRect.right, -69969);    // width wraps negative: empty
    EXPECT_EQ(info()->sourceRect.bottom, INT_MIN);  // height 0
    std::map<int, uint32_t> w;
    for (const VxSimCommit &c : Commits(board_->id())) w[c.index] = c.value;
    EXPECT_EQ(w[0], 4u);  // 164 - 69969, then the 4102's minimum start
    EXPECT_EQ(w[1], 0u);
    // 10 + INT_MIN, halved (half height, scan mode 1), less the plain bridge's 1.
    EXPECT_EQ(w[2], static_cast<uint32_t>((10LL + INT_MIN) / 2 - 1));
    EXPECT_EQ(w[3], 0u);
}

TEST_F(BoardTest, LineTotalAtTheTopOfTheRangeWrapsInTheDigitizerDivider) {
    BoardHandle *h = OpenBoard(VX_TYPE_4202);
    EXPECT_EQ(SetCaptureParam(h, CP_LINE_TOTAL, INT_MAX), 945);
    // (INT_MAX + 3) doubled, modulo 2^32, is 4.
    EXPECT_EQ(vxsim_digitizer_pll_divider(board_->id()), 4);
}

TEST_F(BoardTest, LineTotalAtTheTopOfTheRangeWrapsInTheHdDecoderLength) {
    BoardHandle *h = OpenBoard(VX_TYPE_4105);
    ASSERT_EQ(info()->videoStandard, 2);
    SetCaptureParam(h, CP_LINE_TOTAL, INT_MAX);
    // (INT_MAX + 4) AND 0xFFFF = 3.
    EXPECT_EQ(Chip(0x40, 135), 0xE0);
    EXPECT_EQ(Chip(0x40, 136), 0x03);
}

TEST_F(BoardTest, FrameTotalAtTheBottomOfTheRangeWrapsInTheGeometry) {
    BoardHandle *h = OpenBoard(VX_TYPE_4202);
    SetVideoParam(h, VP_VIDEO_STANDARD, 2);
    info()->halfHeight = 0;
    SetCaptureParam(h, CP_FRAME_TOTAL, INT_MIN);
    const uint32_t vStart = High16(info()->videoOffset);
    EXPECT_EQ(High16(info()->activeSize), (0x80000000u - vStart - 4) & 0xFFFF);
    EXPECT_EQ(SetTargetRect(h, 0, nullptr), 1);
    // A line total shorter than the start wraps the active pixels in 16
    // bits, the top bit included.
    SetCaptureParam(h, CP_FRAME_TOTAL, 625);
    SetCaptureParam(h, CP_LINE_TOTAL, 100);
    const uint32_t hStart = Low16(info()->videoOffset);
    EXPECT_EQ(Low16(info()->activeSize), (100u - hStart - 8) & 0xFFFF);
    EXPECT_GE(Low16(info()->activeSize), 0x8000u);
}

TEST_F(BoardTest, CaptureCountsAndAddressesWrapOnExtremeRecords) {
    BoardHandle *h = OpenBoard(VX_TYPE_4102);
    BoardInfo *b = info();
    b->bufferTarget.baseAddress = 0x10000000;
    b->bufferTarget.pitch = INT_MAX;
    b->bufferTarget.height = 32767;
    b->bufferTarget.targetRect = RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    b->bufferFrames = INT_MAX;
    b->secondBufferFrames = INT_MAX;
    b->secondBufferBase = 0x20000000;
    b->frameCount = INT_MAX;
    b->frameBase = INT_MAX;
    b->liveFlag = 1;
    b->irqCapture = 64;
    b->captureStart = 0;  // aims and prepares, starts nothing
    for (int32_t mode : {1, 3, 4}) {
        b->scanMode = mode;
        EXPECT_EQ(CaptureSingleTo(h, 1, INT_MAX), 0) << "scan mode " << mode;
        EXPECT_EQ(b->statusBlock->fieldsPerFrame, -2) << "scan mode " << mode;  // INT_MAX + INT_MAX
        // (INT_MAX + 1) times 1 or 2 fields, in 16 bits.
        EXPECT_EQ(b->statusBlock->fieldsToCapture, 0) << "scan mode " << mode;
        EXPECT_EQ(b->statusBlock->frameBytes, static_cast<uint32_t>(32767u * static_cast<uint32_t>(INT_MAX)));
    }
}

#ifndef _WIN32
// ---- The status of a capture the interrupt service finishes -----------------------
// The block's page is made unreadable; each read of it faults, is noted and
// single-stepped with the page open. After the first read the "interrupt"
// finishes the capture, as the service does: frameIndex advanced, then
// active cleared.

struct PageWatch {
    static uint8_t *page;
    static size_t offsets[8];
    static int reads;
    static CaptureStatusBlock *block;

    static void Fault(int, siginfo_t *info, void *context) {
        ucontext_t *uc = static_cast<ucontext_t *>(context);
        if (reads < 8) offsets[reads] = static_cast<size_t>(static_cast<uint8_t *>(info->si_addr) - page);
        ++reads;
        mprotect(page, 4096, PROT_READ | PROT_WRITE);
        uc->uc_mcontext.gregs[REG_EFL] |= 0x100;  // trap after this instruction
    }
    static void Step(int, siginfo_t *, void *context) {
        ucontext_t *uc = static_cast<ucontext_t *>(context);
        uc->uc_mcontext.gregs[REG_EFL] &= ~0x100;
        if (reads == 1) {
            block->frameIndex = block->frameIndex + 1;
            block->active = 0;
        }
        mprotect(page, 4096, PROT_NONE);
    }
};
uint8_t *PageWatch::page;
size_t PageWatch::offsets[8];
int PageWatch::reads;
CaptureStatusBlock *PageWatch::block;

TEST_F(BoardTest, FinishedInterruptCaptureReportsItsFinalCount) {
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto *block = static_cast<CaptureStatusBlock *>(page);
    SimBoard *board = CreateBoard({VX_TYPE_4102});
    board->info()->statusBlock = block;  // the host's own block, alone in its page
    BoardHandle *h = board->Open();
    ASSERT_NE(h, nullptr);
    BoardInfo *b = board->info();
    SetBufferTarget(b, 0x10000000, 2304, 576, 8);
    SetCaptureKind(b, 1, 1, 64);
    b->frameCount = 2;
    b->noWait = 1;
    ASSERT_EQ(CaptureSingleTo(h, 1, 3), 1);  // no field ends before the stop below
    block->frameIndex = 4;                   // one frame done, as the service counts

    struct sigaction fault = {}, step = {}, oldFault, oldStep;
    fault.sa_sigaction = PageWatch::Fault;
    fault.sa_flags = SA_SIGINFO;
    step.sa_sigaction = PageWatch::Step;
    step.sa_flags = SA_SIGINFO;
    ASSERT_EQ(sigaction(SIGSEGV, &fault, &oldFault), 0);
    ASSERT_EQ(sigaction(SIGTRAP, &step, &oldStep), 0);
    PageWatch::page = static_cast<uint8_t *>(page);
    PageWatch::reads = 0;
    PageWatch::block = block;
    mprotect(page, 4096, PROT_NONE);
    const int32_t status = GetCaptureStatus(h);
    mprotect(page, 4096, PROT_READ | PROT_WRITE);
    sigaction(SIGSEGV, &oldFault, nullptr);
    sigaction(SIGTRAP, &oldStep, nullptr);

    ASSERT_EQ(PageWatch::reads, 2);
    EXPECT_EQ(PageWatch::offsets[0], offsetof(CaptureStatusBlock, active));
    EXPECT_EQ(PageWatch::offsets[1], offsetof(CaptureStatusBlock, frameIndex));
    // Seen running at the first read: still running, with the count of then.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(b->capturedCount, 6);
    EXPECT_EQ(GetCaptureStatus(h), 0);
    EXPECT_EQ(b->capturedCount, 6);  // frameIndex 5 + 1: never one short

    StopCapture(h);
    board->Close();
    munmap(page, 4096);
}
#endif  // the page watch needs POSIX signals and the i386 trap flag

}  // namespace
