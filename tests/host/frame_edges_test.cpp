// host/frame_edges: a continuous capture's landings as a host learns them
// through the module's signal events alone, judged against what the
// simulated engine did: each wait returns once for each frame (or field)
// the engine wrote, within a few microseconds of the write, and the first
// at the end of the engine's first frame; without field edges every wait
// gives up within its limits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame_edges.h"
#include "vxsim.h"
#include "vxtb23.h"

namespace {

constexpr uint32_t kPitch = 768 * 3, kRows = 576;
constexpr uint64_t kFoundWithinNs = 100000;  // 0.1 ms: the waits poll without pause

class FrameEdges : public ::testing::Test {
public:
    void TearDown() override {
        if (handle) {
            StopCapture(handle);
            ExitImageBoard(handle);
        }
        vxsim_host_buffer_remove(slot.data());
        vxsim_reset();
    }
    // A board with the input given, one continuous capture into one slot.
    void Start(int32_t type, int32_t bridge, int source, int32_t scanMode) {
        vxsim_reset();
        VxSimBoardConfig config;
        vxsim_board_config_default(&config);
        config.boardType = type;
        config.bridge = bridge;
        sim = vxsim_board_create(&config);
        ASSERT_GE(sim, 0);
        vxsim_video_set_source(sim, source);
        std::memset(&info, 0, sizeof info);
        vxsim_board_fill_info(sim, &info);
        handle = InitImageBoard(&info);
        ASSERT_NE(handle, nullptr);
        info.ownerHandle = handle;
        SetCaptureParam(handle, CP_SCAN_MODE, scanMode);
        slot.assign(size_t(kPitch) * kRows, 0);
        ASSERT_EQ(vxsim_host_buffer_add(slot.data(), uint32_t(slot.size())), 0);
        info.bufferTarget.baseAddress = vxsim_bus_address(slot.data());
        info.bufferTarget.pitch = int32_t(kPitch);
        info.bufferTarget.height = int16_t(kRows);
        info.bufferFrames = 1;
        info.liveFlag = 1;
        info.captureStart = 255;
        ASSERT_EQ(CaptureSingleTo(handle, 1, 0), 1);
        vxhost::FrameEdgesStart(edges, handle);
    }
    // The last field the engine wrote: how long ago, and whether it was a frame's second.
    void LastField(uint64_t *ago, bool *second) const {
        VxSimDmaField f = {};
        const size_t n = vxsim_dma_field_log(sim, 0, nullptr, 0);
        ASSERT_GT(n, 0u);
        vxsim_dma_field_log(sim, n - 1, &f, 1);
        *ago = vxsim_now_ns() - f.timeNs;
        *second = (f.flags & VXSIM_F_DMA_SECOND) != 0;
    }

    static BoardInfo info;
    BoardHandle *handle = nullptr;
    int sim = -1;
    std::vector<uint8_t> slot;
    vxhost::FrameEdges edges;
};
BoardInfo FrameEdges::info;

// Waits `count` times for a frame (or a field): each returns once the
// engine has written exactly one more, just after it did, and a frame's
// landing is its second field.
void ExpectEachLanding(FrameEdges &t, bool fields, uint32_t count) {
    const char *unit = fields ? "field " : "frame ";
    const uint32_t before = fields ? vxsim_dma_fields(t.sim) : vxsim_dma_frames(t.sim);
    for (uint32_t i = 1; i <= count; ++i) {
        ASSERT_TRUE(fields ? vxhost::WaitFieldLanded(t.edges, 100) : vxhost::WaitFrameLanded(t.edges, 100))
            << unit << i;
        EXPECT_EQ(fields ? vxsim_dma_fields(t.sim) : vxsim_dma_frames(t.sim), before + i) << unit << i;
        uint64_t ago = 0;
        bool second = false;
        ASSERT_NO_FATAL_FAILURE(t.LastField(&ago, &second));
        EXPECT_EQ(second, !fields || i % 2 == 0) << unit << i << ": the last field written";
        EXPECT_LT(ago, kFoundWithinNs) << unit << i << " found " << ago << " ns after it landed";
    }
}

TEST_F(FrameEdges, EachFrameOnceJustAfterItsSecondField) {
    ASSERT_NO_FATAL_FAILURE(Start(4102, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I, 1));
    ExpectEachLanding(*this, false, 5);
}

TEST_F(FrameEdges, EachFieldOnceJustAfterItLanded) {
    ASSERT_NO_FATAL_FAILURE(Start(4102, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_625I, 2));
    ExpectEachLanding(*this, true, 6);
}

// No field bit to watch: a progressive input, and the HD boards' probed
// bridge, whose status shows none. Each wait ends at its limits.
struct NoEdgeCase {
    const char *name;
    int32_t type, bridge;
    int source;
};
class FrameEdgesWithout : public FrameEdges, public ::testing::WithParamInterface<NoEdgeCase> {};

TEST_P(FrameEdgesWithout, WaitGivesUpWithinItsLimits) {
    ASSERT_NO_FATAL_FAILURE(Start(GetParam().type, GetParam().bridge, GetParam().source, 1));
    const uint64_t start = vxsim_now_ns();
    EXPECT_FALSE(vxhost::WaitFrameLanded(edges, 50));
    const uint64_t took = vxsim_now_ns() - start;
    EXPECT_GE(took, 50000000u);
    EXPECT_LT(took, 4 * 51000000u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FrameEdgesWithout,
                         ::testing::Values(NoEdgeCase{"Progressive", 4105, VXSIM_BRIDGE_PLAIN, VXSIM_SOURCE_750P},
                                           NoEdgeCase{"ProbedHdBridge", 4105, VXSIM_BRIDGE_PROBED, VXSIM_SOURCE_625I}),
                         [](const ::testing::TestParamInfo<NoEdgeCase> &i) { return std::string(i.param.name); });

}  // namespace
