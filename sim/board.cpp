#include "board.h"

#include "board_types.h"
#include "decoders.h"

namespace vxsim {

namespace {
constexpr uint8_t kDecoderA = DecoderBa::kAddress;
constexpr uint8_t kDecoderB = Decoder40::kAddress;
constexpr uint8_t kProcessor = VideoProcessor::kAddress;
} // namespace

std::vector<uint8_t> Board::chipAddresses(int32_t boardType)
{
    std::vector<uint8_t> out;
    for (uint8_t address : vxsim::boardType(boardType).chips)
        if (address != 0)
            out.push_back(address);
    return out;
}

bool Board::highDefinition(int32_t boardType)
{
    return vxsim::boardType(boardType).hdCounters != 0;
}

StatusLayout Board::statusLayout() const
{
    const bool hd = highDefinition(config_.boardType);
    if (bridge_.variant() == Bridge::Variant::Probed)
        return hd ? StatusLayout::ProbedHd : StatusLayout::ProbedRgb;
    return hd ? StatusLayout::PlainHd : StatusLayout::Plain;
}

Board::Board(int id, const VxSimBoardConfig &config, Clock &clock, Trace &trace, HostMemory &memory)
    : id_(id), clock_(clock), trace_(trace), config_(config), video_(clock), bus_(trace, id),
      bridge_(config.bridge == VXSIM_BRIDGE_PROBED ? Bridge::Variant::Probed
                                                   : Bridge::Variant::Plain,
              config.revision, bus_, clock, trace, id),
      pci_(physBase(), irqLine()),
      dma_(bridge_, video_, config.boardType, clock, memory, trace, id),
      irq_(bridge_, dma_, trace, memory, id, irqLine())
{
    bridge_.setCaptureCtrlHook([this](uint32_t value) { dma_.controlWritten(value); });
    video_.setRasterListener([this] { dma_.rasterChanged(); });
    dma_.setFieldSink([this] { irq_.fieldCaptured(); });
    for (uint8_t address : chipAddresses(config.boardType)) {
        std::unique_ptr<RegisterFileChip> chip;
        switch (address) {
        case kDecoderA:
            chip = std::make_unique<DecoderBa>(video_);
            break;
        case kDecoderB:
            chip = std::make_unique<Decoder40>(video_, highDefinition(config.boardType));
            break;
        case kProcessor: {
            auto p = std::make_unique<VideoProcessor>();
            processor_ = p.get();
            chip = std::move(p);
            break;
        }
        default: {
            auto d = std::make_unique<RgbDigitizer>();
            digitizer_ = d.get();
            chip = std::move(d);
            break;
        }
        }
        bus_.attach(address, chip.get());
        chips_.push_back(std::move(chip));
    }
    bridge_.setStatusSource([this] { return video_.statusWord(statusLayout()); });
    if (!config.noEeprom) {
        eeprom_ = std::make_unique<Eeprom>(clock);
        bus_.attach(kEepromAddress, eeprom_.get());
        const int32_t code = config.eepromTypeCode == VXSIM_EEPROM_CODE_BOARD_TYPE
                                 ? config.boardType
                                 : config.eepromTypeCode;
        if (code != 0)
            programCode(63, code);
    }
}

RegisterFileChip *Board::chip(uint8_t address)
{
    for (auto &c : chips_)
        if (c->address() == address)
            return c.get();
    return nullptr;
}

void Board::programCode(int slot, int32_t code)
{
    if (!eeprom_)
        return;
    // Code 0x1005 becomes 0xFFFFEFFA and is stored as FF, FF, EF, FA.
    const uint32_t stored = ~uint32_t(code);
    const uint8_t base = uint8_t(slot * 4);
    for (unsigned i = 0; i < 4; ++i)
        eeprom_->poke(uint8_t(base + i), uint8_t(stored >> (24 - 8 * i)));
}

} // namespace vxsim
