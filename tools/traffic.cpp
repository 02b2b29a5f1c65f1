// What one export call did to the board, as the param and window commands
// show it: the I2C transactions it made and the indirect registers it
// committed.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "json_out.h"
#include "options.h"
#include "traffic.h"

namespace vxtb {
namespace {

std::string Hex2(unsigned value) {
    char text[8];
    snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

// A transaction as the trace shows its transfers, for one that decodes as
// no register write or read: "S bb A 80 N P".
std::string RawText(const std::vector<const VxSimTransfer *> &transfers) {
    std::string text = "S";
    for (const VxSimTransfer *t : transfers) {
        for (unsigned i = 0; i < t->count && i < sizeof t->bytes; ++i)
            text += " " + Hex2(t->bytes[i]) + (t->acked[i] ? " A" : " N");
        text += t->endedBy == VXSIM_END_STOP ? " P" : t->endedBy == VXSIM_END_RESTART ? " Sr" : " ...";
    }
    return text;
}

// "reg 0x09 = 0x80", or "reg 0x10 burst 3: 01 02 03".
std::string RegisterData(uint8_t reg, const uint8_t *data, size_t count) {
    std::string text = "reg 0x" + Hex2(reg);
    if (count == 1) return text + " = 0x" + Hex2(data[0]);
    text += " burst " + std::to_string(count) + ":";
    for (size_t i = 0; i < count; ++i) text += " " + Hex2(data[i]);
    return text;
}

// One transaction: start to stop, the transfers between chained by
// repeated starts. Transfers of no byte (the "Sr P" of a read's end) count
// only for where the transaction ends.
std::string DecodeTransaction(const std::vector<const VxSimTransfer *> &all) {
    std::vector<const VxSimTransfer *> t;
    for (const VxSimTransfer *x : all)
        if (x->count > 0) t.push_back(x);
    if (t.empty()) return "";
    const uint8_t device = t[0]->bytes[0];
    const std::string name = "0x" + Hex2(device & 0xFE);

    // A read: the register pointer written, then the device read after a
    // repeated start. The master leaves the last byte unacknowledged.
    if (t.size() == 2 && t[0]->count == 2 && !(device & 1) && t[1]->bytes[0] == (device | 1) && t[1]->count > 1) {
        std::string text = name + " read " + RegisterData(t[0]->bytes[1], t[1]->bytes + 1, t[1]->count - 1u);
        if (!t[0]->acked[0] || !t[0]->acked[1] || !t[1]->acked[0]) text += " (not acknowledged)";
        return text;
    }
    if (device & 1) return name + " " + RawText(all);

    // A write. A byte nobody acknowledges is followed, on the wire, by a
    // start condition, so its transaction comes as a chain of one-byte
    // transfers: taken together they are the bytes the master sent.
    std::vector<uint8_t> bytes;
    bool addressAcked = t[0]->acked[0] != 0, dataAcked = true;
    for (const VxSimTransfer *x : t)
        for (unsigned i = 0; i < x->count && i < sizeof x->bytes; ++i) {
            bytes.push_back(x->bytes[i]);
            if (x != t[0] || i > 0) dataAcked = dataAcked && x->acked[i];
        }
    std::string text = name;
    if (bytes.size() == 1)
        text += " address only";
    else if (bytes.size() == 2)
        text += " reg 0x" + Hex2(bytes[1]) + ", no data";
    else
        text += " " + RegisterData(bytes[1], bytes.data() + 2, bytes.size() - 2);
    if (!addressAcked)
        text += " (not acknowledged)";
    else if (!dataAcked)
        text += " (data not acknowledged)";
    return text;
}

std::string CommitText(int32_t bridge, const VxSimCommit &c) {
    char text[96];
    const uint32_t v = c.value;
    const char *name = IndirectName(bridge, c.index);
    if (c.index == 4 || c.index < 0 || c.index > 4)
        snprintf(text, sizeof text, "index %d %s = 0x%08x", c.index, name, v);
    else if (bridge == VXSIM_BRIDGE_PROBED && c.index == 1)
        snprintf(text, sizeof text, "index 1 %s = 0x%08x (W %u, H %u)", name, v, (v >> 8) & 0xFF, v & 0xFF);
    else if (bridge == VXSIM_BRIDGE_PROBED && c.index == 2)
        snprintf(text, sizeof text, "index 2 %s = 0x%08x (Ht %u, V %u)", name, v, (v >> 8) & 0xFF, v & 0xFF);
    else
        snprintf(text, sizeof text, "index %d %s = %d (0x%08x)", c.index, name, static_cast<int32_t>(v), v);
    return text;
}

}  // namespace

const char *IndirectName(int32_t bridge, int32_t index) {
    const bool probed = bridge == VXSIM_BRIDGE_PROBED;
    switch (index) {
    case 0: return "hstart";
    case 1: return probed ? "width/hstart" : "width";
    case 2: return probed ? "height/vstart" : "vstart";
    case 3: return "height";
    case 4: return "video control";
    default: return "?";
    }
}

std::string RectText(const RECT &r) {
    char text[96];
    const int left = static_cast<int>(r.left), top = static_cast<int>(r.top);
    const int right = static_cast<int>(r.right), bottom = static_cast<int>(r.bottom);
    snprintf(text, sizeof text, "%d,%d,%d,%d (%d x %d)", left, top, right, bottom, right - left, bottom - top);
    return text;
}

std::vector<TrafficLine> CallTraffic(const Board &board, bool withI2c) {
    std::vector<TrafficLine> lines;
    if (board.real()) {  // only the simulator sees the bus and the bridge's latches
        if (withI2c) lines.push_back({0, "i2c", "not observed (a board's bus is seen only in the simulator)"});
        lines.push_back({0, "commit", "not observed"});
        return lines;
    }
    if (withI2c) {
        std::vector<const VxSimTransfer *> transaction;
        const std::vector<VxSimTransfer> &transfers = board.callTransfers();
        for (size_t i = 0; i < transfers.size(); ++i) {
            transaction.push_back(&transfers[i]);
            if (transfers[i].endedBy == VXSIM_END_RESTART && i + 1 < transfers.size()) continue;
            const std::string text = DecodeTransaction(transaction);
            if (!text.empty()) lines.push_back({transaction[0]->startNs, "i2c", text});
            transaction.clear();
        }
    }
    for (const VxSimCommit &c : board.callCommits())
        lines.push_back({c.timeNs, "commit", CommitText(board.options().bridge, c)});
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TrafficLine &a, const TrafficLine &b) { return a.timeNs < b.timeNs; });
    return lines;
}

void KeyLine(const char *key, const char *format, ...) {
    if (JsonObject() != nullptr) return;  // the command fills its object instead
    printf("%-13s ", (std::string(key) + ":").c_str());
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    putchar('\n');
}

void PrintTraffic(const std::vector<TrafficLine> &lines, bool withI2c) {
    bool i2c = false, commit = false;
    for (const TrafficLine &l : lines) (l.key[0] == 'i' ? i2c : commit) = true;
    if (withI2c && !i2c) KeyLine("i2c", "none");
    for (const TrafficLine &l : lines) KeyLine(l.key, "%s", l.text.c_str());
    if (!commit) KeyLine("commit", "none");
}

}  // namespace vxtb
