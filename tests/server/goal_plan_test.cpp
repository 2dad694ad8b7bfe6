// The planner: candidate groups, the plan on the tables of its examples,
// the suggestions, and the route and job over drives and scanners the test
// gives.
#include <gtest/gtest.h>

#include <atomic>

#include "api_fixture.h"
#include "jobs/jobs.h"
#include "platform/seam.h"
#include "server/goal.h"

namespace server {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

// Without a path the item lands on C:, so a test that is not about drives need not name one.
// Delete is its sole action unless the test changes it.
modules::Item item(std::string id, int64_t size, std::string risk = "safe", std::string path = "") {
    modules::Item i;
    i.ID = id;
    i.Path = path.empty() ? "C:\\x\\" + id : path;
    i.Size = size;
    i.Risk = std::move(risk);
    i.Actions = {"delete"};
    return i;
}

// The rank sets the place in the plan: a lower rank is used up first.
goalCand group(int rank, std::string module, std::string risk, std::vector<modules::Item> items) {
    goalCand c;
    c.Module = std::move(module);
    c.Action = "delete";
    c.Risk = std::move(risk);
    c.Title = c.Module + " title";
    c.Items = std::move(items);
    c.rank = rank;
    return c;
}

// The example: 5 GB needed with 2 GB of safe junk, 1 GB of app caches,
// 0.5 GB of old screenshots and a review group of 3, 0.8 and 0.2 GB.
std::vector<goalCand> example() {
    // The groups are listed last rank first and the review items out of size order, so the
    // expected plan comes out right only if goalPlan sorts both.
    return {group(3, "junk", "review",
                  {item("r02", kGiB / 5), item("r3", 3 * kGiB), item("r08", kGiB * 4 / 5)}),
            group(2, "screenshots", "review", {item("s", kGiB / 2)}),
            group(1, "appcache", "safe", {item("a", kGiB)}),
            group(0, "junk", "safe", {item("j1", kGiB), item("j2", kGiB)})};
}

// The first three groups give 2 + 1 + 0.5 = 3.5 GiB, which leaves 1.5 of the 5. The 0.8 item is
// too small, so the 3 GiB item is taken alone.
TEST(GoalPlan, TheExampleTakesOnlyTheLargeReviewItem) {
    auto [steps, planned] = goalPlan(example(), 5 * kGiB);
    ASSERT_EQ(steps.size(), 4u);
    std::vector<std::string> ids;
    for (const auto& s : steps) ids.push_back(s.ID);
    // An ID is made of module, risk and the step's position in the finished plan, so it depends on
    // the sorting too.
    EXPECT_EQ(ids, (std::vector<std::string>{"junk-safe-0", "appcache-safe-1",
                                             "screenshots-review-2", "junk-review-3"}));
    EXPECT_EQ(steps[3].IDs, std::vector<std::string>{"r3"});
    EXPECT_EQ(steps[3].Size, 3 * kGiB);
    EXPECT_EQ(steps[0].IDs, (std::vector<std::string>{"j1", "j2"}));
    // Items are taken whole, so the plan may pass the need: 6.5 GiB for 5.
    EXPECT_EQ(planned, 6 * kGiB + kGiB / 2);
    // The reply carries the number of IDs as count, and rank stays internal.
    EXPECT_EQ(
        core::EncodeJson(ToJson(steps[3])),
        "{\"id\":\"junk-review-3\",\"module\":\"junk\",\"action\":\"delete\",\"ids\":[\"r3\"],"
        "\"title\":\"junk "
        "title\",\"detail\":\"\",\"size\":3221225472,\"count\":1,\"risk\":\"review\"}");
}

TEST(GoalPlan, AmountsAtTheEdges) {
    struct Case {
        const char* name;
        int64_t need;
        std::vector<std::string> lastIDs;
        size_t steps;
        int64_t planned;
    };
    // The first three groups hold 3.5 GiB, and what is left of the need decides the review items.
    // For 7 GiB, 3.5 remain: r3 goes in and r08 covers the last 0.5. For 4 GiB, 0.5 remains: r02
    // with 0.2 is too small, and r08 is preferred to the larger r3. The expected sums repeat the
    // items' integer divisions, so both sides are cut the same way.
    const Case cases[] = {
        // 3.5 GB remain after the safe groups: no single item is enough.
        {"3.5 GB remaining",
         7 * kGiB,
         {"r3", "r08"},
         4,
         3 * kGiB + kGiB / 2 + 3 * kGiB + kGiB * 4 / 5},
        // Exactly the 3 GB item.
        {"3 GB remaining", 6 * kGiB + kGiB / 2, {"r3"}, 4, 6 * kGiB + kGiB / 2},
        // The whole review group fits.
        {"more than there is",
         100 * kGiB,
         {"r3", "r08", "r02"},
         4,
         3 * kGiB + kGiB / 2 + 3 * kGiB + kGiB * 4 / 5 + kGiB / 5},
        // The safe groups are enough: the later groups are not looked at.
        {"the safe groups reach it", 3 * kGiB, {"a"}, 2, 3 * kGiB},
        {"0.8 GB is the smallest that covers 0.5",
         4 * kGiB,
         {"r08"},
         4,
         3 * kGiB + kGiB / 2 + kGiB * 4 / 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [steps, planned] = goalPlan(example(), c.need);
        ASSERT_EQ(steps.size(), c.steps);
        // The order counts: within a step the largest item comes first, whatever order the group
        // listed them in.
        EXPECT_EQ(steps.back().IDs, c.lastIDs);
        EXPECT_EQ(planned, c.planned);
    }
}

TEST(GoalPlan, EqualRanksLargestGroupFirstAndEmptyPlans) {
    // Both groups have rank 3, so the larger total, 2 GiB against 1, goes first although it is
    // given last. The need of 100 GiB is out of reach, so both are taken in full.
    auto [steps, planned] = goalPlan({group(3, "junk", "review", {item("small", kGiB)}),
                                      group(3, "other", "review", {item("big", 2 * kGiB)})},
                                     100 * kGiB);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].ID, "other-review-0");
    EXPECT_EQ(steps[1].ID, "junk-review-1");
    EXPECT_EQ(planned, 3 * kGiB);
    // No candidates is not a failure: the plan is empty and frees 0 bytes.
    auto none = goalPlan({}, kGiB);
    EXPECT_TRUE(none.first.empty());
    EXPECT_EQ(none.second, 0);
    // Items of no size make no step.
    EXPECT_TRUE(goalPlan({group(0, "junk", "safe", {item("z", 0)})}, kGiB).first.empty());
}

TEST(GoalCandidates, WhichItemsEachGroupTakes) {
    goalReports reports;
    auto& junk = reports["junk"].Items;
    // Safe junk is taken whether or not Selected was set: this item leaves it alone and the next
    // one sets it.
    modules::Item unselected = item("unselected", 10);
    modules::Item recycle = item("recycle", 10);
    recycle.Recycle = true;
    recycle.Selected = true;
    modules::Item laterDelete = item("laterDelete", 10);
    // Delete is offered here but not first, and the item is left out: the first action decides.
    laterDelete.Actions = {"truncate", "delete"};
    modules::Item noAction = item("noAction", 10);
    noAction.Actions.clear();
    junk = {unselected,
            recycle,
            laterDelete,
            noAction,
            item("otherDrive", 10, "safe", "D:\\x"),
            item("bin", 10, "safe", "::RecycleBin"),
            item("keep", 10, "keep"),
            item("prot", 10, "protected"),
            item("review", 10, "review"),
            item("lower", 10, "safe", "c:\\lower")};
    // App caches give a safe group alone. The review item has no group to go to and is dropped.
    reports["appcache"].Items = {item("cache", 10), item("cacheReview", 10, "review")};
    // For the models both "info" and "review" are taken and "keep" is not. The dates are set
    // because this group is ordered by age.
    auto old = item("old", 10, "info");
    old.Modified = core::FromUnixSeconds(100);
    auto young = item("young", 10, "review");
    young.Modified = core::FromUnixSeconds(200);
    reports["aimodels"].Items = {young, old, item("keptModel", 10, "keep")};

    auto cands = goalCandidates(reports, "C:\\");
    // No screenshots report was given, so rank 2 is missing and the ranks run 0, 1, 3, 4.
    ASSERT_EQ(cands.size(), 4u);
    auto idsOf = [](const goalCand& c) {
        std::vector<std::string> out;
        for (const auto& i : c.Items) out.push_back(i.ID);
        return out;
    };
    EXPECT_EQ(cands[0].rank, 0);
    EXPECT_EQ(cands[0].Title, "Caches and temporary files");
    EXPECT_EQ(cands[0].Detail, "Apps rebuild these. The same items as a quick Clean up.");
    // The drive test ignores case, so c:\lower stays. The item on D:, the recycle bin's special
    // path and the "keep" and "protected" risks fall out.
    EXPECT_EQ(idsOf(cands[0]), (std::vector<std::string>{"unselected", "recycle", "lower"}));
    EXPECT_EQ(cands[1].rank, 1);
    EXPECT_EQ(cands[1].Title, "App caches");
    EXPECT_EQ(idsOf(cands[1]), std::vector<std::string>{"cache"});
    EXPECT_EQ(cands[2].rank, 3);
    EXPECT_EQ(cands[2].Title, "Old downloads, logs and leftovers");
    EXPECT_EQ(idsOf(cands[2]), std::vector<std::string>{"review"});
    EXPECT_EQ(cands[3].rank, 4);
    EXPECT_EQ(cands[3].Module, "aimodels");
    // The group as a whole is marked "review", even though one of its items is just "info".
    EXPECT_EQ(cands[3].Risk, "review");
    // The older model comes first, although the report lists the younger one first.
    EXPECT_EQ(idsOf(cands[3]), (std::vector<std::string>{"old", "young"}));
    EXPECT_TRUE(goalCandidates({}, "C:\\").empty());
}

// Drives C: (the user's home) and D: with the free space the test sets.
class GoalDrives : public APITest {
  protected:
    void SetUp() override {
        APITest::SetUp();
        auto seam = std::make_shared<platform::Seam>();
        seam->logical_drives = [] { return std::optional<uint32_t>((1u << 2) | (1u << 3)); };
        seam->drive_type = [](std::string_view) { return std::optional<uint32_t>(3); };
        // Free space is read at call time, so a test can set freeC_ or freeD_ after SetUp and
        // before its request.
        seam->disk_space = [this](std::string_view root) {
            platform::Seam::DiskSpaceFact f;
            f.Ok = true;
            f.Total = 500 * kGiB;
            f.Free = static_cast<uint64_t>(core::EqualFold(root, "C:\\") ? freeC_.load()
                                                                         : freeD_.load());
            return std::optional(f);
        };
        platform::SetSeamForTests(seam);
        SetGoalScannersForTests([this](std::string_view module) -> modules::Scanner {
            if (module == "appcache") return {};  // a module without a scanner is left out
            // The returned scanner runs after this call is over, so it needs its own copy of the
            // name and not the view.
            std::string m(module);
            return [this, m](const core::Context& ctx, jobs::Job&,
                             const modules::Env&) -> core::Result<modules::Report> {
                // The order of the calls is kept for the tests, which read the list once the job
                // has ended.
                scanned_.push_back(m);
                while (hold_ && !ctx.Done()) ctx.SleepFor(std::chrono::milliseconds(5));
                // A cancelled scan hands back the context's own error, so the job can end as
                // cancelled and not as a failed module.
                if (ctx.Done()) return core::Fail(*ctx.Err());
                // This failure is what fills "skipped" in the plan's result.
                if (m == "aimodels") return core::Fail("no models");
                modules::Report r;
                r.Module = m;
                // Junk gives 2 GiB safe and 1 GiB for review, so a plan can free 3 GiB at the
                // most. Other modules that get here report no items.
                if (m == "junk") r.Items = {item("j1", 2 * kGiB), item("j2", kGiB, "review")};
                return r;
            };
        });
    }
    void TearDown() override {
        // A scanner that is still waiting must be let out of its loop before the base class tears
        // down. The two hooks capture this, so they are cleared while the fixture still exists.
        hold_ = false;
        APITest::TearDown();
        SetGoalScannersForTests(nullptr);
        platform::SetSeamForTests(nullptr);
    }

    testutil::ScopedEnv sys_{"SystemDrive", "C:"};
    testutil::ScopedEnv home_{"USERPROFILE", "C:\\Users\\me"};
    // The OneDrive variables are unset so that an account on the machine running the tests cannot
    // add a "cloud" suggestion.
    testutil::ScopedEnv od1_{"OneDrive", std::nullopt};
    testutil::ScopedEnv od2_{"OneDriveConsumer", std::nullopt};
    testutil::ScopedEnv od3_{"OneDriveCommercial", std::nullopt};
    // These are atomic because a job runs on another thread while the test goes on.
    std::atomic<int64_t> freeC_{10 * kGiB};
    std::atomic<int64_t> freeD_{10 * kGiB};
    std::atomic<bool> hold_{false};
    std::vector<std::string> scanned_;
};

TEST_F(GoalDrives, AmountAndDriveErrors) {
    auto refused = [&](const core::Json& body) {
        return errorOf(call("POST", "/api/goal", core::EncodeJson(body)));
    };
    // 104857599 is one byte under 100 MiB, and 2199023255553 below is one byte over 2048 GiB.
    EXPECT_EQ(refused({{"root", "C:\\"}, {"bytes", 104857599}}),
              "enter an amount between 0.1 and 2048 GB");
    EXPECT_EQ(refused({{"root", "C:\\"}, {"bytes", 2199023255553LL}}),
              "enter an amount between 0.1 and 2048 GB");
    // The amount is valid here, so the refusal comes from the drive, which is not in the mask.
    EXPECT_EQ(refused({{"root", "Q:\\"}, {"bytes", kGiB}}), "that drive was not found");
    // Both limits are themselves allowed, and the drive may be written in lower case.
    for (int64_t ok : {104857600LL, 2199023255552LL}) {
        core::Json done = runJob("/api/goal", {{"root", "c:\\"}, {"bytes", ok}});
        EXPECT_EQ(done["job"]["state"], "done") << ok;
    }
}

TEST_F(GoalDrives, EnoughFreeNeedsNoScan) {
    freeC_ = 30 * kGiB;
    // An empty root plans for C:, which here is the system drive and also holds the home.
    core::Json done = runJob("/api/goal", {{"root", ""}, {"bytes", 20 * kGiB}});
    ASSERT_EQ(done["job"]["state"], "done") << done.dump();
    EXPECT_EQ(done["job"]["title"], "Planning space on C:");
    // 30 GiB free against 20 wanted gives a need of 0, not -10. The lists are empty arrays, and
    // "skipped" is absent when nothing was skipped.
    EXPECT_EQ(
        core::EncodeJson(done["result"]),
        "{\"root\":\"C:\\\\\",\"free\":32212254720,\"target\":21474836480,\"need\":0,\"planned\":0,"
        "\"reached\":true,\"steps\":[],\"suggestions\":[]}");
    EXPECT_TRUE(scanned_.empty());
}

TEST_F(GoalDrives, PlansFromTheScansAndSaysWhatWasSkipped) {
    freeD_ = 30 * kGiB;  // room on D:, and the home is on C:
    // 15 GiB wanted with 10 free leaves a need of 5. Junk has 3, so the goal is not reached.
    core::Json done = runJob("/api/goal", {{"root", "C:\\"}, {"bytes", 15 * kGiB}});
    ASSERT_EQ(done["job"]["state"], "done") << done.dump();
    const core::Json& r = done["result"];
    // The scans run in this fixed order. App caches are missing because the hook gave no scanner
    // for them.
    EXPECT_EQ(scanned_, (std::vector<std::string>{"junk", "aimodels", "screenshots"}));
    EXPECT_EQ(r["need"], 5 * kGiB);
    EXPECT_EQ(r["planned"], 3 * kGiB);
    EXPECT_EQ(r["reached"], false);
    ASSERT_EQ(r["steps"].size(), 2u);
    EXPECT_EQ(r["steps"][0]["id"], "junk-safe-0");
    EXPECT_EQ(r["steps"][1]["id"], "junk-review-1");
    // The failed scan is named by its title. A module without a scanner is not listed, nor is
    // screenshots, whose scan worked but found nothing.
    EXPECT_EQ(r["skipped"], core::Json::array({"AI models"}));
    std::vector<std::string> rooms;
    for (const auto& s : r["suggestions"]) rooms.push_back(s["room"]);
    // The shortfall adds "duplicates" and "similar", and "cloud" stays away because no OneDrive
    // folder is set.
    EXPECT_EQ(rooms, (std::vector<std::string>{"space", "move", "apps", "duplicates", "similar"}));
    EXPECT_EQ(r["suggestions"][0]["detail"],
              "The Space map shows what takes the most room on C:, so you can decide what to move "
              "or remove.");
    EXPECT_EQ(r["suggestions"][1]["detail"],
              "You have room on D: (30.0 GB free). Every file is copied and checked before "
              "anything changes.");
    // The scans' reports became the modules' latest.
    EXPECT_EQ(get("/api/report?module=junk")["items"].size(), 2u);
}

TEST_F(GoalDrives, SuggestionsTable) {
    struct Case {
        const char* name;
        int64_t freeD;
        const char* home;
        const char* oneDrive;
        bool short_;
        std::vector<std::string> rooms;
    };
    // "move" needs the home on the goal's drive and more than 20 GiB free on another one: exactly
    // 20 is not enough. "cloud" comes with a OneDrive folder and a plan that falls short.
    const Case cases[] = {
        {"reached: the first three",
         30 * kGiB,
         "C:\\Users\\me",
         "C:\\Users\\me\\OneDrive",
         false,
         {"space", "move", "apps"}},
        {"short, room on D:, OneDrive",
         30 * kGiB,
         "C:\\Users\\me",
         "C:\\Users\\me\\OneDrive",
         true,
         {"space", "move", "apps", "duplicates", "similar", "cloud"}},
        {"D: has exactly 20 GiB",
         20 * kGiB,
         "C:\\Users\\me",
         nullptr,
         true,
         {"space", "apps", "duplicates", "similar"}},
        {"the home is elsewhere",
         30 * kGiB,
         "D:\\Users\\me",
         nullptr,
         true,
         {"space", "apps", "duplicates", "similar"}},
    };
    for (const auto& c : cases) {
        freeD_ = c.freeD;
        // These cover the fixture's own values for one round and put them back at the end of it.
        testutil::ScopedEnv home("USERPROFILE", c.home);
        testutil::ScopedEnv od("OneDrive",
                               c.oneDrive ? std::optional<std::string>(c.oneDrive) : std::nullopt);
        std::vector<std::string> rooms;
        for (const auto& s : goalSuggestions("C:\\", c.short_)) rooms.push_back(s.Room);
        EXPECT_EQ(rooms, c.rooms) << c.name;
    }
}

TEST_F(GoalDrives, SecondRequestGetsTheRunningPlan) {
    // The scanner now waits until it is cancelled, so the first job is sure to be running when the
    // second request arrives. The 15 GiB asked for is above the 10 free: with enough space no scan
    // would start and nothing would wait.
    hold_ = true;
    std::string first = post("/api/goal", {{"root", "C:\\"}, {"bytes", 15 * kGiB}})["jobId"];
    std::string second = post("/api/goal", {{"root", "D:\\"}, {"bytes", 50 * kGiB}})["jobId"];
    // The second request names another drive and amount, yet gets the running job's ID and not an
    // error or a second job.
    EXPECT_EQ(first, second);
    post("/api/job/cancel", {{"id", first}});
    core::Json end = waitJob(first);
    EXPECT_EQ(end["job"]["state"], "cancelled");
    // A cancelled job leaves no half-made plan behind.
    EXPECT_TRUE(end["result"].is_null());
}

}  // namespace
}  // namespace server
