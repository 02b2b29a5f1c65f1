// The fuzzer's sessions in the normal suite: the typical sessions of the
// seed corpus, and every input the fuzzer once failed on, kept under
// regressions/ (each with the finding it reproduced, see README.md).
#include <gtest/gtest.h>

#include <algorithm>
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

// The committed seed corpus is the typical sessions as the encoder writes
// them today (VXFUZZ_WRITE_SEEDS=tests/fuzz/corpus build/fuzz/bin/fuzz_session).
TEST(SeedCorpus, MatchesTheTypicalSessions) {
    const auto sessions = vxfuzz::TypicalSessions();
    EXPECT_EQ(FilesIn(VXFUZZ_CORPUS_DIR).size(), sessions.size());
    for (const auto &named : sessions)
        EXPECT_EQ(ReadFile(std::string(VXFUZZ_CORPUS_DIR) + "/" + named.first), vxfuzz::Encode(named.second))
            << named.first;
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
