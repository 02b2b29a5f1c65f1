// Front-end chip programs.
#ifndef VXTB23_FRONTEND_FRONTEND_H
#define VXTB23_FRONTEND_FRONTEND_H

#include "frame/handle.h"

// Brings the board type's front-end chips to their starting state and
// loads chipShadow.
void InitFrontEnd(BoardHandle *handle);

#endif
