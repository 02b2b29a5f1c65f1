// The trace outputs: decoded bus transfers as text, bus lines as VCD.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "board.h"
#include "options.h"
#include "traffic.h"

namespace vxtb {
namespace {

// A bridge register's name for --trace-regs, "" for an offset that names none.
const char *RegisterName(uint32_t offset) {
    // A null name becomes an empty string because WriteEvent passes the result straight to %-12s,
    // which then pads the column with blanks.
    const char *name = vxsim_reg_name(offset);
    return name != nullptr ? name : "";
}

// PCI configuration registers by offset.
const char *PciName(uint32_t offset) {
    switch (offset) {
    case 4: return "COMMAND";
    case 12: return "LATENCY";
    case 16: return "BAR0";
    default: return "";
    }
}

double Ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

// ---- Checked text output ---------------------------------------------------------

TextOutput::~TextOutput() { Close(); }

void TextOutput::Printf(const char *format, ...) {
    // The first failure sticks: later calls write nothing, so error_ still holds the original
    // cause when Close reports it.
    if (file_ == nullptr || error_ != 0) return;
    va_list ap;
    va_start(ap, format);
    // A stale errno from earlier code must not pass for the cause of this failure; where the
    // failing call sets none, EIO stands in.
    errno = 0;
    const int n = vfprintf(file_, format, ap);
    va_end(ap);
    if (n < 0 || ferror(file_) != 0) error_ = errno != 0 ? errno : EIO;
}

bool TextOutput::Close() {
    // A repeated call, such as the destructor's after an explicit Close, finds no stream and
    // prints no second message.
    if (file_ == nullptr) return error_ == 0;
    if (file_ == stdout) {
        // Standard output is checked once, at the end of the run.
        FlushStdout();
        // The stream is only let go, not closed, because the rest of the run may still print to
        // standard output.
        file_ = nullptr;
        return true;
    }
    errno = 0;
    // Text may still sit in the stream's buffer, so a full disk can show up only here or in
    // fclose, after every Printf seemed to succeed.
    const bool flushed = fflush(file_) == 0 && ferror(file_) == 0;
    if (!flushed && error_ == 0) error_ = errno != 0 ? errno : EIO;
    // fclose runs even after an earlier error, to release the stream, but replaces error_ only
    // when none is recorded.
    if (fclose(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
    file_ = nullptr;
    if (error_ == 0) return true;
    return Fail("cannot write %s: %s", name_.c_str(), strerror(error_));
}

// ---- Text trace ------------------------------------------------------------------
// Data lines: " <time ms>  <what>  ...", notes: "#<time ms>  ...".

void TraceWriter::Header(const BoardOptions &options) {
    out_.Printf("# vxtb %s bus trace: board %d, %s bridge", VXTB_VERSION, options.type,
                options.bridge == VXSIM_BRIDGE_PROBED ? "probed" : "plain");
    if (options.bridge == VXSIM_BRIDGE_PLAIN) out_.Printf(" revision %u", options.revision);
    out_.Printf(", %s input, %s clock\n", SourceName(options.source), options.realTime ? "real" : "virtual");
    out_.Printf(
        "# time in ms since the simulator reset; S start, Sr repeated start, P stop,\n"
        "# A acknowledged, N not acknowledged; device as 8-bit write address\n");
}

void TraceWriter::Note(uint64_t timeNs, const char *marker, const std::string &text) {
    out_.Printf("#%10.3f  %s %s\n", Ms(timeNs), marker, text.c_str());
}

// Merges two lists, each expected in time order; e moves forward only. Events at 100, 200 and 300
// ns with a transfer starting at 200 come out as 100, 200, the transfer, 300.
void TraceWriter::Write(const std::vector<VxSimEvent> &events, const std::vector<VxSimTransfer> &transfers) {
    size_t e = 0;
    for (const VxSimTransfer &t : transfers) {
        // The write that makes the start condition comes before the transfer.
        for (; e < events.size() && events[e].timeNs <= t.startNs; ++e) WriteEvent(events[e]);
        WriteTransfer(t);
    }
    for (; e < events.size(); ++e) WriteEvent(events[e]);
}

void TraceWriter::WriteTransfer(const VxSimTransfer &t) {
    // afterRestart_ outlives the call, so a transfer chained to the previous one opens with "Sr"
    // even when the two arrive in separate Write calls.
    std::string text = afterRestart_ ? "Sr" : "S";
    char cell[8];
    // count is not trusted to fit the stored bytes: the second bound stops at the end of the
    // array.
    for (unsigned i = 0; i < t.count && i < sizeof t.bytes; ++i) {
        snprintf(cell, sizeof cell, " %02x %c", t.bytes[i], t.acked[i] ? 'A' : 'N');
        text += cell;
    }
    text += t.endedBy == VXSIM_END_STOP ? " P" : t.endedBy == VXSIM_END_RESTART ? " Sr" : " ...";
    afterRestart_ = t.endedBy == VXSIM_END_RESTART;
    // The placeholder is four characters wide, like "0xba", to keep the columns aligned. Masking
    // bit 0 drops the read flag, so a first byte of 0xbb shows as 0xba.
    char device[8] = "-   ";
    if (t.count > 0) snprintf(device, sizeof device, "0x%02x", t.bytes[0] & 0xFE);
    out_.Printf(" %10.3f  %s  %s\n", Ms(t.startNs), device, text.c_str());
}

void TraceWriter::WriteEvent(const VxSimEvent &e) {
    // Handled ahead of the registers_ test, so fault lines appear even when register lines are
    // switched off.
    if (e.kind == VXSIM_EV_INJECTED) {
        const char *name = vxsim_fault_kind_name(static_cast<int>(e.addr));
        out_.Printf(" %10.3f  fault %s %s\n", Ms(e.timeNs), name != nullptr ? name : "?",
                    e.value ? "strikes" : "healed");
        return;
    }
    if (!registers_) return;
    switch (e.kind) {
    case VXSIM_EV_REG_WRITE:
        out_.Printf(" %10.3f  reg   +0x%02x %-12s <- 0x%08x\n", Ms(e.timeNs), e.addr, RegisterName(e.addr), e.value);
        break;
    case VXSIM_EV_PCI_WRITE:
        out_.Printf(" %10.3f  pci   +0x%02x %-12s <- 0x%08x\n", Ms(e.timeNs), e.addr, PciName(e.addr), e.value);
        break;
    case VXSIM_EV_COMMIT:
        out_.Printf(" %10.3f  commit indirect %u    <- 0x%08x\n", Ms(e.timeNs), e.addr, e.value);
        break;
    default: break;
    }
}

// ---- VCD -------------------------------------------------------------------------
// Two wires, "scl" (id c) and "sda" (id d). Changes closer than 1 us keep
// their order: each lands at least 1 us after the one before.

void VcdWriter::Header(uint64_t timeNs, uint32_t lines) {
    // Bit 0 is scl and bit 1 is sda. Header must precede Write, since Change compares against the
    // lines_ and lastUs_ set here.
    lines_ = lines & 3;
    lastUs_ = timeNs / 1000;
    out_.Printf(
        "$version vxtb %s $end\n"
        "$timescale 1 us $end\n"
        "$scope module bus $end\n"
        "$var wire 1 c scl $end\n"
        "$var wire 1 d sda $end\n"
        "$upscope $end\n"
        "$enddefinitions $end\n"
        "#%llu\n"
        "$dumpvars\n%uc\n%ud\n$end\n",
        VXTB_VERSION, static_cast<unsigned long long>(lastUs_), lines_ & 1, (lines_ >> 1) & 1);
}

void VcdWriter::Write(const std::vector<VxSimEvent> &events) {
    for (const VxSimEvent &e : events)
        if (e.kind == VXSIM_EV_LINES) Change(e.timeNs, e.value & 3);
}

void VcdWriter::Change(uint64_t timeNs, uint32_t lines) {
    if (lines == lines_) return;
    uint64_t us = timeNs / 1000;
    // With lastUs_ at 10, changes at 10400 and 10900 ns both truncate to 10 and are stamped 11 and
    // 12. After such a burst the stamps may run ahead of the real time until a longer gap lets
    // them catch up.
    if (us <= lastUs_) us = lastUs_ + 1;
    out_.Printf("#%llu\n", static_cast<unsigned long long>(us));
    // The XOR leaves only the bits that differ: going from 3 to 1 gives 2, so just "0d" is
    // written.
    if ((lines ^ lines_) & 1) out_.Printf("%uc\n", lines & 1);
    if ((lines ^ lines_) & 2) out_.Printf("%ud\n", (lines >> 1) & 1);
    lines_ = lines;
    lastUs_ = us;
}

// A last time stamp without a value change extends the final levels to the end of the recording;
// it too must lie after the last change.
void VcdWriter::Finish(uint64_t timeNs) {
    uint64_t us = timeNs / 1000;
    if (us <= lastUs_) us = lastUs_ + 1;
    out_.Printf("#%llu\n", static_cast<unsigned long long>(us));
}

}  // namespace vxtb
