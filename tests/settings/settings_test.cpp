/*
 * Checks how the settings, the action history and the free-space samples are kept as JSON files in
 * the data folder. Most tests write a file by hand, read it through the settings functions and
 * compare the outcome with the defaults. Reading is lenient: a bad value costs its own field, and
 * an unreadable file counts as empty. Save is strict and refuses folder lists past their bounds
 * before it writes. The fixture gives each test empty data and profile folders and clears the
 * cached defaults, since these depend on the folders found in the profile.
 */
#include "settings/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "core/winpath.h"
#include "support/testutil.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

// A data folder and a profile folder of its own for each test.
class SettingsTest : public ::testing::Test {
  protected:
    // The defaults are worked out from the profile folder and then cached, so a cache filled by an
    // earlier test would name that test's folders. The member order matters too: profile_ has to
    // exist before profileEnv_ takes its path.
    SettingsTest() : profileEnv_("USERPROFILE", profile_.Path()) { settings::resetDefaultsCache(); }
    // Leaves no defaults behind that name this test's profile folder, which is about to be
    // removed.
    ~SettingsTest() override { settings::resetDefaultsCache(); }

    // A failed ASSERT in here ends just this helper; the calling test goes on.
    void writeSettings(std::string_view json) {
        ASSERT_TRUE(core::WriteFile(home_.Join("settings.json"), json));
    }

    testutil::TempHome home_;
    testutil::TempDir profile_;
    testutil::ScopedEnv profileEnv_;
};

// The folders are made before the first Load, because that call looks for them and caches what it
// finds.
TEST_F(SettingsTest, WithoutAFileLoadGivesTheDefaults) {
    profile_.MakeDir("Projects");
    profile_.MakeDir("code");
    profile_.MakeDir("source\\repos");
    auto s = settings::Load();
    ASSERT_TRUE(s.ProjectRoots);
    auto& roots = *s.ProjectRoots;
    EXPECT_THAT(roots, Contains(profile_.Join("source\\repos")));
    EXPECT_THAT(roots, Contains(profile_.Join("Projects")));
    EXPECT_THAT(roots, Contains(profile_.Join("code")));
    // The file system ignores case: "projects" and "Code" are the same folders.
    EXPECT_THAT(roots, Not(Contains(profile_.Join("projects"))));
    EXPECT_THAT(roots, Not(Contains(profile_.Join("Code"))));
    EXPECT_THAT(roots, Not(Contains(profile_.Join("dev"))));
    // The order of the found folders is fixed: source\repos comes first, although it was made
    // last.
    EXPECT_EQ(roots[0], profile_.Join("source\\repos"));
    EXPECT_TRUE(s.ServerRoots.has_value());
    EXPECT_EQ(s.LogThresholdMB, 50);
    EXPECT_EQ(s.DumpThresholdMB, 100);
    EXPECT_EQ(s.UntouchedDays, 365);
    EXPECT_EQ(s.UntouchedMinMB, 50);
    EXPECT_TRUE(s.DefaultRecycle);
    EXPECT_TRUE(s.TrayEnabled);
    EXPECT_FALSE(s.ShowDevTools);
    EXPECT_EQ(s.LowSpaceAlertGB, 10);
    EXPECT_EQ(s.DupMinSizeKB, 1024);
    EXPECT_EQ(s.AutoCleanDays, 7);
    EXPECT_TRUE(s.AutoUpdate);
    EXPECT_FALSE(s.AutoClean);
    EXPECT_FALSE(s.Configured);
    EXPECT_EQ(s.SkipCompressExt.size(), 46u);
    EXPECT_EQ(s.SkipCompressExt.front(), ".zip");
    EXPECT_EQ(s.SkipCompressExt.back(), ".pack");
    // These stay empty, so "never chosen" can be told from a chosen value. The methods on the next
    // line turn an empty one into its default, which is on for all three.
    EXPECT_FALSE(s.AutoChecks || s.AutoIndex || s.UndoDays || s.GuardianMB || s.UsageCount);
    EXPECT_TRUE(s.AutoChecksOn() && s.AutoIndexOn() && s.UsageCountOn());
    // Nothing is written by loading.
    EXPECT_FALSE(std::filesystem::exists(core::PathFromUtf8(home_.Join("settings.json"))));
}

// Defaults are cached, so a caller that could change the cached record would change the defaults
// for later callers. Both a plain list and an optional one are tried.
TEST_F(SettingsTest, DefaultsAreACopy) {
    auto a = settings::Defaults();
    a.SkipCompressExt.clear();
    a.ProjectRoots->push_back("X:\\mine");
    auto b = settings::Defaults();
    EXPECT_EQ(b.SkipCompressExt.size(), 46u);
    EXPECT_THAT(*b.ProjectRoots, Not(Contains("X:\\mine")));
}

// The switches and the low-space limit in the file count only when "configured" is true. Until
// then the defaults stand, whatever the file says.
TEST_F(SettingsTest, SwitchesNeedConfigured) {
    writeSettings(
        R"({"configured":false,"trayEnabled":false,"autoClean":true,"lowSpaceAlertGB":0})");
    auto s = settings::Load();
    EXPECT_TRUE(s.TrayEnabled);
    EXPECT_FALSE(s.AutoClean);
    EXPECT_EQ(s.LowSpaceAlertGB, 10);

    // The same values with "configured" true now count, and the 0 for the low-space limit is taken
    // as a real value. The odd spelling of two keys shows that key names are matched without
    // regard to case.
    writeSettings(
        R"({"Configured":true,"TRAYENABLED":false,"autoClean":true,"lowSpaceAlertGB":0})");
    s = settings::Load();
    EXPECT_TRUE(s.Configured);
    EXPECT_FALSE(s.TrayEnabled);
    EXPECT_TRUE(s.AutoClean);
    EXPECT_EQ(s.LowSpaceAlertGB, 0);
    // A switch the file leaves out keeps its default.
    EXPECT_TRUE(s.DefaultRecycle);
}

// Empty, null and missing do not mean the same for each key. An empty projectRoots is a choice and
// stays empty, a null serverRoots gives the defaults, and an empty skipCompressExt gives the
// built-in list. A threshold of 0 or below gives the default as well.
TEST_F(SettingsTest, ListsAndNumbersMerge) {
    profile_.MakeDir("Projects");
    writeSettings(R"({"projectRoots":[],"serverRoots":null,"dumpRoots":["D:\\dumps"],
        "skipCompressExt":[],"logThresholdMB":0,"dumpThresholdMB":-5,"untouchedDays":30,
        "dupRoots":["E:\\Photos"],"undoDays":45,"guardianMB":-1,"autoChecks":false})");
    auto s = settings::Load();
    ASSERT_TRUE(s.ProjectRoots);
    EXPECT_TRUE(s.ProjectRoots->empty());
    EXPECT_EQ(s.ServerRoots, settings::Defaults().ServerRoots);
    EXPECT_THAT(s.DumpRoots, ElementsAre("D:\\dumps"));
    EXPECT_THAT(s.DupRoots, ElementsAre("E:\\Photos"));
    EXPECT_EQ(s.SkipCompressExt.size(), 46u);
    EXPECT_EQ(s.LogThresholdMB, 50);
    EXPECT_EQ(s.DumpThresholdMB, 100);
    EXPECT_EQ(s.UntouchedDays, 30);
    EXPECT_EQ(s.UndoDaysEffective(), 30);
    EXPECT_EQ(s.GuardianMBEffective(), 0);
    EXPECT_FALSE(s.AutoChecksOn());

    // A list that is not empty replaces the built-in one instead of adding to it. The missing
    // projectRoots now gives the found folders again, where the empty list above gave none.
    writeSettings(R"({"skipCompressExt":[".bin"]})");
    s = settings::Load();
    EXPECT_THAT(s.SkipCompressExt, ElementsAre(".bin"));
    ASSERT_TRUE(s.ProjectRoots);
    EXPECT_THAT(*s.ProjectRoots, Contains(profile_.Join("Projects")));
}

// Undo days are held between 0 and 30 and default to 7; the guardian size has a floor of 0 and
// defaults to 2048. The row of zeros shows that a stored 0 is a value of its own and does not
// bring the default back.
TEST_F(SettingsTest, EffectiveValues) {
    struct Case {
        std::optional<int> undo;
        int undoWant;
        std::optional<int64_t> guardian;
        int64_t guardianWant;
    };
    for (const auto& c :
         {Case{45, 30, -1, 0}, Case{-3, 0, 100, 100}, Case{{}, 7, {}, 2048}, Case{0, 0, 0, 0}}) {
        settings::Settings s;
        s.UndoDays = c.undo;
        s.GuardianMB = c.guardian;
        EXPECT_EQ(s.UndoDaysEffective(), c.undoWant);
        EXPECT_EQ(s.GuardianMBEffective(), c.guardianWant);
    }
}

// One bad value leaves only its own key at the default; the file's other
// keys still count.
TEST_F(SettingsTest, AValueOfTheWrongTypeLeavesOnlyItsKeyAtTheDefault) {
    // Three good keys are the same in each file and one more key is bad. One bad element drops the
    // whole projectRoots list, 1.5 is not cut down to 1, and 1e300 is a number but fits no 64-bit
    // integer.
    const char* files[] = {
        R"({"configured":true,"trayEnabled":false,"undoDays":3,"logThresholdMB":"75"})",
        R"({"configured":true,"trayEnabled":false,"undoDays":3,"projectRoots":"C:\\dev"})",
        R"({"configured":true,"trayEnabled":false,"undoDays":3,"projectRoots":["C:\\dev",5]})",
        R"({"configured":true,"trayEnabled":false,"undoDays":3,"autoCleanDays":1.5})",
        R"({"configured":true,"trayEnabled":false,"undoDays":3,"autoChecks":"yes"})",
        R"({"configured":true,"trayEnabled":false,"undoDays":3,"dupMinSizeKB":{}})",
        R"({"configured":true,"trayEnabled":false,"undoDays":3,"guardianMB":1e300})",
    };
    // The full set of checks runs for each file, so the keys that a file leaves out are checked
    // for their defaults too.
    for (const char* f : files) {
        SCOPED_TRACE(f);
        writeSettings(f);
        auto s = settings::Load();
        EXPECT_TRUE(s.Configured);
        EXPECT_FALSE(s.TrayEnabled);
        EXPECT_EQ(s.UndoDays, 3);
        EXPECT_EQ(s.LogThresholdMB, 50);
        EXPECT_EQ(s.ProjectRoots, settings::Defaults().ProjectRoots);
        EXPECT_EQ(s.AutoCleanDays, 7);
        EXPECT_TRUE(s.AutoChecksOn());
        EXPECT_EQ(s.DupMinSizeKB, 1024);
        EXPECT_EQ(s.GuardianMBEffective(), 2048);
    }
    // A bad "configured" keeps the switches at their defaults, as a missing
    // one does.
    writeSettings(R"({"configured":"true","trayEnabled":false,"undoDays":3})");
    auto s = settings::Load();
    EXPECT_FALSE(s.Configured);
    EXPECT_TRUE(s.TrayEnabled);
    // undoDays does not depend on "configured", so it is read even here.
    EXPECT_EQ(s.UndoDays, 3);
    // A file that is no record at all gives the defaults.
    for (const char* f : {R"(["configured"])", R"({"configured":true,"trayEnabled":false)"}) {
        // One is valid JSON but an array; the other is an object cut off before its closing brace.
        // In the second the good keys at the front do not count either.
        SCOPED_TRACE(f);
        writeSettings(f);
        s = settings::Load();
        EXPECT_FALSE(s.Configured);
        EXPECT_TRUE(s.TrayEnabled);
        EXPECT_FALSE(s.UndoDays);
    }
}

// Integer settings are read as 64-bit numbers and kept within their range.
TEST_F(SettingsTest, OversizedNumbersAreClampedAndKeepTheOtherKeys) {
    // Cut to 32 bits, 3000000000 would become -1294967296 and give 0 undo days. Clamped to the int
    // range it stays a large number and gives 30. The large negative autoCleanDays stays below 1
    // and so gives the default of 7.
    writeSettings(R"({"configured":true,"trayEnabled":false,"undoDays":3000000000,
        "untouchedDays":9999999999,"autoCleanDays":-5000000000,"logThresholdMB":75})");
    auto s = settings::Load();
    EXPECT_TRUE(s.Configured);
    EXPECT_FALSE(s.TrayEnabled);
    EXPECT_EQ(s.LogThresholdMB, 75);
    EXPECT_EQ(s.UndoDaysEffective(), 30);
    EXPECT_EQ(s.UntouchedDays, settings::kMaxDays);
    EXPECT_EQ(s.AutoCleanDays, 7);

    // The other direction: cut to 32 bits this would become 1294967296 and give 30 days instead of
    // 0.
    writeSettings(R"({"undoDays":-3000000000})");
    EXPECT_EQ(settings::Load().UndoDaysEffective(), 0);

    // A record posted whole reads the same numbers without an error.
    settings::Settings posted;
    auto j = core::ParseJson(R"({"undoDays":3000000000,"untouchedDays":9999999999})");
    ASSERT_TRUE(j);
    ASSERT_TRUE(settings::FromJson(*j, posted));
    EXPECT_EQ(posted.UndoDaysEffective(), 30);
    // FromJson alone clamps to the range of int. The lower limit, kMaxDays, is applied by Load, as
    // the same number shows above.
    EXPECT_EQ(posted.UntouchedDays, std::numeric_limits<int>::max());
    j = core::ParseJson(R"({"untouchedDays":"many"})");
    ASSERT_TRUE(j);
    // FromJson reports a value of the wrong type, where Load leaves out the key and goes on.
    EXPECT_FALSE(settings::FromJson(*j, posted));
}

// A day count becomes a time span in nanoseconds: 106,752 days is past
// what 64 bits hold. Counts are read up to ten years.
TEST_F(SettingsTest, DayCountsAreReadUpToTenYears) {
    struct Case {
        int64_t stored;
        int want;
    };
    // 3650 and 3651 stand on either side of the limit. The larger counts, up to the largest 32-bit
    // int, must give the limit and not an overflowed span.
    for (const auto& c : {Case{1, 1}, Case{3650, 3650}, Case{3651, 3650}, Case{106752, 3650},
                          Case{200000, 3650}, Case{2147483647, 3650}}) {
        writeSettings(core::Format(R"({"untouchedDays":%lld,"autoCleanDays":%lld})",
                                   static_cast<long long>(c.stored),
                                   static_cast<long long>(c.stored)));
        auto s = settings::Load();
        EXPECT_EQ(s.UntouchedDays, c.want) << c.stored;
        EXPECT_EQ(s.AutoCleanDays, c.want) << c.stored;
    }
}

// Pins the text of the file: key order, two-space indent and the difference between an empty list,
// written as [], and an unset one, written as null. Optional values that were never chosen, such
// as autoChecks, are left out, so a later change of their default still reaches this user.
TEST_F(SettingsTest, SaveWritesTheWholeRecordAndLoadReadsItBack) {
    auto s = settings::Load();
    s.Configured = true;
    s.TrayEnabled = false;
    s.ProjectRoots = std::vector<std::string>{};
    s.ServerRoots.reset();
    s.UndoDays = 3;
    ASSERT_TRUE(settings::Save(s));
    auto text = testutil::ReadAll(home_.Join("settings.json"));
    EXPECT_TRUE(text.starts_with(
        "{\n  \"projectRoots\": [],\n  \"serverRoots\": null,\n  \"dumpRoots\": []"))
        << text;
    EXPECT_NE(text.find("\"undoDays\": 3,\n  \"configured\": true\n}"), std::string::npos) << text;
    EXPECT_EQ(text.find("autoChecks"), std::string::npos);
    // Save must not leave its temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(core::PathFromUtf8(home_.Join("settings.json.tmp"))));

    auto back = settings::Load();
    EXPECT_TRUE(back.Configured);
    EXPECT_FALSE(back.TrayEnabled);
    ASSERT_TRUE(back.ProjectRoots);
    EXPECT_TRUE(back.ProjectRoots->empty());
    EXPECT_EQ(back.UndoDays, 3);
}

// Folder names "C:\\r0", "C:\\r1", ...
std::vector<std::string> roots(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back("C:\\r" + std::to_string(i));
    return out;
}

TEST_F(SettingsTest, SaveRefusesFolderListsPastTheirBounds) {
    // 32,767 UTF-16 units: a character outside the basic plane counts two.
    const std::string longest = "C:\\" + std::string(32764, 'a');
    // 32,768 units, one past the limit.
    const std::string tooLong = longest + "a";
    // As UTF-8 this is 3 + 32762 + 4 = 32,769 bytes, so a check that counted bytes would refuse
    // it. The last row adds one more character and has to fail.
    const std::string astral = "C:\\" + std::string(32762, 'a') + "\U0001F600";  // 32,767
    struct Case {
        const char* name;
        std::function<void(settings::Settings&)> set;
        std::string err;  // empty: saved
    };
    const Case cases[] = {
        {"256 project folders", [](auto& s) { s.ProjectRoots = roots(256); }, ""},
        {"257 project folders", [](auto& s) { s.ProjectRoots = roots(257); },
         "too many folders in projectRoots: 257 (at most 256)"},
        {"257 server folders", [](auto& s) { s.ServerRoots = roots(257); },
         "too many folders in serverRoots: 257 (at most 256)"},
        {"257 dump folders", [](auto& s) { s.DumpRoots = roots(257); },
         "too many folders in dumpRoots: 257 (at most 256)"},
        {"257 duplicate folders", [](auto& s) { s.DupRoots = roots(257); },
         "too many folders in dupRoots: 257 (at most 256)"},
        {"the longest path",
         [&](auto& s) {
             s.DumpRoots = {longest, astral};
         },
         ""},
        {"one unit more",
         [&](auto& s) {
             s.DupRoots = {"C:\\x", tooLong};
         },
         "a folder in dupRoots is longer than 32767 characters"},
        {"one unit more through a pair", [&](auto& s) { s.ServerRoots = {astral + "a"}; },
         "a folder in serverRoots is longer than 32767 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what an earlier accepted case saved; otherwise the check that nothing was
        // written would find that file.
        std::remove(home_.Join("settings.json").c_str());
        settings::Settings s;
        c.set(s);
        auto st = settings::Save(s);
        if (c.err.empty()) {
            EXPECT_TRUE(st) << st.error().Message();
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), c.err);
        EXPECT_FALSE(core::ReadFile(home_.Join("settings.json"))) << "nothing may be written";
    }
    // Update saves through the same test.
    auto st = settings::Update([](settings::Settings& s) {
        // The change itself succeeds and the save inside Update refuses it, so the caller gets the
        // message from Save.
        s.DumpRoots = roots(300);
        return core::Ok();
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "too many folders in dumpRoots: 300 (at most 256)");
}

// A list that Save would refuse can still be in the file. Load shortens it instead of giving it
// up, so the settings stay usable.
TEST_F(SettingsTest, StoredListsPastTheBoundsAreCutWhenRead) {
    std::vector<std::string> many = roots(300);
    // The overlong path sits among the first 256 on purpose. It is dropped before the list is cut,
    // so the result is C:\r0 to C:\r255. Cutting first would leave 255 folders, ending at C:\r254.
    many.insert(many.begin() + 5, "C:\\" + std::string(40000, 'x'));
    core::Json file = core::Json::object();
    file["projectRoots"] = many;
    file["serverRoots"] = many;
    file["dumpRoots"] = many;
    file["dupRoots"] = many;
    file["configured"] = true;
    writeSettings(core::EncodeJson(file));

    const std::vector<std::string> first256 = roots(256);
    auto s = settings::Load();
    ASSERT_TRUE(s.ProjectRoots);
    ASSERT_TRUE(s.ServerRoots);
    EXPECT_EQ(*s.ProjectRoots, first256);
    EXPECT_EQ(*s.ServerRoots, first256);
    EXPECT_EQ(s.DumpRoots, first256);
    EXPECT_EQ(s.DupRoots, first256);
    EXPECT_TRUE(s.Configured);
    // What was read can be saved again as it is.
    EXPECT_TRUE(settings::Save(s));
}

TEST_F(SettingsTest, UpdatesFromManyTasksAreAllKept) {
    // Every task adds its own folder; with load, change and save apart some
    // folders would be lost.
    std::vector<std::thread> tasks;
    // Eight tasks with five updates each make 40 folders with different names, so a lost update
    // shows as a smaller count.
    for (int i = 0; i < 8; ++i) {
        tasks.emplace_back([i] {
            for (int k = 0; k < 5; ++k) {
                auto st = settings::Update([&](settings::Settings& s) -> core::Status {
                    s.DupRoots.push_back(core::Format("D:\\t%d-%d", i, k));
                    return core::Ok();
                });
                EXPECT_TRUE(st);
            }
        });
    }
    for (auto& t : tasks) t.join();
    EXPECT_EQ(settings::Load().DupRoots.size(), 40u);

    // The function changes the record and then fails. Update has to drop the change, so the 40
    // folders are still there afterwards.
    auto st = settings::Update([](settings::Settings& s) -> core::Status {
        s.DupRoots.clear();
        return core::Fail("refused");
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "refused");
    EXPECT_EQ(settings::Load().DupRoots.size(), 40u);
}

settings::Entry entryAt(int64_t unix, std::string summary) {
    settings::Entry e;
    e.Time = core::FromUnixSeconds(unix);
    e.Module = "junk";
    e.Action = "delete";
    e.Summary = std::move(summary);
    return e;
}

TEST_F(SettingsTest, HistoryKeepsTheNewest1000AndCutsPaths) {
    // Written directly: a thousand entries, the oldest at the end.
    core::Json arr = core::Json::array();
    // Counts down because the history is kept newest first: e1000 has the latest time and e1 the
    // earliest.
    for (int i = 1000; i >= 1; --i)
        arr.push_back(entryAt(1'700'000'000 + i, core::Format("e%d", i)).ToJson());
    ASSERT_TRUE(core::WriteFile(home_.Join("history.json"), core::EncodeJson(arr)));

    // Later than the entries in the file, so it belongs at the front. With it there are 1001
    // entries, one more than are kept.
    auto e = entryAt(1'800'000'000, "newest");
    for (int i = 0; i < 30; ++i) e.Paths.push_back(core::Format("C:\\p%d", i));
    e.Undo = "20260101-101010-0123456789ab";
    settings::AddHistory(e);

    auto h = settings::History();
    ASSERT_EQ(h.size(), 1000u);
    EXPECT_EQ(h.front().Summary, "newest");
    // Of the 30 paths the first 25 are kept, C:\p0 to C:\p24.
    EXPECT_EQ(h.front().Paths.size(), 25u);
    EXPECT_EQ(h.front().Paths.back(), "C:\\p24");
    EXPECT_EQ(h.front().Undo, e.Undo);
    EXPECT_EQ(h.front().Time, e.Time);
    EXPECT_EQ(h[1].Summary, "e1000");
    EXPECT_EQ(h.back().Summary, "e2");  // e1 was pushed out
}

// A field of the wrong type falls back to its empty value, and the rest of the entry is kept:
// "many" gives 0 items, and the number 7 gives an empty module.
TEST_F(SettingsTest, HistoryReadsWhatItCan) {
    ASSERT_TRUE(core::WriteFile(
        home_.Join("history.json"),
        R"([{"time":"2026-01-01T10:00:00Z","module":"junk","items":"many","freed":10},
                                    {"time":"2026-03-01T10:00:00.5+01:00","module":7,"summary":"later"}])"));
    auto h = settings::History();
    ASSERT_EQ(h.size(), 2u);
    // The file has the entries in the other order, so it is their times that decide. The second
    // one, with fraction and offset, must have been parsed for that.
    EXPECT_EQ(h[0].Summary, "later");  // newest first
    EXPECT_EQ(h[0].Module, "");
    EXPECT_EQ(h[1].Module, "junk");
    EXPECT_EQ(h[1].Items, 0);
    EXPECT_EQ(h[1].Freed, 10);

    ASSERT_TRUE(core::WriteFile(home_.Join("history.json"), "not json"));
    EXPECT_TRUE(settings::History().empty());
    // Adding to an unreadable history starts a new one with just this entry.
    settings::AddHistory(entryAt(1'700'000'000, "only"));
    auto again = settings::History();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Summary, "only");
    auto text = testutil::ReadAll(home_.Join("history.json"));
    // An entry without paths or an undo id is written without those keys.
    EXPECT_EQ(text.find("\"paths\""), std::string::npos);
    EXPECT_EQ(text.find("\"undo\""), std::string::npos);
}

platform::Drive drive(std::string root, std::string type, uint64_t free) {
    platform::Drive d;
    d.Root = std::move(root);
    d.Type = std::move(type);
    d.Free = free;
    d.Total = 1000;
    return d;
}

// A drive gets a new sample once its last one is at least three hours old: 10,799 seconds are too
// few, 10,800 are enough. Removable and network drives are not recorded, which is why the history
// has one drive.
TEST_F(SettingsTest, FreeSpaceSamplesEveryThreeHours) {
    const int64_t t0 = 1'750'000'000;
    std::vector<platform::Drive> drives = {
        drive("C:\\", "fixed", 100), drive("E:\\", "removable", 5), drive("N:\\", "network", 7)};
    settings::recordFreeSpace(drives, core::FromUnixSeconds(t0));
    settings::recordFreeSpace(drives, core::FromUnixSeconds(t0 + 10799));
    auto h = settings::FreeHistory();
    EXPECT_EQ(h.size(), 1u);
    ASSERT_EQ(h["C:\\"].size(), 1u);
    EXPECT_EQ(h["C:\\"][0].Free, 100u);
    EXPECT_EQ(h["C:\\"][0].Total, 1000u);

    drives[0].Free = 90;
    settings::recordFreeSpace(drives, core::FromUnixSeconds(t0 + 10800));
    h = settings::FreeHistory();
    ASSERT_EQ(h["C:\\"].size(), 2u);
    EXPECT_EQ(h["C:\\"][1].T, t0 + 10800);
    EXPECT_EQ(h["C:\\"][1].Free, 90u);

    // 120 days later the first two samples are too old and go with the next one.
    settings::recordFreeSpace(drives, core::FromUnixSeconds(t0 + 10800 + 120 * 86400 + 1));
    // The call came 120 days and one second after the second sample, just past the age limit, and
    // the first sample is three hours older still. Both are gone and the new one stands alone.
    h = settings::FreeHistory();
    ASSERT_EQ(h["C:\\"].size(), 1u);
    EXPECT_EQ(h["C:\\"][0].T, t0 + 10800 + 120 * 86400 + 1);
}

// The clock may once have been ahead. Measured against a sample from tomorrow, the three hours
// would not be over until tomorrow had passed, so such a sample is dropped.
TEST_F(SettingsTest, FreeSpaceSampleFromTheFutureDoesNotBlockNewOnes) {
    const int64_t t0 = 1'750'000'000;
    ASSERT_TRUE(core::WriteFile(
        home_.Join("freespace.json"),
        core::Format(R"({"C:\\":[{"t":%lld,"free":1,"total":9},{"t":%lld,"free":2,"total":9}],)"
                     R"("D:\\":[{"t":%lld,"free":3,"total":9}]})",
                     (long long)(t0 - 86400), (long long)(t0 + 86400), (long long)(t0 - 60))));
    // The last sample for C: lies a day in the future and the one before it a day in the past.
    settings::recordFreeSpace({drive("C:\\", "fixed", 50)}, core::FromUnixSeconds(t0));
    auto h = settings::FreeHistory();
    ASSERT_EQ(h["C:\\"].size(), 2u);
    EXPECT_EQ(h["C:\\"][0].T, t0 - 86400);
    // The future sample has made room for the new one, and yesterday's is kept.
    EXPECT_EQ(h["C:\\"][1].T, t0);
    EXPECT_EQ(h["C:\\"][1].Free, 50u);
    // A drive not in the list keeps its samples untouched.
    ASSERT_EQ(h["D:\\"].size(), 1u);
    EXPECT_EQ(h["D:\\"][0].Free, 3u);
}

// A broken file reads as no samples, and the next sample writes a new file over it. The exact text
// pins the compact form and the order of the keys.
TEST_F(SettingsTest, BrokenFreeSpaceFileIsReplaced) {
    ASSERT_TRUE(core::WriteFile(home_.Join("freespace.json"), "{broken"));
    EXPECT_TRUE(settings::FreeHistory().empty());
    settings::recordFreeSpace({drive("C:\\", "fixed", 5)}, core::FromUnixSeconds(1'750'000'000));
    EXPECT_EQ(testutil::ReadAll(home_.Join("freespace.json")),
              R"({"C:\\":[{"t":1750000000,"free":5,"total":1000}]})");
}

}  // namespace
