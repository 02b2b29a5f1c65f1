// Indirect registers of the bridge: the capture window (0-3) and the video
// control word (4) have no address of their own; they are written through
// REG_DATA, named in REG_SELECT and committed per bridge variant.
#ifndef VXTB23_HW_BRIDGE_H
#define VXTB23_HW_BRIDGE_H

#include <cstdint>

#include "core/handle.h"

// Tells the variants apart; leaves ctrlShadow at 12.
void ProbeBridge(BoardHandle *handle);

// Data, select, commit. The caller has set the shadow that holds value.
void WriteIndirect(BoardHandle *handle, int index, uint32_t value);

// Video control word through the select word 0x8004000C and REG_COMMIT,
// whatever the variant (the HD decoder's boards); ctrlShadow is not changed.
void WriteVideoCtrlFixed(BoardHandle *handle);

// Video control word on the probed bridge for the standard-definition
// decoders: ctrlShadow becomes 0x4000C (mode bit cleared), committed by 12.
void WriteVideoCtrlProbedSd(BoardHandle *handle);

// Select word with index 0 and the mode bit as asked; no data, no commit.
void WriteSelectOnly(BoardHandle *handle, bool mode);

#endif
