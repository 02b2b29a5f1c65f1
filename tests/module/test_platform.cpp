// The Linux stand-ins for the Windows services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/winapi.h"

namespace {

struct IniCase {
    const char *name;
    const char *text;
    const char *section;
    const char *key;
    int def;
    unsigned want;
};

class IniParse : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniParse, ReadsLikeTheWindowsService) {
    const IniCase c = GetParam();
    char path[] = "/tmp/vxtb23-ini-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << c.text;
    EXPECT_EQ(GetPrivateProfileIntA(c.section, c.key, c.def, path), c.want);
    unlink(path);
}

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
        IniCase{"LaterSectionOfSameName", "[S]\nA=1\n[T]\nK=2\n[S]\nK=3\n", "S", "K", 0, 3}),
    [](const ::testing::TestParamInfo<IniCase> &i) { return std::string(i.param.name); });

TEST(IniFile, MissingFileGivesTheDefault) {
    EXPECT_EQ(GetPrivateProfileIntA("S", "K", 6, "/nonexistent/dir/vxboard.ini"), 6u);
}

TEST(IniFile, BareNameIsLookedUpInTheIniDirectory) {
    char dir[] = "/tmp/vxtb23-inidir-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/vxboard.ini";
    std::ofstream(file) << "[VX_TB23]\nRGBChange=2\n";
    setenv("VXBOARD_INI_DIR", dir, 1);
    EXPECT_EQ(GetPrivateProfileIntA("VX_TB23", "RGBChange", 0, "vxboard.ini"), 2u);
    unsetenv("VXBOARD_INI_DIR");
    unlink(file.c_str());
    rmdir(dir);
}

TEST(GlobalMemory, AllocationIsZeroFilled) {
    unsigned char *p = static_cast<unsigned char *>(GlobalAlloc(GPTR, 175));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 175; ++i) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(GlobalFree(p), nullptr);
}

}  // namespace
