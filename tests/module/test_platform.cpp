// The Linux stand-ins for the Windows services.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/winapi.h"

namespace {

// Checks how INI integers are read and how zero-filled memory is handed out through
// platform/winapi.h. Each table row becomes a temporary file, one read of it and one comparison,
// with the file removed afterwards. The IniFile tests cover what a row cannot: a missing file, a
// bare name resolved through an environment variable, and paths that are not regular files. Reads
// that could block go through IniReadReturns, which turns a hang into a failed check.
struct IniCase {
    const char *name;
    std::string text;
    const char *section;
    const char *key;
    int def;
    unsigned want;
};

class IniParse : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniParse, ReadsLikeTheWindowsService) {
    // The defaults in the rows are picked to tell outcomes apart: with default 9, a key without
    // digits must give 0, while a key that is not found gives its default of 8.
    const IniCase c = GetParam();
    // mkstemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/vxtb23-ini-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the read below.
    std::ofstream(path) << c.text;
    EXPECT_EQ(GetPrivateProfileIntA(c.section, c.key, c.def, path), c.want);
    unlink(path);
}

// The length rows sit on both sides of a limit. "K=5" plus 1020 spaces is 1023 characters before
// the newline and is read; one more space makes 1024 and the line is dropped. For the file size,
// "[S]\nK=5\n" is 8 bytes, so padding with 65536 - 8 newlines gives exactly 64 KiB, and one
// newline more gives the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniParse,
    ::testing::Values(
        IniCase{"Plain", "[S]\nK=12\n", "S", "K", 0, 12},
        IniCase{"CaseInsensitiveNames", "[vx_tb23]\nrgbchange=5\n", "VX_TB23", "RGBChange", 0, 5},
        IniCase{"SpacesAndCrLf", "  [ S ]  \r\n  K  =  7  \r\n", "S", "K", 0, 7},
        IniCase{"FirstKeyWins", "[S]\nK=1\nK=2\n", "S", "K", 0, 1},
        IniCase{"LeadingDigitsOnly", "[S]\nK=12abc\n", "S", "K", 9, 12},
        IniCase{"NoDigitsIsZero", "[S]\nK=abc\n", "S", "K", 9, 0},
        IniCase{"NegativeIsZero", "[S]\nK=-4\n", "S", "K", 9, 0},
        IniCase{"KeyInOtherSection", "[T]\nK=3\n[S]\nJ=4\n", "S", "K", 8, 8},
        IniCase{"CommentedOut", "[S]\n;K=3\n", "S", "K", 8, 8},
        IniCase{"LaterSectionOfSameName", "[S]\nA=1\n[T]\nK=2\n[S]\nK=3\n", "S", "K", 0, 3},
        // A line of 1023 characters or more is ignored whole: its tail is
        // not read as a line of its own.
        IniCase{"LongCommentTailIsNotALine", "[S]\n;" + std::string(1022, 'x') + "K=5\n", "S", "K", 8, 8},
        IniCase{"LongKeyLineIsIgnored", "[S]\nK=5" + std::string(2000, ' ') + "\n", "S", "K", 8, 8},
        IniCase{"LineAfterALongLineIsRead", "[S]\n;" + std::string(3000, 'x') + "\nK=5\n", "S", "K", 8, 5},
        IniCase{"LongestLineReadWhole", "[S]\nK=5" + std::string(1020, ' ') + "\n", "S", "K", 8, 5},
        IniCase{"OneCharacterMoreIsTooLong", "[S]\nK=5" + std::string(1021, ' ') + "\n", "S", "K", 8, 8},
        IniCase{"UnclosedHeaderEndsTheSection", "[S]\n[T\nK=5\n", "S", "K", 8, 8},
        IniCase{"UnclosedHeaderOfTheSectionIsNoHeader", "[T]\n[S\nK=5\n", "S", "K", 8, 8},
        IniCase{"LongHeaderEndsTheSection", "[S]\n[" + std::string(1100, 'T') + "]\nK=5\n", "S", "K", 8, 8},
        IniCase{"FileAtTheSizeLimitIsRead", "[S]\nK=5\n" + std::string(64 * 1024 - 8, '\n'), "S", "K", 8, 5},
        IniCase{"FileOverTheSizeLimitGivesTheDefault", "[S]\nK=5\n" + std::string(64 * 1024 - 7, '\n'), "S", "K", 8,
                8}),
    [](const ::testing::TestParamInfo<IniCase> &i) { return std::string(i.param.name); });

TEST(IniFile, MissingFileGivesTheDefault) {
    EXPECT_EQ(GetPrivateProfileIntA("S", "K", 6, "/nonexistent/dir/vxboard.ini"), 6u);
}

TEST(IniFile, BareNameIsLookedUpInTheIniDirectory) {
    char dir[] = "/tmp/vxtb23-inidir-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/vxboard.ini";
    std::ofstream(file) << "[VX_TB23]\nRGBChange=2\n";
    // The variable is process-wide, so it is unset after the read to keep later tests from seeing
    // this directory.
    setenv("VXBOARD_INI_DIR", dir, 1);
    EXPECT_EQ(GetPrivateProfileIntA("VX_TB23", "RGBChange", 0, "vxboard.ini"), 2u);
    unsetenv("VXBOARD_INI_DIR");
    unlink(file.c_str());
    rmdir(dir);
}

// Runs the INI read of `path` on a thread of its own and waits 5 s for it:
// a read that hangs fails the test instead of the suite.
bool IniReadReturns(const char *path, unsigned *result) {
    // The promise is shared because after a timeout the detached thread may still be running when
    // this function has returned. The path is copied into a string for the same reason.
    auto done = std::make_shared<std::promise<unsigned>>();
    std::future<unsigned> value = done->get_future();
    std::string file(path);
    // Joining would wait for the very hang this guards against, and destroying a joinable thread
    // ends the process, so the thread is detached.
    std::thread([done, file] { done->set_value(GetPrivateProfileIntA("S", "K", 6, file.c_str())); }).detach();
    if (value.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
    *result = value.get();
    return true;
}

TEST(IniFile, FifoGivesTheDefaultWithoutWaitingForAWriter) {
    char dir[] = "/tmp/vxtb23-inififo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/vxboard.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    unsigned result = 0;
    const bool returned = IniReadReturns(fifo.c_str(), &result);
    // A non-blocking open for writing succeeds only while a reader has the FIFO open or is waiting
    // to open it; otherwise it fails at once and there is nothing to close.
    if (!returned) {
        // Release the reader stuck in open(), then fail.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    EXPECT_TRUE(returned) << "reading a FIFO did not return within 5 s";
    // After a timeout result still holds its initial 0, so comparing it would only add a
    // misleading second failure.
    if (returned) {
        EXPECT_EQ(result, 6u);
    }
    unlink(fifo.c_str());
    rmdir(dir);
}

// /dev/zero opens at once but has no end of file, so a reader that loops until the end would not
// come back.
TEST(IniFile, EndlessDeviceGivesTheDefault) {
    unsigned result = 0;
    ASSERT_TRUE(IniReadReturns("/dev/zero", &result)) << "reading /dev/zero did not return within 5 s";
    EXPECT_EQ(result, 6u);
}

TEST(IniFile, DirectoryGivesTheDefault) { EXPECT_EQ(GetPrivateProfileIntA("S", "K", 6, "/tmp"), 6u); }

TEST(GlobalMemory, AllocationIsZeroFilled) {
    // GPTR asks for fixed, zeroed memory, so the returned handle is itself the pointer to the
    // bytes.
    unsigned char *p = static_cast<unsigned char *>(GlobalAlloc(GPTR, 175));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 175; ++i) ASSERT_EQ(p[i], 0);
    // GlobalFree reports success by returning null.
    EXPECT_EQ(GlobalFree(p), nullptr);
}

}  // namespace
