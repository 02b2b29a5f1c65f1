/*
 * Prepares a host buffer filled with one known byte, programs a board's window and DMA registers,
 * and reads back what the engine wrote. The fill byte is what shows later which bytes were left
 * alone. SetUp must run first, and a board must be added before any window, address or control
 * write, since those all go through board_.
 */
#include "capture_fixture.h"

#include <algorithm>

namespace simtest {

void CaptureTest::SetUp()
{
    SimTest::SetUp();
    buffer_.assign(kBufferBytes, kUntouched);
    ASSERT_EQ(vxsim_host_buffer_add(buffer_.data(), uint32_t(buffer_.size())), 0);
}

void CaptureTest::addCaptureBoard(int type, int bridge)
{
    bridge_ = bridge;
    board_ = addBoard(type, bridge);
}

void CaptureTest::setPlainWindow(const Window &w, uint32_t control) const
{
    commitIndirect(board_, VXSIM_BRIDGE_PLAIN, 0, w.h);
    commitIndirect(board_, VXSIM_BRIDGE_PLAIN, 1, w.width);
    commitIndirect(board_, VXSIM_BRIDGE_PLAIN, 2, w.v);
    commitIndirect(board_, VXSIM_BRIDGE_PLAIN, 3, w.lines);
    commitIndirect(board_, VXSIM_BRIDGE_PLAIN, 4, control);
}

void CaptureTest::aim(size_t a, size_t b, uint32_t skip) const
{
    board_.write(VXSIM_REG_DMA_ADDR_A, bus(a));
    board_.write(VXSIM_REG_DMA_ADDR_B, bus(b));
    // The skip fills both 16-bit halves, so it must stay below 65536.
    board_.write(VXSIM_REG_DMA_PITCH, skip << 16 | skip);
}

void CaptureTest::advanceTo(uint64_t t)
{
    const uint64_t now = vxsim_now_ns();
    if (t > now)
        vxsim_advance_ns(t - now);
}

uint64_t CaptureTest::nextFrame625()
{
    const uint64_t frame = 2 * kField625;
    // Rounds up to a multiple of 40 ms: 40000001 gives 80000000, while exactly 40000000 stays.
    return (vxsim_now_ns() + frame - 1) / frame * frame;
}

bool CaptureTest::tagAt(size_t offset, uint32_t bytesPerPixel, VxSimLineTag &tag) const
{
    return vxsim_picture_decode(buffer_.data() + offset, bytesPerPixel, &tag) == 0;
}

bool CaptureTest::untouched(size_t offset, size_t n) const
{
    return std::all_of(buffer_.begin() + ptrdiff_t(offset), buffer_.begin() + ptrdiff_t(offset + n),
                       [](uint8_t b) { return b == kUntouched; });
}

} // namespace simtest
