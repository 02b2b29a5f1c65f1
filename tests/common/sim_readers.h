// The one fixture library over the simulator's API, shared by the
// simulator's own suites (tests/sim/sim_fixture.h) and the module's
// (tests/module/fixture.h): a fresh simulator for each test, and readers
// that turn what the simulated hardware recorded (the trace, the decoded
// transfers, the bridge's commits, the faults) into values and compact
// text. The suites' own helpers are built on these.
#ifndef VXTB_TESTS_SIM_READERS_H
#define VXTB_TESTS_SIM_READERS_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vxsim.h"

namespace vxsimtest {

// Every test starts from a fresh simulator in virtual time, recording.
class FreshSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        vxsim_reset();
        vxsim_trace_enable(1);
    }
};

// The trace as it stands (since the last vxsim_trace_clear).
inline std::vector<VxSimEvent> TraceEvents() {
    std::vector<VxSimEvent> v(vxsim_trace_count());
    if (!v.empty()) v.resize(vxsim_trace_read(0, v.data(), v.size()));
    return v;
}

inline std::vector<VxSimEvent> TraceEventsOfKind(uint16_t kind) {
    std::vector<VxSimEvent> v;
    for (const VxSimEvent &e : TraceEvents())
        if (e.kind == kind) v.push_back(e);
    return v;
}

// The decoded I2C transfers recorded.
inline std::vector<VxSimTransfer> Transfers() {
    std::vector<VxSimTransfer> v(vxsim_transfer_count());
    if (!v.empty()) v.resize(vxsim_transfer_read(0, v.data(), v.size()));
    return v;
}

// Every indirect write the board's bridge latched since it was created.
inline std::vector<VxSimCommit> BridgeCommits(int board) {
    std::vector<VxSimCommit> v(vxsim_bridge_commits(board, 0, nullptr, 0));
    if (!v.empty()) v.resize(vxsim_bridge_commits(board, 0, v.data(), v.size()));
    return v;
}

// The indirect writes the board's bridge latched since the trace was cleared.
inline std::vector<VxSimCommit> TracedCommits(int board) {
    std::vector<VxSimCommit> c;
    for (const VxSimEvent &e : TraceEvents())
        if (e.kind == VXSIM_EV_COMMIT && e.board == board)
            c.push_back(VxSimCommit{e.timeNs, static_cast<int32_t>(e.addr), e.value});
    return c;
}

// What the simulator found wrong in how it was driven, as text.
inline std::vector<std::string> Faults() {
    std::vector<std::string> out;
    for (size_t i = 0; i < vxsim_fault_count(); ++i) {
        char text[512];
        vxsim_fault_text(i, text, sizeof text);
        out.emplace_back(text);
    }
    return out;
}

// A decoded transfer as text: "S BA+ 09+ 80+ P" (+ ack, - nack; Sr/P end).
inline std::string TransferText(const VxSimTransfer &t) {
    std::string s = "S";
    char buf[8];
    for (unsigned i = 0; i < t.count; ++i) {
        snprintf(buf, sizeof buf, " %02X%c", t.bytes[i], t.acked[i] ? '+' : '-');
        s += buf;
    }
    s += t.endedBy == VXSIM_END_STOP ? " P" : t.endedBy == VXSIM_END_RESTART ? " Sr" : " ...";
    return s;
}

// The bus from trace event `first` on, like a logic analyser's summary:
// "S" start, "Sr" repeated start, "P" stop, and each byte in hex followed
// by + (acknowledged) or - (not), with an r in front of bytes the device
// sent. Example: "S BA+ 09+ Sr BB+ r5A- Sr P".
inline std::string BusText(size_t first = 0) {
    std::string s;
    const std::vector<VxSimEvent> all = TraceEvents();
    for (size_t i = first; i < all.size(); ++i) {
        const VxSimEvent &e = all[i];
        char token[8];
        switch (e.kind) {
        case VXSIM_EV_I2C_START: snprintf(token, sizeof token, "S"); break;
        case VXSIM_EV_I2C_RESTART: snprintf(token, sizeof token, "Sr"); break;
        case VXSIM_EV_I2C_STOP: snprintf(token, sizeof token, "P"); break;
        case VXSIM_EV_I2C_BYTE:
            snprintf(token, sizeof token, "%s%02X%c", (e.flags & VXSIM_F_READ) ? "r" : "",
                     static_cast<unsigned>(e.value), (e.flags & VXSIM_F_ACK) ? '+' : '-');
            break;
        default: continue;
        }
        if (!s.empty()) s += ' ';
        s += token;
    }
    return s;
}

}  // namespace vxsimtest

#endif
