// Bridge indirect write protocol and the probe that picks the variant.
//
// The plain bridge latches REG_DATA into the register named by the select
// word when REG_COMMIT is written; the probed bridge latches when the
// select word returns to 12 after naming the register. The order data,
// select, commit is what both variants need. REG_SELECT is shared with the
// I2C master, which rewrites it whole, so ctrlShadow keeps the index and
// mode bit for the next write.
#include "hw/bridge.h"

#include "hw/registers.h"
#include "hw/vxio.h"

void ProbeBridge(BoardHandle *handle) {
    handle->ctrlShadow = SEL_DRIVERS;
    handle->bridgeProbe = PROBE_PATTERN;
    RegWrite(handle, REG_PROBE, PROBE_PATTERN);
    handle->bridgeProbe = RegRead(handle, REG_PROBE);
}

static void Commit(BoardHandle *handle) {
    if (IsProbedBridge(handle))
        RegWrite(handle, REG_SELECT, SEL_DRIVERS);
    else
        RegWrite(handle, REG_COMMIT, 0);
}

void WriteIndirect(BoardHandle *handle, int index, uint32_t value) {
    RegWrite(handle, REG_DATA, value);
    // Indexes are 0..4: bits 16-18, bit 19 stays clear.
    const uint32_t indexBits = (static_cast<uint32_t>(index) & 0x7u) << SEL_INDEX_SHIFT;
    handle->ctrlShadow = (handle->ctrlShadow & ~SEL_INDEX_MASK) | indexBits | SEL_DRIVERS;
    RegWrite(handle, REG_SELECT, handle->ctrlShadow);
    Commit(handle);
}

void WriteVideoCtrlFixed(BoardHandle *handle) {
    RegWrite(handle, REG_DATA, handle->videoCtrlShadow);
    RegWrite(handle, REG_SELECT, SEL_VIDEO_CTRL_FIXED);
    RegWrite(handle, REG_COMMIT, 0);
}

void WriteVideoCtrlProbedSd(BoardHandle *handle) {
    RegWrite(handle, REG_DATA, handle->videoCtrlShadow);
    handle->ctrlShadow = SEL_VIDEO_CTRL;
    RegWrite(handle, REG_SELECT, handle->ctrlShadow);
    RegWrite(handle, REG_SELECT, SEL_DRIVERS);
}

void WriteSelectOnly(BoardHandle *handle, bool mode) {
    handle->ctrlShadow = (handle->ctrlShadow & ~(SEL_INDEX_MASK | SEL_MODE)) | SEL_DRIVERS | (mode ? SEL_MODE : 0u);
    RegWrite(handle, REG_SELECT, handle->ctrlShadow);
}
