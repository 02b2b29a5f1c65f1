// Front-end start-up at open. The per-type register programs join here
// with the chip tables; until then open leaves the chips at their reset
// state and chipShadow zero-filled.
#include "frontend/frontend.h"

void InitFrontEnd(BoardHandle *handle) { (void)handle; }
