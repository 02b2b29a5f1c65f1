/* host.c: open a simulated board through the module, as a host opens a
 * real one, and read the board type from EEPROM slot 63. */
#include <stdio.h>
#include <string.h>
#include "vxtb23.h"
#include "vxsim.h"

static BoardInfo info; /* 17 KB: keep it off small stacks */

int main(void) {
    VxSimBoardConfig cfg;
    vxsim_board_config_default(&cfg);
    cfg.boardType = VX_TYPE_4105;
    cfg.bridge = VXSIM_BRIDGE_PROBED;
    int board = vxsim_board_create(&cfg);

    memset(&info, 0, sizeof info);
    vxsim_board_fill_info(board, &info); /* signature, type, regBase, physBase, pciAddress, irqLine */

    BoardHandle *h = InitImageBoard(&info);
    if (!h) return 1;
    info.ownerHandle = h;
    printf("type %d model %s\n", info.boardType, info.modelName);
    printf("slot 63 = %d\n", ReadProtCode(h, 63));
    ExitImageBoard(h);
    return 0;
}
