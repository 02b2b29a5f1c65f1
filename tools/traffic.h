// vxtb: what the module did to the board. A call's I2C transactions and
// indirect commits as the commands print them (traffic.cpp), and the trace
// outputs of a run, decoded transfers as text and the lines as a VCD
// waveform (trace_out.cpp).
#ifndef VXTB_TRAFFIC_H
#define VXTB_TRAFFIC_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "board.h"

namespace vxtb {

// One line of the param and window outputs: "key:", padded to the width of
// "screenTarget:", then the text.
void KeyLine(const char *key, const char *format, ...) __attribute__((format(printf, 2, 3)));

// One line of a call's traffic: "i2c" or "commit", and its text.
struct TrafficLine {
    uint64_t timeNs;
    const char *key;
    std::string text;
};

// The last call's I2C transactions, one line each ("0xba reg 0x09 = 0x80",
// bursts as start register and byte count), when withI2c, and its indirect
// commits ("index 4 video control = 0x00000415"), in time order.
std::vector<TrafficLine> CallTraffic(const Board &board, bool withI2c);
// Prints them with KeyLine; a kind without any line prints "key: none".
void PrintTraffic(const std::vector<TrafficLine> &lines, bool withI2c);
// What an indirect register holds on this bridge variant: "hstart",
// "width/hstart" (probed), "video control".
const char *IndirectName(int32_t bridge, int32_t index);
// "0,0,768,576 (768 x 576)".
std::string RectText(const RECT &r);

// ---- Trace outputs (trace_out.cpp) ----------------------------------------------

// A text file the run writes (--trace, --vcd), or standard output for "-":
// every write checked, the first failure kept with its cause, so that a
// full disk is reported with the file's name instead of leaving it cut
// short unnoticed.
class TextOutput {
public:
    // The output closes file unless it is stdout; name is how messages call it.
    TextOutput(FILE *file, std::string name) : file_(file), name_(std::move(name)) {}
    ~TextOutput();
    TextOutput(const TextOutput &) = delete;
    TextOutput &operator=(const TextOutput &) = delete;
    void Printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Flushes and closes (standard output: flushes); false, with "cannot
    // write NAME: why", when any write or the close failed.
    bool Close();

private:
    FILE *file_;
    std::string name_;
    int error_ = 0;  // errno of the first failed write, 0: none
};

// The decoded bus activity as text, one line per transfer:
//   "    151.203  0xba  S ba A 09 A 80 A P"
class TraceWriter {
public:
    // The writer closes file unless it is stdout.
    TraceWriter(FILE *file, const std::string &name, bool registers) : out_(file, name), registers_(registers) {}
    void Header(const BoardOptions &options);
    void Note(uint64_t timeNs, const char *marker, const std::string &text);
    // New events and closed transfers, written merged in time order.
    void Write(const std::vector<VxSimEvent> &events, const std::vector<VxSimTransfer> &transfers);
    // TextOutput::Close.
    bool Close() { return out_.Close(); }

private:
    void WriteTransfer(const VxSimTransfer &t);
    void WriteEvent(const VxSimEvent &e);

    TextOutput out_;
    bool registers_;
    bool afterRestart_ = false;
};

// SCL and SDA as a value change dump, 1 us resolution.
class VcdWriter {
public:
    VcdWriter(FILE *file, const std::string &name) : out_(file, name) {}
    void Header(uint64_t timeNs, uint32_t lines);
    void Write(const std::vector<VxSimEvent> &events);
    void Finish(uint64_t timeNs);
    bool Close() { return out_.Close(); }

private:
    void Change(uint64_t timeNs, uint32_t lines);

    TextOutput out_;
    uint32_t lines_ = 3;
    uint64_t lastUs_ = 0;
};

}  // namespace vxtb

#endif
