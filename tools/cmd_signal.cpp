// vxtb signal: what the module reports of the video signal at the input,
// one GetSignalParam query a line, with the simulated time each took.
#include <cstdio>

#include "vxtb.h"

namespace vxtb {
namespace {

struct Query {
    int32_t code;
    const char *label;
};

const Query kQueries[] = {
    {SP_SIGNAL_LOCK, "signal lock"},     {SP_INTERLACED, "interlaced"},
    {SP_LINE_COUNT, "line count"},       {SP_LINE_FREQUENCY, "line frequency"},
    {SP_FIELD_RATE, "field rate"},       {SP_FIELD_PARITY, "field parity"},
    {SP_STATUS_FLAG, "status flag"},     {SP_DECODER_FLAG, "decoder flag"},
};

bool Check(const Invocation &inv) { return ExpectArgs(inv, {}); }

int Run(Board &board, const Invocation &) {
    const int source = board.options().source;
    printf("source: %s (%s)\n", SourceName(source), SourceDescription(source));
    for (const Query &q : kQueries) {
        board.BeginCall("GetSignalParam(%d)", q.code);
        const uint64_t start = vxsim_now_ns();
        const int32_t answer = GetSignalParam(board.handle(), q.code);
        const uint64_t took = vxsim_now_ns() - start;
        board.EndCall("%d", answer);
        char text[16];
        if (answer == -1) snprintf(text, sizeof text, "unsupported");
        else snprintf(text, sizeof text, "%d", answer);
        printf("%-15s %-11s %10.3f ms\n", (std::string(q.label) + ":").c_str(), text,
               static_cast<double>(took) / 1e6);
        fflush(stdout);
    }
    return kExitOk;
}

}  // namespace

extern const Command kSignalCommand = {
    "signal", "", "the video input as the module reports it (GetSignalParam)",
    "Prints the simulated input (--source) and then, one GetSignalParam query a\n"
    "line, what the module answers: signal lock (1), interlaced (2), line count (3),\n"
    "line frequency (4), field rate (5), field parity (8), status flag (7) and\n"
    "decoder flag (9), each with the simulated time the query took. An answer of -1\n"
    "shows as \"unsupported\". Decoder queries cost an I2C read (about 12 ms);\n"
    "interlace and field rate on the bridge's counters wait for both field\n"
    "parities (up to 2 x 100 ms).\n",
    0, Check, Run,
};

}  // namespace vxtb
