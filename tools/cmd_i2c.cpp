// vxtb i2c get/set/dump: raw register access with SendI2CByte and
// ReceiveI2CByte, in the manner of i2cget, i2cset and i2cdump.
#include <cstdio>
#include <string>

#include "vxtb.h"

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

bool ParseDevice(const std::string &text, Access &a) {
    int64_t n = 0;
    if (!ParseInRange(text, 0x00, 0xFE, n) || (n & 1)) return Fail("Chip address invalid!");
    a.device = static_cast<int32_t>(n);
    return true;
}

bool ParseByte(const std::string &text, int32_t &out, const char *error) {
    int64_t n = 0;
    if (!ParseInRange(text, 0x00, 0xFF, n)) return Fail("%s", error);
    out = static_cast<int32_t>(n);
    return true;
}

bool ParseRange(const std::string &text, Access &a) {
    const size_t dash = text.find('-', 1);
    if (dash == std::string::npos || !ParseByte(text.substr(0, dash), a.first, "Invalid range parameter!") ||
        !ParseByte(text.substr(dash + 1), a.last, "Invalid range parameter!"))
        return false;
    if (a.first > a.last) return Fail("Invalid range parameter!");
    return true;
}

bool ParseGet(const Invocation &inv, Access &a) {
    return ExpectArgs(inv, {"DEVICE", "REG"}) && ParseDevice(inv.args[0], a) &&
           ParseByte(inv.args[1], a.reg, "Data address invalid!");
}

bool ParseSet(const Invocation &inv, Access &a) {
    return ExpectArgs(inv, {"DEVICE", "REG", "VALUE"}) && ParseDevice(inv.args[0], a) &&
           ParseByte(inv.args[1], a.reg, "Data address invalid!") &&
           ParseByte(inv.args[2], a.value, "Data value invalid!");
}

bool ParseDump(const Invocation &inv, Access &a) {
    return ExpectArgs(inv, {"DEVICE"}) && ParseDevice(inv.args[0], a) &&
           (inv.range.empty() || ParseRange(inv.range, a));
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

// One ReceiveI2CByte; false when --check-ack found the address unanswered.
bool Receive(Board &board, const Invocation &inv, int32_t device, int32_t reg, int32_t &value) {
    board.BeginCall("ReceiveI2CByte(0x%02x, 0x%02x)", device, reg);
    value = ReceiveI2CByte(board.handle(), device, reg);
    board.EndCall("0x%02x", value);
    return !inv.checkAck || board.CallAcked();
}

int RunGet(Board &board, const Invocation &inv) {
    Access a;
    ParseGet(inv, a);
    int32_t value = 0;
    if (!Receive(board, inv, a.device, a.reg, value)) {
        Fail("Read failed");
        return kExitBus;
    }
    printf("0x%02x\n", value & 0xFF);
    return kExitOk;
}

int RunSet(Board &board, const Invocation &inv) {
    Access a;
    ParseSet(inv, a);
    board.BeginCall("SendI2CByte(0x%02x, 0x%02x, 0x%02x)", a.device, a.reg, a.value);
    const int32_t result = SendI2CByte(board.handle(), a.device, a.reg, a.value);
    board.EndCall("%d", result);
    if (inv.checkAck && !board.CallAcked()) {
        Fail("Write failed");
        return kExitBus;
    }
    return kExitOk;
}

char AsciiCell(int32_t value) {
    if (value == 0x00 || value == 0xFF) return '.';
    if (value >= 0x20 && value < 0x7F) return static_cast<char>(value);
    return '?';
}

int RunDump(Board &board, const Invocation &inv) {
    Access a;
    ParseDump(inv, a);
    printf("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n");
    for (int32_t row = a.first & ~0xF; row <= a.last; row += 16) {
        char ascii[17] = {};
        printf("%02x: ", row);
        for (int32_t col = 0; col < 16; ++col) {
            const int32_t reg = row + col;
            int32_t value = 0;
            if (reg < a.first || reg > a.last) {
                printf("   ");
                ascii[col] = ' ';
            } else if (!Receive(board, inv, a.device, reg, value)) {
                printf("XX ");
                ascii[col] = 'X';
            } else {
                printf("%02x ", value & 0xFF);
                ascii[col] = AsciiCell(value & 0xFF);
            }
        }
        printf("   %s\n", ascii);
        fflush(stdout);
    }
    return kExitOk;
}

}  // namespace

#define DEVICE_HELP                                                                  \
    "DEVICE is the 8-bit write address (even, 0x00-0xfe): 0xa0 EEPROM, 0xba and 0x40\n" \
    "decoders, 0x98 RGB digitizer, 0xc0 video processor, as the board type carries.\n"

extern const Command kI2cGetCommand = {
    "i2c get", "DEVICE REG", "read one register (ReceiveI2CByte)",
    "Reads register REG (0x00-0xff) of DEVICE with ReceiveI2CByte; prints 0xab.\n"
    DEVICE_HELP
    "The module reports no bus errors: a device that does not answer reads 0xff.\n"
    "\n"
    "  --check-ack        exit 2 with \"Error: Read failed\" when the device did not\n"
    "                     acknowledge its address (seen in the simulator's bus decode)\n",
    OPT_CHECK_ACK, CheckGet, RunGet,
};

extern const Command kI2cSetCommand = {
    "i2c set", "DEVICE REG VALUE", "write one register (SendI2CByte)",
    "Writes VALUE (0x00-0xff) to register REG (0x00-0xff) of DEVICE with\n"
    "SendI2CByte; prints nothing. The module reports no bus errors.\n"
    DEVICE_HELP
    "\n"
    "  --check-ack        exit 2 with \"Error: Write failed\" when the device did not\n"
    "                     acknowledge its address\n",
    OPT_CHECK_ACK, CheckSet, RunSet,
};

extern const Command kI2cDumpCommand = {
    "i2c dump", "DEVICE", "read registers 0x00-0xff as a table",
    "Reads the registers of DEVICE one ReceiveI2CByte each and prints them as\n"
    "i2cdump does: 16 a row, then the row as text (0x00 and 0xff as '.', other\n"
    "non-printable bytes as '?'). An absent device dumps as ff.\n"
    DEVICE_HELP
    "\n"
    "  --range A-B        only registers A to B\n"
    "  --check-ack        show XX for a read whose address was not acknowledged\n",
    OPT_RANGE | OPT_CHECK_ACK, CheckDump, RunDump,
};

}  // namespace vxtb
