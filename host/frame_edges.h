// When a continuous capture's frame has landed in host memory, learned from
// the board alone: through the module's signal events, with no simulator
// call, so that a host on a real board and a host on the simulator wait
// the same way (vxtb capture --continuous, and any host that streams).
//
// The engine (captureStart 255) writes every field at the end of its field
// period. A frame is a field of field bit F = 0 followed by one of F = 1;
// the module reports the parity as NOT F (SP_FIELD_PARITY 1 during a
// frame's first field, 0 during its second). So:
//
//   - the engine begins at the first frame that starts after the start:
//     the first change of SP_FIELD_PARITY from 0 to 1 after CaptureSingleTo;
//   - a frame has landed, both fields written, at each later change from 0
//     to 1 (WaitSignalEvent SE_PARITY_ZERO, then SE_PARITY_ONE);
//   - a field has landed at each later change of the parity (SE_NEXT_FIELD);
//     where the capture takes only each frame's second field (scan modes 0
//     and 2 with an odd frameCount), only the frame edges are landings.
//
// CaptureSingleTo on a running continuous capture re-aims the engine and
// leaves it running: the edges go on, and FrameEdgesStart is not called
// again. A host that stops the capture and starts it anew calls it again.
//
// The host then has one field period to take the frame out of its slot (or
// to re-aim the engine at another slot with CaptureSingleTo) before the
// engine writes the next frame's first field there.
//
// Only an interlaced input shows a field parity: a progressive one (the
// field bit stays 0) and a bridge whose status shows no field bit (the
// probed bridge of the HD boards) give no edges, and every wait times out.
// The waits poll REG_STATUS on the caller's thread, as the module's signal
// waits do.
#ifndef VXTB_HOST_FRAME_EDGES_H
#define VXTB_HOST_FRAME_EDGES_H

#include <cstdint>

#include "vxtb23.h"

namespace vxhost {

struct FrameEdges {
    BoardHandle *handle = nullptr;
    bool engineStarted = false;  // the frame start the engine began at was seen
};

// Right after CaptureSingleTo has started (or restarted) a continuous
// capture: the engine's first frame is still to begin.
void FrameEdgesStart(FrameEdges &edges, BoardHandle *handle);

// Waits until the engine has written the last field of a frame. False when
// a parity change the wait needs did not come within timeoutMs (each of
// the up to four waits has its own limit, as the module's waits do).
bool WaitFrameLanded(FrameEdges &edges, uint32_t timeoutMs);

// Waits until the engine has written a field (for a host that takes each
// field as a picture). False as WaitFrameLanded.
bool WaitFieldLanded(FrameEdges &edges, uint32_t timeoutMs);

}  // namespace vxhost

#endif
