/*
 * The vxsim_* control API: thin, locked calls onto the simulated machine.
 * Inspection calls neither cost simulated time nor leave a trace.
 */
#include "vxsim.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board_types.h"
#include "decoders.h"
#include "module_sleep.h"
#include "rt_priority.h"
#include "simulator.h"
#include "win_sleep.h"

using vxsim::Board;
using vxsim::Simulator;

namespace {

using Guard = std::lock_guard<vxsim::Gate>;

Simulator &sim()
{
    return Simulator::instance();
}

/* Runs f on the board under the lock, or returns fallback for an unknown id. */
template <typename R, typename F> R onBoard(int id, R fallback, F f)
{
    // The lock is held until f returns, so no other call of this API can destroy the board while f
    // uses it.
    Guard g(sim().mutex());
    Board *b = sim().board(id);
    return b ? f(*b) : fallback;
}

// Accepts only whole 32-bit registers inside the window: offset 8 passes the alignment test, while
// 6 fails because 6 & 3 is 2.
bool windowOffset(uint32_t offset)
{
    return offset < vxsim::Bridge::kWindowSize && (offset & 3) == 0;
}

using vxsim::sourceRaster;

/* Runs f on the board when the simulated clock reaches atNs, if the board
 * still exists then. */
template <typename F> int atTime(int id, uint64_t atNs, F f)
{
    Guard g(sim().mutex());
    if (!sim().board(id))
        return -1;
    // Holds the id rather than the Board pointer, which could dangle by the time the clock gets
    // here, and its own copy of f, since the caller has long returned.
    sim().clock().schedule(atNs, [id, f] {
        if (Board *b = sim().board(id))
            f(*b);
    });
    // Zero means that the change was scheduled, not that it took place: a board destroyed before
    // atNs skips it silently.
    return 0;
}

} // namespace

extern "C" {

/* ---- Simulator ---------------------------------------------------------- */

VXSIM_API void vxsim_reset(void)
{
    sim().timerThread().stop(); /* joins it: not under the lock */
    Guard g(sim().mutex());
    sim().reset();
}

// Any value other than VXSIM_CLOCK_REAL selects virtual time. Going back to virtual does not stop
// the timer thread, which only vxsim_reset does here.
VXSIM_API void vxsim_set_clock_mode(int mode)
{
    const bool real = mode == VXSIM_CLOCK_REAL;
    // The thread is started before the mode changes, so that it is there to take the wake() at the
    // end.
    if (real) {
        vxsim::prepareBlocking();
        sim().timerThread().start();
    }
    Guard g(sim().mutex());
    sim().clock().setMode(real ? vxsim::SimClock::Mode::Real : vxsim::SimClock::Mode::Virtual);
    vxsim::redirectModuleSleep(!real);
    // Comes after the mode change, so that the woken thread finds the new mode in place.
    sim().timerThread().wake();
}

VXSIM_API void vxsim_set_realtime_priority(int on)
{
    vxsim::setRealTimePriority(on != 0);
}

VXSIM_API int vxsim_realtime_priority(void)
{
    return vxsim::realTimePriority() ? 1 : 0;
}

VXSIM_API void vxsim_real_waits(VxSimRealWaits *out)
{
    if (out)
        *out = vxsim::realWaits();
}

VXSIM_API void vxsim_real_waits_clear(void)
{
    vxsim::realWaits() = VxSimRealWaits{};
}

VXSIM_API int vxsim_clock_mode(void)
{
    Guard g(sim().mutex());
    return sim().clock().mode() == vxsim::SimClock::Mode::Real ? VXSIM_CLOCK_REAL
                                                               : VXSIM_CLOCK_VIRTUAL;
}

VXSIM_API uint64_t vxsim_now_ns(void)
{
    Guard g(sim().mutex());
    return sim().clock().now();
}

VXSIM_API void vxsim_advance_ns(uint64_t ns)
{
    Guard g(sim().mutex());
    // In real mode the request is dropped without a report; a caller that needs to know checks
    // vxsim_clock_mode first.
    if (sim().clock().mode() == vxsim::SimClock::Mode::Virtual)
        sim().clock().advance(ns);
}

VXSIM_API void vxsim_set_access_cost_ns(uint32_t ns)
{
    Guard g(sim().mutex());
    sim().setAccessCostNs(ns);
}

VXSIM_API uint32_t vxsim_access_cost_ns(void)
{
    Guard g(sim().mutex());
    return sim().accessCostNs();
}

/* ---- Boards --------------------------------------------------------------- */

/* The family's descriptions are constant: no lock. */
VXSIM_API const VxSimBoardType *vxsim_board_type(int index)
{
    return vxsim::familyType(index);
}

// The result is the address of a reference, so it is never null, not even for a code outside the
// family. Testing it for null tells a caller nothing.
VXSIM_API const VxSimBoardType *vxsim_board_type_find(int32_t code)
{
    return &vxsim::boardType(code);
}

VXSIM_API void vxsim_board_config_default(VxSimBoardConfig *config)
{
    if (!config)
        return;
    // Clears the whole struct first, so that fields not set below, such as pciFunction, start at
    // zero.
    std::memset(config, 0, sizeof *config);
    config->boardType = VX_TYPE_4102;
    config->bridge = VXSIM_BRIDGE_PLAIN;
    config->revision = 4;
    config->eepromTypeCode = VXSIM_EEPROM_CODE_BOARD_TYPE;
    config->noEeprom = 0;
}

VXSIM_API int vxsim_board_create(const VxSimBoardConfig *config)
{
    // A PCI device has at most eight functions, numbered 0 to 7, so a larger number cannot be
    // addressed.
    if (!config || config->pciFunction > 7)
        return -1;
    Guard g(sim().mutex());
    return sim().createBoard(*config);
}

VXSIM_API void vxsim_board_destroy(int board)
{
    Guard g(sim().mutex());
    sim().destroyBoard(board);
}

// Writes just the identity and address fields and leaves the rest of the record as the host set
// it. With an unknown id the record is not touched at all.
VXSIM_API int vxsim_board_fill_info(int board, BoardInfo *info)
{
    if (!info)
        return -1;
    return onBoard(board, -1, [info](Board &b) {
        info->signature = VX_BOARD_SIGNATURE;
        info->boardType = b.boardType();
        info->regBase = b.regBase();
        info->physBase = b.physBase();
        info->pciAddress = b.pciAddress();
        info->irqLine = b.irqLine();
        // The interrupt side gets the same record, so vxsim_board_set_host_record is needed only
        // when the host uses a different one.
        b.irq().setHostRecord(info);
        return 0;
    });
}

VXSIM_API int vxsim_board_set_host_record(int board, const BoardInfo *info)
{
    return onBoard(board, -1, [info](Board &b) {
        b.irq().setHostRecord(info);
        return 0;
    });
}

VXSIM_API uint32_t vxsim_board_reg_base(int board)
{
    return onBoard(board, 0u, [](Board &b) { return b.regBase(); });
}

VXSIM_API uint16_t vxsim_board_pci_address(int board)
{
    // The fallback's type becomes onBoard's result type, hence the cast on the zero. The value 0
    // also stands for "no board" in BoardInfo.pciAddress.
    return onBoard(board, uint16_t(0), [](Board &b) { return b.pciAddress(); });
}

VXSIM_API uint8_t vxsim_board_irq_line(int board)
{
    return onBoard(board, uint8_t(0), [](Board &b) { return b.irqLine(); });
}

VXSIM_API CaptureStatusBlock *vxsim_board_irq_block(int board)
{
    // A bare nullptr would make onBoard's result type std::nullptr_t, to which the block pointer
    // does not convert.
    return onBoard(board, static_cast<CaptureStatusBlock *>(nullptr),
                   [](Board &b) { return b.irqBlock(); });
}

/* ---- Bridge ----------------------------------------------------------------- */

VXSIM_API const char *vxsim_reg_name(uint32_t offset)
{
    return vxsim::reg::name(offset);
}

// A bad offset or an unknown id reads as all ones, as a PCI read that no device answers does. A
// register that really holds 0xFFFFFFFF looks the same.
VXSIM_API uint32_t vxsim_bridge_peek(int board, uint32_t offset)
{
    if (!windowOffset(offset))
        return 0xFFFFFFFFu;
    return onBoard(board, 0xFFFFFFFFu, [offset](Board &b) { return b.bridge().peek(offset); });
}

VXSIM_API void vxsim_bridge_set_i2c_status(int board, int bit)
{
    // onBoard needs a result type it can return, so the zeros here are only fillers. The void call
    // gives no sign of an unknown id.
    onBoard(board, 0, [bit](Board &b) {
        b.bridge().setI2cStatus(bit != 0);
        return 0;
    });
}

VXSIM_API int vxsim_bridge_set_i2c_status_at(int board, int bit, uint64_t atNs)
{
    return atTime(board, atNs, [bit](Board &b) { b.bridge().setI2cStatus(bit != 0); });
}

VXSIM_API void vxsim_bridge_set_status_bits(int board, uint32_t bits)
{
    onBoard(board, 0, [bits](Board &b) {
        b.bridge().setStatusBits(bits);
        return 0;
    });
}

VXSIM_API uint32_t vxsim_bridge_indirect(int board, int index)
{
    // Zero is returned for an index out of range, so it cannot be told from an entry that holds
    // zero.
    if (index < 0 || index >= vxsim::Bridge::kIndirectCount)
        return 0;
    return onBoard(board, 0u, [index](Board &b) { return b.bridge().indirect(index); });
}

VXSIM_API size_t vxsim_bridge_commits(int board, size_t first, VxSimCommit *out, size_t max)
{
    // Returns the log's count, not the number of entries copied, which differs from
    // vxsim_trace_read. Both steps run under one lock, so the count matches the state the entries
    // were copied from.
    return onBoard(board, size_t(0), [&](Board &b) {
        b.bridge().commits().copyOut(first, out, max);
        return b.bridge().commits().count();
    });
}

VXSIM_API uint32_t vxsim_pci_peek(int board, uint32_t offset)
{
    // The same test as windowOffset, made against the size of configuration space: only aligned
    // dwords can be read.
    if (offset >= vxsim::PciConfig::kSize || (offset & 3))
        return 0xFFFFFFFFu;
    return onBoard(board, 0xFFFFFFFFu, [offset](Board &b) { return b.pci().read(offset); });
}

/* ---- I2C bus, chips and EEPROM ------------------------------------------------ */

VXSIM_API uint32_t vxsim_bus_lines(int board)
{
    return onBoard(board, 0u, [](Board &b) { return b.bus().lines(); });
}

VXSIM_API int vxsim_bus_idle(int board)
{
    // An unknown id also gives 0, the answer for a bus that is not idle.
    return onBoard(board, 0, [](Board &b) { return b.bus().idle() ? 1 : 0; });
}

VXSIM_API int vxsim_chip_peek(int board, uint8_t device, uint8_t reg)
{
    return onBoard(board, -1, [=](Board &b) {
        vxsim::RegisterFileChip *c = b.chip(device);
        // The result -1 covers both an unknown board and a device address at which chip() finds
        // nothing.
        return c ? int(c->peek(reg)) : -1;
    });
}

VXSIM_API int vxsim_chip_poke(int board, uint8_t device, uint8_t reg, uint8_t value)
{
    return onBoard(board, -1, [=](Board &b) {
        vxsim::RegisterFileChip *c = b.chip(device);
        if (!c)
            return -1;
        c->poke(reg, value);
        return 0;
    });
}

VXSIM_API int vxsim_decoder_set_status_low(int board, uint8_t device, uint8_t bits)
{
    return onBoard(board, -1, [=](Board &b) {
        // A dynamic_cast of a null pointer gives null, so this one test refuses both an empty
        // address and a chip that is not a StatusDecoder.
        auto *d = dynamic_cast<vxsim::StatusDecoder *>(b.chip(device));
        if (!d)
            return -1;
        d->setStatusLow(bits);
        return 0;
    });
}

VXSIM_API int vxsim_processor_peek(int board, int page, uint8_t reg)
{
    // The page is checked before the board is looked up. The result -1 can thus mean a bad page,
    // an unknown board or a board without a processor.
    if (page < 0 || page >= vxsim::VideoProcessor::kPages)
        return -1;
    return onBoard(board, -1, [=](Board &b) {
        return b.processor() ? int(b.processor()->peekPage(page, reg)) : -1;
    });
}

VXSIM_API int vxsim_processor_page(int board)
{
    return onBoard(board, -1, [](Board &b) { return b.processor() ? b.processor()->page() : -1; });
}

VXSIM_API int vxsim_digitizer_pll_divider(int board)
{
    return onBoard(board, -1,
                   [](Board &b) { return b.digitizer() ? int(b.digitizer()->pllDivider()) : -1; });
}

VXSIM_API int vxsim_eeprom_peek(int board, uint8_t address)
{
    return onBoard(board, -1,
                   [=](Board &b) { return b.eeprom() ? int(b.eeprom()->peek(address)) : -1; });
}

VXSIM_API int vxsim_eeprom_poke(int board, uint8_t address, uint8_t value)
{
    return onBoard(board, -1, [=](Board &b) {
        if (!b.eeprom())
            return -1;
        b.eeprom()->poke(address, value);
        return 0;
    });
}

VXSIM_API void vxsim_eeprom_set_write_cycle_ns(int board, uint64_t ns)
{
    onBoard(board, 0, [ns](Board &b) {
        // A board without an EEPROM ignores the setting, and the void call cannot report it.
        if (b.eeprom())
            b.eeprom()->setWriteCycleNs(ns);
        return 0;
    });
}

VXSIM_API void vxsim_eeprom_program_code(int board, int slot, int32_t code)
{
    onBoard(board, 0, [=](Board &b) {
        b.programCode(slot, code);
        return 0;
    });
}

/* ---- Video input ------------------------------------------------------------ */

VXSIM_API int vxsim_video_set_source(int board, int source)
{
    vxsim::Raster r;
    // An unknown source is refused before the lock is taken, so the board keeps its present
    // raster.
    if (!sourceRaster(source, r))
        return -1;
    // Capturing r by reference is enough here, because onBoard runs the lambda before it returns.
    return onBoard(board, -1, [&r](Board &b) {
        b.video().setRaster(r);
        return 0;
    });
}

VXSIM_API int vxsim_video_set_raster(int board, uint32_t linesPerFrame, uint32_t fieldsPerSecond,
                                     int interlaced)
{
    // The rate counts fields, not frames: an interlaced input of 25 frames a second is given as
    // 50.
    const vxsim::Raster r = {linesPerFrame, fieldsPerSecond, interlaced != 0};
    return onBoard(board, -1, [&r](Board &b) {
        b.video().setRaster(r);
        return 0;
    });
}

VXSIM_API int vxsim_video_set_source_at(int board, int source, uint64_t atNs)
{
    vxsim::Raster r;
    if (!sourceRaster(source, r))
        return -1;
    // Captures r by value, unlike vxsim_video_set_source: the lambda runs after this function's
    // local has gone.
    return atTime(board, atNs, [r](Board &b) { b.video().setRaster(r); });
}

VXSIM_API void vxsim_video_set_flags(int board, uint32_t flags)
{
    onBoard(board, 0, [flags](Board &b) {
        b.video().setFlags(flags);
        return 0;
    });
}

VXSIM_API int vxsim_video_set_flags_at(int board, uint32_t flags, uint64_t atNs)
{
    return atTime(board, atNs, [flags](Board &b) { b.video().setFlags(flags); });
}

VXSIM_API void vxsim_video_set_counters(int board, int32_t lines, int32_t period)
{
    onBoard(board, 0, [=](Board &b) {
        b.video().setCounts(lines, period);
        return 0;
    });
}

/* ---- Trace ------------------------------------------------------------------ */

VXSIM_API void vxsim_trace_enable(int on)
{
    Guard g(sim().mutex());
    sim().trace().setEnabled(on != 0);
}

VXSIM_API void vxsim_trace_lines(int on)
{
    Guard g(sim().mutex());
    sim().trace().setLines(on != 0);
}

VXSIM_API void vxsim_trace_clear(void)
{
    Guard g(sim().mutex());
    sim().trace().clear();
}

VXSIM_API size_t vxsim_trace_count(void)
{
    Guard g(sim().mutex());
    return sim().trace().events().count();
}

VXSIM_API size_t vxsim_trace_first(void)
{
    Guard g(sim().mutex());
    return sim().trace().events().first();
}

// The count, first and read calls each take the lock separately, so the log can change between
// them. Go by the result of this call rather than by an earlier count.
VXSIM_API size_t vxsim_trace_read(size_t first, VxSimEvent *out, size_t max)
{
    Guard g(sim().mutex());
    return sim().trace().events().copyOut(first, out, max);
}

VXSIM_API size_t vxsim_transfer_count(void)
{
    Guard g(sim().mutex());
    return sim().trace().transfers().count();
}

VXSIM_API size_t vxsim_transfer_first(void)
{
    Guard g(sim().mutex());
    return sim().trace().transfers().first();
}

VXSIM_API size_t vxsim_transfer_read(size_t first, VxSimTransfer *out, size_t max)
{
    Guard g(sim().mutex());
    return sim().trace().transfers().copyOut(first, out, max);
}

/* ---- Host memory, DMA engine, interrupt service ---------------------------------- */

VXSIM_API int vxsim_host_buffer_add(void *memory, uint32_t bytes)
{
    if (!memory)
        return -1;
    Guard g(sim().mutex());
    // Only the bus address and the length are handed over. The memory stays the caller's and is
    // not copied here.
    return sim().hostMemory().add(vxsim::HostMemory::busAddress(memory), bytes) ? 0 : -1;
}

VXSIM_API void vxsim_host_buffer_remove(void *memory)
{
    Guard g(sim().mutex());
    sim().hostMemory().remove(vxsim::HostMemory::busAddress(memory));
}

VXSIM_API void vxsim_host_buffers_clear(void)
{
    Guard g(sim().mutex());
    sim().hostMemory().clear();
}

// Uses the same conversion as vxsim_host_buffer_add and vxsim_host_buffer_remove, so the address
// it gives a host matches the one the buffer was registered under.
VXSIM_API uint32_t vxsim_bus_address(const void *memory)
{
    return vxsim::HostMemory::busAddress(memory);
}

VXSIM_API uint32_t vxsim_dma_fields(int board)
{
    return onBoard(board, 0u, [](Board &b) { return b.dma().fields(); });
}

VXSIM_API size_t vxsim_dma_field_log(int board, size_t first, VxSimDmaField *out, size_t max)
{
    // As with vxsim_bridge_commits, the result is the log's count and not the number copied.
    return onBoard(board, size_t(0), [=](Board &b) {
        b.dma().fieldLog().copyOut(first, out, max);
        return b.dma().fieldLog().count();
    });
}

VXSIM_API uint32_t vxsim_dma_frames(int board)
{
    return onBoard(board, 0u, [](Board &b) { return b.dma().frames(); });
}

VXSIM_API uint32_t vxsim_irq_count(int board)
{
    return onBoard(board, 0u, [](Board &b) { return b.irq().interrupts(); });
}

VXSIM_API int vxsim_board_set_irq_sink(int board, VxSimIrqSink sink, void *context)
{
    return onBoard(board, -1, [sink, context](Board &b) {
        b.irq().setSink(sink, context);
        return 0;
    });
}

// Takes no board id because the translation belongs to the one host memory that the boards share.
VXSIM_API void vxsim_set_iommu(VxSimIommu translate, void *context)
{
    Guard g(sim().mutex());
    sim().hostMemory().setIommu(translate, context);
}

VXSIM_API int vxsim_dma_window(int board, VxSimDmaWindow *out)
{
    if (!out)
        return -1;
    return onBoard(board, -1, [out](Board &b) {
        // One copy is taken, so that the fields handed out belong to the same window.
        const vxsim::DmaWindow w = b.dma().window();
        out->hStart = w.hStart;
        out->width = w.width;
        out->vStart = w.vStart;
        out->lines = w.lines;
        // The window holds a format rather than a pixel size, so the size is derived from it here.
        out->bytesPerPixel = vxsim::bytesPerPixel(w.format);
        return 0;
    });
}

VXSIM_API void vxsim_bridge_set_capture_ctrl_reset(int board, uint32_t value)
{
    onBoard(board, 0, [value](Board &b) {
        const uint32_t busy = vxsim::DmaEngine::kBusyBits;
        // Sets the value for later resets; the next line changes the register as it stands now, so
        // no reset is needed for the call to show.
        b.bridge().setCaptureCtrlResetValue(value);
        // The mask leaves out the engine's busy bits, so that the caller's value does not
        // overwrite them.
        b.bridge().setCaptureCtrlBits(~busy, value);
        return 0;
    });
}

VXSIM_API int vxsim_video_set_picture(int board, const uint8_t *rgb, uint32_t width,
                                      uint32_t height)
{
    std::vector<uint8_t> pixels;
    // Expects three bytes per pixel with no padding between rows: 720 by 576 takes 1244160 bytes.
    // A null pointer or a zero dimension leaves the vector empty, and the empty vector is still
    // passed on.
    if (rgb && width && height)
        pixels.assign(rgb, rgb + size_t(width) * height * 3);
    return onBoard(board, -1, [&pixels, width, height](Board &b) {
        // The move works because pixels is captured by reference; a by-value capture would be
        // const in this lambda and be copied instead.
        b.video().setPicture(std::move(pixels), width, height);
        return 0;
    });
}

VXSIM_API int vxsim_video_set_marker(int board, int on)
{
    return onBoard(board, -1, [on](Board &b) {
        b.video().setMarker(on != 0);
        return 0;
    });
}

VXSIM_API int vxsim_picture_decode(const void *pixels, uint32_t bytesPerPixel, VxSimLineTag *tag)
{
    // Decodes into a local, so tag is left alone on failure. A null tag is allowed, for a caller
    // that only asks whether the pixels carry a tag.
    vxsim::LineTag t;
    if (!vxsim::TestPicture::decode(static_cast<const uint8_t *>(pixels), bytesPerPixel, t))
        return -1;
    if (tag) {
        tag->frame = t.frame;
        tag->field = t.field;
        tag->line = t.line;
    }
    return 0;
}

/* ---- Injected faults ----------------------------------------------------------- */

namespace {

struct FaultKindName {
    int kind;
    const char *name;
    int args; /* how many :ARG it takes at most */
};
// Read in both directions: parseFault searches it by name, vxsim_fault_kind_name by kind. A new
// kind that takes arguments needs a case in parseFault as well, or its arguments are accepted and
// then ignored.
const FaultKindName kFaultKinds[] = {
    {VXSIM_INJ_CHIP_ABSENT, "chip-absent", 1},
    {VXSIM_INJ_CHIP_NACK, "chip-nack", 2},
    {VXSIM_INJ_SDA_STUCK_LOW, "sda-stuck-low", 0},
    {VXSIM_INJ_SDA_STUCK_HIGH, "sda-stuck-high", 0},
    {VXSIM_INJ_SCL_HELD_LOW, "scl-held-low", 0},
    {VXSIM_INJ_I2C_STATUS, "i2c-status", 0},
    {VXSIM_INJ_EEPROM_BLANK, "eeprom-blank", 0},
    {VXSIM_INJ_EEPROM_CORRUPT, "eeprom-corrupt", 1},
    {VXSIM_INJ_EEPROM_WRITE_PROTECT, "eeprom-write-protect", 0},
    {VXSIM_INJ_EEPROM_BUSY, "eeprom-busy", 0},
    {VXSIM_INJ_VIDEO_LOST, "video-lost", 0},
    {VXSIM_INJ_VIDEO_STANDARD, "video-standard", 1},
    {VXSIM_INJ_STATUS_ZERO, "status-zero", 0},
    {VXSIM_INJ_STATUS_ONES, "status-ones", 0},
    {VXSIM_INJ_STATUS_TOGGLE, "status-toggle", 0},
    {VXSIM_INJ_DMA_STUCK_BUSY, "dma-stuck-busy", 0},
    {VXSIM_INJ_DMA_LATE, "dma-late", 1},
    {VXSIM_INJ_DMA_PARTIAL, "dma-partial", 1},
    {VXSIM_INJ_IRQ_LOST, "irq-lost", 0},
    {VXSIM_INJ_IRQ_TWICE, "irq-twice", 0},
    {VXSIM_INJ_IRQ_STRAY, "irq-stray", 0},
};

// parseFault stores the index of the matching name as the fault's target, so reordering the names
// would change which input a text selects.
const char *const kSourceNames[] = {"none", "625i", "525i", "750p",
                                    "1125i"}; /* by VXSIM_SOURCE_* */

static bool parseNumber(const std::string &text, uint64_t max, uint64_t &value)
{
    // strtoull accepts a sign and would turn "-1" into the largest 64-bit value, so signs are
    // refused beforehand.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char *end = nullptr;
    // Only a 0x prefix selects base 16; otherwise the base is 10, so "010" is ten and not eight. A
    // bare "0x" is too short to count as hex and fails as decimal at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    // strtoull reports overflow through errno, which is why it is cleared above. The end test
    // refuses trailing characters, as in "12a". On failure value is left as it was.
    if (errno != 0 || end != text.c_str() + text.size() || v > max)
        return false;
    value = v;
    return true;
}

/* A number with its unit: ns, us, ms or s. */
static bool parseTime(const std::string &text, uint64_t &ns)
{
    static const struct {
        const char *unit;
        uint64_t ns;
    } kUnits[] = {{"ns", 1}, {"us", 1000}, {"ms", 1000000}, {"s", 1000000000}};
    for (const auto &u : kUnits) {
        const size_t n = std::strlen(u.unit);
        // A unit on its own is not a time: the text must be longer than the unit. For "20us" the
        // ns row fails, the us row leaves "20", and the result is 20000.
        if (text.size() <= n || text.compare(text.size() - n, n, u.unit) != 0)
            continue;
        const std::string digits = text.substr(0, text.size() - n);
        // Fractions are refused here too: "1.5ms" leaves "1.5" for ms and then "1.5m" for s, and
        // neither is all digits.
        if (digits.find_first_not_of("0123456789") != std::string::npos)
            continue; /* "5ms" is not "5m" + "s" */
        uint64_t v = 0;
        // Dividing the limit by the unit keeps the product below from overflowing; for seconds the
        // largest number accepted is 18446744073.
        if (!parseNumber(digits, UINT64_MAX / u.ns, v))
            return false;
        ns = v * u.ns;
        return true;
    }
    return false;
}

// Keeps empty parts, so "a,,b" gives three. Even an empty text gives one part, which is why
// parseFault can use element 0 unchecked.
static std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(sep, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

// Reads a kind with its colon-separated arguments, then comma-separated options. For example,
// "chip-nack:0x40:3,at=5ms" gives target 64, count 3 and atNs 5000000. When it returns false, f
// may be partly filled.
static bool parseFault(const std::string &text, VxSimInjectedFault &f)
{
    const std::vector<std::string> options = split(text, ',');
    const std::vector<std::string> words = split(options[0], ':');
    const FaultKindName *kind = nullptr;
    for (const FaultKindName &k : kFaultKinds)
        if (words[0] == k.name)
            kind = &k;
    // The first word is the kind itself, so one is taken off before the comparison with the
    // table's limit.
    if (!kind || int(words.size()) - 1 > kind->args)
        return false;
    vxsim_injected_fault_default(&f);
    f.kind = kind->kind;
    uint64_t v = 0;
    const size_t args = words.size() - 1;
    switch (f.kind) {
    case VXSIM_INJ_CHIP_ABSENT:
    case VXSIM_INJ_CHIP_NACK:
        // Both chip kinds need all their arguments. This test also guarantees that words[1], and
        // words[2] for chip-nack, exist before they are read.
        if (args != size_t(kind->args) || !parseNumber(words[1], 0xFF, v))
            return false;
        f.target = uint32_t(v);
        if (f.kind == VXSIM_INJ_CHIP_NACK) {
            if (!parseNumber(words[2], UINT32_MAX, v) || v == 0)
                return false;
            f.count = uint32_t(v);
        }
        break;
    case VXSIM_INJ_EEPROM_CORRUPT:
        // The argument is optional; without it count keeps the zero set by
        // vxsim_injected_fault_default.
        if (args == 1) {
            if (!parseNumber(words[1], UINT32_MAX, v))
                return false;
            f.count = uint32_t(v);
        }
        break;
    case VXSIM_INJ_VIDEO_STANDARD: {
        if (args != 1)
            return false;
        bool found = false;
        for (uint32_t i = 0; i < sizeof kSourceNames / sizeof kSourceNames[0]; ++i)
            if (words[1] == kSourceNames[i]) {
                f.target = i;
                found = true;
            }
        if (!found)
            return false;
        break;
    }
    case VXSIM_INJ_DMA_LATE:
        // The limit applies after conversion to microseconds, because that is what has to fit the
        // 32-bit count.
        if (args != 1 || !parseTime(words[1], v) || v / 1000 > UINT32_MAX)
            return false;
        // Whole microseconds are stored: "2ms" gives 2000, and "1500ns" is cut to 1.
        f.count = uint32_t(v / 1000);
        break;
    case VXSIM_INJ_DMA_PARTIAL:
        if (args != 1 || !parseNumber(words[1], UINT32_MAX, v))
            return false;
        f.count = uint32_t(v);
        break;
    // The remaining kinds take no arguments, and the table's limit has already refused any that
    // were given.
    default:
        break;
    }
    // Starts at 1 because options[0] holds the kind. An option given twice keeps its last value,
    // and an unknown or malformed one refuses the whole text.
    for (size_t i = 1; i < options.size(); ++i) {
        const std::string &o = options[i];
        if (o.compare(0, 3, "at=") == 0 && parseTime(o.substr(3), v))
            f.atNs = v;
        else if (o.compare(0, 4, "for=") == 0 && parseTime(o.substr(4), v) && v > 0)
            f.forNs = v;
        else
            return false;
    }
    return true;
}

} // namespace

VXSIM_API void vxsim_injected_fault_default(VxSimInjectedFault *fault)
{
    if (fault)
        std::memset(fault, 0, sizeof *fault);
}

VXSIM_API int vxsim_fault_inject(int board, const VxSimInjectedFault *fault)
{
    if (!fault)
        return -1;
    // The copy is made before the lock is taken, and the caller's struct is not read after it.
    const VxSimInjectedFault f = *fault;
    return onBoard(board, -1, [&f](Board &b) { return b.injectFault(f); });
}

VXSIM_API int vxsim_fault_heal(int board, int id)
{
    return onBoard(board, -1, [id](Board &b) { return b.healFault(id) ? 0 : -1; });
}

VXSIM_API void vxsim_fault_heal_all(int board)
{
    onBoard(board, 0, [](Board &b) {
        b.healAllFaults();
        return 0;
    });
}

VXSIM_API int vxsim_fault_in_effect(int board, int id)
{
    return onBoard(board, -1, [id](Board &b) { return b.faultInEffect(id); });
}

VXSIM_API int vxsim_fault_parse(const char *text, VxSimInjectedFault *fault)
{
    if (!text || !fault)
        return -1;
    // Parses into a local, so that a refused text leaves the caller's struct unchanged.
    VxSimInjectedFault f;
    if (!parseFault(text, f))
        return -1;
    *fault = f;
    return 0;
}

// The name is a string literal from the table, so it stays valid and must not be freed. A kind
// that is not in the table gives null.
VXSIM_API const char *vxsim_fault_kind_name(int kind)
{
    for (const FaultKindName &k : kFaultKinds)
        if (k.kind == kind)
            return k.name;
    return nullptr;
}

/* ---- Faults ----------------------------------------------------------------- */

VXSIM_API size_t vxsim_fault_count(void)
{
    Guard g(sim().mutex());
    return sim().trace().faults().count();
}

// Returns the full length of the text without the terminator, even when the copy was cut, so a
// first call with a null out tells the caller what size to allocate. An index with no fault held
// gives an empty text and 0.
VXSIM_API size_t vxsim_fault_text(size_t i, char *out, size_t max)
{
    Guard g(sim().mutex());
    const auto &faults = sim().trace().faults();
    const std::string *held = faults.at(i);
    const std::string text = held ? *held : std::string();
    if (out && max > 0) {
        // One byte is kept for the terminator: a text of 10 characters with max 4 copies 3 and
        // still returns 10.
        const size_t n = std::min(text.size(), max - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return text.size();
}

} // extern "C"
