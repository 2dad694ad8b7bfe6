/*
 * Runs the actions a user can take on scanned items (delete, truncate, empty the bin, move and
 * others) against real files in a temporary folder, and checks both the returned result and what
 * is left on disk. Most tests build items, pass them to Execute through run, and read the result,
 * the job's log and its counters; tests that must step in between two items call
 * DeleteItemsChecked with a check of their own. Answers about volumes, the Recycle Bin, links and
 * locked files come from a replaceable seam. The seam and fsx::UndoDays are global state, which
 * the fixture puts back after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/undo.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "platform/fileinfo.h"
#include "platform/filetimes.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace modules;

namespace {

constexpr int64_t GiB = 1024ll * 1024 * 1024;

// Looks at the entry itself, so a link counts even if its target is gone. An entry that cannot be
// read counts as absent.
bool exists(const std::string& p) {
    return platform::Lstat(p).has_value();
}

// A data folder, a fixture folder that the seam gives out as the root of its
// own volume (so the undo hold lies inside it), a guard and a bare job.
class ActionsTest : public ::testing::Test {
  protected:
    ActionsTest() : guard_(fsx::NewGuard()) {
        env_.Guard = guard_;
        installSeam();
    }
    ~ActionsTest() override {
        // The seam and the undo period outlive the fixture object, so a test that changed them
        // would otherwise affect the next one.
        platform::SetSeamForTests(nullptr);
        fsx::UndoDays = 7;
    }

    // The seam with the fixture's volume and, when given, a Recycle Bin of
    // that many MiB on every fixed drive.
    void installSeam(std::optional<uint32_t> binMiB = std::nullopt,
                     std::function<std::optional<int32_t>()> empty = nullptr) {
        // Starts from an empty seam, not from the one in place. A second call in the same test
        // therefore drops answers added in between, such as a redirected path or a shown link.
        auto seam = std::make_shared<platform::Seam>();
        std::string root = vol_.Path();
        // Captures a copy of the folder's path rather than the fixture, so the function does not
        // depend on the fixture object.
        seam->volume_root = [root](std::string_view p) -> std::optional<std::string> {
            if (fsx::Within(p, root)) return root + "\\";
            return std::nullopt;
        };
        if (binMiB) {
            uint32_t mib = *binMiB;
            seam->drive_type = [](std::string_view) { return std::optional<uint32_t>(3); };
            seam->recycle_volume_guid = [](std::string_view) {
                return std::optional<std::string>(
                    "\\\\?\\Volume{00000000-1111-2222-3333-444444444444}\\");
            };
            // Answers for the bin's size in MiB alone and leaves other values unset.
            seam->recycle_dword = [mib](std::string_view, std::string_view,
                                        std::string_view name) -> std::optional<uint32_t> {
                if (name == "MaxCapacity") return mib;
                return std::nullopt;
            };
        }
        seam->recycle_empty_result = std::move(empty);
        platform::SetSeamForTests(seam);
    }

    // Builds an item that passes the first checks: it is not protected and offers "delete" unless
    // told otherwise. Modified stays unset, which means the last look before acting compares
    // nothing but the kind of the entry.
    Item item(const std::string& module, const std::string& path, int64_t size,
              std::vector<std::string> actions = {"delete"}) {
        Item i;
        i.ID = ItemID(module, path, "");
        i.Module = module;
        i.Title = core::BaseName(path);
        i.Path = path;
        i.Size = size;
        i.Risk = "safe";
        i.Actions = std::move(actions);
        return i;
    }
    // A folder with one file in the fixture volume, as a recyclable item.
    Item folderItem(const std::string& rel, int64_t size = 0, const std::string& module = "junk") {
        // Always writes 100 bytes, while the item may claim any size. Tests use the gap to see
        // whether a figure comes from the scan or from what was really removed, and to fill a bin
        // with gigabytes that do not exist.
        vol_.WriteFile(rel + "\\data.bin", std::string(100, 'x'));
        Item i = item(module, vol_.Join(rel), size ? size : 100);
        i.IsDir = true;
        i.Recycle = true;
        return i;
    }

    ActionOutcome run(const std::vector<Item>& items, const std::string& action,
                      const std::string& mode = "permanent",
                      std::map<std::string, std::string> options = {}) {
        ActionRequest req;
        // The request takes its module from the first item, so the items of one call should share
        // a module. An empty list needs some name as well.
        req.Module = items.empty() ? "junk" : items.front().Module;
        req.Action = action;
        req.Mode = mode;
        req.Options = std::move(options);
        // Uses the fixture's one job, so several runs in one test share its log and counters.
        return Execute(core::Context::Background(), job_, env_, items, req);
    }

    // An item check that, once an item has passed the guard, makes its path
    // lead into Windows from then on (a folder above it swapped for a
    // junction).
    static ItemCheck leadsIntoWindows() {
        return [](const Item& item) {
            // Copying the seam in place keeps its volume and bin answers. Only the final location
            // is replaced, and only for this exact path.
            auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
            std::string path = item.Path;
            seam->final_path = [path](std::string_view p,
                                      uint32_t) -> std::optional<platform::FinalPathFact> {
                if (p != path) return std::nullopt;
                return platform::FinalPathFact{"\\\\?\\C:\\Windows\\System32\\drivers"};
            };
            platform::SetSeamForTests(seam);
            // Accepts the item, so a refusal seen in the test must come from a later look at the
            // path.
            return core::Status{};
        };
    }

    std::vector<std::string> log() { return job_.Snapshot(true).Log; }
    // Searches for a part of a line, since each log line begins with the time.
    bool logHas(std::string_view text) {
        for (const auto& line : log()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // Members are built in this order: the data folder and the volume folder exist before the
    // guard is made, and the constructor body can use both.
    testutil::TempHome home_;
    testutil::TempDir vol_;
    std::shared_ptr<fsx::Guard> guard_;
    Env env_;
    // A job made by hand, without a manager or a thread; its cancel function does nothing. Its
    // title reappears as the title of the undo batch.
    jobs::Job job_{"1", "action:junk:delete", "Junk: delete 2 item(s)", core::SystemClock(), [] {}};
};

// The tail of a refusal line. Entries in Failed have the form path, dash, reason.
const std::string kNotAllowed = " \u2014 action \"delete\" not allowed for this item";

TEST_F(ActionsTest, NoItemsIsAnErrorWithoutResult) {
    auto out = run({}, "delete");
    // No result at all, unlike a run whose items were all refused, which does return one with zero
    // items.
    EXPECT_FALSE(out.Result);
    ASSERT_TRUE(out.Err);
    EXPECT_TRUE(out.Err->Is(errNoItems()));
    EXPECT_EQ(out.Err->Message(), "no items selected");
}

TEST_F(ActionsTest, ProtectedItemRefusedWhileOthersAreRemoved) {
    // With no undo period, items are removed at once instead of being held, so Freed comes from
    // the removal itself.
    fsx::UndoDays = 0;
    Item keep = folderItem("keep");
    // Refused because of its risk, although it offers "delete". The next item is refused for the
    // opposite reason: it carries no such risk but does not offer the action. Both get the same
    // text.
    keep.Risk = "protected";
    Item noDelete = folderItem("nodelete");
    noDelete.Actions = {"move"};
    Item a = folderItem("a");
    Item b = folderItem("b");
    // Points the item at a 40-byte file while its claimed size stays 100. The expected total of
    // 100 + 40 = 140 thus shows that real lengths are counted.
    b.Path = vol_.WriteFile("b.log", std::string(40, 'y'));
    b.IsDir = false;
    auto out = run({keep, a, noDelete, b}, "delete");
    ASSERT_TRUE(out.Result);
    EXPECT_FALSE(out.Err);
    const ActionResult& res = *out.Result;
    EXPECT_EQ(res.Action, "delete");
    EXPECT_EQ(res.Items, 2);
    EXPECT_EQ(res.Freed, 140);  // what removal actually freed
    ASSERT_EQ(res.Failed.size(), 2u);
    EXPECT_EQ(res.Failed[0], keep.Path + kNotAllowed);
    EXPECT_EQ(res.Failed[1], noDelete.Path + kNotAllowed);
    EXPECT_EQ(res.Paths, (std::vector<std::string>{a.Path, b.Path}));
    EXPECT_TRUE(exists(keep.Path));
    EXPECT_TRUE(exists(noDelete.Path));
    EXPECT_FALSE(exists(a.Path));
    EXPECT_FALSE(exists(b.Path));
    EXPECT_TRUE(logHas("Deleted " + a.Path + " \u2014 freed 100 B, 0 locked file(s) skipped"));
    // Refused items are taken out before the totals are set, so the job counts two of two, not two
    // of four.
    EXPECT_EQ(job_.DoneItems.load(), 2);
    EXPECT_EQ(job_.TotalItems.load(), 2);
}

TEST_F(ActionsTest, RefusalLinesStopAtFiftyAndComeBeforeTheRoutinesLines) {
    std::vector<Item> items;
    // Ten more than the limit on refusal lines, so that p50 to p59 leave no line.
    for (int i = 0; i < 60; ++i) {
        Item it = item("junk", vol_.Join("p" + std::to_string(i)), 1);
        it.Risk = "protected";
        items.push_back(it);
    }
    // One item the guard refuses: a drive root.
    items.push_back(item("junk", "C:\\", 1));
    auto out = run(items, "delete");
    ASSERT_TRUE(out.Result);
    // 50 lines for protected items plus one from the guard. The limit covers the first kind alone,
    // so the drive root is still reported, in last place.
    ASSERT_EQ(out.Result->Failed.size(), 51u);
    EXPECT_EQ(out.Result->Failed[49], vol_.Join("p49") + kNotAllowed);
    EXPECT_EQ(out.Result->Failed[50], "C:\\ \u2014 refusing to remove a drive root: C:\\");
    // Refusals by the guard are logged as BLOCKED; those by an item check are logged as SKIPPED.
    EXPECT_TRUE(logHas("BLOCKED C:\\: refusing to remove a drive root: C:\\"));
    EXPECT_EQ(out.Result->Items, 0);
}

TEST_F(ActionsTest, EveryItemRefused) {
    // The item offers both actions, so its risk is the one reason it is turned down.
    Item p = item("junk", vol_.Join("x"), 1, {"delete", "move"});
    p.Risk = "protected";
    auto del = run({p}, "delete");
    // Deleting with nothing left to delete is a normal result that lists the refusals.
    ASSERT_TRUE(del.Result);
    EXPECT_EQ(del.Result->Items, 0);
    EXPECT_EQ(del.Result->Failed, std::vector<std::string>{p.Path + kNotAllowed});
    // The refused item is dropped first, which leaves none, and a move needs exactly one. That
    // gives an error rather than a result with a refusal line.
    auto move = run({p}, "move", "", {{"target", "E:\\"}});
    EXPECT_FALSE(move.Result);
    ASSERT_TRUE(move.Err);
    EXPECT_EQ(move.Err->Message(), "move one folder at a time");
}

TEST_F(ActionsTest, RequirementsAndUnknownActions) {
    // Both items offer all four actions, so the errors below come from the rules of the action,
    // not from the test of what an item allows.
    Item a =
        item("relocate", vol_.Join("a"), 1, {"move", "move-back", "uninstall", "hibernate-off"});
    Item b =
        item("relocate", vol_.Join("b"), 1, {"move", "move-back", "uninstall", "hibernate-off"});
    struct Case {
        std::vector<Item> items;
        std::string action;
        std::map<std::string, std::string> options;
        std::string err;
    };
    // First come wrong numbers of items and a missing target. The later rows meet those rules and
    // get as far as the code behind the action, whose own error shows that it was reached.
    const Case cases[] = {
        {{a, b}, "move", {{"target", "E:\\"}}, "move one folder at a time"},
        {{a}, "move", {}, "choose the drive to move to"},
        {{a, b}, "move-back", {}, "move one folder at a time"},
        {{a, b}, "uninstall", {}, "uninstall one app at a time"},
        {{a, b}, "hibernate-off", {}, "change one Windows setting at a time"},
        {{a}, "hibernate-off", {}, "not a Windows space setting"},
        // Dispatched to the apps module, which finds no uninstaller in the item.
        {{a}, "uninstall", {}, "this app has no uninstaller registered"},
        // Dispatched to the folder mover, which moves only the six user folders.
        {{a}, "move", {{"target", "E:\\"}}, "only the six user folders can be moved"},
        {{a}, "move-back", {}, "only the six user folders can be moved"},
    };
    for (const auto& c : cases) {
        auto out = run(c.items, c.action, "", c.options);
        EXPECT_FALSE(out.Result) << c.action;
        ASSERT_TRUE(out.Err) << c.action;
        EXPECT_EQ(out.Err->Message(), c.err) << c.action;
    }
    // The item offers the made-up action, so it passes the test of what is allowed and fails where
    // the action is looked up.
    Item odd = item("junk", vol_.Join("c"), 1, {"frobnicate"});
    auto out = run({odd}, "frobnicate");
    EXPECT_FALSE(out.Result);
    EXPECT_EQ(out.Err->Message(), "unknown action \"frobnicate\"");
    // Names are compared exactly.
    Item upper = item("junk", vol_.Join("d"), 1, {"Delete"});
    EXPECT_EQ(run({upper}, "Delete").Err->Message(), "unknown action \"Delete\"");
}

TEST_F(ActionsTest, EmptyRecycleNeedsAChosenItemThatOffersIt) {
    int calls = 0;
    // Counts the requests to empty the bin and answers 0, which means success.
    installSeam(std::nullopt, [&calls] {
        ++calls;
        return std::optional<int32_t>(0);
    });
    // This item stands for the bin but offers only "delete". Its path alone must not be enough to
    // have the bin emptied.
    Item bin = item("system", "::RecycleBin", 5000, {"delete"});
    Item download = item("junk", vol_.Join("old.exe"), 200, {"delete"});
    auto out = run({bin, download}, "empty-recycle");
    ASSERT_TRUE(out.Result);
    EXPECT_FALSE(out.Err);
    EXPECT_EQ(calls, 0) << "no bin may be emptied for items that do not offer it";
    EXPECT_EQ(out.Result->Action, "empty-recycle");
    EXPECT_EQ(out.Result->Items, 0);
    EXPECT_EQ(out.Result->Failed,
              (std::vector<std::string>{
                  "::RecycleBin \u2014 action \"empty-recycle\" not allowed for this item",
                  download.Path + " \u2014 action \"empty-recycle\" not allowed for this item"}));

    // Now one of the two items offers the action: the bin is emptied once, Freed takes the size
    // from the item, and the other item is still listed as failed.
    bin.Actions = {"empty-recycle"};
    out = run({download, bin}, "empty-recycle");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.Result->Items, 1);
    EXPECT_EQ(out.Result->Freed, 5000);
    EXPECT_EQ(out.Result->Failed.size(), 1u);

    // A failing HRESULT. The result comes back together with the error, and the item is not
    // counted.
    installSeam(std::nullopt, [] { return std::optional<int32_t>(0x80004005); });
    out = run({bin}, "empty-recycle");
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 0);
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->Message(), "SHEmptyRecycleBin failed (0x80004005)");
}

TEST_F(ActionsTest, DiskCleanupStartsNothingForItemsThatDoNotOfferIt) {
    std::string record = vol_.Join("elevate.txt");
    // While this variable is set, a command to be started with raised rights is written to the
    // record file. The file's absence at the end shows that none was asked for.
    testutil::ScopedEnv fake("VELMARIND_FAKE_ELEVATE", record);
    Item download = item("junk", vol_.Join("old.exe"), 200, {"delete"});
    auto out = run({download}, "winold-cleanmgr");
    ASSERT_TRUE(out.Result);
    EXPECT_FALSE(out.Err);
    EXPECT_EQ(out.Result->Failed,
              std::vector<std::string>{download.Path +
                                       " \u2014 action \"winold-cleanmgr\" not allowed for "
                                       "this item"});
    EXPECT_TRUE(out.Result->Messages.empty()) << "nothing was started";
    EXPECT_FALSE(exists(record)) << testutil::ReadAll(record);
}

TEST_F(ActionsTest, DiskCleanupStartsTheElevatedTaskWithItsMessage) {
    std::string record = vol_.Join("elevate.txt");
    testutil::ScopedEnv fake("VELMARIND_FAKE_ELEVATE", record);
    Item old = item("system", vol_.Join("Windows.old"), 1, {"winold-cleanmgr"});
    auto out = run({old}, "winold-cleanmgr");
    ASSERT_TRUE(out.Result);
    // The cleanup is merely started, so there is nothing to count yet. The message is what tells
    // the user about it.
    EXPECT_EQ(out.Result->Items, 0);
    EXPECT_EQ(out.Result->Freed, 0);
    ASSERT_EQ(out.Result->Messages.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(out.Result->Messages[0].rfind(
                  "Windows Disk Cleanup was started with administrator rights.", 0),
              0u);
    EXPECT_FALSE(out.Err);
    // The record holds the title of the task after the marks and then the command line.
    EXPECT_EQ(testutil::ReadAll(record),
              "### Windows Disk Cleanup (previous installations and setup files)\n"
              "cleanmgr.exe /sagerun:65\n");
}

TEST_F(ActionsTest, BrowserDenyListAndCacheList) {
    fsx::UndoDays = 0;
    // The folder names matter: the browser check looks at the elements of the path, not at what
    // the folder holds.
    std::string profile = "Chrome\\User Data\\Default";
    Item cache = folderItem(profile + "\\Cache", 0, "browsers");
    Item inner = folderItem(profile + "\\Cache\\Cache_Data", 0, "browsers");
    Item history = folderItem(profile + "\\History\\Cache", 0, "browsers");
    // "inner" is refused although it lies inside an accepted cache, because only the listed
    // folders themselves pass. "history" ends in Cache, but a denied name higher up in the path is
    // enough. The refusals keep the order of the items.
    auto out = run({inner, history, cache}, "delete");
    ASSERT_TRUE(out.Result);
    ASSERT_EQ(out.Result->Failed.size(), 2u);
    EXPECT_EQ(out.Result->Failed[0],
              inner.Path + " \u2014 refusing: not a recognised browser cache folder");
    EXPECT_EQ(out.Result->Failed[1],
              history.Path + " \u2014 refusing: \"History\" is on the browser privacy deny-list");
    EXPECT_EQ(out.Result->Items, 1);
    // The accepted cache goes with everything in it, including the folder that was refused as an
    // item of its own.
    EXPECT_FALSE(exists(cache.Path));
    EXPECT_TRUE(exists(history.Path));
}

// Calls the module check directly on paths as text, so none of them has to exist. The check
// depends on the module: a History folder is refused for browsers and passes for junk.
TEST(Validate, ModuleChecks) {
    struct Case {
        std::string module;
        std::string path;
        std::string err;  // empty: passes
    };
    // Names match without regard to case: "JS" passes for the listed "js", and "local storage" is
    // denied, with the message keeping the spelling of the path. In the emulator folder the user
    // data and the configuration are refused while cache.img passes.
    const Case cases[] = {
        {"browsers", "C:\\U\\Chrome\\User Data\\Default\\Cache", ""},
        {"browsers", "C:\\U\\Chrome\\User Data\\Default\\Code Cache\\JS", ""},
        {"browsers", "C:\\U\\Chrome\\User Data\\GrShaderCache", ""},
        {"browsers", "C:\\U\\Chrome\\User Data\\Default\\Cache\\Cache_Data",
         "refusing: not a recognised browser cache folder"},
        {"browsers", "C:\\U\\Chrome\\User Data\\Default\\Network\\Cache",
         "refusing: \"Network\" is on the browser privacy deny-list"},
        {"browsers", "C:\\U\\Chrome\\User Data\\Default\\History\\..\\Cache",
         ""},  // cleaned first: the element is gone
        {"browsers", "C:\\U\\Chrome\\User Data\\Default\\local storage\\Cache",
         "refusing: \"local storage\" is on the browser privacy deny-list"},
        {"browsers", "C:\\U\\Chrome\\User Data\\Default\\Login Data",
         "refusing: \"Login Data\" is on the browser privacy deny-list"},
        {"devcaches", "C:\\U\\.android\\avd\\Pixel.avd\\userdata-qemu.img",
         "refusing: emulator user data is always preserved"},
        {"devcaches", "C:\\U\\.android\\avd\\Pixel.avd\\config.ini",
         "refusing: emulator user data is always preserved"},
        {"devcaches", "C:\\U\\.android\\avd\\Pixel.avd\\cache.img", ""},
        {"junk", "C:\\U\\History", ""},
    };
    for (const auto& c : cases) {
        Item i;
        i.Module = c.module;
        i.Path = c.path;
        auto st = validate(i);
        if (c.err.empty()) {
            // The streamed text is built only when the expectation fails, so error() is not called
            // on a status that holds none.
            EXPECT_TRUE(st) << c.path << ": " << st.error().Message();
        } else {
            ASSERT_FALSE(st) << c.path;
            EXPECT_EQ(st.error().Message(), c.err);
        }
    }
    // The sizes and some positions are pinned, so an entry added to or lost from these lists has
    // to be a deliberate change here too.
    EXPECT_EQ(NeverTouch().size(), 26u);
    EXPECT_EQ(ProfileCacheTargets().size(), 11u);
    EXPECT_EQ(ProfileCacheTargets()[1], "Code Cache\\js");
    EXPECT_EQ(ProfileCacheTargets()[6], "Service Worker\\ScriptCache");
    EXPECT_EQ(RootCacheTargets().size(), 3u);
}

TEST_F(ActionsTest, RecycleCapacityPerDrive) {
    installSeam(10240);  // a 10 GiB bin: 9,663,676,416 bytes may go to it
    // The limit is nine tenths of the bin: 9 of 10 GiB. The first item takes 5 GiB and fits; the
    // second would bring the drive to 9.5 GiB and is refused.
    Item big = folderItem("big", 5 * GiB);
    Item more = folderItem("more", 4 * GiB + GiB / 2);
    auto out = run({big, more}, "delete", "recycle");
    ASSERT_TRUE(out.Result);
    EXPECT_FALSE(out.Err);
    EXPECT_EQ(out.Result->Items, 1);
    EXPECT_EQ(out.Result->Freed, 5 * GiB);
    EXPECT_EQ(out.Result->Paths, std::vector<std::string>{big.Path});
    ASSERT_EQ(out.Result->Failed.size(), 1u);
    // The 9.5 GB in the message is the running total for the drive, not the 4.5 GB of the refused
    // item.
    EXPECT_EQ(out.Result->Failed[0],
              more.Path +
                  " \u2014 too large for the Recycle Bin on this drive (9.5 GB; the bin "
                  "holds about 10.0 GB). Nothing was deleted \u2014 choose \"Remove "
                  "permanently\" or select less");
    EXPECT_FALSE(exists(big.Path));
    EXPECT_TRUE(exists(more.Path));
    EXPECT_TRUE(logHas("Recycled " + big.Path + " (5.0 GB)"));
    EXPECT_EQ(job_.Prog.Bytes.load(), 5 * GiB);
    // An item turned down for its size still counts as done, while Prog.Bytes grew by the recycled
    // item alone.
    EXPECT_EQ(job_.DoneItems.load(), 2);
}

TEST_F(ActionsTest, FailedRecycleStillCountsTowardTheDrive) {
    installSeam(10240);
    // A path the Recycle Bin cannot take.
    std::string rel = "long\\" + std::string(200, 'n') + "\\" + std::string(50, 'm');
    Item toolong = folderItem(rel, 5 * GiB);
    // Makes sure that the temporary folder plus the two long names really passes the limit, or the
    // test would prove nothing.
    ASSERT_GT(toolong.Path.size(), 258u);
    // On its own, 4.5 GiB would fit under the 9 GiB limit. It is refused because the 5 GiB of the
    // failed item stay in the total, even though they never reached the bin.
    Item more = folderItem("more", 4 * GiB + GiB / 2);
    auto out = run({toolong, more}, "delete", "recycle");
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 0);
    ASSERT_EQ(out.Result->Failed.size(), 2u);
    EXPECT_EQ(out.Result->Failed[0], toolong.Path + " \u2014 path too long for the Recycle Bin");
    EXPECT_NE(out.Result->Failed[1].find("too large for the Recycle Bin"), std::string::npos);
    EXPECT_TRUE(
        logHas("Could not recycle " + toolong.Path + ": path too long for the Recycle Bin"));
    EXPECT_TRUE(exists(toolong.Path));
}

TEST_F(ActionsTest, NoRecycleBinOnTheDrive) {
    // Replaces the whole seam, so no bin size is given either. The kind of drive is enough for the
    // refusal.
    auto seam = std::make_shared<platform::Seam>();
    seam->drive_type = [](std::string_view) { return std::optional<uint32_t>(2); };
    platform::SetSeamForTests(seam);
    Item a = folderItem("a");
    auto out = run({a}, "delete", "recycle");
    ASSERT_TRUE(out.Result);
    ASSERT_EQ(out.Result->Failed.size(), 1u);
    // A drive without a bin does not lead to permanent removal instead: the item stays and the
    // user has to choose.
    EXPECT_EQ(out.Result->Failed[0],
              a.Path +
                  " \u2014 can't go to the Recycle Bin: removable drives (USB sticks, SD "
                  "cards) have no Recycle Bin. Nothing was deleted \u2014 choose \"Remove "
                  "permanently\" if you're sure");
    EXPECT_TRUE(exists(a.Path));
}

TEST_F(ActionsTest, PermanentModeHoldsForUndo) {
    fsx::UndoDays = 7;
    Item a = folderItem("a", 2048);
    Item contents = folderItem("contents");
    // Only the contents of this folder are to go. They are removed outright and not held, even
    // though an undo period is set.
    contents.ContentsOnly = true;
    // A mode other than "recycle", here a made-up one, is carried out as permanent deletion.
    auto out = run({a, contents}, "delete", "recycle-not");
    ASSERT_TRUE(out.Result);
    EXPECT_FALSE(out.Err);
    const ActionResult& res = *out.Result;
    EXPECT_EQ(res.Items, 2);
    // Held counts the claimed 2048 bytes of the folder that was moved away. Freed adds the 100
    // bytes really removed from the contents-only folder.
    EXPECT_EQ(res.Held, 2048);
    EXPECT_EQ(res.Freed, 2048 + 100);
    ASSERT_FALSE(res.Undo.empty());
    // One item was held out of two handled, so the message counts one and uses the singular.
    EXPECT_EQ(res.Messages,
              std::vector<std::string>{
                  "1 item is kept for 7 days so you can undo this from Activity. The space is "
                  "returned when the hold ends, or sooner with \"Free the space now\"."});
    EXPECT_FALSE(exists(a.Path));
    // A held item lies in the hold folder of its volume, below the ID of the batch, under a number
    // and its own name. The folder was moved whole, with its file inside.
    EXPECT_TRUE(
        exists(core::JoinPath({vol_.Path(), "Velmarind Undo", res.Undo, "0001-a", "data.bin"})));
    // The contents-only folder was emptied and kept, not held.
    EXPECT_TRUE(exists(contents.Path));
    EXPECT_FALSE(exists(contents.Path + "\\data.bin"));
    auto batches = fsx::Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].ID, res.Undo);
    // The batch takes its title from the job, not from the request.
    EXPECT_EQ(batches[0].Title, "Junk: delete 2 item(s)");
    EXPECT_TRUE(logHas("Held " + a.Path + " for undo (2.0 KB)"));
    EXPECT_EQ(core::EncodeJson(ToJson(res)).find("\"held\":2048") != std::string::npos, true);
}

// When the record cannot be written, nothing can undo the run: the result
// must not offer an undo, and must say where the held items lie.
TEST_F(ActionsTest, UnsavedHoldIsNotOfferedForUndo) {
    fsx::UndoDays = 7;
    // A plain file now has the name that the records' folder needs, so saving the record fails
    // after the item has already been moved.
    ASSERT_TRUE(core::WriteFile(home_.Join("undo"), "a file where the records' folder belongs"));
    Item a = folderItem("a", 2048);
    auto out = run({a}, "delete", "permanent");
    ASSERT_TRUE(out.Result);
    EXPECT_FALSE(out.Err);
    const ActionResult& res = *out.Result;
    // The item did go into the hold, so it is still counted, but the empty Undo field keeps an
    // undo from being offered.
    EXPECT_EQ(res.Held, 2048);
    EXPECT_TRUE(res.Undo.empty());
    ASSERT_EQ(res.Messages.size(), 1u);
    // The reason in the brackets depends on the system, so the text before and after it is checked
    // separately.
    EXPECT_EQ(res.Messages[0].rfind("The undo record could not be saved (", 0), 0u)
        << res.Messages[0];
    EXPECT_NE(res.Messages[0].find(
                  "the 1 held item stays in the hidden \"Velmarind Undo\" folder of its drive"),
              std::string::npos)
        << res.Messages[0];
    EXPECT_TRUE(logHas("could not save the undo record: "));
}

TEST_F(ActionsTest, WithoutAnUndoPeriodItemsAreRemoved) {
    fsx::UndoDays = 0;
    Item a = folderItem("a", 2048);
    auto out = run({a}, "delete", "permanent");
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 1);
    EXPECT_EQ(out.Result->Held, 0);
    // Removal reports the 100 bytes found on disk, not the 2048 the item claims. Holding, in
    // contrast, reports the claim.
    EXPECT_EQ(out.Result->Freed, 100);
    EXPECT_TRUE(out.Result->Undo.empty());
    EXPECT_TRUE(out.Result->Messages.empty());
    EXPECT_FALSE(exists(a.Path));
    EXPECT_TRUE(fsx::Batches().empty());
}

TEST_F(ActionsTest, ItemsInsideAHoldFolderAreRefused) {
    fsx::UndoDays = 7;
    // Built like a path of a held item, although no such batch was ever recorded. The refusal goes
    // by where the item lies.
    Item a = folderItem("Velmarind Undo\\20250101-000000-aaaaaaaaaaaa\\0001-x");
    auto out = run({a}, "delete");
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 0);
    EXPECT_EQ(out.Result->Held, 0);
    EXPECT_EQ(out.Result->Failed, std::vector<std::string>{a.Path + " \u2014 refusing: " + a.Path +
                                                           " belongs to the undo hold"});
    EXPECT_TRUE(exists(a.Path));
}

TEST_F(ActionsTest, VanishedItemsAreDoneWithoutAWord) {
    // Nothing was ever created at this path. An item that is already gone is neither a failure nor
    // counted in Items, but the job's progress still moves on.
    Item gone = item("junk", vol_.Join("gone"), 100);
    gone.Recycle = true;
    auto out = run({gone}, "delete");
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 0);
    EXPECT_TRUE(out.Result->Failed.empty());
    EXPECT_EQ(job_.DoneItems.load(), 1);
}

TEST_F(ActionsTest, UnreadableItemIsAFailureNotAVanishedOne) {
    // A name Windows refuses to look at: reading it fails, but not because
    // nothing is there. The seam confirms where it lies so the guard lets it
    // through to the existence test.
    auto seam = std::make_shared<platform::Seam>();
    // Reports each path as lying exactly where it says it does, so that the guard has an answer
    // for a name the system cannot open.
    seam->final_path = [](std::string_view p, uint32_t) {
        return std::optional<platform::FinalPathFact>(
            platform::FinalPathFact{std::string(p), true});
    };
    platform::SetSeamForTests(seam);
    std::string odd = vol_.Join("bad|name");
    auto probe = platform::Lstat(odd);
    ASSERT_FALSE(probe);
    // On a system that calls this name missing, the item would count as vanished, and that case
    // has its own test above.
    if (platform::IsNotExist(probe.error()))
        GTEST_SKIP() << "this system reports the name as missing";
    Item bad = item("junk", odd, 100);
    auto out = run({bad}, "delete");
    ASSERT_TRUE(out.Result);
    ASSERT_EQ(out.Result->Failed.size(), 1u);
    // The reason shown is the text of the read error itself, and the item counts as done but not
    // as handled.
    EXPECT_EQ(out.Result->Failed[0], odd + " \u2014 " + probe.error().Message());
    EXPECT_EQ(out.Result->Items, 0);
    EXPECT_EQ(job_.DoneItems.load(), 1);
}

TEST_F(ActionsTest, CancelledRunSavesItsHold) {
    fsx::UndoDays = 7;
    Item a = folderItem("a");
    Item b = folderItem("b");
    Item c = folderItem("c");
    // The bound names are the context passed to the run and the function that ends it.
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    int checks = 0;
    ItemCheck check = [&](const Item&) {
        // The cancel falls in the middle of the second item, which is still completed. The third
        // is not begun, because the context is looked at again before it.
        if (++checks == 2) cancel();  // after the second item is checked
        return core::Status{};
    };
    auto out = DeleteItemsChecked(ctx, job_, *guard_, {a, b, c}, "permanent", check);
    ASSERT_TRUE(out.Result);
    // A cancelled run returns both parts: the error, and a result for the two items handled so
    // far.
    ASSERT_TRUE(out.Err);
    EXPECT_TRUE(out.Err->Is(core::ErrCanceled()));
    EXPECT_EQ(out.Result->Items, 2);
    EXPECT_FALSE(out.Result->Undo.empty());
    ASSERT_EQ(out.Result->Messages.size(), 1u);
    EXPECT_EQ(out.Result->Messages[0].rfind("2 items are kept for 7 days", 0), 0u);
    EXPECT_TRUE(exists(c.Path));
    auto batches = fsx::Batches();
    ASSERT_EQ(batches.size(), 1u);
    // The record was saved despite the cancel, so both items can still be brought back.
    EXPECT_EQ(batches[0].Items.size(), 2u);
}

// A folder above an item swapped for a junction after the guard's check
// (the seam makes the item's path lead into Windows from then on): what is
// removed or held is judged again where it really lies, and left alone.
TEST_F(ActionsTest, PathThatLeadsElsewhereAfterTheGuardsCheckIsLeftAlone) {
    // With 7 days the item takes the path of holding, with 0 that of removing. Both have to notice
    // the redirected path.
    for (int days : {7, 0}) {
        SCOPED_TRACE(days);
        fsx::UndoDays = days;
        // Clears the redirected location that the check installed in the round before.
        installSeam();
        Item a = folderItem(days ? "held\\a" : "removed\\a");
        auto out = DeleteItemsChecked(core::Context::Background(), job_, *guard_, {a}, "permanent",
                                      leadsIntoWindows());
        ASSERT_TRUE(out.Result);
        EXPECT_FALSE(out.Err);
        EXPECT_EQ(out.Result->Items, 0);
        ASSERT_EQ(out.Result->Failed.size(), 1u);
        // The rest of the reason is left open here; that it is a refusal is what counts.
        EXPECT_EQ(out.Result->Failed[0].rfind(a.Path + " \u2014 refusing", 0), 0u)
            << out.Result->Failed[0];
        EXPECT_TRUE(exists(a.Path + "\\data.bin"));
        EXPECT_TRUE(out.Result->Undo.empty());
    }
}

TEST_F(ActionsTest, CheckRefusalIsSkipped) {
    Item a = folderItem("a");
    // Stands for a module's own objection. Its text becomes the reason in Failed and in the
    // SKIPPED line, and the item stays on disk.
    ItemCheck check = [](const Item&) { return core::Status(core::Fail("not today")); };
    auto out =
        DeleteItemsChecked(core::Context::Background(), job_, *guard_, {a}, "permanent", check);
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Failed, std::vector<std::string>{a.Path + " \u2014 not today"});
    EXPECT_TRUE(logHas("SKIPPED " + a.Path + ": not today"));
    EXPECT_TRUE(exists(a.Path));
}

TEST_F(ActionsTest, TruncateFilesInPlace) {
    std::string log = vol_.WriteFile("app.log", std::string(3000, 'l'));
    Item file = item("logs", log, 3000, {"truncate"});
    // Truncation goes through the guard as well and gives the same wording as a deletion would.
    Item root = item("logs", "C:\\", 0, {"truncate"});
    auto out = run({file, root}, "truncate");
    ASSERT_TRUE(out.Result);
    EXPECT_FALSE(out.Err);
    EXPECT_EQ(out.Result->Action, "truncate");
    EXPECT_EQ(out.Result->Items, 1);
    EXPECT_EQ(out.Result->Freed, 3000);
    EXPECT_EQ(out.Result->Paths, std::vector<std::string>{log});
    ASSERT_EQ(out.Result->Failed.size(), 1u);
    EXPECT_EQ(out.Result->Failed[0], "C:\\ \u2014 refusing to remove a drive root: C:\\");
    EXPECT_EQ(job_.DoneItems.load(), 1);  // the refused item is not counted done
    // The file stays in its place with no content, which is how truncating differs from deleting.
    EXPECT_EQ(platform::Lstat(log)->Size, 0);
    // 3000 bytes are 2.93 KB at 1024 bytes each, shown with one decimal.
    EXPECT_TRUE(logHas("Truncated " + log + " (2.9 KB freed)"));
}

// Duplicates: a deletion that would leave no unchanged copy is refused
// before anything is touched; one that leaves a copy goes ahead.
TEST_F(ActionsTest, DuplicatesKeepOneCopy) {
    fsx::UndoDays = 0;
    // Makes a copy with the same 10 bytes and the same group. Copies of one group are what the
    // check for a remaining one looks through.
    auto dup = [&](const std::string& name) {
        std::string path = vol_.WriteFile(name, "same bytes");
        Item i = item("duplicates", path, 10);
        i.Group = "g1";
        i.Title = name;
        return i;
    };
    Item a = dup("a.txt"), b = dup("b.txt"), c = dup("c.txt");
    // The check needs the whole report, not just the chosen items, to find a copy that would stay
    // behind.
    env_.ReportItems = {a, b, c};
    auto all = run({a, b, c}, "delete");
    // The whole run is refused before it begins, so there is no result with single refusals.
    EXPECT_FALSE(all.Result);
    ASSERT_TRUE(all.Err);
    EXPECT_EQ(all.Err->Message(),
              "refusing: no unchanged copy of \"a.txt\" would be left \u2014 rescan first");
    EXPECT_TRUE(exists(a.Path));

    // Copy c is not chosen and is unchanged, so two of the three may go.
    auto two = run({a, b}, "delete");
    ASSERT_TRUE(two.Result);
    EXPECT_EQ(two.Result->Items, 2);
    EXPECT_TRUE(exists(c.Path));

    // A copy changed since the scan is refused by the module check.
    Item d = dup("d.txt");
    // The file has 10 bytes, so a scanned size of 11 makes it look changed. Copy c is still there,
    // which means the group rule is met and only the check of the item itself refuses.
    d.Size = 11;
    env_.ReportItems = {c, d};
    auto changed = run({d}, "delete");
    ASSERT_TRUE(changed.Result);
    EXPECT_EQ(changed.Result->Failed,
              std::vector<std::string>{d.Path +
                                       " \u2014 file changed since the scan \u2014 rescan first"});
}

}  // namespace

namespace {

TEST_F(ActionsTest, SamplesStopAtTwelveWhileSkippedKeepsCounting) {
    fsx::UndoDays = 0;
    std::vector<Item> items;
    for (int n = 0; n < 2; ++n) {
        std::string rel = "locked" + std::to_string(n);
        // Two folders of ten files each give 20 locked files, more than the list of samples takes.
        for (int f = 0; f < 10; ++f) vol_.WriteFile(rel + "\\f" + std::to_string(f) + ".bin", "x");
        Item i = item("junk", vol_.Join(rel), 10);
        i.IsDir = true;
        items.push_back(i);
    }
    auto seam = std::make_shared<platform::Seam>();
    // Refuses to remove entries ending in .bin and gives no answer for the rest, which are then
    // removed in the usual way.
    seam->remove_entry = [](std::string_view path,
                            const platform::FileInfo&) -> std::optional<core::Status> {
        if (core::HasSuffixFold(path, ".bin")) return core::Status(core::Fail("in use"));
        return std::nullopt;
    };
    platform::SetSeamForTests(seam);
    auto out = run(items, "delete");
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Skipped, 20);
    EXPECT_EQ(out.Result->Samples.size(), kMaxSamples);
    // A folder counts as handled even when nothing in it could be removed. The locked files show
    // in Skipped, where the count goes on after the samples are full.
    EXPECT_EQ(out.Result->Items, 2);
    EXPECT_EQ(out.Result->Freed, 0);
    EXPECT_TRUE(
        logHas("Deleted " + items[0].Path + " \u2014 freed 0 B, 10 locked file(s) skipped"));
}

TEST_F(ActionsTest, SizeItemMeasuresRealPathsOnly) {
    vol_.WriteFile("tree\\a.bin", std::string(300, 'a'));
    vol_.WriteFile("tree\\sub\\b.bin", std::string(200, 'b'));
    std::string file = vol_.WriteFile("one.bin", std::string(42, 'c'));

    // Only the path is given; measuring fills in the kind, the size, the number of files and the
    // time. The 500 bytes are 300 from the top level plus 200 from the subfolder.
    Item folder;
    folder.Path = vol_.Join("tree");
    ASSERT_TRUE(sizeItem(core::Context::Background(), &job_, folder));
    EXPECT_TRUE(folder.IsDir);
    EXPECT_EQ(folder.Size, 500);
    EXPECT_EQ(folder.Files, 2);
    // The measured time matters later: with it set, a file whose length or time has changed is
    // refused before it is acted on.
    EXPECT_NE(folder.Modified, core::Time{});
    EXPECT_EQ(job_.Prog.Bytes.load(), 500);

    Item one;
    one.Path = file;
    // The job may be null, in which case progress is not counted.
    ASSERT_TRUE(sizeItem(core::Context::Background(), nullptr, one));
    EXPECT_FALSE(one.IsDir);
    EXPECT_EQ(one.Size, 42);
    EXPECT_EQ(one.Files, 1);
    EXPECT_EQ(job_.Prog.Bytes.load(), 500);  // no job, no counting

    Item missing;
    missing.Path = vol_.Join("nothing");
    // A value set beforehand shows that a failed measurement leaves the item as it was.
    missing.Size = 7;
    EXPECT_FALSE(sizeItem(core::Context::Background(), &job_, missing));
    EXPECT_EQ(missing.Size, 7);

    // A junction, as the seam shows one: never measured.
    std::string link = vol_.MakeDir("junction");
    auto seam = std::make_shared<platform::Seam>();
    // Answers for this one path and leaves the others to the file system. A real folder lies
    // there, but the measurement sees a junction and does not enter it.
    seam->lstat = [link](std::string_view p) -> std::optional<platform::FileInfo> {
        if (p != link) return std::nullopt;
        return testutil::JunctionInfo("junction");
    };
    platform::SetSeamForTests(seam);
    Item j;
    j.Path = link;
    j.Size = 9;
    EXPECT_FALSE(sizeItem(core::Context::Background(), &job_, j));
    EXPECT_EQ(j.Size, 9);
    EXPECT_FALSE(j.IsDir);
}

TEST_F(ActionsTest, SimilarPhotosKeepOne) {
    fsx::UndoDays = 0;
    // Similar photos are tied together by their group, and the refusal names that group rather
    // than a file as it does for duplicates.
    auto photo = [&](const std::string& name) {
        std::string path = vol_.WriteFile(name, "pixels");
        Item i = item("similar", path, 6);
        i.Group = "set 1";
        return i;
    };
    Item a = photo("a.jpg"), b = photo("b.jpg");
    // The report holds just these two photos, so choosing both would leave none of the set.
    env_.ReportItems = {a, b};
    auto both = run({a, b}, "delete");
    EXPECT_FALSE(both.Result);
    ASSERT_TRUE(both.Err);
    EXPECT_EQ(both.Err->Message(),
              "refusing: no unchanged photo of set 1 would be left \u2014 rescan first");
    auto one = run({a}, "delete");
    ASSERT_TRUE(one.Result);
    EXPECT_EQ(one.Result->Items, 1);
    EXPECT_TRUE(exists(b.Path));
}

}  // namespace

// Removing the hold folder, the data folder or its undo records would lose
// every held item for good: they are refused like the user's own folders.
TEST_F(ActionsTest, HoldFolderAndDataFolderAreRefused) {
    fsx::UndoDays = 7;
    Item a = folderItem("a", 100);
    // Creates a real hold first, so that the hold folder and the records exist and hold something
    // that could be lost.
    auto held = run({a}, "delete", "permanent");
    ASSERT_TRUE(held.Result);
    ASSERT_FALSE(held.Result->Undo.empty());

    std::vector<Item> keep;
    // The hold folder of the volume, the data folder, and the folder of undo records inside it.
    for (const auto& path : {vol_.Join("Velmarind Undo"), home_.Path(), home_.Join("undo")}) {
        Item i = item("junk", path, 100);
        i.IsDir = true;
        i.Recycle = true;
        keep.push_back(i);
    }
    auto out = run(keep, "delete", "permanent");
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 0);
    ASSERT_EQ(out.Result->Failed.size(), 3u);
    for (size_t n = 0; n < keep.size(); ++n) {
        EXPECT_EQ(
            out.Result->Failed[n],
            keep[n].Path + " \u2014 refusing to remove a system/user root folder: " + keep[n].Path);
    }
    // Bringing the item back shows that the refused run left both the record and the held files
    // whole.
    auto restored = fsx::Restore(core::Context::Background(), held.Result->Undo);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->Restored, 1);
    EXPECT_TRUE(exists(a.Path + "\\data.bin"));
}

// A file chosen before its own folder: the folder is acted on alone and the
// file goes with it, so the whole folder comes back in one piece.
TEST_F(ActionsTest, ItemInsideAChosenFolderGoesWithTheFolder) {
    // The hold has to be on, because the test is about what comes back after an undo.
    fsx::UndoDays = 7;
    vol_.WriteFile("photos\\best.jpg", "best");
    vol_.WriteFile("photos\\other.jpg", "other");
    Item best = item("junk", vol_.Join("photos\\best.jpg"), 4);
    best.Recycle = true;
    Item photos = item("junk", vol_.Join("photos"), 9);
    photos.IsDir = true;
    photos.Recycle = true;
    Item again = best;  // the same file chosen twice
    auto out = run({best, photos, again}, "delete", "permanent");
    ASSERT_TRUE(out.Result);
    EXPECT_FALSE(out.Err);
    EXPECT_TRUE(out.Result->Failed.empty());
    EXPECT_EQ(out.Result->Items, 1);
    // The 9 bytes are the folder's claimed size, 4 + 5 for its two files. The 4 bytes of the photo
    // inside are not added a second time, neither here nor in TotalBytes.
    EXPECT_EQ(out.Result->Held, 9);
    EXPECT_EQ(out.Result->Paths, std::vector<std::string>{photos.Path});
    // All three chosen items count as done, although one was acted on; the other two went with it.
    EXPECT_EQ(job_.DoneItems.load(), 3);
    EXPECT_EQ(job_.TotalBytes.load(), 9);
    ASSERT_FALSE(out.Result->Undo.empty());
    ASSERT_EQ(fsx::Batches().at(0).Items.size(), 1u);

    auto r = fsx::Restore(core::Context::Background(), out.Result->Undo);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Failures.empty()) << r->Failures.front();
    EXPECT_EQ(r->Restored, 1);
    EXPECT_EQ(testutil::ReadAll(best.Path), "best");
    EXPECT_EQ(testutil::ReadAll(vol_.Join("photos\\other.jpg")), "other");
    // The batch is dropped once everything in it is back.
    EXPECT_TRUE(fsx::Batches().empty());
}

// A folder that is not acted on (its check refuses it) leaves the items
// inside it to be handled on their own.
TEST_F(ActionsTest, ItemInsideARefusedFolderIsStillHandled) {
    fsx::UndoDays = 0;
    Item inner = folderItem("outer\\inner");
    Item outer = item("junk", vol_.Join("outer"), 100);
    outer.IsDir = true;
    outer.Recycle = true;
    // Turns down the outer folder alone. A refused folder must not cover for the items inside it,
    // or they would be reported gone while still there.
    ItemCheck check = [&](const Item& i) {
        return i.Path == outer.Path ? core::Status(core::Fail("in use")) : core::Status{};
    };
    auto out = DeleteItemsChecked(core::Context::Background(), job_, *guard_, {inner, outer},
                                  "permanent", check);
    ASSERT_TRUE(out.Result);
    // "inner" comes before the refused folder in the list and is removed on its own, while the
    // outer folder stays.
    EXPECT_EQ(out.Result->Items, 1);
    EXPECT_EQ(out.Result->Failed, std::vector<std::string>{outer.Path + " \u2014 in use"});
    EXPECT_FALSE(exists(inner.Path));
    EXPECT_TRUE(exists(outer.Path));
}

// The Recycle Bin branch pins the item and judges its real location again,
// as holding and removing do (the seam makes the item lead into Windows
// after the guard's check).
TEST_F(ActionsTest, RecyclingJudgesTheRealLocationAgain) {
    // A bin large enough is needed here, or the item would be refused for lack of one before its
    // location is looked at again.
    installSeam(10240);
    Item a = folderItem("swapped\\a");
    auto out = DeleteItemsChecked(core::Context::Background(), job_, *guard_, {a}, "recycle",
                                  leadsIntoWindows());
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 0);
    ASSERT_EQ(out.Result->Failed.size(), 1u);
    EXPECT_EQ(out.Result->Failed[0],
              a.Path +
                  " \u2014 refusing: C:\\Windows\\System32\\drivers is inside a Windows "
                  "system location");
    EXPECT_TRUE(exists(a.Path + "\\data.bin"));
}

// A folder whose contents alone go is no container: a file chosen inside it
// is still held, so it can come back after the contents are removed.
TEST_F(ActionsTest, ItemInsideAContentsOnlyFolderIsStillHeld) {
    fsx::UndoDays = 7;
    Item cache = folderItem("cache");
    // This flag makes the difference: as a folder to be removed whole, it would take the file
    // inside along with it.
    cache.ContentsOnly = true;
    std::string keep = vol_.WriteFile("cache\\keep.db", "keep");
    Item inner = item("junk", keep, 4);
    inner.Recycle = true;
    // The folder comes first in the list, yet the file inside is held and not lost with the
    // contents. Held counts just its 4 bytes.
    auto out = run({cache, inner}, "delete", "permanent");
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 2);
    EXPECT_EQ(out.Result->Held, 4);
    ASSERT_FALSE(out.Result->Undo.empty());
    auto r = fsx::Restore(core::Context::Background(), out.Result->Undo);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Restored, 1);
    EXPECT_EQ(testutil::ReadAll(keep), "keep");
    // What was not chosen by itself is gone for good, since contents that are cleared out are not
    // held.
    EXPECT_FALSE(exists(cache.Path + "\\data.bin"));
}

// ---- the last look before acting: the entry must still be what was scanned ----

namespace {

// Does nothing when the path is missing; another failure throws and so ends the test.
void removeAll(const std::string& path) {
    std::filesystem::remove_all(core::PathFromUtf8(path));
}

// A file symbolic link as a listing shows one.
platform::FileInfo fileLinkInfo(std::string_view name) {
    platform::FileInfo info;
    info.Name = std::string(name);
    info.HasAttrData = true;
    info.Attributes = platform::kAttrReparsePoint;
    info.ReparseTag = platform::kReparseTagSymlink;
    // Works from the attributes and the tag, so both have to be set before this call.
    platform::SetLinkFlags(info);
    return info;
}

// Shows a link at path from now on, on top of the seam in place.
void linkAt(const std::string& path, platform::FileInfo link) {
    // Copies the seam in place to keep its other answers. An earlier lstat answer is replaced, so
    // one linked path can be shown at a time.
    auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
    seam->lstat = [path, link](std::string_view p) -> std::optional<platform::FileInfo> {
        if (p != path) return std::nullopt;
        return link;
    };
    platform::SetSeamForTests(seam);
}

}  // namespace

// An item measured by its scan and then changed in kind, length or time is
// refused in every way of deleting, and what now lies there stays.
TEST_F(ActionsTest, ItemChangedSinceTheScanIsLeftAlone) {
    struct change {
        const char* name;
        bool folder;  // what the scan measured
        // Changes the entry at path; returns a path that must still exist.
        std::function<std::string(const std::string& path)> apply;
    };
    // The rows change one thing each: the kind of the entry, its length, or its time. "left" is
    // the returned path, which the run must not have touched.
    const std::vector<change> changes{
        {"file now a folder of files", false,
         [](const std::string& path) {
             removeAll(path);
             std::filesystem::create_directories(core::PathFromUtf8(path));
             EXPECT_TRUE(core::WriteFile(path + "\\thesis.docx", std::string(9000, 't')));
             return path + "\\thesis.docx";
         }},
        {"folder now a file", true,
         [](const std::string& path) {
             removeAll(path);
             EXPECT_TRUE(core::WriteFile(path, "notes"));
             return path;
         }},
        {"file now a link", false,
         [](const std::string& path) {
             linkAt(path, fileLinkInfo(core::BaseName(path)));
             return path;
         }},
        {"folder now a junction", true,
         [](const std::string& path) {
             linkAt(path, testutil::JunctionInfo(core::BaseName(path)));
             // The real folder is still there behind the link that the seam shows, so its file can
             // be checked directly.
             return path + "\\data.bin";
         }},
        {"file grew, time kept", false,
         [](const std::string& path) {
             // Putting the old time back leaves the length, 2 bytes against 16, as the only
             // difference.
             core::Time was = platform::Lstat(path)->ModTime;
             EXPECT_TRUE(core::WriteFile(path, "MZ and much more"));
             EXPECT_TRUE(platform::SetModTime(path, was));
             return path;
         }},
        {"file rewritten, same length", false,
         [](const std::string& path) {
             core::Time was = platform::Lstat(path)->ModTime;
             EXPECT_TRUE(core::WriteFile(path, "ZM"));
             // The length stays at 2 bytes. The time is moved by 3 seconds explicitly, as two
             // writes in quick succession might get the same one.
             EXPECT_TRUE(platform::SetModTime(path, was + std::chrono::seconds(3)));
             return path;
         }},
    };
    struct way {
        const char* name;
        int undoDays;
        const char* mode;
    };
    // Three ways of deleting times six changes gives 18 cases, since each way must take its own
    // last look.
    for (const way w : {way{"held", 7, "permanent"}, way{"removed", 0, "permanent"},
                        way{"recycled", 7, "recycle"}}) {
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(w.name) + ": " + c.name);
            fsx::UndoDays = w.undoDays;
            // Provides the bin for the recycling round and drops a link left by the case before.
            installSeam(10240);
            // A path of its own for each pair, so that what one case leaves behind cannot disturb
            // the next.
            std::string rel = std::string(w.name) + "\\" + c.name;
            Item it;
            it.Path = c.folder ? vol_.MakeDir(rel) : vol_.WriteFile(rel, "MZ");
            if (c.folder) vol_.WriteFile(rel + "\\data.bin", "data");
            // Measured as a scan would do it, before the change is applied. This sets the time
            // that the later comparison needs.
            ASSERT_TRUE(sizeItem(core::Context::Background(), nullptr, it));
            it.Module = "junk";
            it.Actions = {"delete"};
            it.Recycle = true;
            std::string left = c.apply(it.Path);

            auto out = run({it}, "delete", w.mode);
            ASSERT_TRUE(out.Result);
            EXPECT_FALSE(out.Err);
            // The reason is the same for all changes and all ways of deleting, and nothing is put
            // into a hold.
            EXPECT_EQ(
                out.Result->Failed,
                std::vector<std::string>{it.Path + " \u2014 changed since the scan. Scan again"});
            EXPECT_EQ(out.Result->Items, 0);
            EXPECT_TRUE(out.Result->Undo.empty());
            EXPECT_TRUE(exists(left)) << left;
            EXPECT_TRUE(logHas("SKIPPED " + it.Path + ": changed since the scan. Scan again"));
        }
    }
}

// What may change since the scan: a folder's contents (caches change all the
// time), and anything of a file whose time the scan never measured but its
// kind.
TEST_F(ActionsTest, FolderContentsAndUnmeasuredFilesMayChange) {
    fsx::UndoDays = 7;
    Item cache;
    cache.Path = vol_.MakeDir("cache");
    vol_.WriteFile("cache\\old.bin", "old");
    ASSERT_TRUE(sizeItem(core::Context::Background(), nullptr, cache));
    vol_.WriteFile("cache\\new.bin", std::string(5000, 'n'));
    removeAll(vol_.Join("cache\\old.bin"));
    // Moves the folder's time by an hour on top of the changed contents. A folder is compared by
    // kind alone, so it may still be deleted.
    ASSERT_TRUE(platform::SetModTime(cache.Path, cache.Modified + std::chrono::hours(1)));
    cache.Recycle = true;

    // Claims 2 bytes where the file has 700. Without a measured time the length is not compared
    // either, so the item goes through.
    Item unmeasured = item("junk", vol_.WriteFile("report.bin", std::string(700, 'r')), 2);
    unmeasured.Recycle = true;
    // Confirms the condition this half of the test rests on.
    ASSERT_EQ(unmeasured.Modified, core::Time{});

    cache.Module = "junk";
    cache.Actions = {"delete"};
    auto out = run({cache, unmeasured}, "delete", "permanent");
    ASSERT_TRUE(out.Result);
    EXPECT_TRUE(out.Result->Failed.empty()) << out.Result->Failed.front();
    EXPECT_EQ(out.Result->Items, 2);
    EXPECT_FALSE(exists(cache.Path));
    EXPECT_FALSE(exists(unmeasured.Path));
}

// Truncation is judged by kind alone: a log that grew since the scan is
// emptied, a folder in the place of a log is refused and kept.
TEST_F(ActionsTest, TruncationJudgesOnlyTheKind) {
    // Writes a log of 3000 bytes and measures it, so the item carries a time and a length that
    // deleting would compare.
    auto logItem = [&](const std::string& rel) {
        Item it;
        it.Path = vol_.WriteFile(rel, std::string(3000, 'l'));
        EXPECT_TRUE(sizeItem(core::Context::Background(), nullptr, it));
        it.Module = "devservers";
        it.Actions = {"truncate"};
        return it;
    };
    Item grew = logItem("grew.log");
    // Both the length and the time now differ from the scan, which would stop a deletion but not a
    // truncation: logs are expected to grow.
    EXPECT_TRUE(core::WriteFile(grew.Path, std::string(8000, 'l')));
    ASSERT_TRUE(platform::SetModTime(grew.Path, grew.Modified + std::chrono::minutes(5)));
    Item swapped = logItem("swapped.log");
    removeAll(swapped.Path);
    // Writing a file below the old name puts a folder where the log was.
    std::string kept = vol_.WriteFile("swapped.log\\data.db", "data");

    auto out = run({grew, swapped}, "truncate");
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 1);
    // Counts the length found at the moment of truncation, 8000, not the 3000 from the scan.
    EXPECT_EQ(out.Result->Freed, 8000);
    EXPECT_EQ(out.Result->Failed, std::vector<std::string>{
                                      swapped.Path + " \u2014 changed since the scan. Scan again"});
    EXPECT_EQ(platform::Lstat(grew.Path)->Size, 0);
    EXPECT_EQ(testutil::ReadAll(kept), "data");
    // An item refused as changed counts as done here, unlike one the guard refuses in
    // TruncateFilesInPlace.
    EXPECT_EQ(job_.DoneItems.load(), 2);
}

// Copies of one path and of the folder around it: the folder is acted on
// once, everything else counts as gone with it.
TEST_F(ActionsTest, RepeatedPathsAreActedOnOnce) {
    fsx::UndoDays = 0;
    std::string file = vol_.WriteFile("dup\\a.bin", "aaaa");
    Item inner = item("junk", file, 4);
    Item folder = item("junk", vol_.Join("dup"), 4);
    folder.IsDir = true;
    std::vector<Item> items;
    // Odd places get the folder and even places the file, 250 of each, with a file in front.
    for (int i = 0; i < 500; ++i) items.push_back(i % 2 ? folder : inner);
    auto out = run(items, "delete", "permanent");
    ASSERT_TRUE(out.Result);
    EXPECT_TRUE(out.Result->Failed.empty()) << out.Result->Failed.front();
    // One folder is acted on; the other 499 entries are copies of it or lie inside it. All 500
    // count as done, and the total stays at the folder's 4 bytes.
    EXPECT_EQ(out.Result->Items, 1);
    EXPECT_EQ(out.Result->Paths, std::vector<std::string>{folder.Path});
    EXPECT_EQ(job_.DoneItems.load(), 500);
    EXPECT_EQ(job_.TotalBytes.load(), 4);
    EXPECT_FALSE(exists(folder.Path));
}
