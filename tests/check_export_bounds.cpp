// check_export_bounds FAULTS_MD: the table "How long each export takes, at
// most" of docs/faults.md states the bounds the fault table and the session
// fuzzer check (tests/common/export_bounds.h), each export once, and the
// bus figures they are derived from. Exits 1 naming every row that states
// another figure or is missing, 2 when the file cannot be read.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/export_bounds.h"

namespace {

std::string Ms(uint32_t ms) { return std::to_string(ms) + " ms"; }

// Builds the cell for a bound that differs by type, in the order of kTypeBounds, picking the
// column through a member pointer: openMs gives "4101: 2970 ms, 4102: 770 ms" and so on. The doc
// must list the types in that order too, since main compares whole strings.
std::string PerType(uint32_t vxbounds::TypeBounds::*field) {
    std::string s;
    for (const vxbounds::TypeBounds &b : vxbounds::kTypeBounds) {
        if (!s.empty()) s += ", ";
        s += std::to_string(b.type) + ": " + Ms(b.*field);
    }
    return s;
}

// Each export's Bound cell as the doc must write it.
std::map<std::string, std::string> Expected() {
    using namespace vxbounds;
    // The keys are the names between the backticks in the doc's first column, so the
    // WaitSignalEvent row has to carry its argument, as WaitSignalEvent(t).
    return {
        {"InitImageBoard", PerType(&TypeBounds::openMs)},
        {"ExitImageBoard", Ms(kExitMs)},
        {"SendI2CByte", Ms(kSendByteMs)},
        {"ReceiveI2CByte", Ms(kReceiveByteMs)},
        {"ReadProtCode", Ms(kReadCodeMs)},
        {"WriteProtCode", Ms(kWriteCodeMs)},
        {"SetVideoParam", PerType(&TypeBounds::videoParamMs)},
        {"SetCaptureParam", Ms(kSetCaptureMs)},
        {"SetTargetRect", Ms(kSetRectMs)},
        {"GetSignalParam", Ms(kGetSignalMs)},
        {"WaitSignalEvent(t)", "2t + " + Ms(kWaitEventExtraMs)},
        {"CaptureSingleTo", Ms(kCaptureMs) + "; with the refresh " + Ms(kCaptureRefreshMs)},
        {"GetCaptureStatus", Ms(kCaptureStatusMs)},
        {"StopCapture", Ms(kStopMs)},
    };
}

// Strips blanks from both ends, but not tabs. A string of blanks alone has no first non-blank, and
// the npos test turns it into an empty string before b is used.
std::string Trim(const std::string &s) {
    const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Starts at 1 to step over the leading bar and closes a cell at each later bar, so "| a | b | c |"
// gives three cells; text after the last bar is dropped.
std::vector<std::string> Cells(const std::string &line) {
    std::vector<std::string> cells;
    size_t from = 1;
    for (size_t at; (at = line.find('|', from)) != std::string::npos; from = at + 1)
        cells.push_back(Trim(line.substr(from, at - from)));
    return cells;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: check_export_bounds FAULTS_MD\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "check_export_bounds: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::map<std::string, std::string> expected = Expected();
    std::map<std::string, int> seen;
    int bad = 0;
    bool inTable = false;
    std::string text;
    for (std::string line; std::getline(in, line);) {
        // Lines are joined with a blank so that a sentence wrapped over two lines of the doc can
        // still match below. Reading stops at the line that ends the table, so the text holds the
        // doc just up to there.
        text += line + " ";
        if (line.rfind("| Export | Longest path | Bound |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.empty() || line[0] != '|') break;
        const std::vector<std::string> cells = Cells(line);
        // Three characters are the least a name in backticks takes; the next statement cuts the
        // first and the last one off.
        if (cells.size() != 3 || cells[0].size() < 3 || cells[0][0] != '`') continue;  // the rule under the head
        const std::string name = cells[0].substr(1, cells[0].size() - 2);
        auto it = expected.find(name);
        if (it == expected.end()) {
            fprintf(stderr, "%s: row `%s` names no export\n", argv[1], name.c_str());
            ++bad;
            continue;
        }
        // Counted before the bound is compared, so a row with a wrong figure still counts as
        // present and is not reported a second time as missing.
        ++seen[name];
        if (cells[2] != it->second) {
            fprintf(stderr, "%s: `%s` states \"%s\"; the bounds the tests check are \"%s\"\n", argv[1], name.c_str(),
                    cells[2].c_str(), it->second.c_str());
            ++bad;
        }
    }
    // seen[] makes a zero entry for an export without a row, so a missing row and a doubled one
    // both fail the test.
    for (const auto &e : expected)
        if (seen[e.first] != 1) {
            fprintf(stderr, "%s: `%s` has %d rows in the bounds table, not 1\n", argv[1], e.first.c_str(),
                    seen[e.first]);
            ++bad;
        }
    // The bus figures the bounds are derived from.
    const std::string waits = "a single-byte write is " + std::to_string(vxbounds::kWriteWaits) + " waits of 100 µs (" +
                              std::to_string(vxbounds::kWriteWaitsCheckingAck) + " on type 4201), a read " +
                              std::to_string(vxbounds::kReadWaits) + " (" +
                              std::to_string(vxbounds::kReadWaitsCheckingAck) + ")";
    if (text.find(waits) == std::string::npos) {
        fprintf(stderr, "%s: does not say \"%s\"\n", argv[1], waits.c_str());
        ++bad;
    }
    if (bad == 0) printf("%s: the %zu export bounds agree\n", argv[1], expected.size());
    return bad == 0 ? 0 : 1;
}
