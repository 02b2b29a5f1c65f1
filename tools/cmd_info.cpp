// vxtb info: everything about one board at once, as v4l2-ctl --all shows a
// device: what open found, the chips that answer, the signal, every video
// and capture parameter and the capture window, each part as its own
// command shows it.
#include <cstdio>

#include "board.h"
#include "json_out.h"
#include "options.h"

namespace vxtb {
namespace {

struct Part {
    const char *title;  // the heading of its text; nullptr: the part prints its own
    const char *key;    // its key in the JSON object
    const Command *command;
    std::vector<std::string> args;
};

int Run(Board &board, const Invocation &) {
    const Part parts[] = {
        {"Board (vxtb open)", "open", &kOpenCommand, {}},
        {"Bus (vxtb i2c detect --8bit)", "bus", &kI2cDetectCommand, {}},
        {"Signal (vxtb signal)", "signal", &kSignalCommand, {}},
        {nullptr, "video", &kParamVideoCommand, {}},
        {nullptr, "capture", &kParamCaptureCommand, {}},
        {"Capture window (vxtb window)", "window", &kWindowCommand, {}},
    };
    Json *j = JsonObject();
    int status = kExitOk;
    bool first = true;
    for (const Part &p : parts) {
        Invocation inv;
        inv.command = p.command;
        inv.args = p.args;
        if (p.command == &kI2cDetectCommand) inv.options.push_back({&p.command->options[0], ""});  // --8bit
        if (j == nullptr) {
            if (!first) printf("\n");
            if (p.title != nullptr) printf("%s:\n", p.title);
            fflush(stdout);
        }
        first = false;
        Json part = Json::object();
        Json *was = j != nullptr ? JsonRedirect(&part) : nullptr;
        const int s = p.command->run(board, inv);
        if (j != nullptr) {
            JsonRedirect(was);
            part["exit"] = s;
            (*j)[p.key] = part;
        }
        if (status == kExitOk) status = s;
    }
    return status;
}

}  // namespace

extern const Command kInfoCommand = {
    "info",
    "",
    "everything about one board, as v4l2-ctl --all",
    "Shows everything about the board at once, each part as its own command\n"
    "shows it: what open found (vxtb open), the chips that answer on the bus\n"
    "(vxtb i2c detect --8bit), the signal (vxtb signal), every video and capture\n"
    "parameter with its value (vxtb param video, vxtb param capture) and the\n"
    "capture window (vxtb window). With --json, one object with a key for each\n"
    "part (open, bus, signal, video, capture, window) holding that command's.\n",
    {},
    CheckNoArgs,
    Run,
};

}  // namespace vxtb
