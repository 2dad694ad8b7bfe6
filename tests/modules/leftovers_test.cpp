/*
 * Checks how folders in a user profile are judged to be left behind by removed programs. The first
 * tests call the name matching, name gathering and month text directly; the fixture tests run
 * ScanLeftovers over real files whose ages and sizes are set in a fake profile. Installed programs
 * are registry keys under HKCU that last as long as their RegisteredApp. Folders, keys, processes
 * and guard entries must be in place before the scan, since one call takes them all in.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/text.h"
#include "fsx/guard.h"
#include "modules/apps.h"
#include "modules/features.h"
#include "modules/leftovers.h"
#include "platform/crypto.h"
#include "platform/filetimes.h"
#include "platform/registry.h"
#include "profile_fixture.h"

using namespace modules;
using junktest::daysAgo;
using junktest::FakeProfile;

namespace {

constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One program written into the test prefix's registry, removed afterwards.
class RegisteredApp {
  public:
    // Publisher and InstallLocation are written only when given, so an app made from a name alone
    // lacks these values instead of having empty ones. Checks use EXPECT because gtest's ASSERT
    // macros do not compile in a constructor.
    RegisteredApp(const std::string& name, const std::string& publisher = "",
                  const std::string& location = "", const std::string& uninstall = "u.exe")
        : key_(std::string(kUninstall) + "\\VqLeftTest" + platform::RandomHex(4).value()) {
        EXPECT_TRUE(platform::RegSetString("HKCU", key_, "DisplayName", name));
        EXPECT_TRUE(platform::RegSetString("HKCU", key_, "UninstallString", uninstall));
        if (!publisher.empty()) {
            EXPECT_TRUE(platform::RegSetString("HKCU", key_, "Publisher", publisher));
        }
        if (!location.empty()) {
            EXPECT_TRUE(platform::RegSetString("HKCU", key_, "InstallLocation", location));
        }
    }
    // Runs also when an ASSERT leaves the test early, so the key does not stay behind as an
    // installed app for later tests.
    ~RegisteredApp() { (void)platform::RegDeleteTree("HKCU", key_); }

  private:
    std::string key_;
};

bool hasName(const std::vector<std::string>& names, const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
}

}  // namespace

TEST(LeftMatches, ShortNamesContainmentAndEquality) {
    // "клиент" (client): names of other scripts are compared like Latin ones.
    const std::vector<std::string> names = {"zoom", "foobar", "abc",
                                            "\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xB5\xD0\xBD\xD1\x82"};
    // The installed names above are already normalised. Four characters are enough for one to be
    // found inside a longer folder name (zoom in ZoomUpdater), three are not (abc in Fabc).
    // Lengths are in letters: counted in bytes, the two-letter Cyrillic row would be 4 long and no
    // longer pass as short.
    const std::pair<const char*, bool> cases[] = {
        {"Zoom", true},          // equal after normalising
        {"Foo", false},          // 3 characters: foobar does not count inside foo
        {"Foobar Tools", true},  // foobar inside the folder's name
        {"ZoomUpdater 5.1", true},
        {"ab", true},  // 2 characters or fewer: never judged
        {"HP", true},
        {"1.2.3", false},  // normalises to nothing, which tells nothing
        {"(!)", false},
        {"Fabc", false},  // abc is too short to be looked for inside
        {"abc", true},
        {"Oldgame", false},
        // "Старая Игра" (old game): no installed name matches it.
        {"\xD0\xA1\xD1\x82\xD0\xB0\xD1\x80\xD0\xB0\xD1\x8F "
         "\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0",
         false},
        // "Клиент" equals an installed name; "Ёж" has 2 letters (4 bytes).
        {"\xD0\x9A\xD0\xBB\xD0\xB8\xD0\xB5\xD0\xBD\xD1\x82", true},
        {"\xD0\x81\xD0\xB6", true},
        // "Мой Клиент Pro": the installed name lies inside.
        {"\xD0\x9C\xD0\xBE\xD0\xB9 \xD0\x9A\xD0\xBB\xD0\xB8\xD0\xB5\xD0\xBD\xD1\x82 Pro", true},
    };
    for (const auto& [folder, want] : cases) EXPECT_EQ(leftMatches(folder, names), want) << folder;
}

TEST(LeftNames, NameWordsPublisherAndFolders) {
    testutil::TempDir dir;
    const std::string install = dir.MakeDir("Vendorly\\PhotoSuiteDir");
    const std::string uninst = dir.MakeDir("Uninst\\CleanupKit");
    // The uninstall command is quoted and followed by a switch, so finding cleanupkit takes
    // getting the path out of the quotes first.
    RegisteredApp app("Contoso Photo Studio", "Northwind Traders Inc.", install,
                      "\"" + uninst + "\\unins.exe\" /S");
    // Other programs registered on the machine may add names, so the test looks for the wanted
    // ones instead of comparing the whole list.
    auto names = leftNames(core::Context::Background());
    for (const char* want : {"contosophotostudio", "northwindtradersinc", "photosuitedir",
                             "vendorly", "cleanupkit", "contoso", "photo", "studio"}) {
        EXPECT_TRUE(hasName(names, want)) << want;
    }
    // Each name once.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // The three words account for three folders of their own.
    for (const char* folder : {"Contoso", "Photo", "Studio"}) {
        EXPECT_TRUE(leftMatches(folder, names)) << folder;
    }
    EXPECT_FALSE(leftMatches("Fabrikam Maps", names));
}

TEST(MonthYear, NamesTheMonth) {
    // Both times lie well inside their month, on the 21st and the 18th, so no time zone can move
    // them into another.
    EXPECT_EQ(monthYear(core::FromUnixSeconds(1679400000)), "March 2023");  // 2023-03-21
    EXPECT_EQ(monthYear(core::FromUnixSeconds(1702900000)), "December 2023");
}

// Each test gets its own profile and guard, lays out its folders and processes, then calls scan().
class LeftoversTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.Guard = fsx::NewGuard();
        // No Store apps.
        std::string exe = testutil::FakeProgram(p_.drive + "\\ps", "powershell.exe", "out []\n");
        auto seam = std::make_shared<platform::Seam>();
        seam->powershell_exe = [exe] { return std::optional<std::string>(exe); };
        platform::SetSeamForTests(seam);
    }
    // A folder holding bytes in one file, everything in it aged.
    std::string folder(const std::string& base, const std::string& name, int64_t bytes,
                       double days) {
        std::string dir = p_.mkdir(base + "\\" + name);
        // The file is written before the age of sub is set, because creating an entry updates the
        // modification time of the folder around it.
        std::string f = p_.writeAged(dir + "\\sub\\data.bin", days, std::string(bytes, 'x'));
        (void)platform::SetModTime(dir + "\\sub", daysAgo(days));
        return dir;
    }
    // A failed scan is recorded as a test failure and gives an empty Report, so a caller that
    // expects no items cannot pass by mistake.
    Report scan() {
        auto r = ScanLeftovers(core::Context::Background(),
                               junktest::newJob(job_, "scan:leftovers"), env_);
        EXPECT_TRUE(r) << r.error().Message();
        return r ? *r : Report{};
    }
    static std::vector<std::string> titles(const Report& r) {
        std::vector<std::string> out;
        for (const auto& it : r.Items) out.push_back(it.Title);
        return out;
    }

    FakeProfile p_;
    Env env_;
    std::unique_ptr<jobs::Job> job_;
};

TEST_F(LeftoversTest, OffersOnlyOldUnclaimedFoldersOfAtLeastOneMiB) {
    constexpr int64_t MiB = 1 << 20;
    RegisteredApp zoom("Zoom");
    // 181 and 179 days lie on either side of the 180-day limit, and MiB - 1 is one byte under the
    // size limit. Just Short fails only on size, Recent Tool only on age.
    const std::string old = folder(p_.roaming, "Oldgame Saves", MiB, 181);
    folder(p_.roaming, "Just Short", MiB - 1, 400);
    folder(p_.roaming, "Recent Tool", MiB, 179);
    const std::string bigger = folder(p_.local, "Biggerthing", 2 * MiB, 500);
    folder(p_.home + "\\AppData\\LocalLow", "Lowthing", MiB, 300);
    // Old files, but a sub-folder touched yesterday.
    const std::string touched = folder(p_.roaming, "Touched Sub", 2 * MiB, 400);
    // The 2 MiB of old data would qualify, so what keeps this folder out is the day-old empty
    // sub-folder.
    p_.mkdir(touched + "\\fresh");
    (void)platform::SetModTime(touched + "\\fresh", daysAgo(1));
    // Claimed by the keep list, a short name, a leading dot, an app, a process.
    for (const char* name :
         {"Velmarind", "Apple Computer", "NVIDIA Corporation", "ab", ".cache", "Zoom", "Toolbox"}) {
        folder(p_.roaming, name, MiB, 400);
    }
    p_.mkdir(p_.roaming + "\\Emptyapp");
    // Process names are compared without case and extension: ToolBox.EXE claims the folder
    // Toolbox.
    env_.Procs = {{1, "ToolBox.EXE", 0}, {2, "abc.exe", 0}};

    Report r = scan();
    EXPECT_EQ(r.Module, "leftovers");
    // Biggerthing leads with 2 MiB; the other two tie at 1 MiB, so Roaming stays ahead of
    // LocalLow.
    EXPECT_EQ(titles(r), (std::vector<std::string>{"Biggerthing", "Oldgame Saves", "Lowthing"}))
        << "sorted by size, listing order among equals";
    ASSERT_EQ(r.Items.size(), 3u);
    const Item& it = r.Items[1];
    EXPECT_EQ(it.Path, old);
    EXPECT_EQ(it.ID, ItemID("leftovers", old, ""));
    EXPECT_EQ(it.Category, "Probably left behind");
    EXPECT_EQ(it.Group, "AppData\\Roaming");
    EXPECT_EQ(r.Items[0].Group, "AppData\\Local");
    EXPECT_EQ(r.Items[2].Group, "AppData\\LocalLow");
    EXPECT_TRUE(it.IsDir);
    EXPECT_EQ(it.Size, MiB);
    EXPECT_EQ(it.Files, 1);
    EXPECT_FALSE(it.Selected);
    EXPECT_TRUE(it.Recycle);
    EXPECT_EQ(it.Risk, "review");
    EXPECT_EQ(it.Actions, (std::vector<std::string>{"delete"}));
    // The month comes from the item because file ages are relative to today, so a fixed month
    // would soon fail.
    EXPECT_EQ(it.Note, "No installed app matches this folder and nothing in it has changed since " +
                           monthYear(it.Modified) +
                           ". It may hold settings or saved games you would want if you "
                           "install the app again.");
    EXPECT_LT(it.Modified, daysAgo(180));
    ASSERT_EQ(r.Info.size(), 1u);
    EXPECT_EQ(r.Info[0].Label, "Folders found");
    EXPECT_EQ(r.Info[0].Value, "3");
    EXPECT_EQ(r.Selected, 0);
}

TEST_F(LeftoversTest, GuardedFoldersAreNotOffered) {
    const std::string held = folder(p_.roaming, "Heldstore", 1 << 20, 400);
    env_.Guard->Protect(held, "active database");
    EXPECT_TRUE(scan().Items.empty());
}

TEST_F(LeftoversTest, CancelledScanGivesTheContextsError) {
    // With a program registered the app list is not empty, so the cancelled context, not the
    // empty-list warning, is what ends the scan.
    RegisteredApp app("Fabrikam Maps");
    folder(p_.roaming, "Oldgame", 1 << 20, 400);
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    cancel();
    auto r = ScanLeftovers(ctx, junktest::newJob(job_, "scan:leftovers"), env_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(core::ErrCanceled()));
}

TEST_F(LeftoversTest, NoReadableAppListWarnsAndOffersNothing) {
    // Programs already registered would give the scan names to judge by, and the warning would not
    // appear.
    if (!ReadInstalledApps().empty()) GTEST_SKIP() << "the test prefix has programs registered";
    folder(p_.roaming, "Oldgame", 1 << 20, 400);
    Report r = scan();
    EXPECT_TRUE(r.Items.empty());
    // Nothing was judged, so there is not even a "Folders found" line with 0.
    EXPECT_TRUE(r.Info.empty());
    EXPECT_EQ(r.Warnings,
              (std::vector<std::string>{"The list of installed apps is empty or could not be read, "
                                        "so nothing can be judged a leftover."}));
}
