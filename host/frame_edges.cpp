/*
 * Builds frame and field waits on the module's parity events. Both waits first go through
 * EngineBegun, which uses up the 0-to-1 change at which the engine starts, so only a later change
 * counts as a landing. FrameEdgesStart has to run first: it sets the handle and re-arms that step.
 */
#include "frame_edges.h"

namespace vxhost {
namespace {

// The change of SP_FIELD_PARITY from 0 to 1: a frame's first field begins.
bool FrameStart(BoardHandle *h, uint32_t timeoutMs) {
    return WaitSignalEvent(h, SE_PARITY_ZERO, timeoutMs) == 1 && WaitSignalEvent(h, SE_PARITY_ONE, timeoutMs) == 1;
}

bool EngineBegun(FrameEdges &e, uint32_t timeoutMs) {
    // A timeout leaves the flag false, so the next wait looks for the engine's start again.
    if (!e.engineStarted) e.engineStarted = FrameStart(e.handle, timeoutMs);
    return e.engineStarted;
}

}  // namespace

void FrameEdgesStart(FrameEdges &edges, BoardHandle *handle) {
    edges.handle = handle;
    edges.engineStarted = false;
}

bool WaitFrameLanded(FrameEdges &edges, uint32_t timeoutMs) {
    return EngineBegun(edges, timeoutMs) && FrameStart(edges.handle, timeoutMs);
}

bool WaitFieldLanded(FrameEdges &edges, uint32_t timeoutMs) {
    return EngineBegun(edges, timeoutMs) && WaitSignalEvent(edges.handle, SE_NEXT_FIELD, timeoutMs) == 1;
}

}  // namespace vxhost
