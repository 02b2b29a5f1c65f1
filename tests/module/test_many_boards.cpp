// A host with many frame grabbers: eight simulated boards of mixed types
// and both bridges in one process, opened through the module and capturing
// continuously, each from its own source. Nothing of one board may show on
// another: registers, I2C buses, host buffers and the trace stay each
// board's own, and each board captures at its own source's rate.
#include <gtest/gtest.h>

#include <memory>

#include "fixture.h"

using namespace vxtest;

namespace {

struct Grabber {
    int32_t type;
    int32_t bridge;
    int source;
    int32_t standard;  // SetVideoParam(VP_VIDEO_STANDARD); -1 keeps the board's
    uint32_t frameRate;
    uint32_t fieldsPerFrame;  // 2 interlaced, 1 progressive
    uint8_t chip;             // the front-end chip of its type
};

const Grabber kGrabbers[] = {
    {VX_TYPE_4101, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I, 0, 25, 2, 0xBA},
    {VX_TYPE_4102, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_525I, 1, 30, 2, 0xBA},
    {VX_TYPE_4103, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I, 0, 25, 2, 0x40},
    {VX_TYPE_4104, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_1125I, 3, 30, 2, 0x40},
    {VX_TYPE_4105, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_525I, 1, 30, 2, 0x40},
    {VX_TYPE_4201, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_750P, -1, 60, 1, 0x98},
    {VX_TYPE_4202, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_625I, -1, 25, 2, 0x98},
    {VX_TYPE_4201, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_525I, -1, 30, 2, 0x98},
};
constexpr size_t kBoards = sizeof kGrabbers / sizeof kGrabbers[0];
constexpr uint32_t kBpp = 3;
constexpr size_t kGuard = 4096;  // untouched bytes around every board's buffer
constexpr uint8_t kGuardByte = 0xA5;

struct Grab {
    SimBoard *board = nullptr;
    BoardHandle *h = nullptr;
    size_t offset = 0;  // of its buffer in the arena
    size_t bytes = 0;
    uint32_t width = 0, height = 0;
};

class ManyBoards : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        for (const Grabber &g : kGrabbers) {
            Grab grab;
            grab.board = AddBoard({g.type, g.bridge});
            vxsim_video_set_source(grab.board->id(), g.source);
            grab.h = grab.board->Open();
            ASSERT_NE(grab.h, nullptr) << g.type;
            BoardInfo *b = grab.board->info();
            if (g.standard >= 0) SetVideoParam(grab.h, VP_VIDEO_STANDARD, g.standard);
            SetVideoParam(grab.h, VP_INPUT_SOURCE, b->inputSource);
            SetVideoParam(grab.h, VP_CAPTURE_FORMAT, 1);
            SetCaptureParam(grab.h, CP_BUFFER_FORMAT, 1);
            RECT rect = {0, 0, static_cast<int32_t>(b->activeSize & 0xFFFF), static_cast<int32_t>(b->activeSize >> 16)};
            SetTargetRect(grab.h, 1, &rect);
            SetTargetRect(grab.h, 1, nullptr);
            grab.width = static_cast<uint32_t>(b->bufferTarget.targetRect.right);
            grab.height = static_cast<uint32_t>(b->bufferTarget.targetRect.bottom);
            grab.bytes = static_cast<size_t>(grab.width) * kBpp * grab.height;
            grabs_.push_back(grab);
        }
        // One arena: guard, buffer 0, guard, buffer 1, ..., guard. Only
        // the buffers are registered.
        size_t at = kGuard;
        for (Grab &g : grabs_) {
            g.offset = at;
            at += g.bytes + kGuard;
        }
        arena_.assign(at, kGuardByte);
        for (size_t i = 0; i < kBoards; ++i) {
            Grab &g = grabs_[i];
            uint8_t *buffer = arena_.data() + g.offset;
            ASSERT_EQ(vxsim_host_buffer_add(buffer, static_cast<uint32_t>(g.bytes)), 0);
            BoardInfo *b = g.board->info();
            SetBufferTarget(b, vxsim_bus_address(buffer), static_cast<int32_t>(g.width * kBpp),
                            static_cast<int16_t>(g.height), 1);
            SetCaptureKind(b, 1, 255, 0);  // continuous
        }
        vxsim_trace_clear();
        for (Grab &g : grabs_) ASSERT_EQ(CaptureSingleTo(g.h, 1, 0), 1);
    }
    void TearDown() override {
        for (Grab &g : grabs_)
            if (g.h != nullptr) StopCapture(g.h);
        BoardTest::TearDown();
    }
    const uint8_t *Buffer(size_t i) const { return arena_.data() + grabs_[i].offset; }
    uint32_t Address(size_t i) const { return vxsim_bus_address(Buffer(i)); }

    std::vector<Grab> grabs_;
    std::vector<uint8_t> arena_;
};

// Source frames written per simulated second: the fields written, two to
// a frame of an interlaced source, one of a progressive one.
TEST_F(ManyBoards, EachBoardCapturesAtItsOwnSourcesFrameRate) {
    std::vector<uint32_t> before;
    for (const Grab &g : grabs_) before.push_back(vxsim_dma_fields(g.board->id()));
    SleepVx(2000);
    for (size_t i = 0; i < kBoards; ++i) {
        const uint32_t frames = (vxsim_dma_fields(grabs_[i].board->id()) - before[i]) / kGrabbers[i].fieldsPerFrame;
        // Two seconds: twice the rate, one fewer where the capture began
        // inside a frame.
        EXPECT_GE(frames, 2 * kGrabbers[i].frameRate - 1) << "board " << i;
        EXPECT_LE(frames, 2 * kGrabbers[i].frameRate) << "board " << i;
    }
}

TEST_F(ManyBoards, EachBufferHoldsOnlyItsOwnBoardsPictureAndNothingLandsBetween) {
    SleepVx(500);
    for (size_t i = 0; i < kBoards; ++i) {
        const Grab &g = grabs_[i];
        const Grabber &k = kGrabbers[i];
        // Every line of the buffer is a line of this board's last frames:
        // of its own source's frame count, within its own raster.
        const uint64_t frameNow = vxsim_now_ns() * k.frameRate / 1000000000u;
        const uint32_t rasterLines = k.source == VXSIM_SOURCE_625I   ? 625
                                     : k.source == VXSIM_SOURCE_525I ? 525
                                     : k.source == VXSIM_SOURCE_750P ? 750
                                                                     : 1125;
        // Window lines past the end of a field are not transferred.
        const size_t pitch = g.width * kBpp;
        uint32_t pictured = 0;
        for (uint32_t y = 0; y < g.height; ++y) {
            VxSimLineTag tag;
            if (vxsim_picture_decode(Buffer(i) + y * pitch, kBpp, &tag) != 0) continue;
            ++pictured;
            EXPECT_LT(tag.line, rasterLines) << "board " << i << " line " << y;
            EXPECT_LE(tag.frame, frameNow) << "board " << i << " line " << y;
            EXPECT_GE(tag.frame + 2, frameNow) << "board " << i << " line " << y;
        }
        EXPECT_GE(pictured, g.height / 3) << "board " << i;
    }
    for (size_t i = 0; i <= kBoards; ++i) {
        const size_t from = i == 0 ? 0 : grabs_[i - 1].offset + grabs_[i - 1].bytes;
        for (size_t b = from; b < from + kGuard; ++b)
            ASSERT_EQ(arena_[b], kGuardByte) << "guard " << i << " byte " << b - from;
    }
}

TEST_F(ManyBoards, TraceNamesForEveryFieldTheBoardWhoseBufferItWrote) {
    SleepVx(300);
    std::vector<uint32_t> fields(kBoards, 0);
    for (const VxSimEvent &e : Trace()) {
        if (e.kind != VXSIM_EV_DMA_FIELD) continue;
        ASSERT_GE(e.board, 0);
        ASSERT_LT(static_cast<size_t>(e.board), kBoards);
        const size_t i = static_cast<size_t>(e.board);
        EXPECT_GE(e.addr, Address(i)) << "board " << i;
        EXPECT_LE(e.addr + e.value, Address(i) + grabs_[i].bytes) << "board " << i;
        ++fields[i];
    }
    for (size_t i = 0; i < kBoards; ++i) {
        EXPECT_GT(fields[i], 0u) << "board " << i;
        EXPECT_EQ(fields[i], vxsim_dma_fields(grabs_[i].board->id())) << "board " << i;
    }
}

TEST_F(ManyBoards, RegistersAndBusOfOneBoardStayItsOwnWhileAllCapture) {
    SleepVx(100);
    for (size_t i = 0; i < kBoards; ++i)
        EXPECT_EQ(vxsim_bridge_peek(grabs_[i].board->id(), 0), Address(i)) << "REG_DMA_ADDR_A of board " << i;

    // A register write over one board's bus reaches that board's chip only.
    std::vector<int> chipBefore;
    for (size_t i = 0; i < kBoards; ++i)
        chipBefore.push_back(vxsim_chip_peek(grabs_[i].board->id(), kGrabbers[i].chip, 0x0A));
    const size_t target = 3;
    vxsim_trace_clear();
    const int value = (chipBefore[target] + 0x11) & 0xFF;
    EXPECT_NE(SendI2CByte(grabs_[target].h, kGrabbers[target].chip, 0x0A, static_cast<uint8_t>(value)), -1);
    for (size_t i = 0; i < kBoards; ++i) {
        const int now = vxsim_chip_peek(grabs_[i].board->id(), kGrabbers[i].chip, 0x0A);
        EXPECT_EQ(now, i == target ? value : chipBefore[i]) << "board " << i;
    }
    for (const VxSimTransfer &t : Transfers()) EXPECT_EQ(t.board, static_cast<int>(target));
    for (const VxSimEvent &e : Trace())
        if (e.kind == VXSIM_EV_REG_WRITE || e.kind == VXSIM_EV_I2C_BYTE) {
            EXPECT_EQ(e.board, static_cast<int>(target)) << "event kind " << e.kind;
        }
    for (size_t i = 0; i < kBoards; ++i)
        if (i != target) {
            EXPECT_EQ(vxsim_bus_idle(grabs_[i].board->id()), 1) << "board " << i;
        }
}

}  // namespace
