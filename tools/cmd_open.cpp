// vxtb open: what InitImageBoard found on the board.
#include <cstdio>
#include <cstring>
#include <string>

#include "board.h"
#include "json_out.h"
#include "options.h"

namespace vxtb {
namespace {

// The JSON branch returns before any text is printed, so the two forms are written separately and
// a value added to one has to be added to the other.
int Run(Board &board, const Invocation &) {
    const BoardInfo &info = board.info();
    if (Json *j = JsonObject()) {
        uint32_t probe = 0, status = 0;
        // A false return makes both bridge and probeReadBack null. Once read, 0xAA means "probed"
        // and every other value "plain".
        const bool probed = board.probeReadBack(probe);
        (*j)["boardType"] = info.boardType;
        (*j)["hostBoardType"] = board.options().type;
        (*j)["model"] = info.modelName[0] != '\0'
                            ? Json(std::string(info.modelName, strnlen(info.modelName, sizeof info.modelName)))
                            : Json();
        (*j)["bridge"] = !probed ? Json() : Json(probe == 0xAA ? "probed" : "plain");
        (*j)["probeReadBack"] = probed ? Json(probe) : Json();
        // Without a status word both keys are left out, not set to null. The revision is bits 27
        // to 29: 0x20000000 gives 4.
        if (board.statusReadBack(status)) {
            (*j)["status"] = status;
            (*j)["revision"] = (status >> 27) & 7;
        }
        (*j)["openMs"] = static_cast<double>(board.openNs()) / 1e6;
        return kExitOk;
    }
    if (info.boardType == board.options().type)
        printf("board type: %d\n", info.boardType);
    else
        printf("board type: %d (host record said %d)\n", info.boardType, board.options().type);
    // The precision stops printf at the end of the array, so a name that fills it without a
    // terminating zero is not read past.
    printf("model: %.*s\n", static_cast<int>(sizeof info.modelName), info.modelName[0] != '\0' ? info.modelName : "-");

    uint32_t probe = 0;
    if (board.probeReadBack(probe))
        printf("bridge: %s (probe read-back 0x%02x)\n", probe == 0xAA ? "probed" : "plain", probe);
    else
        printf("bridge: - (probe not read)\n");
    uint32_t status = 0;
    if (board.statusReadBack(status)) printf("status: 0x%08x (revision %u)\n", status, (status >> 27) & 7);
    printf("open time: %.3f ms\n", static_cast<double>(board.openNs()) / 1e6);
    return kExitOk;
}

}  // namespace

// The extern is needed because a const at namespace scope is otherwise local to its file, and vxtb
// info takes this command's address.
extern const Command kOpenCommand = {
    "open",
    "",
    "open the board and show what open found",
    "Opens the simulated board with InitImageBoard and prints the board type after\n"
    "identification from EEPROM slot 63, the model name (- if none), the bridge\n"
    "variant with the value the probe register read back (0xaa: probed), the status\n"
    "word the module read on a plain bridge with its revision bits, and the\n"
    "simulated time the open took. Exits 1 when InitImageBoard returns NULL (a\n"
    "4202 on a plain bridge of a revision other than 4).\n",
    {},
    CheckNoArgs,
    Run,
};

}  // namespace vxtb
