// The cost of the simulator's bus and the cost of real time, measured
// through the module on simulated boards (a 4102 on the plain bridge for
// the bus calls, and one board of every type for the opens).
//
// 1. Virtual clock: the waits of one call of each transaction, counted in
//    the simulator trace; their sum is the time the bus protocol mandates.
// 2. Virtual clock: calls per second of SendI2CByte and ReceiveI2CByte, and
//    SendI2CByte against the same module on a null platform (eight vxbus
//    functions that only return: libvxtb23_null.so on libvxbus_null.so,
//    loaded beside the simulator), the floor any platform library's cost
//    sits on.
// 3. Real-time clock: wall time of each call against its mandated waits
//    (goal: the median at most 1.03 x), and the process's CPU seconds per
//    wall second over all of that bus traffic (goal: at most 0.15), at
//    the thread's own policy (the simulator changes no thread's
//    scheduling; run the bench under chrt -f 1 to see the waits of a host
//    that keeps its thread at a real-time policy). Then where the time past the
//    mandated waits went (vxsim_real_waits), and what plain kernel sleeps
//    of 100 us cost this thread (Linux): the floor of CPU per wall second
//    for waits that short on this machine.
// 4. The first real-clock call of a fresh process (Linux): an open of a
//    4104 in a child started for it, at the defaults (goal: at most 1.05 x
//    its mandated waits).
//
//   bench_i2c [--quick] [--strict]
// --quick: fewer repetitions. --strict: exit 3 when a figure misses its goal.
// Exit 1 when a wait count differs from the one the bus protocol gives or
// a board does not open.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <errno.h>
#include <sched.h>
#endif

#include "goals.h"
#include "vxbus.h"
#include "vxsim.h"
#include "vxtb23.h"

namespace {

constexpr double kGoalRatio = 1.03;        // real time: wall / mandated waits
constexpr double kGoalCpu = 0.15;          // real time: CPU s per wall s
constexpr double kGoalCallsPerS = 250000;  // virtual time: SendI2CByte
constexpr double kGoalOverNull = 5;        // virtual time: simulator / null platform
constexpr double kGoalFirstCall = 1.05;    // a fresh process's first real-clock call: wall / mandated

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

const int32_t kBoardTypes[] = {VX_TYPE_4101, VX_TYPE_4102, VX_TYPE_4103, VX_TYPE_4104,
                               VX_TYPE_4105, VX_TYPE_4201, VX_TYPE_4202};
constexpr size_t kTypes = sizeof kBoardTypes / sizeof kBoardTypes[0];

struct Waits {
    unsigned count = 0;
    unsigned slow = 0;  // 2000 us waits
    uint64_t totalUs = 0;
};

// The waits of f(), from the simulator trace.
template <typename F>
Waits CountWaits(F f) {
    vxsim_trace_enable(1);
    const size_t first = vxsim_trace_count();
    f();
    std::vector<VxSimEvent> events(vxsim_trace_count() - first);
    if (!events.empty()) vxsim_trace_read(first, events.data(), events.size());
    vxsim_trace_enable(0);
    vxsim_trace_clear();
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

using WallClock = std::chrono::steady_clock;

double WallSeconds(WallClock::time_point since) {
    return std::chrono::duration<double>(WallClock::now() - since).count();
}

// The process's CPU time, all threads (the simulator's timer thread too).
double CpuSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto s = [](const FILETIME &t) {
        return static_cast<double>(uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime) * 1e-7;
    };
    return s(kernel) + s(user);
#else
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
#endif
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Calls per second of call(handle): the median of `batches` batches of
// `calls` calls, so that another process taking the machine for a moment
// does not decide the figure.
template <typename H, typename C>
double CallsPerSecond(H *handle, C call, int calls, int batches) {
    std::vector<double> rates;
    for (int b = 0; b < batches; ++b) {
        const WallClock::time_point start = WallClock::now();
        for (int n = 0; n < calls; ++n) call(handle);
        rates.push_back(calls / WallSeconds(start));
    }
    return Median(rates);
}

// The module built on the null platform, loaded beside the real pair.
struct NullModule {
    using Init = BoardHandle *(VXAPI *)(BoardInfo *);
    using Exit = int32_t(VXAPI *)(BoardHandle *);
    using SendByte = int32_t(VXAPI *)(BoardHandle *, uint8_t, uint8_t, uint8_t);
    Init init = nullptr;
    Exit exit = nullptr;
    SendByte send = nullptr;
    std::string error;

    bool load() {
#if defined(VX_NULL_PLATFORM)
        void *lib = dlopen(VX_NULL_PLATFORM, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (lib == nullptr) {
            error = dlerror();
            return false;
        }
        init = reinterpret_cast<Init>(dlsym(lib, "InitImageBoard"));
        exit = reinterpret_cast<Exit>(dlsym(lib, "ExitImageBoard"));
        send = reinterpret_cast<SendByte>(dlsym(lib, "SendI2CByte"));
        if (!init || !exit || !send) error = "libvxtb23_null lacks an export";
        return init && exit && send;
#else
        error = "no null-platform module in this build";
        return false;
#endif
    }
};

// The module on the null platform, opened (a board on no hardware): a
// handle for SendI2CByte, or nullptr with null.error set.
BoardHandle *OpenOnNullPlatform(NullModule &null) {
    if (!null.load()) return nullptr;
    static BoardInfo info;
    memset(&info, 0, sizeof info);
    info.signature = VX_BOARD_SIGNATURE;
    info.boardType = VX_TYPE_4102;
    info.regBase = 0x40000000;
    info.physBase = 0xE0000000;
    info.pciAddress = 0x0108;
    BoardHandle *handle = null.init(&info);
    if (handle == nullptr) {
        null.error = "InitImageBoard on the null platform returned NULL";
        return nullptr;
    }
    info.ownerHandle = handle;
    return handle;
}

// SendI2CByte calls per second on the simulator and on the null platform
// in pairs of batches, one right after the other, so that both sides of a
// pair meet the same load on a shared machine: each rate the median of its
// batches, and the ratio (simulator's time over the null platform's) the
// median of the pairs' ratios. null and ratio 0 when not measured.
struct SendRates {
    double sim = 0, null = 0, ratio = 0;
};
SendRates MeasureSendRates(BoardHandle *simHandle, NullModule &null, BoardHandle *nullHandle, int calls, int pairs) {
    std::vector<double> simRates, nullRates, ratios;
    for (int b = 0; b < pairs; ++b) {
        simRates.push_back(CallsPerSecond(simHandle, Send, calls, 1));
        if (nullHandle == nullptr) continue;
        nullRates.push_back(CallsPerSecond(
            nullHandle, [&null](BoardHandle *h) { null.send(h, 0xBA, 0x09, 0x80); }, calls, 1));
        ratios.push_back(nullRates.back() / simRates.back());
    }
    SendRates r;
    r.sim = Median(simRates);
    if (nullHandle != nullptr) {
        r.null = Median(nullRates);
        r.ratio = Median(ratios);
    }
    return r;
}

struct OpenCase {
    int board = -1;
    BoardInfo *info = nullptr;
    double mandatedMs = 0;
};

// The child of --first-real-open: a fresh process whose first simulator
// call on the real clock is the open of one board of `type`; prints its
// wall time in ms. The process has one thread until the switch to real
// time starts the simulator's timer thread.
int FirstRealOpen(int32_t type) {
    VxSimBoardConfig config;
    vxsim_board_config_default(&config);
    config.boardType = type;
    const int board = vxsim_board_create(&config);
    static BoardInfo info;
    memset(&info, 0, sizeof info);
    vxsim_board_fill_info(board, &info);
    vxsim_set_clock_mode(VXSIM_CLOCK_REAL);
    const WallClock::time_point start = WallClock::now();
    BoardHandle *h = InitImageBoard(&info);
    const double ms = WallSeconds(start) * 1e3;
    if (h == nullptr) return 1;
    ExitImageBoard(h);
    printf("%.3f\n", ms);
    return 0;
}

// Wall times of `runs` fresh processes' first real-clock open (Linux);
// empty where a child cannot be started.
std::vector<double> FreshProcessOpens(int32_t type, int runs) {
    std::vector<double> ms;
#ifndef _WIN32
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ms;
    self[n] = '\0';
    const std::string command = "'" + std::string(self) + "' --first-real-open " + std::to_string(type);
    for (int r = 0; r < runs; ++r) {
        FILE *child = popen(command.c_str(), "r");
        if (child == nullptr) break;
        double value = 0;
        const bool read = fscanf(child, "%lf", &value) == 1;
        if (pclose(child) != 0 || !read) break;
        ms.push_back(value);
    }
#else
    (void)type;
    (void)runs;
#endif
    return ms;
}

// Where one row's time past its mandated waits went, summed over its
// repetitions.
struct PastWaits {
    double wallNs = 0;
    VxSimRealWaits w{};
    void add(double ns, const VxSimRealWaits &r) {
        wallNs += ns;
        w.waits += r.waits;
        w.askedNs += r.askedNs;
        w.overNs += r.overNs;
        w.lateWakes += r.lateWakes;
        w.lateWakeOverNs += r.lateWakeOverNs;
    }
};

void PrintPastWaits(const std::vector<std::pair<std::string, PastWaits>> &rows) {
    printf("\nWhere the time past the mandated waits went (all repetitions; %% of the mandated time):\n");
    printf("  %-22s %7s %8s %15s %8s\n", "call", "past", "between", "late wake-ups", "other");
    printf("  %-22s %7s %8s %6s %8s %8s\n", "", "", "waits", "n", "", "lateness");
    for (const auto &row : rows) {
        const VxSimRealWaits &w = row.second.w;
        if (w.askedNs == 0) continue;
        const double asked = static_cast<double>(w.askedNs);
        const double between = row.second.wallNs - asked - static_cast<double>(w.overNs);
        const double other = static_cast<double>(w.overNs - w.lateWakeOverNs);
        printf("  %-22s %6.2f%% %7.2f%% %6llu %7.2f%% %7.2f%%\n", row.first.c_str(),
               (row.second.wallNs / asked - 1) * 100, between / asked * 100,
               static_cast<unsigned long long>(w.lateWakes), static_cast<double>(w.lateWakeOverNs) / asked * 100,
               other / asked * 100);
    }
    printf(
        "  (late wake-ups: woken more than 128 us after the time asked, the thread waited for a CPU; between\n"
        "   waits: the module's and the simulator's code, and on Windows the module's own Sleep, which on the\n"
        "   real clock is the system's, not a platform wait)\n");
}

// The calling thread's scheduling policy, as the real-time rows ran at it.
const char *OwnPolicyName() {
#ifdef __linux__
    switch (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) {
    case SCHED_FIFO: return "the thread's own policy: SCHED_FIFO";
    case SCHED_RR: return "the thread's own policy: SCHED_RR";
    case SCHED_BATCH: return "the thread's own policy: SCHED_BATCH";
    case SCHED_IDLE: return "the thread's own policy: SCHED_IDLE";
    default: return "the thread's own policy: SCHED_OTHER";
    }
#else
    return "the thread's own priority";
#endif
}

// What plain 100 us kernel sleeps (absolute, no spin, this thread's timer
// slack and policy) cost on this machine: CPU seconds per wall second and
// the median lateness in us. Linux; false elsewhere.
bool PlainSleepFloor(int count, double &cpuPerWall, double &medianLateUs) {
#ifdef __linux__
    auto ns = [](clockid_t id) {
        timespec ts;
        clock_gettime(id, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    };
    std::vector<double> late;
    const uint64_t wall0 = ns(CLOCK_MONOTONIC), cpu0 = ns(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < count; ++i) {
        const uint64_t at = ns(CLOCK_MONOTONIC) + 100000;
        timespec ts;
        ts.tv_sec = static_cast<time_t>(at / 1000000000u);
        ts.tv_nsec = static_cast<long>(at % 1000000000u);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        late.push_back(static_cast<double>(ns(CLOCK_MONOTONIC) - at) / 1e3);
    }
    cpuPerWall =
        static_cast<double>(ns(CLOCK_THREAD_CPUTIME_ID) - cpu0) / static_cast<double>(ns(CLOCK_MONOTONIC) - wall0);
    medianLateUs = Median(late);
    return true;
#else
    (void)count;
    (void)cpuPerWall;
    (void)medianLateUs;
    return false;
#endif
}

}  // namespace

int main(int argc, char **argv) {
    bool quick = false, strict = false;
    if (argc == 3 && strcmp(argv[1], "--first-real-open") == 0) return FirstRealOpen(atoi(argv[2]));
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

    // One board of each type for the opens.
    static BoardInfo openInfo[kTypes];
    OpenCase opens[kTypes];
    for (size_t i = 0; i < kTypes; ++i) {
        config.boardType = kBoardTypes[i];
        opens[i].board = vxsim_board_create(&config);
        opens[i].info = &openInfo[i];
        memset(opens[i].info, 0, sizeof(BoardInfo));
        vxsim_board_fill_info(opens[i].board, opens[i].info);
    }

    printf("I2C transactions of vxtb23 on simulated boards (a 4102 on the plain bridge; opens of each type)\n\n");

    // 1. Waits, in virtual time.
    printf("Waits per call, counted in the simulator trace:\n");
    printf("  %-22s %6s %8s %11s %9s\n", "call", "waits", "2000 us", "mandated", "expected");
    int status = 0;
    double mandatedMs[3];
    for (size_t i = 0; i < 3; ++i) {
        const Transaction &t = kTransactions[i];
        const Waits w = CountWaits([&] { t.call(handle); });
        mandatedMs[i] = static_cast<double>(w.totalUs) / 1000.0;
        const bool ok = w.count == t.expectedWaits;
        if (!ok) status = 1;
        printf("  %-22s %6u %8u %8.3f ms %6u %s\n", t.name, w.count, w.slow, mandatedMs[i], t.expectedWaits,
               ok ? "ok" : "MISMATCH");
    }
    for (OpenCase &o : opens) {
        BoardHandle *h = nullptr;
        const Waits w = CountWaits([&] { h = InitImageBoard(o.info); });
        if (h == nullptr) {
            fprintf(stderr, "bench_i2c: InitImageBoard of a %d returned NULL\n", o.info->boardType);
            return 1;
        }
        ExitImageBoard(h);
        o.mandatedMs = static_cast<double>(w.totalUs) / 1000.0;
        printf("  InitImageBoard(%d)   %6u %8u %8.3f ms\n", o.info->boardType, w.count, w.slow, o.mandatedMs);
    }

    Goals goals;

    // 2. Throughput on the virtual clock, before real time starts the
    // simulator's timer thread (the simulator then takes its lock on
    // every call).
    const int calls = quick ? 2000 : 5000;
    const int batches = quick ? 3 : 21;
    printf("\nVirtual clock, throughput, trace off (median of %d batches of %d calls):\n", batches, calls);
    printf("  %-22s %11s %10s %16s\n", "call", "calls/s", "per call", "simulated/call");
    NullModule null;
    BoardHandle *nullHandle = OpenOnNullPlatform(null);
    SendRates send;
    for (size_t i = 0; i < 2; ++i) {
        const Transaction &t = kTransactions[i];
        const uint64_t simStart = vxsim_now_ns();
        double rate = 0;
        if (i == 0) {
            send = MeasureSendRates(handle, null, nullHandle, calls, batches);
            rate = send.sim;
        } else {
            rate = CallsPerSecond(handle, t.call, calls, batches);
        }
        const double simMs = static_cast<double>(vxsim_now_ns() - simStart) / 1e6 / (calls * batches);
        printf("  %-22s %11.0f %7.2f us %13.3f ms\n", t.name, rate, 1e6 / rate, simMs);
    }
    if (nullHandle != nullptr)
        printf("  %-22s %11.0f %7.2f us  (null platform, each batch right after one of the first row's)\n",
               kTransactions[0].name, send.null, 1e6 / send.null);
    // A session that records the trace (vxtb, vxdiff, the tests; a library
    // host's default has it off, the row above): the bounded ring's cost
    // per call, once it has filled. Shown, not a goal.
    vxsim_trace_enable(1);
    const SendRates traced = MeasureSendRates(handle, null, nullHandle, calls, batches);
    vxsim_trace_enable(0);
    vxsim_trace_clear();
    printf("  %-22s %11.0f %7.2f us  (recording the trace: %.2fx the null platform)\n", kTransactions[0].name,
           traced.sim, 1e6 / traced.sim, traced.ratio);
    if (nullHandle != nullptr) null.exit(nullHandle);
    const double sendRate = send.sim, nullRate = send.null;
    goals.add("SendI2CByte calls/s, virtual clock", sendRate, Goals::Bound::AtLeast, kGoalCallsPerS, "%.0f");
    if (nullRate > 0)
        goals.add("SendI2CByte, default session (trace off): simulator / null platform", send.ratio,
                  Goals::Bound::AtMost, kGoalOverNull, "%.2fx");
    else
        goals.notMeasured("SendI2CByte, default session (trace off): simulator / null platform", null.error);

    // 3. Wall time on the real clock, at the thread's own policy (whatever
    // the bench was started with: chrt -f 1 shows a real-time host's).
    vxsim_set_clock_mode(VXSIM_CLOCK_REAL);
    printf("\nReal-time clock, wall time per call, trace off, %s:\n", OwnPolicyName());
    printf("  %-22s %5s %11s %11s %11s %8s  %s\n", "call", "reps", "median", "max", "mandated", "cpu/wall",
           "median/mandated");
    const double cpuStart = CpuSeconds();
    const WallClock::time_point wallStart = WallClock::now();
    std::vector<std::pair<std::string, PastWaits>> past;
    // after() runs between the timed calls, untimed.
    auto timeCalls = [&](const char *name, int reps, double mandated, auto call, auto after) {
        std::vector<double> ms;
        double cpu = 0;
        past.emplace_back(name, PastWaits{});
        for (int r = 0; r < reps; ++r) {
            const double cpuAt = CpuSeconds();
            vxsim_real_waits_clear();
            const WallClock::time_point start = WallClock::now();
            call();
            ms.push_back(WallSeconds(start) * 1e3);
            VxSimRealWaits waits;
            vxsim_real_waits(&waits);
            past.back().second.add(ms.back() * 1e6, waits);
            cpu += CpuSeconds() - cpuAt;
            after();
        }
        double wall = 0;
        for (double m : ms) wall += m / 1e3;
        const double median = Median(ms), ratio = median / mandated;
        printf("  %-22s %5d %8.3f ms %8.3f ms %8.3f ms %8.2f  %.4f\n", name, reps, median,
               *std::max_element(ms.begin(), ms.end()), mandated, cpu / wall, ratio);
        goals.add(std::string("real time, wall / mandated: ") + name, ratio, Goals::Bound::AtMost, kGoalRatio, "%.4f");
    };
    for (size_t i = 0; i < 3; ++i) {
        const Transaction &t = kTransactions[i];
        t.call(handle);  // warm-up
        timeCalls(
            t.name, quick ? t.quickReps : t.reps, mandatedMs[i], [&] { t.call(handle); }, [] {});
    }
    for (OpenCase &o : opens) {
        char name[32];
        snprintf(name, sizeof name, "InitImageBoard(%d)", o.info->boardType);
        BoardHandle *h = nullptr;
        timeCalls(
            name, quick ? 1 : 3, o.mandatedMs, [&] { h = InitImageBoard(o.info); },
            [&] {
                if (h != nullptr) ExitImageBoard(h);
            });
    }
    const double cpuPerWall = (CpuSeconds() - cpuStart) / WallSeconds(wallStart);
    printf("  CPU seconds per wall second over all of the above: %.3f\n", cpuPerWall);
    goals.add("real time, CPU s per wall s during bus traffic", cpuPerWall, Goals::Bound::AtMost, kGoalCpu, "%.3f");
    PrintPastWaits(past);
    double floorCpu = 0, floorLateUs = 0;
    if (PlainSleepFloor(quick ? 2000 : 5000, floorCpu, floorLateUs))
        printf(
            "\nPlain 100 us kernel sleeps on this thread (no spin, its own policy): %.3f CPU s per wall s,\n"
            "  woken %.1f us late (median): the floor of CPU per wall second for such waits here\n",
            floorCpu, floorLateUs);

    vxsim_set_clock_mode(VXSIM_CLOCK_VIRTUAL);

    // 4. The first real-clock call of a fresh process, at the defaults
    // (the parent's policy): the switch to shared use of the
    // simulator's lock costs what it costs later (its barrier registered
    // at load), so the open takes its mandated waits like any other.
    const OpenCase *first = nullptr;
    for (const OpenCase &o : opens)
        if (o.info->boardType == VX_TYPE_4104) first = &o;
    const std::vector<double> fresh = FreshProcessOpens(VX_TYPE_4104, quick ? 3 : 7);
    if (first != nullptr && !fresh.empty()) {
        const double median = Median(fresh);
        printf("\nFirst real-clock call of a fresh process (InitImageBoard(4104)):\n");
        printf("  %d processes: median %.3f ms, max %.3f ms, mandated %.3f ms, median/mandated %.4f\n",
               static_cast<int>(fresh.size()), median, *std::max_element(fresh.begin(), fresh.end()), first->mandatedMs,
               median / first->mandatedMs);
        goals.add("first real-clock call of a fresh process, wall / mandated", median / first->mandatedMs,
                  Goals::Bound::AtMost, kGoalFirstCall, "%.4f");
    } else {
        goals.notMeasured("first real-clock call of a fresh process, wall / mandated",
                          "no child process here (Linux only)");
    }

    ExitImageBoard(handle);
    goals.print("Goals (bench_i2c, this run):");
    if (strict && status == 0 && goals.misses() > 0) status = 3;
    return status;
}
