// I2C transaction timing of the module on a simulated 4102 board.
//
// 1. Counts the waits of one call of each transaction in the simulator
//    trace: their sum is the time the bus protocol mandates.
// 2. Real-time clock: wall time of each call against that sum. The waits
//    should be all the time there is (goal: median at most 1.03 x).
// 3. Virtual clock: calls per second, what tests and the tool pay.
//
//   bench_i2c [--quick] [--strict]
// --quick: fewer repetitions. --strict: exit 3 when a ratio misses the goal.
// Exit 1 when a wait count differs from the one the bus protocol gives.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vxsim.h"
#include "vxtb23.h"

namespace {

constexpr double kGoalRatio = 1.03;

struct Transaction {
    const char *name;
    unsigned expectedWaits;  // from the bus protocol
    int reps;                // real-time repetitions (--quick: quickReps)
    int quickReps;
    int32_t (*call)(BoardHandle *);
};

int32_t Send(BoardHandle *h) { return SendI2CByte(h, 0xBA, 0x09, 0x80); }
int32_t Receive(BoardHandle *h) { return ReceiveI2CByte(h, 0xBA, 0x09); }
int32_t ReadSlot(BoardHandle *h) { return ReadProtCode(h, 63); }

const Transaction kTransactions[] = {
    {"SendI2CByte(0xba)", 81, 20, 5, Send},
    {"ReceiveI2CByte(0xba)", 118, 20, 5, Receive},
    {"ReadProtCode(63)", 4 * 118, 5, 2, ReadSlot},  // four EEPROM reads
};

struct Waits {
    unsigned count = 0;
    unsigned slow = 0;  // 2000 us waits
    uint64_t totalUs = 0;
};

// The waits of one call, from the simulator trace.
Waits CountWaits(BoardHandle *handle, const Transaction &t) {
    vxsim_trace_enable(1);
    const size_t first = vxsim_trace_count();
    t.call(handle);
    std::vector<VxSimEvent> events(vxsim_trace_count() - first);
    if (!events.empty()) vxsim_trace_read(first, events.data(), events.size());
    Waits w;
    for (const VxSimEvent &e : events) {
        if (e.kind == VXSIM_EV_SLEEP_US) {
            ++w.count;
            w.totalUs += e.value;
            if (e.value == 2000) ++w.slow;
        } else if (e.kind == VXSIM_EV_SLEEP_MS) {
            ++w.count;
            w.totalUs += uint64_t{e.value} * 1000;
        }
    }
    return w;
}

uint64_t Ns(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}
uint64_t MonotonicNs() { return Ns(CLOCK_MONOTONIC); }
// CPU time of every thread of the process (Windows: GetProcessTimes).
uint64_t CpuNs() { return Ns(CLOCK_PROCESS_CPUTIME_ID); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    bool quick = false, strict = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (strcmp(argv[i], "--strict") == 0) {
            strict = true;
        } else {
            fprintf(stderr, "usage: bench_i2c [--quick] [--strict]\n");
            return strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0 ? 0 : 1;
        }
    }

    vxsim_reset();
    VxSimBoardConfig config;
    vxsim_board_config_default(&config);  // 4102, plain bridge
    const int board = vxsim_board_create(&config);
    static BoardInfo info;
    memset(&info, 0, sizeof info);
    vxsim_board_fill_info(board, &info);
    BoardHandle *handle = InitImageBoard(&info);
    if (handle == nullptr) {
        fprintf(stderr, "bench_i2c: InitImageBoard returned NULL\n");
        return 1;
    }
    info.ownerHandle = handle;

    printf("I2C transactions of vxtb23 on a simulated 4102 board, plain bridge\n\n");

    // 1. Waits, in virtual time.
    printf("Waits per call, counted in the simulator trace:\n");
    printf("  %-22s %6s %8s %11s %9s\n", "call", "waits", "2000 us", "mandated", "expected");
    int status = 0;
    double mandatedMs[3];
    for (size_t i = 0; i < 3; ++i) {
        const Transaction &t = kTransactions[i];
        const Waits w = CountWaits(handle, t);
        mandatedMs[i] = static_cast<double>(w.totalUs) / 1000.0;
        const bool ok = w.count == t.expectedWaits;
        if (!ok) status = 1;
        printf("  %-22s %6u %8u %8.3f ms %6u %s\n", t.name, w.count, w.slow, mandatedMs[i], t.expectedWaits,
               ok ? "ok" : "MISMATCH");
    }
    vxsim_trace_enable(0);
    vxsim_trace_clear();

    // 2. Wall time on the real clock.
    vxsim_set_clock_mode(VXSIM_CLOCK_REAL);
    printf("\nReal-time clock, wall time per call (CLOCK_MONOTONIC), trace off; CPU seconds per wall second:\n");
    printf("  %-22s %5s %11s %11s %11s %8s  %s\n", "call", "reps", "median", "max", "mandated", "cpu/wall",
           "median/mandated");
    uint64_t cpuAll = 0, wallAll = 0;
    for (size_t i = 0; i < 3; ++i) {
        const Transaction &t = kTransactions[i];
        const int reps = quick ? t.quickReps : t.reps;
        std::vector<double> ms;
        t.call(handle);  // warm-up
        const uint64_t cpuStart = CpuNs(), wallStart = MonotonicNs();
        for (int r = 0; r < reps; ++r) {
            const uint64_t start = MonotonicNs();
            t.call(handle);
            ms.push_back(static_cast<double>(MonotonicNs() - start) / 1e6);
        }
        const uint64_t cpu = CpuNs() - cpuStart, wall = MonotonicNs() - wallStart;
        cpuAll += cpu;
        wallAll += wall;
        const double cpuPerWall = static_cast<double>(cpu) / static_cast<double>(wall);
        const double median = Median(ms);
        const double ratio = median / mandatedMs[i];
        const bool ok = ratio <= kGoalRatio;
        if (!ok && strict && status == 0) status = 3;
        printf("  %-22s %5d %8.3f ms %8.3f ms %8.3f ms %8.2f  %.4f %s\n", t.name, reps, median,
               *std::max_element(ms.begin(), ms.end()), mandatedMs[i], cpuPerWall, ratio,
               ok ? "ok (goal <= 1.03)" : "ABOVE GOAL (1.03)");
    }
    printf("  %-22s %5s %11s %11s %11s %8.2f\n", "all three", "", "", "", "",
           static_cast<double>(cpuAll) / static_cast<double>(wallAll));

    // 3. Throughput on the virtual clock.
    vxsim_set_clock_mode(VXSIM_CLOCK_VIRTUAL);
    const int calls = quick ? 200 : 2000;
    printf("\nVirtual clock, throughput, trace off:\n");
    printf("  %-22s %6s %9s %10s %11s %16s\n", "call", "calls", "wall", "per call", "calls/s", "simulated/call");
    for (size_t i = 0; i < 2; ++i) {
        const Transaction &t = kTransactions[i];
        const uint64_t simStart = vxsim_now_ns();
        const uint64_t start = MonotonicNs();
        for (int n = 0; n < calls; ++n) t.call(handle);
        const double wallS = static_cast<double>(MonotonicNs() - start) / 1e9;
        const double simMs = static_cast<double>(vxsim_now_ns() - simStart) / 1e6 / calls;
        printf("  %-22s %6d %7.3f s %7.2f us %11.0f %13.3f ms\n", t.name, calls, wallS, wallS * 1e6 / calls,
               calls / wallS, simMs);
    }

    ExitImageBoard(handle);
    return status;
}
