// Installation pieces that stay inside fixture folders: how a copy is told
// apart, putting the executable in place beside a running one, the refusal
// of an all-users install without rights, asking a running copy to quit, and
// the data files an uninstall takes. Whole installs and uninstalls write the
// registry and run in a private prefix (tests/blackbox/install_blackbox.py).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "core/json.h"
#include "core/winpath.h"
#include "install/install.h"
#include "platform/lifetime.h"
#include "platform/registry.h"
#include "platform/seam.h"
#include "testutil.h"
#include "webserver.h"

namespace install {
namespace {

// These tests check the decisions and file moves of an installation against folders made for each
// test. Paths are steered through environment variables and a temporary home, and questions to
// Windows through a Seam that is set for the whole process, so each test that sets one must clear
// it again. Mode detection works on a State filled in by hand and needs neither. The RunningCopy
// tests add a local web server and an instance record in the home folder, which together look like
// another copy in use.
bool exists(const std::string& p) {
    std::error_code ec;
    return std::filesystem::exists(core::PathFromUtf8(p), ec);
}

// ASSERT_TRUE leaves only this helper, not the test that called it; after a failed write the test
// goes on and its later checks may fail too.
void writeAt(const std::string& path) {
    std::filesystem::create_directories(core::PathFromUtf8(core::DirName(path)));
    ASSERT_TRUE(core::WriteFile(path, "x"));
}

TEST(Detect, ModeOfACopy) {
    struct Case {
        const char* what;
        bool installed;
        std::string dir, exe, installedVersion, version, want;
    };
    const std::string dir = "C:\\Users\\jo\\AppData\\Local\\Programs\\Velmarind";
    // A copy inside the install folder is "installed" whatever its version, and paths compare
    // without regard to case. Elsewhere the file name decides: a setup is "update" when its
    // version differs from the installed one, older or newer, and "portable" when it is the same.
    // The last row gives "VelmarindOld", which a plain prefix test would wrongly take for the
    // install folder.
    const Case cases[] = {
        {"the installed copy", true, dir, dir + "\\Velmarind.exe", "2.1.0", "2.1.0", "installed"},
        {"installed, another version", true, dir, dir + "\\VELMARIND.EXE", "2.0.0", "2.1.0",
         "installed"},
        {"newer setup", true, dir, "C:\\Downloads\\Velmarind-Setup-2.2.0.exe", "2.1.0", "2.2.0",
         "update"},
        {"older setup", true, dir, "C:\\Downloads\\velmarind-SETUP.exe", "2.1.0", "2.0.0",
         "update"},
        {"setup of the installed version", true, dir, "C:\\Downloads\\Velmarind-Setup.exe", "2.1.0",
         "2.1.0", "portable"},
        {"setup, nothing installed", false, "", "C:\\Downloads\\Velmarind-Setup.exe", "", "2.1.0",
         "setup"},
        {"plain copy, nothing installed", false, "", "C:\\Tools\\Velmarind.exe", "", "2.1.0",
         "portable"},
        {"plain copy elsewhere", true, dir, "C:\\Tools\\Velmarind.exe", "2.1.0", "2.1.0",
         "portable"},
        {"entry without a folder", true, "", dir + "\\Velmarind.exe", "2.1.0", "2.1.0", "portable"},
        {"a folder that only starts alike", true, dir, dir + "Old\\Velmarind.exe", "2.1.0", "2.1.0",
         "portable"},
    };
    for (const auto& c : cases) {
        State s;
        s.installed = c.installed;
        s.installDir = c.dir;
        s.exe = c.exe;
        s.installedVersion = c.installedVersion;
        EXPECT_EQ(detectMode(s, c.version), c.want) << c.what;
    }
}

TEST(Folders, InstallFolderAndShortcutsByScope) {
    testutil::TempDir dir;
    testutil::ScopedEnv local("LOCALAPPDATA", dir.Join("Local"));
    testutil::ScopedEnv roaming("APPDATA", dir.Join("Roaming"));
    testutil::ScopedEnv pf("ProgramW6432", dir.Join("PF"));
    testutil::ScopedEnv data("ProgramData", dir.Join("PD"));
    testutil::ScopedEnv pub("PUBLIC", dir.Join("Public"));
    // False asks for this user's places and true for those shared by all users; the two scopes
    // read different variables, so a mix-up shows as a wrong root.
    EXPECT_EQ(Dir(false), dir.Join("Local\\Programs\\Velmarind"));
    EXPECT_EQ(Dir(true), dir.Join("PF\\Velmarind"));
    EXPECT_EQ(StartMenuShortcut(false),
              dir.Join("Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Velmarind.lnk"));
    EXPECT_EQ(StartMenuShortcut(true),
              dir.Join("PD\\Microsoft\\Windows\\Start Menu\\Programs\\Velmarind.lnk"));
    // Only the shared desktop comes from a variable here. The user's own is looked up through the
    // seam's known_folder, as the last test does.
    EXPECT_EQ(DesktopShortcut(true), dir.Join("Public\\Desktop\\Velmarind.lnk"));
    // 20000 days after 1 January 1970 is 4 October 2024. The extra 12 hours put the time at noon
    // UTC, away from the day's edges.
    EXPECT_EQ(installDate(core::Time{} + std::chrono::hours(24 * 20000 + 12)), "20241004");
}

TEST(Placing, ThePreviousExecutableIsKeptAsOld) {
    testutil::TempDir dir;
    std::string source = dir.WriteFile("setup.exe", "new program");
    std::string dest = dir.Join("app\\Velmarind.exe");
    // The target folder is made first, since this test is about the files alone.
    std::filesystem::create_directories(core::PathFromUtf8(dir.Join("app")));

    ASSERT_TRUE(copyFile(source, dest));
    EXPECT_EQ(testutil::ReadAll(dest), "new program");
    EXPECT_FALSE(exists(dest + ".old")) << "nothing was there before";
    EXPECT_FALSE(exists(dest + ".new"));

    (void)core::WriteFile(dest, "running program");
    (void)core::WriteFile(dest + ".old", "older still");
    // Now there is both a program in place and an ".old" from an earlier round. The earlier ".old"
    // has to give way, or a second update would fail; only the latest previous program is kept.
    ASSERT_TRUE(copyFile(source, dest));
    EXPECT_EQ(testutil::ReadAll(dest), "new program");
    EXPECT_EQ(testutil::ReadAll(dest + ".old"), "running program");
    EXPECT_FALSE(exists(dest + ".new"));
}

TEST(Placing, AnExecutableThatCannotBeMovedAsideStopsTheInstall) {
    testutil::TempDir dir;
    std::string source = dir.WriteFile("setup.exe", "new program");
    std::string dest = dir.WriteFile("app\\Velmarind.exe", "in use");
    // Held open without leave to rename it, as a copy that runs from a
    // folder Windows will not let go of.
    std::ifstream held(core::PathFromUtf8(dest), std::ios::binary);
    // The open handle is what blocks the rename. If it were not open, the copy would succeed and
    // the test would prove nothing.
    ASSERT_TRUE(held);
    auto st = copyFile(source, dest);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(),
              "Velmarind is still running from " + dest + " \u2014 close it and try again");
    // The handle is let go before the checks, also because Windows would not let the temporary
    // folder be removed while it is held.
    held.close();
    EXPECT_EQ(testutil::ReadAll(dest), "in use");
    // A failed install leaves things as they were: the old program in place and no half-done
    // ".new" beside it.
    EXPECT_FALSE(exists(dest + ".new"));
}

// A web server that plays another running copy, with its "instance.json".
class RunningCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        // The server only answers and counts; nothing really quits, so the tests look at the hits
        // and headers it recorded.
        web.Srv().Post("/api/quit", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"ok\":true}", "application/json");
        });
    }
    void writeInstance(int64_t pid) {
        std::string addr = web.Base().substr(7);
        core::Json rec = {{"addr", addr}, {"token", "t0ken"}, {"pid", pid}};
        ASSERT_TRUE(core::WriteFile(home.Join("instance.json"), core::EncodeJson(rec)));
    }
    // StopRunning takes no path, so it finds the record through this temporary home.
    testutil::TempHome home;
    testutil::WebServer web;
};

TEST_F(RunningCopy, StopRunningAsksTheOtherCopyOnly) {
    // A record with this process's own id must be passed over, or a copy would ask itself to quit.
    writeInstance(platform::CurrentPid());
    StopRunning();
    EXPECT_EQ(web.Hits("/api/quit"), 0) << "this process's own record";

    // Any id other than our own will do; no process with it has to exist for the request to be
    // sent.
    writeInstance(platform::CurrentPid() + 4);
    StopRunning();
    EXPECT_EQ(web.Hits("/api/quit"), 1);
    auto h = web.LastHeaders("/api/quit");
    // The token comes from the record, which shows that the caller read that file and did not make
    // one up.
    EXPECT_EQ(h.find("X-Velmarind-Token")->second, "t0ken");
    EXPECT_EQ(h.find("Content-Type")->second, "application/json");
}

TEST_F(RunningCopy, AllUsersWithoutRightsTouchesNothing) {
    testutil::TempDir dir;
    testutil::ScopedEnv pf("ProgramW6432", dir.Join("PF"));
    testutil::ScopedEnv data("ProgramData", dir.Join("PD"));
    auto seam = std::make_shared<platform::Seam>();
    seam->is_admin = [] { return false; };
    platform::SetSeamForTests(seam);
    // With a record of another copy in place, a call to StopRunning would be counted. That makes
    // the order testable: rights are checked before anyone is asked to quit.
    writeInstance(platform::CurrentPid() + 4);
    Options o;
    // Each option is switched on so that any step taken too early would leave a trace in a folder
    // or shortcut.
    o.allUsers = true;
    o.desktop = true;
    o.startUp = true;
    auto got = Install("2.1.0", o);
    // The seam is cleared before the first ASSERT, which returns from the test on failure and
    // would otherwise leave the false is_admin to later tests.
    platform::SetSeamForTests(nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "administrator rights are required to install for all users");
    EXPECT_FALSE(exists(dir.Join("PF"))) << "no folder made";
    EXPECT_FALSE(exists(dir.Join("PD"))) << "no shortcut made";
    EXPECT_EQ(web.Hits("/api/quit"), 0) << "the running copy was not asked to quit";
    // No fixture stands in for the registry here, so this holds only where no all-users copy is
    // installed.
    EXPECT_FALSE(platform::RegString("HKLM", kUninstallKey, "DisplayVersion", platform::kView64));
    EXPECT_FALSE(exists(home.Join(std::string(kWarningsFile))));
}

TEST(Uninstall, DataFilesGoOnlyWhenAskedAndOnlyTheListedOnes) {
    // Nothing is installed and this test binary's folder is no Velmarind
    // folder: only the data files are in play.
    const char* listed[] = {"settings.json",    "history.json",  "freespace.json",
                            "velmarind.log",    "instance.json", "ui-profile\\Default\\x",
                            "snapshots\\a.json"};
    // These sit in the same home folder but are not on the list, so they stay even when the data
    // is to go; the folder is never emptied as a whole.
    const char* kept[] = {"usage.json", "autoclean.json", "mine.txt", "updates\\setup.exe"};
    for (bool keepData : {true, false}) {
        // Each pass gets a fresh home, so files removed or kept in one can't affect the other.
        testutil::TempHome home;
        for (const char* f : listed) writeAt(home.Join(f));
        for (const char* f : kept) writeAt(home.Join(f));
        ASSERT_TRUE(Uninstall(keepData));
        for (const char* f : listed) EXPECT_EQ(exists(home.Join(f)), keepData) << f;
        for (const char* f : kept) EXPECT_TRUE(exists(home.Join(f))) << f;
        // Both folders must go themselves, not just the files in them.
        EXPECT_EQ(exists(home.Join("ui-profile")), keepData);
        EXPECT_EQ(exists(home.Join("snapshots")), keepData);
    }
}

// Nothing is installed here, so the uninstall is of this user's scope: the
// shortcuts of an installation for all users stay.
TEST(Uninstall, OnlyTheUninstalledScopesShortcutsGo) {
    testutil::TempHome home;
    testutil::TempDir dir;
    testutil::ScopedEnv roaming("APPDATA", dir.Join("Roaming"));
    testutil::ScopedEnv data("ProgramData", dir.Join("PD"));
    testutil::ScopedEnv pub("PUBLIC", dir.Join("Public"));
    auto seam = std::make_shared<platform::Seam>();
    // The lambda holds dir by reference, which is fine as the seam is cleared before dir goes.
    // Other folder names get no answer.
    seam->known_folder = [&dir](std::string_view name) -> std::optional<std::string> {
        if (name == "Desktop") return dir.Join("Desktop");
        return std::nullopt;
    };
    platform::SetSeamForTests(seam);
    // The shortcuts are written only now because their paths depend on the variables and the seam
    // set above.
    for (bool allUsers : {false, true}) {
        writeAt(StartMenuShortcut(allUsers));
        writeAt(DesktopShortcut(allUsers));
    }
    auto st = Uninstall(true);
    platform::SetSeamForTests(nullptr);
    ASSERT_TRUE(st);
    // The paths are spelled out because the seam is already cleared: DesktopShortcut(false) would
    // no longer point into the fixture.
    EXPECT_FALSE(
        exists(dir.Join("Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Velmarind.lnk")));
    EXPECT_FALSE(exists(dir.Join("Desktop\\Velmarind.lnk")));
    EXPECT_TRUE(exists(dir.Join("PD\\Microsoft\\Windows\\Start Menu\\Programs\\Velmarind.lnk")));
    EXPECT_TRUE(exists(dir.Join("Public\\Desktop\\Velmarind.lnk")));
}

}  // namespace
}  // namespace install
