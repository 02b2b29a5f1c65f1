// vxdiff replay (replay.cpp).
#ifndef VXDIFF_REPLAY_H
#define VXDIFF_REPLAY_H

int Replay(int argc, char **argv);

#endif
