#include "board.h"

namespace vxsim {

namespace {
constexpr uint8_t kDecoderA = 0xBA;
constexpr uint8_t kDecoderB = 0x40;
constexpr uint8_t kDigitizer = 0x98;
constexpr uint8_t kProcessor = 0xC0;
} // namespace

std::vector<uint8_t> Board::chipAddresses(int32_t boardType)
{
    switch (boardType) {
    case VX_TYPE_4101:
        return {kDecoderA, kProcessor};
    case VX_TYPE_4102:
        return {kDecoderA};
    case VX_TYPE_4103:
    case VX_TYPE_4104:
    case VX_TYPE_4105:
        return {kDecoderB};
    default: /* 4201, 4202 and anything else: RGB digitizer */
        return {kDigitizer};
    }
}

Board::Board(int id, const VxSimBoardConfig &config, const Clock &clock, Trace &trace)
    : id_(id), config_(config), bus_(trace, id),
      bridge_(config.bridge == VXSIM_BRIDGE_PROBED ? Bridge::Variant::Probed
                                                   : Bridge::Variant::Plain,
              config.revision, bus_, clock, trace, id),
      pci_(physBase(), irqLine())
{
    for (uint8_t address : chipAddresses(config.boardType)) {
        chips_.push_back(std::make_unique<RegisterFileChip>(address));
        bus_.attach(address, chips_.back().get());
    }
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
    const uint32_t stored = ~uint32_t(code);
    const uint8_t base = uint8_t(slot * 4);
    for (unsigned i = 0; i < 4; ++i)
        eeprom_->poke(uint8_t(base + i), uint8_t(stored >> (24 - 8 * i)));
}

} // namespace vxsim
