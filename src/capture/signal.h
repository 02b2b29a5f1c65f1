#ifndef VXTB23_CAPTURE_SIGNAL_H
#define VXTB23_CAPTURE_SIGNAL_H

#include <cstdint>

#include "frame/handle.h"

// REG_STATUS as the signal queries see it, per bridge variant.
uint32_t ReadSignalStatus(BoardHandle *handle);

#endif
