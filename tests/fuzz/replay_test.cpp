// The fuzzer's sessions in the normal suite: the typical sessions of the
// seed corpus, and every input the fuzzer once failed on, kept under
// regressions/ (each with the finding it reproduced, see README.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "seeds.h"
#include "session.h"

namespace vxfuzz {
// Test names carry the session's name; its bytes say nothing.
void PrintTo(const Session &, std::ostream *os) { *os << "(session)"; }
}  // namespace vxfuzz

namespace {

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesIn(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.' && std::string(e->d_name) != "README.md") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string TestName(std::string s) {
    for (char &c : s)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

void ExpectClean(const vxfuzz::Session &session) {
    const vxfuzz::Result r = vxfuzz::Run(session);
    EXPECT_TRUE(r.ok) << r.finding << "\nsession:\n" << vxfuzz::Describe(session);
    EXPECT_GT(r.exportCalls, 0u);
}

class TypicalSession : public ::testing::TestWithParam<std::pair<std::string, vxfuzz::Session>> {};

TEST_P(TypicalSession, RunsCleanOnTheSimulatedBoard) { ExpectClean(GetParam().second); }

INSTANTIATE_TEST_SUITE_P(Seeds, TypicalSession, ::testing::ValuesIn(vxfuzz::TypicalSessions()),
                         [](const auto &info) { return TestName(info.param.first); });

// The seed corpus the fuzzer starts from is written afresh from the typical
// sessions at the start of each run: every session lands in a file of its
// own (no two share a name) holding its encoding, and a folder that cannot
// take the files is an error that names the path.
TEST(SeedCorpus, WritesEveryTypicalSession) {
    const std::string dir = VXFUZZ_SEEDS_DIR;
    for (const std::string &name : FilesIn(dir)) std::remove((dir + "/" + name).c_str());
    std::string error;
    ASSERT_TRUE(vxfuzz::WriteSeeds(dir, error)) << error;
    const auto sessions = vxfuzz::TypicalSessions();
    EXPECT_EQ(FilesIn(dir).size(), sessions.size());
    for (const auto &named : sessions)
        EXPECT_EQ(ReadFile(dir + "/" + named.first), vxfuzz::Encode(named.second)) << named.first;
    EXPECT_FALSE(vxfuzz::WriteSeeds(dir + "/no-such-folder", error));
    EXPECT_NE(error.find(dir + "/no-such-folder/"), std::string::npos) << error;
}

TEST(SessionBytes, DecodeOfEncodeIsTheSameSession) {
    for (const auto &named : vxfuzz::TypicalSessions()) {
        const std::vector<uint8_t> bytes = vxfuzz::Encode(named.second);
        const vxfuzz::Session again = vxfuzz::Decode(bytes.data(), bytes.size());
        EXPECT_EQ(vxfuzz::Describe(again), vxfuzz::Describe(named.second)) << named.first;
        EXPECT_EQ(vxfuzz::Encode(again), bytes) << named.first;
    }
}

#ifndef _WIN32
bool DirectoryExists(const std::string &path) {
    DIR *d = opendir(path.c_str());
    if (d != nullptr) closedir(d);
    return d != nullptr;
}

// Sessions write vxboard.ini into a scratch directory of the process; it
// goes when the process does (each fuzzer and replay process left one in
// /tmp for good).
TEST(SessionScratch, TheIniDirectoryIsReleased) {
    vxfuzz::Session s = vxfuzz::TypicalSessions().front().second;
    s.setup.ini = 2;
    ExpectClean(s);
    const std::string dir = vxfuzz::ScratchDir();
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(DirectoryExists(dir));
    vxfuzz::ReleaseScratch();
    EXPECT_FALSE(DirectoryExists(dir)) << dir << " is still there";
    EXPECT_TRUE(vxfuzz::ScratchDir().empty());
    ExpectClean(s);  // a later session makes a new one
    EXPECT_FALSE(vxfuzz::ScratchDir().empty());
}
#endif

class Regression : public ::testing::TestWithParam<std::string> {};

TEST_P(Regression, RunsClean) {
    const std::vector<uint8_t> bytes = ReadFile(std::string(VXFUZZ_REGRESSION_DIR) + "/" + GetParam());
    ASSERT_FALSE(bytes.empty());
    ExpectClean(vxfuzz::Decode(bytes.data(), bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(Findings, Regression, ::testing::ValuesIn(FilesIn(VXFUZZ_REGRESSION_DIR)),
                         [](const auto &info) { return TestName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Regression);

}  // namespace
