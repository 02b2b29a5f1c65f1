// vxtbsrc's board session: one board opened through the module as a host
// opens it, the picture it delivers for a standard, buffer format and scan
// mode (or why it cannot deliver one), and one continuous capture that runs
// on into a ring of frame slots in host memory.
//
// The board is the simulator's, or a board behind vfio-pci reached through
// the VFIO platform (Settings::device). The module in a process is bound to
// one platform when the process loads: the simulator's, unless the VFIO
// platform (libvxbus-vfio.so, or the fake kernel that brings it) is
// preloaded; Open refuses a device the process's module cannot reach.
//
// The ring: the bridge's engine captures continuously, writing each field
// where its address registers point when the field ends. As soon as a buffer
// (a frame, or in scan modes 0 and 2 a field) is in memory, the host aims
// the running engine at the next free slot (CaptureSingleTo on a running
// continuous capture re-aims it and leaves it running), within the field
// period the engine spends receiving the next field: no source frame is
// missed and the engine is never started again. A slot the application has
// not yet taken is overwritten only when no slot is free; the markers in the
// lines then tell which frames were lost. On the real clock a thread of the
// session does the re-aiming, the only caller of the module while the
// capture runs; on the virtual clock the caller's waits do it.
//
// When a buffer is in memory: the simulator's engine counts what it has
// written, exactly, whatever it wrote (so that a fault that writes part of
// a frame shows as an incomplete frame). A real board tells nothing of the
// sort while it captures continuously (GetCaptureStatus answers -1 all
// along, and its field parity shows neither on progressive signals nor on
// the probed bridge of the HD boards), so on a VFIO board the host watches
// its own memory: before the engine is aimed at a slot, the slot's last
// picture row (the last line the engine writes there: the second field's
// in the interleaved modes, every field's in modes 0 and 2) is filled with
// a sentinel, and the buffer is in memory once that row no longer holds
// it. The sentinel is pseudo-random bytes, with the bits a board never
// writes set where the layout has them (the fourth byte of 32-bit pixels,
// bits 10..15 of 10-bit grey), so that no picture matches it. The host
// counts the buffers itself, on the platform's millisecond tick: a
// landing later than one buffer period after the one before means the
// engine wrote that slot again meanwhile; that slot's buffer is dropped and
// the buffers between are counted lost. How many lines a field of a VFIO
// board fills below the window's start is found the same way, by a short
// capture into a slot of sentinels when the board's pictures are planned.
#ifndef VXTB_GST_CAPTURE_H
#define VXTB_GST_CAPTURE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vxsim.h"
#include "vxtb23.h"
#include "vxvfio.h"

namespace vxgst {

// The buffer formats of the module, with the layout each gives in memory.
struct Format {
    const char *name;  // the module's: rgb24 rgb32 gray8 gray10
    int32_t code;      // CP_BUFFER_FORMAT
    const char *caps;  // GStreamer's name for the layout
    uint32_t bytesPerPixel;
};
extern const Format kFormats[4];
const Format *FormatByCaps(const std::string &caps);
const Format *FormatByName(const std::string &name);

// The signals the simulated input carries.
struct Source {
    int code;  // VXSIM_SOURCE_*
    const char *name;
    int32_t width, height;
    int32_t lineTotal, frameTotal;
    bool interlaced;
    uint32_t fieldsPerSecond;
};
const Source *SourceByName(const std::string &name);
const Source *SourceByCode(int code);

struct Settings {
    int32_t type = VX_TYPE_4102;
    int32_t bridge = VXSIM_BRIDGE_PLAIN;
    int source = VXSIM_SOURCE_625I;
    int32_t input = -1;                                                 // VP_INPUT_SOURCE; -1 keeps the board's default
    int32_t scanMode = -1;                                              // CP_SCAN_MODE; -1 keeps the board's default
    int32_t brightness = -1, contrast = -1, hue = -1, saturation = -1;  // -1: the default
    bool realClock = false;
    std::vector<VxSimInjectedFault> faults;  // struck on the board before it opens
    uint32_t slots = 6;
    std::string device;  // "" the simulator's board; else the PCI address of a board behind vfio-pci
};

// Rows of a frame slot that hold picture, in picture order.
struct Segment {
    uint32_t firstRow, rowStride, rows;
};

// What the board delivers for one buffer format, or why it cannot.
struct Picture {
    const Format *format = nullptr;
    std::string refusal;   // "" when it delivers
    std::string narrowed;  // why the picture is narrower than the signal's ("" when it is not)
    int32_t width = 0;
    uint32_t rows = 0;      // picture rows per buffer
    uint32_t slotRows = 0;  // rows of a frame slot
    int32_t pitch = 0;      // bytes of a slot row
    std::vector<Segment> segments;
    bool interleaved = false;            // the two fields of an interlaced frame on alternate rows, field 0 on top
    bool fieldPerBuffer = false;         // each buffer one field (scan modes 0 and 2)
    uint32_t unitsPerBuffer = 1;         // source frames (progressive) or fields/frames of the offsets per buffer
    uint32_t rateNum = 25, rateDen = 1;  // buffers per second
    uint64_t periodNs = 0;               // one buffer's duration
};

class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Creates the simulated board and opens it through the module, sets the
    // standard, input, picture parameters and scan mode. False with error_.
    bool Open(const Settings &settings);
    void Close();
    bool Locked();
    // What each buffer format gives on this board (refusal set for those it
    // cannot give). Leaves the board in no particular format.
    std::vector<Picture> Pictures();
    // Sets the format on the board and plans the ring; false with error_.
    bool Prepare(const Format &format);
    // Starts the capture into the ring's first slot (and the thread that
    // re-aims it on the real clock). False with error_.
    bool Start();
    void Stop();

    // The oldest slot that holds a finished buffer, taken from the ring
    // until Release; -1 when none came within timeoutNs (simulated time on
    // the virtual clock, real time on the real one) or *cancel became true.
    int Take(uint64_t timeoutNs, const std::atomic<bool> *cancel);
    void Release(int slot);
    const uint8_t *Slot(int slot) const;
    // The buffer number of a slot Take returned on a VFIO board: source
    // frames (fields where a buffer is one field) from the first buffer.
    uint64_t SlotUnit(int slot) const { return units_[static_cast<size_t>(slot)]; }
    // The board's clock: simulated time, or the platform's tick on a VFIO board.
    uint64_t NowNs() const;
    bool real() const { return vfio_ >= 0; }

    const Picture &picture() const { return picture_; }
    const Source &source() const { return *source_; }
    const Settings &settings() const { return settings_; }
    int simId() const { return sim_; }
    const BoardInfo &info() const { return *info_; }
    size_t faultsSeen() const { return faultsSeen_; }
    // The simulator's faults since the last call, as text ("" for none).
    std::string NewFaults();
    const std::string &error() const { return error_; }

private:
    enum SlotState { kFree, kWriting, kReady, kHeld };
    bool Fail(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool OpenVfio();
    bool Configure();
    void FreeRing();
    void PlanSentinel();
    Picture Fit(const Format &format);
    Picture FitWindow(const Format &format, bool narrow);
    static uint32_t FieldLines(const Picture &p);
    bool Probe(const Picture &p, uint32_t *lines);
    uint32_t EngineCount() const;
    void Mark(uint32_t slot);
    bool Landed(uint32_t slot) const;
    uint32_t Units();  // with lock_ held: buffers the engine has finished since the last step
    bool Aim(uint32_t slot);
    void Step();  // with lock_ held
    void Wait() const;
    void Run();  // the real clock's re-aiming thread

    Settings settings_;
    const Source *source_ = nullptr;
    BoardInfo *info_ = nullptr;
    BoardHandle *handle_ = nullptr;
    int sim_ = -1;
    int vfio_ = -1;       // the board's id on the VFIO platform
    VxVfioDma dma_ = {};  // the ring there
    std::vector<uint8_t> sentinel_;
    std::vector<uint32_t> sentinelRows_;
    uint32_t probedLines_[4] = {};  // a VFIO board's lines a field, by format (0: the picture's own)
    std::vector<uint64_t> units_;   // each slot's buffer number (VFIO board)
    uint64_t nextUnit_ = 0;         // the number of the buffer the engine is writing
    bool landedOnce_ = false;
    uint32_t lastLandMs_ = 0;
    mutable uint32_t lastTick_ = 0;
    mutable uint64_t tickNs_ = 0;
    bool owner_ = false;  // this session counts in the simulator's users
    Picture picture_;
    uint8_t *ring_ = nullptr;
    size_t ringBytes_ = 0;
    uint64_t slotBytes_ = 0;
    bool capturing_ = false;
    size_t faultsSeen_ = 0;
    std::string error_;

    std::mutex lock_;
    std::condition_variable ready_;
    std::vector<SlotState> states_;
    std::deque<int> finished_;  // ready slots, oldest first
    int writing_ = -1;
    uint32_t seen_ = 0;  // the engine's count at the last step
    std::thread thread_;
    std::atomic<bool> quit_{false};
};

}  // namespace vxgst

#endif
