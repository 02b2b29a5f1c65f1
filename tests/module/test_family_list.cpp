// The module's board-type table and the simulator's family name the same
// types: a type with a row but no simulated board could never be tested,
// and a simulated board without a row would be opened as an unknown code.
// Every family-wide suite (the properties, the fault table, the fuzzer,
// vxtb, the corpus guard) runs over the simulator's list, so this is what
// holds a new type to all of them.
#include <gtest/gtest.h>

#include <set>

#include "hw/board_types.h"
#include "vxsim.h"

namespace {

std::set<int32_t> SimulatedFamily() {
    std::set<int32_t> out;
    for (int i = 0; vxsim_board_type(i) != nullptr; ++i) out.insert(vxsim_board_type(i)->code);
    return out;
}

TEST(FamilyList, EverySimulatedTypeHasAModuleRow) {
    for (int32_t code : SimulatedFamily()) EXPECT_EQ(BoardTypeOf(code).code, code) << "type " << code;
}

// Every code a host's record or slot 63 can plausibly hold: the module's
// rows outside the simulator's family would be found here.
TEST(FamilyList, EveryModuleRowHasASimulatedBoard) {
    const std::set<int32_t> family = SimulatedFamily();
    for (int32_t code = 1; code <= 0xFFFF; ++code) {
        if (BoardTypeOf(code).code == code) {
            EXPECT_EQ(family.count(code), 1u) << "type " << code;
        }
    }
}

TEST(FamilyList, OtherCodesGetTheSimulatorsOtherBoard) {
    EXPECT_EQ(vxsim_board_type_find(0)->code, 0);
    EXPECT_EQ(vxsim_board_type_find(-1)->code, 0);
    for (int32_t code : SimulatedFamily()) EXPECT_EQ(vxsim_board_type_find(code)->code, code);
}

}  // namespace
