/*
 * Tests the handling of Windows paths as plain text: cleaning, joining, splitting and telling
 * absolute paths from relative ones. Tables of fixed cases pin the exact results. A generated set
 * of paths then checks general rules: cleaning twice changes nothing more, and neither cleaning
 * nor joining may turn a relative path into one that names a drive or device.
 */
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
        // A relative path never becomes a drive path or a device path.
        {".\\n:", ".\\n:"},
        {"x\\..\\c:\\Windows", ".\\c:\\Windows"},
        {"a/../C:", ".\\C:"},
        {".\\c:x", ".\\c:x"},
        {"ab:c", "ab:c"},
        {"..\\c:", "..\\c:"},
        {"C:a\\..\\d:", "C:d:"},
        {"\\a\\..\\??\\c:\\x", "\\.\\??\\c:\\x"},
        {"\\??\\c:\\x", "\\??\\c:\\x"},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(WinPath, JoinAndParts) {
    EXPECT_EQ(JoinPath({"C:\\Users", "a", "AppData"}), "C:\\Users\\a\\AppData");
    EXPECT_EQ(JoinPath({"", "AppData", "Local"}), "AppData\\Local");
    // No separator is added after a bare drive: C:x is relative to the current directory of drive
    // C, while C:\x would be absolute.
    EXPECT_EQ(JoinPath({"C:", "x"}), "C:x");
    EXPECT_EQ(JoinPath({"C:\\", "\\x"}), "C:\\x");
    EXPECT_EQ(JoinPath({"", ""}), "");
    // Cleaning removes the dot, which would leave the drive name in front, so the dot is put back.
    EXPECT_EQ(JoinPath(".", "c:\\"), ".\\c:");
    EXPECT_EQ(JoinPath("a\\..", "c:\\x"), ".\\c:\\x");
    EXPECT_EQ(JoinPath("", "c:\\"), "c:\\");
    EXPECT_EQ(DirName("C:\\a\\b.txt"), "C:\\a");
    EXPECT_EQ(DirName("C:\\"), "C:\\");
    EXPECT_EQ(BaseName("C:\\a\\b.txt\\"), "b.txt");
    // A root has no last element, so the separator stands for it.
    EXPECT_EQ(BaseName("C:\\"), "\\");
    EXPECT_EQ(ExtName("C:\\a.b\\c.tar.gz"), ".gz");
    // Only the last element counts; the dot in a.b belongs to a directory.
    EXPECT_EQ(ExtName("C:\\a.b\\c"), "");
    EXPECT_TRUE(IsAbsPath("D:\\x"));
    EXPECT_TRUE(IsAbsPath("\\\\srv\\share\\x"));
    EXPECT_FALSE(IsAbsPath("D:x"));
    // A leading separator alone is not absolute, because the drive is still open.
    EXPECT_FALSE(IsAbsPath("\\x"));
    EXPECT_EQ(VolumeName("\\\\srv\\share\\x"), "\\\\srv\\share");
}

namespace {

// Every path of up to four elements drawn from the pieces that can change a
// path's kind: separators, dots, drive-like and device-like elements.
std::vector<std::string> generatedPaths() {
    const std::vector<std::string> starts = {"", "\\", "/", "\\\\", "C:", "c:\\", "\\\\srv\\sh\\"};
    const std::vector<std::string> elements = {".", "..", "a", "c:", "C:x", "??", "ab:c", "", "\\"};
    std::vector<std::string> bodies = {""}, level = {""};
    // level holds the bodies of exactly the current depth, and bodies gathers those of all depths.
    // Nine pieces give 9, 81, 729 and 6561 bodies, with the empty one 7381, and seven starts make
    // 51667 paths, some of them equal.
    for (int depth = 0; depth < 4; ++depth) {
        std::vector<std::string> next;
        for (const auto& b : level) {
            // An empty body takes the piece without a separator, so that the start alone decides
            // how the path begins.
            for (const auto& e : elements) next.push_back(b.empty() ? e : b + "\\" + e);
        }
        // Has to come before the move below, which leaves next without dependable contents.
        bodies.insert(bodies.end(), next.begin(), next.end());
        level = std::move(next);
    }
    std::vector<std::string> out;
    for (const auto& s : starts) {
        for (const auto& b : bodies) out.push_back(s + b);
    }
    return out;
}

bool isDevicePath(std::string_view p) {
    // The length is tested first, so the four characters can be indexed.
    return p.size() >= 4 && IsPathSeparator(p[0]) && p[1] == '?' && p[2] == '?' &&
           IsPathSeparator(p[3]);
}

// This also holds for a complete UNC name; the caller rules that out by asking for a volume length
// of 0 as well.
bool isPartialUnc(std::string_view p) {
    return p.size() >= 2 && IsPathSeparator(p[0]) && IsPathSeparator(p[1]);
}

}  // namespace

TEST(WinPath, CleaningIsStableAndKeepsThePathsKind) {
    for (const auto& p : generatedPaths()) {
        const std::string once = CleanPath(p);
        EXPECT_EQ(CleanPath(once), once) << p;
        EXPECT_EQ(VolumeNameLen(once) > 0, VolumeNameLen(p) > 0) << p << " -> " << once;
        EXPECT_EQ(IsAbsPath(once), IsAbsPath(p)) << p << " -> " << once;
        // One direction only: a path that already was a device path may stay one.
        if (!isDevicePath(p)) EXPECT_FALSE(isDevicePath(once)) << p << " -> " << once;
        for (const auto& q : {"c:\\", ".", "..\\d:", "a"}) {
            const std::string joined = JoinPath(p, q);
            // Joining must return a path that is already clean, so callers need not clean it
            // again.
            EXPECT_EQ(CleanPath(joined), joined) << p << " + " << q;
            // A path that starts as a partial UNC name ("\\a") may be completed by
            // joining; any other path without a volume never gains one.
            if (!p.empty() && VolumeNameLen(p) == 0 && !isPartialUnc(p)) {
                EXPECT_EQ(VolumeNameLen(joined), 0u) << p << " + " << q << " -> " << joined;
            }
        }
    }
}
