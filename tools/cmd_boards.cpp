// vxtb boards: the board family as the module and the simulator show it.
// The family is the simulator's list; every fact is measured: each type is
// opened on trial boards, its chips are the addresses the simulated bus
// answers, the sources it locks to those whose lock query says 1 once the
// host has set the standard, the signal group the part that lock query
// reads, the formats those the module does not refuse.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "json_out.h"
#include "options.h"
#include "vxbus.h"
#ifndef _WIN32
#include "vxvfio.h"
#endif

namespace vxtb {
namespace {

// Measures what each board type does by opening short-lived trial boards on the simulator, then
// reports the findings as text or JSON. Run walks the type list, Measure fills one TypeFacts per
// type, and PrintText or ToJson renders it; a real device branches off to RunOnDevices instead.
// Plain bridge revision 4 is the baseline on which model, chips, locks and the plain formats are
// read. Order matters in the lock test: the video standard is set first, then the lock query runs
// between BeginCall and EndCall, and GroupOfCall inspects the transfers recorded there.
const int kSources[] = {VXSIM_SOURCE_625I, VXSIM_SOURCE_525I, VXSIM_SOURCE_750P, VXSIM_SOURCE_1125I};

// The front-end chip addresses of the whole family, each once.
std::vector<uint8_t> ChipAddresses() {
    std::vector<uint8_t> out;
    // Zero entries are skipped, and the linear search keeps first-seen order, which is also the
    // order the chips are later probed and printed in.
    for (int32_t type : BoardTypes())
        for (uint8_t a : TypeOf(type).chips)
            if (a != 0 && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    return out;
}

// Where a lock query read the signal status from: the chip it addressed,
// else the bridge's status register, which the HD boards fill with the HD
// decoder's line counters.
struct SignalGroup {
    // The tag is printed in every case; the description of the standard-definition part is dropped
    // when a second group has to be named beside it.
    const char *tag;
    const char *where;
};

// GroupOfCall picks entries by index, so the order here is fixed, and SignalGroupText tells groups
// apart by their address in this table.
const SignalGroup kSignalGroups[] = {
    {"BA", "decoder 0xba, status register 0x81"},
    {"40", "decoder 0x40, status register 0x10 (lock and flag only)"},
    {"HD", "the bridge's line counters"},
    {"RGB", "the bridge's status register"},
};

// Works from the transfers the board recorded for the bracketed call, so it must run after EndCall
// and before another call is begun on that board. The first transfer to either decoder decides;
// later ones are not looked at.
const SignalGroup *GroupOfCall(const Board &board, int32_t type) {
    for (const VxSimTransfer &t : board.callTransfers()) {
        // An empty transfer has no address byte to test.
        if (t.count == 0) continue;
        // The mask drops the I2C read/write bit, so 0xBA and 0xBB both count as this chip.
        if ((t.bytes[0] & 0xFE) == 0xBA) return &kSignalGroups[0];
        if ((t.bytes[0] & 0xFE) == 0x40) return &kSignalGroups[1];
    }
    // No decoder was addressed, so the status came from the bridge, and the type's description
    // tells which of its registers that was.
    return TypeOf(type).hdCounters ? &kSignalGroups[2] : &kSignalGroups[3];
}

// "BA: ...", or for a board that reads another part on the HD standards
// "40 at video standards 0 and 1, HD (...) above".
std::string SignalGroupText(const SignalGroup *sd, const SignalGroup *hd) {
    if (sd == nullptr) return "?";
    // A null second group means the type has no standard for 1125i. Comparing pointers is enough
    // because both point into kSignalGroups.
    if (hd == nullptr || hd == sd) return std::string(sd->tag) + ": " + sd->where;
    // With groups 40 and HD this gives "40 at video standards 0 and 1, HD (the bridge's line
    // counters) above".
    return std::string(sd->tag) + " at video standards 0 and 1, " + hd->tag + " (" + hd->where + ") above";
}

// Starts from default options rather than the user's, so nothing given on the command line changes
// a measurement.
BoardOptions Trial(int32_t type, int32_t bridge, uint32_t revision, int source) {
    BoardOptions o;
    o.type = type;
    o.bridge = bridge;
    o.revision = revision;
    o.source = source;
    o.trial = true;
    return o;
}

struct BridgeFacts {
    int32_t bridge;
    std::vector<uint32_t> revisions;  // plain: the revisions the board opens with
    // Points into kCaptureFormats; nothing here owns the entries.
    std::vector<const CaptureFormat *> formats;
};

// Measure appends to these lists, so it needs a fresh object for each type; after a failure the
// contents are partial and Run discards them.
struct TypeFacts {
    int32_t type;
    std::string model;
    std::vector<uint8_t> chips;
    std::vector<int> locksTo;
    std::string signalGroup;
    // The plain bridge goes in before the probed one: PrintText puts the "bridges:" label on the
    // plain row only.
    std::vector<BridgeFacts> bridges;
};

// The formats the module takes on an open board: neither the bridge's
// capture format nor the buffer format refused.
std::vector<const CaptureFormat *> Formats(Board &board) {
    // Leaves the board set to whatever was tried last, so call it on a trial board that is not
    // used for anything afterwards. The buffer format is tried only once the bridge has taken the
    // capture format.
    std::vector<const CaptureFormat *> out;
    for (const CaptureFormat &f : kCaptureFormats)
        if (SetVideoParam(board.handle(), VP_CAPTURE_FORMAT, f.code) != VX_REFUSED &&
            SetCaptureParam(board.handle(), CP_BUFFER_FORMAT, f.code) != VX_REFUSED)
            out.push_back(&f);
    return out;
}

bool Measure(int32_t type, TypeFacts &t) {
    t.type = type;
    {
        // The inner block ends this board's lifetime before the next trial board is created.
        Board board(Trial(type, VXSIM_BRIDGE_PLAIN, 4, VXSIM_SOURCE_625I));
        if (!board.Open()) return Fail("board type %d did not open on the plain bridge revision 4", type);
        const BoardInfo &info = board.info();
        // The name may fill its whole array without a terminator, so the length is bounded by the
        // array size.
        t.model.assign(info.modelName, strnlen(info.modelName, sizeof info.modelName));
        // This address is entered without a probe; those that follow are kept only if reading
        // their register 0 gives a non-negative answer.
        t.chips.push_back(0xA0);
        for (uint8_t a : ChipAddresses())
            if (vxsim_chip_peek(board.simId(), a, 0) >= 0) t.chips.push_back(a);
    }
    const SignalGroup *sdGroup = nullptr, *hdGroup = nullptr;
    for (int source : kSources) {
        // A new board for each source, so that the standard set for one input does not carry over
        // to the next.
        Board board(Trial(type, VXSIM_BRIDGE_PLAIN, 4, source));
        if (!board.Open()) return false;
        const int32_t standard = StandardFor(type, source);
        // A standard of -1 means the module keeps its own; the lock query below still runs. Being
        // ahead of BeginCall, this call's transfers are not mistaken for those of the query.
        if (standard >= 0) SetVideoParam(board.handle(), VP_VIDEO_STANDARD, standard);
        board.BeginCall("GetSignalParam(SP_SIGNAL_LOCK)");
        const int32_t lock = GetSignalParam(board.handle(), SP_SIGNAL_LOCK);
        board.EndCall("%d", lock);
        if (lock == 1) t.locksTo.push_back(source);
        if (source == VXSIM_SOURCE_625I) sdGroup = GroupOfCall(board, type);
        // Without a standard for 1125i the query would run under the one the module already held
        // and say nothing about high definition, so the group stays null.
        if (source == VXSIM_SOURCE_1125I && standard >= 0) hdGroup = GroupOfCall(board, type);
    }
    t.signalGroup = SignalGroupText(sdGroup, hdGroup);
    BridgeFacts plain{VXSIM_BRIDGE_PLAIN, {}, {}};
    for (uint32_t revision = 0; revision < 8; ++revision) {
        Board board(Trial(type, VXSIM_BRIDGE_PLAIN, revision, VXSIM_SOURCE_625I));
        // A revision that does not open is a finding, not an error: it is simply missing from the
        // list.
        if (!board.Open()) continue;
        plain.revisions.push_back(revision);
        // Formats are tried on revision 4 alone, and the report shows them for the plain bridge as
        // a whole.
        if (revision == 4) plain.formats = Formats(board);
    }
    if (!plain.revisions.empty()) t.bridges.push_back(plain);
    // The probed bridge gets a single trial; if it does not open, the type has no entry for it.
    Board probed(Trial(type, VXSIM_BRIDGE_PROBED, 4, VXSIM_SOURCE_625I));
    if (probed.Open()) t.bridges.push_back({VXSIM_BRIDGE_PROBED, {}, Formats(probed)});
    return true;
}

const char *BridgeName(int32_t bridge) { return bridge == VXSIM_BRIDGE_PROBED ? "probed" : "plain"; }

// Expects a non-empty list, which Measure ensures by adding the plain bridge only if some revision
// opened. Eight entries means every revision tried there; otherwise {4} gives "revision 4 only"
// and {2, 4} gives "revisions 2, 4 only".
std::string Revisions(const std::vector<uint32_t> &r) {
    if (r.size() == 8) return "revisions 0-7";
    std::string text = r.size() == 1 ? "revision" : "revisions";
    for (size_t i = 0; i < r.size(); ++i) text += (i ? ", " : " ") + std::to_string(r[i]);
    return text + " only";
}

void PrintText(const TypeFacts &t) {
    printf("%d  %s\n", t.type, t.model.empty() ? "(no model name)" : t.model.c_str());
    std::string chips;
    for (uint8_t a : t.chips) {
        char cell[48];
        // A long chip name is cut to fit the cell rather than overrunning it.
        snprintf(cell, sizeof cell, "%s0x%02x %s", chips.empty() ? "" : ", ", a, ChipName(a));
        chips += cell;
    }
    printf("  chips:     %s\n", chips.c_str());
    printf("  signal:    %s\n", t.signalGroup.c_str());
    std::string locks;
    for (int s : t.locksTo) locks += std::string(locks.empty() ? "" : " ") + SourceName(s);
    printf("  locks to:  %s\n", locks.empty() ? "-" : locks.c_str());
    for (const BridgeFacts &b : t.bridges) {
        std::string formats;
        for (const CaptureFormat *f : b.formats) formats += std::string(formats.empty() ? "" : " ") + f->name;
        const std::string head = std::string(BridgeName(b.bridge)) +
                                 (b.bridge == VXSIM_BRIDGE_PLAIN ? " (" + Revisions(b.revisions) + ")" : "");
        // The probed row gets a blank label of the same width, so the bridge names line up.
        printf("  %-10s %s: formats %s\n", b.bridge == VXSIM_BRIDGE_PLAIN ? "bridges:" : "", head.c_str(),
               formats.empty() ? "-" : formats.c_str());
    }
}

Json ToJson(const TypeFacts &t) {
    Json j = {{"type", t.type}, {"model", t.model.empty() ? Json() : Json(t.model)}};
    // Created before the loop so that an empty list still appears as an array; the other lists
    // below do the same.
    j["chips"] = Json::array();
    for (uint8_t a : t.chips) j["chips"].push_back({{"address", a}, {"name", ChipName(a)}});
    j["signalGroup"] = t.signalGroup;
    j["locksTo"] = Json::array();
    for (int s : t.locksTo) j["locksTo"].push_back(SourceName(s));
    j["bridges"] = Json::array();
    for (const BridgeFacts &b : t.bridges) {
        Json e = {{"bridge", BridgeName(b.bridge)}};
        // Only the plain bridge is tried at several revisions, so the probed entry has no such
        // key.
        if (b.bridge == VXSIM_BRIDGE_PLAIN) e["revisions"] = b.revisions;
        e["formats"] = Json::array();
        for (const CaptureFormat *f : b.formats) e["formats"].push_back({{"name", f->name}, {"code", f->code}});
        j["bridges"].push_back(e);
    }
    return j;
}

// --device pci[:ADDRESS]: the devices bound to vfio-pci, by which the user
// names a board (nothing here knows the family's PCI IDs, so no device is
// picked or passed over by them), and for a named board what it says about
// itself: the IDs of its configuration space, and the board type and model
// the module's open read from its EEPROM (slot 63).
constexpr int kMaxListed = 256;

int RunOnDevices(Board &board) {
#ifdef _WIN32
    Fail("--device %s: VFIO is Linux's; the Windows build drives the simulator", board.options().device.c_str());
    return kExitUsage;
#else
    // Sixteen bytes hold a PCI address such as 0000:01:00.0, 12 characters and its terminator.
    std::unique_ptr<char[][16]> found(new char[kMaxListed][16]);
    const int n = vxvfio_list(found.get(), kMaxListed);
    if (n < 0) {
        Fail("%s", vxvfio_error());
        return kExitUsage;
    }
    // The count may exceed the room in the array, so only the stored entries are read: with 300
    // devices, 256 are listed and the text adds "(44 more)".
    const int listed = std::min(n, kMaxListed);
    Json *j = JsonObject();
    if (j != nullptr) {
        (*j)["vfioDevices"] = Json::array();
        for (int i = 0; i < listed; ++i) (*j)["vfioDevices"].push_back(found[i]);
    } else {
        printf("bound to vfio-pci: %d device%s%s\n", n, n == 1 ? "" : "s",
               n == 0 ? " (docs/real-boards.md: binding a board to vfio-pci)" : "");
        for (int i = 0; i < listed; ++i) printf("  %s\n", found[i]);
        if (n > listed) printf("  ... (%d more)\n", n - listed);
    }
    if (board.options().device == "pci") return kExitOk;  // no board named
    if (!board.Open()) return kExitUsage;
    const BoardInfo &info = board.info();
    const uint16_t pci = static_cast<uint16_t>(info.pciAddress);
    // Standard configuration space dwords, readable here because Open has filled in the PCI
    // address. The first and third hold the vendor in the low half and the device in the high
    // half; the second has the revision in its low byte and the class above it, so 0x04000001 is
    // class 0x040000, revision 1.
    const uint32_t ids = PCI_Input32(pci, 0x00), classRev = PCI_Input32(pci, 0x08), subsystem = PCI_Input32(pci, 0x2C);
    const std::string model(info.modelName, strnlen(info.modelName, sizeof info.modelName));
    const char *address = vxvfio_board_address(board.vfioId());
    if (j != nullptr) {
        (*j)["board"] = {{"address", address},
                         {"iommuGroup", vxvfio_board_group(board.vfioId())},
                         {"vendor", ids & 0xFFFF},
                         {"device", ids >> 16},
                         {"subsystemVendor", subsystem & 0xFFFF},
                         {"subsystem", subsystem >> 16},
                         {"class", classRev >> 8},
                         {"revision", classRev & 0xFF},
                         {"bar0", info.physBase},
                         {"irqLine", info.irqLine},
                         {"boardType", info.boardType},
                         {"hostBoardType", board.options().type},
                         {"model", model.empty() ? Json() : Json(model)}};
        return kExitOk;
    }
    printf("\n%s (IOMMU group %d)\n", address, vxvfio_board_group(board.vfioId()));
    printf("  pci ids:    %04x:%04x, subsystem %04x:%04x, class 0x%06x, revision 0x%02x\n", ids & 0xFFFF, ids >> 16,
           subsystem & 0xFFFF, subsystem >> 16, classRev >> 8, classRev & 0xFF);
    printf("  bar0:       0x%08x, irq line %d\n", info.physBase, static_cast<int>(info.irqLine));
    // The module's open may leave a different type from the one the options gave, so a mismatch
    // prints both.
    if (info.boardType == board.options().type)
        printf("  board type: %d (EEPROM slot 63)\n", info.boardType);
    else
        printf("  board type: %d (EEPROM slot 63; host record said %d)\n", info.boardType, board.options().type);
    printf("  model:      %s\n", model.empty() ? "-" : model.c_str());
    return kExitOk;
#endif
}

// On the simulator the board passed in is used only for its options; the measuring happens on the
// trial boards.
int Run(Board &board, const Invocation &) {
    if (board.options().Real()) return RunOnDevices(board);
    Json *j = JsonObject();
    if (j != nullptr) (*j)["boards"] = Json::array();
    bool first = true;
    for (int32_t type : BoardTypes()) {
        TypeFacts t;
        // One type that cannot be measured ends the whole command, though in text mode the types
        // before it are already printed.
        if (!Measure(type, t)) return kExitUsage;
        if (j != nullptr) {
            (*j)["boards"].push_back(ToJson(t));
            continue;
        }
        if (!first) putchar('\n');
        first = false;
        PrintText(t);
        // Each type takes many board openings, so its block is flushed as soon as it is complete.
        FlushStdout();
    }
    return kExitOk;
}

}  // namespace

// A namespace-scope const has internal linkage in C++; without extern on the definition, other
// source files could not link to it.
extern const Command kBoardsCommand = {
    "boards",
    "",
    "every board type: model, chips, signal, ...",
    "Lists the board types of the family (the simulator's) as the module and the\n"
    "simulator show them: the model name open writes (after identification from\n"
    "EEPROM slot 63), the chips on the bus with their 8-bit write addresses, where\n"
    "the module reads the signal status from (the part its lock query reads), the\n"
    "inputs it locks to (625i 525i 750p 1125i; the lock query after the video\n"
    "standard a capture sets), the bridge variants it opens on (the plain bridge's\n"
    "revisions) and the capture formats the module takes on each. Every fact is\n"
    "measured on trial boards; board options do not apply. Runs alone, not with\n"
    "'+' or in a script.\n"
    "\n"
    "With --device pci, the devices bound to vfio-pci instead (nothing here knows\n"
    "the family's PCI IDs: the user names the board by its address); with --device\n"
    "pci:ADDRESS also that board opened with the type --board gives: its PCI IDs,\n"
    "BAR0 and interrupt line from its configuration space, its IOMMU group, and the\n"
    "board type and model the module read from its EEPROM.\n",
    {},
    CheckNoArgs,
    Run,
    true,
};

}  // namespace vxtb
