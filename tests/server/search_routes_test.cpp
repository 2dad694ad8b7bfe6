// The file index's routes and its build job over a fixture folder that the
// drive list gives as the only root (no drive, so the home folder).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "api_fixture.h"
#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "platform/seam.h"
#include "server/search.h"

namespace server {
namespace {

namespace fs = std::filesystem;

// Builds the file index over a small fixture folder through the HTTP routes and reads it back
// through search, cancel, resume and clear. The fixture swaps in its own store and a platform
// seam, and points USERPROFILE at the folder, so that a walk has one known root of ten entries. A
// test starts a build as a job, waits for it and compares the replies with those ten. To catch a
// build halfway, the seam parks the walk in one folder until the shared gate opens.
bool exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(core::PathFromUtf8(p), ec);
}

class SearchRoutes : public APITest {
  protected:
    // The seam reports a drive mask of 0, so no drive letter becomes a root and the walk falls
    // back to the home folder. The store lives under the test's own home, where the tests look for
    // its checkpoint files.
    void SetUp() override {
        APITest::SetUp();
        setSearchStoreForTests(std::make_shared<search::Store>(home.Join("search")));
        seam = std::make_shared<platform::Seam>();
        seam->logical_drives = [] { return std::optional<uint32_t>(0); };
        platform::SetSeamForTests(seam);
        for (const char* f : {"A\\Report.PDF", "A\\reports.pdf", "B\\old-report.pdf", "C\\c.txt"}) {
            files.WriteFile(f, "data");
        }
        files.WriteFile("B\\hold\\inside.txt", "x");
    }
    void TearDown() override {
        // The gate opens first: a walk still parked in B\hold could not end while the base fixture
        // is torn down. This also runs after a test that has opened the gate itself.
        gate->count_down();
        APITest::TearDown();
        platform::SetSeamForTests(nullptr);
        setSearchStoreForTests(nullptr);
    }
    // Listing B\hold waits until the test lets it go.
    void holdTheWalk() {
        // This changes the seam object that SetUp has already handed over, so call it before
        // starting the build whose walk should stop. The lambda keeps its own reference to the
        // gate and a copy of the path, and leaves the entry list untouched.
        seam->dir_entries = [hold = files.Join("B\\hold"), gate = gate](std::string_view d, auto&) {
            if (core::EqualFold(d, hold)) gate->wait();
        };
    }
    core::Json build() {
        core::Json started = post("/api/search/build", core::Json::object());
        // EXPECT, because a function that returns a value cannot use ASSERT. The reply is printed,
        // since a refused build names its reason there.
        EXPECT_TRUE(started.contains("jobId")) << started.dump();
        return waitJob(started.value("jobId", ""));
    }
    // The query goes into the URL unescaped, so pass only plain names. Call it after a build:
    // before one the reply has no results member.
    std::vector<std::string> found(const std::string& q) {
        std::vector<std::string> out;
        const core::Json reply = get("/api/search?q=" + q);
        for (const auto& r : reply["results"]) out.push_back(r["path"]);
        return out;
    }

    testutil::TempDir files;
    // Declared after files, whose path it needs; it is also destroyed first, so the variable goes
    // back before the folder does.
    testutil::ScopedEnv profile{"USERPROFILE", files.Path()};
    std::shared_ptr<platform::Seam> seam;
    std::shared_ptr<testutil::Latch> gate = std::make_shared<testutil::Latch>(1);
};

TEST_F(SearchRoutes, BeforeAnyBuildOnlyIndexedFalse) {
    Response w = call("GET", "/api/search?q=report");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(json(w), core::Json({{"indexed", false}}));
}

TEST_F(SearchRoutes, ABuildIsSearchedWithItsFilters) {
    core::Json done = build();
    EXPECT_EQ(done["job"]["state"], "done") << done.dump();
    EXPECT_EQ(done["job"]["kind"], "search-index");
    EXPECT_EQ(done["job"]["title"], "Indexing your files");
    EXPECT_EQ(done["job"]["phase"], "Reading file names");
    const core::Json& result = done["result"];
    // The root, A, B, C, B\hold and five files.
    EXPECT_EQ(result["entries"], 10);
    EXPECT_THAT(result.value("took", ""), ::testing::MatchesRegex("\\d+s"));
    EXPECT_FALSE(result.contains("skipped"));

    // The query matches anywhere in a name and in any case: Report.PDF, reports.pdf and
    // old-report.pdf make 3. A minSize that is no number and an empty days leave the result
    // unfiltered instead of failing the request.
    core::Json got = get("/api/search?q=report&minSize=lots&days=");
    EXPECT_EQ(got["indexed"], true);
    EXPECT_EQ(got["total"], 3);
    EXPECT_EQ(got["entries"], 10);
    EXPECT_EQ(got["roots"], core::Json::array({files.Path()}));
    EXPECT_TRUE(core::ParseRFC3339(got.value("built", "")));
    ASSERT_EQ(got["results"].size(), 3u);
    // Size 4 is the length of "data". The modification time differs on each run, so it is copied
    // from the reply and not really compared.
    EXPECT_EQ(got["results"][0], core::Json({{"name", "Report.PDF"},
                                             {"path", files.Join("A\\Report.PDF")},
                                             {"dir", false},
                                             {"size", 4},
                                             {"mod", got["results"][0]["mod"]},
                                             {"kind", "doc"}}));
    EXPECT_THAT(found("c.txt"), ::testing::ElementsAre(files.Join("C\\c.txt")));
    // The matching files hold 4 bytes each, so a minimum of 5 leaves none.
    EXPECT_EQ(get("/api/search?q=report&minSize=5")["total"], 0);
    EXPECT_EQ(get("/api/search?q=report&kind=image")["results"], core::Json::array());
    EXPECT_EQ(post("/api/search", core::Json::object())["indexed"], true);
}

TEST_F(SearchRoutes, ASecondBuildWhileOneRunsIsRefused) {
    holdTheWalk();
    // The held walk keeps this job running, so the next two attempts, by route and by direct call,
    // surely meet a build in progress.
    core::Json first = post("/api/search/build", core::Json::object());
    ASSERT_TRUE(first.contains("jobId"));
    Response second = call("POST", "/api/search/build", "{}");
    EXPECT_EQ(errorOf(second), "the index is already being built");
    EXPECT_FALSE(startIndexJob(*srv, "Automatic: "));
    gate->count_down();
    EXPECT_EQ(waitJob(first["jobId"])["job"]["state"], "done");
    // The refusal must end with the job, or no index could be built again.
    EXPECT_EQ(build()["job"]["state"], "done");
}

TEST_F(SearchRoutes, TitlesTellAResumeAndTheCaller) {
    struct Case {
        const char* partial;  // nullptr: no checkpoint
        const char* prefix;
        const char* want;
    };
    const Case cases[] = {
        {nullptr, "", "Indexing your files"},
        {R"({"entries":0,"done":0,"chunks":3})", "", "Indexing your files"},
        {R"({"entries":7,"done":1,"chunks":3})", "", "Resuming the file index"},
        {nullptr, "Automatic: ", "Automatic: Indexing your files"},
    };
    for (const auto& c : cases) {
        if (c.partial) {
            ASSERT_TRUE(core::WriteFile(home.Join("search\\index.partial.json"), c.partial));
        }
        auto job = startIndexJob(*srv, c.prefix);
        ASSERT_TRUE(job) << job.error().Message();
        EXPECT_EQ((*job)->Title, c.want);
        // A build is refused while another runs, so each job must end before the next case. The
        // last case also expects that no checkpoint is left over.
        waitJob((*job)->ID);
    }
}

TEST_F(SearchRoutes, ACancelledBuildResumesAndHoldsEachPathOnce) {
    holdTheWalk();
    core::Json started = post("/api/search/build", core::Json::object());
    const std::string id = started.value("jobId", "");
    // Wait until the walk sits in B\hold, then cancel.
    for (int i = 0; i < 500; ++i) {
        core::Json j = get("/api/job?id=" + id);
        // Polls for at most 500 × 10 ms, 5 seconds, until the third chunk is reported.
        if (j["job"].contains("stats") && j["job"]["stats"].value("chunk", 0) >= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(post("/api/job/cancel", {{"id", id}})["ok"], true);
    // The gate is still shut here, so the job has to reach its cancelled state while the listing
    // of B\hold is held.
    EXPECT_EQ(waitJob(id)["job"]["state"], "cancelled");
    gate->count_down();
    ASSERT_TRUE(exists(home.Join("search\\index.partial.gob.gz")));

    core::Json again = build();
    EXPECT_EQ(again["job"]["title"], "Resuming the file index");
    EXPECT_EQ(again["job"]["state"], "done") << again.dump();
    // The root and A with its two files were kept by the checkpoint.
    EXPECT_EQ(again["job"]["stats"]["resumed"], 4);
    EXPECT_EQ(again["result"]["entries"], 10);
    // ElementsAre with one path fails on a duplicate as well as on a loss. Report.PDF is left out
    // because its name is also part of old-report.pdf and would find two.
    for (const char* f :
         {"A\\reports.pdf", "B\\old-report.pdf", "B\\hold\\inside.txt", "C\\c.txt"}) {
        EXPECT_THAT(found(core::ToLower(core::BaseName(f))), ::testing::ElementsAre(files.Join(f)));
    }
    EXPECT_FALSE(exists(home.Join("search\\index.partial.json")));
}

TEST_F(SearchRoutes, ClearForgetsTheIndexAndRemovesItsFiles) {
    ASSERT_EQ(build()["job"]["state"], "done");
    ASSERT_TRUE(exists(home.Join("search\\index.gob.gz")));
    // Written by hand, because a finished build leaves no checkpoint for the clear to remove.
    core::WriteFile(home.Join("search\\index.partial.json"), R"({"entries":3})");
    EXPECT_EQ(post("/api/search/clear", core::Json::object()), core::Json({{"ok", true}}));
    EXPECT_EQ(get("/api/search?q=report"), core::Json({{"indexed", false}}));
    EXPECT_FALSE(exists(home.Join("search\\index.gob.gz")));
    EXPECT_FALSE(exists(home.Join("search\\index.partial.json")));
    // Only the search answers GET.
    EXPECT_EQ(call("GET", "/api/search/clear").status, 405);
    EXPECT_EQ(call("GET", "/api/search/build").status, 405);
}

TEST_F(SearchRoutes, ABuildCancelledBeforeItsTurnLetsTheNextOneStart) {
    // Every running slot taken: the build waits for a turn.
    testutil::Latch busy(1);
    std::vector<std::string> blockers;
    for (size_t i = 0; i < jobs::kMaxRunning; ++i) {
        blockers.push_back(srv->Jobs()
                               .Start("test-busy", "busy",
                                      [&busy](const core::Context&, jobs::Job&) {
                                          busy.wait();
                                          return jobs::Outcome();
                                      })
                               ->ID);
    }
    auto waiting = startIndexJob(*srv, "");
    ASSERT_TRUE(waiting);
    // The job is cancelled before its body has run, so the mark that a build is under way cannot
    // be cleared by the body alone.
    EXPECT_TRUE(srv->Jobs().Cancel((*waiting)->ID));
    EXPECT_EQ(waitJob((*waiting)->ID)["job"]["state"], "cancelled");
    auto next = startIndexJob(*srv, "");
    // No ASSERT here: leaving early would destroy busy while the blocking jobs still wait on it.
    // For the same reason they are waited for below.
    EXPECT_TRUE(next) << (next ? "" : next.error().Message());
    busy.count_down();
    for (const auto& b : blockers) waitJob(b);
    if (next) waitJob((*next)->ID);
}

}  // namespace
}  // namespace server
