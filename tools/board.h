// vxtb: the board session. One simulated board opened through the module,
// the options it is made with, and what the tool knows of the sources and
// chips of the family.
#ifndef VXTB_BOARD_H
#define VXTB_BOARD_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vxsim.h"
#include "vxtb23.h"

namespace vxtb {

// The board types of the family, as the simulator builds them
// (vxsim_board_type), and their codes as a list: "4101 4102 ...".
std::vector<int32_t> BoardTypes();
std::string BoardTypeList();
// What the simulator's board of this type is (vxsim_board_type_find).
const VxSimBoardType &TypeOf(int32_t type);

// The buffer formats a capture may ask (capture --format), by their
// CP_BUFFER_FORMAT value.
struct CaptureFormat {
    const char *name;
    int32_t code;
};
inline constexpr CaptureFormat kCaptureFormats[] = {{"rgb24", 1}, {"rgb32", 4}, {"gray8", 14}, {"gray10", 15}};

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
    std::string vcdPath;                     // "-": standard output (also tracePath)
    bool traceOpen = false;                  // the outputs include InitImageBoard
    std::vector<VxSimInjectedFault> faults;  // --fault, injected before InitImageBoard
    bool json = false;                       // each command prints one JSON object instead of text
    bool trial = false;                      // a trial open: no message when the module refuses the board
    std::string device;                      // --device: "" or "sim" the simulator, "pci:ADDRESS" a VFIO board
    bool Real() const { return device == "pci" || device.compare(0, 4, "pci:") == 0; }
};

// Host memory the board's DMA engine may write, with the bus address the
// host puts in its record: registered with the simulator, or mapped for a
// VFIO board (vxvfio_dma_alloc), for as long as it lives.
class DmaBuffer {
public:
    DmaBuffer() = default;
    ~DmaBuffer();
    DmaBuffer(const DmaBuffer &) = delete;
    DmaBuffer &operator=(const DmaBuffer &) = delete;
    // Zeroed memory of `bytes`; false (with a message) when it cannot be had.
    bool Allocate(const class Board &board, size_t bytes);
    uint8_t *data() const { return memory_; }
    uint32_t bus() const { return bus_; }

private:
    uint8_t *memory_ = nullptr;
    uint32_t bus_ = 0;
    uint32_t bytes_ = 0;
    int vfioBoard_ = -1;
    std::unique_ptr<uint8_t[]> owned_;
};

// The host's clock as the board's platform keeps it: the simulator's
// (virtual or real), or the VFIO platform's (its tick and waits).
uint64_t HostNowNs(const class Board &board);
void HostWaitNs(const class Board &board, uint64_t ns);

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

// --fault (tools/faults.cpp): why a fault's text is refused, part by part
// (false, with the message), before the simulator's parser reads it; a
// chip-absent or chip-nack fault for a chip the board type does not carry;
// and vxtb help faults.
bool CheckFaultText(const std::string &text);
bool CheckFaultChips(const BoardOptions &options);
void PrintFaultsHelp();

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

    // Closes the board (ExitImageBoard) and completes the trace outputs;
    // false, each failure reported with its file's name, when an output
    // could not be written in full.
    bool Finish();

    BoardHandle *handle() const { return handle_; }
    const BoardInfo &info() const { return *info_; }
    // The host record, for the fields a host sets before a call.
    BoardInfo &record() { return *info_; }
    const BoardOptions &options() const { return options_; }
    int simId() const { return simId_; }
    // A board reached through VFIO (--device pci:...), not the simulator.
    bool real() const { return vfioId_ >= 0; }
    int vfioId() const { return vfioId_; }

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
    bool Close();
    bool OpenVfio();

    BoardOptions options_;
    int vfioId_ = -1;
    std::unique_ptr<BoardInfo> info_;
    BoardHandle *handle_ = nullptr;
    int simId_ = -1;
    uint64_t openNs_ = 0;
    std::vector<VxSimEvent> openReads_;  // register reads during open
    bool recording_ = false;             // the outputs take what the simulator records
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

}  // namespace vxtb

#endif
