// vxtb --fault: what each hardware fault the simulator injects takes and
// does (vxtb help faults), and why a --fault text is refused, named part by
// part, before the simulator's parser reads it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "options.h"

namespace vxtb {
namespace {

// One kind, by the name the simulator gives it: its arguments as written
// after the name, how many it takes, and what it does to the board.
struct FaultHelp {
    // Must equal the simulator's own name for the kind: PrintFaultsHelp looks rows up by it and
    // falls back to a pointer to the docs when none matches.
    const char *name;
    // More than help text: CheckFaultText picks its value checks by looking for "DEVICE" in it, or
    // by an exact ":TIME" or ":SOURCE", so rewording one turns its check off.
    const char *args;  // ":DEVICE", "[:SEED]"
    // Counted in pieces between colons after the name; an optional argument has 0 and 1.
    int minArgs, maxArgs;
    const char *does;
};

// N, SEED and LINES are counted but their values are not checked here; that is left to the
// simulator's parser.
const FaultHelp kFaultHelp[] = {
    {"chip-absent", ":DEVICE", 1, 1, "the chip at DEVICE (8-bit address) is off the bus"},
    {"chip-nack", ":DEVICE:N", 2, 2, "the chip acknowledges N bytes of a transfer, then none"},
    {"sda-stuck-low", "", 0, 0, "the data line is shorted low"},
    {"sda-stuck-high", "", 0, 0, "the data line cannot be pulled low"},
    {"scl-held-low", "", 0, 0, "a device holds the clock low (with for=T: for T)"},
    {"i2c-status", "", 0, 0, "REG_I2C reads with its status flag (bit 0) set"},
    {"eeprom-blank", "", 0, 0, "the EEPROM reads 0xff everywhere"},
    {"eeprom-corrupt", "[:SEED]", 0, 1, "the EEPROM holds random bytes"},
    {"eeprom-write-protect", "", 0, 0, "the EEPROM acknowledges writes, keeps its bytes"},
    {"eeprom-busy", "", 0, 0, "the EEPROM is in a write cycle that never ends"},
    {"video-lost", "", 0, 0, "the input has no signal"},
    {"video-standard", ":SOURCE", 1, 1, "the input changes to SOURCE (as --source names it)"},
    {"status-zero", "", 0, 0, "REG_STATUS reads 0"},
    {"status-ones", "", 0, 0, "REG_STATUS reads 0xffffffff"},
    {"status-toggle", "", 0, 0, "REG_STATUS reads 0 and 0xffffffff in turn"},
    {"dma-stuck-busy", "", 0, 0, "the DMA engine's busy bits stay set"},
    {"dma-late", ":TIME", 1, 1, "every field is written TIME after its end"},
    {"dma-partial", ":LINES", 1, 1, "the engine writes the first LINES lines of each field"},
    {"irq-lost", "", 0, 0, "the board's interrupts never reach the service"},
    {"irq-twice", "", 0, 0, "each interrupt is delivered twice"},
    {"irq-stray", "", 0, 0, "an interrupt when it strikes and every 10 ms after"},
};

// Matches the whole name, case included. The result points into the static table, so it stays
// valid; nullptr means no such kind.
const FaultHelp *FindFault(const std::string &name) {
    for (const FaultHelp &f : kFaultHelp)
        if (name == f.name) return &f;
    return nullptr;
}

// Keeps empty pieces: "a,,b" gives three and an empty text gives one. The result therefore has at
// least one element, which lets CheckFaultText read parts[0] and words[0] without a test.
std::vector<std::string> Split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(sep, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// Why TEXT is not a time (digits and ns, us, ms or s), or "".
std::string TimeProblem(const std::string &text) {
    // In "5ms" this is 1 and the unit is "ms"; in "1.5s" the unit would be ".5s", which is
    // refused. An empty text gives npos just as "5" does, so it must be caught before the
    // missing-unit case.
    const size_t unit = text.find_first_not_of("0123456789");
    if (unit == 0 || text.empty()) return "not a time: a number with ns, us, ms or s";
    if (unit == std::string::npos) return "a time needs its unit, ns, us, ms or s (" + text + "ms)";
    const std::string u = text.substr(unit);
    if (u != "ns" && u != "us" && u != "ms" && u != "s") return "unit '" + u + "': ns, us, ms or s";
    return "";
}

}  // namespace

// Splits the text at commas, then the first part at colons into name and arguments; the later
// parts are the at= and for= times. It stops at the first problem and reports it through Fail.
// FaultOption calls it before vxsim_fault_parse, which may still refuse a text that passes here.
bool CheckFaultText(const std::string &text) {
    const std::vector<std::string> parts = Split(text, ',');
    const std::vector<std::string> words = Split(parts[0], ':');
    const FaultHelp *kind = FindFault(words[0]);
    if (kind == nullptr) {
        std::string kinds;
        for (const FaultHelp &f : kFaultHelp) kinds += std::string(" ") + f.name;
        return Fail("Fault invalid! (--fault %s: no fault '%s'; one of%s; 'vxtb help faults')", text.c_str(),
                    words[0].c_str(), kinds.c_str());
    }
    // "chip-nack:0xa0:2" has three words and so two arguments. A colon with nothing after it still
    // counts as one, so "irq-lost:" has an argument too many.
    const int args = static_cast<int>(words.size()) - 1;
    if (args < kind->minArgs || args > kind->maxArgs)
        return Fail("Fault invalid! (--fault %s: %s, written as %s%s)", text.c_str(),
                    args < kind->minArgs ? "an argument missing" : "an argument too many", kind->name, kind->args);
    // The minimum of one argument, enforced above, is what makes words[1] exist here and in the
    // two checks below.
    if (kind->minArgs > 0 && strstr(kind->args, "DEVICE") != nullptr) {
        int64_t device = 0;
        // A failed parse leaves device at 0, so the odd test in the message tells the two causes
        // apart: 0xbb is odd, while 0x1ba is out of range.
        if (!ParseInRange(words[1], 0, 0xFE, device) || (device & 1) != 0)
            return Fail("Fault invalid! (--fault %s: DEVICE %s: %s)", text.c_str(), words[1].c_str(),
                        (device & 1) != 0 ? "odd; the chip's 8-bit write address is even"
                                          : NumberProblem(words[1], 0, 0xFE).c_str());
    }
    if (std::string(kind->args) == ":TIME") {
        const std::string why = TimeProblem(words[1]);
        if (!why.empty())
            return Fail("Fault invalid! (--fault %s: TIME %s: %s)", text.c_str(), words[1].c_str(), why.c_str());
    }
    if (std::string(kind->args) == ":SOURCE") {
        bool known = false;
        // The same names stand in the message below, and a new source has to be added to both.
        for (const char *s : {"625i", "525i", "750p", "1125i", "none"}) known = known || words[1] == s;
        if (!known)
            return Fail("Fault invalid! (--fault %s: SOURCE %s: one of 625i 525i 750p 1125i none)", text.c_str(),
                        words[1].c_str());
    }
    bool at = false, during = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string &p = parts[i];
        // On a part shorter than the prefix, compare uses the characters there are, so the empty
        // part left by a trailing comma is simply neither kind and is refused.
        const bool isAt = p.compare(0, 3, "at=") == 0, isFor = p.compare(0, 4, "for=") == 0;
        if (!isAt && !isFor)
            return Fail("Fault invalid! (--fault %s: '%s': after the name only at=TIME and for=TIME)", text.c_str(),
                        p.c_str());
        // Each kind is tested against its own flag, so at= and for= may come in either order but
        // not twice.
        if ((isAt && at) || (isFor && during))
            return Fail("Fault invalid! (--fault %s: %s given twice)", text.c_str(), isAt ? "at=" : "for=");
        (isAt ? at : during) = true;
        const std::string value = p.substr(isAt ? 3 : 4);
        const std::string why = TimeProblem(value);
        if (!why.empty()) return Fail("Fault invalid! (--fault %s: %s: %s)", text.c_str(), p.c_str(), why.c_str());
        // TimeProblem has passed the value, so it is digits and a unit. Both searches stop at the
        // same place just when all digits are 0: in "000ms" both give 3, in "05ms" they give 1 and
        // 2. at=0 stays allowed.
        if (isFor && value.find_first_not_of("0") == value.find_first_not_of("0123456789"))
            return Fail(
                "Fault invalid! (--fault %s: %s: a fault lasts more than 0; leave for= out for one that "
                "lasts until the end)",
                text.c_str(), p.c_str());
    }
    return true;
}

// Needs the final board type and --no-eeprom, which may follow --fault on the command line, so it
// runs once all options are read and not from FaultOption.
bool CheckFaultChips(const BoardOptions &b) {
    for (const VxSimInjectedFault &f : b.faults) {
        if (f.kind != VXSIM_INJ_CHIP_ABSENT && f.kind != VXSIM_INJ_CHIP_NACK) continue;
        // The chips a board of this type carries, from a trial board.
        VxSimBoardConfig cfg;
        // The defaults have to be filled in first, or they would overwrite the board type.
        vxsim_board_config_default(&cfg);
        cfg.boardType = b.type;
        const int trial = vxsim_board_create(&cfg);
        std::string chips;
        bool carried = false;
        // Chip addresses are 8-bit write addresses, hence the steps of 2. The counter is wider
        // than a byte so that it can pass 0xFE and end the loop.
        for (int32_t device = 0; device <= 0xFE; device += 2) {
            // The trial board is not told about --no-eeprom, so the EEPROM's presence comes from
            // the option. Any other chip counts as present when peeking its register 0 gives no
            // negative result; if no trial board could be made, none of them does.
            const bool here = device == 0xA0
                                  ? !b.noEeprom
                                  : trial >= 0 && vxsim_chip_peek(trial, static_cast<uint8_t>(device), 0) >= 0;
            if (!here) continue;
            char text[8];
            snprintf(text, sizeof text, " 0x%02x", static_cast<unsigned>(device));
            chips += text;
            carried = carried || static_cast<uint32_t>(device) == f.target;
        }
        // Destroyed before the check below, so the refusal does not leave a trial board behind.
        if (trial >= 0) vxsim_board_destroy(trial);
        if (!carried)
            return Fail("Fault invalid! (--fault %s:0x%02x: no chip at 0x%02x on a %d board; its chips:%s)",
                        vxsim_fault_kind_name(f.kind), static_cast<unsigned>(f.target), static_cast<unsigned>(f.target),
                        static_cast<int>(b.type), chips.c_str());
    }
    return true;
}

void PrintFaultsHelp() {
    printf(
        "Usage: vxtb COMMAND --fault NAME[:ARG..][,at=TIME][,for=TIME] ...\n"
        "\n"
        "Hardware faults the simulator injects before the board is opened, each\n"
        "acted out by the part that breaks, so that the module meets it as on a\n"
        "board. at=TIME: it strikes then (simulated time since the start; default at\n"
        "once); for=TIME: it heals after that long (default: it lasts). TIME is a\n"
        "number with ns, us, ms or s; numbers are decimal or 0x hex. --fault may be\n"
        "given more than once; --trace shows when each strikes and heals. What the\n"
        "module does about each, and how long each export then takes: docs/faults.md.\n"
        "\n"
        "Faults:\n");
    // Goes by the simulator's numbering, from 1 up to and including the count, so a kind with no
    // row in kFaultHelp is still listed.
    for (int k = 1; k <= VXSIM_INJ_KIND_COUNT; ++k) {
        const char *name = vxsim_fault_kind_name(k);
        const FaultHelp *f = name != nullptr ? FindFault(name) : nullptr;
        const std::string head = std::string(name != nullptr ? name : "?") + (f != nullptr ? f->args : "");
        // A longer head gets its own line, and the empty padded field lines its description up
        // with the rest. "video-standard:SOURCE" has 21 characters and fits.
        if (head.size() > 22)
            printf("  %s\n  %-22s %s\n", head.c_str(), "", f != nullptr ? f->does : "(see docs/faults.md)");
        else
            printf("  %-22s %s\n", head.c_str(), f != nullptr ? f->does : "(see docs/faults.md)");
    }
}

}  // namespace vxtb
