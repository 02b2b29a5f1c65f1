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

}  // namespace vxfuzz

#endif
