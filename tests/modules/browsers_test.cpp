/*
 * Checks the browser cache scan against a fake user profile on disk: profile discovery, the path
 * rule that decides what may be deleted, and the full report. Tests build folders under `p_`,
 * optionally name running processes, and compare what scan() returns field by field. Files and
 * environment changes must be in place before scan() is called. The last test carries a scanned
 * item on into Execute, where a second, stricter check has the final say.
 */
#include <gtest/gtest.h>

#include "core/text.h"
#include "fsx/guard.h"
#include "modules/actions.h"
#include "modules/browsers.h"
#include "profile_fixture.h"

using namespace modules;
using junktest::FakeProfile;

namespace {

class BrowsersTest : public ::testing::Test {
  protected:
    // Each name in running becomes one process entry of the scan's Env. A failed scan is recorded
    // as a test failure and turned into an empty Report, so the caller carries on without reading
    // a missing value.
    Report scan(std::vector<std::string> running = {}) {
        Env env;
        for (auto& name : running) env.Procs.push_back({1, name, 0});
        auto r =
            ScanBrowsers(core::Context::Background(), junktest::newJob(job_, "scan:browsers"), env);
        EXPECT_TRUE(r) << r.error().Message();
        return r ? *r : Report{};
    }

    FakeProfile p_;
    std::unique_ptr<jobs::Job> job_;
    // Built from `p_`.local, so it has to stay declared after `p_`: members are initialised in
    // declaration order.
    const std::string chrome = p_.local + "\\Google\\Chrome\\User Data";
};

TEST_F(BrowsersTest, ProfileNamesFromFoldersAndLocalState) {
    // The folders mix accepted and rejected names. Lower-case "profile 4", Crashpad and Snapshots
    // are missing from the expected list, and Work gets its display name from Local State.
    for (const char* dir : {"Default", "Profile 3", "profile 4", "Work", "Guest Profile",
                            "System Profile", "Crashpad", "Profile 9\\..\\Snapshots"}) {
        p_.mkdir(chrome + "\\" + dir);
    }
    // The name fits the profile pattern, but a plain file must not count as a profile.
    p_.write(chrome + "\\Profile 7", "a file, not a folder");
    // Three cases in one file: Work has a display name, Gone has an entry but no folder and so
    // must not appear, and Profile 3 has an empty name and falls back to its folder name.
    p_.write(chrome + "\\Local State",
             R"({"profile":{"info_cache":{"Work":{"name":"Jo"},"Gone":{"name":"Old"},)"
             R"("Profile 3":{"name":""}}}})");

    auto profiles = EnumerateProfiles(chrome);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : profiles) got.emplace_back(core::BaseName(p.Dir), p.Name);
    // Order is part of the check. It follows the folder name: sorted by display name, "Jo (Work)"
    // would come before "Profile 3".
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Default", "Default"},     {"Guest Profile", "Guest Profile"},
        {"Profile 3", "Profile 3"}, {"System Profile", "System Profile"},
        {"Work", "Jo (Work)"},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(profiles.front().Dir, chrome + "\\Default");

    // An unreadable Local State: the listed folder is no profile any more.
    p_.write(chrome + "\\Local State", "{not json");
    for (const auto& p : EnumerateProfiles(chrome)) EXPECT_NE(p.Name, "Jo (Work)");
    EXPECT_TRUE(EnumerateProfiles(chrome + "\\Missing").empty());
}

TEST(IsBrowserPathSafe, Table) {
    const std::string profile = "C:\\Users\\jo\\AppData\\Local\\Google\\Chrome\\User Data\\Default";
    // The path below the profile has to match a known cache as a whole, ignoring case. Cache
    // passes but Cache\Cache_Data does not, Code Cache passes through its child js but not itself,
    // and Local Storage\Cache fails although its last part is Cache. Dot-dot parts are resolved
    // first, so leaving the profile fails.
    const std::pair<std::string, bool> cases[] = {
        {profile + "\\Network", false},
        {profile + "\\Cache\\Cache_Data", false},
        {profile + "\\cache", true},
        {profile + "\\Cache", true},
        {profile + "\\Code Cache", false},
        {profile + "\\code cache\\JS", true},
        {profile + "\\Service Worker\\CacheStorage", true},
        {profile + "\\GrShaderCache", true},
        {profile + "\\Local Storage\\Cache", false},
        {profile, false},
        {profile + "\\..\\Profile 1\\Cache", false},
        {profile + "\\Network\\..\\Cache", true},  // lexically just Cache
        {"D:\\Default\\Cache", false},
        {"C:/Users/jo/AppData/Local/Google/Chrome/User Data/Default/GPUCache", true},
    };
    for (const auto& [target, safe] : cases) {
        EXPECT_EQ(IsBrowserPathSafe(profile, target), safe) << target;
    }
}

TEST_F(BrowsersTest, ScanFindsCachesPerProfileAndAtTheRoot) {
    // Seven bytes, the size expected of the first item below.
    p_.write(chrome + "\\Default\\Cache\\Cache_Data\\f_000001", "cached!");
    p_.write(chrome + "\\Default\\Code Cache\\js\\index", "js");
    p_.write(chrome + "\\Default\\Code Cache\\wasm\\index", "wasm");
    p_.mkdir(chrome + "\\Default\\GPUCache");  // empty: not offered
    // Cookies and History sit next to the caches to show that private data yields no item.
    p_.write(chrome + "\\Default\\Network\\Cookies", "secret");
    p_.write(chrome + "\\Default\\History", "secret");
    p_.write(chrome + "\\Work\\Cache\\data", "work");
    p_.write(chrome + "\\GrShaderCache\\data_1", "gpu");
    p_.write(chrome + "\\Local State", R"({"profile":{"info_cache":{"Work":{"name":"Jo"}}}})");
    p_.mkdir(p_.local + "\\Google\\Chrome Beta\\User Data");
    p_.write(p_.roaming + "\\discord\\Cache\\Cache_Data\\x", "discord");

    // Upper case on purpose: the process match ignores case. This one name marks both Chrome and
    // Chrome Beta as running, while Discord stays without a note.
    Report r = scan({"CHROME.EXE"});
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    for (const auto& it : r.Items) got.emplace_back(it.Category, it.Group, it.Title);
    const std::vector<std::tuple<std::string, std::string, std::string>> want = {
        {"Google Chrome", "Google Chrome \u00b7 Default", "Cache"},
        {"Google Chrome", "Google Chrome \u00b7 Default", "Code Cache\\js"},
        {"Google Chrome", "Google Chrome \u00b7 Default", "Code Cache\\wasm"},
        {"Google Chrome", "Google Chrome \u00b7 Jo (Work)", "Cache"},
        {"Google Chrome", "Google Chrome \u00b7 Shared GPU caches", "GrShaderCache"},
        {"Discord", "Discord \u00b7 App data", "Cache"},
    };
    EXPECT_EQ(got, want);

    const Item& first = r.Items[0];
    EXPECT_EQ(first.ID, ItemID("browsers", chrome + "\\Default\\Cache", ""));
    EXPECT_EQ(first.Path, chrome + "\\Default\\Cache");
    EXPECT_EQ(first.Size, 7);
    EXPECT_EQ(first.Note, "Google Chrome is running \u2014 files in use will be skipped");
    EXPECT_TRUE(first.Selected);
    EXPECT_FALSE(first.ContentsOnly);
    EXPECT_FALSE(first.Recycle);
    EXPECT_EQ(first.Meta.at("browser"), "Google Chrome");
    EXPECT_EQ(first.Meta.at("profile"), "Default");
    EXPECT_EQ(r.Items.back().Note, "");

    // Stops the test here if the count is wrong, since the lines below index into the list. Chrome
    // Beta has a User Data folder without profiles and is still reported, with a count of 0.
    ASSERT_EQ(r.Info.size(), 3u);
    EXPECT_EQ(r.Info[0].Value, "2 profiles \u00b7 running");
    EXPECT_EQ(r.Info[1].Label, "Chrome Beta");
    EXPECT_EQ(r.Info[1].Value, "0 profiles \u00b7 running");
    EXPECT_EQ(r.Info[2].Value, "1 profile");
    ASSERT_EQ(r.Warnings.size(), 1u);
    // The running browsers are named alphabetically here, unlike in Info, where Google Chrome
    // comes before Chrome Beta.
    EXPECT_EQ(r.Warnings[0],
              "Chrome Beta, Google Chrome running: caches in use will be skipped safely. Close "
              "them for a complete cleanup.");
    EXPECT_EQ(r.Extra["neverTouch"][0], "Login Data");
}

TEST_F(BrowsersTest, NoBrowserAtAll) {
    Report r = scan();
    EXPECT_TRUE(r.Items.empty());
    EXPECT_TRUE(r.Info.empty());
    EXPECT_EQ(r.Warnings, std::vector<std::string>{"No Chromium-based browsers found."});
}

// An account folder named like a deny-list entry lies outside the profile:
// the scan offers the cache, the executor's check over the whole path refuses.
TEST_F(BrowsersTest, DenyListedNameAboveTheProfileIsRefusedByTheExecutor) {
    std::string local = p_.home + "\\History\\AppData\\Local";
    // Must come before scan(), which then finds Chrome below the History folder instead of in the
    // usual place.
    p_.setEnv("LOCALAPPDATA", local);
    std::string cache =
        p_.write(local + "\\Google\\Chrome\\User Data\\Default\\Cache\\data", "cached");
    Report r = scan();
    ASSERT_EQ(r.Items.size(), 1u);

    Env env;
    // The scan ran without a guard; Execute gets an Env that has one.
    env.Guard = fsx::NewGuard();
    std::unique_ptr<jobs::Job> job;
    ActionRequest req{"browsers", "delete", {r.Items[0].ID}, "permanent", {}};
    auto out =
        Execute(core::Context::Background(), junktest::newJob(job, "action"), env, r.Items, req);
    // A refusal is not a failed run: there is still a Result, with no items done and one line in
    // Failed.
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 0);
    EXPECT_EQ(out.Result->Failed,
              std::vector<std::string>{r.Items[0].Path +
                                       " \u2014 refusing: \"History\" is on the browser privacy "
                                       "deny-list"});
    // Reading the file back proves that nothing was deleted, whatever the Result says.
    EXPECT_EQ(testutil::ReadAll(cache), "cached");
}

}  // namespace
