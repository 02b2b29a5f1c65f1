// vxtb eeprom read/write/dump: the 32-bit code slots of the configuration
// EEPROM, through ReadProtCode and WriteProtCode.
#include <cstdio>
#include <string>

#include "board.h"
#include "json_out.h"
#include "options.h"

namespace vxtb {
namespace {

// Bounds only the loop in RunDump. ParseSlot does not test against it, so read and write accept
// slot numbers outside 0 to 63.
constexpr int32_t kSlots = 64;

// Parses into 64 bits and limits the value to the int32_t range first, so the cast below cannot
// change it. On failure slot keeps its old value.
bool ParseSlot(const std::string &text, int32_t &slot) {
    int64_t n = 0;
    if (!ParseInRange(text, INT32_MIN, INT32_MAX, n))
        return Fail("Slot invalid! (SLOT %s: %s)", text.c_str(), NumberProblem(text, INT32_MIN, INT32_MAX).c_str());
    slot = static_cast<int32_t>(n);
    return true;
}

// ExpectArgs has to come first: the && keeps args[0] from being indexed when the argument list is
// refused.
bool ParseRead(const Invocation &inv, int32_t &slot) {
    return ExpectArgs(inv, {"SLOT"}) && ParseSlot(inv.args[0], slot);
}

// The quoted CODE range runs from INT32_MIN to UINT32_MAX, so a code may be written as a negative
// decimal or as unsigned 32-bit hex. The || counts on Fail yielding false, which makes the whole
// parse fail.
bool ParseWrite(const Invocation &inv, int32_t &slot, int32_t &code) {
    return ExpectArgs(inv, {"SLOT", "CODE"}) && ParseSlot(inv.args[0], slot) &&
           (ParseCode(inv.args[1], code) || Fail("Code invalid! (CODE %s: %s)", inv.args[1].c_str(),
                                                 NumberProblem(inv.args[1], INT32_MIN, UINT32_MAX).c_str()));
}

bool CheckRead(const Invocation &inv) {
    int32_t slot = 0;
    return ParseRead(inv, slot);
}

bool CheckWrite(const Invocation &inv) {
    int32_t slot = 0, code = 0;
    return ParseWrite(inv, slot, code);
}

int32_t Read(Board &board, int32_t slot) {
    board.BeginCall("ReadProtCode(%d)", slot);
    const int32_t code = ReadProtCode(board.handle(), slot);
    board.EndCall("%d", code);
    return code;
}

int RunRead(Board &board, const Invocation &inv) {
    int32_t slot = 0;
    // The result is ignored because CheckRead makes the same parse. It must have accepted this
    // invocation first, or slot would stay 0 and slot 0 would be read.
    ParseRead(inv, slot);
    const int32_t code = Read(board, slot);
    if (Json *j = JsonObject()) {
        (*j)["slot"] = slot;
        (*j)["code"] = code;
    } else {
        // %x takes an unsigned argument, hence the cast: code -2 prints as "-2 (0xfffffffe)".
        printf("%d (0x%08x)\n", code, static_cast<uint32_t>(code));
    }
    return kExitOk;
}

int RunWrite(Board &board, const Invocation &inv) {
    int32_t slot = 0, code = 0;
    ParseWrite(inv, slot, code);
    board.BeginCall("WriteProtCode(%d, %d)", slot, code);
    const int32_t result = WriteProtCode(board.handle(), slot, code);
    board.EndCall("%d", result);
    // Text mode prints nothing; the module's result shows up in the output only as this JSON
    // member.
    if (Json *j = JsonObject()) {
        (*j)["slot"] = slot;
        (*j)["code"] = code;
        (*j)["result"] = result;
    }
    return kExitOk;
}

int RunDump(Board &board, const Invocation &) {
    Json *j = JsonObject();
    if (j == nullptr) printf("slot        code  hex\n");
    Json codes = Json::array();
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        const int32_t code = Read(board, slot);
        codes.push_back(code);
        if (j != nullptr) continue;
        printf("%4d %11d  0x%08x\n", slot, code, static_cast<uint32_t>(code));
        FlushStdout();
    }
    if (j != nullptr) (*j)["codes"] = codes;
    return kExitOk;
}

}  // namespace

#define SLOT_HELP                                                                      \
    "SLOT is any integer, taken modulo 64 by the module (64 is slot 0, -1 slot 63).\n" \
    "Slot 63 holds the board type code that open identifies the board by.\n"

extern const Command kEepromReadCommand = {
    "eeprom read",
    "SLOT",
    "read one code slot (ReadProtCode)",
    "Reads code slot SLOT with ReadProtCode and prints the code in decimal and hex:\n"
    "\"4102 (0x00001006)\". A blank slot and an all-zero one both read 0.\n" SLOT_HELP,
    {},
    CheckRead,
    RunRead,
};

extern const Command kEepromWriteCommand = {
    "eeprom write",
    "SLOT CODE",
    "write one code slot (WriteProtCode)",
    "Writes CODE (decimal or 0x hex, -2147483648 to 0xffffffff) to slot SLOT with\n"
    "WriteProtCode; prints nothing. Code -1 is stored as four zero bytes and so\n"
    "reads back as 0.\n" SLOT_HELP,
    {},
    CheckWrite,
    RunWrite,
};

extern const Command kEepromDumpCommand = {
    "eeprom dump",
    "",
    "read all 64 code slots",
    "Reads slots 0 to 63 with ReadProtCode and prints one row a slot: number, code\n"
    "in decimal, code in hex. 64 slot reads take 4.5 s of simulated time.\n",
    {},
    CheckNoArgs,
    RunDump,
};

}  // namespace vxtb
