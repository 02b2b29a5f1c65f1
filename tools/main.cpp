// vxtb command line: the command table, option parsing, help and dispatch.
//
// A run is one or more commands joined by "+", all acting on one simulated
// board that is opened once, before the first command runs:
//   vxtb i2c set 0xba 0x09 0x80 + i2c get 0xba 0x09
// "vxtb run FILE" reads the commands from a script, one a line. Options may
// stand anywhere; board and output options (kOptions) apply to the run,
// a command's own options (Command::options) to the command they stand
// in. Everything is checked before the board is opened.
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "board.h"
#include "json_out.h"
#include "options.h"
#include "vxbus.h"

namespace vxtb {
namespace {

const Command *const kCommands[] = {
    &kOpenCommand,       &kInfoCommand,      &kI2cGetCommand,     &kI2cSetCommand,
    &kI2cDumpCommand,    &kI2cDetectCommand, &kEepromReadCommand, &kEepromWriteCommand,
    &kEepromDumpCommand, &kSignalCommand,    &kParamVideoCommand, &kParamCaptureCommand,
    &kWindowCommand,     &kCaptureCommand,   &kRunCommand,        &kBoardsCommand,
};

// The text of the run's options; the board types are the simulator's.
std::string SharedOptions() {
    return "Board options (for the whole run):\n"
           "  --board T          board type: " +
           BoardTypeList() +
           "\n"
           "                     (default " +
           std::to_string(BoardOptions().type) +
           ")\n"
           "  --device D         sim (default), or pci:DDDD:BB:DD.F: the board bound to\n"
           "                     vfio-pci at that address (docs/real-boards.md); pci\n"
           "                     alone with boards: the devices bound to vfio-pci\n"
           "  --bridge B         bridge variant: plain or probed (default plain)\n"
           "  --revision N       plain bridge revision, 0-7 (default 4)\n"
           "  --eeprom-code N    code programmed into EEPROM slot 63 (default: the\n"
           "                     board type; 0: blank)\n"
           "  --no-eeprom        no EEPROM on the bus\n"
           "  --source S         video input: 625i 525i 750p 1125i none (default 625i)\n"
           "  --real-time        the simulator on the real clock (default: virtual time);\n"
           "                     its waits leave the scheduling as it is (for waits on\n"
           "                     time on a busy machine: chrt -f 1 vxtb ...)\n"
           "  --fault F          inject a hardware fault (repeatable):\n"
           "                     NAME[:ARG..][,at=T][,for=T], e.g. sda-stuck-low,\n"
           "                     chip-absent:0xba, chip-nack:0xa0:2, scl-held-low,for=5ms,\n"
           "                     video-lost,at=100ms; 'vxtb help faults' lists them\n"
           "Output options (for the whole run):\n"
           "  --json             each command prints one JSON object (a line), not text\n"
           "  --trace FILE       write the decoded I2C transfers, times in ms of\n"
           "                     simulated time (FILE - : standard output)\n"
           "  --trace-regs       with --trace: also the bridge register and PCI writes\n"
           "  --vcd FILE         write SCL and SDA as a VCD waveform (1 us resolution)\n"
           "  --trace-open       also trace InitImageBoard with --trace and --vcd\n"
           "                     (always so with 'open')\n"
           "Other:\n"
           "  -y                 accepted and ignored (i2c-tools' \"do not ask\")\n"
           "  -h, --help         show help; after a command, that command's help\n"
           "  --version          show the version\n"
           "An option given twice is refused (all but --fault). Numbers are decimal or\n"
           "hex with 0x; a leading 0 before more digits is refused (octal to i2c-tools,\n"
           "decimal to most other tools).\n";
}

// The exit status and environment: the last blocks of the main help (the
// man page makes sections of them).
const char kExitStatus[] =
    "Exit status:\n"
    "  0  success\n"
    "  1  bad arguments or options (nothing ran), or the board did not open\n"
    "  2  a bus check (--check-ack) or a capture failed\n"
    "  3  the module refused a call: a parameter or a selector answered -1\n"
    "     (unsupported) or -2 (refused)\n"
    "  4  an output could not be written in full (a picture, the stream,\n"
    "     --trace, --vcd or standard output: the message names it)\n";

const char kEnvironment[] =
    "Environment:\n"
    "  VXBOARD_INI_DIR    the directory the module reads vxboard.ini from at\n"
    "                     open (default /etc)\n";

void PrintCommandList(FILE *out, const char *group) {
    for (const Command *c : kCommands) {
        const size_t n = group != nullptr ? strlen(group) : 0;
        if (group != nullptr && (strncmp(c->name, group, n) != 0 || c->name[n] != ' ')) continue;
        std::string head = std::string(c->name) + (c->args[0] ? " " : "") + c->args;
        if (head.size() > 28)
            fprintf(out, "  %s\n  %-28s %s\n", head.c_str(), "", c->summary);
        else
            fprintf(out, "  %-28s %s\n", head.c_str(), c->summary);
    }
}

void PrintMainHelp() {
    printf(
        "Usage: vxtb COMMAND [ARGS] [OPTIONS] [+ COMMAND [ARGS] ...]\n"
        "  or:  vxtb run FILE [OPTIONS]\n"
        "  or:  vxtb help [COMMAND | options | faults]\n"
        "\n"
        "Creates a simulated VX frame grabber, opens it through the vxtb23 module as a\n"
        "host would (InitImageBoard) and acts on it through the module's exports.\n"
        "Commands joined by '+' run in order on the same board.\n"
        "\n"
        "Commands:\n");
    PrintCommandList(stdout, nullptr);
    printf("\n%s\n%s\n%s", SharedOptions().c_str(), kExitStatus, kEnvironment);
}

void PrintUsage(FILE *out, const Command &c) {
    fprintf(out, "Usage: vxtb %s [OPTIONS]%s%s\n", c.name, c.args[0] ? " " : "", c.args);
}

void PrintCommandHelp(const Command &c) {
    PrintUsage(stdout, c);
    printf("\n%s\nBoard and output options: 'vxtb help options'.\n", c.details);
}

void PrintTryHelp(const char *what) { fprintf(stderr, "Try 'vxtb %s--help' for more information.\n", what); }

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

// One step of a run: a command of the "+" chain on the command line, or
// of a script line, with its arguments and options.
struct Step {
    std::vector<std::string> words;  // positionals, command name first
    Invocation inv;
    bool help = false;
    std::string lineText;  // a script's step: its line's words
};

// Everything the command line says.
struct Settings {
    BoardOptions board;
    std::vector<Step> steps;
    bool version = false;
    bool keepGoing = false;
    std::string script;                        // vxtb run: the script's name
    std::map<std::string, std::string> given;  // run options given so far, with their values
};

bool ParseBoardType(const std::string &value, int32_t &type) {
    int64_t n = 0;
    if (ParseInteger(value, n))
        for (int32_t t : BoardTypes())
            if (n == t) {
                type = t;
                return true;
            }
    const std::string why = NumberProblem(value, INT32_MIN, INT32_MAX);
    return Fail("Board type invalid! (--board %s: %s; one of %s)", value.c_str(),
                why.empty() ? "not a board type" : why.c_str(), BoardTypeList().c_str());
}

bool ParseBridge(const std::string &value, int32_t &bridge) {
    if (value == "plain")
        bridge = VXSIM_BRIDGE_PLAIN;
    else if (value == "probed")
        bridge = VXSIM_BRIDGE_PROBED;
    else
        return Fail("Bridge invalid! (--bridge %s; plain or probed)", value.c_str());
    return true;
}

bool ParseRevision(const std::string &value, uint32_t &revision) {
    int64_t n = 0;
    if (!ParseInRange(value, 0, 7, n))
        return Fail("Revision invalid! (--revision %s: %s)", value.c_str(), NumberProblem(value, 0, 7).c_str());
    revision = static_cast<uint32_t>(n);
    return true;
}

// The options that take a checked value, each into the board options.
bool BoardTypeOption(const std::string &v, BoardOptions &b) { return ParseBoardType(v, b.type); }

bool DeviceOption(const std::string &v, BoardOptions &b) {
    if (v == "sim") {
        b.device.clear();
        return true;
    }
    if (v == "pci") {  // no board named: what vxtb boards lists
        b.device = v;
        return true;
    }
    unsigned d = 0, bus = 0, dev = 0, fn = 0;
    char end = 0;
    if (v.compare(0, 4, "pci:") != 0 || sscanf(v.c_str() + 4, "%4x:%2x:%2x.%1x%c", &d, &bus, &dev, &fn, &end) != 4 ||
        dev > 31 || fn > 7)
        return Fail("Device invalid! (--device %s: sim, or pci: and a PCI address DDDD:BB:DD.F as lspci -D prints it)",
                    v.c_str());
    b.device = v;
    return true;
}
bool BridgeOption(const std::string &v, BoardOptions &b) { return ParseBridge(v, b.bridge); }
bool RevisionOption(const std::string &v, BoardOptions &b) { return ParseRevision(v, b.revision); }
bool SourceOption(const std::string &v, BoardOptions &b) { return ParseSource(v, b.source); }

bool EepromCodeOption(const std::string &v, BoardOptions &b) {
    b.eepromCodeGiven = true;
    if (!ParseCode(v, b.eepromCode))
        return Fail("Code invalid! (--eeprom-code %s: %s)", v.c_str(), NumberProblem(v, INT32_MIN, UINT32_MAX).c_str());
    // -1 cannot be stored (its bytes read back as 0), and the simulator
    // takes it to mean the board type: refused, not substituted.
    if (b.eepromCode == -1)
        return Fail(
            "Code invalid! (--eeprom-code %s: code -1 cannot be stored, it reads back as 0; leave "
            "--eeprom-code out for the board type, 0 for a blank slot)",
            v.c_str());
    return true;
}

// --fault adds one fault each time it is given.
bool FaultOption(const std::string &v, BoardOptions &b) {
    if (!CheckFaultText(v)) return false;
    VxSimInjectedFault f;
    if (vxsim_fault_parse(v.c_str(), &f) != 0)
        return Fail("Fault invalid! (--fault %s: the simulator does not take it; 'vxtb help faults')", v.c_str());
    b.faults.push_back(f);
    return true;
}

// One option of the run's table: its name, whether it takes a value, and
// where that goes. These apply to the whole run, wherever they stand (but
// -h and --help, which ask for the help of the step they stand in); each
// row sets exactly one field, or none (-y). A command's own options are in
// its Command::options instead.
struct OptionSpec {
    const char *name;
    bool takesValue;
    bool (*parse)(const std::string &value, BoardOptions &board);  // a checked board value
    bool BoardOptions::*boardFlag;
    std::string BoardOptions::*boardText;
    bool Settings::*runFlag;
    bool help;        // -h, --help: the step's help instead of its run
    bool repeatable;  // may be given more than once, each adding to the last
};

constexpr bool kValue = true, kFlag = false;

// A row that sets nothing; the builders below give it the field it sets.
constexpr OptionSpec Row(const char *name, bool takesValue) {
    return {name, takesValue, nullptr, nullptr, nullptr, nullptr, false, false};
}
constexpr void Target(OptionSpec &o, bool (*parse)(const std::string &, BoardOptions &)) { o.parse = parse; }
constexpr void Target(OptionSpec &o, bool BoardOptions::*field) { o.boardFlag = field; }
constexpr void Target(OptionSpec &o, std::string BoardOptions::*field) { o.boardText = field; }
constexpr void Target(OptionSpec &o, bool Settings::*field) { o.runFlag = field; }

constexpr unsigned kRepeatable = 1;

// A board option with a checked value, a board flag or text, a run flag;
// extra: kRepeatable.
template <typename Field>
constexpr OptionSpec Option(const char *name, bool takesValue, Field field, unsigned extra = 0) {
    OptionSpec o = Row(name, takesValue);
    Target(o, field);
    o.repeatable = (extra & kRepeatable) != 0;
    return o;
}

constexpr OptionSpec Help(const char *name) {
    OptionSpec o = Row(name, kFlag);
    o.help = true;
    return o;
}

// The board, output and run options. Each is named in SharedOptions.
const OptionSpec kOptions[] = {
    Option("--device", kValue, DeviceOption),
    Option("--board", kValue, BoardTypeOption),
    Option("--bridge", kValue, BridgeOption),
    Option("--revision", kValue, RevisionOption),
    Option("--eeprom-code", kValue, EepromCodeOption),
    Option("--no-eeprom", kFlag, &BoardOptions::noEeprom),
    Option("--source", kValue, SourceOption),
    Option("--fault", kValue, FaultOption, kRepeatable),
    Option("--real-time", kFlag, &BoardOptions::realTime),
    Option("--json", kFlag, &BoardOptions::json),
    Option("--trace", kValue, &BoardOptions::tracePath),
    Option("--trace-regs", kFlag, &BoardOptions::traceRegs),
    Option("--vcd", kValue, &BoardOptions::vcdPath),
    Option("--trace-open", kFlag, &BoardOptions::traceOpen),
    Option("--keep-going", kFlag, &Settings::keepGoing),
    Row("-y", kFlag),  // i2c-tools' "do not ask": vxtb never asks
    Help("-h"),
    Help("--help"),
    Option("--version", kFlag, &Settings::version),
};

// Sets what the option's row names; false (with a message) for an invalid
// value.
bool ApplyOption(const OptionSpec &o, const std::string &value, Settings &s, Step &step) {
    if (o.parse != nullptr) return o.parse(value, s.board);
    if (o.boardFlag != nullptr) s.board.*o.boardFlag = true;
    if (o.boardText != nullptr) s.board.*o.boardText = value;
    if (o.runFlag != nullptr) s.*o.runFlag = true;
    if (o.help) step.help = true;
    return true;
}

// A command option: the row of that name in any command's table. The
// command of a step is known only when its words are all read, so the row
// tells whether the option takes a value; whether the step's command takes
// it is checked then (Resolve). One name means one option in every table.
const CommandOption *FindCommandOption(const std::string &name) {
    const CommandOption *found = nullptr;
    for (const Command *c : kCommands)
        for (const CommandOption &o : c->options) {
            if (name != o.name) continue;
            if (found != nullptr && (found->value == nullptr) != (o.value == nullptr)) {
                fprintf(stderr, "vxtb: internal error: option '%s' is a flag in one command and not in another\n",
                        o.name);
                abort();
            }
            found = &o;
        }
    return found;
}

// A row of the step command's own table by name, or nullptr.
const CommandOption *OwnOption(const Command &c, const std::string &name) {
    for (const CommandOption &o : c.options)
        if (name == o.name) return &o;
    return nullptr;
}

bool LooksLikeNumber(const std::string &arg) {
    return arg.size() >= 2 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

// An option that takes a value may be given once: a second one is refused,
// not taken over the first.
bool NoteGiven(const OptionSpec &option, const std::string &value, Settings &s) {
    if (!option.takesValue || option.repeatable) return true;
    const auto before = s.given.find(option.name);
    if (before == s.given.end()) {
        s.given[option.name] = value;
        return true;
    }
    fprintf(stderr, "vxtb: option '%s' given twice (%s %s, then %s %s)\n", option.name, option.name,
            before->second.c_str(), option.name, value.c_str());
    return false;
}

// A command option, kept with its step; one that takes a value may be
// given once in a step.
bool AddCommandOption(const CommandOption &option, const std::string &value, Step &step) {
    for (const GivenOption &g : step.inv.options) {
        if (g.option->name != std::string(option.name)) continue;
        if (option.value == nullptr) return true;  // a flag again
        fprintf(stderr, "vxtb: option '%s' given twice in one command (then %s %s)\n", option.name, option.name,
                value.c_str());
        return false;
    }
    step.inv.options.push_back({&option, value});
    return true;
}

// The option at argv[i], with its value inline (--board=4101) or next.
bool ParseOption(const std::vector<std::string> &argv, size_t &i, Settings &s) {
    const std::string &arg = argv[i];
    const size_t eq = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, eq);
    const OptionSpec *option = nullptr;
    for (const OptionSpec &o : kOptions)
        if (name == o.name) option = &o;
    const CommandOption *own = option == nullptr ? FindCommandOption(name) : nullptr;
    const char *known = option != nullptr ? option->name : own != nullptr ? own->name : nullptr;
    const bool takesValue = option != nullptr ? option->takesValue : own != nullptr && own->value != nullptr;

    if (known == nullptr && name == "--sched-fifo") {
        // An option of earlier versions: name what replaces it.
        fprintf(stderr,
                "vxtb: option '--sched-fifo' is withdrawn: the simulator no longer raises its waits\n"
                "  (under load that held them worse than the thread's own policy); to keep the\n"
                "  waits on time on a busy machine run the tool at a real-time policy: chrt -f 1 vxtb ...\n");
    } else if (known == nullptr) {
        fprintf(stderr, "vxtb: unknown option '%s'\n", arg.c_str());
    } else if (!takesValue && eq != std::string::npos) {
        fprintf(stderr, "vxtb: option '%s' takes no value\n", known);
    } else {
        std::string value;
        const bool optional = own != nullptr && (own->flags & kOptionalValue) != 0;
        if (eq != std::string::npos)
            value = arg.substr(eq + 1);
        else if (optional && i + 1 < argv.size() && !argv[i + 1].empty() && argv[i + 1][0] >= '0' &&
                 argv[i + 1][0] <= '9')
            value = argv[++i];
        else if (takesValue && !optional && i + 1 < argv.size() && argv[i + 1] != "+")
            value = argv[++i];
        if (takesValue && value.empty() && !optional)
            fprintf(stderr, "vxtb: option '%s' needs a value\n", known);
        else if (own != nullptr ? AddCommandOption(*own, value, s.steps.back())
                                : NoteGiven(*option, value, s) && ApplyOption(*option, value, s, s.steps.back()))
            return true;
    }
    PrintTryHelp("");
    return false;
}

// Adds the steps argv names to s.steps (the first one continues the last
// step there).
bool Parse(const std::vector<std::string> &argv, Settings &s, int line) {
    bool optionsEnded = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string &arg = argv[i];
        if (arg == "+") {
            s.steps.emplace_back();
            s.steps.back().inv.line = line;
            optionsEnded = false;
        } else if (arg == "--" && !optionsEnded) {
            optionsEnded = true;
        } else if (optionsEnded || arg.size() < 2 || arg[0] != '-' || LooksLikeNumber(arg)) {
            s.steps.back().words.push_back(arg);
        } else if (!ParseOption(argv, i, s)) {
            return false;
        }
    }
    return true;
}

// Where a script's step came from, after its error.
void PrintWhere(const Settings &s, const Step &step) {
    if (step.inv.line > 0) fprintf(stderr, "vxtb run: in %s, line %d\n", s.script.c_str(), step.inv.line);
}

// vxtb run FILE: the script's lines become the steps of the run, each
// with its line number. A line of options only adds to the run's options.
bool ExpandScript(Settings &s) {
    Step &runStep = s.steps.front();
    if (runStep.words.size() != 2) {
        fprintf(stderr,
                runStep.words.size() < 2 ? "vxtb run: missing argument FILE\n" : "vxtb run: unexpected argument '%s'\n",
                runStep.words.size() < 2 ? "" : runStep.words[2].c_str());
        PrintUsage(stderr, kRunCommand);
        return false;
    }
    if (s.steps.size() > 1) {
        fprintf(stderr, "vxtb run: takes its commands from the script, not after '+'\n");
        return false;
    }
    if (!runStep.inv.options.empty()) {
        fprintf(stderr, "vxtb run: command options belong to the script's commands\n");
        return false;
    }
    s.script = runStep.words[1];
    std::vector<ScriptLine> lines;
    if (!ReadScript(s.script, lines)) return false;
    s.steps.clear();
    for (const ScriptLine &line : lines) {
        s.steps.emplace_back();
        s.steps.back().inv.line = line.number;
        const size_t first = s.steps.size() - 1;
        if (!Parse(line.words, s, line.number)) {
            fprintf(stderr, "vxtb run: in %s, line %d\n", s.script.c_str(), line.number);
            return false;
        }
        const Step &last = s.steps.back();
        if (last.words.empty() && last.inv.options.empty() && !last.help)
            s.steps.pop_back();  // options for the run only
        for (size_t i = first; i < s.steps.size(); ++i) s.steps[i].lineText = line.text;
    }
    if (s.steps.empty()) {
        fprintf(stderr, "vxtb run: %s holds no command\n", s.script.c_str());
        return false;
    }
    return true;
}

// Resolves the command of each step and checks its arguments and options.
bool Resolve(Settings &s) {
    for (Step &step : s.steps) {
        if (step.words.empty()) {
            fprintf(stderr, "vxtb: missing command\n");
            PrintWhere(s, step);
            PrintTryHelp("");
            return false;
        }
        size_t used = 0;
        bool isGroup = false;
        const Command *c = FindCommand(step.words, used, isGroup);
        if (c == nullptr) {
            if (isGroup && step.words.size() < 2)
                fprintf(stderr, "vxtb %s: missing action\n", step.words[0].c_str());
            else if (isGroup)
                fprintf(stderr, "vxtb %s: unknown action '%s'\n", step.words[0].c_str(), step.words[1].c_str());
            else
                fprintf(stderr, "vxtb: unknown command '%s'\n", step.words[0].c_str());
            PrintWhere(s, step);
            if (isGroup) {
                fprintf(stderr, "Actions:\n");
                PrintCommandList(stderr, step.words[0].c_str());
            } else {
                PrintTryHelp("");
            }
            return false;
        }
        step.inv.command = c;
        step.inv.args.assign(step.words.begin() + static_cast<long>(used), step.words.end());
        // The first option given that is not one of the command's own.
        const char *badOption = nullptr;
        for (GivenOption &g : step.inv.options) {
            const CommandOption *mine = OwnOption(*c, g.option->name);
            if (mine == nullptr) {
                badOption = g.option->name;
                break;
            }
            g.option = mine;
        }
        if (c == &kRunCommand) {
            fprintf(stderr, "vxtb run: runs alone, not after '+' nor in a script\n");
        } else if (c->noBoard && s.steps.size() > 1) {
            fprintf(stderr, "vxtb %s: runs alone, not with other commands\n", c->name);
        } else if (badOption != nullptr) {
            fprintf(stderr, "vxtb %s: option '%s' does not apply\n", c->name, badOption);
        } else if (c->check(step.inv)) {
            continue;
        }
        PrintWhere(s, step);
        PrintUsage(stderr, *c);
        PrintTryHelp((std::string(c->name) + " ").c_str());
        return false;
    }
    return true;
}

// An output file must be one the run can create or replace: checked before
// the board is opened, so that a long run does not fail at its end.
bool CheckWritable(const char *option, const std::string &path) {
    if (path == "-") return true;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Fail("cannot write %s %s: it is a directory", option, path.c_str());
        if (access(path.c_str(), W_OK) != 0)
            return Fail("cannot write %s %s: %s", option, path.c_str(), strerror(errno));
        return true;
    }
    const size_t slash = path.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(dir.c_str(), &st) != 0)
        return Fail("cannot write %s %s: directory %s: %s", option, path.c_str(), dir.c_str(), strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return Fail("cannot write %s %s: %s is not a directory", option, path.c_str(), dir.c_str());
    if (access(dir.c_str(), W_OK) != 0)
        return Fail("cannot write %s %s: directory %s: %s", option, path.c_str(), dir.c_str(), strerror(errno));
    return true;
}

// Options that contradict each other or do nothing alone, and outputs
// that cannot be written.
bool CheckRunOptions(const Settings &s) {
    const BoardOptions &b = s.board;
    if (b.noEeprom && b.eepromCodeGiven)
        return Fail("--no-eeprom and --eeprom-code %s contradict each other", s.given.at("--eeprom-code").c_str());
    if (b.bridge == VXSIM_BRIDGE_PROBED && s.given.count("--revision"))
        return Fail("--revision %s is for the plain bridge, not --bridge probed", s.given.at("--revision").c_str());
    if (b.Real())
        for (const char *o : {"--bridge", "--revision", "--eeprom-code", "--no-eeprom", "--source", "--fault",
                              "--real-time", "--trace", "--trace-regs", "--vcd", "--trace-open"})
            if (s.given.count(o))
                return Fail("%s is the simulator's: not with --device %s (a board is what it is)", o, b.device.c_str());
    if (b.traceRegs && b.tracePath.empty()) return Fail("--trace-regs goes with --trace FILE");
    if (b.traceOpen && b.tracePath.empty() && b.vcdPath.empty())
        return Fail("--trace-open goes with --trace FILE or --vcd FILE");
    if (s.keepGoing && s.script.empty()) return Fail("--keep-going goes with 'vxtb run FILE'");
    const bool alone = s.steps.size() == 1 && s.steps[0].inv.command->noBoard;
    if (b.device == "pci" && !alone)
        return Fail(
            "--device pci names no board: give its address, --device pci:DDDD:BB:DD.F (vxtb --device pci boards "
            "lists the devices bound to vfio-pci)");
    // vxtb boards on a real board: the host's board type is the one option.
    size_t deviceOptions = b.Real() ? s.given.count("--device") + s.given.count("--board") : 0;
    if (alone &&
        (s.given.size() > deviceOptions || !b.faults.empty() || b.noEeprom || b.realTime || b.traceRegs || b.traceOpen))
        return Fail("vxtb %s opens its own trial boards: board and trace options do not apply",
                    s.steps[0].inv.command->name);

    // Standard output carries the results: at most one stream besides them.
    std::vector<std::string> toStdout;
    if (b.tracePath == "-") toStdout.push_back("--trace -");
    if (b.vcdPath == "-") toStdout.push_back("--vcd -");
    for (const Step &p : s.steps)
        for (const GivenOption &g : p.inv.options)
            if ((g.option->flags & kWritesFile) && g.value == "-")
                toStdout.push_back(g.option->name + std::string(" -"));
    if (toStdout.size() > 1 || (!toStdout.empty() && b.json))
        return Fail("%s and %s both write to standard output", toStdout[0].c_str(),
                    toStdout.size() > 1 ? toStdout[1].c_str() : "--json");
    if (!b.tracePath.empty() && b.tracePath == b.vcdPath && b.tracePath != "-")
        return Fail("--trace and --vcd name the same file %s", b.tracePath.c_str());

    if (!CheckFaultChips(b)) return false;
    if (!b.tracePath.empty() && !CheckWritable("--trace", b.tracePath)) return false;
    if (!b.vcdPath.empty() && !CheckWritable("--vcd", b.vcdPath)) return false;
    for (const Step &p : s.steps)
        for (const GivenOption &g : p.inv.options)
            if ((g.option->flags & kWritesFile) && !CheckWritable(g.option->name, g.value)) return false;
    return true;
}

// vxtb help [WORDS]: the main help, 'options', a command or a group. From
// --help (loose) the words may go on with the command's arguments, and
// words that name nothing give the main help.
int PrintHelpFor(const std::vector<std::string> &words, bool loose) {
    if (words.empty()) {
        PrintMainHelp();
        return kExitOk;
    }
    if (words.size() == 1 && words[0] == "faults") {
        PrintFaultsHelp();
        return kExitOk;
    }
    if (words.size() == 1 && words[0] == "options") {
        printf("Options shared by every command:\n\n%s\n%s", SharedOptions().c_str(), kExitStatus);
        return kExitOk;
    }
    size_t used = 0;
    bool isGroup = false;
    const Command *c = FindCommand(words, used, isGroup);
    if (c != nullptr && (loose || used == words.size())) {
        PrintCommandHelp(*c);
    } else if (isGroup && (loose || words.size() == 1)) {
        printf("Usage: vxtb %s ACTION [ARGS] [OPTIONS]\n\nActions:\n", words[0].c_str());
        PrintCommandList(stdout, words[0].c_str());
        printf("\nRun 'vxtb help %s ACTION' for an action's help.\n", words[0].c_str());
    } else if (loose) {
        PrintMainHelp();
    } else {
        std::string all;
        for (const std::string &w : words) all += (all.empty() ? "" : " ") + w;
        fprintf(stderr, "vxtb help: no command '%s'\n", all.c_str());
        PrintTryHelp("");
        return kExitUsage;
    }
    return kExitOk;
}

// Runs the steps on one board; a failing step ends the run, or with
// --keep-going is reported and the run goes on. The status is that of the
// first failure.
int RunSteps(Settings &s) {
    BoardOptions &options = s.board;
    for (const Step &step : s.steps)
        if (step.inv.command == &kOpenCommand) options.traceOpen = true;

    Board board(options);
    if (s.steps.size() == 1 && s.steps[0].inv.command->noBoard) {
        JsonScope json(options.json, *s.steps[0].inv.command);
        const int status = s.steps[0].inv.command->run(board, s.steps[0].inv);
        json.SetExit(status);
        return status;
    }
    {
        // A board that does not open ends the run before its first command,
        // which then reports the error as its object.
        JsonScope json(options.json, *s.steps[0].inv.command);
        if (!board.Open()) {
            json.SetExit(kExitUsage);
            return kExitUsage;
        }
        json.Discard();
    }
    int first = kExitOk;
    for (const Step &step : s.steps) {
        int status;
        {
            JsonScope json(options.json, *step.inv.command);
            status = step.inv.command->run(board, step.inv);
            json.SetExit(status);
        }
        if (status == kExitOk) continue;
        FlushStdout();
        if (step.inv.line > 0)
            fprintf(stderr, "vxtb run: %s line %d failed (exit %d): %s\n", s.script.c_str(), step.inv.line, status,
                    step.lineText.c_str());
        if (first == kExitOk) first = status;
        if (!s.keepGoing) break;
    }
    if (!board.Finish() && first == kExitOk) first = kExitOutput;
    return first;
}

// Results that never reached standard output (a full disk, a closed pipe)
// are a failure too: a run that says nothing and exits 0 would pass for one
// that had nothing to say.
int CheckStdout(int status) {
    FlushStdout();
    if (StdoutError() == 0 && ferror(stdout) == 0) return status;
    fprintf(stderr, "Error: cannot write standard output: %s\n",
            StdoutError() != 0 ? strerror(StdoutError()) : "a write failed");
    return status == kExitOk ? kExitOutput : status;
}

}  // namespace

namespace {
int stdoutError = 0;
}  // namespace

// A write that failed inside an earlier printf (its buffer full) leaves
// the stream's error set and its reason in errno, which the flush after it
// would not report again.
void FlushStdout() {
    const int earlier = errno;
    const bool failedEarlier = ferror(stdout) != 0;
    errno = 0;
    if (fflush(stdout) != 0 && stdoutError == 0) stdoutError = errno != 0 ? errno : EIO;
    if (failedEarlier && stdoutError == 0) stdoutError = earlier != 0 ? earlier : EIO;
}

int StdoutError() { return stdoutError; }

bool Fail(const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    FlushStdout();
    fprintf(stderr, "Error: %s\n", text);
    JsonError(text);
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

bool CheckNoArgs(const Invocation &inv) { return ExpectArgs(inv, {}); }

namespace {

// The given option NAME of the invocation, or nullptr. A name that is not
// in the command's own table is a mistake in the command's code.
const GivenOption *Given(const Invocation &inv, const char *name) {
    if (OwnOption(*inv.command, name) == nullptr) {
        fprintf(stderr, "vxtb: internal error: %s reads option '%s', which is not in its table\n", inv.command->name,
                name);
        abort();
    }
    for (const GivenOption &g : inv.options)
        if (strcmp(g.option->name, name) == 0) return &g;
    return nullptr;
}

}  // namespace

bool Invocation::Has(const char *name) const { return Given(*this, name) != nullptr; }

const std::string &Invocation::Value(const char *name) const {
    static const std::string kNone;
    const GivenOption *g = Given(*this, name);
    return g != nullptr ? g->value : kNone;
}

namespace {

enum class Digits { kOk, kNotANumber, kLeadingZero, kTooLong };

Digits ScanInteger(const std::string &text, int64_t &value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int base = 10;
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return Digits::kNotANumber;
    int64_t n = 0;
    const size_t first = i;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else
            return Digits::kNotANumber;
        if (i - first >= 12) return Digits::kTooLong;  // 12 digits: no overflow
        n = n * base + digit;
    }
    value = negative ? -n : n;
    if (base == 10 && text.size() - first > 1 && text[first] == '0') return Digits::kLeadingZero;
    return Digits::kOk;
}

std::string Hex(int64_t v) {
    char text[32];
    const unsigned long long magnitude =
        v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    snprintf(text, sizeof text, "%s0x%02llx", v < 0 ? "-" : "", magnitude);
    return text;
}

}  // namespace

bool ParseInteger(const std::string &text, int64_t &value) { return ScanInteger(text, value) == Digits::kOk; }

std::string NumberProblem(const std::string &text, int64_t low, int64_t high) {
    int64_t n = 0;
    switch (ScanInteger(text, n)) {
    case Digits::kNotANumber: return "not a number (decimal, or hex with 0x)";
    case Digits::kTooLong: return "too many digits";
    case Digits::kLeadingZero: {
        std::string why = "a leading 0 is octal to i2c-tools and decimal to most tools: write " + std::to_string(n);
        if (text.find_first_of("89") != std::string::npos) return why;
        int64_t octal = 0;
        for (char ch : text)
            if (ch >= '0' && ch <= '7') octal = octal * 8 + (ch - '0');
        return why + " for decimal, " + Hex(n < 0 ? -octal : octal) + " for octal";
    }
    case Digits::kOk: break;
    }
    if (n < low || n > high) {
        const bool hex = text.find_first_of("xX") != std::string::npos;
        return "out of range " + (hex ? Hex(low) : std::to_string(low)) + " to " +
               (hex ? Hex(high) : std::to_string(high));
    }
    return "";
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

#ifndef _WIN32
// Whether the module's platform calls reach the VFIO platform in this
// process (vxtb-vfio), not the simulator (vxtb): the first library that
// defines them decides, at load time.
bool PlatformIsVfio() {
    Dl_info i;
    return dladdr(reinterpret_cast<void *>(&Mem_ReadMapReg), &i) != 0 && i.dli_fname != nullptr &&
           strstr(i.dli_fname, "libvxbus-vfio") != nullptr;
}

// vxtb-vfio, beside this program: the same tool with the module bound to
// the VFIO platform. Returns only when it cannot be run.
int RunOnVfio(char **argv) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 16);
    if (n <= 0) {
        Fail("cannot find this program (/proc/self/exe): %s", strerror(errno));
        return kExitUsage;
    }
    self[n] = 0;
    char *slash = strrchr(self, '/');
    strcpy(slash ? slash + 1 : self, "vxtb-vfio");
    FlushStdout();
    execv(self, argv);
    Fail("--device pci: cannot run %s: %s", self, strerror(errno));
    return kExitUsage;
}
#endif

}  // namespace vxtb

int main(int argc, char **argv) {
    using namespace vxtb;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        fprintf(stderr, "vxtb: missing command\n");
        PrintTryHelp("");
        return kExitUsage;
    }
    if (args[0] == "help")
        return CheckStdout(PrintHelpFor(std::vector<std::string>(args.begin() + 1, args.end()), false));
    Settings settings;
    settings.steps.emplace_back();
    if (!Parse(args, settings, 0)) return kExitUsage;
    if (settings.version) {
        printf("vxtb %s\n", VXTB_VERSION);
        return CheckStdout(kExitOk);
    }
    for (const Step &p : settings.steps)
        if (p.help) return CheckStdout(PrintHelpFor(p.words, true));
    if (!settings.steps[0].words.empty() && settings.steps[0].words[0] == kRunCommand.name && !ExpandScript(settings))
        return kExitUsage;
    if (!Resolve(settings) || !CheckRunOptions(settings)) return kExitUsage;
#ifndef _WIN32
    if (settings.board.Real() && !PlatformIsVfio()) return RunOnVfio(argv);
#endif
    return CheckStdout(RunSteps(settings));
}
