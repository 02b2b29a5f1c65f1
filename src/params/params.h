// Video and capture parameter operations used across the module.
#ifndef VXTB23_PARAMS_PARAMS_H
#define VXTB23_PARAMS_PARAMS_H

#include "frame/handle.h"

void ApplyVideoDefaults(BoardHandle *handle);
void ApplyCaptureDefaults(BoardHandle *handle);

#endif
