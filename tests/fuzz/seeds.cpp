// Typical host sessions (see seeds.h).
#include "seeds.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vxsim.h"

namespace vxfuzz {

namespace {

// Fields not passed here (rect, nullRect, fault) keep the defaults of Call. What a, b and c mean
// depends on op, and VisitCall encodes just the ones that op uses.
Call Make(Op op, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
    Call call;
    call.op = op;
    call.a = a;
    call.b = b;
    call.c = c;
    return call;
}

// Selector 1 is the buffer's rectangle, -1 the screen's.
Call Rect(int32_t selector, RECT r) {
    Call call = Make(Op::SetRect, selector);
    call.rect = r;
    return call;
}

// The family, as the simulator builds it.
std::vector<int32_t> Family() {
    std::vector<int32_t> out;
    for (int i = 0; vxsim_board_type(i) != nullptr; ++i) out.push_back(vxsim_board_type(i)->code);
    return out;
}

const VxSimBoardType &TypeOf(int32_t type) { return *vxsim_board_type_find(type); }

// The board that takes 750p as standard 2 (the 4105, its raster measured
// from the signal) captures it; the others capture 625i.
bool Captures750p(int32_t type) { return TypeOf(type).standardFor[VXSIM_SOURCE_750P] == 2; }

bool HasChip(int32_t type, uint8_t address) {
    for (uint8_t a : TypeOf(type).chips)
        if (a == address) return true;
    return false;
}

Setup Board(int32_t type, int bridge) {
    Setup s;
    s.boardType = type;
    s.bridge = static_cast<uint8_t>(bridge);
    s.source = Captures750p(type) ? 3 : 1;
    return s;
}

// What a host does before its first capture: standard, input, formats
// (24-bit for both destinations and the board; the HD boards on the
// probed bridge capture 32-bit),
// half height (one field per window line), a window that fits the buffer.
std::vector<Call> Prepare(int32_t type, int32_t scanMode, int bridge = 0) {
    const int32_t format = bridge == 1 && TypeOf(type).hdCounters ? 4 : 1;
    std::vector<Call> calls = {
        Make(Op::SetVideo, 7, Captures750p(type) ? 2 : 0),
        Make(Op::SetVideo, 1, 0),
        Make(Op::SetCapture, 4, format),
        Make(Op::SetCapture, 3, format),
        Make(Op::SetVideo, 6, format),
        Make(Op::SetCapture, 10, scanMode),
        Make(Op::SetVideo, 8, 1),
    };
    calls.push_back(Rect(1, RECT{0, 0, 768, 576}));
    return calls;
}

void Append(std::vector<Call> &to, std::initializer_list<Call> calls) { to.insert(to.end(), calls); }

}  // namespace

std::vector<std::pair<std::string, Session>> TypicalSessions() {
    std::vector<std::pair<std::string, Session>> out;
    const std::vector<int32_t> family = Family();
    for (int32_t type : family) {
        for (int bridge = 0; bridge < 2; ++bridge) {
            const std::string name = std::to_string(type) + (bridge ? "-probed" : "-plain");

            Session polled;
            polled.setup = Board(type, bridge);
            polled.calls = Prepare(type, 0, bridge);
            Append(polled.calls,
                   {Make(Op::Capture, 1, 0), Make(Op::HostSleep, 100), Make(Op::CaptureStatus), Make(Op::Capture, 1, 1),
                    Make(Op::HostSleep, 100), Make(Op::CaptureStatus), Make(Op::Stop)});
            out.emplace_back("capture-polled-" + name, polled);

            Session irq;
            irq.setup = Board(type, bridge);
            irq.setup.irqCapture = 64;
            irq.setup.frameCount = 1;
            irq.calls = Prepare(type, 1, bridge);
            Append(irq.calls,
                   {Make(Op::Capture, 1, 0), Make(Op::HostSleep, 200), Make(Op::CaptureStatus), Make(Op::Stop)});
            out.emplace_back("capture-irq-" + name, irq);

            Session signal;
            signal.setup = Board(type, bridge);
            for (int32_t code : {1, 2, 3, 4, 5, 7, 8, 9}) signal.calls.push_back(Make(Op::GetSignal, code));
            for (int32_t event : {1, 2, 3, 4, 5}) signal.calls.push_back(Make(Op::WaitSignal, event, 40));
            signal.calls.push_back(Make(Op::SignalChange, 0, 0));
            signal.calls.push_back(Make(Op::GetSignal, 1));
            signal.calls.push_back(Make(Op::WaitSignal, 1, 20));
            out.emplace_back("signal-" + name, signal);
        }
    }

    for (int32_t mode = 0; mode <= 4; ++mode) {
        for (int32_t type : {4102, 4105}) {
            Session s;
            s.setup = Board(type, 0);
            s.setup.bufferFrames = 4;
            s.calls = Prepare(type, mode);
            Append(s.calls, {Make(Op::Capture, 1, 2), Make(Op::HostSleep, 100), Make(Op::CaptureStatus),
                             Make(Op::Capture, 1, 3), Make(Op::HostSleep, 100), Make(Op::Stop)});
            out.emplace_back("scan-mode-" + std::to_string(mode) + "-" + std::to_string(type), s);
        }
    }

    // Three frames from index 1 of a four-slot buffer: the interrupt
    // service aims frames 2 and 3, and each field is judged by its slot.
    Session following;
    following.setup = Board(4102, 0);
    following.setup.bufferFrames = 4;
    following.setup.irqCapture = 64;
    following.calls = Prepare(4102, 1);
    Append(following.calls,
           {Make(Op::HostWrite, static_cast<int32_t>(HostField::FrameCount), 2), Make(Op::Capture, 1, 1),
            Make(Op::HostSleep, 300), Make(Op::CaptureStatus), Make(Op::Stop)});
    out.emplace_back("capture-irq-following-slots", following);

    Session continuous;
    continuous.setup = Board(4103, 1);
    continuous.setup.captureStart = 255;
    continuous.calls = Prepare(4103, 0, 1);
    continuous.calls.push_back(Rect(-1, RECT{0, 0, 640, 480}));
    Append(continuous.calls,
           {Make(Op::Capture, -1, 0), Make(Op::HostSleep, 200), Make(Op::CaptureStatus), Make(Op::Stop)});
    out.emplace_back("capture-continuous-screen", continuous);

    Session stores;
    stores.setup = Board(4104, 0);
    stores.setup.bufferFrames = 1;
    stores.setup.secondBuffer = 1;
    stores.setup.secondBufferFrames = 1;
    stores.setup.blockEntries = 2;
    stores.setup.blockSize = 3072 * 576;
    stores.calls = Prepare(4104, 0);
    for (int32_t index : {0, 1, 2, 3})
        Append(stores.calls, {Make(Op::Capture, 1, index), Make(Op::HostSleep, 100), Make(Op::CaptureStatus)});
    stores.calls.push_back(Make(Op::Stop));
    out.emplace_back("capture-three-stores", stores);

    Session eeprom;
    eeprom.setup = Board(4102, 0);
    eeprom.calls = {Make(Op::ReadCode, 63),        Make(Op::WriteCode, 5, 0x12345678), Make(Op::ReadCode, 5),
                    Make(Op::ReceiveI2C, 0xBA, 0), Make(Op::SendI2C, 0xBA, 1, 0x55),   Make(Op::ReceiveI2C, 0xA0, 0)};
    out.emplace_back("eeprom-and-bus", eeprom);

    // Each hardware fault from the open on, a capture under it, then the
    // fault mended and the board used again.
    for (uint8_t kind = 1; kind <= VXSIM_INJ_KIND_COUNT; ++kind) {
        // The kinds rotate over the first seven types on both bridges, so
        // that a new type adds its own seeds without moving these.
        const size_t rotation = std::min<size_t>(family.size(), 7);
        const int32_t type = family[kind % rotation];
        const int bridge = kind / rotation % 2;
        Session s;
        s.setup = Board(type, bridge);
        Fault &f = s.setup.faults[0];
        f.kind = kind;
        // The chip it strikes: the video processor where there is one, else
        // the 0xBA decoder, else 0x40 (on the RGB boards no chip answers
        // there: the fault then acts on the bus alone).
        f.target = kind == VXSIM_INJ_VIDEO_STANDARD ? 2
                   : HasChip(type, 0xC0)            ? 0xC0
                   : HasChip(type, 0xBA)            ? 0xBA
                                                    : 0x40;
        f.count = kind == VXSIM_INJ_DMA_LATE ? 5000 : 2;
        s.calls = Prepare(type, 0, bridge);
        Append(s.calls, {Make(Op::Capture, 1, 0), Make(Op::HostSleep, 100), Make(Op::CaptureStatus), Make(Op::Stop),
                         Make(Op::ReadCode, 63), Make(Op::HealAll), Make(Op::Capture, 1, 1), Make(Op::HostSleep, 100),
                         Make(Op::CaptureStatus), Make(Op::Stop), Make(Op::ReadCode, 63)});
        out.emplace_back(std::string("fault-") + vxsim_fault_kind_name(kind), s);
    }

    Session reopen;
    reopen.setup = Board(4105, 1);
    reopen.calls = {Make(Op::SetVideo, 7, 2), Make(Op::Reopen, 0), Make(Op::SetVideo, 7, 2), Make(Op::Reopen, 1),
                    Make(Op::GetSignal, 3)};
    out.emplace_back("reopen-record", reopen);

    Session nonsense;
    nonsense.setup = Board(4105, 1);
    nonsense.setup.owner = 2;
    nonsense.setup.ownerValue = 0x00071001;
    nonsense.calls = {Make(Op::SetVideo, 7, 2), Make(Op::SetCapture, 10, 1), Make(Op::HostWrite, 13, 5),
                      Make(Op::SetVideo, 7, 2)};
    out.emplace_back("owner-handle-nonsense", nonsense);

    Session params;
    params.setup = Board(4201, 0);
    params.calls = {Make(Op::SetVideo, 0, 0),          Make(Op::SetVideo, 2, 0x808080), Make(Op::SetVideo, 3, 0x404040),
                    Make(Op::SetVideo, 13, 1),         Make(Op::SetCapture, 11, 1000),  Make(Op::SetCapture, 12, 625),
                    Make(Op::SetVideo, 9, 0x00200010), Make(Op::SetCapture, 0, 0),      Make(Op::SetVideo, 1, -1)};
    out.emplace_back("parameters-4201", params);
    return out;
}

bool WriteSeeds(const std::string &dir, std::string &error) {
    for (const auto &named : TypicalSessions()) {
        const std::vector<uint8_t> bytes = Encode(named.second);
        const std::string path = dir + "/" + named.first;
        FILE *f = fopen(path.c_str(), "wb");
        if (f == nullptr) {
            error = "cannot write " + path + ": " + strerror(errno);
            return false;
        }
        const bool wrote = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        const int why = errno;
        if (fclose(f) != 0 || !wrote) {
            error = "cannot write " + path + ": " + strerror(wrote ? errno : why);
            return false;
        }
    }
    return true;
}

}  // namespace vxfuzz
