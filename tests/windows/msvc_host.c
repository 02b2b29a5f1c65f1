/* A host built as MSVC builds one: compiled by clang-cl in MSVC mode
 * (_MSC_VER, __stdcall names decorated _Name@N) and linked by lld-link
 * against the kit's MSVC import libraries, vxtb23.lib and vxbus.lib, with
 * no C runtime (this machine has none for MSVC): the exit status is the
 * result. 0: a 4105 on the probed bridge opened, identified itself from
 * EEPROM slot 63, and a register written over I2C read back. */
#include "vxtb23.h"
#include "vxsim.h"

static BoardInfo info;

int main(void) {
    VxSimBoardConfig cfg;
    vxsim_board_config_default(&cfg);
    cfg.boardType = VX_TYPE_4105;
    cfg.bridge = VXSIM_BRIDGE_PROBED;
    const int board = vxsim_board_create(&cfg);
    if (board < 0 || vxsim_board_fill_info(board, &info) != 0) return 10;
    BoardHandle *h = InitImageBoard(&info);
    if (!h) return 11;
    info.ownerHandle = h;
    if (ReadProtCode(h, 63) != VX_TYPE_4105) return 12;
    SendI2CByte(h, 0x40, 0x09, 0x5a);
    if (ReceiveI2CByte(h, 0x40, 0x09) != 0x5a) return 13;
    if (ExitImageBoard(h) != 1) return 14; /* 1: closed */
    return 0;
}
