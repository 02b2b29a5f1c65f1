/*
 * One simulated frame grabber: its PCI identity and configuration space,
 * the bridge with its register window, the I2C bus and the devices on it
 * (the front-end chips of its board type and the configuration EEPROM),
 * and the video signal at its input, which feeds the decoders' status
 * registers and the bridge's REG_STATUS; the DMA engine that writes that
 * signal's fields into host memory, and the interrupt service its fields
 * raise.
 */
#ifndef VXSIM_BOARD_H
#define VXSIM_BOARD_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "bridge.h"
#include "clock.h"
#include "dma_engine.h"
#include "eeprom.h"
#include "host_memory.h"
#include "i2c_bus.h"
#include "irq_service.h"
#include "pci_config.h"
#include "regfile_chip.h"
#include "rgb_digitizer.h"
#include "trace.h"
#include "video_processor.h"
#include "video_source.h"
#include "vxsim.h"

namespace vxsim {

class Board {
public:
    static constexpr uint8_t kEepromAddress = 0xA0;
    /* Where the host finds board id n. The PCI address is bus 1, device
     * n + 1, function 0, so one bus carries at most 31 boards. */
    static constexpr uint32_t kRegBase = 0x40000000;
    static constexpr uint32_t kPhysBase = 0xE0000000;
    static constexpr uint32_t kBoardStride = 0x10000;
    static constexpr int kMaxBoards = 31;

    Board(int id, const VxSimBoardConfig &config, Clock &clock, Trace &trace, HostMemory &memory);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    int id() const { return id_; }
    int32_t boardType() const { return config_.boardType; }
    uint32_t regBase() const { return kRegBase + uint32_t(id_) * kBoardStride; }
    uint32_t physBase() const { return kPhysBase + uint32_t(id_) * kBoardStride; }
    // Bus 1, device id + 1, the configured function.
    uint16_t pciAddress() const
    {
        return uint16_t(0x0100 | ((id_ + 1) << 3) | (config_.pciFunction & 7));
    }
    uint8_t irqLine() const { return uint8_t(10 + id_); }
    bool inWindow(uint32_t address) const { return address - regBase() < Bridge::kWindowSize; }

    Bridge &bridge() { return bridge_; }
    PciConfig &pci() { return pci_; }
    I2cBus &bus() { return bus_; }
    /* nullptr when the board has no such device. */
    RegisterFileChip *chip(uint8_t address);
    Eeprom *eeprom() { return eeprom_.get(); }
    VideoProcessor *processor() { return processor_; }
    RgbDigitizer *digitizer() { return digitizer_; }
    VideoSource &video() { return video_; }

    /* Factory programming of a code slot: bytes 4s..4s+3 hold NOT code,
     * most significant byte first. */
    void programCode(int slot, int32_t code);

    DmaEngine &dma() { return dma_; }
    IrqService &irq() { return irq_; }
    CaptureStatusBlock *irqBlock() const { return irq_.block(); }

    /* Injected faults (vxsim.h): each strikes and heals on the clock and is
     * acted out by the model of the part that breaks (bus, chip, EEPROM,
     * bridge, video input, DMA engine, interrupt service). inject returns
     * the fault's id, or -1 for a kind or parameter it cannot take. */
    int injectFault(const VxSimInjectedFault &fault);
    bool healFault(int id);
    void healAllFaults();
    /* 1 in effect, 0 not (yet, or no more), -1 no such fault. */
    int faultInEffect(int id) const;

    /* Front-end chip addresses fitted to a board type. */
    static std::vector<uint8_t> chipAddresses(int32_t boardType);
    /* The HD decoder boards, whose bridge shows the HD decoder's counters. */
    static bool highDefinition(int32_t boardType);
    /* How REG_STATUS shows the signal on this board. */
    StatusLayout statusLayout() const;

private:
    struct Injected {
        VxSimInjectedFault fault;
        bool struck = false;
        bool healed = false;
        Clock::TimerId strikeTimer = 0;
        Clock::TimerId healTimer = 0;
        Clock::TimerId strayTimer = 0;
    };
    static constexpr uint64_t kStrayIrqPeriodNs = 10000000;

    void strike(int id);
    void heal(int id, Injected &f);
    /* Sets the part's fault state on or off. */
    void actOut(const VxSimInjectedFault &fault, bool on);
    void strayIrq(int id);

    int id_;
    Clock &clock_;
    Trace &trace_;
    VxSimBoardConfig config_;
    VideoSource video_;
    I2cBus bus_;
    Bridge bridge_;
    PciConfig pci_;
    std::vector<std::unique_ptr<RegisterFileChip>> chips_;
    VideoProcessor *processor_ = nullptr;
    RgbDigitizer *digitizer_ = nullptr;
    std::unique_ptr<Eeprom> eeprom_;
    DmaEngine dma_;
    IrqService irq_;
    std::map<int, Injected> faults_;
    int nextFaultId_ = 1;
};

} // namespace vxsim

#endif
