// Board open and close, and the library entry point.
#include <cstring>

#include "core/handle.h"
#include "core/status_block.h"
#include "frontend/frontend.h"
#include "hw/board_types.h"
#include "hw/bridge.h"
#include "hw/registers.h"
#include "hw/vxio.h"
#include "params/params.h"
#include "platform/winapi.h"
#include "vxbus.h"

namespace {

// PCI configuration space (offsets of the PCI local bus standard).
constexpr uint32_t PCI_COMMAND = 4;
constexpr uint32_t PCI_COMMAND_MEMORY = 1u << 1;
constexpr uint32_t PCI_COMMAND_MASTER = 1u << 2;
constexpr uint32_t PCI_CACHE_LINE = 12;  // cache line, latency timer, header, BIST
constexpr uint32_t PCI_LATENCY_0xF8 = 0xF800;
constexpr uint32_t PCI_BAR0 = 16;

constexpr int32_t kTypeCodeSlot = 63;
constexpr uint8_t OPTION_SKIP_REVISION = 1u << 2;

void EnableOnPci(const BoardInfo *board) {
    const uint32_t command = PCI_Input32(board->pciAddress, PCI_COMMAND);
    PCI_Output32(board->pciAddress, PCI_COMMAND, command | PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER);
    PCI_Output32(board->pciAddress, PCI_CACHE_LINE, PCI_LATENCY_0xF8);
    PCI_Output32(board->pciAddress, PCI_BAR0, board->physBase);
}

// Slot 63 names the board when its code's row carries a model name; any
// other code leaves the host's type in place.
void IdentifyBoard(BoardHandle *handle) {
    BoardInfo *board = handle->board;
    const int32_t code = ReadProtCode(handle, kTypeCodeSlot);
    const BoardType &type = BoardTypeOf(code);
    if (type.modelName[0] == '\0') return;
    board->boardType = code;
    board->boardTypeCopy = static_cast<uint32_t>(code);
    memcpy(board->modelName, type.modelName, sizeof board->modelName);
}

// The probed bridge starts its video control word at double-rate sampling
// where the type's row says so.
void StartSamplingRate(BoardHandle *handle) {
    if (IsProbedBridge(handle) && BoardTypeOf(handle->board->boardType).probedDoubleRate)
        handle->videoCtrlShadow = VIDEO_CTRL_DOUBLE_RATE;
}

// A type whose row needs bridge revision 4 is refused on a plain bridge of
// another revision; only the plain bridge reports one.
bool BridgeRevisionAccepted(BoardHandle *handle) {
    BoardInfo *board = handle->board;
    const BoardType &type = BoardTypeOf(board->boardType);
    if (IsProbedBridge(handle)) return true;
    if ((board->optionFlags & OPTION_SKIP_REVISION) || board->physBase == 0) return true;
    handle->statusAtOpen = RegRead(handle, REG_STATUS);
    if (type.needsRevision4 && (handle->statusAtOpen & STATUS_REVISION_MASK) != STATUS_REVISION_4) return false;
    return true;
}

void SetDefaultRectangles(BoardInfo *board) {
    SetRect(&board->sourceRect, 0, 0, kRaster625ActivePixels, kRaster625ActiveLines);
    board->bufferTarget.targetRect = board->sourceRect;
    board->screenTarget.targetRect = board->bufferTarget.targetRect;
}

// The block the interrupt service will use, initialised whether it is the
// handle's own or one the host supplied.
void SetupStatusBlock(BoardHandle *handle) {
    BoardInfo *board = handle->board;
    memset(&handle->embeddedStatus, 0, sizeof handle->embeddedStatus);
    if (board->statusBlock == nullptr) board->statusBlock = &handle->embeddedStatus;
    CaptureStatusBlock *block = board->statusBlock;
    const uint16_t interlaced = ScanModeInterlaced(board->scanMode);
    block->active = 0;
    block->blockId = kStatusBlockId;
    block->irqLine = board->irqLine;
    block->interlaced = interlaced;
    block->irqParam = board->irqParam;
    block->paramWordA = 0;
    block->paramWordB = CAPTURE_ONESHOT;
    block->paramHalfA = REG_CAPTURE_CTRL;
    block->slotId = StatusSlotId(board);
    block->isrWord = 0;
    block->paramByte = 0;
    block->fieldsPerFrame = interlaced ? 2 : 1;
    block->bufferFrames = static_cast<uint32_t>(board->bufferFrames);
    block->paramHalfB = REG_IRQ_ENABLE;
    block->paramHalfC = REG_IRQ_ENABLE;
    block->paramWordC = 0;
    block->paramWordD = 0;
    block->frameIndex = 0;
}

}  // namespace

extern "C" VXTB23_EXPORT BoardHandle *VXAPI InitImageBoard(BoardInfo *board) {
    if (board == nullptr || board->signature != VX_BOARD_SIGNATURE) return nullptr;

    BoardHandle *handle = static_cast<BoardHandle *>(GlobalAlloc(GPTR, kHandleBytes));
    if (handle == nullptr) return nullptr;
    handle->size = kHandleBytes;
    handle->board = board;
    handle->paramsChanged = 1;

    EnableOnPci(board);
    InitFrontEnd(handle);  // for the type the host named, before identification
    IdentifyBoard(handle);
    handle->rgbChange = GetPrivateProfileIntA("VX_TB23", "RGBChange", 0, "vxboard.ini");
    ProbeBridge(handle);
    StartSamplingRate(handle);
    if (!BridgeRevisionAccepted(handle)) {
        GlobalFree(handle);
        return nullptr;
    }
    SetDefaultRectangles(board);
    ApplyVideoDefaults(handle);
    ApplyCaptureDefaults(handle);
    SetupStatusBlock(handle);
    // Only now may the record's ownerHandle name this handle: during the
    // open the host cannot have stored it yet.
    RegisterOpenHandle(handle);
    handle->openComplete = 1;
    return handle;
}

extern "C" VXTB23_EXPORT int32_t VXAPI ExitImageBoard(BoardHandle *handle) {
    if (handle == nullptr) return 1;
    BoardInfo *board = handle->board;
    UnregisterOpenHandle(handle);
    SetIRQNum(0, board->statusBlock);
    // A block that lived in this handle must not outlive it: clear the
    // pointer so that the record can be opened again.
    if (board->statusBlock == &handle->embeddedStatus) board->statusBlock = nullptr;
    GlobalFree(handle);
    return 1;
}
