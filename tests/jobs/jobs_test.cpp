#include "jobs/jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Waits until the job has left "running" (or 10 s passed).
void waitDone(const jobs::Job& job) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (job.State() == jobs::kRunning && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
    }
}

// Captures the manager's failure lines for one test.
class LogCapture {
  public:
    LogCapture() {
        jobs::SetLogWriter([this](const std::string& line) {
            std::lock_guard lock(mu_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { jobs::SetLogWriter(nullptr); }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }

  private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// A body that runs until its context ends and then returns an error.
jobs::Outcome untilCancelled(const core::Context& ctx, jobs::Job&) {
    ctx.Wait();
    return core::Error::New("stopped early");
}

TEST(Jobs, BodyWithNothingEndsDoneAtFullPercent) {
    jobs::Manager m;
    auto job = m.Start("scan:junk", "Junk scan", [](const core::Context&, jobs::Job& j) {
        j.SetPhase("Looking");
        return jobs::Outcome();
    });
    ASSERT_EQ(job->ID.size(), 12u);
    EXPECT_EQ(job->ID.find_first_not_of("0123456789abcdef"), std::string::npos);
    waitDone(*job);
    auto v = job->Snapshot(true);
    EXPECT_EQ(v.State, "done");
    EXPECT_EQ(v.Percent, 100);
    EXPECT_EQ(v.EtaMs, 0);
    EXPECT_FALSE(job->Result().has_value());
    auto j = v.ToJson();
    EXPECT_FALSE(j.contains("error"));
    EXPECT_FALSE(j.contains("stats"));
    EXPECT_FALSE(j.contains("log"));
    EXPECT_EQ(j.dump(),
              "{\"id\":\"" + job->ID +
                  "\",\"kind\":\"scan:junk\",\"title\":\"Junk scan\",\"state\":\"done\","
                  "\"phase\":\"Looking\",\"current\":\"\",\"files\":0,\"dirs\":0,\"bytes\":0,"
                  "\"errors\":0,\"totalBytes\":0,\"totalItems\":0,\"doneItems\":0,"
                  "\"percent\":100.0,\"elapsedMs\":" +
                  std::to_string(v.ElapsedMs) + ",\"etaMs\":0}");
}

TEST(Jobs, ResultAndErrorAreKeptForTheFailedJob) {
    jobs::Manager m;
    std::any hookResult;
    std::optional<core::Error> hookErr;
    m.OnFinish = [&](jobs::Job&, const std::any& r, const std::optional<core::Error>& e) {
        hookResult = r;
        hookErr = e;
    };
    auto job = m.Start("action:junk:delete", "Delete", [](const core::Context&, jobs::Job&) {
        return jobs::Outcome(std::any(42), core::Error::New("two items failed"));
    });
    waitDone(*job);
    auto v = job->Snapshot(false);
    EXPECT_EQ(v.State, "failed");
    EXPECT_EQ(v.Error, "two items failed");
    EXPECT_EQ(v.ToJson()["error"], "two items failed");
    EXPECT_EQ(std::any_cast<int>(job->Result()), 42);
    EXPECT_EQ(std::any_cast<int>(hookResult), 42);
    ASSERT_TRUE(hookErr);
    EXPECT_EQ(hookErr->Message(), "two items failed");
}

TEST(Jobs, CancelledBodyErrorIsNotShown) {
    jobs::Manager m;
    auto job = m.Start("space", "Map", untilCancelled);
    EXPECT_TRUE(m.Cancel(job->ID));
    waitDone(*job);
    auto v = job->Snapshot(false);
    EXPECT_EQ(v.State, "cancelled");
    EXPECT_EQ(v.Error, "");
    EXPECT_FALSE(v.ToJson().contains("error"));
    // Cancelling a finished job still finds it and changes nothing.
    EXPECT_TRUE(m.Cancel(job->ID));
    EXPECT_EQ(job->State(), "cancelled");
}

TEST(Jobs, ThrowingBodyBecomesInternalError) {
    LogCapture logs;
    jobs::Manager m;
    auto job =
        m.Start("scan:x", "Broken \"scan\"", [](const core::Context&, jobs::Job&) -> jobs::Outcome {
            throw std::runtime_error("index out of range");
        });
    waitDone(*job);
    EXPECT_EQ(job->State(), "failed");
    EXPECT_EQ(job->Snapshot(false).Error, "internal error: index out of range");
    auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("PANIC in job \"Broken \\\"scan\\\"\": index out of range\n"));
}

TEST(Jobs, HookRunsBeforeTheFinalStateAndItsFailureIsSwallowed) {
    LogCapture logs;
    jobs::Manager m;
    std::string stateInHook;
    m.OnFinish = [&](jobs::Job& j, const std::any&, const std::optional<core::Error>&) {
        stateInHook = j.State();
        throw std::runtime_error("history broke");
    };
    auto job = m.Start("compress", "Compress", [](const core::Context&, jobs::Job&) {
        return jobs::Outcome(std::any(std::string("ok")));
    });
    waitDone(*job);
    EXPECT_EQ(stateInHook, "running");
    EXPECT_EQ(job->State(), "done");
    EXPECT_EQ(std::any_cast<std::string>(job->Result()), "ok");
    auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("PANIC in OnFinish of \"Compress\": history broke\n"));
}

TEST(Jobs, PercentAndTimeLeft) {
    struct Case {
        const char* name;
        int64_t totalBytes, bytes, totalItems, doneItems;
        int64_t elapsedMs;
        double percent;
        int64_t eta;
    };
    const Case cases[] = {
        {"no totals", 0, 500, 0, 3, 2000, -1, -1},
        {"total, nothing done", 1000, 0, 0, 0, 2000, 0, -1},
        {"bytes past total", 1000, 1500, 0, 0, 2000, 100, 0},
        {"quarter of bytes", 1000, 250, 0, 0, 1000, 25, 3000},
        {"exactly 500 ms gives no estimate", 1000, 250, 0, 0, 500, 25, -1},
        {"501 ms gives one", 1000, 250, 0, 0, 501, 25, 1503},
        {"items when no byte total", 0, 999, 4, 1, 1000, 25, 3000},
        {"bytes win over items", 200, 50, 4, 3, 1000, 25, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::ManualClock clock(core::FromUnixSeconds(1'700'000'000));
        jobs::Manager m(clock);
        auto job = m.Start("space", "Map", untilCancelled);
        job->TotalBytes = c.totalBytes;
        job->Prog.Bytes = c.bytes;
        job->TotalItems = c.totalItems;
        job->DoneItems = c.doneItems;
        clock.Advance(std::chrono::milliseconds(c.elapsedMs));
        auto v = job->Snapshot(false);
        EXPECT_EQ(v.ElapsedMs, c.elapsedMs);
        EXPECT_DOUBLE_EQ(v.Percent, c.percent);
        EXPECT_EQ(v.EtaMs, c.eta);
        m.Cancel(job->ID);
        waitDone(*job);
    }
}

TEST(Jobs, LogKeepsTheLast400LinesAndStatsAreShown) {
    jobs::Manager m;
    std::latch ready(1), release(1);
    auto job = m.Start("scan:logs", "Logs", [&](const core::Context&, jobs::Job& j) {
        for (int i = 1; i <= 401; ++i) j.Logf("line %d of %s", i, "many");
        j.Stat("found", 3);
        j.Stat("biggest", "C:\\x");
        j.Prog.SetCurrent("C:\\Temp");
        ready.count_down();
        release.wait();
        return jobs::Outcome();
    });
    ready.wait();
    auto v = job->Snapshot(true);
    ASSERT_EQ(v.Log.size(), 400u);
    EXPECT_THAT(v.Log.front(), HasSubstr(" line 2 of many"));
    EXPECT_THAT(v.Log.back(), HasSubstr(" line 401 of many"));
    // "15:04:05 text"
    ASSERT_GE(v.Log.front().size(), 9u);
    EXPECT_EQ(v.Log.front()[2], ':');
    EXPECT_EQ(v.Log.front()[5], ':');
    EXPECT_EQ(v.Log.front()[8], ' ');
    EXPECT_EQ(v.Current, "C:\\Temp");
    auto j = v.ToJson();
    EXPECT_EQ(j["stats"].dump(), "{\"biggest\":\"C:\\\\x\",\"found\":3}");
    EXPECT_FALSE(job->Snapshot(false).ToJson().contains("log"));

    auto running = m.Running();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].ID, job->ID);
    EXPECT_TRUE(running[0].Log.empty());
    release.count_down();
    waitDone(*job);
    EXPECT_TRUE(m.Running().empty());
}

TEST(Jobs, UnknownIds) {
    jobs::Manager m;
    EXPECT_EQ(m.Get("000000000000"), nullptr);
    EXPECT_FALSE(m.Cancel("000000000000"));
}

TEST(Jobs, TableIsTrimmedToTheFinishedJobsStartedLast) {
    core::ManualClock clock(core::FromUnixSeconds(1'700'000'000));
    jobs::Manager m(clock);
    std::vector<std::shared_ptr<jobs::Job>> finished, running;
    for (int i = 0; i < 40; ++i) {
        clock.Advance(1s);
        finished.push_back(
            m.Start("scan", "f", [](const core::Context&, jobs::Job&) { return jobs::Outcome(); }));
    }
    for (auto& j : finished) waitDone(*j);
    for (int i = 0; i < 23; ++i) {
        clock.Advance(1s);
        running.push_back(m.Start("scan", "r", untilCancelled));
    }
    // 63 jobs: nothing is trimmed yet.
    EXPECT_NE(m.Get(finished[0]->ID), nullptr);
    clock.Advance(1s);
    running.push_back(m.Start("scan", "r", untilCancelled));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m.Get(finished[i]->ID), nullptr) << i;
    for (int i = 8; i < 40; ++i) EXPECT_NE(m.Get(finished[i]->ID), nullptr) << i;
    for (auto& j : running) EXPECT_NE(m.Get(j->ID), nullptr);
    m.CancelAll(5s);
    for (auto& j : running) EXPECT_EQ(j->State(), "cancelled");
}

TEST(Jobs, CancelAllGivesUpAfterTheTimeout) {
    jobs::Manager m;
    std::latch release(1);
    auto stubborn = m.Start("update", "Stubborn", [&](const core::Context&, jobs::Job&) {
        release.wait();
        return jobs::Outcome();
    });
    auto polite = m.Start("space", "Polite", untilCancelled);
    auto before = std::chrono::steady_clock::now();
    m.CancelAll(300ms);
    auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, 290ms);
    EXPECT_EQ(stubborn->State(), "running");
    EXPECT_EQ(polite->State(), "cancelled");
    release.count_down();
    waitDone(*stubborn);
    // It was cancelled while running, so it ends cancelled.
    EXPECT_EQ(stubborn->State(), "cancelled");
}

}  // namespace
