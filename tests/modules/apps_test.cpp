/*
 * Tests the list of installed programs and Store packages, the folders linked to them, and
 * uninstalling. Parsing helpers are checked with tables of inputs. The reading tests write real
 * uninstall keys under a random tag, or swap PowerShell for a fake program that prints fixed
 * output, and compare the entries that come back. The scan tests combine these with folders in a
 * fake profile to check sizes and metadata. The uninstall tests run fake uninstallers with chosen
 * exit codes and check what is reported as removed, left over or still installed. Registry keys
 * and the platform seam are shared process state, so unique names and restored seams keep the
 * tests apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "modules/apps.h"
#include "modules/features.h"
#include "platform/crypto.h"
#include "platform/registry.h"
#include "profile_fixture.h"

using namespace modules;
using junktest::FakeProfile;

namespace {

constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// On 64-bit Windows the entries of 32-bit programs live below Wow6432Node, so writing here
// imitates such a program.
constexpr const char* kUninstall32 =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Uninstall keys written into the test prefix's registry under names of
// their own, removed afterwards.
class RegApps {
  public:
    // The random tag keeps this object's keys apart from those of real programs and of other
    // tests. value() throws if no random text could be made, so no key is written under a bare,
    // shared name.
    RegApps() : tag_("VqTest" + platform::RandomHex(4).value()) {}
    ~RegApps() {
        // The result is ignored on purpose: a test may have deleted its key already, as
        // unregister() does further down.
        for (const auto& [root, path] : keys_) (void)platform::RegDeleteTree(root, path);
    }
    // Writes a key; values: name -> text, or "#"-prefixed names as DWORDs.
    std::string add(const std::string& root, const std::string& base, const std::string& sub,
                    const std::vector<std::pair<std::string, std::string>>& values) {
        std::string path = base + "\\" + tag_ + sub;
        for (const auto& [name, value] : values) {
            // The "#" is cut off before writing, so "#EstimatedSize" with "2048" becomes a DWORD
            // value named EstimatedSize. The text must be a decimal number, as stoul throws on
            // anything else.
            if (name.starts_with("#")) {
                EXPECT_TRUE(platform::RegSetDWORD(root, path, name.substr(1),
                                                  static_cast<uint32_t>(std::stoul(value))));
            } else {
                EXPECT_TRUE(platform::RegSetString(root, path, name, value));
            }
        }
        // Recorded even when a write above failed, so that a half-written key is removed as well.
        keys_.emplace_back(root, path);
        // The path returned is always spelled from kUninstall, even for a key written below
        // kUninstall32. Tests compare it with an entry's RegPath.
        return std::string(kUninstall) + "\\" + tag_ + sub;
    }
    // A name unique to this test.
    std::string name(const std::string& n) const { return tag_ + " " + n; }
    const std::string& tag() const { return tag_; }

  private:
    std::string tag_;
    std::vector<std::pair<std::string, std::string>> keys_;
};

// ReadInstalledApps lists whatever the registry holds, so the tests narrow it to entries whose
// display name starts with their tag. A test key that should be visible here therefore needs a
// name made with reg.name().
std::vector<AppEntry> mine(const RegApps& reg) {
    std::vector<AppEntry> out;
    for (auto& a : ReadInstalledApps()) {
        if (a.Name.starts_with(reg.tag())) out.push_back(a);
    }
    return out;
}

// A fake PowerShell that prints text (and ends with code) for every script.
std::shared_ptr<platform::Seam> fakePowerShell(const std::string& dir, const std::string& out,
                                               int code = 0) {
    // The text becomes part of the fake program's own script, so each backslash is doubled first.
    // Paths inside JSON output depend on this.
    std::string escaped = core::ReplaceAll(out, "\\", "\\\\");
    std::string exe = testutil::FakeProgram(
        dir, "powershell.exe", "out " + escaped + "\nexit " + std::to_string(code) + "\n");
    auto seam = std::make_shared<platform::Seam>();
    // The lambda holds its own copy of the path, because the seam outlives this function.
    seam->powershell_exe = [exe] { return std::optional<std::string>(exe); };
    return seam;
}

// Gives the first match as a pointer into the caller's vector, or null. The vector must outlive
// the pointer.
const Item* byTitle(const std::vector<Item>& items, const std::string& title) {
    for (const auto& it : items) {
        if (it.Title == title) return &it;
    }
    return nullptr;
}

}  // namespace

// Tails are peeled off first, then the rest is lower-cased and reduced to letters and digits.
// "7-Zip 23.01 (x64)" loses "(x64)", then "23.01", then the dash, which leaves "7zip". The years
// in "2015-2022 Redistributable" stay because they are not at the end. A name that is nothing but
// a version comes out empty, so callers must not treat two empty results as the same app.
TEST(NormName, DropsVersionArchitectureAndYearTails) {
    const std::pair<const char*, const char*> cases[] = {
        {"Contoso Runtime 2015-2022 Redistributable (x64) - 14.36.32532",
         "contosoruntime20152022redistributable"},
        {"7-Zip 23.01 (x64)", "7zip"},
        {"Zoom", "zoom"},
        {"  Tool v2.0.1 beta  ", "tool"},
        {"Game 2019", "game"},
        {"Editor_x86", "editor"},
        {"Player (64-bit)", "player"},
        {"1.2.3", ""},
        {"Apple Computer", "applecomputer"},
        {"NVIDIA Corporation", "nvidiacorporation"},
        {"Caf\xC3\xA9 Pro", "caf\xC3\xA9pro"},
        {"\xE2\x84\xAAit Pro", "kitpro"},  // the Kelvin sign lower-cases to k
        // Letters of every script stay, lower-cased: "Мой Клиент 2.1" and "微信 (x64)".
        {"\xD0\x9C\xD0\xBE\xD0\xB9 \xD0\x9A\xD0\xBB\xD0\xB8\xD0\xB5\xD0\xBD\xD1\x82 2.1",
         "\xD0\xBC\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xB5\xD0\xBD\xD1\x82"},
        {"\xE5\xBE\xAE\xE4\xBF\xA1 (x64)", "\xE5\xBE\xAE\xE4\xBF\xA1"},
        {"Game\xE2\x84\xA2 \xE2\x80\x94 Deluxe", "gamedeluxe"},  // symbols and dashes go
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(NormName(in), want) << in;
}

// An msiexec command registered with /I is turned into /X, since /I would install or modify while
// /X removes. This is done just for msiexec, with or without a path: "/Install{AB}" given to
// setup.exe stays as it is. An unquoted path with spaces ends after ".exe" in any case. Without
// quotes or ".exe" the first space separates the parts. A missing closing quote takes the rest as
// the program, and blank input gives two empty strings.
TEST(ParseUninstallString, SplitsProgramAndArguments) {
    struct Case {
        const char* in;
        const char* program;
        const char* args;
    };
    const Case cases[] = {
        {"MsiExec.exe /I{1234-ABCD}", "MsiExec.exe", "/X{1234-ABCD}"},
        {"msiexec /qb /i {AB}", "msiexec", "/qb /X{AB}"},
        {"C:\\Windows\\System32\\MSIEXEC.EXE /I{AB}", "C:\\Windows\\System32\\MSIEXEC.EXE",
         "/X{AB}"},
        {"\"C:\\Program Files\\App\\unins000.exe\" /SILENT ",
         "C:\\Program Files\\App\\unins000.exe", "/SILENT"},
        {"C:\\Program Files\\My App\\Uninst.EXE /S --all", "C:\\Program Files\\My App\\Uninst.EXE",
         "/S --all"},
        {"\"C:\\x\\u.exe", "C:\\x\\u.exe", ""},
        {"rundll32 shell32.dll,Remove", "rundll32", "shell32.dll,Remove"},
        {"C:\\tool\\setup.exe /Install{AB}", "C:\\tool\\setup.exe", "/Install{AB}"},
        {"   ", "", ""},
    };
    for (const auto& c : cases) {
        auto [program, args] = ParseUninstallString(c.in);
        EXPECT_EQ(program, c.program) << c.in;
        EXPECT_EQ(args, c.args) << c.in;
    }
}

// The folder of an uninstaller hints at where its app lives. That holds for neither msiexec, which
// sits in a system folder, nor a bare program name without a path, so these give an empty string.
TEST(UninstallerDir, OnlyAbsoluteNonInstallerPrograms) {
    EXPECT_EQ(uninstallerDir("\"C:\\Apps\\Foo\\unins.exe\" /S"), "C:\\Apps\\Foo");
    EXPECT_EQ(uninstallerDir("MsiExec.exe /X{AB}"), "");
    EXPECT_EQ(uninstallerDir("C:\\Windows\\System32\\msiexec.exe /X{AB}"), "");
    EXPECT_EQ(uninstallerDir("unins.exe /S"), "");
    EXPECT_EQ(uninstallerDir(""), "");
}

TEST(FmtInstallDate, EightDigitDatesOnly) {
    EXPECT_EQ(fmtInstallDate("20230415"), "2023-04-15");
    // Eight digits are not enough: month 13 and day 45 are refused as well. A date that cannot be
    // read gives an empty string, not the raw text.
    EXPECT_EQ(fmtInstallDate("20231345"), "");
    EXPECT_EQ(fmtInstallDate("2023041"), "");
    EXPECT_EQ(fmtInstallDate("2023-4-15"), "");
    EXPECT_EQ(fmtInstallDate(""), "");
}

TEST(IndexFoldASCII, FindsIgnoringCase) {
    // The result counts from zero: the dot of ".EXE" follows the ten characters "C:\A\SETUP". A
    // needle longer than the text gives -1, the same as one that is not found.
    EXPECT_EQ(indexFoldASCII("C:\\A\\SETUP.EXE /x", ".exe"), 10);
    EXPECT_EQ(indexFoldASCII("abc", "abcd"), -1);
    EXPECT_EQ(indexFoldASCII("abc", "d"), -1);
}

// "Good" has each field filled in. The five keys after it each break one rule and must be left
// out: a blank name, a system component, an update by its release type in any case, a parent key,
// and no uninstall command. The last group registers one program three times.
TEST(ReadInstalledApps, FiltersAndPrefersTheMachineView) {
    RegApps reg;
    const std::string good = reg.name("Good");
    // The spaces around the name and the quotes around the install folder must be gone in the
    // entry read back. The uninstall command keeps its quotes, because it is parsed later.
    const std::string keyGood = reg.add("HKCU", kUninstall, "-good",
                                        {{"DisplayName", " " + good + " "},
                                         {"DisplayVersion", "1.0"},
                                         {"Publisher", "Contoso"},
                                         {"InstallDate", "20230415"},
                                         {"InstallLocation", "\"C:\\Apps\\Good\""},
                                         {"UninstallString", "\"C:\\Apps\\Good\\unins.exe\" /S"},
                                         {"#EstimatedSize", "2048"}});
    reg.add("HKCU", kUninstall, "-blank", {{"DisplayName", "  "}, {"UninstallString", "u.exe"}});
    reg.add("HKCU", kUninstall, "-sys",
            {{"DisplayName", reg.name("System")},
             {"UninstallString", "u.exe"},
             {"#SystemComponent", "1"}});
    reg.add("HKCU", kUninstall, "-patch",
            {{"DisplayName", reg.name("Patch")},
             {"UninstallString", "u.exe"},
             {"ReleaseType", "SECURITY Update"}});
    reg.add(
        "HKCU", kUninstall, "-child",
        {{"DisplayName", reg.name("Child")}, {"UninstallString", "u.exe"}, {"ParentKeyName", "x"}});
    reg.add("HKCU", kUninstall, "-nouninst", {{"DisplayName", reg.name("NoUninstaller")}});
    // The same program in both machine views and the user's: the 64-bit view wins.
    for (const auto& [root, base, pub] :
         {std::tuple{"HKLM", kUninstall32, "from32"}, std::tuple{"HKLM", kUninstall, "from64"},
          std::tuple{"HKCU", kUninstall, "fromUser"}}) {
        // Name and version are the same in the three keys, so they count as one program. The
        // publisher differs just to show which key was kept.
        reg.add(root, base, "-dup",
                {{"DisplayName", reg.name("Dup")},
                 {"DisplayVersion", "2.0"},
                 {"Publisher", pub},
                 {"UninstallString", "u.exe"}});
    }

    auto apps = mine(reg);
    std::vector<std::string> names;
    for (const auto& a : apps) names.push_back(a.Name);
    // The order of the registry listing is not part of this check, so the names are sorted before
    // they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{reg.name("Dup"), good}));

    for (const auto& a : apps) {
        if (a.Name == good) {
            EXPECT_EQ(a.Version, "1.0");
            EXPECT_EQ(a.Publisher, "Contoso");
            EXPECT_EQ(a.InstallDate, "20230415");
            EXPECT_EQ(a.Location, "C:\\Apps\\Good");
            EXPECT_EQ(a.Uninstall, "\"C:\\Apps\\Good\\unins.exe\" /S");
            EXPECT_EQ(a.EstimatedKB, 2048);
            EXPECT_EQ(a.Kind, "desktop");
            EXPECT_EQ(a.RegRoot, "HKCU");
            EXPECT_EQ(a.RegPath, keyGood);
            EXPECT_EQ(a.RegView, 0u);
        } else {
            EXPECT_EQ(a.Publisher, "from64");
            EXPECT_EQ(a.RegRoot, "HKLM");
            // The view is stored with the entry so that the same key can be found again later:
            // 0x100 for the machine's 64-bit view, 0 for the user's key above.
            EXPECT_EQ(a.RegView, 0x100u);
        }
    }
}

TEST(ReadStoreApps, DecodesPackagesAndTheirManifests) {
    testutil::TempDir dir;
    const std::string named = dir.MakeDir("pkg\\Notes");
    const std::string resource = dir.MakeDir("pkg\\Calc");
    // The first DisplayName is empty, so the reader has to go on to the next one that has text.
    ASSERT_TRUE(core::WriteFile(core::JoinPath(named, "AppxManifest.xml"),
                                "<Package><Properties><DisplayName></DisplayName>"
                                "<DisplayName>Contoso Notes</DisplayName></Properties></Package>"));
    // An ms-resource value points into the package's resources and is no readable name, so the
    // entry falls back to the package's Name.
    ASSERT_TRUE(core::WriteFile(core::JoinPath(resource, "AppxManifest.xml"),
                                "<DisplayName>ms-resource:AppName</DisplayName>"));
    auto rec = [](const std::string& name, const std::string& loc, const std::string& pub) {
        core::Json j = core::Json::object();
        j["Name"] = name;
        j["PackageFullName"] = name + "_1.0.0.0_x64__abc";
        j["PackageFamilyName"] = name + "_abc";
        j["Version"] = "1.0.0.0";
        j["InstallLocation"] = loc;
        j["Publisher"] = pub;
        return j;
    };
    core::Json list = core::Json::array();
    // Of a certificate-style publisher the CN part is kept, "Contoso Ltd" here. The plain
    // "Fabrikam" of the next record passes through unchanged.
    list.push_back(rec("Contoso.Notes", named, "CN=Contoso Ltd, O=Contoso, C=US"));
    list.push_back(rec("Fabrikam.Calc", resource, "Fabrikam"));

    platform::SetSeamForTests(fakePowerShell(dir.Join("ps1"), core::EncodeJson(list)));
    auto apps = ReadStoreApps(core::Context::Background());
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].Name, "Contoso Notes");
    EXPECT_EQ(apps[0].Publisher, "Contoso Ltd");
    EXPECT_EQ(apps[0].FullName, "Contoso.Notes_1.0.0.0_x64__abc");
    EXPECT_EQ(apps[0].Family, "Contoso.Notes_abc");
    EXPECT_EQ(apps[0].Location, named);
    EXPECT_EQ(apps[0].Kind, "store");
    EXPECT_EQ(apps[1].Name, "Fabrikam.Calc");
    EXPECT_EQ(apps[1].Publisher, "Fabrikam");

    // One package comes as a lone record.
    platform::SetSeamForTests(fakePowerShell(dir.Join("ps2"), core::EncodeJson(list[1])));
    apps = ReadStoreApps(core::Context::Background());
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].Name, "Fabrikam.Calc");

    // A failed listing gives nothing, even with output.
    platform::SetSeamForTests(fakePowerShell(dir.Join("ps3"), core::EncodeJson(list), 1));
    EXPECT_TRUE(ReadStoreApps(core::Context::Background()).empty());
    // Takes the fake out again, as the seam would otherwise outlast this test and still name a
    // program inside dir.
    platform::SetSeamForTests(nullptr);
}

// Ties a fake profile, registry keys and a guard together for the scan tests. reg_ deletes its
// keys when the fixture is destroyed, so they go even if a fatal check ends a test early.
class AppsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.Guard = fsx::NewGuard();
        // No Store apps unless a test says otherwise.
        seam_ = fakePowerShell(p_.mkdir(p_.drive + "\\ps"), "[]");
        platform::SetSeamForTests(seam_);
    }
    jobs::Job& job() { return junktest::newJob(job_, "scan:apps"); }

    FakeProfile p_;
    RegApps reg_;
    Env env_;
    std::shared_ptr<platform::Seam> seam_;
    std::unique_ptr<jobs::Job> job_;
};

// Each expected folder is reached by a route of its own: the app's name, the install folder's
// name, the publisher's folder, LocalLow and ProgramData. Names are compared in normalised form,
// so "Photo Studio 3.1 (x64)", "Photo-Studio" and "photostudio" meet as "photostudio". The whole
// name has to agree, which is why "Photo Studio Extra" is left out.
TEST_F(AppsTest, DataFoldersByNameInstallFolderAndPublisher) {
    const std::string install = p_.mkdir(p_.drive + "\\Program Files\\PhotoStudio");
    p_.write(install + "\\app.exe", std::string(1000, 'x'));
    const std::string byName = p_.mkdir(p_.roaming + "\\Photo Studio");
    const std::string byFolder = p_.mkdir(p_.local + "\\PhotoStudio");
    const std::string byPublisher = p_.mkdir(p_.local + "\\Contoso\\Photo Studio 3");
    const std::string lowLocal = p_.mkdir(p_.home + "\\AppData\\LocalLow\\Photo-Studio");
    const std::string machine = p_.mkdir(p_.programData + "\\photostudio");
    p_.mkdir(p_.local + "\\Contoso\\Other");
    p_.mkdir(p_.roaming + "\\Photo Studio Extra");
    p_.write(p_.roaming + "\\PhotoStudio.txt");  // a file, never a folder

    AppEntry a;
    a.Name = "Photo Studio 3.1 (x64)";
    a.Publisher = "Contoso";
    a.Location = install;
    a.Kind = "desktop";
    auto dirs = AppDataDirs(env_.Guard.get(), a);
    std::vector<std::string> want = {byName, byFolder, byPublisher, lowLocal, machine};
    // The folders come back sorted by path, so the expected list is sorted in the same way.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(dirs, want);

    // A short name matches nothing by name; its install folder's name still does.
    const std::string shortInstall = p_.mkdir(p_.drive + "\\Apps\\Zapp");
    const std::string zapp = p_.mkdir(p_.roaming + "\\Zapp");
    // This folder has exactly the app's name and must still be missing from the result, because
    // three letters are too few to link a folder by name.
    p_.mkdir(p_.roaming + "\\Zap");
    AppEntry s;
    s.Name = "Zap";
    s.Location = shortInstall;
    EXPECT_EQ(AppDataDirs(env_.Guard.get(), s), (std::vector<std::string>{zapp}));

    // A data folder inside the install folder is not counted twice.
    AppEntry inside;
    inside.Name = "Roaming Tool";
    // The install folder is the whole Roaming folder here, so "RoamingTool" matches by name but
    // its bytes already belong to the program's own size.
    inside.Location = p_.roaming;
    p_.mkdir(p_.roaming + "\\RoamingTool");
    EXPECT_TRUE(AppDataDirs(env_.Guard.get(), inside).empty());
}

// An install folder has to be an absolute path to an existing folder, neither a drive root nor a
// folder with a generic name, and the guard must accept it. "Common Files" exists and is refused
// by its name, since folders named so may serve many programs.
TEST_F(AppsTest, SafeInstallDirRefusesRootsGenericNamesAndMissingFolders) {
    const std::string real = p_.mkdir(p_.drive + "\\Apps\\Fabrikam Editor");
    const std::string generic = p_.mkdir(p_.drive + "\\Apps\\Common Files");
    EXPECT_TRUE(safeInstallDir(real, env_.Guard.get()));
    EXPECT_FALSE(safeInstallDir(generic, env_.Guard.get()));
    EXPECT_FALSE(safeInstallDir(p_.drive + "\\Apps\\Missing", env_.Guard.get()));
    EXPECT_FALSE(safeInstallDir("Apps\\Fabrikam Editor", env_.Guard.get()));
    EXPECT_FALSE(safeInstallDir("C:\\", env_.Guard.get()));
    EXPECT_FALSE(safeInstallDir("", env_.Guard.get()));
    EXPECT_FALSE(safeInstallDir(p_.win, env_.Guard.get()));  // the guard refuses Windows
}

// Covers an app with a real install folder and one without. The list may also hold other programs
// registered on the machine, so items are looked up by title and the total is compared with the
// report's own length.
TEST_F(AppsTest, ScanReportsSizesMetaAndVirtualPaths) {
    const std::string install = p_.mkdir(p_.drive + "\\Apps\\Fabrikam Editor");
    p_.write(install + "\\editor.exe", std::string(3000, 'x'));
    p_.write(p_.roaming + "\\Fabrikam Editor\\settings.json", std::string(500, 'y'));
    const std::string editor = reg_.name("Fabrikam Editor");
    reg_.add("HKCU", kUninstall, "-editor",
             {{"DisplayName", editor},
              {"DisplayVersion", "4.2"},
              {"Publisher", "Fabrikam"},
              {"InstallDate", "20240102"},
              {"InstallLocation", install},
              {"UninstallString", install + "\\unins.exe"}});
    const std::string noDir = reg_.name("Ghost");
    reg_.add("HKCU", kUninstall, "-ghost",
             {{"DisplayName", noDir}, {"UninstallString", "x.exe"}, {"#EstimatedSize", "7"}});

    auto r = ScanApps(core::Context::Background(), job(), env_);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Module, "apps");
    const Item* e = byTitle(r->Items, editor);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Path, install);
    // The program's 3000 bytes plus the 500 in its data folder; the two parts are also kept apart
    // in the metadata below.
    EXPECT_EQ(e->Size, 3500);
    EXPECT_EQ(e->Category, "Programs");
    EXPECT_EQ(e->Actions, (std::vector<std::string>{"uninstall"}));
    EXPECT_EQ(e->Risk, "review");
    EXPECT_FALSE(e->Selected);
    // Name, version and kind make up the ID, so an update to a new version gives the item a new
    // ID.
    EXPECT_EQ(e->ID, ItemID("apps", editor + "|4.2", "desktop"));
    // The exact count means that a new metadata key has to be added here too.
    EXPECT_EQ(e->Meta.size(), 13u);
    EXPECT_EQ(e->Meta.at("program"), "3000");
    EXPECT_EQ(e->Meta.at("data"), "500");
    EXPECT_EQ(e->Meta.at("dataDirs"), p_.roaming + "\\Fabrikam Editor");
    EXPECT_EQ(e->Meta.at("installed"), "2024-01-02");
    EXPECT_EQ(e->Meta.at("regRoot"), "HKCU");
    EXPECT_EQ(e->Meta.at("regView"), "0");
    EXPECT_EQ(e->Meta.at("kind"), "desktop");

    const Item* g = byTitle(r->Items, noDir);
    ASSERT_NE(g, nullptr);
    // Without an install folder the item gets a made-up path starting with "::app:", which cannot
    // be mistaken for a folder on disk.
    EXPECT_EQ(g->Path, "::app:" + noDir);
    // With no folder to measure, the size comes from EstimatedSize, which is in kilobytes: 7 *
    // 1024 = 7168 bytes.
    EXPECT_EQ(g->Size, 7 * 1024);
    EXPECT_EQ(g->Meta.at("installed"), "");

    for (size_t i = 1; i < r->Items.size(); ++i) EXPECT_GE(r->Items[i - 1].Size, r->Items[i].Size);
    EXPECT_TRUE(r->Warnings.empty());
    ASSERT_EQ(r->Info.size(), 1u);
    EXPECT_EQ(r->Info[0].Label, "Installed apps");
    EXPECT_EQ(r->Info[0].Value, std::to_string(r->Items.size()));
}

// The same sentence as the leftovers report's, so the two rooms agree.
TEST_F(AppsTest, NoListedAppIsSaidAsSuch) {
    // The test needs an empty list, so it steps aside on a machine where programs are registered.
    if (!ReadInstalledApps().empty()) GTEST_SKIP() << "the test prefix has programs registered";
    auto r = ScanApps(core::Context::Background(), job(), env_);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(r->Items.empty());
    EXPECT_EQ(
        r->Warnings,
        (std::vector<std::string>{"The list of installed apps is empty or could not be read."}));
}

TEST_F(AppsTest, ScanEndsWithTheContextsError) {
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    cancel();
    RegApps reg;
    // One registered app makes sure there is something to scan, so the failure comes from the
    // cancelled context and not from an empty list.
    reg.add("HKCU", kUninstall, "-any",
            {{"DisplayName", reg.name("Any")}, {"UninstallString", "x.exe"}});
    auto r = ScanApps(ctx, job(), env_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(core::ErrCanceled()));
}

// Adds a fake uninstaller to the fixture. registered() writes the program, its registry key and
// the matching item, unregister() plays the part of an uninstaller that removes its key, and run()
// starts the uninstall. UninstallApp gets its command and registry location from the item's
// metadata, so a test can change these after registering.
class UninstallTest : public AppsTest {
  protected:
    // A registered app whose uninstaller is a fake ending with code.
    Item registered(const std::string& name, int code, const std::string& location = "") {
        // The fake writes the arguments it was given to a file named after the app and then ends
        // with the chosen code.
        const std::string uninst = testutil::FakeProgram(
            p_.drive + "\\Uninstallers\\" + name, "unins.exe",
            "record " + p_.drive + "\\" + name + ".args\nexit " + std::to_string(code) + "\n");
        // Holds just the latest key, so unregister() works on the app registered last.
        regPath_ = reg_.add("HKCU", kUninstall, "-" + name,
                            {{"DisplayName", reg_.name(name)},
                             {"UninstallString", "\"" + uninst + "\" /S /LOG=\"a b\""}});
        Item it;
        // No version is registered, so nothing follows the bar in the ID.
        it.ID = ItemID("apps", reg_.name(name) + "|", "desktop");
        it.Title = reg_.name(name);
        // Without a location the item gets the virtual path form a scan uses, and there is no
        // install folder to look for leftovers in.
        it.Path = location.empty() ? "::app:" + it.Title : location;
        it.Meta = {{"kind", "desktop"},
                   {"uninstall", "\"" + uninst + "\" /S /LOG=\"a b\""},
                   {"regRoot", "HKCU"},
                   {"regPath", regPath_},
                   {"regView", "0"}};
        return it;
    }
    void unregister() { ASSERT_TRUE(platform::RegDeleteTree("HKCU", regPath_)); }
    ActionOutcome run(const Item& it, const core::Context& ctx = core::Context::Background()) {
        return UninstallApp(ctx, job(), env_, it);
    }
    std::string regPath_;
};

// The exit code decides the outcome. 1602 means the user cancelled, which is an ordinary result
// with no items and a message. 1618 means another installation is running, which is an error the
// user can retry after. An item without a command fails as well.
TEST_F(UninstallTest, CancelledAndBusyUninstallersLeaveTheAppAlone) {
    auto cancelled = run(registered("Cancel", 1602));
    ASSERT_TRUE(cancelled.Result) << cancelled.Err->Message();
    EXPECT_EQ(cancelled.Result->Items, 0);
    EXPECT_TRUE(cancelled.Result->Removed.empty());
    EXPECT_EQ(cancelled.Result->Messages,
              (std::vector<std::string>{"The uninstaller was cancelled — " + reg_.name("Cancel") +
                                        " is still installed."}));
    // The arguments reach the uninstaller as registered.
    auto args = core::ReadFile(p_.drive + "\\Cancel.args");
    ASSERT_TRUE(args);
    // The quotes group "a b" into one argument and are used up on the way, so the program sees
    // "/LOG=a b" as a single argument.
    EXPECT_NE(args->find("/S\n/LOG=a b\n"), std::string::npos) << *args;

    auto busy = run(registered("Busy", 1618));
    ASSERT_TRUE(busy.Err);
    EXPECT_EQ(busy.Err->Message(),
              "another installation is in progress — try again when it finishes");

    Item none = registered("None", 0);
    // Blank text counts as no command, the same as an empty string would in ParseUninstallString.
    none.Meta["uninstall"] = "  ";
    auto missing = run(none);
    ASSERT_TRUE(missing.Err);
    EXPECT_EQ(missing.Err->Message(), "this app has no uninstaller registered");
}

// An exit code of 0 alone is not proof, as an uninstaller may hand over to another process and
// return early. The key is still there, so the call keeps waiting until the context runs out.
TEST_F(UninstallTest, WaitsWhileTheAppIsStillRegistered) {
    Item it = registered("Slow", 0);
    // Without this limit the test would depend on how long the uninstall waits by itself. The
    // deadline is what ends the call, so the test takes about five seconds.
    auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), std::chrono::seconds(5));
    auto out = run(it, ctx);
    cancel();
    ASSERT_TRUE(out.Err);
    EXPECT_FALSE(out.Result);
    EXPECT_TRUE(out.Err->Is(core::ErrDeadlineExceeded())) << out.Err->Message();
}

// Of the candidate folders two may be offered: the install folder with 100 bytes and the data
// folder with 40. The others each fail for one reason: empty, named like another installed app,
// holding another app's install folder, or no longer there.
TEST_F(UninstallTest, GoneAppOffersItsNonEmptyUnsharedFolders) {
    const std::string install = p_.mkdir(p_.drive + "\\Apps\\Gone");
    p_.write(install + "\\left.dat", std::string(100, 'x'));
    const std::string data = p_.mkdir(p_.roaming + "\\GoneData");
    p_.write(data + "\\prefs.ini", std::string(40, 'y'));
    const std::string empty = p_.mkdir(p_.local + "\\GoneEmpty");
    const std::string shared = p_.mkdir(p_.local + "\\SharedSuite");
    p_.write(shared + "\\x.dat", "x");
    const std::string hosting = p_.mkdir(p_.local + "\\Hosting");
    const std::string otherInstall = p_.mkdir(hosting + "\\OtherApp");
    p_.write(otherInstall + "\\o.exe", "o");
    reg_.add("HKCU", kUninstall, "-suite",
             {{"DisplayName", "Shared Suite"}, {"UninstallString", "s.exe"}});
    reg_.add("HKCU", kUninstall, "-other",
             {{"DisplayName", reg_.name("Other")},
              {"InstallLocation", otherInstall},
              {"UninstallString", "o.exe"}});

    Item it = registered("Gone", 0, install);
    // Folders are separated by line breaks. The doubled break makes an empty entry, which must be
    // skipped and not taken for a folder.
    it.Meta["dataDirs"] =
        data + "\n\n" + empty + "\n" + shared + "\n" + hosting + "\n" + p_.local + "\\Vanished";
    // With the key gone before the run, the check for the registration succeeds at once and the
    // leftover search can begin.
    unregister();
    auto out = run(it);
    ASSERT_TRUE(out.Result) << out.Err->Message();
    const auto& res = *out.Result;
    EXPECT_EQ(res.Action, "uninstall");
    EXPECT_EQ(res.Items, 1);
    EXPECT_EQ(res.Removed, (std::vector<std::string>{it.ID}));
    // Fatal, because the checks below index both entries. The install folder comes first and the
    // data folder second.
    ASSERT_EQ(res.Added.size(), 2u);
    EXPECT_EQ(res.Added[0].Path, install);
    EXPECT_EQ(res.Added[0].Size, 100);
    EXPECT_EQ(res.Added[0].Category, "Leftovers after uninstall");
    EXPECT_EQ(res.Added[0].Group, it.Title);
    EXPECT_EQ(res.Added[0].Title, it.Title + " · Gone");
    EXPECT_EQ(res.Added[0].Actions, (std::vector<std::string>{"delete"}));
    EXPECT_TRUE(res.Added[0].Selected);
    EXPECT_TRUE(res.Added[0].Recycle);
    // The ID is built from the folder and the kind "leftover", so it differs from the ID of the
    // app that was removed.
    EXPECT_EQ(res.Added[0].ID, ItemID("apps", install, "leftover"));
    EXPECT_EQ(res.Added[1].Path, data);
    EXPECT_EQ(res.Messages,
              (std::vector<std::string>{
                  it.Title + " was uninstalled.",
                  "Found 2 leftover folders — review them under “Leftovers after uninstall”."}));
}

// The arguments are the folder, the name of the app being removed and the apps still installed.
// The result names the app that still needs the folder, or is empty when there is none.
TEST_F(UninstallTest, UsedByOtherAppByNameOrInstallFolder) {
    std::vector<AppEntry> apps(2);
    apps[0].Name = "Shared Suite 2.0";
    apps[1].Name = "Other";
    apps[1].Location = "C:\\Data\\Host\\Other";
    apps[1].Uninstall = "\"C:\\Tools\\Other\\unins.exe\"";
    EXPECT_EQ(usedByOtherApp("C:\\x\\SharedSuite", "Gone", apps), "Shared Suite 2.0");
    // Here the folder's name matches nothing. The removed app itself has the same normalised name
    // as an installed one, as with a second version, so its folders still count as used.
    EXPECT_EQ(usedByOtherApp("C:\\x\\Whatever", "Shared Suite", apps), "Shared Suite 2.0");
    // A folder is used when it holds another app's install folder. The next check covers the other
    // direction: a folder lying below the one that another app's uninstaller runs from.
    EXPECT_EQ(usedByOtherApp("C:\\Data\\Host", "Gone", apps), "Other");
    EXPECT_EQ(usedByOtherApp("C:\\Tools\\Other\\bin", "Gone", apps), "Other");
    EXPECT_EQ(usedByOtherApp("C:\\Data\\Gone", "Gone", apps), "");
}

TEST_F(UninstallTest, StoreAppsAreRemovedThroughPowerShell) {
    Item it;
    it.ID = "abc";
    it.Title = "Contoso Notes";
    it.Path = "::app:Contoso Notes";
    it.Meta = {{"kind", "store"}, {"fullName", "Contoso.Notes_1.0_x64__it's"}};
    // The fake prints the same answer for each script it is given. "no" stands for a package that
    // is not listed any more, so the removal counts as done.
    platform::SetSeamForTests(fakePowerShell(p_.drive + "\\psno", "no"));
    auto ok = run(it);
    ASSERT_TRUE(ok.Result) << ok.Err->Message();
    EXPECT_EQ(ok.Result->Removed, (std::vector<std::string>{"abc"}));

    // A failing exit code is an error for the whole action, unlike the "yes" case below, which
    // gives a result with no items.
    platform::SetSeamForTests(fakePowerShell(p_.drive + "\\psfail", "", 1));
    auto failed = run(it);
    ASSERT_TRUE(failed.Err);
    EXPECT_TRUE(failed.Err->Message().starts_with("Windows could not remove the app: "))
        << failed.Err->Message();

    // Still listed after the removal: nothing is reported removed.
    platform::SetSeamForTests(fakePowerShell(p_.drive + "\\psyes", "yes"));
    auto still = run(it);
    ASSERT_TRUE(still.Result);
    EXPECT_EQ(still.Result->Items, 0);
    EXPECT_EQ(still.Result->Messages,
              (std::vector<std::string>{"Contoso Notes is still installed — the uninstaller was "
                                        "cancelled or did not finish."}));
}

// A Store app's data folder is not searched by name: it is the folder below Packages that carries
// the package's family name. The size is 200 bytes of program plus 70 of data.
TEST_F(AppsTest, StoreAppsCountTheirPackageFolder) {
    const std::string install = p_.mkdir(p_.drive + "\\WindowsApps\\Contoso.Notes_1.0_x64__abc");
    p_.write(install + "\\notes.exe", std::string(200, 'n'));
    p_.write(p_.local + "\\Packages\\Contoso.Notes_abc\\LocalState\\db", std::string(70, 'd'));
    core::Json rec = core::Json::object();
    rec["Name"] = "Contoso.Notes";
    rec["PackageFullName"] = "Contoso.Notes_1.0_x64__abc";
    rec["PackageFamilyName"] = "Contoso.Notes_abc";
    rec["Version"] = "1.0";
    rec["InstallLocation"] = install;
    rec["Publisher"] = "CN=Contoso";
    // The record is passed without an array around it, the form a single package takes.
    platform::SetSeamForTests(fakePowerShell(p_.drive + "\\ps-store", core::EncodeJson(rec)));

    auto r = ScanApps(core::Context::Background(), job(), env_);
    ASSERT_TRUE(r) << r.error().Message();
    const Item* n = byTitle(r->Items, "Contoso.Notes");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Category, "Microsoft Store apps");
    EXPECT_EQ(n->Path, install);
    EXPECT_EQ(n->Size, 270);
    EXPECT_EQ(n->ID, ItemID("apps", "Contoso.Notes|1.0", "store"));
    EXPECT_EQ(n->Meta.at("dataDirs"), p_.local + "\\Packages\\Contoso.Notes_abc");
    EXPECT_EQ(n->Meta.at("fullName"), "Contoso.Notes_1.0_x64__abc");
    EXPECT_EQ(n->Meta.at("family"), "Contoso.Notes_abc");
    EXPECT_EQ(n->Meta.at("publisher"), "Contoso");
    // Store apps have no uninstall key, so the registry field stays empty and the full package
    // name identifies the app at removal.
    EXPECT_EQ(n->Meta.at("regRoot"), "");
}
