#include <gtest/gtest.h>

#include "core/winpath.h"

using namespace core;

TEST(WinPath, Clean) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", "."},
        {"C:", "C:."},
        {"C:\\", "C:\\"},
        {"C:/Users//a/./b/../c/", "C:\\Users\\a\\c"},
        {"C:\\..\\x", "C:\\x"},
        {"a\\..\\..\\b", "..\\b"},
        {"\\\\server\\share\\x\\..", "\\\\server\\share\\"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"/a/b", "\\a\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(WinPath, JoinAndParts) {
    EXPECT_EQ(JoinPath({"C:\\Users", "a", "AppData"}), "C:\\Users\\a\\AppData");
    EXPECT_EQ(JoinPath({"", "AppData", "Local"}), "AppData\\Local");
    EXPECT_EQ(JoinPath({"C:", "x"}), "C:x");
    EXPECT_EQ(JoinPath({"C:\\", "\\x"}), "C:\\x");
    EXPECT_EQ(JoinPath({"", ""}), "");
    EXPECT_EQ(DirName("C:\\a\\b.txt"), "C:\\a");
    EXPECT_EQ(DirName("C:\\"), "C:\\");
    EXPECT_EQ(BaseName("C:\\a\\b.txt\\"), "b.txt");
    EXPECT_EQ(BaseName("C:\\"), "\\");
    EXPECT_EQ(ExtName("C:\\a.b\\c.tar.gz"), ".gz");
    EXPECT_EQ(ExtName("C:\\a.b\\c"), "");
    EXPECT_TRUE(IsAbsPath("D:\\x"));
    EXPECT_TRUE(IsAbsPath("\\\\srv\\share\\x"));
    EXPECT_FALSE(IsAbsPath("D:x"));
    EXPECT_FALSE(IsAbsPath("\\x"));
    EXPECT_EQ(VolumeName("\\\\srv\\share\\x"), "\\\\srv\\share");
}
