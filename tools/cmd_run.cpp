// vxtb run FILE: a script of commands, one a line, on one board session.
// The expansion into the run's commands is in main.cpp; here the script
// is read and split into words.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "options.h"

namespace vxtb {
namespace {

// Splits one line into its words, and gives the line as written up to its
// comment; false with a message for an unterminated quote.
bool SplitLine(const std::string &path, int number, const std::string &text, std::vector<std::string> &words,
               std::string &written) {
    size_t i = 0, end = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
        if (i >= text.size() || text[i] == '#') break;
        std::string word;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
            const char ch = text[i++];
            if (ch != '\'' && ch != '"') {
                word += ch;
                continue;
            }
            const size_t close = text.find(ch, i);
            if (close == std::string::npos)
                return Fail("%s line %d: %c without its closing %c", path.c_str(), number, ch, ch);
            word += text.substr(i, close - i);
            i = close + 1;
        }
        words.push_back(word);
        end = i;
    }
    const size_t begin = text.find_first_not_of(" \t\r");
    written = begin < end ? text.substr(begin, end - begin) : "";
    return true;
}

constexpr size_t kMaxScriptLineBytes = 4096;
constexpr int kMaxScriptLines = 200000;

bool Check(const Invocation &) { return true; }
int Run(Board &, const Invocation &) { return kExitOk; }

}  // namespace

bool ReadScript(const std::string &path, std::vector<ScriptLine> &lines) {
    struct stat st;
    if (path != "-" && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Fail("cannot read script %s: it is a directory", path.c_str());
    FILE *file = path == "-" ? stdin : fopen(path.c_str(), "r");
    if (file == nullptr) return Fail("cannot read script %s: %s", path.c_str(), strerror(errno));
    std::string text;
    int number = 0;
    bool ok = true;
    for (int ch = 0; ok && ch != EOF;) {
        ch = fgetc(file);
        // A script is text of bounded size, read whole before anything runs:
        // a device or a stream that never ends (/dev/zero, a pipe that keeps
        // writing) is refused at its first NUL byte or overlong line, or when
        // it passes the number of lines, instead of filling memory.
        if (ch == '\0') {
            ok = Fail("%s line %d: a NUL byte: not a text script", path.c_str(), number + 1);
            break;
        }
        if (ch != '\n' && ch != EOF && text.size() >= kMaxScriptLineBytes) {
            ok = Fail("%s line %d: longer than %u bytes", path.c_str(), number + 1,
                      static_cast<unsigned>(kMaxScriptLineBytes));
            break;
        }
        if (ch != '\n' && ch != EOF) {
            text += static_cast<char>(ch);
            continue;
        }
        if (number >= kMaxScriptLines && (ch != EOF || !text.empty())) {
            ok = Fail("%s: more than %d lines", path.c_str(), kMaxScriptLines);
            break;
        }
        if (ch == EOF && text.empty()) break;
        ++number;
        // A UTF-8 byte order mark (editors on Windows write one) is not
        // part of the first command.
        if (number == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        ScriptLine line{number, {}, {}};
        ok = SplitLine(path, number, text, line.words, line.text);
        if (ok && !line.words.empty()) lines.push_back(line);
        text.clear();
    }
    const bool readError = ferror(file) != 0;
    const int error = errno;
    if (file != stdin) fclose(file);
    if (ok && readError) return Fail("cannot read script %s: %s", path.c_str(), strerror(error));
    return ok;
}

extern const Command kRunCommand = {
    "run",
    "FILE",
    "run a script's commands on one board",
    "Opens the board once and runs the script's commands in order, as if joined by\n"
    "'+': one command a line, written as after 'vxtb' (\"i2c get 0xba 0x09\"). A '#'\n"
    "at the start of a word begins a comment; '...' and \"...\" quote a word with\n"
    "blanks. A line may also hold only board or output options (\"--board 4105\"),\n"
    "which apply to the whole run like those on the command line; a board option\n"
    "given twice is refused. Every line is checked before the board is opened: an\n"
    "error names the line. A script is text: a NUL byte, a line longer than 4096\n"
    "bytes or more than 200000 lines are refused.\n"
    "\n"
    "The run stops at the first command that fails, with \"vxtb run: FILE line N\n"
    "failed (exit S): COMMAND\" on stderr and that command's exit status.\n"
    "\n"
    "  --keep-going       run the remaining commands after a failure; the exit\n"
    "                     status is then that of the first failure\n"
    "\n"
    "Examples: docs/examples/*.vxtb.\n",
    {},
    Check,
    Run,
};

}  // namespace vxtb
