// The simulated board: created in the simulator, opened through the module
// exactly as a host opens a real one, closed with ExitImageBoard.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "board.h"
#include "options.h"
#include "traffic.h"
#include "vxbus.h"
#ifndef _WIN32
#include "vxvfio.h"
#endif

namespace vxtb {
namespace {

// Runs one board session, on the simulator or on a VFIO device, from options to closing. Open sets
// up the platform and calls InitImageBoard; after that, each export call is bracketed by BeginCall
// and EndCall, which mark positions in the simulator's growing logs and copy out what was added
// between them. Drain feeds the same logs to the trace and VCD writers through its own cursors, so
// answering a command and recording it do not disturb each other. Close undoes Open and reports
// whether the outputs were written.
struct SourceEntry {
    int source;
    const char *name;
    const char *description;
};
const SourceEntry kSources[] = {
    {VXSIM_SOURCE_625I, "625i", "625 lines, 50 fields/s, interlaced"},
    {VXSIM_SOURCE_525I, "525i", "525 lines, 60 fields/s, interlaced"},
    {VXSIM_SOURCE_750P, "750p", "750 lines, 60 frames/s, progressive"},
    {VXSIM_SOURCE_1125I, "1125i", "1125 lines, 60 fields/s, interlaced"},
    {VXSIM_SOURCE_NONE, "none", "no signal"},
};

const SourceEntry *FindSource(int source) {
    for (const SourceEntry &e : kSources)
        if (e.source == source) return &e;
    return nullptr;
}

// Text past 255 characters is cut, since vsnprintf never writes beyond the buffer. The caller
// keeps ownership of the va_list and must end it.
std::string Format(const char *format, va_list ap) {
    char text[256];
    vsnprintf(text, sizeof text, format, ap);
    return text;
}

// Copies the tail of a log from index first, where count is its present length: first 9 and count
// 12 give entries 9 to 11. The comparison comes before the subtraction because size_t would wrap
// to a huge size if first were past the end.
template <typename T>
std::vector<T> ReadFrom(size_t first, size_t count, size_t (*read)(size_t, T *, size_t)) {
    std::vector<T> out(count > first ? count - first : 0);
    if (!out.empty()) read(first, out.data(), out.size());
    return out;
}

std::vector<VxSimEvent> EventsFrom(size_t first) {
    return ReadFrom<VxSimEvent>(first, vxsim_trace_count(), vxsim_trace_read);
}

std::vector<VxSimTransfer> TransfersFrom(size_t first) {
    return ReadFrom<VxSimTransfer>(first, vxsim_transfer_count(), vxsim_transfer_read);
}

// Commits are kept per board, so their reader does not fit ReadFrom; a call with no buffer asks
// only for the total.
std::vector<VxSimCommit> CommitsFrom(int board, size_t first) {
    const size_t count = vxsim_bridge_commits(board, 0, nullptr, 0);
    std::vector<VxSimCommit> out(count > first ? count - first : 0);
    if (!out.empty()) vxsim_bridge_commits(board, first, out.data(), out.size());
    return out;
}

// "-" is standard output.
FILE *CreateOutput(const std::string &path) {
    if (path == "-") return stdout;
    FILE *file = fopen(path.c_str(), "w");
    if (file == nullptr) Fail("cannot write %s: %s", path.c_str(), strerror(errno));
    return file;
}

// How messages name an output.
std::string OutputName(const std::string &path) { return path == "-" ? "standard output" : path; }

}  // namespace

bool ParseSource(const std::string &value, int &source) {
    // The match is exact and case-sensitive, and source keeps its old value when nothing matches.
    for (const SourceEntry &e : kSources)
        if (value == e.name) {
            source = e.source;
            return true;
        }
    return Fail("Source invalid! (--source %s; one of 625i 525i 750p 1125i none)", value.c_str());
}

std::vector<int32_t> BoardTypes() {
    std::vector<int32_t> out;
    for (int i = 0; vxsim_board_type(i) != nullptr; ++i) out.push_back(vxsim_board_type(i)->code);
    return out;
}

std::string BoardTypeList() {
    std::string out;
    for (int32_t type : BoardTypes()) out += (out.empty() ? "" : " ") + std::to_string(type);
    return out;
}

// The lookup's result is dereferenced unchecked, so type must be a code the simulator knows.
const VxSimBoardType &TypeOf(int32_t type) { return *vxsim_board_type_find(type); }

// Addresses are in 8-bit write form, so 0xA0 stands for 7-bit address 0x50. A read address such as
// 0xA1 matches nothing and gives nullptr; callers clear the low bit first if they have one.
const char *ChipName(int32_t device) {
    switch (device) {
    case 0xA0: return "EEPROM";
    case 0xBA: return "decoder";
    case 0x40: return "decoder";
    case 0x98: return "RGB digitizer";
    case 0xC0: return "video processor";
    default: return nullptr;
    }
}

const char *SourceName(int source) {
    const SourceEntry *e = FindSource(source);
    return e != nullptr ? e->name : "?";
}

const char *SourceDescription(int source) {
    const SourceEntry *e = FindSource(source);
    return e != nullptr ? e->description : "?";
}

Board::Board(const BoardOptions &options) : options_(options) {}

// The result is lost here, so a caller that must know whether the outputs were written calls
// Finish first. The second Close then finds nothing open and does nothing.
Board::~Board() { Close(); }

bool Board::Finish() { return Close(); }

// A board behind vfio-pci: opened by its PCI address, the host's record
// filled by the platform, the board type the host's (--board).
bool Board::OpenVfio() {
#ifdef _WIN32
    return Fail("--device %s: VFIO is Linux's; the Windows build drives the simulator", options_.device.c_str());
#else
    // From here real() is true, and Close releases the device even if a later step fails.
    vfioId_ = vxvfio_board_open(options_.device.c_str());
    if (vfioId_ < 0) return Fail("%s", vxvfio_error());
    info_.reset(new BoardInfo);
    memset(info_.get(), 0, sizeof(BoardInfo));
    info_->boardType = options_.type;
    if (vxvfio_board_fill_info(vfioId_, info_.get()) != 0) return Fail("%s", vxvfio_error());
    const uint32_t start = GetTickCountVx();
    handle_ = InitImageBoard(info_.get());
    // Ticks are milliseconds: a difference of 12 becomes 12,000,000 ns, so openNs_ moves in
    // whole-millisecond steps.
    openNs_ = uint64_t(GetTickCountVx() - start) * 1000000u;
    if (handle_ == nullptr) {
        if (options_.trial) return false;
        return Fail("InitImageBoard returned NULL: board type %d at %s", options_.type, options_.device.c_str());
    }
    info_->ownerHandle = handle_;
    return true;
#endif
}

bool Board::Open() {
    // A VFIO board leaves before any writer is created, so the trace and VCD options produce no
    // output for it.
    if (options_.Real()) return OpenVfio();
    if (!options_.tracePath.empty()) {
        FILE *file = CreateOutput(options_.tracePath);
        if (file == nullptr) return false;
        trace_.reset(new TraceWriter(file, OutputName(options_.tracePath), options_.traceRegs));
    }
    if (!options_.vcdPath.empty()) {
        FILE *file = CreateOutput(options_.vcdPath);
        if (file == nullptr) return false;
        vcd_.reset(new VcdWriter(file, OutputName(options_.vcdPath)));
    }

    vxsim_reset();
    vxsim_trace_enable(1);  // the commands' answers and --trace, --vcd read it
    if (options_.realTime) vxsim_set_clock_mode(VXSIM_CLOCK_REAL);
    vxsim_trace_lines(vcd_ ? 1 : 0);

    VxSimBoardConfig config;
    vxsim_board_config_default(&config);
    config.boardType = options_.type;
    config.bridge = options_.bridge;
    config.revision = options_.revision;
    // The separate flag lets a code of 0 be asked for, which the default value of eepromCode alone
    // could not express.
    config.eepromTypeCode = options_.eepromCodeGiven ? options_.eepromCode : options_.type;
    config.noEeprom = options_.noEeprom ? 1 : 0;
    simId_ = vxsim_board_create(&config);
    if (simId_ < 0) return Fail("the simulator did not create board type %d", options_.type);
    vxsim_video_set_source(simId_, options_.source);
    for (const VxSimInjectedFault &f : options_.faults)
        if (vxsim_fault_inject(simId_, &f) < 0)
            return Fail("the simulator did not take fault %s", vxsim_fault_kind_name(f.kind));

    info_.reset(new BoardInfo);
    memset(info_.get(), 0, sizeof(BoardInfo));
    vxsim_board_fill_info(simId_, info_.get());

    if (trace_) trace_->Header(options_);
    // Recording must start before BeginCall for the call's note and events to reach the outputs.
    // Without traceOpen, the bracket below still collects the call's data but writes nothing.
    if (options_.traceOpen) StartRecording();

    BeginCall("InitImageBoard");
    const size_t firstEvent = vxsim_trace_count();
    const uint64_t start = vxsim_now_ns();
    handle_ = InitImageBoard(info_.get());
    openNs_ = vxsim_now_ns() - start;
    // Kept apart from callReads_, which the next EndCall replaces, so the values read during open
    // stay available for the whole session.
    for (const VxSimEvent &e : EventsFrom(firstEvent))
        if (e.kind == VXSIM_EV_REG_READ) openReads_.push_back(e);
    EndCall("%s", handle_ != nullptr ? "handle" : "NULL");
    if (!recording_) {
        StartRecording();
        if (trace_) trace_->Note(vxsim_now_ns(), "note", "InitImageBoard done, not recorded (--trace-open)");
    }

    // Checked only after EndCall, so a recorded trace shows the NULL answer. simId_ stays set, and
    // Close still completes the outputs.
    if (handle_ == nullptr) {
        if (options_.trial) return false;
        if (options_.bridge == VXSIM_BRIDGE_PROBED)
            return Fail("InitImageBoard returned NULL: board type %d, probed bridge", options_.type);
        return Fail("InitImageBoard returned NULL: board type %d, plain bridge revision %u", options_.type,
                    options_.revision);
    }
    info_->ownerHandle = handle_;
    return true;
}

bool Board::OpenRead(uint32_t offset, uint32_t &value) const {
    bool found = false;
    // The scan runs on after a match so that the last read wins: reads of 1 and then 3 give 3.
    // callFirstRead stops at the first instead.
    for (const VxSimEvent &e : openReads_)
        if (e.addr == offset) {
            value = e.value;
            found = true;
        }
    return found;
}

bool Board::probeReadBack(uint32_t &value) const { return OpenRead(VXSIM_REG_PROBE, value); }
bool Board::statusReadBack(uint32_t &value) const { return OpenRead(VXSIM_REG_STATUS, value); }

// The outputs start here: what came before is not written.
void Board::StartRecording() {
    // Moving both cursors to the present ends of the logs is what leaves earlier activity out of
    // the outputs.
    eventsSeen_ = vxsim_trace_count();
    transfersSeen_ = vxsim_transfer_count();
    if (vcd_) vcd_->Header(vxsim_now_ns(), vxsim_bus_lines(simId_));
    recording_ = true;
}

void Board::BeginCall(const char *format, ...) {
    // Writes activity from between calls first, so it lands ahead of this call's note. The marks
    // below are taken even without a trace, because CallAcked and callFirstRead depend on them.
    // There is one set of marks, so brackets cannot nest.
    Drain(false);
    callFirstTransfer_ = vxsim_transfer_count();
    callFirstCommit_ = vxsim_bridge_commits(simId_, 0, nullptr, 0);
    callFirstEvent_ = vxsim_trace_count();
    if (!trace_ || !recording_) return;
    va_list ap;
    va_start(ap, format);
    trace_->Note(vxsim_now_ns(), "call", Format(format, ap));
    va_end(ap);
}

void Board::EndCall(const char *format, ...) {
    callTransfers_ = TransfersFrom(callFirstTransfer_);
    callCommits_ = CommitsFrom(simId_, callFirstCommit_);
    callReads_.clear();
    for (const VxSimEvent &e : EventsFrom(callFirstEvent_))
        if (e.kind == VXSIM_EV_REG_READ && e.board == simId_) callReads_.push_back(e);
    // Drained before the return note, so the call's own events stand between its two notes.
    Drain(false);
    if (!trace_ || !recording_) return;
    va_list ap;
    va_start(ap, format);
    trace_->Note(vxsim_now_ns(), "ret ", Format(format, ap));
    va_end(ap);
}

bool Board::callFirstRead(uint32_t offset, uint32_t &value) const {
    for (const VxSimEvent &e : callReads_)
        if (e.addr == offset) {
            value = e.value;
            return true;
        }
    return false;
}

bool Board::CallAcked() const {
    if (real()) return true;  // the module reports no acknowledge: its answer stands
    bool addressed = false;
    for (const VxSimTransfer &t : callTransfers_) {
        if (t.count == 0) continue;  // a start at once followed by a stop
        // Entry 0 is the address byte. A data byte refused later in the transfer does not change
        // the answer.
        if (!t.acked[0]) return false;
        addressed = true;
    }
    // Still false when the call made no transfers, or only empty ones.
    return addressed;
}

// Writes what the simulator recorded since the last drain. Transfers are
// written once closed, the last one still open only at the end.
void Board::Drain(bool final) {
    if (!recording_) return;
    std::vector<VxSimEvent> events = EventsFrom(eventsSeen_);
    eventsSeen_ += events.size();
    std::vector<VxSimTransfer> transfers = TransfersFrom(transfersSeen_);
    if (!final) {
        // Stops at the first open transfer to keep the order. With five new transfers and the
        // fourth open, three are written and the cursor advances by three, so the next drain
        // starts again at the fourth. Events are not held back this way.
        size_t closed = 0;
        while (closed < transfers.size() && transfers[closed].endedBy != VXSIM_END_OPEN) ++closed;
        transfers.resize(closed);
    }
    transfersSeen_ += transfers.size();
    if (trace_) trace_->Write(events, transfers);
    if (vcd_) vcd_->Write(events);
}

bool Board::Close() {
    // The module is closed while its board still exists, and inside a bracket so the trace shows
    // what closing did. Clearing the handle, and the ids further down, makes a repeated Close
    // harmless.
    if (handle_ != nullptr) {
        BeginCall("ExitImageBoard");
        const int32_t result = ExitImageBoard(handle_);
        EndCall("%d", result);
        handle_ = nullptr;
    }
#ifndef _WIN32
    if (vfioId_ >= 0) {
        vxvfio_board_close(vfioId_);
        vfioId_ = -1;
        for (size_t i = 0; i < vxsim_fault_count(); ++i) {  // a simulated kernel's board
            char text[512];
            vxsim_fault_text(i, text, sizeof text);
            fprintf(stderr, "vxtb: simulator fault: %s\n", text);
        }
        return true;
    }
#endif
    if (simId_ < 0) return true;
    // The final drain also writes a transfer that is still open, as no later drain will pick it
    // up.
    Drain(true);
    if (vcd_ && recording_) vcd_->Finish(vxsim_now_ns());
    FlushStdout();
    for (size_t i = 0; i < vxsim_fault_count(); ++i) {
        char text[512];
        vxsim_fault_text(i, text, sizeof text);
        fprintf(stderr, "vxtb: simulator fault: %s\n", text);
        // Fault notes have to go in before the trace is closed below.
        if (trace_) trace_->Note(vxsim_now_ns(), "fault", text);
    }
    bool written = true;
    // Both writers are closed even if the first fails, so each can report its own failure.
    if (trace_ && !trace_->Close()) written = false;
    if (vcd_ && !vcd_->Close()) written = false;
    trace_.reset();
    vcd_.reset();
    simId_ = -1;
    return written;
}

DmaBuffer::~DmaBuffer() {
#ifndef _WIN32
    if (vfioBoard_ >= 0) {
        VxVfioDma d = {memory_, bus_, bytes_};
        if (vxvfio_dma_free(vfioBoard_, &d) != 0) fprintf(stderr, "vxtb: %s\n", vxvfio_error());
        return;
    }
#endif
    // Unregistered here because the destructor body runs before owned_ frees the memory, so the
    // simulator never holds a freed buffer.
    if (owned_) vxsim_host_buffer_remove(memory_);
}

bool DmaBuffer::Allocate(const Board &board, size_t bytes) {
    // Also guards the narrowing casts below: 4,294,967,296 bytes would otherwise become 0.
    if (bytes > UINT32_MAX)
        return Fail("a buffer of %llu bytes is past the 32-bit bus", static_cast<unsigned long long>(bytes));
#ifndef _WIN32
    if (board.real()) {
        VxVfioDma d = {};
        if (vxvfio_dma_alloc(board.vfioId(), static_cast<uint32_t>(bytes), &d) != 0) return Fail("%s", vxvfio_error());
        memory_ = static_cast<uint8_t *>(d.memory);
        bus_ = d.busAddress;
        bytes_ = d.bytes;
        vfioBoard_ = board.vfioId();
        return true;
    }
#endif
    // The trailing parentheses zero the array; without them its contents would be indeterminate.
    owned_.reset(new uint8_t[bytes]());
    memory_ = owned_.get();
    bytes_ = static_cast<uint32_t>(bytes);
    if (vxsim_host_buffer_add(memory_, bytes_) != 0) {
        // With owned_ empty, the destructor does not try to remove a buffer that was never
        // registered.
        owned_.reset();
        return Fail("the simulator did not register %llu bytes of host memory", static_cast<unsigned long long>(bytes));
    }
    bus_ = vxsim_bus_address(memory_);
    return true;
}

uint64_t HostNowNs(const Board &board) {
    if (board.real()) return uint64_t(GetTickCountVx()) * 1000000u;
    return vxsim_now_ns();
}

void HostWaitNs(const Board &board, uint64_t ns) {
    if (board.real()) {
        // Rounds up so the wait is not shorter than asked: 1,500 ns becomes 2 microseconds, and 0
        // stays 0.
        SleepMicro(static_cast<uint32_t>((ns + 999) / 1000));
        return;
    }
    vxsim_advance_ns(ns);
}

}  // namespace vxtb
