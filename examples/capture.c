/* capture.c: capture one frame into host memory, polled, and check that
 * its lines hold the simulator's test picture. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include "vxtb23.h"
#include "vxbus.h"
#include "vxsim.h"

static BoardInfo info;
static uint8_t frame[768 * 576 * 3];

int main(void) {
    VxSimBoardConfig cfg;
    vxsim_board_config_default(&cfg);                /* type 4102, plain bridge */
    int board = vxsim_board_create(&cfg);
    memset(&info, 0, sizeof info);
    vxsim_board_fill_info(board, &info);
    BoardHandle *h = InitImageBoard(&info);
    if (!h) return 1;
    info.ownerHandle = h;

    vxsim_host_buffer_add(frame, sizeof frame);
    SetVideoParam(h, VP_VIDEO_STANDARD, 0);          /* 625 lines */
    SetVideoParam(h, VP_CAPTURE_FORMAT, 1);          /* the bridge: 24-bit */
    SetCaptureParam(h, CP_BUFFER_FORMAT, 1);         /* the buffer: 24-bit */
    info.bufferTarget.baseAddress = vxsim_bus_address(frame);
    info.bufferTarget.pitch = 768 * 3;
    info.bufferTarget.height = 576;
    info.bufferFrames = 1;
    info.liveFlag = 1;
    info.captureStart = 1;                           /* one-shot */
    CaptureSingleTo(h, 1, 0);
    while (GetCaptureStatus(h) == 1) SleepVx(1);     /* simulated time passes */
    StopCapture(h);

    int marked = 0;                                  /* lines holding the test picture */
    for (int y = 0; y < 576; ++y) {
        VxSimLineTag tag;
        if (vxsim_picture_decode(frame + y * 768 * 3, 3, &tag) == 0) ++marked;
    }
    printf("%d of 576 lines hold a picture, %u simulator faults\n", marked, (unsigned)vxsim_fault_count());
    ExitImageBoard(h);
    return marked > 0 && vxsim_fault_count() == 0 ? 0 : 1;
}
