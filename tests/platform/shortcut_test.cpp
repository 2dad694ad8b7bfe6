// Shortcut files: written through the shell's ShellLink object and read back,
// and the PowerShell route when that object fails or leaves no file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/files.h"
#include "core/text.h"
#include "platform/remove.h"
#include "platform/seam.h"
#include "platform/shortcut.h"
#include "testutil.h"

using namespace platform;

namespace {

bool exists(const std::string& p) {
    return std::filesystem::exists(core::PathFromUtf8(p));
}

// The ShellLink route answers what the test says and writes nothing;
// PowerShell is the fake, whose script records its arguments into the
// shortcut's own path (so the file then exists) when record is set.
class FallbackSeam {
  public:
    FallbackSeam(std::optional<core::Status> com, const std::string& psScript) {
        ps_ = testutil::FakeProgram(dir_.Path(), "powershell.exe", psScript);
        auto seam = std::make_shared<Seam>();
        seam->shortcut_com = [com](std::string_view) { return com; };
        seam->powershell_exe = [ps = ps_] { return std::optional<std::string>(ps); };
        SetSeamForTests(seam);
    }
    ~FallbackSeam() { SetSeamForTests(nullptr); }

  private:
    testutil::TempDir dir_;
    std::string ps_;
};

}  // namespace

TEST(Shortcut, WrittenIntoANewFolderAndReadBack) {
    testutil::TempDir dir;
    std::string target = dir.WriteFile("app\\Velmarind.exe", "MZ");
    struct Case {
        std::string lnk, workDir, desc;
    };
    const Case cases[] = {
        {dir.Join("Start Menu\\Programs\\Velmarind.lnk"), dir.Join("app"),
         "Disk space analyzer and cleaner"},
        {dir.Join("plain\\Empty.lnk"), "", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(CreateShortcut(c.lnk, target, c.workDir, c.desc)) << c.lnk;
        ASSERT_TRUE(exists(c.lnk)) << c.lnk;
        LnkTarget t = lnkTarget(c.lnk);
        EXPECT_TRUE(core::EqualFold(t.Target, target)) << t.Target;
        EXPECT_EQ(t.Args, "");
    }
    // A file that is no shortcut, and one that is not there.
    EXPECT_EQ(lnkTarget(dir.WriteFile("fake.lnk", "not a shortcut")).Target, "");
    EXPECT_EQ(lnkTarget(dir.Join("gone.lnk")).Args, "");
}

TEST(Shortcut, PowerShellWritesItWhenShellLinkCannot) {
    testutil::TempDir dir;
    std::string lnk = dir.Join("menu\\Velmarind.lnk");
    // The fake records its arguments into the shortcut's path: PowerShell
    // "made" the file.
    FallbackSeam seam(core::Status(core::Fail("ShellLink COM object unavailable")),
                      "record " + lnk + "\n");
    auto st = CreateShortcut(lnk, "C:\\Apps\\it's.exe", "C:\\Apps", "A \u2019quoted\u2019 tool");
    ASSERT_TRUE(st) << st.error().Message();
    std::string script = testutil::ReadAll(lnk);
    for (const char* line : {"CreateShortcut('", "$s.TargetPath = 'C:\\Apps\\it''s.exe'",
                             "$s.WorkingDirectory = 'C:\\Apps'",
                             "$s.Description = 'A \u2019\u2019quoted\u2019\u2019 tool'",
                             "$s.IconLocation = 'C:\\Apps\\it''s.exe,0'", "$s.Save()"}) {
        EXPECT_THAT(script, ::testing::HasSubstr(line));
    }
}

TEST(Shortcut, FallbackOutcomes) {
    testutil::TempDir dir;
    struct Case {
        const char* what;
        std::optional<core::Status> com;
        std::string ps;    // the fake PowerShell's script
        std::string want;  // "" for success
    };
    std::string lnk = dir.Join("x\\Velmarind.lnk");
    const Case cases[] = {
        // ShellLink says it saved, yet no file is there: PowerShell decides.
        {"no file after success", core::Status(core::Ok()), "record " + lnk + "\n", ""},
        {"PowerShell reports nothing, no file",
         core::Status(core::Fail("saving the shortcut failed")), "exit 0\n",
         "shortcut was not created"},
        {"PowerShell fails", core::Status(core::Fail("IPersistFile unavailable")),
         "err access denied\nexit 1\n", "exit status 1"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        std::filesystem::remove(core::PathFromUtf8(lnk), ec);
        FallbackSeam seam(c.com, c.ps);
        auto st = CreateShortcut(lnk, "C:\\Apps\\tool.exe", "", "");
        if (c.want.empty()) {
            EXPECT_TRUE(st) << c.what << ": " << st.error().Message();
        } else {
            ASSERT_FALSE(st) << c.what;
            EXPECT_THAT(st.error().Message(), ::testing::HasSubstr(c.want)) << c.what;
        }
    }
}

TEST(Shortcut, NewShortcutNeverReplacesAFile) {
    testutil::TempDir dir;
    std::string target = dir.WriteFile("app\\Tool.exe", "MZ");
    std::string lnk = dir.WriteFile("menu\\Tool.lnk", "mine");
    auto st = CreateNewShortcut(lnk, target, dir.Join("app"), "Tool");
    ASSERT_FALSE(st);
    EXPECT_TRUE(IsAlreadyExists(st.error())) << st.error().Message();
    EXPECT_EQ(testutil::ReadAll(lnk), "mine");
    // A free name gets the shortcut, and no temporary file stays beside it.
    std::string fresh = dir.Join("menu\\Tool (2).lnk");
    ASSERT_TRUE(CreateNewShortcut(fresh, target, dir.Join("app"), "Tool"));
    EXPECT_TRUE(core::EqualFold(lnkTarget(fresh).Target, target));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(core::PathFromUtf8(dir.Join("menu"))))
        names.push_back(core::PathToUtf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Tool (2).lnk", "Tool.lnk"}));
}
