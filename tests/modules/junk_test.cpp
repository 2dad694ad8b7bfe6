/*
 * Tests the scans for junk files, system folders, app caches and phone backups on a made-up
 * Windows profile. A test writes files into a FakeProfile, may set fields such as admin, bin or
 * linkTags and call install() after that, then runs a scan and looks up rows by path with find().
 * The report from junk() also takes in rows of the system and browser scans, so one folder can be
 * met through junk() and system() alike. One test goes on from the scan to Execute, to show that a
 * harmful row is refused there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "fsx/guard.h"
#include "modules/actions.h"
#include "modules/apptargets.h"
#include "modules/junk.h"
#include "platform/fileinfo.h"
#include "profile_fixture.h"

using namespace modules;
using junktest::daysAgo;
using junktest::FakeProfile;

namespace {

// Compares paths without regard to case, as Windows does, since a scan may spell a folder
// differently from the test. The result points into r.Items, so r must stay alive and must not be
// assigned a new report while the pointer is in use.
const Item* find(const Report& r, const std::string& path) {
    for (const auto& it : r.Items) {
        if (core::EqualFold(it.Path, path)) return &it;
    }
    return nullptr;
}

class JunkTest : public ::testing::Test {
  protected:
    // gtest evaluates the streamed message only when the check fails, so r.error() is not touched
    // on success. After a failure the test goes on with an empty report, in which find() gives
    // nullptr, hence the ASSERT before a row is used.
    Report junk() {
        auto r = ScanJunk(core::Context::Background(), job(), env_);
        EXPECT_TRUE(r) << r.error().Message();
        return r ? *r : Report{};
    }
    Report system() {
        auto r = ScanSystem(core::Context::Background(), job(), env_);
        EXPECT_TRUE(r) << r.error().Message();
        return r ? *r : Report{};
    }
    jobs::Job& job() { return junktest::newJob(job_, "scan:junk"); }

    FakeProfile p_;
    Env env_;
    std::unique_ptr<jobs::Job> job_;
};

TEST(Ago, Table) {
    // One fixed time serves for building the ages and for the call, so a result cannot shift while
    // the table runs.
    const core::Time now = std::chrono::system_clock::now();
    auto before = [&](double days) {
        return now - std::chrono::duration_cast<core::Time::duration>(
                         std::chrono::duration<double, std::ratio<86400>>(days));
    };
    // Ages are cut down, not rounded: 59.9 gives 59 days, 400 / 30 gives 13 months and 800 / 365
    // gives 2 years. Days are used up to 59 and months up to 729, so 729 still reads 24 months.
    // Less than two days, or a time in the future, reads "recently".
    const std::pair<double, const char*> cases[] = {
        {1, "recently"},       {1.99, "recently"},   {2, "2 days ago"},      {45, "45 days ago"},
        {59.9, "59 days ago"}, {60, "2 months ago"}, {400, "13 months ago"}, {729, "24 months ago"},
        {730, "2 years ago"},  {800, "2 years ago"}, {-3, "recently"},
    };
    for (const auto& [days, text] : cases) EXPECT_EQ(ago(before(days), now), text) << days;
}

TEST_F(JunkTest, OldDownloadsByAgeExtensionDepthAndFolder) {
    const std::string dl = p_.downloads;
    // The files lie on both sides of the limits. 61 days is old enough and 59 is not; .EXE in
    // capitals counts; a file of 0 bytes is still offered; one folder below Downloads is searched
    // and a second one is not.
    std::string setup = p_.writeAged(dl + "\\setup.EXE", 61, "installer");
    std::string empty = p_.writeAged(dl + "\\empty.msi", 90, "");
    std::string inner = p_.writeAged(dl + "\\a\\tools.zip", 61);
    p_.writeAged(dl + "\\fresh.exe", 59);
    p_.writeAged(dl + "\\notes.txt", 61);
    p_.writeAged(dl + "\\a\\b\\deep.zip", 400);
    // This file is as deep as a\tools.zip and much older, so it is the folder's name that keeps it
    // out.
    p_.writeAged(dl + "\\database_dumps\\db.zip", 400);
    // An online-only placeholder: listed, but its data is in the cloud.
    platform::FileInfo cloud;
    cloud.Name = "cloud.iso";
    cloud.HasAttrData = true;
    cloud.Attributes = platform::kAttrOffline | platform::kAttrRecallOnDataAccess;
    cloud.Size = 5000;
    // At 300 days, age is not what keeps this entry out of the rows.
    cloud.ModTime = daysAgo(300);
    p_.extraEntries[dl] = cloud;
    p_.install();

    Report r = junk();
    std::vector<std::string> offered;
    for (const auto& it : r.Items) {
        if (it.Category == "Old downloads") offered.push_back(it.Path);
    }
    // Sorting makes the check independent of the order of listing. As plain strings, a\tools.zip
    // comes before empty.msi and setup.EXE.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{inner, empty, setup}));

    const Item* it = find(r, setup);
    ASSERT_TRUE(it);
    EXPECT_EQ(it->ID, ItemID("junk", setup, "olddl"));
    EXPECT_EQ(it->Module, "junk");
    EXPECT_EQ(it->Title, "setup.EXE");
    // The text "installer" has 9 characters. The age of 61 days becomes the "2 months ago" of the
    // note below, as 61 / 30 is cut to 2.
    EXPECT_EQ(it->Size, 9);
    EXPECT_EQ(it->Files, 1);
    EXPECT_EQ(it->Note,
              "Installer or archive downloaded 2 months ago \u2014 usually safe once installed or "
              "extracted");
    EXPECT_EQ(it->Risk, "review");
    EXPECT_FALSE(it->Selected);
    EXPECT_TRUE(it->Recycle);
    EXPECT_EQ(it->Actions, std::vector<std::string>{"delete"});
}

TEST_F(JunkTest, SystemTableWithoutAdministratorRights) {
    p_.write(p_.temp + "\\t.tmp", "abc");
    p_.write(p_.win + "\\Temp\\w.tmp", "abcd");
    p_.write(p_.programData + "\\Microsoft\\Windows\\WER\\ReportArchive\\r.wer", "ab");
    p_.write(p_.win + "\\SoftwareDistribution\\Download\\u.cab", "abcde");
    p_.write(p_.drive + "\\Windows\\MEMORY.DMP", "dump");
    p_.mkdir(p_.local + "\\CrashDumps");  // empty: not offered

    Report r = system();
    ASSERT_FALSE(r.Info.empty());
    EXPECT_EQ(r.Info[0].Label, "Running as administrator");
    EXPECT_EQ(r.Info[0].Value, "No \u2014 some system folders can only be measured partially");
    EXPECT_EQ(r.Info[0].Tone, "warn");

    struct Want {
        std::string path, title, note, risk;
        bool selected, contentsOnly;
    };
    const std::string kRestart = "Restart Velmarind as administrator to clean this";
    // Listed in report order, since the rows are compared by index. The user's own temp folder
    // stays safe and selected. The other four need an administrator, so they carry the restart
    // note, the risk "review" and no selection. contentsOnly is false for MEMORY.DMP, which is a
    // file and not a folder to be emptied.
    const Want wants[] = {
        {p_.temp, "Your temp folder (%TEMP%)", "Files in use are skipped", "safe", true, true},
        {p_.win + "\\Temp", "Windows temp", kRestart, "review", false, true},
        {p_.programData + "\\Microsoft\\Windows\\WER\\ReportArchive", "Error reports (system)",
         kRestart, "review", false, true},
        {p_.win + "\\SoftwareDistribution\\Download", "Update downloads", kRestart, "review", false,
         true},
        {p_.drive + "\\Windows\\MEMORY.DMP", "Kernel memory dump", kRestart, "review", false,
         false},
    };
    ASSERT_EQ(r.Items.size(), std::size(wants));
    for (size_t i = 0; i < std::size(wants); ++i) {
        const Item& it = r.Items[i];
        const Want& w = wants[i];
        EXPECT_TRUE(core::EqualFold(it.Path, w.path)) << it.Path;
        EXPECT_EQ(it.Title, w.title);
        EXPECT_EQ(it.Note, w.note) << w.title;
        EXPECT_EQ(it.Risk, w.risk) << w.title;
        EXPECT_EQ(it.Selected, w.selected) << w.title;
        EXPECT_EQ(it.ContentsOnly, w.contentsOnly) << w.title;
        EXPECT_FALSE(it.Recycle);
        EXPECT_EQ(it.Module, "system");
        // Uses the row's own path, because w.path may differ from it in case and the ID is built
        // from the exact text.
        EXPECT_EQ(it.ID, ItemID("system", it.Path, ""));
    }
}

TEST_F(JunkTest, AdministratorRowsSelectedOnlyWhenElevated) {
    p_.admin = true;
    // install() follows the change to admin. The files written after it are still found by the
    // scan.
    p_.install();
    p_.write(p_.win + "\\Temp\\w.tmp", "abcd");
    p_.write(p_.win + "\\SoftwareDistribution\\Download\\u.cab", "abcde");
    Report r = system();
    EXPECT_EQ(r.Info[0].Value, "Yes");
    EXPECT_EQ(r.Info[0].Tone, "ok");
    const Item* temp = find(r, p_.win + "\\Temp");
    ASSERT_TRUE(temp);
    EXPECT_TRUE(temp->Selected);
    EXPECT_EQ(temp->Note, "Requires admin");
    EXPECT_EQ(temp->Risk, "safe");
    const Item* update = find(r, p_.win + "\\SoftwareDistribution\\Download");
    ASSERT_TRUE(update);
    // Administrator rights alone do not select a row: the update payloads stay unselected, while
    // the Windows temp folder is selected.
    EXPECT_FALSE(update->Selected);
    EXPECT_EQ(update->Note, "Already-installed update payloads. Requires admin");
    EXPECT_EQ(systemTargets().size(), 9u);  // no kernel dump in this fixture
}

TEST_F(JunkTest, WindowsOldRollbackWindow) {
    struct Case {
        double days;
        bool admin, selected;
        std::string note, row, tone;
    };
    // The age is cut to whole days and held against 10. 10.5 counts as 10, which leaves 10 - 10 =
    // ~0 days and is still inside the window; 11.2 counts as 11 and is past it; 3 leaves 7 days.
    // The last case runs without administrator rights, so its note adds that the size is partial.
    const Case cases[] = {
        {10.5, true, false,
         "Created 10 days ago \u2014 you can still roll back for ~0 more days. Keep it until "
         "you're sure the upgrade is stable.",
         "10 days old \u2014 still inside the rollback window", "warn"},
        {11.2, true, true,
         "Created 11 days ago \u2014 the 10-day rollback window has passed. Safe to remove if "
         "Windows has been stable.",
         "11 days old \u2014 rollback period expired", "ok"},
        {3, false, false,
         "Created 3 days ago \u2014 you can still roll back for ~7 more days. Keep it until "
         "you're sure the upgrade is stable. (Size is partial without admin rights.)",
         "3 days old \u2014 still inside the rollback window", "warn"},
    };
    std::string old = p_.write(p_.drive + "\\Windows.old\\Windows\\x.dll", "12345");
    // The file is written once. Creation time and rights change from case to case, and install()
    // is called again before the scan.
    for (const auto& c : cases) {
        p_.admin = c.admin;
        p_.windowsOldCreated = daysAgo(c.days);
        p_.install();
        Report r = system();
        const Item* it = find(r, p_.drive + "\\Windows.old");
        ASSERT_TRUE(it) << c.days;
        EXPECT_EQ(it->Note, c.note);
        EXPECT_EQ(it->Selected, c.selected);
        EXPECT_EQ(it->Size, 5);
        EXPECT_EQ(it->Category, "Previous Windows installation");
        EXPECT_EQ(it->Actions, std::vector<std::string>{"winold-cleanmgr"});
        EXPECT_EQ(it->ID, ItemID("system", it->Path, "winold"));
        // int() drops the fraction just as the scan does, so 10.5 gives "10". created has ten
        // characters, the length of a date such as 2024-03-01.
        EXPECT_EQ(it->Meta.at("ageDays"), std::to_string(int(c.days)));
        EXPECT_EQ(it->Meta.at("created").size(), 10u);
        ASSERT_EQ(r.Info.size(), 2u);
        EXPECT_EQ(r.Info[1].Label, "Windows.old");
        EXPECT_EQ(r.Info[1].Value, c.row);
        EXPECT_EQ(r.Info[1].Tone, c.tone);
    }
}

TEST_F(JunkTest, EmptyFoldersAndTheRecycleBin) {
    // An upgrade folder is offered even with nothing in it, whereas an empty temp folder is not. A
    // bin with 0 bytes and 0 items gives no row either, so a single row is left.
    p_.mkdir(p_.drive + "\\$GetCurrent");
    p_.bin = {0, 0};
    p_.install();
    Report r = system();
    ASSERT_EQ(r.Items.size(), 1u);  // the empty temp folder is not offered
    EXPECT_EQ(r.Items[0].Title, "$GetCurrent");
    EXPECT_EQ(r.Items[0].Category, "Upgrade leftovers");
    EXPECT_EQ(r.Items[0].Size, 0);
    EXPECT_EQ(r.Items[0].ID, ItemID("system", r.Items[0].Path, "leftover"));

    p_.bin = {7000, 3};
    p_.install();
    r = system();
    // The bin is not an ordinary folder, so its row has a special path. Its ID is built from the
    // word "recyclebin" instead of that path, and it has an action of its own in place of
    // "delete".
    const Item* bin = find(r, "::RecycleBin");
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->Title, "Recycle Bin (3 items)");
    EXPECT_EQ(bin->ID, ItemID("system", "recyclebin", ""));
    EXPECT_EQ(bin->Size, 7000);
    EXPECT_EQ(bin->Files, 3);
    EXPECT_EQ(bin->Actions, std::vector<std::string>{"empty-recycle"});
    EXPECT_FALSE(bin->Selected);
}

TEST_F(JunkTest, ReportMergesModulesWithTheirOwnIds) {
    p_.write(p_.temp + "\\t.tmp", "abc");
    p_.mkdir(p_.drive + "\\ESD");
    std::string chrome = p_.local + "\\Google\\Chrome\\User Data";
    p_.write(chrome + "\\Default\\Cache\\data_0", "cache");
    p_.write(p_.local + "\\NVIDIA\\DXCache\\s.bin", "shader");
    p_.write(p_.local + "\\Spotify\\Storage\\song", "music");

    Report r = junk();
    EXPECT_EQ(r.Module, "junk");
    const Item* temp = find(r, p_.temp);
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->Module, "system");
    // A merged row keeps the module and the ID of the scan it came from, so it has the same ID
    // here as in the system report.
    EXPECT_EQ(temp->ID, ItemID("system", p_.temp, ""));
    EXPECT_EQ(temp->Category, "Temporary files");

    const Item* esd = find(r, p_.drive + "\\ESD");
    ASSERT_TRUE(esd);
    // The system report in the test above has "Upgrade leftovers" for $GetCurrent; in the merged
    // report a folder of this sort comes under a longer name.
    EXPECT_EQ(esd->Category, "Windows upgrade leftovers");
    EXPECT_EQ(esd->Module, "system");

    const Item* cache = find(r, chrome + "\\Default\\Cache");
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->Module, "browsers");
    EXPECT_EQ(cache->ID, ItemID("browsers", cache->Path, ""));
    EXPECT_EQ(cache->Category, "Browser caches");
    EXPECT_EQ(cache->Group, "Google Chrome \u00b7 Default");
    EXPECT_EQ(cache->Title, "Google Chrome \u00b7 Default \u00b7 Cache");
    EXPECT_TRUE(cache->Selected);

    const Item* shader = find(r, p_.local + "\\NVIDIA\\DXCache");
    ASSERT_TRUE(shader);
    EXPECT_EQ(shader->Module, "junk");
    EXPECT_EQ(shader->Category, "Graphics shader caches");
    EXPECT_TRUE(shader->ContentsOnly);
    EXPECT_EQ(shader->Risk, "safe");
    const Item* spotify = find(r, p_.local + "\\Spotify\\Storage");
    ASSERT_TRUE(spotify);
    EXPECT_EQ(spotify->Risk, "review");
    EXPECT_FALSE(spotify->Selected);

    // The system scan's rows come along; the browser scan's do not.
    EXPECT_EQ(r.Info.front().Label, "Running as administrator");
    for (const auto& row : r.Info) EXPECT_NE(row.Label, "Google Chrome");
    ASSERT_TRUE(r.Extra.is_object());
    EXPECT_EQ(r.Extra["neverTouch"].size(), 26u);
    // The files hold 3, 5, 6 and 5 bytes and ESD is empty, which makes 19. The unselected Spotify
    // row counts towards Total as well.
    EXPECT_EQ(r.Total, temp->Size + cache->Size + shader->Size + spotify->Size + esd->Size);
}

TEST_F(JunkTest, CancelledScanGivesNoReport) {
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    cancel();
    // The error must come back in place of a report. A partly filled one would look like a profile
    // with little junk in it.
    auto r = ScanJunk(ctx, job(), env_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(core::ErrCanceled()));
}

TEST_F(JunkTest, AppCacheRowsFollowTheMachine) {
    // Asks for the table anew on each call, because its rows depend on the environment and the
    // folders at that moment.
    auto titles = [] {
        std::vector<std::string> out;
        for (const auto& row : appCacheTargets()) out.push_back(row.title);
        return out;
    };
    auto rows = titles();
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows.front(), "NVIDIA DirectX shader cache");
    EXPECT_EQ(rows.back(), "Steam web cache");

    // The two steps below add one row each: the variable gives the path for Steam's game shader
    // caches, and the folder on disk brings in the Teams cache. That makes 16 + 2 = 18, with the
    // new rows at the end.
    p_.setEnv("ProgramFiles(x86)", p_.drive + "\\PF86");
    std::string webview = p_.local +
                          "\\Packages\\MSTeams_8wekyb3d8bbwe\\LocalCache\\Microsoft\\MSTeams\\"
                          "EBWebView\\WV2Profile_tfw\\Cache";
    p_.mkdir(webview);
    auto all = appCacheTargets();
    ASSERT_EQ(all.size(), 18u);
    EXPECT_EQ(all[16].title, "Steam game shader caches");
    EXPECT_EQ(all[16].path, p_.drive + "\\PF86\\Steam\\steamapps\\shadercache");
    EXPECT_FALSE(all[16].sel);
    EXPECT_EQ(all[17].title, "Microsoft Teams cache");
    EXPECT_TRUE(core::EqualFold(all[17].path, webview));
}

TEST_F(JunkTest, PhoneBackupsFromInfoPlist) {
    std::string root = p_.roaming + "\\Apple Computer\\MobileSync\\Backup";
    // The white space between a key and its value varies: a newline and a tab, then a blank, then
    // a newline. The reader has to get past all three.
    p_.write(root + "\\00008030-AAA\\Info.plist",
             "<plist><dict>\n<key>Device Name</key>\n\t<string>Jo's iPhone</string>\n"
             "<key>Product Type</key> <string>iPhone14,2</string>\n"
             "<key>Last Backup Date</key>\n<date>2024-03-01T10:00:00Z</date>\n</dict></plist>");
    std::string bare = p_.write(root + "\\00008030-BBB\\Manifest.db", "manifest");
    std::string bareDir = core::DirName(bare);
    // Set after Manifest.db is written, because creating a file renews the time of its folder.
    // Without an Info.plist the folder's time serves as the backup's date, and 100 / 30 gives the
    // 3 months in the note.
    const core::Time bareTime = daysAgo(100);
    (void)platform::SetModTime(bareDir, bareTime);
    p_.write(root + "\\00008030-CCC\\Info.plist", "");  // 0 bytes overall: dropped

    Report r;
    scanPhoneBackups(core::Context::Background(), job(), r, "junk");
    ASSERT_EQ(r.Items.size(), 2u);
    const Item& a = r.Items[0];
    EXPECT_EQ(a.Title, "Backup of Jo's iPhone");
    EXPECT_EQ(a.Meta.at("device"), "Jo's iPhone");
    EXPECT_EQ(a.Category, "iPhone and iPad backups");
    EXPECT_EQ(a.ID, ItemID("junk", a.Path, "phonebackup"));
    EXPECT_EQ(a.Modified, *core::ParseRFC3339("2024-03-01T10:00:00Z"));
    // The age in the note depends on the day the test runs, so only the text before and after it
    // is compared. The product type leads the note here; the second backup has none, and its note
    // begins with "Full backup".
    EXPECT_TRUE(
        a.Note.starts_with("iPhone14,2 \u00b7 Full backup made by iTunes or the Apple "
                           "Devices app, last updated "))
        << a.Note;
    EXPECT_TRUE(a.Note.ends_with(
        " ago. Remove it only if you no longer use this device or have a newer backup."));
    EXPECT_TRUE(a.Recycle);
    EXPECT_FALSE(a.Selected);

    const Item& b = r.Items[1];
    EXPECT_EQ(b.Title, "Backup of iPhone or iPad");
    EXPECT_EQ(b.Note,
              "Full backup made by iTunes or the Apple Devices app, last updated 3 months ago. "
              "Remove it only if you no longer use this device or have a newer backup.");
    // Compared in whole seconds, so that a finer fraction lost on the way through the file system
    // does not matter.
    EXPECT_EQ(core::UnixSeconds(b.Modified), core::UnixSeconds(bareTime));
}

TEST_F(JunkTest, PhoneBackupRootsThatAreOneFolderGiveEachBackupOnce) {
    p_.setEnv("APPDATA", p_.home);  // roots two and three are now the same folder
    p_.write(p_.home + "\\Apple\\MobileSync\\Backup\\dev1\\Manifest.db", "m");
    Report r;
    // The last argument becomes the Module of the rows, so another module can use the same scan
    // under its own name.
    scanPhoneBackups(core::Context::Background(), job(), r, "apps");
    ASSERT_EQ(r.Items.size(), 1u);
    EXPECT_EQ(r.Items[0].Module, "apps");
}

TEST_F(JunkTest, InfoPlistLimitAndAPlainSearchThroughMegabytes) {
    const std::string tail =
        "<string>Pad</string><key>Product Type</key>"
        "<string>iPad8,1</string><key>Last Backup Date</key><date>not a date</date>";
    const std::string head = "<key>Device Name</key>";
    // 4194304 bytes. head has 22 characters and tail 117, so 4194165 newlines bring the first file
    // to exactly this size.
    const size_t limit = 4 * 1024 * 1024;
    // Megabytes of white space between a key and its value, read on a thread
    // with the 2 MB stack that job threads get under Wine.
    std::string folder =
        core::DirName(p_.write(p_.home + "\\b1\\Info.plist",
                               head + std::string(limit - head.size() - tail.size(), '\n') + tail));
    PhoneBackupFacts facts;
    // The thread writes facts, and the test reads it after join(), so the two cannot overlap. A
    // search that called itself for each skipped character would run out of stack on this file.
    std::thread reader([&] { facts = phoneBackupInfo(folder); });  // exactly 4 MiB is read
    reader.join();
    EXPECT_EQ(facts.Device, "Pad");
    EXPECT_EQ(facts.Product, "iPad8,1");
    // The date text cannot be parsed, so LastBackup keeps the zero time. The two other facts are
    // still taken.
    EXPECT_EQ(facts.LastBackup, core::Time{});

    const std::string key = head + tail;
    // One byte over the limit, with the keys at the very end. Cutting the file at the limit would
    // lose just its last character and still give "Pad", so the empty Device shows that the file
    // is not used at all.
    folder = core::DirName(
        p_.write(p_.home + "\\b2\\Info.plist", std::string(limit + 1 - key.size(), ' ') + key));
    EXPECT_EQ(phoneBackupInfo(folder).Device, "");

    // The first key's value is too long and the second one is taken.
    folder =
        core::DirName(p_.write(p_.home + "\\b3\\Info.plist",
                               "<key>Device Name</key><string>" + std::string(81, 'x') +
                                   "</string><key>Device Name</key>\n <string>Second</string>"));
    EXPECT_EQ(phoneBackupInfo(folder).Device, "Second");
}

// A TEMP variable that names the profile folder itself: the temp row then
// offers the whole profile, and the guard must refuse to empty it.
TEST_F(JunkTest, TempPointingAtTheProfileIsRefusedNeverEmptied) {
    // Both variables are changed, so whichever of them is looked up names the profile folder.
    p_.setEnv("TEMP", p_.home);
    p_.setEnv("TMP", p_.home);
    std::string doc = p_.write(p_.home + "\\Documents\\thesis.docx", "years of work");
    // The refusal is the guard's work, so this test needs one. The other tests here only scan.
    env_.Guard = fsx::NewGuard();

    Report r = junk();
    const Item* temp = find(r, p_.home);
    ASSERT_TRUE(temp);
    ASSERT_EQ(temp->Title, "Your temp folder (%TEMP%)");
    std::unique_ptr<jobs::Job> actionJob;
    ActionRequest req{"junk", "delete", {temp->ID}, "permanent", {}};
    auto out = Execute(core::Context::Background(),
                       junktest::newJob(actionJob, "action:junk:delete"), env_, {*temp}, req);
    // A refused row does not fail the action as a whole: there is a Result with 0 items done and
    // one line in Failed, which begins with the path of the row.
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 0);
    ASSERT_EQ(out.Result->Failed.size(), 1u);
    EXPECT_TRUE(out.Result->Failed[0].starts_with(temp->Path + " \u2014 "))
        << out.Result->Failed[0];
    EXPECT_EQ(testutil::ReadAll(doc), "years of work");
}

}  // namespace

// Every item of a profile whose folders the scan measures on several
// readers at once: many folders, a chain of folders deeper than a path of
// 260 characters, a file held open, and real folders with data that are
// listed as links (a junction and a symbolic link inside the temporary
// folder, an unknown tag inside a cache): links are never followed, a file
// in use counts like any other, and each item's path, size and file count
// come out in report order.
TEST_F(JunkTest, ItemsOfAProfileWithLinksFilesInUseAndDeepFolders) {
    int64_t tempBytes = 0, tempFiles = 0;
    // Writes a file below the temp folder and adds it to the expected sums, so the sums follow
    // whatever the test writes. Files that the scan must not count are written with p_.write
    // instead.
    auto tempFile = [&](const std::string& rel, int64_t size) {
        std::string p = p_.write(p_.temp + "\\" + rel, std::string(size, 't'));
        tempBytes += size;
        ++tempFiles;
        return p;
    };
    // 144 files in 48 folders. 1 + d * 6 + f runs from 1 to 144 without a repeat, 10440 bytes in
    // all, so one file missed or counted twice changes the sum.
    for (int d = 0; d < 24; ++d) {
        for (int f = 0; f < 6; ++f)
            tempFile(core::Format("d%02d\\s%02d\\f%d.tmp", d, f % 2, f), 1 + d * 6 + f);
    }
    std::string deep = "deep";
    // Each level adds two characters, so deep grows to 4 + 140 * 2 = 284 and passes 260 whatever
    // the temp folder's own path is. A file goes in at levels 9, 19 and so on up to 139, which
    // makes 14.
    for (int level = 0; level < 140; ++level) {
        deep += "\\l";
        if (level % 10 == 9) tempFile(deep + "\\f.tmp", 3);
    }
    ASSERT_GT(p_.temp.size() + deep.size(), 260u);
    std::string busy = tempFile("busy.log", 11);
    // The C runtime opens without delete sharing: the file is in use.
    std::ifstream held(core::PathFromUtf8(busy));
    // held stays open until the test ends, and so during the scan. If it had not opened, the case
    // of a file in use would not be tested.
    ASSERT_TRUE(held.is_open());
    // These 2 * 1000 bytes bypass tempFile and are missing from the expected sums, so following
    // either link would show in the size and in the file count of the temp row.
    p_.write(p_.temp + "\\junction\\behind.bin", std::string(1000, 'j'));
    p_.write(p_.temp + "\\d03\\symlink\\behind.bin", std::string(1000, 's'));
    p_.linkTags[p_.temp + "\\junction"] = platform::kReparseTagMountPoint;
    p_.linkTags[p_.temp + "\\d03\\symlink"] = platform::kReparseTagSymlink;

    std::string cache = p_.local + "\\Google\\Chrome\\User Data\\Default\\Cache";
    for (int i = 0; i < 30; ++i)
        p_.write(core::Format("%s\\Cache_Data\\f_%02d", cache.c_str(), i), "cc");
    // Likewise not part of the expected 60 bytes: a link with an unknown tag must be left alone
    // too.
    p_.write(cache + "\\Cache_Data\\odd\\behind.bin", std::string(1000, 'o'));
    p_.linkTags[cache + "\\Cache_Data\\odd"] = 0;  // Wine's tag for a Unix link to a folder
    std::string shader = p_.local + "\\NVIDIA\\DXCache";
    for (int i = 0; i < 5; ++i)
        p_.write(core::Format("%s\\p%d\\s.bin", shader.c_str(), i), "shader");
    std::string backup = p_.roaming + "\\Apple Computer\\MobileSync\\Backup\\dev1";
    p_.write(backup + "\\Manifest.db", "manifest");
    p_.write(backup + "\\00\\0a1b", "blob-data");
    p_.install();

    struct Want {
        std::string module, path;
        int64_t size, files;
    };
    std::vector<Want> got;
    for (const auto& it : junk().Items) {
        if (it.Category == "Windows space settings") continue;  // no files behind them
        got.push_back({it.Module, it.Path, it.Size, it.Files});
    }
    // The temp row comes to 10440 + 14 * 3 + 11 = 10493 bytes. The others are 30 files of 2 bytes,
    // 5 files of 6 bytes, and 8 + 9 = 17 bytes for the backup.
    const std::vector<Want> want = {
        {"system", p_.temp, tempBytes, tempFiles},
        {"browsers", cache, 60, 30},
        {"junk", shader, 30, 5},
        {"junk", backup, 17, 2},
    };
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].module, want[i].module) << i;
        EXPECT_TRUE(core::EqualFold(got[i].path, want[i].path)) << got[i].path;
        EXPECT_EQ(got[i].size, want[i].size) << want[i].path;
        EXPECT_EQ(got[i].files, want[i].files) << want[i].path;
    }
    // 144 files from the first loop, 14 in the deep chain and busy.log make 159. This checks the
    // expectation itself: had the loops written less, the sums and the scan could still agree.
    EXPECT_EQ(tempFiles, 24 * 6 + 14 + 1);
}
