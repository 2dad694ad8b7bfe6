/*
 * Checks that differing spellings of a Windows path reduce to one form, that containment is
 * decided on that form, and that a path counts as present by its own entry. Norm and Within run
 * through tables that print the failing input. Two tests change shared state, the current folder
 * and the installed seam, and move off it before they check their results.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "fsx/paths.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "testutil.h"

using fsx::Norm;
using fsx::Within;

TEST(Paths, NormTable) {
    struct Case {
        std::string in, want;
    };
    // Dots and spaces at the end of a component are dropped, so "..." shrinks to nothing and its
    // component goes. In C:\a\b\..\..\c the two ".." take away b and a, while C:\..\.. stops at
    // the root. A trailing separator goes too, except on a drive or share root.
    const Case cases[] = {
        {R"(C:\Windows\Temp\X.TMP)", R"(c:\windows\temp\x.tmp)"},
        {R"(\\?\C:\WINDOWS\Temp\x.tmp)", R"(c:\windows\temp\x.tmp)"},
        {R"(C:/Windows//Temp/)", R"(c:\windows\temp)"},
        {R"(\\?\UNC\Server\Share\Dir\)", R"(\\server\share\dir)"},
        {R"(\\.\C:\x)", R"(c:\x)"},
        {R"(\??\C:\x)", R"(c:\x)"},
        {R"(\\?\\\?\C:\x)", R"(\\?\c:\x)"},  // only one prefix goes
        {R"(C:\Program Files. \x)", R"(c:\program files\x)"},
        {"C:\\Users.\\alice. . ", R"(c:\users\alice)"},
        {R"(C:\a\...\b)", R"(c:\a\b)"},
        {R"(C:\a\b\..\..\c)", R"(c:\c)"},
        {R"(C:\Windows\Temp\..\Fonts)", R"(c:\windows\fonts)"},
        {R"(C:\..\..)", R"(c:\)"},
        {R"(D:\)", R"(d:\)"},
        {R"(d:/)", R"(d:\)"},
        {R"(\\server\share\)", R"(\\server\share\)"},
        {"C:\\\xC3\x84RGER\\\xC3\x96l", "c:\\\xC3\xA4rger\\\xC3\xB6l"},  // Unicode lower case
    };
    for (const auto& c : cases) EXPECT_EQ(Norm(c.in), c.want) << c.in;
}

TEST(Paths, NormResolvesRelativePathsAgainstTheCurrentFolder) {
    testutil::TempDir dir;
    std::filesystem::current_path(core::PathFromUtf8(dir.Path()));
    // The folder sub is not created, so ".." has to be resolved on the text alone.
    std::string rel = Norm(R"(sub\..\x\y.txt)");
    std::string empty = Norm("");
    // The folder the test started in may have no Windows form; leave the
    // temporary folder for its parent so that it can be removed.
    std::filesystem::current_path(core::PathFromUtf8(platform::TempDir()));
    EXPECT_EQ(rel, Norm(dir.Join(R"(x\y.txt)")));
    EXPECT_EQ(empty, Norm(dir.Path()));
}

TEST(Paths, Within) {
    struct Case {
        const char *child, *parent;
        bool want;
    };
    // A folder lies within itself. d:\data2 begins with the text d:\data yet is outside, so a
    // match has to end at a component boundary.
    const Case cases[] = {
        {R"(d:\data)", R"(D:\DATA)", true},
        {R"(D:\Data\x\y)", R"(d:/data/)", true},
        {R"(d:\data2)", R"(d:\data)", false},
        {R"(d:\data)", R"(d:\data\x)", false},
        {R"(d:\anything\deep)", R"(D:\)", true},
        {R"(e:\data)", R"(d:\)", false},
        {R"(\\srv\share\x)", R"(\\srv\share)", true},
        {R"(\\srv\share2\x)", R"(\\srv\share)", false},
        {R"(\\?\D:\Data\x)", R"(d:\data)", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Within(c.child, c.parent), c.want) << c.child << " in " << c.parent;
}

TEST(Paths, Exists) {
    testutil::TempDir dir;
    EXPECT_TRUE(fsx::Exists(dir.WriteFile("a.txt", "x")));
    EXPECT_TRUE(fsx::Exists(dir.Path()));
    EXPECT_FALSE(fsx::Exists(dir.Join("missing")));
    EXPECT_FALSE(fsx::Exists(""));

    // A dangling link: its own entry can be read although its target is gone.
    auto seam = std::make_shared<platform::Seam>();
    // SetLinkFlags comes last because it needs the attribute and the tag already in place.
    seam->lstat = [](std::string_view path) -> std::optional<platform::FileInfo> {
        if (path != R"(C:\dangling)") return std::nullopt;
        platform::FileInfo link;
        link.Name = "dangling";
        link.HasAttrData = true;
        link.Attributes = platform::kAttrReparsePoint;
        link.ReparseTag = platform::kReparseTagSymlink;
        platform::SetLinkFlags(link);
        return link;
    };
    platform::SetSeamForTests(seam);
    bool dangling = fsx::Exists(R"(C:\dangling)");
    platform::SetSeamForTests(nullptr);
    EXPECT_TRUE(dangling);
}

TEST(Paths, Abs) {
    // Qualified, because a plain abs could pick the C library's function.
    EXPECT_EQ(fsx::abs(-5), 5);
    EXPECT_EQ(fsx::abs(7), 7);
    EXPECT_EQ(fsx::abs(0), 0);
}
