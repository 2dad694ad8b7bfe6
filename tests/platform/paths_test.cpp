#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "core/text.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testutil.h"

using namespace platform;
using testutil::ScopedEnv;

TEST(Paths, AppDirHonoursVelmarindHomeUnchanged) {
    testutil::TempDir dir;
    std::string home = dir.Join("data") + "\\";
    ScopedEnv env("VELMARIND_HOME", home);
    EXPECT_EQ(AppDir(), home);
    EXPECT_TRUE(std::filesystem::is_directory(core::PathFromUtf8(home)));
}

TEST(Paths, AppDirDefaultsUnderLocalAppData) {
    testutil::TempDir dir;
    ScopedEnv home("VELMARIND_HOME", std::nullopt);
    ScopedEnv local("LOCALAPPDATA", dir.Path());
    EXPECT_EQ(AppDir(), dir.Join("Velmarind"));
    EXPECT_TRUE(std::filesystem::is_directory(core::PathFromUtf8(dir.Join("Velmarind"))));
}

TEST(Paths, RelativeFallbackWhenProfileVariablesAreUnset) {
    testutil::TempDir dir;
    std::error_code ec;
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(core::PathFromUtf8(dir.Path()));
    {
        ScopedEnv a("VELMARIND_HOME", std::nullopt), b("USERPROFILE", std::nullopt),
            c("LOCALAPPDATA", std::nullopt);
        EXPECT_EQ(LocalAppData(), "AppData\\Local");
        EXPECT_EQ(AppDir(), "AppData\\Local\\Velmarind");
        EXPECT_TRUE(std::filesystem::is_directory(
            core::PathFromUtf8(dir.Join("AppData\\Local\\Velmarind"))));
    }
    // The starting folder may have no Windows form (Wine runs us from a Linux
    // path); leave the folder about to be removed in any case.
    std::filesystem::current_path(old, ec);
    if (ec) std::filesystem::current_path(core::PathFromUtf8(TempDir()));
}

TEST(Paths, EnvironmentFolders) {
    ScopedEnv drive("SystemDrive", "E:"), windir("WINDIR", std::nullopt),
        pd("ProgramData", std::nullopt), w6432("ProgramW6432", "D:\\PF64"),
        pf("ProgramFiles", "D:\\PF32"), pub("PUBLIC", std::nullopt), app("APPDATA", "R:\\Roam");
    EXPECT_EQ(SystemDrive(), "E:\\");
    EXPECT_EQ(WinDir(), "E:\\Windows");
    EXPECT_EQ(ProgramData(), "E:\\ProgramData");
    EXPECT_EQ(ProgramFilesDir(), "D:\\PF64");
    EXPECT_EQ(PublicDesktopDir(), "E:\\Users\\Public\\Desktop");
    EXPECT_EQ(CommonStartMenuDir(), "E:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
    EXPECT_EQ(StartMenuDir(), "R:\\Roam\\Microsoft\\Windows\\Start Menu\\Programs");
    {
        ScopedEnv set("WINDIR", "C:\\Win");
        EXPECT_EQ(WinDir(), "C:\\Win");
    }
    {
        ScopedEnv none("ProgramW6432", std::nullopt);
        EXPECT_EQ(ProgramFilesDir(), "D:\\PF32");
    }
    {
        ScopedEnv empty("ProgramW6432", "");
        EXPECT_EQ(ProgramFilesDir(), "D:\\PF32");  // empty counts as unset
    }
    std::string tmp = TempDir();
    EXPECT_FALSE(tmp.empty());
    EXPECT_NE(tmp.back(), '\\');
}

TEST(Paths, KnownFolderFallsBackToHomeForOtherNames) {
    ScopedEnv home("USERPROFILE", "C:\\Users\\tester");
    EXPECT_EQ(KnownFolder("Saved Games"), "C:\\Users\\tester\\Saved Games");
    EXPECT_FALSE(KnownFolder("Downloads").empty());
    EXPECT_EQ(DesktopDir(), KnownFolder("Desktop"));
}

TEST(Paths, OneDriveRootsDropCaseDuplicates) {
    ScopedEnv a("OneDrive", "C:\\Users\\x\\OneDrive"),
        b("OneDriveConsumer", "c:\\users\\X\\onedrive"),
        c("OneDriveCommercial", "C:\\Users\\x\\OneDrive - Work");
    EXPECT_EQ(OneDriveRoots(), (std::vector<std::string>{"C:\\Users\\x\\OneDrive",
                                                         "C:\\Users\\x\\OneDrive - Work"}));
}

TEST(Paths, LongPathAtTheLimit) {
    std::string p247 = "C:\\" + std::string(244, 'a');
    ASSERT_EQ(p247.size(), 247u);
    EXPECT_EQ(LongPath(p247), p247);
    std::string p248 = p247 + "b";
    EXPECT_EQ(LongPath(p248), "\\\\?\\" + p248);
    std::string unc = "\\\\server\\share\\" + std::string(286, 'u');
    EXPECT_EQ(LongPath(unc), "\\\\?\\UNC\\" + unc.substr(2));
    std::string rel(300, 'r');
    EXPECT_EQ(LongPath(rel), rel);
    EXPECT_EQ(LongPath("\\\\?\\" + p248), "\\\\?\\" + p248);
}

TEST(Paths, VerbatimPathWhateverTheLength) {
    struct Case {
        const char* path;
        const char* want;
    } cases[] = {
        {R"(C:\cache\CON)", R"(\\?\C:\cache\CON)"},
        {R"(c:/cache/trail.)", R"(\\?\c:\cache\trail.)"},
        {R"(C:\cache\space \x)", R"(\\?\C:\cache\space \x)"},
        // Windows leaves "." and ".." of a verbatim path alone: cleaned first.
        {R"(C:\a\.\b\..\AUX.js)", R"(\\?\C:\a\AUX.js)"},
        {R"(\\server\share\nul.txt)", R"(\\?\UNC\server\share\nul.txt)"},
        {R"(\\?\C:\x\..\y)", R"(\\?\C:\x\..\y)"},
        {R"(\\.\PhysicalDrive0)", R"(\\.\PhysicalDrive0)"},
        {R"(cache\CON)", R"(cache\CON)"},
        {R"(C:cache)", R"(C:cache)"},
    };
    for (const auto& c : cases) EXPECT_EQ(VerbatimPath(c.path), c.want) << c.path;
}

TEST(Paths, LongNameOfAnExistingFolder) {
    testutil::TempDir dir;
    dir.MakeDir("Long Folder Name");
    EXPECT_EQ(core::ToLower(longName(dir.Join("Long Folder Name"))),
              core::ToLower(dir.Join("Long Folder Name")));
    EXPECT_EQ(longName(dir.Join("missing")), "");
}

TEST(Paths, AlgoByName) {
    struct Case {
        const char* name;
        int algo;
        bool ok;
    } cases[] = {{"", 1, true},         {"LZX", 1, true},       {"xpress4k", 0, true},
                 {"Xpress8K", 2, true}, {"XPRESS16K", 3, true}, {"zip", 0, false}};
    for (const auto& c : cases) {
        auto r = AlgoByName(c.name);
        EXPECT_EQ(r.algorithm, c.algo) << c.name;
        EXPECT_EQ(r.ok, c.ok) << c.name;
    }
}

TEST(Paths, UserProfilesReadTheProfileList) {
    // Wine's prefix lists profiles like Windows does; whatever it lists must
    // come back with %systemdrive% replaced and nothing empty.
    for (const auto& p : UserProfiles()) {
        EXPECT_FALSE(p.empty());
        EXPECT_EQ(p.find("%systemdrive%"), std::string::npos);
    }
}

TEST(Paths, UserEnvPrefersTheRegistryEvenWhenEmpty) {
    const std::string name = "VQ_TEST_USERENV";
    ScopedEnv proc(name, "from-process");
    (void)RegDeleteValue("HKCU", "Environment", name);
    EXPECT_EQ(UserEnv(name), "from-process");
    ASSERT_TRUE(SetUserEnv(name, "from-registry"));
    EXPECT_EQ(UserEnv(name), "from-registry");
    ASSERT_TRUE(SetUserEnv(name, ""));  // removes the value
    EXPECT_EQ(UserEnv(name), "from-process");
    EXPECT_TRUE(SetUserEnv("VQ_TEST_NEVER_SET", ""));
}
