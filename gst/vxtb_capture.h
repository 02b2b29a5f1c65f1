// vxtbsrc's board session: one board opened through the module as a host
// opens it, the picture it delivers for a standard, buffer format and scan
// mode (or why it cannot deliver one), and an interrupt-driven capture that
// runs on into a ring of frame slots in host memory.
//
// The ring: the record's first and second buffers are empty, so every frame
// index goes through the block list, and entry e of the list names ring slot
// e mod slots. The interrupt service aims each following frame at the next
// entry as the board finishes the last, so no source frame is missed while
// the host empties slots in time; when it falls behind, the board overwrites
// the oldest slot and the markers in the lines tell which frames were lost.
#ifndef VXTB_GST_CAPTURE_H
#define VXTB_GST_CAPTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "vxsim.h"
#include "vxtb23.h"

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
};

// Rows of a frame slot that hold picture, in picture order.
struct Segment {
    uint32_t firstRow, rowStride, rows;
};

// What the board delivers for one buffer format, or why it cannot.
struct Picture {
    const Format *format = nullptr;
    std::string refusal;  // "" when it delivers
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
    // Starts the ring capture at ring buffer 0 (and again after it ran its
    // length). False with error_.
    bool Start();
    void Stop();

    // Buffers the board has finished since the capture's start.
    uint32_t Finished() const;
    // Whether the interrupt service still runs the capture.
    bool Running() const;
    // Lets simulated time pass (virtual clock) or sleeps (real clock) for a
    // fraction of a field.
    void Wait();
    uint64_t NowNs() const { return vxsim_now_ns(); }
    const uint8_t *Slot(uint32_t buffer) const;
    // Entries in the block list: buffers one capture runs before it starts
    // again.
    uint32_t Length() const { return length_; }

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
    bool Fail(const char *format, ...) __attribute__((format(printf, 2, 3)));
    Picture Fit(const Format &format);

    Settings settings_;
    const Source *source_ = nullptr;
    BoardInfo *info_ = nullptr;
    BoardHandle *handle_ = nullptr;
    int sim_ = -1;
    bool owner_ = false;  // this session reset the simulator
    Picture picture_;
    uint8_t *ring_ = nullptr;
    size_t ringBytes_ = 0;
    std::vector<uint8_t> blockList_;
    uint32_t length_ = 0;
    uint32_t startIndex_ = 0;
    bool capturing_ = false;
    size_t faultsSeen_ = 0;
    std::string error_;
};

}  // namespace vxgst

#endif
