/* vfio_capture.c: the capture of capture.c on a real board, bound to
 * vfio-pci at 0000:03:00.0 (Linux, docs/real-boards.md). */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include "vxtb23.h"
#include "vxbus.h"
#include "vxvfio.h"

static BoardInfo info;

int main(void) {
    int board = vxvfio_board_open("0000:03:00.0");  /* as lspci -D names it */
    if (board < 0) { fprintf(stderr, "%s\n", vxvfio_error()); return 1; }
    memset(&info, 0, sizeof info);
    info.boardType = VX_TYPE_4102;                   /* the host knows its board */
    vxvfio_board_fill_info(board, &info);
    BoardHandle *h = InitImageBoard(&info);
    if (!h) return 1;
    info.ownerHandle = h;

    VxVfioDma frame;                                 /* mapped at a bus address below 4 GiB */
    if (vxvfio_dma_alloc(board, 768 * 576 * 3, &frame) != 0) { fprintf(stderr, "%s\n", vxvfio_error()); return 1; }
    SetVideoParam(h, VP_VIDEO_STANDARD, 0);
    SetVideoParam(h, VP_CAPTURE_FORMAT, 1);
    SetCaptureParam(h, CP_BUFFER_FORMAT, 1);
    info.bufferTarget.baseAddress = frame.busAddress;
    info.bufferTarget.pitch = 768 * 3;
    info.bufferTarget.height = 576;
    info.bufferFrames = 1;
    info.liveFlag = 1;
    info.captureStart = 1;
    CaptureSingleTo(h, 1, 0);
    uint32_t start = GetTickCountVx();
    while (GetCaptureStatus(h) == 1 && GetTickCountVx() - start < 1000) SleepVx(1);
    int done = GetCaptureStatus(h) == 0;
    StopCapture(h);
    ExitImageBoard(h);

    int lit = 0;                                     /* lines the engine wrote */
    for (int y = 0; y < 576; ++y) lit += ((uint8_t *)frame.memory)[y * 768 * 3 + 1000] != 0;
    printf("capture %s, %d of 576 lines written\n", done ? "done" : "timed out", lit);
    vxvfio_dma_free(board, &frame);
    vxvfio_board_close(board);
    return done && lit > 0 ? 0 : 1;
}
