/*
 * Runs real job bodies on a jobs::Manager and checks what callers can see of them: state,
 * snapshot, JSON, result, log and the OnFinish hook. A test starts one or more bodies, holds them
 * back with latches, gates or their context where it needs them to stay running, then lets them go
 * and polls with waitDone before it checks the end state. Bodies run at the same time as the test,
 * so data they share with it goes through a mutex, an atomic or a latch, or is read after
 * waitDone. Where times matter, a manual clock takes the place of the real one.
 */
#include "jobs/jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testutil.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Waits until the job has left "running" (or 10 s passed).
void waitDone(const jobs::Job& job) {
    // The limit keeps a job that never ends from hanging the run. Nothing is returned on time-out,
    // so the caller's own state check afterwards is what reports it.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (job.State() == jobs::kRunning && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
    }
}

// Captures the manager's failure lines for one test.
class LogCapture {
  public:
    // The writer keeps a bare pointer to this object and is called while jobs run, hence the lock.
    // Tests declare the capture before the manager, so the manager is destroyed first.
    LogCapture() {
        jobs::SetLogWriter([this](const std::string& line) {
            std::lock_guard lock(mu_);
            lines_.push_back(line);
        });
    }
    // Has to happen before the members go, because the installed lambda still points at them.
    ~LogCapture() { jobs::SetLogWriter(nullptr); }
    // Hands out a copy made under the lock, so the caller can read it while a job may still add
    // lines.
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
    // Blocks until the context ends, so a job with this body stays running until Cancel or
    // CancelAll reaches it. A test that uses it has to cancel it.
    ctx.Wait();
    return core::Error::New("stopped early");
}

TEST(Jobs, BodyWithNothingEndsDoneAtFullPercent) {
    jobs::Manager m;
    auto job = m.Start("scan:junk", "Junk scan", [](const core::Context&, jobs::Job& j) {
        j.SetPhase("Looking");
        return jobs::Outcome();
    });
    // IDs are 12 lowercase hexadecimal digits.
    ASSERT_EQ(job->ID.size(), 12u);
    EXPECT_EQ(job->ID.find_first_not_of("0123456789abcdef"), std::string::npos);
    waitDone(*job);
    auto v = job->Snapshot(true);
    EXPECT_EQ(v.State, "done");
    // The body set no totals, which would read -1 while running. The done state alone makes this
    // 100, with 0 ms left.
    EXPECT_EQ(v.Percent, 100);
    EXPECT_EQ(v.EtaMs, 0);
    EXPECT_FALSE(job->Result().has_value());
    auto j = v.ToJson();
    // Empty parts are left out of the JSON rather than written empty. The log was asked for with
    // Snapshot(true), but the body logged nothing.
    EXPECT_FALSE(j.contains("error"));
    EXPECT_FALSE(j.contains("stats"));
    EXPECT_FALSE(j.contains("log"));
    // Comparing the whole text pins the order of the keys and the form of the numbers, such as
    // 100.0. The elapsed time comes from the same snapshot because it differs from run to run.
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
    // Set before Start, so the hook is in place however quickly the body ends. It runs before the
    // final state is set, so both variables are filled once waitDone sees the end.
    m.OnFinish = [&](jobs::Job&, const std::any& r, const std::optional<core::Error>& e) {
        hookResult = r;
        hookErr = e;
    };
    auto job = m.Start("action:junk:delete", "Delete", [](const core::Context&, jobs::Job&) {
        // An outcome can carry a result and an error together. The error makes the job failed, and
        // the partial result is still kept and passed to the hook.
        return jobs::Outcome(std::any(42), core::Error::New("two items failed"));
    });
    waitDone(*job);
    auto v = job->Snapshot(false);
    EXPECT_EQ(v.State, "failed");
    EXPECT_EQ(v.Error, "two items failed");
    EXPECT_EQ(v.ToJson()["error"], "two items failed");
    // any_cast throws when the value is missing or of another type, so this checks the stored type
    // as well as the number.
    EXPECT_EQ(std::any_cast<int>(job->Result()), 42);
    EXPECT_EQ(std::any_cast<int>(hookResult), 42);
    ASSERT_TRUE(hookErr);
    EXPECT_EQ(hookErr->Message(), "two items failed");
}

TEST(Jobs, BodiesReturnInEveryForm) {
    jobs::Manager m;
    // The three lambdas name Outcome as their return type, so a status, a failure and a bare
    // std::any are each converted by the return statement.
    auto ok = m.Start("a", "ok",
                      [](const core::Context&, jobs::Job&) -> jobs::Outcome { return core::Ok(); });
    auto fail = m.Start("a", "fail", [](const core::Context&, jobs::Job&) -> jobs::Outcome {
        return core::Fail("nothing to scan");
    });
    auto value = m.Start("a", "value", [](const core::Context&, jobs::Job&) -> jobs::Outcome {
        return std::any(std::string("report"));
    });
    for (auto* j : {&ok, &fail, &value}) waitDone(**j);
    EXPECT_EQ(ok->State(), "done");
    EXPECT_EQ(fail->State(), "failed");
    EXPECT_EQ(fail->Snapshot(false).Error, "nothing to scan");
    EXPECT_EQ(std::any_cast<std::string>(value->Result()), "report");
}

TEST(Jobs, CancelledBodyErrorIsNotShown) {
    jobs::Manager m;
    auto job = m.Start("space", "Map", untilCancelled);
    EXPECT_TRUE(m.Cancel(job->ID));
    waitDone(*job);
    auto v = job->Snapshot(false);
    EXPECT_EQ(v.State, "cancelled");
    // The body returned "stopped early", but a cancelled job shows no error text in its view or
    // its JSON.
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
            // The manager catches this exception and turns it into a failed job whose error is
            // "internal error: " followed by the exception's text.
            throw std::runtime_error("index out of range");
        });
    waitDone(*job);
    EXPECT_EQ(job->State(), "failed");
    EXPECT_EQ(job->Snapshot(false).Error, "internal error: index out of range");
    auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The title is quoted with its inner quotes escaped. Only the first line is compared, since
    // what follows the line break is not fixed here.
    EXPECT_THAT(lines[0], StartsWith("PANIC in job \"Broken \\\"scan\\\"\": index out of range\n"));
}

TEST(Jobs, HookRunsBeforeTheFinalStateAndItsFailureIsSwallowed) {
    LogCapture logs;
    jobs::Manager m;
    std::string stateInHook;
    m.OnFinish = [&](jobs::Job& j, const std::any&, const std::optional<core::Error>&) {
        stateInHook = j.State();
        // Thrown after the state has been noted. The job still ends done with its result, and the
        // failure shows up as one log line.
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

// The hook learns the manager's own decision: a body that stops with a
// deadline of its own (a time-out inside the work) has failed; only a job
// whose context was cancelled is cancelled, whatever its error says.
TEST(Jobs, HookSeesTheFinalStateTheManagerDecided) {
    jobs::Manager m;
    // The four jobs may end at the same moment on different threads, so writes to the map need a
    // lock.
    std::mutex mu;
    std::map<std::string, std::string> seen;
    m.OnFinish = [&](jobs::Job& j, const std::any&, const std::optional<core::Error>&) {
        std::lock_guard lock(mu);
        // State() still reads "running" inside the hook, so the decided outcome has to be asked
        // for with FinalState().
        seen[j.Title] = j.FinalState();
    };
    auto timedOut = m.Start("a", "timed out", [](const core::Context&, jobs::Job&) {
        return jobs::Outcome(core::ErrDeadlineExceeded());
    });
    auto saysCancelled = m.Start("a", "says cancelled", [](const core::Context&, jobs::Job&) {
        return jobs::Outcome(core::ErrCanceled());
    });
    auto done =
        m.Start("a", "done", [](const core::Context&, jobs::Job&) { return jobs::Outcome(); });
    auto cancelled = m.Start("a", "cancelled", untilCancelled);
    // Empty until the outcome is decided. This cannot race, because the body waits for the cancel
    // on the next line.
    EXPECT_EQ(cancelled->FinalState(), "");
    ASSERT_TRUE(m.Cancel(cancelled->ID));
    for (auto* j : {&timedOut, &saysCancelled, &done, &cancelled}) waitDone(**j);
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"timed out", "failed"},
                                                        {"says cancelled", "failed"},
                                                        {"done", "done"},
                                                        {"cancelled", "cancelled"}}));
    EXPECT_EQ(timedOut->State(), "failed");
}

TEST(Jobs, PercentAndTimeLeft) {
    // The expected percent and eta use -1 for "not known", which differs from 0.
    struct Case {
        const char* name;
        int64_t totalBytes, bytes, totalItems, doneItems;
        int64_t elapsedMs;
        double percent;
        int64_t eta;
    };
    // The estimate scales elapsed time by what is left: 250 of 1000 bytes after 1000 ms leaves
    // 750, so 1000 * 750 / 250 = 3000 ms, and 501 ms gives 1503. With nothing done there is no
    // rate, and at 500 ms or less no estimate is made. In the last row the bytes give 50 / 200 =
    // 25 percent, while the items would give 75.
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
        // Time moves only through Advance, so the elapsed time is exact. The clock is declared
        // before the manager so that it outlives it.
        core::ManualClock clock(core::FromUnixSeconds(1'700'000'000));
        jobs::Manager m(clock);
        // The job has to be still running when the snapshot is taken, since a done job reads 100
        // percent and 0 ms left whatever its counters say.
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
        // Without the cancel the body would never end and waitDone would use up its whole limit.
        m.Cancel(job->ID);
        waitDone(*job);
    }
}

TEST(Jobs, LogKeepsTheLast400LinesAndStatsAreShown) {
    jobs::Manager m;
    // "ready" tells the test that the body has written everything; "release" keeps the job running
    // while the test looks at it.
    testutil::Latch ready(1), release(1);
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
    // The time takes eight characters and a space follows, so the colons stand at 2 and 5 and the
    // space at 8. The size check above makes these indexes valid.
    EXPECT_EQ(v.Log.front()[2], ':');
    EXPECT_EQ(v.Log.front()[5], ':');
    EXPECT_EQ(v.Log.front()[8], ' ');
    EXPECT_EQ(v.Current, "C:\\Temp");
    auto j = v.ToJson();
    // Keys come out sorted, not in the order they were set, and a stat keeps its type: text is
    // quoted and escaped, a number is not.
    EXPECT_EQ(j["stats"].dump(), "{\"biggest\":\"C:\\\\x\",\"found\":3}");
    EXPECT_FALSE(job->Snapshot(false).ToJson().contains("log"));

    auto running = m.Running();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].ID, job->ID);
    // Views from Running() come without the log, though this job has 400 lines.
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
        // One second between starts gives each job its own start time, so which ones count as
        // started last is beyond doubt.
        clock.Advance(1s);
        finished.push_back(
            m.Start("scan", "f", [](const core::Context&, jobs::Job&) { return jobs::Outcome(); }));
    }
    // Trimming takes finished jobs, so all 40 must have ended before the table fills up.
    for (auto& j : finished) waitDone(*j);
    for (int i = 0; i < 23; ++i) {
        clock.Advance(1s);
        running.push_back(m.Start("scan", "r", untilCancelled));
    }
    // 63 jobs: nothing is trimmed yet.
    EXPECT_NE(m.Get(finished[0]->ID), nullptr);
    // The 64th job sets off the trimming: the 8 oldest finished jobs go, which leaves 32 finished
    // ones beside the 24 running. Running jobs stay however old they are.
    clock.Advance(1s);
    running.push_back(m.Start("scan", "r", untilCancelled));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m.Get(finished[i]->ID), nullptr) << i;
    for (int i = 8; i < 40; ++i) EXPECT_NE(m.Get(finished[i]->ID), nullptr) << i;
    for (auto& j : running) EXPECT_NE(m.Get(j->ID), nullptr);
    // CancelAll waits for the jobs to end, so their states can be read straight afterwards.
    m.CancelAll(5s);
    for (auto& j : running) EXPECT_EQ(j->State(), "cancelled");
}

TEST(Jobs, CancelAllGivesUpAfterTheTimeout) {
    jobs::Manager m;
    testutil::Latch release(1);
    auto stubborn = m.Start("update", "Stubborn", [&](const core::Context&, jobs::Job&) {
        // Ignores its context, so cancelling alone cannot end this body.
        release.wait();
        return jobs::Outcome();
    });
    auto polite = m.Start("space", "Polite", untilCancelled);
    auto before = std::chrono::steady_clock::now();
    m.CancelAll(300ms);
    auto took = std::chrono::steady_clock::now() - before;
    // The full 300 ms are waited because of the stubborn job. The 10 ms of slack allow for coarse
    // timers.
    EXPECT_GE(took, 290ms);
    // A cancelled job goes on reading "running" until its body returns.
    EXPECT_EQ(stubborn->State(), "running");
    EXPECT_EQ(polite->State(), "cancelled");
    release.count_down();
    waitDone(*stubborn);
    // It was cancelled while running, so it ends cancelled.
    EXPECT_EQ(stubborn->State(), "cancelled");
}

// Bodies that each wait for their own release (or their cancellation) and
// note the order in which they began.
class Gates {
  public:
    // Atomics can be neither copied nor moved, so the vector is built at its final size and the
    // flags are set in place.
    explicit Gates(size_t n) : open_(n) {
        for (auto& o : open_) o = false;
    }
    ~Gates() { openAll(); }

    // Makes the body for gate i, which must be below the size given to the constructor. It returns
    // the same empty outcome whether it was let go or cancelled, so the job's final state comes
    // from its context.
    jobs::Func body(size_t i) {
        return [this, i](const core::Context& ctx, jobs::Job&) {
            {
                // The lock ends with this block. Held during the wait below, it would stop other
                // bodies from noting their start and began() from returning.
                std::lock_guard lock(mu_);
                began_.push_back(i);
            }
            while (!open_[i] && !ctx.Done()) std::this_thread::sleep_for(1ms);
            return jobs::Outcome();
        };
    }
    void open(size_t i) { open_[i] = true; }
    void openAll() {
        for (auto& o : open_) o = true;
    }
    std::vector<size_t> began() {
        std::lock_guard lock(mu_);
        return began_;
    }
    // Waits until n bodies have begun (or 10 s passed).
    void waitBegun(size_t n) {
        auto until = std::chrono::steady_clock::now() + 10s;
        // Returns at n or more, or on time-out, so callers compare the exact number themselves.
        while (began().size() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
    }

  private:
    std::vector<std::atomic<bool>> open_;
    std::mutex mu_;
    std::vector<size_t> began_;
};

TEST(Jobs, AtMostThirtyTwoBodiesRunAndTheRestWaitInOrder) {
    jobs::Manager m;
    // Eight jobs more than may run at once, so the last eight have to wait.
    constexpr size_t n = jobs::kMaxRunning + 8;
    Gates gates(n);
    std::vector<std::shared_ptr<jobs::Job>> started;
    for (size_t i = 0; i < n; ++i) started.push_back(m.Start("action:x", "x", gates.body(i)));
    gates.waitBegun(jobs::kMaxRunning);
    ASSERT_EQ(gates.began().size(), jobs::kMaxRunning);
    for (size_t i = jobs::kMaxRunning; i < n; ++i) {
        auto v = started[i]->Snapshot(false);
        // Waiting is no state of its own: the job reads "running", its phase says that it is
        // queued, and Running() counts it.
        EXPECT_EQ(v.State, "running") << i;
        EXPECT_EQ(v.Phase, jobs::kQueuedPhase) << i;
    }
    EXPECT_EQ(m.Running().size(), n);

    // Each end gives the turn to the job that has waited longest.
    for (size_t k = 0; k < 3; ++k) {
        // Frees exactly one place. With k = 0 the body at index kMaxRunning begins next, and the
        // one after it is still queued.
        gates.open(k);
        waitDone(*started[k]);
        // The next body begins on its own thread, so its start may come a little after the end of
        // job k.
        gates.waitBegun(jobs::kMaxRunning + k + 1);
        auto began = gates.began();
        ASSERT_EQ(began.size(), jobs::kMaxRunning + k + 1);
        EXPECT_EQ(began.back(), jobs::kMaxRunning + k);
        EXPECT_EQ(started[jobs::kMaxRunning + k]->Snapshot(false).Phase, "");
        EXPECT_EQ(started[jobs::kMaxRunning + k + 1]->Snapshot(false).Phase, jobs::kQueuedPhase);
    }
    gates.openAll();
    for (auto& j : started) {
        waitDone(*j);
        EXPECT_EQ(j->State(), "done");
    }
    EXPECT_EQ(gates.began().size(), n);
}

TEST(Jobs, AWaitingJobEndsAtOnceWhenCancelledWithoutRunning) {
    jobs::Manager m;
    std::vector<std::string> hooked;
    std::mutex hookMu;
    m.OnFinish = [&](jobs::Job& job, const std::any& result,
                     const std::optional<core::Error>& err) {
        std::lock_guard lock(hookMu);
        // Writes one line per ended job, as title:state:error, with ":result" added when there is
        // a value.
        hooked.push_back(job.Title + ":" + job.State() + ":" + (err ? err->Message() : "") +
                         (result.has_value() ? ":result" : ""));
    };
    // Gates 0 to kMaxRunning - 1 belong to the busy jobs, the next to "waiting" and the last to
    // "last".
    Gates gates(jobs::kMaxRunning + 2);
    std::vector<std::shared_ptr<jobs::Job>> busy;
    for (size_t i = 0; i < jobs::kMaxRunning; ++i) {
        busy.push_back(m.Start("scan:" + std::to_string(i), "busy", gates.body(i)));
    }
    auto waiting = m.Start("action:a", "waiting", gates.body(jobs::kMaxRunning));
    auto last = m.Start("action:b", "last", gates.body(jobs::kMaxRunning + 1));
    gates.waitBegun(jobs::kMaxRunning);

    ASSERT_TRUE(m.Cancel(waiting->ID));
    // Ended within the call: the hook saw it still running and the
    // cancellation as its error, and the view shows no error.
    EXPECT_EQ(waiting->State(), "cancelled");
    EXPECT_EQ(waiting->Snapshot(false).Error, "");
    {
        std::lock_guard lock(hookMu);
        EXPECT_EQ(hooked, std::vector<std::string>{"waiting:running:context canceled"});
    }

    // The turn that frees goes to the next one still waiting.
    gates.open(0);
    gates.waitBegun(jobs::kMaxRunning + 1);
    // "waiting" held the earlier place in the queue, but its cancellation took it out, so "last"
    // begins.
    EXPECT_EQ(gates.began().back(), jobs::kMaxRunning + 1);

    // CancelAll ends running and waiting jobs alike.
    auto third = m.Start("action:c", "third", untilCancelled);
    m.CancelAll(5s);
    EXPECT_EQ(third->State(), "cancelled");
    EXPECT_EQ(last->State(), "cancelled");
    // Starts at 1 because job 0 was let go through its gate and had already ended by itself.
    for (size_t i = 1; i < busy.size(); ++i) EXPECT_EQ(busy[i]->State(), "cancelled") << i;
    auto began = gates.began();
    EXPECT_EQ(std::count(began.begin(), began.end(), jobs::kMaxRunning), 0)
        << "a cancelled waiting job never runs";
}

TEST(Jobs, StartOnceGivesTheRunningOrWaitingJobOfItsKind) {
    jobs::Manager m;
    Gates gates(jobs::kMaxRunning + 2);
    auto first = m.StartOnce("scan:junk", "Junk", gates.body(0));
    // The running job is handed back and this body is dropped, which leaves gate 1 free for the
    // "Apps" job below.
    auto again = m.StartOnce("scan:junk", "Junk", gates.body(1));
    EXPECT_EQ(again, first);
    auto other = m.StartOnce("scan:apps", "Apps", gates.body(1));
    EXPECT_NE(other, first);
    // Start never reuses a job.
    auto plain = m.Start("scan:junk", "Junk", gates.body(2));
    EXPECT_NE(plain, first);

    // A waiting job counts too.
    for (size_t i = 3; i < jobs::kMaxRunning + 1; ++i) {
        // Three jobs run already. This loop adds kMaxRunning - 2 more, one over the limit, so the
        // job started next is sure to wait.
        m.Start("action:x", "x", gates.body(i));
    }
    auto queued = m.StartOnce("scan:dumps", "Dumps", gates.body(jobs::kMaxRunning + 1));
    EXPECT_EQ(queued->Snapshot(false).Phase, jobs::kQueuedPhase);
    EXPECT_EQ(m.StartOnce("scan:dumps", "Dumps", gates.body(0)), queued);

    // Both jobs of kind "scan:junk" must have ended, or StartOnce could hand one of them back
    // instead of starting a new one.
    gates.openAll();
    waitDone(*first);
    waitDone(*plain);
    auto fresh = m.StartOnce("scan:junk", "Junk", gates.body(0));
    EXPECT_NE(fresh, first);
    EXPECT_NE(fresh, plain);
    // Waits for what is left, because the bodies use the gates, which go away at the end of the
    // test.
    m.CancelAll(5s);
}

}  // namespace
