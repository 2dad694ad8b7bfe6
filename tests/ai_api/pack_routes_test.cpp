// The AI pack's routes: the status with this PC's rating and the offer
// kept for ten minutes, the install as one job with its history entry, the
// resume of a wanted pack, and the removal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/api/pack_routes.h"
#include "ai/pack.h"
#include "core/timeutil.h"
#include "jobs/jobs.h"
#include "server/api_fixture.h"
#include "update/update.h"
#include "webserver.h"

namespace ai::api {
namespace {

using ::testing::StartsWith;

// A clock the test moves by hand.
class StepClock : public core::Clock {
  public:
    // Gives back the same instant until a test adds to it, so the age of a kept offer is exact and
    // no test has to wait ten real minutes.
    core::Time Now() const override { return now; }
    core::Time now = core::Time{} + std::chrono::hours(24 * 365 * 50);
};

// The kept offer and the clock used to judge its age are reached through free functions, not
// through the server object, so they would carry over from one test to the next. The fixture
// therefore drops the offer before and after each test, and lends its own clock in between.
class PackRoutes : public server::APITest {
  protected:
    void SetUp() override {
        APITest::SetUp();
        ResetOfferForTests();
        SetOfferClockForTests(&clock);
    }
    void TearDown() override {
        // The clock is a member of this fixture, so its pointer must be taken back before the
        // fixture is destroyed, or later code would read a dead object.
        SetOfferClockForTests(nullptr);
        ResetOfferForTests();
        APITest::TearDown();
    }
    StepClock clock;
};

TEST_F(PackRoutes, AnUnreachableSiteGivesNoOfferAndIsAskedAgainOnlyAfterTenMinutes) {
    // Nothing is expected to listen on port 1 of this machine, so the connection fails without
    // leaving the PC.
    testutil::ScopedEnv closed("VELMARIND_AI_MANIFEST", "http://127.0.0.1:1/ai/pack.json");
    core::Json first = get("/api/ai/status");
    EXPECT_EQ(first["installed"], false);
    EXPECT_EQ(first["wanted"], false);
    EXPECT_TRUE(first["offer"].is_null());
    EXPECT_THAT(first.value("error", ""), StartsWith("couldn't reach Velmarind's website: "));
    // Only the presence of these fields is checked, since their values depend on the PC that runs
    // the test.
    for (const char* key : {"ram", "cores", "free", "rating", "note"}) {
        EXPECT_TRUE(first["pc"].contains(key)) << key;
    }

    // The answer is kept, failure and all, for ten minutes.
    testutil::WebServer web;
    int hits = 0;
    web.Srv().Get("/ai/pack.json", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.status = 404;
    });
    testutil::ScopedEnv reachable("VELMARIND_AI_MANIFEST", web.Base() + "/ai/pack.json");
    // Nine minutes in, the address already points at a live server, yet the old error comes back
    // and the server counts no request. A POST to the status doesn't force a fresh look either.
    // Two minutes more make eleven, past the limit, and the next call asks the server once.
    clock.now += std::chrono::minutes(9);
    EXPECT_EQ(post("/api/ai/status", core::Json::object())["error"], first["error"]);
    EXPECT_EQ(hits, 0);
    clock.now += std::chrono::minutes(2);
    EXPECT_EQ(get("/api/ai/status")["error"], "the AI pack is not available yet");
    EXPECT_EQ(hits, 1);
}

TEST(Rating, TheFirstRuleThatAppliesDecides) {
    constexpr uint64_t GiB = 1ULL << 30;
    struct Case {
        uint64_t ram;
        int cores;
        uint64_t free;
        std::string want;
    };
    // Eight cores and 16 GiB rate "great", but 1.5 GiB of free space turns the same PC into "no".
    // Below 8 GiB of memory or 4 cores the answer is "slow". A reading of 0 counts as unknown: it
    // doesn't fail a PC, though unknown memory with 8 cores gives "good" and not "great". The 15
    // GiB row shows that "great" starts below a full 16 GiB.
    const Case cases[] = {
        {16 * GiB, 4, 100 * GiB, "good"}, {16 * GiB, 8, 100 * GiB, "great"},
        {8 * GiB, 4, 100 * GiB, "good"},  {8 * GiB, 3, 100 * GiB, "slow"},
        {7 * GiB, 8, 100 * GiB, "slow"},  {16 * GiB, 8, GiB * 3 / 2, "no"},
        {3 * GiB, 8, GiB * 3 / 2, "no"},  {0, 8, 0, "good"},  // readings missing pass their tests
        {15 * GiB, 8, 0, "great"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rate(c.ram, c.cores, c.free).Rating, c.want)
            << c.ram << " " << c.cores << " " << c.free;
    }
    // Both memory and free space are too low here, and the note speaks of memory, which shows that
    // the memory rule comes before the one for the drive.
    EXPECT_EQ(rate(3 * GiB, 8, GiB).Note,
              "This PC has less than 4 GB of memory, which is not enough for the local AI.");
    EXPECT_EQ(rate(16 * GiB, 8, GiB).Note,
              "The local AI needs about 2 GB of free space on the drive Velmarind uses. Free up "
              "some space first.");
    EXPECT_EQ(rate(8 * GiB, 2, 0).Note,
              "It will work, but answers will be slow. Close other programs while you use it.");
    EXPECT_EQ(rate(16 * GiB, 8, 0).Note, "Runs fast on this PC.");
    EXPECT_EQ(rate(8 * GiB, 4, 0).Note, "Runs well on this PC.");
}

class FakePackRoutes : public PackRoutes {
  protected:
    // Members are constructed before SetUp runs, so the variable is already set when the base
    // fixture prepares the server.
    testutil::ScopedEnv fake{"VELMARIND_FAKE_AI", "1"};
};

TEST_F(FakePackRoutes, TwoInstallsAreOneJobWithOneHistoryEntry) {
    core::Json a = post("/api/ai/install", core::Json::object());
    // Sent without waiting for the first job, so the second request has to be answered with the id
    // of the job already there.
    core::Json b = post("/api/ai/install", core::Json::object());
    ASSERT_TRUE(a.contains("jobId")) << a.dump();
    EXPECT_EQ(a["jobId"], b["jobId"]);
    core::Json done = waitJob(a["jobId"]);
    EXPECT_EQ(done["job"]["state"], "done") << done.dump();
    EXPECT_EQ(done["job"]["title"], "Downloading the AI pack");
    // The size is 1 GiB, 1 << 30 bytes.
    EXPECT_EQ(done["result"], (core::Json{{"version", "test"}, {"size", 1073741824}}));
    core::Json history = get("/api/history");
    // Every entry of the module is collected, not just the first, so a second entry for the same
    // install would make the comparison fail.
    std::vector<std::string> summaries;
    for (const auto& e : history) {
        if (e.value("module", "") == "ai") {
            EXPECT_EQ(e.value("action", ""), "install");
            summaries.push_back(e.value("summary", ""));
        }
    }
    EXPECT_EQ(summaries, std::vector<std::string>{"Local AI pack installed (test)"})
        << history.dump();
}

TEST_F(PackRoutes, AWantedPackIsResumedAndRemovalClearsEverything) {
    ResumeAIPack(*srv);
    EXPECT_TRUE(srv->Jobs().Running().empty()) << "nothing was asked for";
    // Records the wish without starting an install, the state in which a resume has something to
    // do.
    ai::MarkWanted();
    core::Json st = get("/api/ai/status");
    EXPECT_EQ(st["wanted"], true);
    EXPECT_EQ(st["installed"], false);

    // The list is held back, so the resumed install is seen running.
    testutil::WebServer web;
    // The first latch tells the test that the job has reached the server, the second keeps the
    // handler from answering. Between the two the job can't finish, so the list of running jobs
    // can be read without a race.
    testutil::Latch asked(1), release(1);
    web.Srv().Get("/ai/pack.json", [&](const httplib::Request&, httplib::Response& res) {
        asked.count_down();
        release.wait();
        res.status = 404;
    });
    testutil::ScopedEnv list("VELMARIND_AI_MANIFEST", web.Base() + "/ai/pack.json");
    ResumeAIPack(*srv);
    asked.wait();
    auto running = srv->Jobs().Running();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].Kind, "ai-install");
    // The kind names the job as an install, while the title differs from the "Downloading the AI
    // pack" of an install asked for through the route.
    EXPECT_EQ(running[0].Title, "Finishing the AI pack download");
    release.count_down();
    core::Json done = waitJob(running[0].ID);
    EXPECT_EQ(done["job"]["error"], "the AI pack is not available yet");
    EXPECT_EQ(get("/api/ai/status")["wanted"], true) << "a failed install keeps the wish";

    // Removal succeeds although no pack was ever installed, and it takes back the wish that the
    // failed install had kept.
    EXPECT_EQ(post("/api/ai/remove", core::Json::object())["ok"], true);
    st = get("/api/ai/status");
    EXPECT_EQ(st["wanted"], false);
    EXPECT_EQ(st["installed"], false);
    // Warming up answers ok even when there is no pack.
    EXPECT_EQ(post("/api/ai/warm", core::Json::object())["ok"], true);
}

}  // namespace
}  // namespace ai::api
