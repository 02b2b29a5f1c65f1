/*
 * The board types the simulator builds (board_types.cpp), as vxsim.h
 * publishes them.
 */
#ifndef VXSIM_BOARD_TYPES_H
#define VXSIM_BOARD_TYPES_H

#include "vxsim.h"

namespace vxsim {

/* The family's type at index, or nullptr past the last. */
const VxSimBoardType *familyType(int index);
/* The description of a code; outside the family, the one any other code gets. */
const VxSimBoardType &boardType(int32_t code);

} // namespace vxsim

#endif
