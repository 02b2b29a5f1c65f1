// vxtb window: the capture window as the bridge holds it (the committed
// indirect registers) and the record fields it is computed from;
// optionally stores a rectangle or updates the window first (SetTargetRect).
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "json_out.h"
#include "options.h"
#include "traffic.h"

namespace vxtb {
namespace {

// What the command line asks for. The defaults describe a plain "vxtb window", which makes no
// SetTargetRect call and just prints.
struct Request {
    int32_t selector = 0;
    bool hasRect = false;
    RECT rect = {0, 0, 0, 0};
};

// "L,T,R,B": four signed 32-bit numbers.
bool ParseRect(const std::string &text, RECT &r) {
    // The edges are gathered here and copied to r at the end, so a text refused at any edge leaves
    // r as it was.
    int64_t edge[4] = {};
    size_t at = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The fourth piece runs to the end of the text, so "1,2,3,4,5" gives "4,5" as the bottom
        // edge, which is refused as not a number.
        const size_t comma = i < 3 ? text.find(',', at) : text.size();
        static const char *const kEdges[] = {"L", "T", "R", "B"};
        // The count in the message is the pieces found so far: "1,2" has no comma after its second
        // number and is reported as 2 numbers.
        if (comma == std::string::npos)
            return Fail("Rectangle invalid! (--rect %s: %u number%s, not L,T,R,B)", text.c_str(),
                        static_cast<unsigned>(i + 1), i == 0 ? "" : "s");
        const std::string number = text.substr(at, comma - at);
        if (!ParseInRange(number, INT32_MIN, INT32_MAX, edge[i]))
            return Fail("Rectangle invalid! (--rect %s: %s %s: %s)", text.c_str(), kEdges[i], number.c_str(),
                        NumberProblem(number, INT32_MIN, INT32_MAX).c_str());
        // After "1,2,3," this equals text.size(), where substr still returns an empty string
        // instead of throwing; the empty edge is then refused.
        at = comma + 1;
    }
    r.left = static_cast<int32_t>(edge[0]);
    r.top = static_cast<int32_t>(edge[1]);
    r.right = static_cast<int32_t>(edge[2]);
    r.bottom = static_cast<int32_t>(edge[3]);
    return true;
}

// Serves both Check and Run, so the rules applied before the board opens and the values used
// afterwards cannot drift apart. An empty --rect value counts as the option not given.
bool Parse(const Invocation &inv, Request &r) {
    if (inv.args.size() > 1) {
        fprintf(stderr, "vxtb window: unexpected argument '%s'\n", inv.args[1].c_str());
        return false;
    }
    if (!inv.args.empty()) {
        // The selector is used by the SetTargetRect calls alone, so without one of these options
        // it would be silently ignored.
        if (!inv.Has("--update") && inv.Value("--rect").empty()) return Fail("SELECTOR goes with --update or --rect");
        int64_t n = 0;
        if (!ParseInRange(inv.args[0], INT32_MIN, INT32_MAX, n))
            return Fail("Selector invalid! (SELECTOR %s: %s)", inv.args[0].c_str(),
                        NumberProblem(inv.args[0], INT32_MIN, INT32_MAX).c_str());
        r.selector = static_cast<int32_t>(n);
    }
    r.hasRect = !inv.Value("--rect").empty();
    return !r.hasRect || ParseRect(inv.Value("--rect"), r.rect);
}

// Runs before any board is opened. The parsed request is thrown away, since the invocation keeps
// the raw text and Run parses it again.
bool Check(const Invocation &inv) {
    Request r;
    return Parse(inv, r);
}

// One SetTargetRect call and what it committed; false when the module
// refused the selector.
bool SetRect(Board &board, int32_t selector, const RECT *rect) {
    // Five numbers of at most 11 characters and 10 of punctuation make 65, so 96 bytes hold the
    // longest text.
    char args[96];
    if (rect != nullptr)
        snprintf(args, sizeof args, "%d, {%d, %d, %d, %d}", selector, static_cast<int>(rect->left),
                 static_cast<int>(rect->top), static_cast<int>(rect->right), static_cast<int>(rect->bottom));
    else
        snprintf(args, sizeof args, "%d, NULL", selector);
    board.BeginCall("SetTargetRect(%s)", args);
    // The call gets the address of a local copy, so whatever it does through the pointer, the JSON
    // below still shows the rectangle that was asked for.
    RECT copy = rect != nullptr ? *rect : RECT{0, 0, 0, 0};
    const int32_t result = SetTargetRect(board.handle(), selector, rect != nullptr ? &copy : nullptr);
    board.EndCall("%d", result);
    KeyLine("call", "SetTargetRect(%s) = %d%s", args, result, result == -1 ? " (selector refused)" : "");
    const std::vector<TrafficLine> traffic = CallTraffic(board, false);
    PrintTraffic(traffic, false);
    if (Json *j = JsonObject()) {
        // A default Json is null, which marks the NULL call. The array pushed to is the one Run
        // creates before its first call.
        Json call = {{"selector", selector},
                     {"rect", rect != nullptr ? RectJson(*rect) : Json()},
                     {"result", result},
                     {"refused", result == -1},
                     {"commits", TrafficJson(traffic)["commits"]}};
        (*j)["calls"].push_back(call);
    }
    // Only -1 counts as a refusal; other results are printed but do not affect the exit status.
    return result != -1;
}

// A packed pair: "0x002600a4 (V 38, H 164)".
void Pair(const char *key, uint32_t v, const char *high, const char *low) {
    // Both halves are taken as unsigned 16-bit numbers, so a half of 0xffff shows as 65535, not
    // -1.
    KeyLine(key, "0x%08x (%s %u, %s %u)", v, high, v >> 16, low, v & 0xFFFF);
}

int Run(Board &board, const Invocation &inv) {
    Request r;
    // The result can be dropped because Check has already accepted the same invocation.
    Parse(inv, r);
    bool refused = false;
    // Created even when no call follows, so the key is present as an empty array.
    if (Json *j = JsonObject()) (*j)["calls"] = Json::array();
    if (r.hasRect) refused = !SetRect(board, r.selector, &r.rect) || refused;
    // SetRect stands left of the || so that it runs even after a refused --rect call, while
    // refused stays true once set.
    if (inv.Has("--update")) refused = !SetRect(board, r.selector, nullptr) || refused;

    const int id = board.simId();
    const int32_t bridge = board.options().bridge;
    uint32_t reg[5];
    // Read after the calls above, so the values include what those calls committed.
    for (int i = 0; i < 5; ++i) reg[i] = vxsim_bridge_indirect(id, i);
    if (board.real()) {
        // The indirect registers are write-only on the board: only the
        // simulator shows what was committed.
        KeyLine("bridge", "not read back (a board's indirect registers are write-only)");
    } else {
        KeyLine("bridge", "%s", bridge == VXSIM_BRIDGE_PROBED ? "probed" : "plain");
        for (int i = 0; i < 5; ++i) {
            if (bridge == VXSIM_BRIDGE_PROBED && (i == 0 || i == 3)) continue;  // not the window's there
            char key[16];
            snprintf(key, sizeof key, "index %d", i);
            KeyLine(key, "0x%08x (%s)", reg[i], IndirectName(bridge, i));
        }
        // By the packing in the help text, W 720 (0x2d0) and H 164 (0xa4) are held as 0xd0a4 on
        // the probed bridge and print as W 208, H 164. The plain bridge has a full register for
        // each value, read as signed: 0xfffffffe prints as -2.
        if (bridge == VXSIM_BRIDGE_PROBED)
            KeyLine("window", "H %u, W %u, V %u, Ht %u (low 8 bits each)", reg[1] & 0xFF, (reg[1] >> 8) & 0xFF,
                    reg[2] & 0xFF, (reg[2] >> 8) & 0xFF);
        else
            KeyLine("window", "H %d, W %d, V %d, Ht %d", static_cast<int32_t>(reg[0]), static_cast<int32_t>(reg[1]),
                    static_cast<int32_t>(reg[2]), static_cast<int32_t>(reg[3]));
    }
    const BoardInfo &info = board.info();
    KeyLine("sourceRect", "%s", RectText(info.sourceRect).c_str());
    KeyLine("screenTarget", "%s", RectText(info.screenTarget.targetRect).c_str());
    KeyLine("bufferTarget", "%s", RectText(info.bufferTarget.targetRect).c_str());
    Pair("videoOffset", info.videoOffset, "V", "H");
    Pair("screenOffset", info.screenOffset, "V", "H");
    KeyLine("lineTotal", "%d", info.lineTotal);
    KeyLine("frameTotal", "%d", info.frameTotal);
    // Lines are in the high half and pixels in the low one: 0x024002d0 is 576 lines of 720 pixels.
    KeyLine("activeSize", "0x%08x (%u lines, %u pixels)", info.activeSize, info.activeSize >> 16,
            info.activeSize & 0xFFFF);
    KeyLine("halfHeight", "%d", info.halfHeight);
    KeyLine("scanMode", "%d", info.scanMode);
    KeyLine("activeTarget", "%d", info.activeTarget);
    if (Json *j = JsonObject()) {
        const bool probed = bridge == VXSIM_BRIDGE_PROBED;
        (*j)["bridge"] = board.real() ? "not read back" : probed ? "probed" : "plain";
        // All five words go in on either bridge, including registers 0 and 3, which the text
        // output leaves out when probed.
        Json indirect = Json::array();
        for (int i = 0; i < 5; ++i) indirect.push_back(reg[i]);
        (*j)["indirect"] = indirect;
        // The keys are the same for both bridges; low8 tells a reader whether the numbers are
        // whole or cut to 8 bits.
        if (probed)
            (*j)["window"] = {{"h", reg[1] & 0xFF},
                              {"w", (reg[1] >> 8) & 0xFF},
                              {"v", reg[2] & 0xFF},
                              {"ht", (reg[2] >> 8) & 0xFF},
                              {"low8", true}};
        else
            (*j)["window"] = {{"h", static_cast<int32_t>(reg[0])},
                              {"w", static_cast<int32_t>(reg[1])},
                              {"v", static_cast<int32_t>(reg[2])},
                              {"ht", static_cast<int32_t>(reg[3])},
                              {"low8", false}};
        (*j)["sourceRect"] = RectJson(info.sourceRect);
        (*j)["screenTarget"] = RectJson(info.screenTarget.targetRect);
        (*j)["bufferTarget"] = RectJson(info.bufferTarget.targetRect);
        (*j)["videoOffset"] = info.videoOffset;
        (*j)["screenOffset"] = info.screenOffset;
        (*j)["lineTotal"] = info.lineTotal;
        (*j)["frameTotal"] = info.frameTotal;
        (*j)["activeSize"] = info.activeSize;
        (*j)["halfHeight"] = info.halfHeight;
        (*j)["scanMode"] = info.scanMode;
        (*j)["activeTarget"] = info.activeTarget;
    }
    // A refusal does not cut the output short, but its status ends a chain of commands unless
    // --keep-going is set.
    return refused ? kExitRefused : kExitOk;
}

}  // namespace

// A const object at namespace scope is local to its file unless declared extern, and the command
// table in main.cpp needs its address. Every option that Parse or Run asks for must be listed in
// this table, because Has and Value abort on a name that is not there. A nullptr value marks a
// flag.
extern const Command kWindowCommand = {
    "window",
    "[SELECTOR]",
    "the capture window the bridge holds",
    "Prints the capture window as the bridge last committed it and the record\n"
    "fields the module computes it from. Plain bridge: indirect registers 0 to 3\n"
    "hold H (horizontal start), W (width), V (vertical start) and Ht (height).\n"
    "Probed bridge: register 1 holds ((W & 0xff) << 8) | H and register 2\n"
    "((Ht & 0xff) << 8) | V; H and V are OR-ed in unmasked, so the window line\n"
    "shows the low 8 bits of each and the raw words stand above it. Register 4 is\n"
    "the video control word. Then sourceRect, the screen and buffer target\n"
    "rectangles, videoOffset, screenOffset, lineTotal, frameTotal, activeSize,\n"
    "halfHeight, scanMode and activeTarget.\n"
    "\n"
    "SELECTOR (default 0) is the selector of the SetTargetRect calls below:\n"
    "0 sourceRect, -1 the screen target, 1 the buffer target.\n"
    "\n"
    "  --rect L,T,R,B     first SetTargetRect(SELECTOR, rect): stores the rectangle\n"
    "                     (selector 0 also updates the window)\n"
    "  --update           then SetTargetRect(SELECTOR, NULL): writes the window\n"
    "Each call prints its result and the indirect registers it committed; a\n"
    "selector the module refuses (-1) makes the exit status 3.\n",
    {{"--rect", "L,T,R,B"}, {"--update", nullptr}},
    Check,
    Run,
};

}  // namespace vxtb
