// The module's board-type table and the simulator's family name the same
// types: a type with a row but no simulated board could never be tested,
// and a simulated board without a row would be opened as an unknown code.
// Every family-wide suite (the properties, the fault table, the fuzzer,
// vxtb, the corpus guard) runs over the simulator's list, so this is what
// holds a new type to all of them.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "hw/board_types.h"
#include "vxsim.h"

namespace {

std::set<int32_t> SimulatedFamily() {
    std::set<int32_t> out;
    for (int i = 0; vxsim_board_type(i) != nullptr; ++i) out.insert(vxsim_board_type(i)->code);
    return out;
}

// The types of `family` that have no module row of their own.
std::vector<int32_t> WithoutRow(const std::set<int32_t> &family) {
    std::vector<int32_t> out;
    for (int32_t code : family)
        if (BoardTypeOf(code).code != code) out.push_back(code);
    return out;
}

// The module's rows that `family` lacks, over every code a host's record or
// slot 63 can plausibly hold.
std::vector<int32_t> WithoutSimulatedBoard(const std::set<int32_t> &family) {
    std::vector<int32_t> out;
    for (int32_t code = 1; code <= 0xFFFF; ++code)
        if (BoardTypeOf(code).code == code && family.count(code) == 0) out.push_back(code);
    return out;
}

TEST(FamilyList, EverySimulatedTypeHasAModuleRow) { EXPECT_EQ(WithoutRow(SimulatedFamily()), std::vector<int32_t>{}); }

TEST(FamilyList, EveryModuleRowHasASimulatedBoard) {
    EXPECT_EQ(WithoutSimulatedBoard(SimulatedFamily()), std::vector<int32_t>{});
}

// The two checks find what a new type would lack: a simulated type with no
// module row (a code above the family that has none), and a row whose type
// the simulator does not describe (the family without its last row's
// type), each besides whatever the two lists disagree on already.
TEST(FamilyList, ChecksNameAMissingRowAndAMissingBoard) {
    const std::set<int32_t> family = SimulatedFamily();
    std::set<int32_t> more = family;
    int32_t spare = *more.rbegin() + 1;
    while (BoardTypeOf(spare).code == spare) ++spare;
    more.insert(spare);
    std::vector<int32_t> expected = WithoutRow(family);
    expected.push_back(spare);
    EXPECT_EQ(WithoutRow(more), expected);

    int32_t last = 0;
    for (auto it = family.rbegin(); it != family.rend() && last == 0; ++it)
        if (BoardTypeOf(*it).code == *it) last = *it;
    ASSERT_NE(last, 0) << "no type of the simulator's family has a row";
    std::set<int32_t> fewer = family;
    fewer.erase(last);
    const std::vector<int32_t> already = WithoutSimulatedBoard(family);
    std::set<int32_t> rows(already.begin(), already.end());
    rows.insert(last);
    EXPECT_EQ(WithoutSimulatedBoard(fewer), std::vector<int32_t>(rows.begin(), rows.end()));
}

TEST(FamilyList, OtherCodesGetTheSimulatorsOtherBoard) {
    EXPECT_EQ(vxsim_board_type_find(0)->code, 0);
    EXPECT_EQ(vxsim_board_type_find(-1)->code, 0);
    for (int32_t code : SimulatedFamily()) EXPECT_EQ(vxsim_board_type_find(code)->code, code);
}

}  // namespace
