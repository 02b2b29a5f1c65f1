// libFuzzer target: one input is one host session (see session.h). A
// finding prints the session as a list of calls and aborts, so that
// libFuzzer keeps the input; put it under tests/fuzz/regressions/ to make
// it a regression case of the normal suite.
//
// Environment: VXFUZZ_STATS=DIR keeps "sessions calls checked-captures
// excused-captures" of each process in
// DIR/PID, for the totals `make fuzz` reports; VXFUZZ_PRINT=1 prints every session run;
// VXFUZZ_WRITE_SEEDS=DIR writes the typical sessions as the seed corpus
// and exits.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "seeds.h"
#include "session.h"

namespace {

unsigned long long gSessions = 0, gCalls = 0, gChecked = 0, gExcused = 0;

// This process's totals so far, rewritten now and then: a worker that is
// killed at the end of a run loses only its last few sessions.
void WriteStats() {
    const char *dir = getenv("VXFUZZ_STATS");
    if (dir == nullptr || gSessions == 0) return;
    const std::string path = std::string(dir) + "/" + std::to_string(getpid());
    if (FILE *f = fopen(path.c_str(), "w")) {
        fprintf(f, "%llu %llu %llu %llu\n", gSessions, gCalls, gChecked, gExcused);
        fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (const char *dir = getenv("VXFUZZ_WRITE_SEEDS")) {
        std::string error;
        if (!vxfuzz::WriteSeeds(dir, error)) {
            fprintf(stderr, "%s\n", error.c_str());
            exit(1);
        }
        exit(0);
    }
    if (const char *n = getenv("VXFUZZ_BENCH")) {
        // Real time per typical session, to see where a run's time goes.
        for (const auto &named : vxfuzz::TypicalSessions()) {
            const auto t0 = std::chrono::steady_clock::now();
            size_t calls = 0;
            for (int i = 0; i < atoi(n); ++i) calls += vxfuzz::Run(named.second).exportCalls;
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            fprintf(stderr, "%-28s %8.2f ms/session %6zu calls\n", named.first.c_str(), ms / atoi(n), calls);
        }
        exit(0);
    }
    atexit(WriteStats);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const vxfuzz::Session session = vxfuzz::Decode(data, size);
    static const bool print = getenv("VXFUZZ_PRINT") != nullptr;
    if (print) fprintf(stderr, "%s", vxfuzz::Describe(session).c_str());
    const vxfuzz::Result result = vxfuzz::Run(session);
    ++gSessions;
    gCalls += result.exportCalls;
    gChecked += result.checkedCaptures;
    gExcused += result.excusedCaptures;
    if (gSessions % 256 == 0) WriteStats();
    if (!result.ok) {
        fprintf(stderr, "\n==== vxfuzz finding: %s\n---- session:\n%s----\n", result.finding.c_str(),
                vxfuzz::Describe(session).c_str());
        abort();
    }
    return 0;
}
