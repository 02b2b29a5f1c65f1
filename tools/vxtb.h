// vxtb: drives a simulated board through the vxtb23 module, as a host would.
// Declarations shared by the command files.
#ifndef VXTB_TOOL_H
#define VXTB_TOOL_H

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "vxsim.h"
#include "vxtb23.h"

#ifndef VXTB_VERSION
#define VXTB_VERSION "0.1.0"
#endif

namespace vxtb {

// Exit status.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;  // bad arguments, or the board did not open
constexpr int kExitBus = 2;    // a bus check (--check-ack) failed
constexpr int kExitCapture = 2;  // a capture did not finish or its picture was not written
constexpr int kExitRefused = 3;  // the module refused a call (-1 unsupported, -2 refused)

// ---- Command line ------------------------------------------------------------

// Options that only some commands take (Command::options).
constexpr unsigned OPT_RANGE = 1u << 0;      // --range A-B
constexpr unsigned OPT_CHECK_ACK = 1u << 1;  // --check-ack
constexpr unsigned OPT_UPDATE = 1u << 2;     // --update
constexpr unsigned OPT_RECT = 1u << 3;       // --rect L,T,R,B
constexpr unsigned OPT_CAPTURE = 1u << 4;    // --input --format --scan-mode --irq --frames --strip --out
                                             // --picture --marker --continuous
constexpr unsigned OPT_7BIT = 1u << 5;       // --7bit

struct Command;

// One command of a run as written: its positional arguments and the
// command options given with it.
struct Invocation {
    const Command *command = nullptr;
    std::vector<std::string> args;
    std::string range;
    bool checkAck = false;
    bool update = false;
    std::string rect;
    // Capture options, as written; captureOption names the first one given.
    const char *captureOption = nullptr;
    std::string input, format, scanMode, frames, out;
    bool irq = false;
    bool strip = false;
    std::string picture, marker, continuous;
    bool sevenBit = false;  // DEVICE is a 7-bit address
    int line = 0;           // the script line it came from (vxtb run), 0: the command line
};

class Board;

struct Command {
    const char *name;     // "open", "i2c get"
    const char *args;     // "DEVICE REG"
    const char *summary;  // one line for the command list
    const char *details;  // the rest of its help
    unsigned options;     // OPT_* it accepts
    // Validates the arguments before the board is opened; on failure it has
    // printed the error and the caller prints the usage.
    bool (*check)(const Invocation &);
    int (*run)(Board &, const Invocation &);
    bool noBoard = false;  // runs alone, without the run's board (boards)
};

// The commands, defined in the cmd_*.cpp files.
extern const Command kOpenCommand;
extern const Command kI2cGetCommand;
extern const Command kI2cSetCommand;
extern const Command kI2cDumpCommand;
extern const Command kEepromReadCommand;
extern const Command kEepromWriteCommand;
extern const Command kEepromDumpCommand;
extern const Command kSignalCommand;
extern const Command kParamVideoCommand;
extern const Command kParamCaptureCommand;
extern const Command kWindowCommand;
extern const Command kCaptureCommand;
extern const Command kBoardsCommand;
extern const Command kRunCommand;

// One command line of a script (vxtb run): its words and line number.
struct ScriptLine {
    int number;
    std::vector<std::string> words;
};
// Reads a script ("-": standard input): one command a line, words split at
// blanks, '...' and "..." quote, '#' at the start of a word begins a comment.
// False with a message naming the line.
bool ReadScript(const std::string &path, std::vector<ScriptLine> &lines);

// Prints "Error: <text>" on stderr; returns false for use in check functions.
bool Fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Checks that the invocation has exactly the named positional arguments.
bool ExpectArgs(const Invocation &inv, std::initializer_list<const char *> names);

// A decimal or 0x hex integer with an optional sign, whole string. A
// leading 0 before more digits is refused: i2c-tools reads it as octal,
// most other tools as decimal.
bool ParseInteger(const std::string &text, int64_t &value);
// Why text is not an integer in [low, high] ("not a number", ...), or ""
// when it is one.
std::string NumberProblem(const std::string &text, int64_t low, int64_t high);
// Same, limited to [low, high].
bool ParseInRange(const std::string &text, int64_t low, int64_t high, int64_t &value);
// A 32-bit code: -2^31 .. 2^32-1, values above 2^31-1 wrap (0xffffffff is -1).
bool ParseCode(const std::string &text, int32_t &value);

// ---- The simulated board -----------------------------------------------------

struct BoardOptions {
    int32_t type = VX_TYPE_4102;
    int32_t bridge = VXSIM_BRIDGE_PLAIN;
    uint32_t revision = 4;
    bool eepromCodeGiven = false;
    int32_t eepromCode = 0;  // with eepromCodeGiven; otherwise the board type
    bool noEeprom = false;
    int source = VXSIM_SOURCE_625I;  // the video signal at the input
    bool realTime = false;
    std::string tracePath;
    bool traceRegs = false;
    std::string vcdPath;     // "-": standard output (also tracePath)
    bool traceOpen = false;  // the outputs include InitImageBoard
    std::vector<VxSimInjectedFault> faults;  // --fault, injected before InitImageBoard
    bool json = false;       // each command prints one JSON object instead of text
    bool trial = false;      // a trial open: no message when the module refuses the board
};

// --source: 625i 525i 750p 1125i none (false, with a message, otherwise).
bool ParseSource(const std::string &value, int &source);
// What sits at an 8-bit I2C address on some board of the family ("EEPROM",
// "decoder", "RGB digitizer", "video processor"), or nullptr.
const char *ChipName(int32_t device);
// The video standard a host sets for the input on this board type, or -1
// to keep the module's (cmd_capture.cpp).
int32_t StandardFor(int32_t type, int source);
// "625i", ..., "none".
const char *SourceName(int source);
// "625 lines, 50 fields/s, interlaced", or "no signal".
const char *SourceDescription(int source);

class TraceWriter;
class VcdWriter;

// One simulated board opened through InitImageBoard, and the trace outputs
// that record what the module did to it. Closing (the destructor) calls
// ExitImageBoard and completes the outputs.
class Board {
public:
    explicit Board(const BoardOptions &options);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Resets the simulator, creates the board, fills a zeroed host record and
    // calls InitImageBoard. False (with a message) when an output cannot be
    // created or the module refused the board.
    bool Open();

    BoardHandle *handle() const { return handle_; }
    const BoardInfo &info() const { return *info_; }
    // The host record, for the fields a host sets before a call.
    BoardInfo &record() { return *info_; }
    const BoardOptions &options() const { return options_; }
    int simId() const { return simId_; }

    // Simulated time InitImageBoard took.
    uint64_t openNs() const { return openNs_; }
    // What open read from REG_PROBE and REG_STATUS (false: not read).
    bool probeReadBack(uint32_t &value) const;
    bool statusReadBack(uint32_t &value) const;

    // Bracket one export call: a note in the trace before and after, and
    // the decoded transfers of the call kept for CallAcked.
    void BeginCall(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void EndCall(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // True when the last call addressed a device and every address byte it
    // sent was acknowledged.
    bool CallAcked() const;
    // What the last call did: its decoded I2C transfers and the indirect
    // register commits of the bridge.
    const std::vector<VxSimTransfer> &callTransfers() const { return callTransfers_; }
    const std::vector<VxSimCommit> &callCommits() const { return callCommits_; }
    // The first value the last call read from a bridge register (offset from
    // the register base); false when it read none.
    bool callFirstRead(uint32_t offset, uint32_t &value) const;

private:
    bool OpenRead(uint32_t offset, uint32_t &value) const;  // last read of a register during open
    void StartRecording();
    void Drain(bool final);
    void Close();

    BoardOptions options_;
    std::unique_ptr<BoardInfo> info_;
    BoardHandle *handle_ = nullptr;
    int simId_ = -1;
    uint64_t openNs_ = 0;
    std::vector<VxSimEvent> openReads_;  // register reads during open
    bool recording_ = false;  // the outputs take what the simulator records
    size_t eventsSeen_ = 0;
    size_t transfersSeen_ = 0;
    size_t callFirstTransfer_ = 0;
    std::vector<VxSimTransfer> callTransfers_;
    size_t callFirstCommit_ = 0;
    std::vector<VxSimCommit> callCommits_;
    size_t callFirstEvent_ = 0;
    std::vector<VxSimEvent> callReads_;  // register reads of the last call
    std::unique_ptr<TraceWriter> trace_;
    std::unique_ptr<VcdWriter> vcd_;
};

// ---- What a call did (traffic.cpp) -----------------------------------------------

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

// ---- Outputs --------------------------------------------------------------------

// The decoded bus activity as text, one line per transfer:
//   "    151.203  0xba  S ba A 09 A 80 A P"
class TraceWriter {
public:
    // The writer closes file unless it is stdout.
    TraceWriter(FILE *file, bool registers) : file_(file), registers_(registers) {}
    ~TraceWriter();
    void Header(const BoardOptions &options);
    void Note(uint64_t timeNs, const char *marker, const std::string &text);
    // New events and closed transfers, written merged in time order.
    void Write(const std::vector<VxSimEvent> &events, const std::vector<VxSimTransfer> &transfers);

private:
    void WriteTransfer(const VxSimTransfer &t);
    void WriteEvent(const VxSimEvent &e);

    FILE *file_;
    bool registers_;
    bool afterRestart_ = false;
};

// A captured picture as PNG rows: 8-bit RGB, 8-bit grey or 16-bit grey.
struct Picture {
    enum Kind { kRgb8, kGrey8, kGrey16 };
    Kind kind = kRgb8;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rows;  // height rows of width pixels, packed; 16-bit samples big-endian
};

// The kind a captured layout converts to: 3 and 4 bytes per pixel (B,G,R and
// B,G,R,x) RGB, 1 byte grey, 2 bytes (10 bits in 16) 16-bit grey.
Picture::Kind PictureKindFor(uint32_t bytesPerPixel);
// Appends lines of a frame slot in host memory (pitch bytes apart) to the
// picture's rows, converting the layout; the picture's width and kind must
// be set.
void AppendLines(Picture &picture, const uint8_t *first, int32_t pitch, uint32_t lines, uint32_t bytesPerPixel);
// The zlib level of the PNG files written from now on (1 fastest .. 9).
void SetPngLevel(int level);
// Sets the encoder up for pictures of this kind at the current level; after
// it, WritePng calls for pictures of that kind may run on several threads.
void PreparePng(Picture::Kind kind);
// Writes the picture as a PNG file; false with a message.
bool WritePng(const std::string &path, const Picture &picture);

// A YUV4MPEG2 stream to a file or, for "-", standard output (which the
// rest of the command's output then leaves for standard error).
class Y4mWriter {
public:
    Y4mWriter() = default;
    ~Y4mWriter();
    Y4mWriter(const Y4mWriter &) = delete;
    Y4mWriter &operator=(const Y4mWriter &) = delete;
    bool Open(const std::string &path);
    // interlace: 'p' progressive, 't' top field first, 'b' bottom first.
    bool Header(uint32_t width, uint32_t height, uint32_t rateNum, uint32_t rateDen, char interlace);
    // One frame of the header's size, converted to 4:2:0.
    bool Frame(const Picture &picture);
    bool Close();

private:
    bool Check(bool ok);

    std::string path_;
    FILE *file_ = nullptr;
    uint32_t width_ = 0, height_ = 0;
    std::vector<uint8_t> planes_;
    bool failed_ = false;
};

// --picture: the image file's size (false with a message when it is not an
// image stb_image reads), and the image as 8-bit R,G,B rows scaled to
// width x height.
bool ProbePicture(const std::string &path, int &width, int &height);
bool LoadPicture(const std::string &path, uint32_t width, uint32_t height, std::vector<uint8_t> &rgb);

// SCL and SDA as a value change dump, 1 us resolution.
class VcdWriter {
public:
    explicit VcdWriter(FILE *file) : file_(file) {}
    ~VcdWriter();
    void Header(uint64_t timeNs, uint32_t lines);
    void Write(const std::vector<VxSimEvent> &events);
    void Finish(uint64_t timeNs);

private:
    void Change(uint64_t timeNs, uint32_t lines);

    FILE *file_;
    uint32_t lines_ = 3;
    uint64_t lastUs_ = 0;
};

}  // namespace vxtb

#endif
