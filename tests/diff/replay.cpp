// vxdiff replay: a recording of a host's platform calls on a real board
// (VXBUS_RECORD, docs/real-boards.md) played against a simulated board of
// the same kind: every write as the board got it, at the time it got it,
// and every read compared with what the simulated board answers then. The
// first read that differs is named with its line; 0 no divergence, 1 a
// divergence, 2 a bad recording or option.
#include "replay.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "vxbus.h"
#include "vxsim.h"

namespace {

// What ParseOptions fills in: the configuration used for each OPEN of the recording, the signal
// put on those boards' inputs, and the recording itself. path points into argv and stays null
// until a file name has been seen.
struct Options {
    VxSimBoardConfig board;
    int source = VXSIM_SOURCE_625I;
    const char *path = nullptr;
};

// board is filled with the simulator's defaults first, and the options then overwrite single
// members. An option that takes a value is recognised just when another argument follows it; as
// the last word it ends in the "unexpected" branch. --revision is read with base 0, so 0x10 gives
// 16.
bool ParseOptions(int argc, char **argv, Options &o) {
    vxsim_board_config_default(&o.board);
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--board" && hasValue) {
            o.board.boardType = atoi(argv[++i]);
        } else if (a == "--bridge" && hasValue) {
            const std::string b = argv[++i];
            if (b != "plain" && b != "probed") {
                fprintf(stderr, "vxdiff replay: --bridge %s: plain or probed\n", b.c_str());
                return false;
            }
            o.board.bridge = b == "probed" ? VXSIM_BRIDGE_PROBED : VXSIM_BRIDGE_PLAIN;
        } else if (a == "--revision" && hasValue) {
            o.board.revision = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 0));
        } else if (a == "--source" && hasValue) {
            const std::string s = argv[++i];
            const struct {
                const char *name;
                int source;
            } kSources[] = {{"625i", VXSIM_SOURCE_625I},
                            {"525i", VXSIM_SOURCE_525I},
                            {"750p", VXSIM_SOURCE_750P},
                            {"1125i", VXSIM_SOURCE_1125I},
                            {"none", VXSIM_SOURCE_NONE}};
            bool found = false;
            for (const auto &k : kSources)
                if (s == k.name) {
                    o.source = k.source;
                    found = true;
                }
            if (!found) {
                fprintf(stderr, "vxdiff replay: --source %s: 625i 525i 750p 1125i or none\n", s.c_str());
                return false;
            }
        } else if (a[0] != '-' && o.path == nullptr) {
            o.path = argv[i];
        } else {
            fprintf(stderr, "vxdiff replay: unexpected '%s'\n", a.c_str());
            return false;
        }
    }
    if (o.path == nullptr) {
        fprintf(stderr,
                "usage: vxdiff replay [--board T] [--bridge plain|probed] [--revision N] [--source S] RECORDING\n");
        return false;
    }
    return true;
}

// Gives printf a string to print for an offset the simulator has no name for.
const char *RegName(uint32_t offset) {
    const char *n = vxsim_reg_name(offset);
    return n != nullptr ? n : "?";
}

}  // namespace

int Replay(int argc, char **argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) return 2;
    FILE *f = fopen(o.path, "r");
    if (f == nullptr) {
        fprintf(stderr, "vxdiff replay: cannot open %s: %s\n", o.path, strerror(errno));
        return 2;
    }
    vxsim_reset();
    std::map<int, int> boards;  // the recording's board id -> the simulated board
    char line[256];
    unsigned lineNo = 0, calls = 0, reads = 0;
    int status = 0;
    while (status == 0 && fgets(line, sizeof line, f) != nullptr) {
        ++lineNo;
        if (line[0] == '#' || line[0] == '\n') continue;
        uint64_t t = 0;
        char call[8] = "";
        int board = -1;
        char rest[96] = "";
        // Three fields are enough here, because an OPEN may have nothing after the board id. The
        // line "1500000 W 0 10 ff" gives t 1500000, call W, board 0 and rest "10 ff", which the
        // scan below reads as 0x10 and 0xff.
        if (sscanf(line, "%" SCNu64 " %7s %d %95[^\n]", &t, call, &board, rest) < 3) {
            fprintf(stderr, "vxdiff replay: %s:%u: not a recorded call: %s", o.path, lineNo, line);
            status = 2;
            break;
        }
        const std::string c = call;
        if (c == "OPEN") {
            const int sim = vxsim_board_create(&o.board);
            if (sim < 0) {
                fprintf(stderr, "vxdiff replay: the simulator did not create board type %d\n", o.board.boardType);
                status = 2;
                break;
            }
            vxsim_video_set_source(sim, o.source);
            // An OPEN for an id already in the map replaces its entry, so later calls go to the
            // newest simulated board.
            boards[board] = sim;
            // Leaves before the clock and the counter: the time of an OPEN is not replayed, and it
            // is not among the calls reported at the end.
            continue;
        }
        uint32_t arg = 0, value = 0;
        if (sscanf(rest, "%" SCNx32 " %" SCNx32, &arg, &value) != 2) {
            fprintf(stderr, "vxdiff replay: %s:%u: not a recorded call: %s", o.path, lineNo, line);
            status = 2;
            break;
        }
        ++calls;
        // The simulated board reaches the call's time first.
        const uint64_t now = vxsim_now_ns();
        // The clock moves forward only: when accesses already played have carried it past t, the
        // call is made at once.
        if (t > now) vxsim_advance_ns(t - now);
        if (c == "IRQ" || c == "US" || c == "MS" || c == "TICK") continue;  // their time is all
        auto it = boards.find(board);
        if (it == boards.end()) continue;  // a call for no board (an address no board answered)
        const int sim = it->second;
        const uint32_t base = vxsim_board_reg_base(sim);
        const uint16_t pci = vxsim_board_pci_address(sim);
        uint32_t got = 0;
        bool isRead = true;
        // The interrupt service's accesses are replayed at their recorded
        // instants, taking no time of their own: a real service's take
        // microseconds, and the recording has when each began.
        const bool service = c == "IR" || c == "IW";
        // Kept so that the previous cost is put back after a service access and the zero does not
        // reach the accesses that follow.
        const uint32_t cost = vxsim_access_cost_ns();
        if (service) vxsim_set_access_cost_ns(0);
        if (c == "R" || c == "IR") {
            // Offsets in the recording are relative to the register base, so they fit a simulated
            // board mapped at another address.
            got = Mem_ReadMapReg(base + arg);
        } else if (c == "CR") {
            got = PCI_Input32(pci, arg);
        } else if (c == "W" || c == "IW") {
            Mem_WriteMapReg(base + arg, value);
            isRead = false;
        } else if (c == "CW") {
            PCI_Output32(pci, arg, value);
            isRead = false;
        } else {
            fprintf(stderr, "vxdiff replay: %s:%u: unknown call '%s'\n", o.path, lineNo, call);
            if (service) vxsim_set_access_cost_ns(cost);
            status = 2;
            break;
        }
        if (service) vxsim_set_access_cost_ns(cost);
        if (!isRead) continue;
        // A mismatch ends the replay, since later reads would answer for a state that has already
        // parted from the recording.
        if (got != value) {
            printf(
                "vxdiff replay: %s:%u: first divergence at %.3f ms: %s board %d %s 0x%02x: the board read "
                "0x%08x, the simulated board 0x%08x (after %u reads that matched)\n",
                o.path, lineNo, static_cast<double>(t) / 1e6, call, board, c == "CR" ? "config" : RegName(arg), arg,
                value, got, reads);
            status = 1;
            break;
        }
        // Counts matched reads alone, which is the number the divergence message gives.
        ++reads;
    }
    // fgets returns null at the end and on an error alike; ferror tells the two apart, so a
    // recording cut short by a read error does not pass as free of divergence.
    if (status == 0 && ferror(f)) {
        fprintf(stderr, "vxdiff replay: reading %s: %s\n", o.path, strerror(errno));
        status = 2;
    }
    fclose(f);
    if (status == 0)
        printf("vxdiff replay: %s: %u calls, %u reads as the simulated board answers them: no divergence\n", o.path,
               calls, reads);
    vxsim_reset();
    return status;
}
