/*
 * What the DMA engine and interrupt service tests share: a board with a
 * capture window committed through its bridge registers, a host buffer
 * registered for its engine, and readers of the test picture's line
 * markers in that buffer.
 */
#ifndef SIM_CAPTURE_FIXTURE_H
#define SIM_CAPTURE_FIXTURE_H

#include <cstdint>
#include <vector>

#include "sim_fixture.h"

namespace simtest {

/* REG_CAPTURE_CTRL */
constexpr uint32_t kOneShot = 12;
constexpr uint32_t kContinuous = 3;
constexpr uint32_t kBusy = 0x3C;
/* 625i: 50 fields a second. */
constexpr uint64_t kField625 = 20000000;
/* Plain bridge video control low bytes. */
constexpr uint32_t kPlain24 = 0x01, kPlain32 = 0x00, kPlainGrey8 = 0x17, kPlainGrey10 = 0x16;
/* What the host buffer is filled with before a capture. */
constexpr uint8_t kUntouched = 0xEE;

struct Window {
    uint32_t h, width, v, lines;
};

/* The host buffer each capture test registers. */
constexpr size_t kBufferBytes = 1 << 20;

class CaptureTest : public SimTest {
protected:
    /* The board, a 1 MiB host buffer full of kUntouched, registered. */
    void SetUp() override;
    void addCaptureBoard(int type = VX_TYPE_4102, int bridge = VXSIM_BRIDGE_PLAIN);

    /* Plain bridge: window and video control low byte. */
    void setPlainWindow(const Window &w, uint32_t control = kPlain24) const;
    /* Aim the fields at buffer offsets a and b with this line skip. */
    void aim(size_t a, size_t b, uint32_t skip) const;
    void control(uint32_t value) const { board_.write(VXSIM_REG_CAPTURE_CTRL, value); }
    bool busy() const
    {
        return (vxsim_bridge_peek(board_.id, VXSIM_REG_CAPTURE_CTRL) & kBusy) != 0;
    }
    /* Advance the virtual clock to t. */
    static void advanceTo(uint64_t t);
    /* The start of the first frame at or after the current time (625i):
     * where a capture started now begins. */
    static uint64_t nextFrame625();

    uint8_t *host(size_t offset) { return buffer_.data() + offset; }
    uint32_t bus(size_t offset) const { return vxsim_bus_address(buffer_.data() + offset); }
    /* The marker at a buffer offset; false when there is none. */
    bool tagAt(size_t offset, uint32_t bytesPerPixel, VxSimLineTag &tag) const;
    /* Whether n bytes from offset still hold kUntouched. */
    bool untouched(size_t offset, size_t n) const;

    BoardPort board_;
    int bridge_ = VXSIM_BRIDGE_PLAIN;
    std::vector<uint8_t> buffer_;
};

} // namespace simtest

#endif
