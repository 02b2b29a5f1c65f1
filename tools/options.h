// vxtb: the command line. Exit statuses, the commands and how a run
// invokes them, script lines, and the checks of arguments and numbers.
#ifndef VXTB_OPTIONS_H
#define VXTB_OPTIONS_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#ifndef VXTB_VERSION
#define VXTB_VERSION "0.1.0"
#endif

namespace vxtb {

// Exit status.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;    // bad arguments, or the board did not open
constexpr int kExitBus = 2;      // a bus check (--check-ack) failed
constexpr int kExitCapture = 2;  // a capture did not finish or its picture failed its check
constexpr int kExitRefused = 3;  // the module refused a call (-1 unsupported, -2 refused)
constexpr int kExitOutput = 4;   // an output (picture, stream, trace, VCD, standard output) was not written

// One option of a command's own table (Command::options): it applies to
// the command it stands in, and to no other.
constexpr unsigned kWritesFile = 1u << 0;     // its value is a file the run writes ("-": standard output)
constexpr unsigned kOptionalValue = 1u << 1;  // the value may be left out: given inline (--opt=V), or
                                              // the next word when that starts with a digit

struct CommandOption {
    const char *name;    // "--range"
    const char *value;   // the value's name as its help writes it ("A-B"); nullptr for a flag
    unsigned flags = 0;  // kWritesFile
};

struct Command;

// A command option as given: its name and value ("" for a flag).
struct GivenOption {
    const CommandOption *option;
    std::string value;
};

// One command of a run as written: its positional arguments and the
// command options given with it, in the order given.
struct Invocation {
    const Command *command = nullptr;
    std::vector<std::string> args;
    std::vector<GivenOption> options;
    int line = 0;  // the script line it came from (vxtb run), 0: the command line

    // Whether the command option NAME was given, and its value ("" when it
    // was not). NAME must be in the command's table.
    bool Has(const char *name) const;
    const std::string &Value(const char *name) const;
};

class Board;

struct Command {
    const char *name;     // "open", "i2c get"
    const char *args;     // "DEVICE REG"
    const char *summary;  // one line for the command list
    const char *details;  // the rest of its help
    // The command's own options, each named in its help (details).
    std::vector<CommandOption> options;
    // Validates the arguments before the board is opened; on failure it has
    // printed the error and the caller prints the usage.
    bool (*check)(const Invocation &);
    int (*run)(Board &, const Invocation &);
    bool noBoard = false;  // runs alone, without the run's board (boards)
};

// The commands, defined in the cmd_*.cpp files.
extern const Command kOpenCommand;
extern const Command kI2cGetCommand;
extern const Command kI2cSetCommand;
extern const Command kI2cDumpCommand;
extern const Command kI2cDetectCommand;
extern const Command kInfoCommand;
extern const Command kEepromReadCommand;
extern const Command kEepromWriteCommand;
extern const Command kEepromDumpCommand;
extern const Command kSignalCommand;
extern const Command kParamVideoCommand;
extern const Command kParamCaptureCommand;
extern const Command kWindowCommand;
extern const Command kCaptureCommand;
extern const Command kBoardsCommand;
extern const Command kRunCommand;

// One command line of a script (vxtb run): its words and line number.
struct ScriptLine {
    int number;
    std::vector<std::string> words;
    std::string text;  // the line as written, quotes kept, without its comment and outer blanks
};
// Reads a script ("-": standard input): one command a line, words split at
// blanks, '...' and "..." quote, '#' at the start of a word begins a comment.
// False with a message naming the line.
bool ReadScript(const std::string &path, std::vector<ScriptLine> &lines);

// fflush(stdout), keeping the cause of the first failure for the end of the
// run, which reports it (exit 4): what the commands print is not checked
// line by line, but it is never lost unnoticed.
void FlushStdout();
// The errno of the first failed flush of standard output, 0: none.
int StdoutError();

// Prints "Error: <text>" on stderr; returns false for use in check functions.
bool Fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Checks that the invocation has exactly the named positional arguments.
bool ExpectArgs(const Invocation &inv, std::initializer_list<const char *> names);
// The check of a command that takes no positional arguments.
bool CheckNoArgs(const Invocation &inv);

// A decimal or 0x hex integer with an optional sign, whole string. A
// leading 0 before more digits is refused: i2c-tools reads it as octal,
// most other tools as decimal.
bool ParseInteger(const std::string &text, int64_t &value);
// Why text is not an integer in [low, high] ("not a number", ...), or ""
// when it is one.
std::string NumberProblem(const std::string &text, int64_t low, int64_t high);
// Same, limited to [low, high].
bool ParseInRange(const std::string &text, int64_t low, int64_t high, int64_t &value);
// A 32-bit code: -2^31 .. 2^32-1, values above 2^31-1 wrap (0xffffffff is -1).
bool ParseCode(const std::string &text, int32_t &value);

}  // namespace vxtb

#endif
