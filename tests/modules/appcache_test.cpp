/*
 * Tests how app cache folders are found, ordered, merged and cleared. Two tests feed hand-made
 * items to the sorting and nesting helpers. The others write cache files into a fake profile, scan
 * it, and look items up by path to check their app, title, risk and selection. Two of them go on
 * to a permanent delete, passing the scanned items together with a request that picks them by ID,
 * so the scan's output is the action's input and freed bytes can be compared with the report's
 * total.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/winpath.h"
#include "fsx/guard.h"
#include "modules/actions.h"
#include "modules/appcache.h"
#include "profile_fixture.h"

using namespace modules;
using junktest::FakeProfile;

namespace {

class AppCacheTest : public ::testing::Test {
  protected:
    Report scan() {
        auto r = ScanAppCaches(core::Context::Background(), junktest::newJob(job_, "scan:appcache"),
                               Env{});
        // The streamed message is evaluated just when the check fails, so error() is not called on
        // a successful result.
        EXPECT_TRUE(r) << r.error().Message();
        return r ? *r : Report{};
    }
    // The pointer leads into the report passed in, so that report must be kept in a variable that
    // outlives it. Null means no item has exactly this path; the comparison is case-sensitive.
    const Item* find(const Report& r, const std::string& path) {
        for (const auto& it : r.Items) {
            if (it.Path == path) return &it;
        }
        return nullptr;
    }
    // An Electron app folder with a few bytes in every cache it needs.
    void electronApp(const std::string& dir) {
        // Both folders are needed for an app to be recognised: HalfApp below has a Code Cache but
        // no GPUCache and is not found.
        p_.write(dir + "\\Code Cache\\js\\a", "code");
        p_.write(dir + "\\GPUCache\\data_0", "gpu");
    }

    FakeProfile p_;
    std::unique_ptr<jobs::Job> job_;
};

Item sized(std::string category, std::string title, int64_t size) {
    Item it;
    it.Category = std::move(category);
    it.Title = std::move(title);
    it.Size = size;
    return it;
}

// Alpha totals 1 + 3 + 1 = 5 GB and Beta 2 + 3 = 5 GB, so the tie is settled by name and Alpha
// leads; Gamma follows with 1 GB. Inside a category the larger item comes first. "a-small" and
// "a-tie" are equal in size and come out in their input order, which is also their title order.
TEST(SortByCategoryTotal, LargerTotalsFirstThenNameThenSize) {
    // The shift is done in 64 bits because 3 * GB does not fit a 32-bit int.
    const int64_t GB = int64_t{1} << 30;
    std::vector<Item> items{sized("Gamma", "g", GB),         sized("Beta", "b1", 2 * GB),
                            sized("Alpha", "a-small", GB),   sized("Beta", "b2", 3 * GB),
                            sized("Alpha", "a-big", 3 * GB), sized("Alpha", "a-tie", GB)};
    sortByCategoryTotal(items);
    std::vector<std::string> got;
    for (const auto& it : items) got.push_back(it.Title);
    const std::vector<std::string> want{"a-big", "a-small", "a-tie", "b2", "b1", "g"};
    EXPECT_EQ(got, want);
}

// An inner folder is dropped even when its outer folder comes later in the list and is spelled in
// another case, as with "C:\a\Code Cache\js" and "C:\A\code cache". Whole path parts are compared,
// so "Cache_Data" is not taken for a child of "Cache". The survivors keep their order and
// spelling.
TEST(DropNested, KeepsOuterFoldersWhateverTheOrder) {
    auto at = [](std::string path) {
        Item it;
        it.Path = std::move(path);
        return it;
    };
    std::vector<Item> items{at("C:\\a\\Code Cache\\js"), at("C:\\a\\Cache"),
                            at("C:\\A\\code cache"),     at("C:\\a\\Cache_Data"),
                            at("C:\\a\\Cache\\x\\y"),    at("C:\\b\\Cache")};
    dropNested(items);
    std::vector<std::string> got;
    for (const auto& it : items) got.push_back(it.Path);
    const std::vector<std::string> want{"C:\\a\\Cache", "C:\\A\\code cache", "C:\\a\\Cache_Data",
                                        "C:\\b\\Cache"};
    EXPECT_EQ(got, want);
}

TEST_F(AppCacheTest, ElectronSearchSkipsVendorsButLooksIntoTeamsAndOneNote) {
    // Vendor folders such as this one are left out of the Electron search although they hold both
    // caches. Below Microsoft, Teams and onenote are the exceptions, while Edge stays out.
    electronApp(p_.roaming + "\\Google\\Chrome");
    electronApp(p_.roaming + "\\Notion");
    electronApp(p_.roaming + "\\Acme\\Studio");
    electronApp(p_.local + "\\Microsoft\\Teams");
    electronApp(p_.local + "\\Microsoft\\Edge");
    electronApp(p_.local + "\\Microsoft\\onenote");
    p_.write(p_.roaming + "\\HalfApp\\Code Cache\\x");  // no GPUCache
    p_.write(p_.roaming + "\\Notion\\Service Worker\\CacheStorage\\s", "worker");

    std::vector<std::string> roamingDirs = electronDirs(p_.roaming);
    std::vector<std::string> want{p_.roaming + "\\Acme\\Studio", p_.roaming + "\\Notion"};
    EXPECT_EQ(roamingDirs, want);
    // The order ignores case: a bytewise sort would put "Teams" before "onenote", since capitals
    // come first.
    want = {p_.local + "\\Microsoft\\onenote", p_.local + "\\Microsoft\\Teams"};
    EXPECT_EQ(electronDirs(p_.local), want);
    EXPECT_TRUE(electronDirs(p_.local + "\\Missing").empty());

    Report r = scan();
    const Item* studio = find(r, p_.roaming + "\\Acme\\Studio\\Code Cache");
    ASSERT_NE(studio, nullptr);
    // An app without a name of its own in the tables is called by its path below the searched
    // folder, vendor included. Teams and OneNote get proper names instead.
    EXPECT_EQ(studio->Category, "Acme\\Studio");
    const Item* teams = find(r, p_.local + "\\Microsoft\\Teams\\GPUCache");
    ASSERT_NE(teams, nullptr);
    EXPECT_EQ(teams->Category, "Microsoft Teams");
    const Item* onenote = find(r, p_.local + "\\Microsoft\\onenote\\GPUCache");
    ASSERT_NE(onenote, nullptr);
    EXPECT_EQ(onenote->Category, "OneNote");
    EXPECT_EQ(find(r, p_.roaming + "\\Google\\Chrome\\GPUCache"), nullptr);
    EXPECT_EQ(find(r, p_.local + "\\Microsoft\\Edge\\GPUCache"), nullptr);

    const Item* worker = find(r, p_.roaming + "\\Notion\\Service Worker\\CacheStorage");
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->Title, "Service Worker\\CacheStorage");
    // Service worker storage is offered but left for the user to decide, unlike the Code Cache of
    // the same app, which comes preselected.
    EXPECT_EQ(worker->Risk, "review");
    EXPECT_FALSE(worker->Selected);
    const Item* code = find(r, p_.roaming + "\\Notion\\Code Cache");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->Category, "Notion");
    EXPECT_EQ(code->Module, "appcache");
    // The ID is derived from module and path, so a later request can name the item by ID alone.
    EXPECT_EQ(code->ID, ItemID("appcache", code->Path, ""));
    EXPECT_TRUE(code->Selected);
    EXPECT_TRUE(code->ContentsOnly);
    EXPECT_FALSE(code->Recycle);
    EXPECT_EQ(code->Meta.at("app"), "Notion");
}

TEST_F(AppCacheTest, SharedTableRowsAndFixedRowsGetTheirApps) {
    // Points the variable into the fixture, so that the Steam rows resolve to the files written
    // below.
    p_.setEnv("ProgramFiles(x86)", p_.programData + "\\x86");
    p_.write(p_.local + "\\Spotify\\Storage\\s", "song");
    p_.write(p_.local + "\\NVIDIA\\DXCache\\d", "shader");
    p_.write(p_.programData + "\\x86\\Steam\\steamapps\\shadercache\\1\\a", "s");
    p_.write(p_.programData + "\\x86\\Steam\\appcache\\httpcache\\p", "page");
    // The folder name ends in a number, and the title expected below repeats the full name found
    // on disk.
    p_.write(p_.local + "\\EpicGamesLauncher\\Saved\\webcache_4147\\f", "web");
    p_.write(p_.roaming + "\\Telegram Desktop\\tdata\\user_data\\cache\\c", "tg");
    p_.mkdir(p_.roaming + "\\Adobe\\Common\\Media Cache");  // empty: no item
    Report r = scan();

    // One flag stands for two fields: a selected row must have the risk "safe" and an unselected
    // one "review".
    struct row {
        std::string path, app, title;
        bool selected;
    };
    const row rows[] = {
        {p_.local + "\\Spotify\\Storage", "Spotify", "Spotify offline cache", false},
        {p_.local + "\\NVIDIA\\DXCache", "Graphics drivers", "NVIDIA DirectX shader cache", true},
        {p_.programData + "\\x86\\Steam\\steamapps\\shadercache", "Steam",
         "Steam game shader caches", false},
        {p_.programData + "\\x86\\Steam\\appcache\\httpcache", "Steam", "Web page cache", true},
        {p_.local + "\\EpicGamesLauncher\\Saved\\webcache_4147", "Epic Games Launcher",
         "Web cache (webcache_4147)", true},
        {p_.roaming + "\\Telegram Desktop\\tdata\\user_data\\cache", "Telegram", "Cache", false},
    };
    for (const auto& want : rows) {
        const Item* it = find(r, want.path);
        ASSERT_NE(it, nullptr) << want.path;
        EXPECT_EQ(it->Category, want.app);
        EXPECT_EQ(it->Title, want.title);
        EXPECT_EQ(it->Selected, want.selected);
        EXPECT_EQ(it->Risk, want.selected ? "safe" : "review");
    }
    EXPECT_EQ(find(r, p_.local + "\\Spotify\\Storage")->Note,
              "Streaming cache; downloaded playlists re-download");
    EXPECT_EQ(find(r, p_.roaming + "\\Adobe\\Common\\Media Cache"), nullptr);
    EXPECT_TRUE(r.Extra.is_object());  // the browser scan's record
}

// Visual Studio Code is both a flat browser profile and an Electron app:
// the browser scan offers "Code Cache\js", the Electron search the whole
// "Code Cache". One item must remain, and clearing it frees the bytes once.
TEST_F(AppCacheTest, NestedCachesGiveOneItemAndFreeTheirBytesOnce) {
    const std::string code = p_.roaming + "\\Code";
    p_.write(code + "\\Code Cache\\js\\index", std::string(1000, 'j'));
    p_.write(code + "\\Code Cache\\wasm\\w", std::string(200, 'w'));
    p_.write(code + "\\GPUCache\\data_0", std::string(30, 'g'));
    p_.write(code + "\\CachedData\\c", std::string(4, 'c'));
    p_.write(code + "\\GrShaderCache\\s", std::string(5, 's'));
    Report r = scan();

    std::vector<std::string> paths;
    for (const auto& it : r.Items) paths.push_back(it.Path);
    EXPECT_NE(std::find(paths.begin(), paths.end(), code + "\\Code Cache"), paths.end());
    // The trailing backslash lets "Code Cache" itself pass and catches just what lies below it,
    // such as the js folder.
    for (const auto& p : paths) {
        EXPECT_FALSE(p.starts_with(code + "\\Code Cache\\")) << p;
    }
    const Item* cached = find(r, code + "\\CachedData");
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->Category, "VS Code");  // the browser scan's item, not the fixed row
    EXPECT_EQ(cached->Title, "App data \u00b7 CachedData");
    EXPECT_EQ(cached->Meta.at("app"), "VS Code");
    EXPECT_EQ(cached->Module, "appcache");
    // The sum is 1239. Had the js folder remained as an item beside its parent, its 1000 bytes
    // would count twice and give 2239.
    EXPECT_EQ(r.Total, 1000 + 200 + 30 + 4 + 5);

    Env env;
    env.Guard = fsx::NewGuard();
    std::unique_ptr<jobs::Job> job;
    ActionRequest req{"appcache", "delete", {}, "permanent", {}};
    // Requests every scanned item, so that the freed bytes can be compared with the scan's total.
    for (const auto& it : r.Items) req.IDs.push_back(it.ID);
    auto out =
        Execute(core::Context::Background(), junktest::newJob(job, "action"), env, r.Items, req);
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Freed, r.Total);
    EXPECT_EQ(out.Result->Items, static_cast<int64_t>(r.Items.size()));
    EXPECT_TRUE(out.Result->Failed.empty());
}

// Browser caches taken into this module keep the privacy deny-list at
// deletion: a profile below a folder named "History" is refused.
TEST_F(AppCacheTest, BrowserItemsKeepTheDenyListCheckAtDeletion) {
    // The folder "History" stands above the whole profile, not inside it, which shows that the
    // check looks at the full path of the item.
    std::string local = p_.home + "\\History\\AppData\\Local";
    p_.setEnv("LOCALAPPDATA", local);
    std::string cache =
        p_.write(local + "\\Google\\Chrome\\User Data\\Default\\Cache\\data", "cached");
    Report r = scan();
    // The write returns the file's path, while the item stands for the folder around it.
    const Item* it = find(r, core::DirName(cache));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->Title, "Default \u00b7 Cache");
    EXPECT_EQ(it->Meta.at("browser"), "Google Chrome");

    Env env;
    env.Guard = fsx::NewGuard();
    std::unique_ptr<jobs::Job> job;
    ActionRequest req{"appcache", "delete", {it->ID}, "permanent", {}};
    auto out =
        Execute(core::Context::Background(), junktest::newJob(job, "action"), env, r.Items, req);
    // A refusal concerns a single item: the action as a whole still gives a result, with the
    // item's path and the reason listed under Failed.
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 0);
    EXPECT_EQ(out.Result->Failed,
              std::vector<std::string>{it->Path +
                                       " \u2014 refusing: \"History\" is on the browser privacy "
                                       "deny-list"});
    // Reading the file back proves that the refusal came before anything was deleted.
    EXPECT_EQ(testutil::ReadAll(cache), "cached");
}

TEST_F(AppCacheTest, CancelledScanReturnsTheContextErrorAtTheFirstElectronApp) {
    electronApp(p_.roaming + "\\Notion");
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // Cancelling before the scan starts makes the outcome independent of timing. The scan must
    // then fail instead of returning a partial report.
    cancel();
    auto r = ScanAppCaches(ctx, junktest::newJob(job_, "scan:appcache"), Env{});
    EXPECT_FALSE(r);
}

}  // namespace
