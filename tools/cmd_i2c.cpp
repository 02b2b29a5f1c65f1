// vxtb i2c get/set/dump: raw register access with SendI2CByte and
// ReceiveI2CByte, in the manner of i2cget, i2cset and i2cdump.
#include <cstdio>
#include <string>

#include "board.h"
#include "json_out.h"
#include "options.h"

namespace vxtb {
namespace {

// Arguments of the three actions; a check parses them for the error it
// may report, a run parses them again to act.
struct Access {
    int32_t device = 0;
    int32_t reg = 0;
    int32_t value = 0;
    int32_t first = 0x00;  // dump range
    int32_t last = 0xFF;
};

// DEVICE: the 8-bit write address, or with --7bit the 7-bit address.
bool ParseDevice(const Invocation &inv, const std::string &text, Access &a) {
    const int64_t high = inv.Has("--7bit") ? 0x7F : 0xFE;
    int64_t n = 0;
    const char *with = inv.Has("--7bit") ? " with --7bit" : "";
    if (!ParseInRange(text, 0x00, high, n))
        return Fail("Chip address invalid! (DEVICE %s%s: %s)", text.c_str(), with,
                    NumberProblem(text, 0, high).c_str());
    if (inv.Has("--7bit")) {
        n <<= 1;
    } else if (n & 1) {
        // An odd address is a read address (write address + 1), or from a
        // 7-bit habit; say what each reading would name.
        std::string why;
        if (const char *chip = ChipName(static_cast<int32_t>(n - 1))) {
            char text[160];
            snprintf(text, sizeof text, "0x%02x is the read address of 0x%02x, the %s (the module sets the read bit)",
                     static_cast<unsigned>(n), static_cast<unsigned>(n - 1), chip);
            why = text;
        }
        if (n <= 0x7F) {
            char text[96];
            snprintf(text, sizeof text, "the 7-bit address 0x%02x is 0x%02x, or give --7bit", static_cast<unsigned>(n),
                     static_cast<unsigned>(n << 1));
            why += why.empty() ? text : std::string("; ") + text;
        }
        return Fail("Chip address invalid! (DEVICE %s: odd; DEVICE is the 8-bit write address, which is even%s%s)",
                    text.c_str(), why.empty() ? "" : ": ", why.c_str());
    }
    a.device = static_cast<int32_t>(n);
    return true;
}

bool ParseByte(const std::string &text, int32_t &out, const char *error, const char *what) {
    int64_t n = 0;
    if (!ParseInRange(text, 0x00, 0xFF, n))
        return Fail("%s (%s %s: %s)", error, what, text.c_str(), NumberProblem(text, 0, 0xFF).c_str());
    out = static_cast<int32_t>(n);
    return true;
}

bool ParseRange(const std::string &text, Access &a) {
    const size_t dash = text.find('-', 1);
    if (dash == std::string::npos)
        return Fail("Invalid range parameter! (--range %s: not A-B, the first and last register)", text.c_str());
    if (!ParseByte(text.substr(0, dash), a.first, "Invalid range parameter!", "--range first") ||
        !ParseByte(text.substr(dash + 1), a.last, "Invalid range parameter!", "--range last"))
        return false;
    if (a.first > a.last)
        return Fail("Invalid range parameter! (--range %s: the first register is above the last)", text.c_str());
    return true;
}

// i2c-tools take the bus first (i2cget -y 1 0x5d 9); vxtb has one bus.
// With one argument too many and a first one that reads as a bus number,
// say so, with the command line that means what was meant.
bool BusNumberHabit(const Invocation &inv, size_t expected) {
    int64_t bus = 0;
    if (inv.args.size() != expected + 1 || !ParseInRange(inv.args[0], 0, 255, bus) ||
        inv.args[0].find_first_of("xX") != std::string::npos)
        return false;
    std::string rest;
    for (size_t i = 1; i < inv.args.size(); ++i) rest += " " + inv.args[i];
    fprintf(stderr,
            "vxtb %s: unexpected argument '%s'; i2c-tools take the I2C bus first ('%s' here), vxtb has one "
            "bus: 'vxtb %s --7bit%s' (i2c-tools' addresses are 7-bit)\n",
            inv.command->name, inv.args.back().c_str(), inv.args[0].c_str(), inv.command->name, rest.c_str());
    return true;
}

bool ParseGet(const Invocation &inv, Access &a) {
    if (BusNumberHabit(inv, 2)) return false;
    return ExpectArgs(inv, {"DEVICE", "REG"}) && ParseDevice(inv, inv.args[0], a) &&
           ParseByte(inv.args[1], a.reg, "Data address invalid!", "REG");
}

bool ParseSet(const Invocation &inv, Access &a) {
    if (BusNumberHabit(inv, 3)) return false;
    return ExpectArgs(inv, {"DEVICE", "REG", "VALUE"}) && ParseDevice(inv, inv.args[0], a) &&
           ParseByte(inv.args[1], a.reg, "Data address invalid!", "REG") &&
           ParseByte(inv.args[2], a.value, "Data value invalid!", "VALUE");
}

bool ParseDump(const Invocation &inv, Access &a) {
    if (BusNumberHabit(inv, 1)) return false;
    return ExpectArgs(inv, {"DEVICE"}) && ParseDevice(inv, inv.args[0], a) &&
           (inv.Value("--range").empty() || ParseRange(inv.Value("--range"), a));
}

bool CheckGet(const Invocation &inv) {
    Access a;
    return ParseGet(inv, a);
}

bool CheckSet(const Invocation &inv) {
    Access a;
    return ParseSet(inv, a);
}

bool CheckDump(const Invocation &inv) {
    Access a;
    return ParseDump(inv, a);
}

// The device's address byte as the bus saw it acknowledged in the last
// call.
bool Acked(const Board &board) { return board.CallAcked(); }

// After a call nothing acknowledged: if DEVICE looks like the 7-bit form of
// a chip this board carries, say so (i2c-tools' users write 0x50 for the
// EEPROM that vxtb and the module call 0xa0).
void HintSevenBit(const Board &board, const Invocation &inv, int32_t device) {
    if (inv.Has("--7bit") || device > 0x7F) return;
    const int32_t doubled = device << 1;
    const char *name = ChipName(doubled);
    const bool present = doubled == 0xA0 ? !board.options().noEeprom
                                         : vxsim_chip_peek(board.simId(), static_cast<uint8_t>(doubled), 0) >= 0;
    if (name == nullptr || !present) return;
    char text[256];
    snprintf(text, sizeof text,
             "nothing acknowledged 0x%02x; DEVICE is the 8-bit write address: the 7-bit address 0x%02x is 0x%02x, "
             "the %s (give 0x%02x, or --7bit)",
             device, device, doubled, name, doubled);
    FlushStdout();
    fprintf(stderr, "vxtb: note: %s\n", text);
    if (Json *j = JsonObject()) (*j)["note"] = text;
}

// On a board reached through VFIO nothing observes the bus: the module
// reports no acknowledge, and only the simulator decodes the lines. A check
// of the acknowledge is refused there rather than passed unchecked.
bool AckObservable(const Board &board, const Invocation &inv) {
    if (!board.real() || !inv.Has("--check-ack")) return true;
    return Fail(
        "--check-ack: a board's acknowledges are not observed (the module reports none; only the simulator "
        "decodes the bus): not with --device %s",
        board.options().device.c_str());
}

// One ReceiveI2CByte; false when --check-ack found the address unanswered.
bool Receive(Board &board, const Invocation &inv, int32_t device, int32_t reg, int32_t &value, bool &acked) {
    board.BeginCall("ReceiveI2CByte(0x%02x, 0x%02x)", device, reg);
    value = ReceiveI2CByte(board.handle(), device, reg);
    board.EndCall("0x%02x", value);
    acked = Acked(board);
    return !inv.Has("--check-ack") || acked;
}

int RunGet(Board &board, const Invocation &inv) {
    if (!AckObservable(board, inv)) return kExitUsage;
    Access a;
    ParseGet(inv, a);
    int32_t value = 0;
    bool acked = false;
    const bool ok = Receive(board, inv, a.device, a.reg, value, acked);
    if (Json *j = JsonObject()) {
        *j = {{"command", inv.command->name},
              {"device", a.device},
              {"reg", a.reg},
              {"acked", board.real() ? Json() : Json(acked)}};
        if (ok) (*j)["value"] = value & 0xFF;
    }
    if (!ok)
        Fail("Read failed");
    else if (!JsonObject())
        printf("0x%02x\n", value & 0xFF);
    if (!acked) HintSevenBit(board, inv, a.device);
    return ok ? kExitOk : kExitBus;
}

int RunSet(Board &board, const Invocation &inv) {
    if (!AckObservable(board, inv)) return kExitUsage;
    Access a;
    ParseSet(inv, a);
    board.BeginCall("SendI2CByte(0x%02x, 0x%02x, 0x%02x)", a.device, a.reg, a.value);
    const int32_t result = SendI2CByte(board.handle(), a.device, a.reg, a.value);
    board.EndCall("%d", result);
    const bool acked = Acked(board);
    if (Json *j = JsonObject())
        *j = {{"command", inv.command->name},
              {"device", a.device},
              {"reg", a.reg},
              {"value", a.value},
              {"acked", board.real() ? Json() : Json(acked)}};
    const bool ok = !inv.Has("--check-ack") || acked;
    if (!ok) Fail("Write failed");
    if (!acked) HintSevenBit(board, inv, a.device);
    return ok ? kExitOk : kExitBus;
}

char AsciiCell(int32_t value) {
    if (value == 0x00 || value == 0xFF) return '.';
    if (value >= 0x20 && value < 0x7F) return static_cast<char>(value);
    return '?';
}

int RunDump(Board &board, const Invocation &inv) {
    Access a;
    ParseDump(inv, a);
    Json *j = JsonObject();
    if (j != nullptr) *j = {{"command", inv.command->name}, {"device", a.device}, {"first", a.first}, {"last", a.last}};
    Json registers = Json::array();
    bool anyAcked = false;
    if (j == nullptr) printf("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n");
    for (int32_t row = a.first & ~0xF; row <= a.last; row += 16) {
        char ascii[17] = {};
        std::string cells;
        for (int32_t col = 0; col < 16; ++col) {
            const int32_t reg = row + col;
            int32_t value = 0;
            bool acked = false;
            if (reg < a.first || reg > a.last) {
                cells += "   ";
                ascii[col] = ' ';
                continue;
            }
            const bool ok = Receive(board, inv, a.device, reg, value, acked);
            anyAcked = anyAcked || acked;
            registers.push_back({{"reg", reg},
                                 {"value", ok ? Json(value & 0xFF) : Json()},
                                 {"acked", board.real() ? Json() : Json(acked)}});
            char cell[8];
            snprintf(cell, sizeof cell, "%02x ", value & 0xFF);
            cells += ok ? cell : "XX ";
            ascii[col] = ok ? AsciiCell(value & 0xFF) : 'X';
        }
        if (j == nullptr) {
            printf("%02x: %s   %s\n", row, cells.c_str(), ascii);
            FlushStdout();
        }
    }
    if (j != nullptr) (*j)["registers"] = registers;
    if (!anyAcked) HintSevenBit(board, inv, a.device);
    return kExitOk;
}

// i2c detect: every address i2cdetect scans (7-bit 0x03-0x77), one
// ReceiveI2CByte of register 0 each, and whether its address byte was
// acknowledged. The grid as i2cdetect prints it; --8bit: by 8-bit write
// address, eight a row.
constexpr int32_t kDetectFirst = 0x03, kDetectLast = 0x77;

int RunDetect(Board &board, const Invocation &inv) {
    const bool eight = inv.Has("--8bit");
    Json *j = JsonObject();
    Json found = Json::array();
    std::vector<bool> answered(0x80, false);
    for (int32_t a7 = kDetectFirst; a7 <= kDetectLast; ++a7) {
        board.BeginCall("ReceiveI2CByte(0x%02x, 0x00)", a7 << 1);
        const int32_t value = ReceiveI2CByte(board.handle(), a7 << 1, 0);
        board.EndCall("0x%02x", value);
        const bool acked = Acked(board);
        answered[a7] = acked;
        if (acked) found.push_back(a7 << 1);
    }
    // A board's acknowledges are not observed: each address is unknown (??).
    const bool unknown = board.real();
    if (j != nullptr) {
        *j = {{"command", inv.command->name},
              {"first", kDetectFirst << 1},
              {"last", kDetectLast << 1},
              {"found", unknown ? Json() : found}};
        return kExitOk;
    }
    if (unknown) {
        FlushStdout();
        fprintf(stderr,
                "vxtb: note: a board's acknowledges are not observed (the module reports none): every address "
                "shows ??\n");
    }
    const int perRow = eight ? 8 : 16;
    printf("   ");
    for (int col = 0; col < perRow; ++col) printf("  %x", eight ? col * 2 : col);
    printf("\n");
    for (int32_t row = 0; row < 0x80; row += perRow) {
        char line[64];
        int n = snprintf(line, sizeof line, "%02x:", eight ? row << 1 : row);
        for (int32_t a7 = row; a7 < row + perRow; ++a7) {
            if (a7 < kDetectFirst || a7 > kDetectLast)
                n += snprintf(line + n, sizeof line - n, "   ");
            else if (unknown)
                n += snprintf(line + n, sizeof line - n, " ??");
            else if (answered[a7])
                n += snprintf(line + n, sizeof line - n, " %02x", eight ? a7 << 1 : a7);
            else
                n += snprintf(line + n, sizeof line - n, " --");
        }
        while (n > 0 && line[n - 1] == ' ') line[--n] = '\0';
        printf("%s\n", line);
    }
    return kExitOk;
}

}  // namespace

#define DEVICE_HELP                                                                \
    "DEVICE is the 8-bit write address (even, 0x00-0xfe): 0xa0 EEPROM, 0xba and\n" \
    "0x40 decoders, 0x98 RGB digitizer, 0xc0 video processor, as the board type\n" \
    "carries. With --7bit, DEVICE is the 7-bit address as i2c-tools writes it\n"   \
    "(0x50: 0xa0).\n"

extern const Command kI2cGetCommand = {
    "i2c get",
    "DEVICE REG",
    "read one register (ReceiveI2CByte)",
    "Reads register REG (0x00-0xff) of DEVICE with ReceiveI2CByte; prints 0xab.\n" DEVICE_HELP
    "The module reports no bus errors: a device that does not answer reads 0xff.\n"
    "\n"
    "  --check-ack        exit 2 with \"Error: Read failed\" when the device did not\n"
    "                     acknowledge its address (in the simulator's bus decode)\n"
    "  --7bit             DEVICE is a 7-bit address\n",
    {{"--check-ack", nullptr}, {"--7bit", nullptr}},
    CheckGet,
    RunGet,
};

extern const Command kI2cSetCommand = {
    "i2c set",
    "DEVICE REG VALUE",
    "write one register (SendI2CByte)",
    "Writes VALUE (0x00-0xff) to register REG (0x00-0xff) of DEVICE with\n"
    "SendI2CByte; prints nothing. The module reports no bus errors.\n" DEVICE_HELP
    "\n"
    "  --check-ack        exit 2 with \"Error: Write failed\" when the device did not\n"
    "                     acknowledge its address\n"
    "  --7bit             DEVICE is a 7-bit address\n",
    {{"--check-ack", nullptr}, {"--7bit", nullptr}},
    CheckSet,
    RunSet,
};

extern const Command kI2cDumpCommand = {
    "i2c dump",
    "DEVICE",
    "read registers 0x00-0xff as a table",
    "Reads the registers of DEVICE one ReceiveI2CByte each and prints them as\n"
    "i2cdump does: 16 a row, then the row as text (0x00 and 0xff as '.', other\n"
    "non-printable bytes as '?'). An absent device dumps as ff.\n" DEVICE_HELP
    "\n"
    "  --range A-B        only registers A to B\n"
    "  --check-ack        show XX for a read whose address was not acknowledged\n"
    "  --7bit             DEVICE is a 7-bit address\n",
    {{"--range", "A-B"}, {"--check-ack", nullptr}, {"--7bit", nullptr}},
    CheckDump,
    RunDump,
};

extern const Command kI2cDetectCommand = {
    "i2c detect",
    "",
    "show which addresses answer, as i2cdetect",
    "Probes every address i2cdetect scans, 7-bit 0x03-0x77, with one\n"
    "ReceiveI2CByte of register 0 each, and prints the grid i2cdetect prints: the\n"
    "7-bit address of each device that acknowledged its address (in the\n"
    "simulator's bus decode), -- where nothing did. With --8bit the grid is by\n"
    "8-bit write address, as vxtb and the module write them (0xa0 the EEPROM).\n"
    "On a board (--device pci:...) nothing observes the acknowledges (the module\n"
    "reports none): every address shows ??.\n"
    "\n"
    "  --8bit             the grid by 8-bit write address\n",
    {{"--8bit", nullptr}},
    CheckNoArgs,
    RunDetect,
};

}  // namespace vxtb
