// vxtb param video/capture: one SetVideoParam or SetCaptureParam call by
// parameter name, with the value before and after it and what the call
// sent over the I2C bus and committed to the bridge.
#include <cctype>
#include <cstdio>
#include <string>

#include "board.h"
#include "json_out.h"
#include "options.h"
#include "traffic.h"

namespace vxtb {
namespace {

// How a code treats the value -1.
enum class Query {
    Yes,       // -1 asks for the current value
    None,      // -1 is a value like any other (the defaults run)
    ReadOnly,  // the value is ignored: every call answers the field
};

// Names and aliases have to be lowercase with '-' between words, because ParseName compares them
// with folded input: an entry spelled with '_' could not be matched.
struct Param {
    // Has to fit in 16 bits, since ByCode masks the type argument to its low 16 before comparing.
    int32_t code;
    const char *name;   // the code's name in lowercase, without its prefix
    const char *alias;  // a shorter name, or nullptr
    const char *macro;  // VP_BRIGHTNESS
    Query query;
    const char *takes;  // the values the module takes, for the listing
};

// The order here is the order of the listing and of the help text. Lookups stop at the first
// match, so a name, alias or code used twice would reach only the earlier entry.
const Param kVideoParams[] = {
    {VP_DEFAULTS, "defaults", nullptr, "VP_DEFAULTS", Query::None, "any value: runs the defaults"},
    {VP_INPUT_SOURCE, "input-source", "input", "VP_INPUT_SOURCE", Query::Yes, "the board's inputs"},
    {VP_BRIGHTNESS, "brightness", nullptr, "VP_BRIGHTNESS", Query::Yes, "0-255; packed: channel << 16"},
    {VP_CONTRAST, "contrast", nullptr, "VP_CONTRAST", Query::Yes, "0-255; packed: channel << 16"},
    {VP_HUE, "hue", nullptr, "VP_HUE", Query::Yes, "0-255 (the low byte)"},
    {VP_SATURATION, "saturation", nullptr, "VP_SATURATION", Query::Yes, "0-255 (the low byte)"},
    {VP_CAPTURE_FORMAT, "capture-format", "format", "VP_CAPTURE_FORMAT", Query::Yes, "the board's formats"},
    {VP_VIDEO_STANDARD, "video-standard", "standard", "VP_VIDEO_STANDARD", Query::Yes, "0 625 lines, 1 525; 2-3 HD"},
    {VP_HALF_HEIGHT, "half-height", nullptr, "VP_HALF_HEIGHT", Query::Yes, "0 or 1 (low 16 bits)"},
    {VP_VIDEO_OFFSET, "video-offset", "offset", "VP_VIDEO_OFFSET", Query::Yes, "offsets the window fits"},
    {VP_SYNC_MODE, "sync-mode", nullptr, "VP_SYNC_MODE", Query::Yes, "the board's sync modes"},
    {VP_ACTIVE_SIZE, "active-size", nullptr, "VP_ACTIVE_SIZE", Query::Yes, "any value, stored"},
    {VP_CLOCK_RANGE, "clock-range", nullptr, "VP_CLOCK_RANGE", Query::Yes, "0-2, or 0x10000 | MHz"},
    {VP_FILTER_FLAGS, "filter-flags", nullptr, "VP_FILTER_FLAGS", Query::Yes, "flags; bit 5 the curve"},
};

const Param kCaptureParams[] = {
    {CP_DEFAULTS, "defaults", nullptr, "CP_DEFAULTS", Query::None, "any value: runs the defaults"},
    {CP_FIELD_ORDER, "field-order", nullptr, "CP_FIELD_ORDER", Query::ReadOnly, "read only"},
    {CP_SCREEN_FORMAT, "screen-format", nullptr, "CP_SCREEN_FORMAT", Query::Yes, "a screen pixel format"},
    {CP_BUFFER_FORMAT, "buffer-format", nullptr, "CP_BUFFER_FORMAT", Query::Yes, "1 rgb24 4 rgb32 14 gray8 15 gray10"},
    {CP_PARAM7, "param7", nullptr, "CP_PARAM7", Query::Yes, "any value, stored"},
    {CP_PROCESSOR_PARAM, "processor-param", nullptr, "CP_PROCESSOR_PARAM", Query::Yes, "0-15 (4101)"},
    {CP_SCAN_MODE, "scan-mode", nullptr, "CP_SCAN_MODE", Query::Yes, "0-4; 5 and above as 0"},
    {CP_LINE_TOTAL, "line-total", nullptr, "CP_LINE_TOTAL", Query::Yes, "pixels a line, blanking too"},
    {CP_FRAME_TOTAL, "frame-total", nullptr, "CP_FRAME_TOTAL", Query::Yes, "lines a frame, blanking too"},
};

using ParamCall = int32_t(VXAPI *)(BoardHandle *, int32_t, int32_t);

// Everything that differs between the video and the capture command, so that parsing, calling and
// reporting are written once.
struct Group {
    const char *name;      // "video"
    const char *title;     // "Video"
    const char *function;  // "SetVideoParam"
    ParamCall call;
    const Param *params;
    size_t count;
};

// CapabilityGroup compares against this object's address, so a copied Group would lose the input
// count queries.
const Group kVideo = {"video",       "Video",      "SetVideoParam",
                      SetVideoParam, kVideoParams, sizeof kVideoParams / sizeof kVideoParams[0]};
const Group kCapture = {"capture",       "Capture",      "SetCaptureParam",
                        SetCaptureParam, kCaptureParams, sizeof kCaptureParams / sizeof kCaptureParams[0]};

// What the arguments ask for.
struct Request {
    // Passed to the module whole: 0x10007 finds the entry of code 7, yet the call still gets
    // 0x10007.
    int32_t type = 0;              // the type argument: the code, high bits as given
    const Param *param = nullptr;  // the code's entry; nullptr: not a parameter
    bool hasValue = false;
    // Stays -1 when no VALUE is given, and Run passes it on: a defaults code named alone is called
    // with -1 and so runs the defaults.
    int32_t value = -1;
    bool list = false;  // no NAME: every parameter with its value
};

// Lowercase, '_' as '-'.
std::string Folded(const std::string &text) {
    std::string out;
    // The cast is needed because tolower is undefined for negative values, which a plain char
    // holds for bytes above 0x7F where it is signed. "Video_Standard" becomes "video-standard".
    for (char ch : text) out += ch == '_' ? '-' : static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return out;
}

// Returns a pointer into the static table, valid for the whole run, or nullptr for a code the
// table lacks.
const Param *ByCode(const Group &g, int32_t type) {
    for (size_t i = 0; i < g.count; ++i)
        if (g.params[i].code == (type & 0xFFFF)) return &g.params[i];
    return nullptr;
}

// The names, one a line: "    7 video-standard, standard".
std::string NameList(const Group &g) {
    std::string out;
    for (size_t i = 0; i < g.count; ++i) {
        const Param &p = g.params[i];
        char line[80];
        // snprintf cuts a longer line at 79 characters, which would also drop its newline and join
        // it to the next entry.
        snprintf(line, sizeof line, "  %3d %s%s%s\n", p.code, p.name, p.alias ? ", " : "", p.alias ? p.alias : "");
        out += line;
    }
    return out;
}

// Tries the names and aliases first, then a number. On failure it prints the reason and the
// group's whole name list to stderr.
bool ParseName(const Group &g, const std::string &text, Request &r) {
    const std::string name = Folded(text);
    for (size_t i = 0; i < g.count; ++i) {
        const Param &p = g.params[i];
        if (name == p.name || (p.alias != nullptr && name == p.alias)) {
            r.type = p.code;
            r.param = &p;
            return true;
        }
    }
    // A number without an entry is still accepted, with param left null, so codes outside the
    // table can be tried on the module.
    if (ParseCode(text, r.type)) {
        r.param = ByCode(g, r.type);
        return true;
    }
    const std::string why = NumberProblem(text, INT32_MIN, UINT32_MAX);
    // Only text that starts like a number gets the number's problem in its message; for a misspelt
    // name it would be noise. Indexing an empty string at 0 is defined and gives '\0', so empty
    // text takes the second message.
    if (text.find_first_of("0123456789") == 0 || text[0] == '-' || text[0] == '+')
        Fail("Unknown %s parameter '%s' (NAME %s: %s)", g.name, text.c_str(), text.c_str(), why.c_str());
    else
        Fail("Unknown %s parameter '%s'", g.name, text.c_str());
    fprintf(stderr, "%s parameters (NAME, or its code as a number):\n%s", g.title, NameList(g).c_str());
    return false;
}

// Fills the request from zero, one or two arguments and touches no board, which lets the Check
// functions use it as well as Run. No arguments means a listing.
bool Parse(const Group &g, const Invocation &inv, Request &r) {
    if (inv.args.empty()) {
        r.list = true;
        return true;
    }
    if (inv.args.size() > 2) {
        fprintf(stderr, "vxtb %s: unexpected argument '%s'\n", inv.command->name, inv.args[2].c_str());
        return false;
    }
    if (!ParseName(g, inv.args[0], r)) return false;
    r.hasValue = inv.args.size() == 2;
    // ParseCode runs only when a VALUE was given; otherwise the default of -1 stands.
    if (r.hasValue && !ParseCode(inv.args[1], r.value))
        return Fail("Value invalid! (VALUE %s: %s)", inv.args[1].c_str(),
                    NumberProblem(inv.args[1], INT32_MIN, UINT32_MAX).c_str());
    return true;
}

// Every module call of both commands goes through here, bracketed by BeginCall and EndCall with
// its arguments and result, so a new call should too.
int32_t Call(Board &board, const Group &g, int32_t type, int32_t value) {
    board.BeginCall("%s(%d, %d)", g.function, type, value);
    const int32_t result = g.call(board.handle(), type, value);
    board.EndCall("%d", result);
    return result;
}

void Line(const char *key, const std::string &text) { KeyLine(key, "%s", text.c_str()); }

// The longest text, "-2147483648 (0x80000000)", is 24 characters and fits the buffer. The cast
// shows negative values as their 32-bit pattern: -1 gives "-1 (0xffffffff)".
std::string Number(int32_t v) {
    char text[32];
    snprintf(text, sizeof text, "%d (0x%08x)", v, static_cast<uint32_t>(v));
    return text;
}

std::string WithMeaning(int32_t v, const std::string &meaning) {
    return meaning.empty() ? Number(v) : Number(v) + " " + meaning;
}

// The group an input-source capability query asks about, or nullptr.
const char *CapabilityGroup(const Group &g, const Request &r) {
    // The null test has to come before the code is read, since a number outside the table has no
    // entry. High bits in the type don't matter here: the entry's code is compared, not r.type.
    if (&g != &kVideo || r.param == nullptr || r.param->code != VP_INPUT_SOURCE) return nullptr;
    switch (r.value) {
    case 0xFF: return "group 0";
    case 0x1FF: return "group 0x100";
    case 0x2FF: return "group 0x200";
    case 0x4FF: return "group 0x400";
    default: return nullptr;
    }
}

// Gives "" for an ordinary result, never nullptr, so callers can test the first character or build
// a string from it directly.
const char *Refusal(int32_t result) {
    return result == VX_UNSUPPORTED ? "unsupported" : result == VX_REFUSED ? "refused" : "";
}

// The exit status of a set whose result means what: a refusal by the
// module is one scripts must be able to tell.
int StatusOf(const std::string &meaning) {
    // The exit status hangs on these exact words, so changing the wording in Refusal or Run
    // without changing it here would turn a refusal into success.
    return meaning == "unsupported" || meaning == "refused" ? kExitRefused : kExitOk;
}

// Prints the result: key lines, or the command's JSON object.
void Report(const Group &g, const Request &r, bool isQuery, const std::string &what, const std::string &value,
            const int32_t *previous, int32_t result, const std::string &meaning, const int32_t *now,
            const std::string &note, const std::vector<TrafficLine> &traffic) {
    // The texts in what and value are for the key lines only; JSON takes the raw fields of the
    // request. A null previous or now means no such query was made, and becomes null here and "-"
    // in the text.
    if (Json *j = JsonObject()) {
        (*j)["group"] = g.name;
        (*j)["param"] = r.param != nullptr ? Json(r.param->name) : Json();
        (*j)["macro"] = r.param != nullptr ? Json(r.param->macro) : Json();
        (*j)["type"] = r.type;
        (*j)["query"] = isQuery;
        (*j)["value"] = r.hasValue ? r.value : -1;
        (*j)["previous"] = previous != nullptr ? Json(*previous) : Json();
        (*j)["result"] = result;
        (*j)["meaning"] = meaning;
        (*j)["new"] = now != nullptr ? Json(*now) : Json();
        // Unlike previous and new, which are null when absent, this key exists only when there is
        // a note.
        if (!note.empty()) (*j)["note"] = note;
        const Json t = TrafficJson(traffic);
        (*j)["i2c"] = t["i2c"];
        (*j)["commits"] = t["commits"];
        return;
    }
    Line("param", what);
    Line("value", value);
    if (!isQuery) Line("previous", previous != nullptr ? Number(*previous) : "-");
    Line("result", WithMeaning(result, meaning));
    if (!isQuery) Line("new", now != nullptr ? Number(*now) : "-");
    if (!note.empty()) Line("note", note);
    PrintTraffic(traffic, true);
}

// Every parameter of the group with its current value, as v4l2-ctl -l
// lists controls: one query (value -1) each; the defaults codes have no
// query (any value runs them) and are listed, not called.
int RunList(const Group &g, Board &board, const Invocation &inv) {
    Json *j = JsonObject();
    Json params = Json::array();
    if (j == nullptr) {
        printf("%s parameters of a %d board, each %s(code, -1):\n", g.title, static_cast<int>(board.info().boardType),
               g.function);
        printf("code name             value                    takes\n");
    }
    for (size_t i = 0; i < g.count; ++i) {
        const Param &p = g.params[i];
        const bool asked = p.query != Query::None;
        // The 0 for a parameter that is not asked is a filler: asked is tested before the value is
        // shown in either form.
        const int32_t value = asked ? Call(board, g, p.code, -1) : 0;
        // JSON tells three cases apart: true with a value, false with a null value when the answer
        // is VX_UNSUPPORTED, and both null when no query was made.
        const bool supported = asked && value != VX_UNSUPPORTED;
        if (j != nullptr) {
            params.push_back({{"code", p.code},
                              {"param", p.name},
                              {"macro", p.macro},
                              {"value", supported ? Json(value) : Json()},
                              {"supported", asked ? Json(supported) : Json()},
                              {"takes", p.takes}});
            continue;
        }
        const std::string shown = !asked ? "- (no query)" : supported ? Number(value) : "-1 unsupported";
        printf("%4d %-16s %-24s %s\n", p.code, p.name, shown.c_str(), p.takes);
    }
    if (j != nullptr) {
        (*j)["group"] = g.name;
        (*j)["boardType"] = board.info().boardType;
        (*j)["params"] = params;
    }
    // Unsupported parameters don't change the exit status here, as a board is expected to lack
    // some.
    return kExitOk;
}

// Needs arguments that CheckVideo or CheckCapture accepts, or none: the result of Parse is not
// looked at again.
int Run(const Group &g, Board &board, const Invocation &inv) {
    Request r;
    Parse(g, inv, r);
    if (r.list) return RunList(g, board, inv);
    std::string what;
    char code[64];
    if (r.param != nullptr) {
        snprintf(code, sizeof code, "%s (%s = %d", r.param->name, r.param->macro, r.param->code);
        what += code;
        // Shows the type only when it carries more than the code: 0x10007 gives "video-standard
        // (VP_VIDEO_STANDARD = 7, type 0x00010007)".
        if (r.type != r.param->code) {
            snprintf(code, sizeof code, ", type 0x%08x", static_cast<uint32_t>(r.type));
            what += code;
        }
        what += ")";
    } else {
        snprintf(code, sizeof code, "%s code %d (not a parameter)", g.name, r.type);
        what += code;
    }

    // A code without an entry counts as one that can be queried. The read-only and defaults path
    // at the end relies on this: it uses r.param without a null test.
    const Query query = r.param != nullptr ? r.param->query : Query::Yes;
    // Tests for a missing VALUE, not for -1: an explicit -1 goes on to the three calls below and
    // is reported as a set.
    if (query == Query::Yes && !r.hasValue) {
        const int32_t result = Call(board, g, r.type, -1);
        const std::vector<TrafficLine> traffic = CallTraffic(board, true);
        const std::string meaning = result == VX_UNSUPPORTED ? "unsupported" : "current value";
        Report(g, r, true, what, "-1 (query)", nullptr, result, meaning, nullptr, "", traffic);
        return StatusOf(meaning);
    }

    int32_t previous = 0;
    // Has to come before the set, which may change the value. Defaults codes are not queried,
    // because the query itself would run the defaults.
    if (query == Query::Yes) previous = Call(board, g, r.type, -1);
    const int32_t result = Call(board, g, r.type, r.value);
    // Fetched before the query for the new value, so that the report holds the traffic of the set
    // and not that of the query after it.
    const std::vector<TrafficLine> traffic = CallTraffic(board, true);

    if (query == Query::Yes) {
        const int32_t now = Call(board, g, r.type, -1);
        std::string meaning;
        // Tested first because the answer is then a number of inputs, which could equal the
        // previous value by chance.
        if (const char *group = CapabilityGroup(g, r))
            meaning = std::string("inputs in ") + group;
        else if (result == previous && ((result != VX_UNSUPPORTED && result != VX_REFUSED) || now != previous))
            meaning = "previous value";
        else if (*Refusal(result) != '\0')
            meaning = Refusal(result);
        else
            meaning = "(not the previous value)";
        Report(g, r, false, what, Number(r.value), &previous, result, meaning, &now, "", traffic);
        return StatusOf(meaning);
    }
    std::string meaning = Refusal(result);
    // A defaults call that answers neither 0 nor a refusal gets no meaning, and its bare number is
    // shown.
    if (meaning.empty()) meaning = query == Query::None ? (result == 0 ? "done" : "") : "field order";
    const std::string note =
        std::string(r.param->macro) + (query == Query::None ? " has no query: every value, -1 too, runs the defaults"
                                                            : " is read only: the value is ignored");
    Report(g, r, false, what, Number(r.value), nullptr, result, meaning, nullptr, note, traffic);
    return StatusOf(meaning);
}

// Parses only for the messages and the verdict; the request is dropped, and Run parses the same
// arguments again.
bool CheckVideo(const Invocation &inv) {
    Request r;
    return Parse(kVideo, inv, r);
}

bool CheckCapture(const Invocation &inv) {
    Request r;
    return Parse(kCapture, inv, r);
}

// A Command's run function takes no group, so these two bind it.
int RunVideo(Board &board, const Invocation &inv) { return Run(kVideo, board, inv); }
int RunCapture(Board &board, const Invocation &inv) { return Run(kCapture, board, inv); }

// A macro rather than a string constant, because adjacent literals join only at compile time and
// the help functions put it between two of them.
#define PARAM_HELP                                                                       \
    "NAME is the code's name in lowercase without its prefix ('-' or '_' between\n"      \
    "words), or the code as a number (decimal or 0x hex; the high 16 bits are passed\n"  \
    "as given). VALUE is decimal or 0x hex, -2147483648 to 0xffffffff; without it\n"     \
    "the command queries (value -1). Without NAME it lists every parameter with\n"       \
    "its current value (one query each) and the values the module takes.\n"              \
    "\n"                                                                                 \
    "A set is three calls: a query for the previous value, the set, and a query for\n"   \
    "the new value. Printed: the value passed, previous, result (with \"previous\n"      \
    "value\", \"unsupported\" for -1, \"refused\" for -2: exit 3), new, then what the\n" \
    "set did:\n"                                                                         \
    "one \"i2c:\" line per transaction (device, register = value; a burst as its\n"      \
    "start register and byte count), one \"commit:\" line per indirect register write\n" \
    "(0 hstart, 1 width, 2 vstart, 3 height, 4 video control; on the probed bridge 1\n"  \
    "and 2 hold width/hstart and height/vstart packed), in the order they happened.\n"

// The names come from the table, so a new parameter shows up in the help without an edit here.
std::string VideoHelp() {
    return "Calls SetVideoParam(handle, code, VALUE) on the simulated board.\n" PARAM_HELP
           "\nVP_DEFAULTS takes no query: any value, -1 too, runs the video defaults.\n"
           "Input source values 255, 511, 767 and 1279 ask for the number of inputs of\n"
           "a group.\n\nVideo parameters:\n" +
           NameList(kVideo);
}

std::string CaptureHelp() {
    return "Calls SetCaptureParam(handle, code, VALUE) on the simulated board.\n" PARAM_HELP
           "\nCP_DEFAULTS takes no query: any value, -1 too, runs the capture defaults.\n"
           "CP_FIELD_ORDER ignores its value and answers the field order.\n\nCapture parameters:\n" +
           NameList(kCapture);
}

// These have to stay above the two commands, which store their c_str(): objects in one file are
// initialized in order of definition, so a command placed earlier would take the pointer from a
// string not yet built. They are const because a later change could move the text and leave that
// pointer dangling.
const std::string kVideoHelp = VideoHelp();
const std::string kCaptureHelp = CaptureHelp();

}  // namespace

extern const Command kParamVideoCommand = {
    "param video", "[NAME [VALUE]]", "set or query a video parameter", kVideoHelp.c_str(), {}, CheckVideo, RunVideo,
};

extern const Command kParamCaptureCommand = {
    "param capture", "[NAME [VALUE]]", "set or query a capture parameter", kCaptureHelp.c_str(), {},
    CheckCapture,    RunCapture,
};

}  // namespace vxtb
