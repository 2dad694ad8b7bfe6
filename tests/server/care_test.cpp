// Background care: the due test, the loop's ticks and its routes over jobs
// the test holds, the notifications after a check-up, the drive warnings and
// the space guardian, all on a clock and a ticker the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <set>
#include <thread>

#include "api_fixture.h"
#include "core/files.h"
#include "forecast/forecast.h"
#include "forecast/growth.h"
#include "fsx/paths.h"
#include "fsx/undo.h"
#include "jobs/jobs.h"
#include "platform/seam.h"
#include "server/care.h"
#include "server/checkup.h"
#include "server/search.h"

namespace server {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

// A fixed whole second that the expected dates below are worked out from, such as start() + 2h for
// the next try after a failure. Nothing compared with it depends on the real time.
core::Time start() {
    return core::FromUnixSeconds(1'800'000'000);
}

// Waits up to 10 s for the condition.
bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 2000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return cond();
}

// Collects what the server would show the user. The lock is needed because the hook can be called
// from a job's thread while the test reads. The hook keeps a plain pointer to this object, so it
// must not be called once the object is gone.
struct Notes {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> got;
    NotifyHook hook() {
        return [this](const std::string& title, const std::string& text) {
            std::lock_guard lock(mu);
            got.emplace_back(title, text);
        };
    }
    // Empties the list as it reads it, so each check sees just the notifications since the one
    // before.
    std::vector<std::pair<std::string, std::string>> take() {
        std::lock_guard lock(mu);
        return std::exchange(got, {});
    }
};

// Wear and read errors left empty mean the disk gave no figure, which is not the same as a
// reported 0.
activity::DiskHealth disk(std::string name, std::string health, std::optional<int64_t> wear = {},
                          std::optional<int64_t> errs = {}) {
    activity::DiskHealth d;
    d.Name = std::move(name);
    d.Health = std::move(health);
    d.Wear = wear;
    d.ReadErrs = errs;
    return d;
}

// ------------------------------------------------------------ due test ----

TEST(ApDue, Table) {
    const core::Time now = start();
    settings::Settings on, checksOff;
    checksOff.AutoChecks = false;
    // The first number is the idle time in seconds, and 180 is the least that lets a task start;
    // 179 below is one short. The busy inputs are on battery and have a job running at once, so
    // their row shows which reason is given first.
    apInputs idle{180, false, false, false};
    apInputs restless{179, false, false, false};
    apInputs battery{600, true, false, false};
    apInputs busy{600, true, true, false};
    // Builds the record of a run that succeeded. Without nextIn the next run falls 24 h after the
    // last, so rec(24h, {}) is due exactly now. A negative lastAgo dates the run after now:
    // rec(-24h, {}) has Last a day ahead and Next two days ahead.
    auto rec = [&](std::chrono::hours lastAgo, std::optional<std::chrono::hours> nextIn) {
        apRecord r;
        r.Last = now - lastAgo;
        r.Next = nextIn ? now + *nextIn : r.Last + 24h;
        return r;
    };
    apRecord failedNever;  // never finished; its one run failed an hour ago
    failedNever.Next = now + 1h;
    apRecord failedPast;
    failedPast.Next = now - 1min;
    apRecord failedAhead;  // failed, then the clock was set back a day
    // A failure sets the next try two hours ahead. With the clock then set back 24 h, that try
    // lies 26 h ahead, further than the check-up's own period, and the record must not hold the
    // task back.
    failedAhead.Next = now + 26h;
    struct Case {
        const char* name;
        const char* task;
        settings::Settings st;
        // Empty means the task has no record yet; it is handed to apDue as a null pointer.
        std::optional<apRecord> r;
        apInputs in;
        // Both flags vary in the index rows alone; the other tasks get an index that exists and is
        // complete.
        bool indexExists, partial;
        bool due;
        // Empty when the task is due, and also when it is switched off or its time has not come. A
        // reason is given just when the task would run but for the state of the PC.
        std::string_view reason;
    };
    // Two rows have no index and differ in their record. After a successful build the missing
    // index makes the task due at once, although Next is 71 h away. After a failed build it waits
    // for Next, or a build that cannot succeed would start again at each tick.
    const Case cases[] = {
        {"never run, idle", "checkup", on, {}, idle, true, false, true, ""},
        {"idle 179 s", "checkup", on, {}, restless, true, false, false, kWaitIdle},
        {"on battery", "checkup", on, {}, battery, true, false, false, kWaitBattery},
        {"a job runs, on battery too", "checkup", on, {}, busy, true, false, false, kWaitJob},
        {"switched off", "checkup", checksOff, {}, idle, true, false, false, ""},
        {"screenshots follow the same switch",
         "screenshots",
         checksOff,
         {},
         idle,
         true,
         false,
         false,
         ""},
        {"23 h after the last run", "checkup", on, rec(23h, {}), idle, true, false, false, ""},
        {"24 h after the last run", "checkup", on, rec(24h, {}), idle, true, false, true, ""},
        {"not yet time, not idle either", "checkup", on, rec(1h, {}), restless, true, false, false,
         ""},
        {"index built an hour ago", "index", on, rec(1h, 71h), idle, true, false, false, ""},
        {"index missing: built whatever the record says", "index", on, rec(1h, 71h), idle, false,
         false, true, ""},
        {"unfinished build recorded", "index", on, rec(1h, 71h), restless, true, true, false,
         kWaitIdle},
        {"a failed run waits for its next time", "checkup", on, failedNever, idle, true, false,
         false, ""},
        {"a failed index waits too, even with no index", "index", on, failedNever, idle, false,
         false, false, ""},
        {"its next time has come", "checkup", on, failedPast, idle, true, false, true, ""},
        {"failed after an earlier success", "checkup", on, rec(30h, 1h), idle, true, false, false,
         ""},
        // The clock set back a day since the last run: its record lies ahead.
        {"last run dated ahead of now", "checkup", on, rec(-24h, {}), idle, true, false, true, ""},
        {"a failure's next try further ahead than it is ever set", "checkup", on, failedAhead, idle,
         true, false, true, ""},
    };
    for (const auto& c : cases) {
        const apTask* t = apTaskOf(c.task);
        ASSERT_NE(t, nullptr);
        auto d = apDue(*t, c.st, c.r ? &*c.r : nullptr, c.in, c.indexExists, c.partial, now);
        EXPECT_EQ(d.due, c.due) << c.name;
        EXPECT_EQ(d.reason, c.reason) << c.name;
    }
}

TEST(ApTasks, OrderPeriodsAndKinds) {
    // The order is the priority: a tick starts at most one task, the first that is due. The Kind
    // has to be the one the task's job runs under, for that is how a running job is matched to its
    // task.
    const auto& t = apTasks();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].ID, "index");
    EXPECT_EQ(t[0].Every, 72h);
    EXPECT_EQ(t[0].Kind, "search-index");
    EXPECT_EQ(t[1].ID, "checkup");
    EXPECT_EQ(t[1].Every, 24h);
    EXPECT_EQ(t[1].Kind, "checkup");
    EXPECT_EQ(t[2].ID, "screenshots");
    EXPECT_EQ(t[2].Every, 168h);
    EXPECT_EQ(t[2].Kind, "scan:screenshots");
    settings::Settings st;
    st.AutoIndex = false;
    // Each switch governs its own tasks: turning the index off leaves the check-up on.
    EXPECT_FALSE(t[0].On(st));
    EXPECT_TRUE(t[1].On(st));
}

// ------------------------------------------------------ the loop's ticks ----

// A server whose care tasks start jobs the test holds and ends.
class Care : public APITest {
  protected:
    void SetUp() override {
        APITest::SetUp();
        setSearchStoreForTests(std::make_shared<search::Store>(home.Join("search")));
        // With no watched folders nothing is sized on the real disk during a tick.
        forecast::SetFoldersForTests([] { return std::vector<forecast::watched>{}; });
        careSeams sm;
        sm.clock = &clock;
        sm.idle = [this] { return idle.load(); };
        sm.battery = [this] { return battery.load(); };
        // Sleeps 2 ms of real time whatever span is asked for, so loops and job watchers poll
        // quickly while the manual clock stands still. Returning false tells the caller to stop.
        sm.wait = [](const core::Context& stop, std::chrono::nanoseconds) {
            std::this_thread::sleep_for(2ms);
            return !stop.Done();
        };
        sm.drives = [] { return std::vector<platform::Drive>{}; };
        // Counts its calls, so a test can tell a new probe from a stored answer. Parsed has to be
        // set, or the reading counts as unreadable and its disks are ignored.
        sm.health = [this](const core::Context&) {
            ++probes;
            activity::Health h;
            h.Disks = disks;
            h.Parsed = true;
            return h;
        };
        // The id is a pointer to a string literal, so copying the pointer into the lambda is
        // enough for it to outlive the loop.
        for (const char* id : {"index", "checkup", "screenshots"}) {
            sm.starters[id] = [this, id](Server& s, std::string_view prefix) {
                return startHeld(s, id, prefix);
            };
        }
        // A copy is kept so that a test can change one seam and install the set again with the
        // others as they were.
        seams = sm;
        SetCareSeamsForTests(seams);
        SetAutoNotify(nullptr);
    }
    // The gates are opened first because a held job blocks on its latch and does not look at its
    // context, so nothing else would end it. The seams are put back after the server's own
    // tear-down, since its tasks may use them until then.
    void TearDown() override {
        for (auto& [id, gate] : gates) gate->count_down();
        APITest::TearDown();
        SetAutoNotify(nullptr);
        SetCareSeamsForTests(std::nullopt);
        platform::SetSeamForTests(nullptr);
        forecast::SetFoldersForTests(nullptr);
        setSearchStoreForTests(nullptr);
    }

    // Starts a job that does nothing but wait for its gate. Whether it fails is read here and not
    // when it ends, so a test must fill failing before the tick. The job holds the latch by shared
    // pointer and can outlast its entry in gates. StartOnce with the task's own Kind makes a
    // second start find the running job.
    core::Result<std::shared_ptr<jobs::Job>> startHeld(Server& s, const std::string& id,
                                                       std::string_view prefix) {
        const apTask* t = apTaskOf(id);
        std::shared_ptr<testutil::Latch> g = gate(id);
        bool fail = failing.contains(id);
        return s.Jobs().StartOnce(t->Kind, std::string(prefix) + "Task " + id,
                                  [g, fail](const core::Context&, jobs::Job&) {
                                      g->wait();
                                      if (fail) return jobs::Outcome(core::Fail("it broke"));
                                      return jobs::Outcome();
                                  });
    }
    // Lets the task's job end and waits until its record says so.
    void finish(const std::string& id) {
        gate(id)->count_down();
        // This sees the job end, and the record may come a moment later from the watcher. A test
        // that reads the record waits for it with its own eventually().
        ASSERT_TRUE(eventually([&] { return !srv->Busy(); }));
        // Drops the opened latch, so that a later job of the same id is held by a new one and
        // TearDown does not count this one down again.
        gates.erase(id);
    }
    std::vector<jobs::View> running() { return srv->Jobs().Running(); }
    // Makes the latch at the first request, so the job and the test share one whichever asks
    // first.
    std::shared_ptr<testutil::Latch> gate(const std::string& id) {
        auto& g = gates[id];
        if (!g) g = std::make_shared<testutil::Latch>(1);
        return g;
    }
    core::Json status() { return get("/api/auto/status"); }
    // Ticks until the day's drive check is made at the clock's now: the
    // previous check's task may still be ending, and a tick meanwhile
    // starts none.
    void dailyCheck() {
        // The clock must stand still during the wait, since success means that the stored check
        // carries exactly this time. The PC must also be idle on mains and a check due, or the
        // ticks start none and the wait runs out.
        const core::Time want = clock.Now();
        ASSERT_TRUE(eventually([&] {
            driveTick(*srv, core::Context::Background());
            return driveLoad().Checked == want;
        }));
    }

    core::ManualClock clock{start()};
    // These are atomic because the server's own threads read them through the seams while a test
    // changes them. The plain list of disks below has no such protection: change it only while no
    // probe is running.
    std::atomic<int64_t> idle{600};
    std::atomic<bool> battery{false};
    std::atomic<int> probes{0};
    std::vector<activity::DiskHealth> disks;
    std::map<std::string, std::shared_ptr<testutil::Latch>> gates;
    std::set<std::string> failing;
    careSeams seams;
};

TEST_F(Care, OneTaskPerTickInPriorityOrder) {
    apTick(*srv, core::Context::Background());
    auto now = running();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].Kind, "search-index");
    EXPECT_EQ(now[0].Title, "Automatic: Task index");
    // The check-up is due too, but a job is running.
    apTick(*srv, core::Context::Background());
    EXPECT_EQ(running().size(), 1u);
    core::Json st = status();
    EXPECT_EQ(st["tasks"]["checkup"]["skipped"], kWaitJob);
    EXPECT_EQ(st["tasks"]["index"]["running"], true);
    EXPECT_EQ(st["tasks"]["checkup"]["running"], false);
    // The build made an index (the held job stands in for it).
    ASSERT_TRUE(searchStore().Put(std::make_shared<search::Index>()));
    finish("index");
    ASSERT_TRUE(eventually([] { return apLoad().contains("index"); }));
    apTick(*srv, core::Context::Background());
    now = running();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].Kind, "checkup");
}

TEST_F(Care, RecordsAfterSuccessAndAfterFailure) {
    failing.insert("index");
    apTick(*srv, core::Context::Background());
    finish("index");
    ASSERT_TRUE(eventually([] { return apLoad().contains("index"); }));
    apRecord r = apLoad()["index"];
    // A failed run leaves Last at the zero time and moves only Next, by two hours instead of the
    // task's period.
    EXPECT_EQ(r.Last, core::Time{});
    EXPECT_EQ(r.Next, start() + 2h);
    // Still no index, but the failed build waits its two hours: the
    // check-up goes first.
    clock.Advance(1h);
    apTick(*srv, core::Context::Background());
    auto now = running();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].Kind, "checkup");
    finish("checkup");
    ASSERT_TRUE(eventually([] { return apLoad().contains("checkup"); }));
    r = apLoad()["checkup"];
    // The run ended with the clock one hour on, so Last is start() + 1h, and the check-up's 24 h
    // make Next start() + 25h.
    EXPECT_EQ(r.Last, start() + 1h);
    EXPECT_EQ(r.Next, start() + 25h);
    core::Json st = status();
    EXPECT_EQ(st["tasks"]["checkup"]["last"], core::RFC3339Nano(start() + 1h));
    EXPECT_EQ(st["tasks"]["index"]["next"], core::RFC3339Nano(start() + 2h));
    // The route leaves an unset time out of its answer, while the file below keeps the key.
    EXPECT_FALSE(st["tasks"]["index"].contains("last"));
    // Written with both keys, the unset one as the zero time.
    auto file = core::ParseJson(*core::ReadFile(apFile()));
    EXPECT_EQ((*file)["tasks"]["index"]["last"], "0001-01-01T00:00:00Z");
}

TEST_F(Care, NothingStartsWhileThePCIsInUse) {
    // One second short of the 180 that count as idle.
    idle = 179;
    apTick(*srv, core::Context::Background());
    EXPECT_TRUE(running().empty());
    core::Json st = status();
    for (const char* id : {"index", "checkup", "screenshots"}) {
        EXPECT_EQ(st["tasks"][id]["skipped"], kWaitIdle) << id;
        EXPECT_EQ(st["tasks"][id]["on"], true) << id;
    }
    EXPECT_EQ(st["idleSeconds"], 179);
    EXPECT_EQ(st["battery"], false);
    battery = true;
    // The PC is still not idle at this point, so the answer shows that battery is named before
    // idleness as the reason.
    EXPECT_EQ(status()["tasks"]["checkup"]["skipped"], kWaitBattery);
}

TEST_F(Care, ChecksOffLeavesThemToRunNow) {
    EXPECT_EQ(post("/api/auto/settings", {{"autoChecks", false}}),
              core::Json({{"autoChecks", false}, {"autoIndex", true}}));
    EXPECT_EQ(settings::Load().AutoChecks, false);
    post("/api/auto/settings", {{"autoIndex", false}});
    // An empty body changes nothing and answers with both switches as they stand. The one set off
    // by the first post is still off, so a post touches just the keys it carries.
    EXPECT_EQ(post("/api/auto/settings", core::Json::object()),
              core::Json({{"autoChecks", false}, {"autoIndex", false}}));
    apTick(*srv, core::Context::Background());
    EXPECT_TRUE(running().empty());
    core::Json st = status();
    EXPECT_EQ(st["tasks"]["checkup"]["on"], false);
    // A task that is switched off is waiting for nothing, so it has no reason for being skipped.
    EXPECT_FALSE(st["tasks"]["checkup"].contains("skipped"));
    EXPECT_EQ(st["autoChecks"], false);

    core::Json started = post("/api/auto/run", {{"task", "checkup"}});
    ASSERT_TRUE(started.contains("jobId")) << started.dump();
    EXPECT_FALSE(started.contains("running"));
    // A run asked for by the user has no "Automatic: " in its title.
    EXPECT_EQ(srv->Jobs().Get(started["jobId"])->Title, "Task checkup");
    // A second start answers with the running job.
    EXPECT_EQ(post("/api/auto/run", {{"task", "checkup"}}),
              core::Json({{"jobId", started["jobId"]}, {"running", true}}));
    EXPECT_EQ(running().size(), 1u);
    // Watched like an automatic run.
    finish("checkup");
    ASSERT_TRUE(eventually([] { return apLoad()["checkup"].Last == start(); }));
}

TEST_F(Care, UnknownTasks) {
    EXPECT_EQ(errorOf(call("POST", "/api/auto/run", R"({"task":"defrag"})")), "unknown task");
    // The route above answers with the bare message, while a direct caller also gets the rejected
    // id in quotes.
    auto r = apStart(*srv, "defrag", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "unknown task \"defrag\"");
}

TEST_F(Care, ExpiredHoldsGoOnlyWhenNoJobRunsOnAnIdlePCOnMains) {
    settings::Settings st;
    // With both switches off the tick has no task to start, so what remains is the drive check and
    // the removal of expired holds. A job started here would itself keep the holds in place.
    st.AutoChecks = false;
    st.AutoIndex = false;
    ASSERT_TRUE(settings::Save(st));
    disks = {disk("Disk A", "Unhealthy")};
    // A held file whose time is up, on a volume of the test's own.
    testutil::TempDir vol;
    const std::string root = vol.MakeDir("V");
    const std::string file = vol.WriteFile("V\\a.txt", "abc");
    auto seam = std::make_shared<platform::Seam>();
    // Makes the temporary folder V count as the root of a volume, so the held file stays on a
    // volume that belongs to the test. Other paths get no answer.
    seam->volume_root = [root](std::string_view p) -> std::optional<std::string> {
        if (fsx::Within(p, root)) return root + "\\";
        return std::nullopt;
    };
    platform::SetSeamForTests(seam);
    // A hold made while the limit is 0 days has expired as soon as it is saved. The old limit is
    // put back at once, and the short sleep below lets the expiry fall clearly in the past.
    const int days = fsx::UndoDays.exchange(0);
    auto hold = fsx::NewHold("Old");
    ASSERT_TRUE(hold.Take(file, 0));
    ASSERT_TRUE(hold.Save());
    fsx::UndoDays = days;
    std::this_thread::sleep_for(20ms);

    // A job that has nothing to do with background care. It shows that any running job keeps the
    // holds, not just one of the care tasks.
    auto other = srv->Jobs().Start("space", "Mapping",
                                   [g = gate("other")](const core::Context&, jobs::Job&) {
                                       g->wait();
                                       return jobs::Outcome();
                                   });
    apTick(*srv, core::Context::Background());
    // The drive pass ran all the same.
    ASSERT_TRUE(eventually([] { return driveLoad().Checked == start(); }));
    EXPECT_EQ(driveLoad().Warnings.size(), 1u);
    EXPECT_EQ(fsx::Batches().size(), 1u);
    finish("other");
    // Removing them is upkeep: it waits for an idle PC on mains power.
    idle = 179;
    apTick(*srv, core::Context::Background());
    idle = 600;
    battery = true;
    apTick(*srv, core::Context::Background());
    EXPECT_EQ(fsx::Batches().size(), 1u);
    battery = false;
    apTick(*srv, core::Context::Background());
    EXPECT_TRUE(fsx::Batches().empty());
    auto h = settings::History();
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h[0].Module, "undo");
    EXPECT_EQ(h[0].Action, "purge");
    // The 3 bytes are the content "abc" of the held file.
    EXPECT_EQ(h[0].Freed, 3);
    EXPECT_EQ(h[0].Items, 0);
    EXPECT_EQ(h[0].Summary, "Undo — expired held files removed, 3 B freed");
}

// The real index starter titles an automatic build.
TEST_F(Care, AutomaticIndexBuildTitle) {
    // Without the held starters the server falls back on its real ones, here the index build.
    seams.starters.clear();
    SetCareSeamsForTests(seams);
    auto seam = std::make_shared<platform::Seam>();
    // No drive letters are reported and USERPROFILE points at a temporary folder, so the real
    // build has one small file to find and does not walk the disks of the machine.
    seam->logical_drives = [] { return std::optional<uint32_t>(0); };
    platform::SetSeamForTests(seam);
    testutil::TempDir files;
    testutil::ScopedEnv profile{"USERPROFILE", files.Path()};
    files.WriteFile("a.txt", "x");
    apTick(*srv, core::Context::Background());
    auto now = running();
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(now[0].Kind, "search-index");
    EXPECT_EQ(now[0].Title, "Automatic: Indexing your files");
    // The build must be over before the temporary folder and the changed environment variable go
    // out of scope.
    ASSERT_TRUE(eventually([&] { return !srv->Busy(); }));
}

TEST_F(Care, LoopWaitsThenTicksUntilQuit) {
    struct Wait {
        std::chrono::nanoseconds d;
        size_t jobs;
    };
    std::vector<Wait> waits;
    careSeams sm = seams;
    // Records each wait of the loop together with the number of jobs running at that moment. The
    // list needs no lock because the waits of a job watcher, told apart by their 2 s, are passed
    // on to the fixture's seam and never reach it.
    sm.wait = [&, watch = seams.wait](const core::Context& stop, std::chrono::nanoseconds d) {
        if (d == 2s) return watch(stop, d);  // a job watcher's polling
        waits.push_back({d, srv->Jobs().Running().size()});
        // RunAutopilot runs on the test's own thread and returns only when its wait says stop.
        // Shutting the server down in the fourth wait makes the next line return false and ends
        // the loop after two ticks.
        if (waits.size() == 4) srv->Shutdown();
        return !stop.Done() && !srv->Quit.Done();
    };
    SetCareSeamsForTests(sm);
    RunAutopilot(*srv, core::Context::Background());
    ASSERT_EQ(waits.size(), 4u);
    // The loop waits 90 s once and then 60 s before each tick, so the first tick comes 150 s after
    // the start.
    EXPECT_EQ(waits[0].d, 90s);
    EXPECT_EQ(waits[1].d, 60s);
    EXPECT_EQ(waits[2].d, 60s);
    EXPECT_EQ(waits[3].d, 60s);
    // The first tick comes after both waits, and starts the index build.
    EXPECT_EQ(waits[1].jobs, 0u);
    // The build started by the first tick is still held at its gate, so it is counted here.
    EXPECT_EQ(waits[2].jobs, 1u);
}

// ------------------------------------------- notifying after a check-up ----

TEST_F(Care, CheckupNotifications) {
    // Wraps the result as the check-up's job does. The type inside the std::any must be exactly
    // std::optional<checkupResult>, because std::any_cast matches no other. A negative number of
    // days stands for no forecast.
    auto result = [](double days, int64_t junk) {
        checkupResult r;
        r.Checked = start();
        r.Summary.ForecastDays = days;
        if (days >= 0) r.Summary.ForecastRoot = "C:\\";
        r.Summary.JunkSafe = junk;
        return std::any(std::optional<checkupResult>(r));
    };
    // Without a hook nothing happens.
    apNotifyFindings(result(10, 2 * kGiB));
    Notes notes;
    SetAutoNotify(notes.hook());
    // Both findings qualify here, and the drive filling up in 10 days wins over the 2 GiB of junk:
    // one check-up gives one notification. At 15 days, below, the forecast is not pressing enough
    // and the junk is told instead.
    apNotifyFindings(result(10, 2 * kGiB));
    auto got = notes.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "Your Windows drive is filling up");
    EXPECT_EQ(got[0].second, "At this rate it will be full " + forecast::When(10) +
                                 ". Open Velmarind to free up space.");
    apNotifyFindings(result(15, 2 * kGiB));
    got = notes.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(std::string("Velmarind check-up"),
                                     std::string("2.0 GB of caches and temporary files can be "
                                                 "cleaned. Open Velmarind to review.")));
    // 900 MiB is too little to mention and there is no forecast. The next call hands over a value
    // of another type, which must be ignored without an exception.
    apNotifyFindings(result(-1, 900 * kMiB));
    apNotifyFindings(std::any(core::Json::object()));
    EXPECT_TRUE(notes.take().empty());
}

TEST_F(Care, WatchedCheckupNotifiesOnce) {
    Notes notes;
    SetAutoNotify(notes.hook());
    auto job = srv->Jobs().Start("checkup", "Check-up", [](const core::Context&, jobs::Job&) {
        checkupResult r;
        r.Summary.JunkSafe = 3 * kGiB;
        return jobs::Outcome(std::any(std::optional<checkupResult>(r)));
    });
    // Called directly, so it blocks until the job has ended and been dealt with. The notification
    // and the record can be read right after it, without eventually().
    apWatch(core::Context::Background(), "checkup", job);
    auto got = notes.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "Velmarind check-up");
    EXPECT_EQ(apLoad()["checkup"].Last, start());
}

// ------------------------------------------------------- drive warnings ----

TEST(DriveWarnings, Rules) {
    struct Case {
        activity::DiskHealth d;
        const char* level;  // "" for none
        const char* why;
    };
    // The rows with several faults show the order of weight: what Windows reports about health
    // comes first, then read errors, then wear. Wear counts from 90 to 100 per cent, and 101 is
    // treated as no usable figure. Health is compared without its outer spaces, and an unknown or
    // empty one raises no warning.
    const Case cases[] = {
        {disk("S", "Healthy", 89), "", ""},
        {disk("S", "Healthy", 90), "warn", "It has used 90% of its rated life."},
        {disk("S", "Healthy", 100), "warn", "It has used 100% of its rated life."},
        {disk("S", "Healthy", 101), "", ""},
        {disk("S", "Healthy"), "", ""},
        {disk("S", " unknown ", 0, 0), "", ""},
        {disk("S", "", {}, 0), "", ""},
        {disk("S", "Healthy", {}, 1), "bad", "It could not read data correctly 1 time."},
        {disk("S", "Healthy", 95, 3), "bad", "It could not read data correctly 3 times."},
        {disk("S", " Warning ", 95, 5), "bad", "Windows reports its health as “Warning”."},
    };
    for (const auto& c : cases) {
        auto w = driveWarnings({c.d});
        if (!*c.level) {
            EXPECT_TRUE(w.empty()) << c.d.Health << " " << c.d.Wear.value_or(-1);
            continue;
        }
        ASSERT_EQ(w.size(), 1u) << c.why;
        EXPECT_EQ(w[0].Level, c.level);
        EXPECT_EQ(w[0].Why, c.why);
    }
    // The name is trimmed for display and put in lower case for the key. A disk without a name is
    // called "A drive". The text follows the level: a bad drive may be failing, a worn one is
    // close to its end.
    auto w = driveWarnings({disk("  Samsung SSD ", "Warning"), disk("", "Healthy", 92)});
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].Name, "Samsung SSD");
    EXPECT_EQ(w[0].Key, "samsung ssd");
    EXPECT_EQ(w[0].Text,
              "Samsung SSD may be failing. Copy your important files to another drive now.");
    EXPECT_EQ(w[1].Name, "A drive");
    EXPECT_EQ(w[1].Key, "a drive");
    EXPECT_EQ(w[1].Text,
              "A drive is close to the end of its life. Keep a backup of your important files.");
}

activity::DiskHealth numbered(std::string name, std::string serial, std::string index) {
    activity::DiskHealth d = disk(std::move(name), "Warning");
    d.Serial = std::move(serial);
    d.Index = std::move(index);
    return d;
}

// Two disks of one model: each keeps its own key whatever order Windows
// lists them in, so a dismissal or a notification stays with its disk.
TEST(DriveWarnings, TwoDisksOfOneModelHaveTheirOwnKeys) {
    // A key is the lower-case name as long as no other disk has that name, compared without regard
    // to case. Otherwise the serial is added, or the disk number when the serials are equal or
    // missing. With neither, the second disk in the list gets its place added.
    struct Case {
        const char* name;
        std::vector<activity::DiskHealth> disks;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"by serial",
         {numbered("WD Blue", " WD-AAA ", "1"), numbered("wd blue", "WD-BBB", "0")},
         {"wd blue (wd-aaa)", "wd blue (wd-bbb)"}},
        {"the same serial twice: by number",
         {numbered("WD Blue", "0000", "3"), numbered("WD Blue", "0000", "2")},
         {"wd blue (disk 3)", "wd blue (disk 2)"}},
        {"no serial: by number",
         {numbered("WD Blue", "", "1"), numbered("WD Blue", "", "0")},
         {"wd blue (disk 1)", "wd blue (disk 0)"}},
        {"a name of its own keeps the plain key",
         {numbered("WD Blue", "WD-AAA", "1"), numbered("Samsung SSD", "S1", "0")},
         {"wd blue", "samsung ssd"}},
        {"nothing to tell them by: their place",
         {disk("WD Blue", "Warning"), disk("wd blue", "Unhealthy")},
         {"wd blue", "wd blue (2)"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> keys, reversedKeys;
        for (const auto& w : driveWarnings(c.disks)) keys.push_back(w.Key);
        EXPECT_EQ(keys, c.keys) << c.name;
        // Keys made from the place in the list do change with the order, so this case cannot pass
        // the reversed check.
        if (c.disks[0].Serial.empty() && c.disks[0].Index.empty()) continue;
        std::vector<activity::DiskHealth> reversed(c.disks.rbegin(), c.disks.rend());
        for (const auto& w : driveWarnings(reversed)) reversedKeys.push_back(w.Key);
        // The reversed list must give the same keys in reverse, which shows that each key went
        // with its disk.
        EXPECT_EQ(reversedKeys, std::vector<std::string>(c.keys.rbegin(), c.keys.rend())) << c.name;
    }
    driveState st;
    st.Warnings = driveWarnings(cases[0].disks);
    // Dismissing one of two disks of the same model must leave the warning about its twin in view.
    st.Dismissed["wd blue (wd-aaa)"] = start();
    auto shown = driveVisible(st, start() + 1h);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Key, "wd blue (wd-bbb)");
}

TEST(DriveWarnings, DismissedForExactlySevenDays) {
    driveState st;
    st.Warnings = driveWarnings({disk("D", "Unhealthy")});
    st.Dismissed["d"] = start();
    // 168 h are the seven days. The warning is hidden up to the last second before them and is
    // back at the full span.
    EXPECT_TRUE(driveVisible(st, start() + 168h - 1s).empty());
    EXPECT_EQ(driveVisible(st, start() + 168h).size(), 1u);
    // Dismissed at a time the clock has since been set back from: how long
    // ago cannot be told, and a failing drive is shown rather than hidden.
    EXPECT_EQ(driveVisible(st, start() - 1h).size(), 1u);
}

TEST(DriveWarnings, FakeDisks) {
    auto d = parseFakeDisks(
        R"([{"name":"Disk A","media":"SSD","bus":"NVMe","health":"Unhealthy","size":5,"temp":41.5,"wear":3,"readErrors":2}])");
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 1u);
    EXPECT_EQ((*d)[0].Name, "Disk A");
    EXPECT_EQ((*d)[0].Health, "Unhealthy");
    // The fraction is cut off, not rounded: 41.5 becomes 41. A key that is missing, like the hours
    // below, leaves its field empty instead of 0.
    EXPECT_EQ((*d)[0].TempC, 41);
    EXPECT_EQ((*d)[0].ReadErrs, 2);
    EXPECT_FALSE((*d)[0].Hours);
    // Nothing at all, an object in place of the list, a list whose item is not an object, and text
    // that breaks off: each is refused as a whole.
    for (const char* bad : {"", "{}", "[1]", "[{\"name\":"})
        EXPECT_FALSE(parseFakeDisks(bad)) << bad;
}

TEST_F(Care, FakeDisksNeedADataFolderOfTheirOwn) {
    disks = {disk("Probe disk", "Unhealthy")};
    testutil::ScopedEnv fake{"VELMARIND_FAKE_DISKS", R"([{"name":"Fake","health":"Unhealthy"}])"};
    auto [withHome, ok] = driveDisks(core::Context::Background());
    ASSERT_TRUE(ok);
    ASSERT_EQ(withHome.size(), 1u);
    EXPECT_EQ(withHome[0].Name, "Fake");
    EXPECT_EQ(probes, 0);
    {
        // Removes the variable for this block. Without a data folder of its own the program
        // ignores the made-up disks and asks the probe, so a stray variable cannot put false
        // warnings into a user's real state.
        testutil::ScopedEnv noHome{"VELMARIND_HOME", std::nullopt};
        auto [without, ok2] = driveDisks(core::Context::Background());
        ASSERT_EQ(without.size(), 1u);
        EXPECT_EQ(without[0].Name, "Probe disk");
    }
    testutil::ScopedEnv broken{"VELMARIND_FAKE_DISKS", "not json"};
    // A list that cannot be parsed gives a failed reading, reported by the second value, and not a
    // successful one without disks, which would clear the stored warnings.
    EXPECT_FALSE(driveDisks(core::Context::Background()).second);
    testutil::ScopedEnv numbered{
        "VELMARIND_FAKE_DISKS",
        R"([{"name":"Fake","health":"Unhealthy","serial":"S9","index":"2"}])"};
    auto [withNumbers, ok3] = driveDisks(core::Context::Background());
    ASSERT_TRUE(ok3);
    EXPECT_EQ(withNumbers.at(0).Serial, "S9");
    EXPECT_EQ(withNumbers.at(0).Index, "2");
}

// A probe that ran but whose output could not be read (no note, nothing
// parsed) says nothing about the disks: the stored warnings stay.
TEST_F(Care, AProbeWhoseOutputWasNotReadKeepsTheWarnings) {
    disks = {disk("First", "Unhealthy")};
    // The first request makes the first check, which stores the warning the rest of the test
    // relies on.
    ASSERT_EQ(get("/api/drivewarn")["warnings"].size(), 1u);
    // A default Health has Parsed false and an empty Note, which is exactly the case in question.
    seams.health = [](const core::Context&) { return activity::Health{}; };
    SetCareSeamsForTests(seams);
    clock.Advance(24h);
    // It returns once Checked has moved to the new day, so an unreadable probe still counts as
    // that day's check.
    dailyCheck();
    EXPECT_EQ(driveLoad().Warnings.size(), 1u);
    EXPECT_EQ(get("/api/drivewarn")["warnings"].size(), 1u);
}

TEST_F(Care, ChecksNotifyOneWarningAtATime) {
    Notes notes;
    SetAutoNotify(notes.hook());
    // The first disk is failing and the second is merely worn, so both give a warning but only one
    // is told per check. The second gets its turn a day later, when the first has already been
    // notified within the week.
    disks = {disk("First", "Unhealthy"), disk("Second", "Healthy", 95)};
    dailyCheck();
    auto got = notes.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "Drive health warning");
    EXPECT_EQ(got[0].second,
              "First may be failing. Copy your important files to another drive now.");
    // Within the day no second check is made.
    clock.Advance(23h);
    driveTick(*srv, core::Context::Background());
    // Gives a check started by mistake the time to show up in the count of probes.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(probes, 1);
    clock.Advance(1h);
    dailyCheck();
    got = notes.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second.rfind("Second is close", 0), 0u) << got[0].second;
    // Both were notified within the week.
    clock.Advance(24h);
    dailyCheck();
    EXPECT_TRUE(notes.take().empty());
    // A probe that reads nothing keeps the warnings and still counts.
    seams.health = [](const core::Context&) {
        activity::Health h;
        h.Note = "no data";
        return h;
    };
    SetCareSeamsForTests(seams);
    clock.Advance(24h);
    dailyCheck();
    EXPECT_EQ(driveLoad().Warnings.size(), 2u);
}

// A check dated after now was made before the clock was set back: the
// daily check does not wait for the clock to come round to it again, and
// notifications dated ahead do not hold back the next one.
TEST_F(Care, DailyCheckGoesOnAfterTheClockIsSetBack) {
    Notes notes;
    SetAutoNotify(notes.hook());
    disks = {disk("First", "Unhealthy")};
    dailyCheck();
    EXPECT_EQ(notes.take().size(), 1u);
    // Both the check and the notification are now dated 30 days ahead. If they were believed, the
    // drive would go unwatched and unannounced for about a month.
    clock.Advance(-24h * 30);
    dailyCheck();
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(notes.take().size(), 1u);
}

TEST_F(Care, DailyCheckWaitsForIdleMainsPower) {
    disks = {disk("First", "Unhealthy")};
    // The first tick finds the PC idle but on battery, the second on mains but idle for just 100
    // s. Either is enough to put the check off.
    battery = true;
    driveTick(*srv, core::Context::Background());
    idle = 100;
    battery = false;
    driveTick(*srv, core::Context::Background());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(driveLoad().Checked, core::Time{});
}

TEST_F(Care, FirstRequestChecksAndDismissHides) {
    disks = {disk("Disk A", "Unhealthy")};
    idle = 0;  // the first check is made whatever the PC is doing
    core::Json reply = get("/api/drivewarn");
    ASSERT_EQ(reply["warnings"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["warnings"][0],
              core::Json({{"key", "disk a"},
                          {"name", "Disk A"},
                          {"level", "bad"},
                          {"text",
                           "Disk A may be failing. Copy your important files to another "
                           "drive now."},
                          {"why", "Windows reports its health as “Unhealthy”."}}));
    EXPECT_EQ(reply["checked"], core::RFC3339Nano(start()));
    // An unknown key is answered with ok as well and hides nothing.
    EXPECT_EQ(post("/api/drivewarn/dismiss", {{"key", "nothing"}}), core::Json({{"ok", true}}));
    EXPECT_EQ(get("/api/drivewarn")["warnings"].size(), 1u);
    EXPECT_EQ(post("/api/drivewarn/dismiss", {{"key", "disk a"}}), core::Json({{"ok", true}}));
    EXPECT_EQ(get("/api/drivewarn")["warnings"], core::Json::array());
    // Dismissing filters what is shown; the stored warning stays, which is how it can come back
    // after the week without a new reading.
    EXPECT_EQ(driveLoad().Warnings.size(), 1u);
    clock.Advance(168h);
    EXPECT_EQ(get("/api/drivewarn")["warnings"].size(), 1u);
    // Requests probe just while no check has ever been made. The later ones, even the one a week
    // on, answer from the stored state.
    EXPECT_EQ(probes, 1);
}

TEST_F(Care, SlowFirstCheckAnswersEmptyAndShowsLater) {
    auto release = std::make_shared<testutil::Latch>(1);
    // Holds the probe back to stand for a slow one. The request must not wait for it without
    // limit: it answers with no warnings and the zero time, and the finished probe stores its
    // result for later requests.
    seams.health = [release](const core::Context&) {
        release->wait();
        activity::Health h;
        h.Disks = {disk("Late", "Unhealthy")};
        h.Parsed = true;
        return h;
    };
    SetCareSeamsForTests(seams);
    core::Json reply = get("/api/drivewarn");
    EXPECT_EQ(reply,
              core::Json({{"warnings", core::Json::array()}, {"checked", "0001-01-01T00:00:00Z"}}));
    release->count_down();
    ASSERT_TRUE(eventually([] { return driveLoad().Checked != core::Time{}; }));
    EXPECT_EQ(get("/api/drivewarn")["warnings"].size(), 1u);
}

// ------------------------------------------------------- space guardian ----

TEST(GuardHours, Edges) {
    // Up to 35 hours the number is given as it is, and from 36 on it is rounded to whole days: 59
    // h are 2.46 days, so "2 days", and 60 h are 2.5, so "3 days". 0 and 1 give a bare "hour", to
    // read as "in the last hour".
    const std::pair<int64_t, const char*> cases[] = {
        {0, "hour"},    {1, "hour"},    {2, "2 hours"}, {35, "35 hours"},
        {36, "2 days"}, {59, "2 days"}, {60, "3 days"},
    };
    for (const auto& [h, want] : cases) EXPECT_EQ(guardHours(h), want) << h;
}

// The type "fixed" is what makes the guardian look at a drive.
platform::Drive fixed(std::string root, uint64_t free) {
    return platform::Drive{std::move(root), "", "NTFS", "fixed", 500 * kGiB, free, 0, false};
}

settings::FreePoint point(std::chrono::hours ago, uint64_t free) {
    return {core::UnixSeconds(start() - ago), free, 500 * kGiB};
}

// The loss is measured from the latest point at least 26 h old, or else from the oldest of at
// least 6 h. In the first row that is the 27 h point: 20 GiB then and 10 now make 10 lost. The
// hours shown are one more than the point's age, so 27 becomes 28. A loss equal to the threshold
// counts; one byte less does not.
TEST(GuardAlerts, BasePointOfADrive) {
    const int64_t t = 2 * kGiB;
    struct Case {
        const char* name;
        std::vector<settings::FreePoint> points;
        const char* text;  // "" for no alert
    };
    const Case cases[] = {
        {"the last point at least 26 h back",
         {point(30h, 90 * kGiB), point(27h, 20 * kGiB), point(2h, 95 * kGiB)},
         "D: lost 10.0 GB of free space in the last 28 hours (10.0 GB left)"},
        {"no point that old: the oldest of at least 6 h",
         {point(8h, 13 * kGiB), point(1h, 11 * kGiB)},
         "D: lost 3.0 GB of free space in the last 9 hours (10.0 GB left)"},
        {"only younger points", {point(5h, 90 * kGiB), point(1h, 90 * kGiB)}, ""},
        {"no points", {}, ""},
        {"lost exactly the threshold",
         {point(26h, 12 * kGiB)},
         "D: lost 2.0 GB of free space in the last 27 hours (10.0 GB left)"},
        {"a byte less", {point(26h, 12 * kGiB - 1)}, ""},
        {"gained space", {point(40h, 1 * kGiB)}, ""},
        {"days past 35 hours",
         {point(47h, 30 * kGiB)},
         "D: lost 20.0 GB of free space in the last 2 days (10.0 GB left)"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::vector<settings::FreePoint>> free;
        if (!c.points.empty()) free["D:\\"] = c.points;
        auto a = guardAlertsFrom(t, {}, {}, free, {fixed("D:\\", 10 * kGiB)}, start());
        if (!*c.text) {
            EXPECT_TRUE(a.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(a.size(), 1u) << c.name;
        EXPECT_EQ(a[0].Text, c.text) << c.name;
        EXPECT_EQ(a[0].Key, "drive:D:\\");
        EXPECT_EQ(a[0].Name, "D:");
        EXPECT_EQ(a[0].Path, "D:\\");
        EXPECT_EQ(a[0].Free, 10 * kGiB);
    }
    // Only fixed drives.
    platform::Drive usb = fixed("E:\\", 0);
    // This drive went from 90 GiB free to none, so its type alone keeps it out.
    usb.Type = "removable";
    EXPECT_TRUE(
        guardAlertsFrom(t, {}, {}, {{"E:\\", {point(30h, 90 * kGiB)}}}, {usb}, start()).empty());
}

// Folders count by where they are: a project folder that is also called
// Downloads, sized for the forecast, is not the watched Downloads.
TEST(GuardAlerts, WatchedFoldersOnlyLargestFirst) {
    // Each jump gives a name, a path, the growth, the hours it took and the size now. The
    // lower-case downloads path and the watched Videos path with its closing backslash must still
    // match. AppData is not watched, and the larger Downloads on D: lies in another place.
    std::vector<forecast::Jump> jumps = {
        {"downloads", "C:\\Users\\a\\downloads", 3 * kGiB, 5, 9 * kGiB},
        {"AppData", "C:\\Users\\a\\AppData", 50 * kGiB, 5, 90 * kGiB},
        {"Downloads", "D:\\work\\Downloads", 40 * kGiB, 5, 90 * kGiB},
        {"Videos", "C:\\Users\\a\\Videos", 4 * kGiB, 0, 20 * kGiB},
    };
    const std::vector<forecast::watched> watched = {{"Downloads", "C:\\Users\\a\\Downloads"},
                                                    {"Videos", "C:\\Users\\a\\Videos\\"}};
    // 13.5 GiB then and 10 now make 3.5 lost, which puts the drive between Videos with 4 and
    // downloads with 3 in the one list sorted by size.
    std::map<std::string, std::vector<settings::FreePoint>> free = {
        {"C:\\", {point(30h, 13 * kGiB + kGiB / 2)}}};
    auto a = guardAlertsFrom(2 * kGiB, jumps, watched, free, {fixed("C:\\", 10 * kGiB)}, start());
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].Text, "Videos grew 4.0 GB in the last hour");
    EXPECT_EQ(a[0].Key, "folder:C:\\Users\\a\\Videos");
    // The jump came with 0 hours, which is raised to 1.
    EXPECT_EQ(a[0].Hours, 1);
    EXPECT_EQ(a[0].Size, 20 * kGiB);
    EXPECT_EQ(a[1].Kind, "drive");
    EXPECT_EQ(a[1].Grew, 3 * kGiB + kGiB / 2);
    EXPECT_EQ(a[2].Text, "downloads grew 3.0 GB in the last 5 hours");
    // A threshold of 0 switches the guardian off, even with a drive that has nothing left.
    EXPECT_TRUE(guardAlertsFrom(0, jumps, watched, free, {fixed("C:\\", 0)}, start()).empty());
}

TEST(GuardAlerts, ThresholdsInMBSaturateInsteadOfWrapping) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // kMax / kMiB is 2^43 - 1, the largest number of MB whose bytes still fit in 63 bits; one more
    // gives kMax. For 2^44 + 1 the product is 2^64 + 2^20, of which 64 bits would keep just the
    // 2^20.
    const std::pair<int64_t, int64_t> cases[] = {
        {-5, 0},
        {0, 0},
        {2048, 2 * kGiB},
        {kMax / kMiB, kMax / kMiB * kMiB},
        {kMax / kMiB + 1, kMax},
        {(int64_t{1} << 44) + 1, kMax},  // would wrap round to 1 MiB
        {kMax, kMax},
    };
    for (const auto& [mb, bytes] : cases) EXPECT_EQ(guardThresholdBytes(mb), bytes) << mb;
}

TEST(GuardVisible, DismissedUntil256MiBMore) {
    guardAlert a;
    a.Key = "drive:C:\\";
    guardState st;
    // A dismissal remembers how much had been lost or gained at that time, not a date. The finding
    // stays hidden up to and including 3.25 GiB and returns one byte later.
    st.Dismissed[a.Key] = 3 * kGiB;
    for (auto [grew, shown] : {std::pair{3 * kGiB, false},
                               {3 * kGiB + kGiB / 4, false},
                               {3 * kGiB + kGiB / 4 + 1, true}}) {
        a.Grew = grew;
        EXPECT_EQ(guardVisible({a}, st).size(), shown ? 1u : 0u) << grew;
    }
}

// Adds two fixed drives and a history of their free space to the care fixture. The one point per
// drive is 30 h old, past the 26 h a base point needs. C: had 15 GiB free and has 10, D: had 53
// and has 50, so the losses are 5 and 3 GiB, both over the default threshold of 2 GiB.
class Guardian : public Care {
  protected:
    void SetUp() override {
        Care::SetUp();
        seams.drives = [] {
            return std::vector<platform::Drive>{fixed("C:\\", 10 * kGiB), fixed("D:\\", 50 * kGiB)};
        };
        SetCareSeamsForTests(seams);
        const std::string points = R"({"C:\\":[{"t":)" +
                                   std::to_string(core::UnixSeconds(start() - 30h)) +
                                   R"(,"free":16106127360,"total":1}],"D:\\":[{"t":)" +
                                   std::to_string(core::UnixSeconds(start() - 30h)) +
                                   R"(,"free":56908316672,"total":1}]})";
        ASSERT_TRUE(core::WriteFile(home.Join("freespace.json"), points));
    }
};

TEST_F(Guardian, OneNotificationPerPassEachOncePerDay) {
    Notes notes;
    SetAutoNotify(notes.hook());
    guardTick(*srv, core::Context::Background());
    auto got = notes.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "Space Guardian");
    EXPECT_EQ(got[0].second,
              "C: lost 5.0 GB of free space in the last 31 hours (10.0 GB left). Open Velmarind to "
              "take a look.");
    // C: was told a minute ago, so the next pass goes on to D:, the smaller loss.
    clock.Advance(1min);
    guardTick(*srv, core::Context::Background());
    got = notes.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second.rfind("D: lost 3.0 GB", 0), 0u) << got[0].second;
    // Now C: was told 23 h and 1 min ago and D: 23 h ago, both within the day. One hour later both
    // may be told again, yet a pass still sends one.
    clock.Advance(23h);
    guardTick(*srv, core::Context::Background());
    EXPECT_TRUE(notes.take().empty());
    clock.Advance(1h);
    guardTick(*srv, core::Context::Background());
    EXPECT_EQ(notes.take().size(), 1u);
}

TEST_F(Guardian, AHugeThresholdFindsNothing) {
    // The route keeps and returns the number as it was sent. Multiplied out with a wrap it would
    // be 1 MiB, and both drives would then raise alerts.
    EXPECT_EQ(post("/api/guardian/settings", {{"mb", (int64_t{1} << 44) + 1}}),
              core::Json({{"mb", (int64_t{1} << 44) + 1}}));
    EXPECT_EQ(get("/api/guardian")["alerts"], core::Json::array());
    Notes notes;
    SetAutoNotify(notes.hook());
    guardTick(*srv, core::Context::Background());
    EXPECT_TRUE(notes.take().empty());
}

// Sizing the watched folders walks them: it waits for an idle PC on mains
// power, while what was recorded before is still looked at.
TEST_F(Guardian, FolderSizingWaitsForAnIdlePCOnMains) {
    testutil::TempDir user;
    const std::string downloads = user.MakeDir("Downloads");
    forecast::SetFoldersForTests([downloads] {
        return std::vector<forecast::watched>{{"Downloads", downloads}};
    });
    std::atomic<int> sized{0};
    // Stands in for walking a folder and counts how often that is asked for. It refers to a local
    // variable and the fixture does not reset it, so the test removes it itself at the end.
    forecast::SetMeasureForTests([&](const core::Context&, const std::string&) {
        ++sized;
        return std::optional<int64_t>(1);
    });
    Notes notes;
    SetAutoNotify(notes.hook());
    idle = 179;
    guardTick(*srv, core::Context::Background());
    // The losses come from points already on record, so they are told even while the PC is in use.
    EXPECT_EQ(notes.take().size(), 1u);  // the drive finding all the same
    idle = 600;
    battery = true;
    guardTick(*srv, core::Context::Background());
    EXPECT_EQ(sized, 0);
    battery = false;
    guardTick(*srv, core::Context::Background());
    EXPECT_EQ(sized, 1);
    forecast::SetMeasureForTests(nullptr);
}

TEST_F(Guardian, RoutesThresholdAndDismissal) {
    core::Json reply = get("/api/guardian");
    EXPECT_EQ(reply["mb"], 2048);
    ASSERT_EQ(reply["alerts"].size(), 2u);
    EXPECT_EQ(reply["alerts"][0]["key"], "drive:C:\\");
    EXPECT_EQ(reply["alerts"][1]["key"], "drive:D:\\");
    EXPECT_EQ(reply["watched"], core::Json({"Downloads", "Desktop", "Documents", "Videos",
                                            "Pictures", "Temp", "WhatsApp", "Telegram"}));
    // The growth sent along is what the dismissal is measured against later.
    EXPECT_EQ(post("/api/guardian/dismiss", {{"key", "drive:D:\\"}, {"grew", 3 * kGiB}}),
              core::Json({{"ok", true}}));
    reply = get("/api/guardian");
    ASSERT_EQ(reply["alerts"].size(), 1u);
    EXPECT_EQ(reply["alerts"][0]["key"], "drive:C:\\");
    // A dismissed finding is never notified.
    Notes notes;
    SetAutoNotify(notes.hook());
    // Two passes, because one would tell C: in either case. It is the second that would bring up
    // D: if its dismissal were not heeded.
    guardTick(*srv, core::Context::Background());
    guardTick(*srv, core::Context::Background());
    auto got = notes.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second.rfind("C:", 0), 0u);

    EXPECT_EQ(post("/api/guardian/settings", {{"mb", 4096}}), core::Json({{"mb", 4096}}));
    EXPECT_EQ(get("/api/guardian")["alerts"].size(), 1u);  // C: lost 5 GiB
    // A negative threshold is answered as 0, which means off, while the settings keep the number
    // as sent.
    EXPECT_EQ(post("/api/guardian/settings", {{"mb", -5}}), core::Json({{"mb", 0}}));
    reply = get("/api/guardian");
    EXPECT_EQ(reply["mb"], 0);
    EXPECT_EQ(reply["alerts"], core::Json::array());
    EXPECT_EQ(settings::Load().GuardianMB, -5);
    EXPECT_EQ(post("/api/guardian/settings", core::Json::object()), core::Json({{"mb", 0}}));
}

}  // namespace
}  // namespace server
