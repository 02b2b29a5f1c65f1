// Typical host sessions: the fuzzer's seed corpus and a replay suite.
#ifndef VXTB23_TESTS_FUZZ_SEEDS_H
#define VXTB23_TESTS_FUZZ_SEEDS_H

#include <string>
#include <utility>
#include <vector>

#include "session.h"

namespace vxfuzz {

// Named sessions: every board type on both bridges opened, set up and
// capturing the way a host does it (polled, interrupt-driven, continuous,
// each scan mode, the three stores), signal queries and waits, EEPROM
// codes, raw bus access, reopening a record, each hardware fault of the
// simulator.
std::vector<std::pair<std::string, Session>> TypicalSessions();

// Writes each typical session, encoded, as DIR/NAME: the fuzzer's seed
// corpus, written afresh at the start of every run (scripts/fuzz), so that
// it follows the family and the session format without files kept by hand.
// False, with the path and the reason in error, when a file cannot be written.
bool WriteSeeds(const std::string &dir, std::string &error);

}  // namespace vxfuzz

#endif
