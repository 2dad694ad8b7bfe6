/*
 * Checks the scan that lists Windows space settings (hibernation file, restore points, component
 * store), the parsing and query building behind the restore points, and the actions that run
 * elevated. The outside world is swapped in each fixture: administrator rights, drive facts and
 * the PowerShell path come through the platform seam, the system drive through the SystemDrive
 * variable, and the elevated task through a replacement elevator. These replacements outlive a
 * single test, so every fixture takes its own down again in its destructor. Scan tests read the
 * filled Report; run tests read the ActionOutcome together with the list of tasks the elevator was
 * asked to start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/winextras.h"
#include "platform/powershell.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace modules;

namespace {

constexpr int64_t kMiB = 1024 * 1024;

// A fixture folder as the system drive, rights through the seam.
class WinExtrasScan : public ::testing::Test {
  protected:
    // drive_ is built from root_.Path(), so root_ must stay declared before it: members are
    // initialised in declaration order, whatever the order written here.
    WinExtrasScan() : drive_("SystemDrive", root_.Path()) {}
    ~WinExtrasScan() override { platform::SetSeamForTests(nullptr); }

    // Installs a new seam on each call, so a test can change its rights halfway and scan again.
    void setAdmin(bool yes) {
        auto seam = std::make_shared<platform::Seam>();
        seam->is_admin = [yes] { return yes; };
        platform::SetSeamForTests(seam);
    }
    // Sets the length with resize_file, so a test need not write 256 MiB of content. The length
    // must not be negative, because the cast to an unsigned type would turn it into a huge one.
    void hiberfil(int64_t length) {
        std::string path = root_.WriteFile("hiberfil.sys", "");
        std::filesystem::resize_file(core::PathFromUtf8(path), static_cast<uintmax_t>(length));
    }
    // Starts from an empty Report each time, so a second scan in the same test does not add to the
    // items of the first. The job is shared and keeps its last phase.
    Report scan() {
        Report r;
        ScanWindowsExtras(core::Context::Background(), job_, r);
        return r;
    }

    testutil::TempDir root_;
    testutil::ScopedEnv drive_;
    jobs::Job job_{"1", "scan:junk", "Junk", core::SystemClock(), [] {}};
};

// The limit is strict: 268435456 bytes give no hibernation item, one byte more does. Rights are
// off throughout, which shows that this item needs no elevation.
TEST_F(WinExtrasScan, HibernationFileAboveQuarterGibibyteOnly) {
    setAdmin(false);
    hiberfil(256 * kMiB);
    Report r = scan();
    ASSERT_EQ(r.Items.size(), 1u);
    EXPECT_EQ(r.Items[0].Path, "::winsxs");

    hiberfil(256 * kMiB + 1);
    r = scan();
    ASSERT_EQ(r.Items.size(), 2u);
    const Item& h = r.Items[0];
    std::string path = core::JoinPath(root_.Path(), "hiberfil.sys");
    EXPECT_EQ(h.Path, path);
    // The ID is built from the full path here, while the component store uses the fixed word
    // "winsxs", having no single file behind it.
    EXPECT_EQ(h.ID, ItemID("junk", path, "winextra"));
    EXPECT_EQ(h.Title, "Hibernation file");
    EXPECT_EQ(h.Module, "junk");
    EXPECT_EQ(h.Category, "Windows space settings");
    EXPECT_EQ(h.Risk, "review");
    EXPECT_FALSE(h.Selected);
    EXPECT_EQ(h.Size, 256 * kMiB + 1);
    EXPECT_NE(h.Modified, core::Time{});
    EXPECT_EQ(h.Actions, (std::vector<std::string>{"hibernate-reduce", "hibernate-off"}));
    // Compares the whole map, so sizeText must be present and empty, and an additional key would
    // fail the test.
    EXPECT_EQ(h.Meta,
              (std::map<std::string, std::string>{{"kind", "hibernation"}, {"sizeText", ""}}));
    EXPECT_EQ(job_.Snapshot(false).Phase, "Checking Windows space settings");
}

TEST_F(WinExtrasScan, NotElevatedGetsTheSummaryRowAndTheComponentStore) {
    setAdmin(false);
    Report r = scan();
    ASSERT_EQ(r.Info.size(), 1u);
    EXPECT_EQ(r.Info[0].Label, "System Restore");
    EXPECT_EQ(r.Info[0].Value,
              "Run Velmarind as administrator to see how much space restore points use");
    EXPECT_EQ(r.Info[0].Tone, "");
    ASSERT_EQ(r.Items.size(), 1u);
    const Item& w = r.Items[0];
    EXPECT_EQ(w.Title, "Old Windows update components");
    EXPECT_EQ(w.ID, ItemID("junk", "winsxs", "winextra"));
    // The size is 0 because no figure is measured; sizeText carries "Varies" for display instead.
    EXPECT_EQ(w.Size, 0);
    EXPECT_EQ(w.Actions, std::vector<std::string>{"winsxs-cleanup"});
    EXPECT_EQ(w.Meta.at("sizeText"), "Varies");
    EXPECT_EQ(w.Meta.at("kind"), "winsxs");

    // Elevated: no summary row. The fixture's system drive is no drive
    // letter, so no restore point query is made either.
    setAdmin(true);
    r = scan();
    EXPECT_TRUE(r.Info.empty());
    // The component store is offered with and without elevation, so one item remains.
    ASSERT_EQ(r.Items.size(), 1u);
}

// Elevated, with Windows PowerShell played by a fake that records its
// command line and prints the given text.
class RestorePointScan : public ::testing::Test {
  protected:
    // The seam only names the fake's path. The program itself is written by scanWith, so a scan
    // made without that helper would find nothing there.
    RestorePointScan() {
        auto seam = std::make_shared<platform::Seam>();
        seam->is_admin = [] { return true; };
        std::string exe = fakes_.Join("powershell.exe");
        seam->powershell_exe = [exe] { return std::optional<std::string>(exe); };
        platform::SetSeamForTests(seam);
    }
    ~RestorePointScan() override { platform::SetSeamForTests(nullptr); }

    // Writes the fake anew for each call, so one test can go through several scripts. The record
    // line comes before the given script, which means a run that ends in "exit 1" still leaves its
    // trace. SystemDrive is changed only until this method returns.
    Report scanWith(std::string_view drive, std::string_view script) {
        testutil::FakeProgram(fakes_.Path(), "powershell.exe",
                              "record " + record() + "\n" + std::string(script));
        testutil::ScopedEnv sysDrive("SystemDrive", std::string(drive));
        Report r;
        ScanWindowsExtras(core::Context::Background(), job_, r);
        return r;
    }
    // This file appears only once the fake has run, so its absence shows that no query was made.
    std::string record() const { return fakes_.Join("ran.txt"); }

    testutil::TempDir fakes_;
    jobs::Job job_{"1", "scan:junk", "Junk", core::SystemClock(), [] {}};
};

TEST_F(RestorePointScan, TheQueryOfTheSystemDriveGivesTheItem) {
    // The doubled backslashes reach the fake as escapes, which it prints as a line end; the last
    // \n ends the script line itself.
    Report r = scanWith("C:", "out {\"used\":3001,\"max\":9000,\"count\":3}\\r\\n\n");
    ASSERT_EQ(r.Items.size(), 2u);
    EXPECT_EQ(r.Items[0].Title, "System Restore points (3)");
    EXPECT_EQ(r.Items[0].Size, 2000);
    EXPECT_EQ(r.Items[1].Path, "::winsxs");
    EXPECT_TRUE(r.Info.empty());
    EXPECT_TRUE(r.Warnings.empty());
    // The quotes around C: are doubled because the filter sits inside a single-quoted PowerShell
    // literal.
    EXPECT_NE(testutil::ReadAll(record()).find("DriveLetter = ''C:''"), std::string::npos);
}

// Covers a failing exit code, text that is no JSON, and a proper answer with one restore point,
// where keeping the newest would free nothing. In each case the component store stays and no
// warning is raised.
TEST_F(RestorePointScan, FailuresAndOddAnswersAddNothing) {
    const char* scripts[] = {
        "exit 1\n",
        "out Get-CimInstance : Access denied\n",
        "out {\"used\":3001,\"max\":0,\"count\":1}\n",
    };
    for (const char* script : scripts) {
        Report r = scanWith("C:", script);
        ASSERT_EQ(r.Items.size(), 1u) << script;
        EXPECT_EQ(r.Items[0].Path, "::winsxs");
        EXPECT_TRUE(r.Warnings.empty());
    }
}

// The fake's answer would produce an item, since it reports three points and 3001 bytes used. A
// missing item and a missing record together show that the drive text was refused before
// PowerShell started. The bare "c" fails for lack of its colon.
TEST_F(RestorePointScan, NoQueryUnlessTheSystemDriveIsAPlainLetter) {
    for (const char* drive : {"C:\\Users\\x", "C:' ; Remove-Item x ; '", "c"}) {
        Report r = scanWith(drive, "out {\"used\":3001,\"max\":0,\"count\":3}\n");
        ASSERT_EQ(r.Items.size(), 1u) << drive;
        EXPECT_FALSE(core::ReadFile(record())) << "PowerShell ran for " << drive;
    }
}

TEST(RestorePoints, ItemFromTheShadowStorageFigures) {
    auto item = restorePointsItem(shadowInfo{3001, 9000, 3}, "C:");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Title, "System Restore points (3)");
    EXPECT_EQ(item->Path, "::restorepoints");
    EXPECT_EQ(item->ID, ItemID("junk", "restorepoints", "winextra"));
    EXPECT_EQ(item->Size, 2000);  // (3 - 1) x (3001 / 3 in whole bytes)
    EXPECT_EQ(item->Actions, std::vector<std::string>{"restore-trim"});
    EXPECT_EQ(item->Meta, (std::map<std::string, std::string>{
                              {"count", "3"}, {"kind", "restore"}, {"used", "3001"}}));
    // 3001 / 1024 is about 2.93, shown as 2.9 KB.
    EXPECT_EQ(item->Note,
              "Restore points use 2.9 KB on C:. Keeping only the newest one frees most of it "
              "\u2014 you can still roll back to that point.");

    // No item comes back when there is nothing to gain: a single point has no older ones to drop,
    // and zero bytes used leave nothing to free.
    EXPECT_FALSE(restorePointsItem(shadowInfo{5000, 0, 1}, "C:"));
    EXPECT_FALSE(restorePointsItem(shadowInfo{0, 0, 4}, "C:"));
    // 4096 / 2 is 2048 for each point, and one of the two goes. A maximum of 0 does not prevent
    // the item.
    EXPECT_EQ(restorePointsItem(shadowInfo{4096, 0, 2}, "D:")->Size, 2048);
}

TEST(RestorePoints, OutputIsReadOnlyWhenItIsTheExpectedJson) {
    auto info = parseShadowInfo("{\"used\":3001,\"max\":9000,\"count\":3}\r\n");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->used, 3001);
    EXPECT_EQ(info->max, 9000);
    EXPECT_EQ(info->count, 3);
    // Nothing is salvaged from a partly readable answer: an array is valid JSON but no object, and
    // a word for used or a fraction for count voids the whole reading.
    for (const char* bad : {"", "WARNING: something", "[1,2]", "{\"used\":\"lots\",\"count\":3}",
                            "{\"used\":1,\"count\":2.5}"}) {
        EXPECT_FALSE(parseShadowInfo(bad)) << bad;
    }
}

TEST(RestorePoints, OnlyAPlainDriveLetterGoesIntoTheQuery) {
    auto script = shadowInfoScript("C:");
    ASSERT_TRUE(script);
    // The filter goes in as one PowerShell literal.
    EXPECT_NE(script->find("-Filter " + platform::psQuote("DriveLetter = 'C:'") + " |"),
              std::string::npos)
        << *script;
    EXPECT_TRUE(shadowInfoScript("d:"));
    // Only one letter followed by a colon passes, in either case. A trailing backslash, a second
    // letter, a digit or a quote that would end the filter's literal gives no script.
    for (const char* bad :
         {"", "C", "C:\\", "CC:", "1:", "C:' OR 1=1 --", "\\\\server\\share", "C:\\Users\\x"}) {
        EXPECT_FALSE(shadowInfoScript(bad)) << bad;
    }
}

// The elevated task answered by the test, and the system drive's free space
// through the seam: each query gives the next figure.
class WinExtrasRun : public ::testing::Test {
  protected:
    WinExtrasRun() : drive_("SystemDrive", "C:") {
        // Notes the task name before answering, so a start that fails is still listed. The lambda
        // holds this, hence the previous elevator must be put back before the fixture is gone.
        saved_ = admin::SetElevatorForTests([this](const core::Context&, std::string_view name,
                                                   std::string_view) -> core::Result<uint32_t> {
            started_.emplace_back(name);
            return answer_;
        });
        auto seam = std::make_shared<platform::Seam>();
        // Bit 0 is drive A, so bit 2 leaves C as the one drive present.
        seam->logical_drives = [] { return std::optional<uint32_t>(1u << 2); };
        seam->drive_type = [](std::string_view) { return std::optional<uint32_t>(3); };
        seam->disk_space = [this](std::string_view root) {
            platform::Seam::DiskSpaceFact f;
            f.Ok = core::EqualFold(root, "C:\\");
            f.Total = 1000 * kMiB;
            // Each query takes the next figure and the last one repeats: with two figures, queries
            // three and later get the second again. A query for another root uses up a figure too.
            // free_ must not be empty, or size() - 1 wraps around.
            size_t i = std::min(queries_++, free_.size() - 1);
            f.Free = free_[i];
            return std::optional(f);
        };
        platform::SetSeamForTests(seam);
    }
    ~WinExtrasRun() override {
        admin::SetElevatorForTests(saved_);
        platform::SetSeamForTests(nullptr);
    }

    ActionOutcome run(const Item& item, std::string_view action) {
        return RunWindowsExtra(core::Context::Background(), job_, item, action);
    }

    testutil::ScopedEnv drive_;
    admin::Elevator saved_;
    // A number is the finished task's exit code, 0 meaning success; a failed Result stands for a
    // task that could not be started.
    core::Result<uint32_t> answer_ = 0u;
    std::vector<std::string> started_;
    std::vector<uint64_t> free_ = {100 * kMiB};
    std::atomic<size_t> queries_ = 0;
    jobs::Job job_{"1", "action:junk", "Junk", core::SystemClock(), [] {}};
};

TEST_F(WinExtrasRun, SuccessDropsTheItemAndCountsTheGrowth) {
    Item w = componentStoreItem();
    // Free space before and after the task: the growth of 4096 bytes becomes Freed.
    free_ = {100 * kMiB, 100 * kMiB + 4096};
    auto out = run(w, "winsxs-cleanup");
    ASSERT_FALSE(out.Err) << out.Err->Message();
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(started_, std::vector<std::string>{"winsxs-cleanup"});
    EXPECT_EQ(out.Result->Action, "winsxs-cleanup");
    EXPECT_EQ(out.Result->Items, 1);
    EXPECT_EQ(out.Result->Freed, 4096);
    EXPECT_EQ(out.Result->Removed, std::vector<std::string>{w.ID});
    EXPECT_TRUE(out.Result->Failed.empty());
    EXPECT_EQ(out.Result->Messages,
              std::vector<std::string>{"Windows finished cleaning up its component store."});
    EXPECT_EQ(job_.Snapshot(false).Phase,
              "Cleaning up the Windows component store (this can take 10\u201330 minutes) "
              "\u2014 approve the Windows prompt");
}

// A task that ran and returned a code is a result with an entry in Failed, not an Err. Free space
// falls by 10 MiB here, and Freed stops at 0 rather than going negative.
TEST_F(WinExtrasRun, AWindowsErrorCodeKeepsTheItemAndShrinkingSpaceFreesNothing) {
    Item h;
    h.Category = "Windows space settings";
    h.ID = "abc";
    h.Actions = {"hibernate-reduce", "hibernate-off"};
    answer_ = 5u;
    free_ = {100 * kMiB, 90 * kMiB};
    auto out = run(h, "hibernate-off");
    ASSERT_FALSE(out.Err);
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 0);
    EXPECT_EQ(out.Result->Freed, 0);
    EXPECT_TRUE(out.Result->Removed.empty());
    EXPECT_EQ(out.Result->Failed, std::vector<std::string>{"Windows reported error code 5"});
    EXPECT_EQ(out.Result->Messages,
              std::vector<std::string>{"Hibernation is off. To turn it back on later: run "
                                       "\u201cpowercfg /hibernate on\u201d as administrator."});
}

TEST_F(WinExtrasRun, RefusalsAndStartErrorsGiveNoResult) {
    Item restore = *restorePointsItem(shadowInfo{3001, 0, 3}, "C:");
    Item store = componentStoreItem();
    Item foreign = store;
    foreign.Category = "Temporary files";
    struct Case {
        Item item;
        std::string action;
        std::string err;
    };
    // An action must be listed by the item and the item must have the right category. The second
    // case has a fitting action and fails on its category alone.
    std::vector<Case> cases = {
        {store, "hibernate-off", "not a Windows space setting"},
        {foreign, "winsxs-cleanup", "not a Windows space setting"},
        {store, "delete", "not a Windows space setting"},
    };
    // The count is read from Meta as text and must be a whole number above one, so "2x" is not
    // taken as 2.
    for (const char* count : {"1", "", "2x", "-3"}) {
        Item r = restore;
        r.Meta["count"] = count;
        cases.push_back({r, "restore-trim", "there is only one restore point"});
    }
    for (const auto& c : cases) {
        auto out = run(c.item, c.action);
        EXPECT_FALSE(out.Result) << c.err;
        ASSERT_TRUE(out.Err);
        EXPECT_EQ(out.Err->Message(), c.err);
    }
    // Checked before the next run, so the list at the end can hold only the restore-trim start.
    EXPECT_TRUE(started_.empty()) << "nothing may have been started";

    answer_ = core::Fail("cancelled at the Windows permission prompt");
    auto out = run(restore, "restore-trim");
    EXPECT_FALSE(out.Result);
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->Message(), "cancelled at the Windows permission prompt");
    EXPECT_EQ(started_, std::vector<std::string>{"restore-trim"});
}

TEST(FreeOn, MatchesTheRootIgnoringCase) {
    auto seam = std::make_shared<platform::Seam>();
    seam->logical_drives = [] { return std::optional<uint32_t>((1u << 2) | (1u << 3)); };
    seam->drive_type = [](std::string_view) { return std::optional<uint32_t>(3); };
    seam->disk_space = [](std::string_view root) {
        platform::Seam::DiskSpaceFact f{1000, core::EqualFold(root, "D:\\") ? 77u : 11u, true};
        return std::optional(f);
    };
    platform::SetSeamForTests(seam);
    EXPECT_EQ(freeOn("d:\\"), 77u);
    EXPECT_EQ(freeOn("C:\\"), 11u);
    // The fake would report 11 bytes for E: as well; 0 comes from E: not being among the logical
    // drives.
    EXPECT_EQ(freeOn("E:\\"), 0u);
    platform::SetSeamForTests(nullptr);
}

}  // namespace
