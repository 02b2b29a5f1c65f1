// vxtb command line: the command table, option parsing, help and dispatch.
//
// A run is one or more commands joined by "+", all acting on one simulated
// board that is opened once, before the first command runs:
//   vxtb i2c set 0xba 0x09 0x80 + i2c get 0xba 0x09
// Options may stand anywhere; board and output options apply to the run,
// command options (--range, --check-ack, --update, --rect) to the command
// they follow.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vxtb.h"

namespace vxtb {
namespace {

const Command *const kCommands[] = {
    &kOpenCommand,
    &kI2cGetCommand,
    &kI2cSetCommand,
    &kI2cDumpCommand,
    &kEepromReadCommand,
    &kEepromWriteCommand,
    &kEepromDumpCommand,
    &kSignalCommand,
    &kParamVideoCommand,
    &kParamCaptureCommand,
    &kWindowCommand,
    &kCaptureCommand,
};

const char kCommonOptions[] =
    "Board options:\n"
    "  --board T          board type code: 4101 4102 4103 4104 4105 4201 4202 (default 4102)\n"
    "  --bridge B         bridge variant: plain or probed (default plain)\n"
    "  --revision N       plain bridge revision, 0-7 (default 4)\n"
    "  --eeprom-code N    code programmed into EEPROM slot 63 (default: the board type; 0: blank)\n"
    "  --no-eeprom        no EEPROM on the bus\n"
    "  --source S         video input: 625i 525i 750p 1125i none (default 625i)\n"
    "  --real-time        run the simulator on the real clock (default: virtual time)\n"
    "  --fault F          inject a hardware fault (repeatable): NAME[:ARG..][,at=T][,for=T],\n"
    "                     e.g. sda-stuck-low, chip-absent:0xba, chip-nack:0xa0:2,\n"
    "                     scl-held-low,for=5ms, video-lost,at=100ms; see docs/faults.md\n"
    "Output options:\n"
    "  --trace FILE       write the decoded I2C transfers, time in ms of simulated time\n"
    "  --trace-regs       with --trace: also the bridge register and PCI writes\n"
    "  --vcd FILE         write SCL and SDA as a VCD waveform (1 us resolution)\n"
    "  --trace-open       --trace and --vcd include InitImageBoard (always with 'open')\n"
    "  -h, --help         show help; after a command, that command's help\n"
    "  --version          show the version\n";

void PrintCommandList(FILE *out, const char *group) {
    for (const Command *c : kCommands) {
        const size_t n = group != nullptr ? strlen(group) : 0;
        if (group != nullptr && (strncmp(c->name, group, n) != 0 || c->name[n] != ' ')) continue;
        std::string head = std::string(c->name) + (c->args[0] ? " " : "") + c->args;
        fprintf(out, "  %-28s %s\n", head.c_str(), c->summary);
    }
}

void PrintMainHelp() {
    printf("Usage: vxtb COMMAND [ARGS] [OPTIONS] [+ COMMAND [ARGS] ...]\n"
           "\n"
           "Creates a simulated VX frame grabber, opens it through the vxtb23 module as a\n"
           "host would (InitImageBoard) and acts on it through the module's exports.\n"
           "Commands joined by '+' run in order on the same board.\n"
           "\n"
           "Commands:\n");
    PrintCommandList(stdout, nullptr);
    printf("\n%s\n"
           "Numbers are decimal or hex with 0x. Exit status: 0 success, 1 bad arguments\n"
           "or the board did not open, 2 a bus check or a capture failed.\n",
           kCommonOptions);
}

void PrintUsage(FILE *out, const Command &c) {
    fprintf(out, "Usage: vxtb %s [OPTIONS]%s%s\n", c.name, c.args[0] ? " " : "", c.args);
}

void PrintCommandHelp(const Command &c) {
    PrintUsage(stdout, c);
    printf("\n%s\n%s", c.details, kCommonOptions);
}

void PrintTryHelp(const char *what) {
    fprintf(stderr, "Try 'vxtb %s--help' for more information.\n", what);
}

// The command the leading words name; isGroup tells whether the first word
// names a group of actions ("i2c"), found or not.
const Command *FindCommand(const std::vector<std::string> &words, size_t &used, bool &isGroup) {
    isGroup = false;
    for (const Command *c : kCommands) {
        std::string name = c->name;
        const size_t space = name.find(' ');
        if (space == std::string::npos) {
            if (!words.empty() && words[0] == name) {
                used = 1;
                return c;
            }
            continue;
        }
        if (words.empty() || words[0] != name.substr(0, space)) continue;
        isGroup = true;
        if (words.size() >= 2 && words[1] == name.substr(space + 1)) {
            used = 2;
            return c;
        }
    }
    return nullptr;
}

// What one "+"-separated part of the command line says.
struct Part {
    std::vector<std::string> words;  // positionals, command name first
    Invocation inv;
    bool help = false;
};

// Everything the command line says.
struct Settings {
    BoardOptions board;
    std::vector<Part> parts;
    bool version = false;
};

bool ParseBoardType(const std::string &value, int32_t &type) {
    static const int32_t kTypes[] = {VX_TYPE_4101, VX_TYPE_4102, VX_TYPE_4103, VX_TYPE_4104,
                                     VX_TYPE_4105, VX_TYPE_4201, VX_TYPE_4202};
    int64_t n = 0;
    if (ParseInteger(value, n))
        for (int32_t t : kTypes)
            if (n == t) {
                type = t;
                return true;
            }
    return Fail("Board type invalid! (--board %s; one of 4101 4102 4103 4104 4105 4201 4202)", value.c_str());
}

bool ParseBridge(const std::string &value, int32_t &bridge) {
    if (value == "plain") bridge = VXSIM_BRIDGE_PLAIN;
    else if (value == "probed") bridge = VXSIM_BRIDGE_PROBED;
    else return Fail("Bridge invalid! (--bridge %s; plain or probed)", value.c_str());
    return true;
}

bool ParseRevision(const std::string &value, uint32_t &revision) {
    int64_t n = 0;
    if (!ParseInRange(value, 0, 7, n)) return Fail("Revision invalid! (--revision %s; 0-7)", value.c_str());
    revision = static_cast<uint32_t>(n);
    return true;
}

// Options: those of the board and the outputs apply to the run, the
// others to the part they stand in. apply returns false (with a message)
// for an invalid value.
struct OptionSpec {
    const char *name;
    bool takesValue;
    bool (*apply)(const std::string &value, Settings &s, Part &part);
};


// Notes the first capture option of a part, for the check that its command
// takes them.
bool CaptureOption(Part &part, const char *name) {
    if (part.inv.captureOption == nullptr) part.inv.captureOption = name;
    return true;
}

const OptionSpec kOptions[] = {
    {"--board", true, [](const std::string &v, Settings &s, Part &) { return ParseBoardType(v, s.board.type); }},
    {"--bridge", true, [](const std::string &v, Settings &s, Part &) { return ParseBridge(v, s.board.bridge); }},
    {"--revision", true,
     [](const std::string &v, Settings &s, Part &) { return ParseRevision(v, s.board.revision); }},
    {"--eeprom-code", true,
     [](const std::string &v, Settings &s, Part &) {
         s.board.eepromCodeGiven = true;
         return ParseCode(v, s.board.eepromCode) || Fail("Code invalid! (--eeprom-code %s)", v.c_str());
     }},
    {"--no-eeprom", false,
     [](const std::string &, Settings &s, Part &) {
         s.board.noEeprom = true;
         return true;
     }},
    {"--source", true, [](const std::string &v, Settings &s, Part &) { return ParseSource(v, s.board.source); }},
    {"--fault", true,
     [](const std::string &v, Settings &s, Part &) {
         VxSimInjectedFault f;
         if (vxsim_fault_parse(v.c_str(), &f) != 0) return Fail("Fault invalid! (--fault %s; see docs/faults.md)", v.c_str());
         s.board.faults.push_back(f);
         return true;
     }},
    {"--real-time", false,
     [](const std::string &, Settings &s, Part &) {
         s.board.realTime = true;
         return true;
     }},
    {"--trace", true,
     [](const std::string &v, Settings &s, Part &) {
         s.board.tracePath = v;
         return true;
     }},
    {"--trace-regs", false,
     [](const std::string &, Settings &s, Part &) {
         s.board.traceRegs = true;
         return true;
     }},
    {"--vcd", true,
     [](const std::string &v, Settings &s, Part &) {
         s.board.vcdPath = v;
         return true;
     }},
    {"--trace-open", false,
     [](const std::string &, Settings &s, Part &) {
         s.board.traceOpen = true;
         return true;
     }},
    {"--range", true,
     [](const std::string &v, Settings &, Part &p) {
         p.inv.range = v;
         return true;
     }},
    {"--check-ack", false,
     [](const std::string &, Settings &, Part &p) {
         p.inv.checkAck = true;
         return true;
     }},
    {"--update", false,
     [](const std::string &, Settings &, Part &p) {
         p.inv.update = true;
         return true;
     }},
    {"--rect", true,
     [](const std::string &v, Settings &, Part &p) {
         p.inv.rect = v;
         return true;
     }},
    {"--input", true,
     [](const std::string &v, Settings &, Part &p) {
         p.inv.input = v;
         return CaptureOption(p, "--input");
     }},
    {"--format", true,
     [](const std::string &v, Settings &, Part &p) {
         p.inv.format = v;
         return CaptureOption(p, "--format");
     }},
    {"--scan-mode", true,
     [](const std::string &v, Settings &, Part &p) {
         p.inv.scanMode = v;
         return CaptureOption(p, "--scan-mode");
     }},
    {"--irq", false,
     [](const std::string &, Settings &, Part &p) {
         p.inv.irq = true;
         return CaptureOption(p, "--irq");
     }},
    {"--frames", true,
     [](const std::string &v, Settings &, Part &p) {
         p.inv.frames = v;
         return CaptureOption(p, "--frames");
     }},
    {"--strip", false,
     [](const std::string &, Settings &, Part &p) {
         p.inv.strip = true;
         return CaptureOption(p, "--strip");
     }},
    {"--out", true,
     [](const std::string &v, Settings &, Part &p) {
         p.inv.out = v;
         return CaptureOption(p, "--out");
     }},
    {"-h", false,
     [](const std::string &, Settings &, Part &p) {
         p.help = true;
         return true;
     }},
    {"--help", false,
     [](const std::string &, Settings &, Part &p) {
         p.help = true;
         return true;
     }},
    {"--version", false,
     [](const std::string &, Settings &s, Part &) {
         s.version = true;
         return true;
     }},
};

bool LooksLikeNumber(const std::string &arg) {
    return arg.size() >= 2 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

// The option at argv[i], with its value inline (--board=4101) or next.
bool ParseOption(const std::vector<std::string> &argv, size_t &i, Settings &s) {
    const std::string &arg = argv[i];
    const size_t eq = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, eq);
    const OptionSpec *option = nullptr;
    for (const OptionSpec &o : kOptions)
        if (name == o.name) option = &o;

    if (option == nullptr) {
        fprintf(stderr, "vxtb: unknown option '%s'\n", arg.c_str());
    } else if (!option->takesValue && eq != std::string::npos) {
        fprintf(stderr, "vxtb: option '%s' takes no value\n", option->name);
    } else {
        std::string value;
        if (eq != std::string::npos) value = arg.substr(eq + 1);
        else if (option->takesValue && i + 1 < argv.size() && argv[i + 1] != "+") value = argv[++i];
        if (option->takesValue && value.empty())
            fprintf(stderr, "vxtb: option '%s' needs a value\n", option->name);
        else if (option->apply(value, s, s.parts.back()))
            return true;
    }
    PrintTryHelp("");
    return false;
}

bool Parse(const std::vector<std::string> &argv, Settings &s) {
    s.parts.emplace_back();
    bool optionsEnded = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string &arg = argv[i];
        if (arg == "+") {
            s.parts.emplace_back();
            optionsEnded = false;
        } else if (arg == "--" && !optionsEnded) {
            optionsEnded = true;
        } else if (optionsEnded || arg.size() < 2 || arg[0] != '-' || LooksLikeNumber(arg)) {
            s.parts.back().words.push_back(arg);
        } else if (!ParseOption(argv, i, s)) {
            return false;
        }
    }
    return true;
}

// Resolves the command of each part and checks its arguments and options.
bool Resolve(std::vector<Part> &parts) {
    for (Part &part : parts) {
        if (part.words.empty()) {
            fprintf(stderr, "vxtb: missing command\n");
            PrintTryHelp("");
            return false;
        }
        size_t used = 0;
        bool isGroup = false;
        const Command *c = FindCommand(part.words, used, isGroup);
        if (c == nullptr) {
            if (isGroup && part.words.size() < 2)
                fprintf(stderr, "vxtb %s: missing action\n", part.words[0].c_str());
            else if (isGroup)
                fprintf(stderr, "vxtb %s: unknown action '%s'\n", part.words[0].c_str(), part.words[1].c_str());
            else
                fprintf(stderr, "vxtb: unknown command '%s'\n", part.words[0].c_str());
            if (isGroup) {
                fprintf(stderr, "Actions:\n");
                PrintCommandList(stderr, part.words[0].c_str());
            } else {
                PrintTryHelp("");
            }
            return false;
        }
        part.inv.command = c;
        part.inv.args.assign(part.words.begin() + static_cast<long>(used), part.words.end());
        const char *badOption = nullptr;
        if (!part.inv.range.empty() && !(c->options & OPT_RANGE)) badOption = "--range";
        if (part.inv.checkAck && !(c->options & OPT_CHECK_ACK)) badOption = "--check-ack";
        if (part.inv.update && !(c->options & OPT_UPDATE)) badOption = "--update";
        if (!part.inv.rect.empty() && !(c->options & OPT_RECT)) badOption = "--rect";
        if (part.inv.captureOption != nullptr && !(c->options & OPT_CAPTURE)) badOption = part.inv.captureOption;
        if (badOption != nullptr) {
            fprintf(stderr, "vxtb %s: option '%s' does not apply\n", c->name, badOption);
        } else if (c->check(part.inv)) {
            continue;
        }
        PrintUsage(stderr, *c);
        PrintTryHelp((std::string(c->name) + " ").c_str());
        return false;
    }
    return true;
}

void PrintHelpFor(const Part &part) {
    size_t used = 0;
    bool isGroup = false;
    const Command *c = FindCommand(part.words, used, isGroup);
    if (c != nullptr) {
        PrintCommandHelp(*c);
    } else if (isGroup) {
        printf("Usage: vxtb %s ACTION [ARGS] [OPTIONS]\n\nActions:\n", part.words[0].c_str());
        PrintCommandList(stdout, part.words[0].c_str());
        printf("\nRun 'vxtb %s ACTION --help' for an action's help.\n", part.words[0].c_str());
    } else {
        PrintMainHelp();
    }
}

}  // namespace

bool Fail(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    fputs("Error: ", stderr);
    vfprintf(stderr, format, ap);
    fputc('\n', stderr);
    va_end(ap);
    return false;
}

bool ExpectArgs(const Invocation &inv, std::initializer_list<const char *> names) {
    size_t i = 0;
    for (const char *name : names) {
        if (i >= inv.args.size()) {
            fprintf(stderr, "vxtb %s: missing argument %s\n", inv.command->name, name);
            return false;
        }
        ++i;
    }
    if (inv.args.size() > i) {
        fprintf(stderr, "vxtb %s: unexpected argument '%s'\n", inv.command->name, inv.args[i].c_str());
        return false;
    }
    return true;
}

bool ParseInteger(const std::string &text, int64_t &value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int base = 10;
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    }
    if (i >= text.size() || text.size() - i > 12) return false;  // 12 digits: no overflow
    int64_t n = 0;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        int digit;
        if (ch >= '0' && ch <= '9') digit = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
        else return false;
        n = n * base + digit;
    }
    value = negative ? -n : n;
    return true;
}

bool ParseInRange(const std::string &text, int64_t low, int64_t high, int64_t &value) {
    int64_t n = 0;
    if (!ParseInteger(text, n) || n < low || n > high) return false;
    value = n;
    return true;
}

bool ParseCode(const std::string &text, int32_t &value) {
    int64_t n = 0;
    if (!ParseInRange(text, INT32_MIN, UINT32_MAX, n)) return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(n));
    return true;
}

}  // namespace vxtb

int main(int argc, char **argv) {
    using namespace vxtb;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        fprintf(stderr, "vxtb: missing command\n");
        PrintTryHelp("");
        return kExitUsage;
    }
    Settings settings;
    if (!Parse(args, settings)) return kExitUsage;
    if (settings.version) {
        printf("vxtb %s\n", VXTB_VERSION);
        return kExitOk;
    }
    std::vector<Part> &parts = settings.parts;
    for (const Part &p : parts)
        if (p.help) {
            PrintHelpFor(p);
            return kExitOk;
        }
    if (!Resolve(parts)) return kExitUsage;
    BoardOptions &options = settings.board;
    for (const Part &part : parts)
        if (part.inv.command == &kOpenCommand) options.traceOpen = true;

    Board board(options);
    if (!board.Open()) return kExitUsage;
    for (const Part &part : parts) {
        const int status = part.inv.command->run(board, part.inv);
        if (status != kExitOk) return status;
    }
    return kExitOk;
}
