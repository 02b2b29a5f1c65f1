// One host session against a simulated board, as the fuzzer and the
// regression replays run it: a board (type code, bridge, EEPROM, signal,
// raw status bits), a host record with its buffers, a list of export
// calls, then the close. Each call is checked for what a host relies on:
// it returns within its bound of simulated time, with a value the export
// can give, the host's own record bytes are as the host left them, and the
// simulated board saw no DMA outside the host's buffers nor any other
// hardware fault.
#ifndef VXTB23_TESTS_FUZZ_SESSION_H
#define VXTB23_TESTS_FUZZ_SESSION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vxtb23.h"

namespace vxfuzz {

// What the host does next.
enum class Op : uint8_t {
    SendI2C,
    ReceiveI2C,
    ReadCode,
    WriteCode,
    SetVideo,
    SetCapture,
    SetRect,
    GetSignal,
    WaitSignal,
    Capture,
    CaptureStatus,
    Stop,
    HostWrite,     // the host changes one of its own record fields
    HostSleep,     // time passes between calls
    Reopen,        // close and open the same record again
    SignalChange,  // the board's input changes (now or a little later)
    NullHandle,    // an export called with a NULL handle
    Inject,        // a hardware fault strikes (a kind, b target, c count)
    HealAll,       // every injected fault is mended
    Count
};

// Host record fields a host may change between calls.
enum class HostField : uint8_t {
    LiveFlag,
    CaptureStart,
    IrqCapture,
    NoWait,
    FrameCount,
    FrameBase,
    FieldOrder,
    ActiveTarget,
    ScreenOffset,
    BufferFrames,
    SecondBufferFrames,
    BlockSize,
    OptionFlags,
    OwnerHandle,  // a: 0 none, 1 the current handle, 2 a nonsense value b
    Count
};

// A hardware fault of the simulator (VXSIM_INJ_*), kind 0 none.
struct Fault {
    uint8_t kind = 0;
    int32_t target = 0;
    int32_t count = 0;
    uint16_t atMs = 0;   // after the open began (setup) or after now (a call)
    uint16_t forMs = 0;  // 0: until healed
};

struct Call {
    Op op = Op::CaptureStatus;
    int32_t a = 0, b = 0, c = 0;
    Fault fault;  // Inject
    RECT rect = {0, 0, 0, 0};
    bool nullRect = false;
};

// The board and the host record before InitImageBoard.
struct Setup {
    // Board.
    int32_t boardType = VX_TYPE_4102;
    uint8_t bridge = 0;       // 0 plain, 1 probed
    uint8_t revision = 4;     // plain bridge revision bits
    int32_t eepromCode = -1;  // slot 63: -1 the board's own type, 0 blank
    uint8_t noEeprom = 0;
    uint8_t source = 1;         // VXSIM_SOURCE_*
    uint32_t statusBits = 0;    // raw REG_STATUS bits OR-ed in
    int32_t counterLines = -1;  // fixed REG_STATUS counts, -1 measured
    int32_t counterPeriod = -1;
    uint8_t videoFlags = 0;  // VXSIM_VIDEO_* flags
    uint8_t i2cStatus = 0;   // REG_I2C read bit 0
    uint8_t ini = 0;         // vxboard.ini: 0 none, 1 "RGBChange=0", 2 "=1", 3 "=-5", 4 junk
    Fault faults[3];         // struck during or after the open
    // Host record.
    uint8_t badSignature = 0;
    uint8_t optionFlags = 0;
    uint8_t physBaseZero = 0;
    uint8_t irqLine = 0xFF;  // 0xFF: the board's own line
    uint32_t irqParam = 0;
    uint8_t slotNibble = 0;
    uint8_t hostStatusBlock = 0;  // the host supplies its own status block
    int32_t bufferPitch = 3072;
    int16_t bufferHeight = 576;
    int32_t bufferFrames = 2;
    uint8_t secondBuffer = 0;  // a second buffer exists
    int32_t secondBufferFrames = 0;
    int32_t blockSize = 0;
    uint8_t blockEntries = 0;  // entries of the block list (0: no list)
    uint8_t wildBlock = 0xFF;  // entry whose address is `wildAddress` (0xFF none)
    uint32_t wildAddress = 0;
    uint8_t screenOwnBuffer = 1;  // the screen target has a buffer of its own
    int32_t screenPitch = 3072;
    int16_t screenHeight = 576;
    int16_t liveFlag = 1;
    uint8_t captureStart = 1;
    uint8_t irqCapture = 0;
    int8_t noWait = 0;
    int32_t frameCount = 0;
    int32_t frameBase = 0;
    int32_t fieldOrder = 2;
    int32_t activeTarget = 1;
    uint32_t screenOffset = 0;
    uint8_t owner = 1;        // ownerHandle: 0 left 0, 1 stored after open, 2 nonsense
    uint32_t ownerValue = 0;  // the nonsense value
};

struct Session {
    Setup setup;
    std::vector<Call> calls;
};

constexpr size_t kMaxCalls = 40;

// Bytes to session: every input decodes (missing bytes read as zero).
Session Decode(const uint8_t *data, size_t size);
// Session to bytes that decode to it again.
std::vector<uint8_t> Encode(const Session &session);
// The session as a readable list of calls, one per line.
std::string Describe(const Session &session);

struct Result {
    bool ok = true;
    std::string finding;          // what failed, at which call
    size_t exportCalls = 0;       // export calls made, InitImageBoard and ExitImageBoard included
    size_t ignoredDmaFaults = 0;  // DMA faults of captures a host had aimed outside its buffers
    size_t checkedCaptures = 0;   // captures started with the host keeping its side: DMA checked
    size_t excusedCaptures = 0;   // captures started without: their DMA faults are the host's
};

// Runs the session on a freshly reset simulator.
Result Run(const Session &session);

// The scratch directory the sessions' vxboard.ini lives in (Linux; empty
// before the first session that writes one, and on Windows), removed with
// its file by ReleaseScratch and at exit.
std::string ScratchDir();
void ReleaseScratch();

}  // namespace vxfuzz

#endif
