// vxtb signal: what the module reports of the video signal at the input,
// one GetSignalParam query a line, with the simulated time each took.
#include <cstdio>

#include "board.h"
#include "json_out.h"
#include "options.h"

namespace vxtb {
namespace {

// The label is for the text form and the key for JSON; both name the same code.
struct Query {
    int32_t code;
    const char *label;
    const char *key;  // its JSON name
};

// Queries are sent and reported in this order, in text and in JSON alike. A label longer than 14
// characters would break the column, because the label and its colon are padded to 15.
const Query kQueries[] = {
    {SP_SIGNAL_LOCK, "signal lock", "signalLock"}, {SP_INTERLACED, "interlaced", "interlaced"},
    {SP_LINE_COUNT, "line count", "lineCount"},    {SP_LINE_FREQUENCY, "line frequency", "lineFrequency"},
    {SP_FIELD_RATE, "field rate", "fieldRate"},    {SP_FIELD_PARITY, "field parity", "fieldParity"},
    {SP_STATUS_FLAG, "status flag", "statusFlag"}, {SP_DECODER_FLAG, "decoder flag", "decoderFlag"},
};

// The boards whose front end measures the line frequency (the RGB boards);
// the others answer the line frequency query with the line count.
bool MeasuresLineFrequency(int32_t type) { return TypeOf(type).measuresLineFrequency != 0; }

// What an answer is in: "lines", "Hz", "fields/s", or "" for a flag.
const char *UnitOf(int32_t code, int32_t type) {
    // The empty string stands for no unit, so callers test the first character and need no null
    // check.
    switch (code) {
    case SP_LINE_COUNT: return "lines";
    case SP_LINE_FREQUENCY: return MeasuresLineFrequency(type) ? "Hz" : "lines";
    case SP_FIELD_RATE: return "fields/s";
    default: return "";
    }
}

// A rate the module could not compute comes back as the bridge's status
// word as read (a field rate doubled for an interlaced signal): true, with
// the word, when the answer is that.
bool IsRawStatus(const Board &board, int32_t code, int32_t answer, uint32_t &word) {
    // Other queries are ruled out first, since a small count or flag could equal the status word
    // by chance.
    if (code != SP_LINE_FREQUENCY && code != SP_FIELD_RATE) return false;
    // Looks at the reads recorded for the current call, so it must run before the next BeginCall.
    // Without a status read in that call the answer cannot be the raw word.
    if (!board.callFirstRead(VXSIM_REG_STATUS, word)) return false;
    // Unsigned, so that doubling wraps in a defined way: a word of 0x80000001 doubled compares as
    // 0x00000002.
    const uint32_t a = static_cast<uint32_t>(answer);
    return a == word || (code == SP_FIELD_RATE && a == word * 2u && word != 0);
}

int Run(Board &board, const Invocation &inv) {
    const int source = board.options().source;
    const int32_t type = board.info().boardType;
    Json *j = JsonObject();
    if (j != nullptr) {
        (*j)["source"] = SourceName(source);
        (*j)["sourceDescription"] = SourceDescription(source);
        (*j)["queries"] = Json::array();
    } else {
        printf("source: %s (%s)\n", SourceName(source), SourceDescription(source));
    }
    for (const Query &q : kQueries) {
        board.BeginCall("GetSignalParam(%d)", q.code);
        const uint64_t start = vxsim_now_ns();
        const int32_t answer = GetSignalParam(board.handle(), q.code);
        const uint64_t took = vxsim_now_ns() - start;
        board.EndCall("%d", answer);
        uint32_t word = 0;
        const bool raw = answer != -1 && IsRawStatus(board, q.code, answer, word);
        const char *unit = raw || answer == -1 ? "" : UnitOf(q.code, type);
        std::string note;
        if (raw) {
            char text[160];
            snprintf(text, sizeof text, "%s REG_STATUS word 0x%08x as read, not %s: no %s to compute it from",
                     static_cast<uint32_t>(answer) == word ? "the raw" : "twice the raw", word, UnitOf(q.code, type),
                     (word & 0xFFFF) == 0 ? "line period" : "line count");
            note = text;
        } else if (q.code == SP_LINE_FREQUENCY && answer != -1 && !MeasuresLineFrequency(type)) {
            note = "the line count: this board gives no line frequency";
        }
        // The 4101's module answers 0 here whatever the signal: say so, or
        // a 625i input that reads "interlaced: 0" looks like a fault.
        if (q.code == SP_INTERLACED && type == VX_TYPE_4101 && answer == 0)
            note = "type 4101 always answers 0, whatever the signal";
        if (j != nullptr) {
            Json entry = {
                {"code", q.code}, {"name", q.label}, {"key", q.key}, {"supported", answer != -1}, {"answer", answer}};
            entry["unit"] = *unit ? Json(unit) : Json();
            entry["raw"] = raw;
            if (raw) entry["statusWord"] = word;
            if (!note.empty()) entry["note"] = note;
            entry["ms"] = static_cast<double>(took) / 1e6;
            (*j)["queries"].push_back(entry);
            continue;
        }
        char text[32];
        if (answer == -1)
            snprintf(text, sizeof text, "unsupported");
        else
            snprintf(text, sizeof text, "%d%s%s", answer, *unit ? " " : "", unit);
        printf("%-15s %-13s %10.3f ms%s%s\n", (std::string(q.label) + ":").c_str(), text,
               static_cast<double>(took) / 1e6, note.empty() ? "" : "  ", note.c_str());
        FlushStdout();
    }
    return kExitOk;
}

}  // namespace

extern const Command kSignalCommand = {
    "signal",
    "",
    "the video input as the module reports it",
    "Prints the simulated input (--source) and then, one GetSignalParam query a\n"
    "line, what the module answers: signal lock (1), interlaced (2), line count (3),\n"
    "line frequency (4), field rate (5), field parity (8), status flag (7) and\n"
    "decoder flag (9), each with its unit and the simulated time the query took.\n"
    "An answer of -1 shows as \"unsupported\". The RGB boards (4201, 4202) measure\n"
    "the line frequency in Hz; the others answer that query with the line count. A\n"
    "rate the module could not compute (no line period or line count on the RGB\n"
    "boards' plain bridge) is the raw REG_STATUS word it read, and is marked so.\n"
    "Decoder queries cost an I2C read (about 12 ms);\n"
    "interlace and field rate on the bridge's counters wait for both field\n"
    "parities (up to 2 x 100 ms).\n",
    {},
    CheckNoArgs,
    Run,
};

}  // namespace vxtb
