/* A host program built against the installed package: opens a simulated
 * board through the module and makes an I2C and an EEPROM round trip.
 * Exit status 0 when all of it worked. */
#include <stdio.h>
#include <string.h>

#include "vxsim.h"
#include "vxtb23.h"

static BoardInfo info; /* 17 KB: kept off the stack */

#define EXPECT(cond)                                         \
    do {                                                     \
        if (!(cond)) {                                       \
            fprintf(stderr, "host: %s failed\n", #cond);     \
            return 1;                                        \
        }                                                    \
    } while (0)

int main(void) {
    VxSimBoardConfig cfg;
    vxsim_board_config_default(&cfg);
    cfg.boardType = VX_TYPE_4105;
    cfg.bridge = VXSIM_BRIDGE_PROBED;
    int board = vxsim_board_create(&cfg);
    EXPECT(board >= 0);

    memset(&info, 0, sizeof info);
    EXPECT(vxsim_board_fill_info(board, &info) == 0);
    BoardHandle *h = InitImageBoard(&info);
    EXPECT(h != NULL);
    info.ownerHandle = h;
    EXPECT(strcmp(info.modelName, "VX_TB22") == 0);

    EXPECT(SendI2CByte(h, 0x40, 0x09, 0x5A) == 0x5A);
    EXPECT(vxsim_chip_peek(board, 0x40, 0x09) == 0x5A);
    EXPECT(ReceiveI2CByte(h, 0x40, 0x09) == 0x5A);

    EXPECT(ReadProtCode(h, 63) == VX_TYPE_4105);
    EXPECT(WriteProtCode(h, 7, 123456) == 123456);
    EXPECT(ReadProtCode(h, 7) == 123456);

    EXPECT(ExitImageBoard(h) == 1);
    printf("host: type %d model %s: ok\n", info.boardType, info.modelName);
    return 0;
}
