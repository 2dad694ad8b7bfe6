// The monitor's routes through the server's handler: how often they sample,
// their replies and refusals, the sampling loop, and the ports and stop
// action on a real helper app.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "activity/history.h"
#include "activity/sampler.h"
#include "api_fixture.h"
#include "core/files.h"
#include "core/winpath.h"
#include "platform/metrics.h"
#include "platform/process.h"
#include "platform/seam.h"
#include "server/monitor.h"

namespace server {
namespace {

using namespace std::chrono_literals;
using platform::ProcInfo;

// The fixed start time matters to the stop route: a request that gives any other second is taken
// to mean an earlier process with the same id. CPU time is left at its default for tests to raise.
ProcInfo proc(uint32_t pid, std::string name, uint64_t mem) {
    ProcInfo p;
    p.PID = pid;
    p.PPID = 1;
    p.Name = std::move(name);
    p.Path = "C:\\vq-nowhere\\" + p.Name;
    p.Started = core::FromUnixSeconds(1'600'000'000);
    p.Private = mem;
    return p;
}

// A server whose sampler reads a scripted snapshot and clock.
class MonitorRoutes : public APITest {
  protected:
    void SetUp() override {
        APITest::SetUp();
        // With one processor, CPU time divided by clock time is the whole machine's load: 150 s of
        // work in 300 s is 50%.
        srv->act->numCPU = 1;
        // Each call counts as one sample, which is how the tests tell whether a route or the loop
        // sampled.
        srv->act->snapshot = [this] {
            std::lock_guard lock(mu);
            snapshots++;
            return procs;
        };
        srv->act->now = [this] {
            std::lock_guard lock(mu);
            return t;
        };
    }
    // Takes the lock itself, so it must not be called with mu held. A negative step sets the clock
    // back.
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard lock(mu);
        t += std::chrono::duration_cast<core::Time::duration>(d);
    }
    int taken() {
        std::lock_guard lock(mu);
        return snapshots;
    }

    // Guards the three fields below, which the sampling loop reads from its own thread while a
    // test changes them.
    std::mutex mu;
    // One process that belongs to Windows and one ordinary app. The app uses more memory, so it
    // comes first in lists sorted by memory.
    std::vector<ProcInfo> procs = {proc(4, "System", 1000), proc(10, "editor.exe", 5000)};
    core::Time t = core::FromUnixSeconds(1'700'000'000);
    int snapshots = 0;
};

// Waits add up until a step samples. After the first sample, 2000 + 999 ms is too young for the
// ports and one more millisecond, 3000, is enough. The live reply samples at 4000 ms but not at
// 3900, and a stop at 1000 but not at 999.
TEST_F(MonitorRoutes, EachRouteSamplesOnlyWhenTheLastSampleIsOlderThanItsAge) {
    struct Step {
        std::chrono::milliseconds wait;
        const char* method;
        const char* route;
        const char* body;
        bool samples;
    } steps[] = {
        {0ms, "GET", "/api/apps", "", true},  // the first call always samples
        {2000ms, "GET", "/api/apps", "", false},
        {999ms, "GET", "/api/ports", "", false},
        {1ms, "GET", "/api/ports", "", true},
        {1500ms, "POST", "/api/apps/quit", R"({"key":"a:nothing"})", true},
        {3900ms, "GET", "/api/monitor", "", false},
        {100ms, "GET", "/api/monitor", "", true},
        {100ms, "GET", "/api/monitor/history", "", false},  // reads, never samples
        {899ms, "POST", "/api/procs/stop", R"({"pid":77})", false},
        {1ms, "POST", "/api/procs/stop", R"({"pid":77})", true},
        // The clock set back an hour: the last sample lies ahead, which
        // counts as old, and ages run from the new one.
        {-3'600'000ms, "GET", "/api/apps", "", true},
        {2000ms, "GET", "/api/apps", "", false},
        {1000ms, "GET", "/api/apps", "", true},
    };
    for (const auto& s : steps) {
        advance(s.wait);
        // Only the count matters, so the reply is dropped. The app and the process asked for are
        // not in the snapshot; those routes refuse, but sample first when the last sample is old
        // enough.
        int before = taken();
        (void)call(s.method, s.route, s.body);
        EXPECT_EQ(taken() - before, s.samples ? 1 : 0) << s.route << " after " << s.wait.count();
    }
}

TEST_F(MonitorRoutes, AppsRepliesWithoutMembersUnlessOneIsAsked) {
    core::Json j = get("/api/apps");
    // The time comes from the scripted clock, not the machine's, so it can be compared exactly.
    EXPECT_EQ(j["sampled"], core::RFC3339(t));
    EXPECT_EQ(j["alerts"], core::Json::array());
    ASSERT_EQ(j["apps"].size(), 2u);
    for (const auto& a : j["apps"]) EXPECT_FALSE(a.contains("members")) << a.dump();
    EXPECT_EQ(j["apps"][0]["key"], "a:editor");  // more memory first
    EXPECT_EQ(j["apps"][1]["protected"], true);

    // With a key, the reply is that one app itself, not a list holding it, and it carries its
    // members.
    core::Json one = get("/api/apps?key=a:editor");
    EXPECT_EQ(one["name"], "editor");
    ASSERT_EQ(one["members"].size(), 1u);
    EXPECT_EQ(one["members"][0]["pid"], 10);
}

// Some rows need care. A key of blanks counts as missing, and KEY is read as key. Process
// 4294967306 is 2^32 + 10, which cut to 32 bits would be 10, the editor, so it has to be found not
// running. The start 1600000001 is one second off the editor's.
TEST_F(MonitorRoutes, RefusalsKeepTheirTexts) {
    struct Case {
        const char* method;
        const char* route;
        const char* body;
        const char* error;
    } cases[] = {
        {"POST", "/api/apps/quit", R"({"key":"  "})", "choose an app"},
        {"POST", "/api/apps/quit", R"({})", "choose an app"},
        {"POST", "/api/apps/quit", R"({"KEY":"system"})",
         "Windows (system) is part of Windows and can't be quit from Velmarind"},
        {"POST", "/api/apps/quit", R"({"key":"system","force":true})",
         "Windows (system) is part of Windows and can't be ended from Velmarind"},
        {"POST", "/api/apps/quit", R"({"key":"a:gone"})", "that app is no longer running"},
        {"POST", "/api/procs/stop", R"({"pid":4})", "choose a process"},
        {"POST", "/api/procs/stop", R"({"pid":-1})", "choose a process"},
        {"POST", "/api/procs/stop", R"({"pid":4294967306})", "that process is no longer running"},
        {"POST", "/api/procs/stop", R"({"pid":10,"started":1600000001})",
         "that process restarted since the list was made — refresh and try again"},
        {"POST", "/api/procs/stop", R"({"pid":12345})", "that process is no longer running"},
        {"GET", "/api/apps?key=a:closed", "", "that app is no longer running"},
        {"GET", "/api/monitor/history?range=2h", "", "unknown range"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(call(c.method, c.route, c.body)), c.error) << c.route << " " << c.body;
    }
    // The actions need POST with a JSON object.
    EXPECT_EQ(call("GET", "/api/apps/quit").status, 405);
    EXPECT_EQ(call("GET", "/api/procs/stop").status, 405);
    // An array is valid JSON but not an object, so it must be refused too; the wording is left
    // open.
    EXPECT_THAT(errorOf(call("POST", "/api/procs/stop", "[4]")), testing::Not(testing::IsEmpty()));
    // A number sent as text is refused, and the message has to name the field.
    EXPECT_THAT(errorOf(call("POST", "/api/procs/stop", R"({"pid":"7"})")),
                testing::HasSubstr("pid"));
}

TEST_F(MonitorRoutes, TheLiveReplyCarriesTheTopAppsDrivesAndMetrics) {
    // Adds twelve apps using 100 to 1200 bytes, which with the first two makes 14. No other thread
    // is sampling here, so the list is changed without the lock.
    for (uint32_t i = 0; i < 12; ++i)
        procs.push_back(proc(100 + i, "app" + std::to_string(i) + ".exe", 100 * (i + 1)));
    core::Json j = get("/api/monitor");
    std::vector<std::string> keys;
    // Collected in the order of the reply and matched with ElementsAre, so both the set of fields
    // and their order are fixed.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys,
                testing::ElementsAre("m", "drives", "topMem", "topCPU", "alerts", "appCount"));
    EXPECT_EQ(j["appCount"], 14);
    ASSERT_EQ(j["topMem"].size(), 8u);
    EXPECT_EQ(j["topMem"][0]["key"], "a:editor");
    // app11 uses 100 * 12 = 1200, just above the 1000 of the system entry, so it comes second
    // after the editor's 5000.
    EXPECT_EQ(j["topMem"][1]["key"], "a:app11");
    // The cut to eight holds here too, although no process has used any processor time.
    EXPECT_EQ(j["topCPU"].size(), 8u);
    EXPECT_FALSE(j["topMem"][0].contains("members"));
    EXPECT_GT(j["m"]["memTotal"].get<uint64_t>(), 0u);
    EXPECT_TRUE(j["drives"].is_array());
    EXPECT_EQ(j["alerts"], core::Json::array());
}

// The processor counter's rate covers the time since its previous reading:
// the live reply's sample is also the one the sampler records, not a second
// reading a few milliseconds later.
TEST_F(MonitorRoutes, TheLiveReplyAndTheSampleItTakesReadTheCountersOnce) {
    std::atomic<int> reads{0};
    auto seam = std::make_shared<platform::Seam>();
    auto isTime = [](std::string_view path) {
        return path.find("% Processor Time") != std::string_view::npos;
    };
    // Declares every other counter absent, so the machine's real counters can't add readings to
    // this test.
    seam->counter_exists = [isTime](std::string_view path) -> std::optional<bool> {
        return isTime(path);
    };
    seam->counter_values = [&reads, isTime](std::string_view path) {
        if (!isTime(path)) return std::vector<platform::CounterValue>{};
        // Each reading returns the next whole number. A second reading would show in the count,
        // and a reply built from it would say 2 instead of 1.
        return std::vector<platform::CounterValue>{{0, double(++reads)}};
    };
    platform::SetSeamForTests(seam);
    int before = taken();
    core::Json j = get("/api/monitor");
    EXPECT_EQ(taken() - before, 1);  // the first call samples the processes
    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(j["m"]["cpu"], 1.0);
    // The seam's lambda refers to the local count, so it has to be removed before the test
    // returns.
    platform::SetSeamForTests(nullptr);
}

// The request for apps comes first because history never samples by itself; that one sample is the
// single point. The step grows with the range: 3600 s in steps of 30 s make 120 points, and 30
// days in steps of 7200 s make 360.
TEST_F(MonitorRoutes, HistoryDefaultsToTheLastHour) {
    (void)get("/api/apps");
    core::Json j = get("/api/monitor/history");
    EXPECT_EQ(j["range"], "1h");
    EXPECT_EQ(j["step"], 30);
    EXPECT_EQ(j["to"], core::UnixSeconds(t));
    EXPECT_EQ(j["points"].size(), 1u);
    EXPECT_EQ(get("/api/monitor/history?range=30d")["step"], 7200);
}

TEST_F(MonitorRoutes, AlertsReachTheHookThatIsSetAtThatMoment) {
    std::vector<std::string> shown;
    std::mutex shownMu;
    // Moves the clock, then gives the editor half that time as processor time, a load of 50%. The
    // lock is taken after advance, which locks the same mutex and would otherwise deadlock.
    auto busy = [&](int seconds) {
        advance(std::chrono::seconds(seconds));
        std::lock_guard lock(mu);
        procs[1].CPUTime += std::chrono::seconds(seconds) / 2;
    };
    (void)get("/api/apps");
    busy(300);
    (void)get("/api/apps");
    busy(90);
    (void)get("/api/apps");
    // Set only after three samples have been taken, so the hook must be looked up when the alert
    // is raised and not when sampling began.
    srv->SetAlertNotify([&](const activity::Alert& a) {
        std::lock_guard lock(shownMu);
        shown.push_back(a.Name + ": " + a.Message);
    });
    busy(90);
    core::Json j = get("/api/apps");
    ASSERT_EQ(j["alerts"].size(), 1u);
    EXPECT_EQ(j["alerts"][0]["kind"], "cpu");
    // The three minutes are the two steps of 90 s after the sample at 300 s, the first to show the
    // load; the 300 s before that sample aren't counted.
    EXPECT_EQ(j["apps"][0]["alert"], "Has kept 50% of your processor busy for 3 minutes");
    std::lock_guard lock(shownMu);
    EXPECT_THAT(shown,
                testing::ElementsAre("editor: Has kept 50% of your processor busy for 3 minutes"));
}

TEST_F(MonitorRoutes, TheLoopSamplesOnlyWhileSomeoneWatchesAndFlushesAtTheEnd) {
    // This clock times the heartbeat, while t times the samples. Keeping them apart lets the test
    // move one without the other.
    core::ManualClock beats(core::SystemClock().Now());
    srv->SetClockForTests(&beats);
    auto [stop, close] = core::WithCancel(core::Context::Background());
    // The context is copied into the thread by name because a structured binding can't portably be
    // captured by the default reference capture.
    std::thread loop([&, stop = stop] { runSamplerEvery(*srv, stop, 20ms); });
    // The interface has just sent its heartbeat: samples come as the sampler's
    // clock passes 4 s.
    for (int i = 0; i < 200 && taken() < 2; ++i) {
        advance(5s);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(taken(), 2);
    // Twelve seconds without a heartbeat and no tray icon: nothing more.
    beats.Advance(13s);
    // Lets a sample already under way finish, so that the count read next is settled.
    std::this_thread::sleep_for(100ms);
    int quiet = taken();
    // Ten rounds of 5 s on the sampler's clock, each longer than a beat of the loop: were it still
    // sampling, the count would rise.
    for (int i = 0; i < 10; ++i) {
        advance(5s);
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(taken(), quiet);
    (void)get("/api/ports");  // a route still samples
    EXPECT_EQ(taken(), quiet + 1);
    // The tray icon counts as someone watching, so the loop starts again although the heartbeat is
    // still out of date.
    srv->SetTrayActive();
    for (int i = 0; i < 200 && taken() == quiet + 1; ++i) {
        advance(5s);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(taken(), quiet + 1);
    // Has to come before join, which would otherwise wait for ever. Once join returns, the last
    // write is done and the files can be checked without waiting.
    close();
    loop.join();
    // Its last act wrote the open five-minute bucket.
    std::string dayFile = core::JoinPath({home.Path(), "monitor", core::LocalDate(t) + ".jsonl"});
    // Days are local, so t may fall just after midnight and the open bucket belong to the day
    // before. Ten minutes back is enough to reach the start of a five-minute bucket.
    std::string prevDay =
        core::JoinPath({home.Path(), "monitor", core::LocalDate(t - 10min) + ".jsonl"});
    EXPECT_TRUE(std::filesystem::exists(core::PathFromUtf8(dayFile)) ||
                std::filesystem::exists(core::PathFromUtf8(prevDay)));
}

TEST_F(MonitorRoutes, HealthComesFromTheProbeAndNeverFails) {
    testutil::TempDir dir;
    auto ps = testutil::FakeProgram(
        dir.Path(), "powershell.exe",
        "out {\"thermal\":[{\"name\":\"\\\\\\\\_TZ.CPU\",\"c\":48.5}],\"disks\":[],\"bt\":[]}\n");
    auto seam = std::make_shared<platform::Seam>();
    seam->powershell_exe = [ps] { return std::optional<std::string>(ps); };
    platform::SetSeamForTests(seam);
    core::Json j = get("/api/health?refresh=1");
    EXPECT_EQ(j["thermal"].dump(), R"([{"name":"Thermal zone CPU","c":48.5}])");
    // The probe's empty list of disks comes back as null, not as an empty array.
    EXPECT_TRUE(j["disks"].is_null());
    EXPECT_FALSE(j.contains("note"));
    EXPECT_TRUE(j.contains("checked"));

    // Overwrites the program at the same path, so the seam set above now runs the one with the bad
    // output.
    testutil::FakeProgram(dir.Path(), "powershell.exe", "out not json\n");
    // Within the minute the kept record answers; asked afresh, the reduced one.
    EXPECT_EQ(get("/api/health")["thermal"].size(), 1u);
    Response w = call("GET", "/api/health?refresh=1");
    // A probe that can't be read still gets an ordinary reply, only with its parts missing.
    EXPECT_EQ(w.status, 200);
    EXPECT_TRUE(json(w)["thermal"].is_null());
    platform::SetSeamForTests(nullptr);
}

// A client that closes its connection ends the probe it asked for: the
// reply (which nobody reads) tells the probe was cut short, not that
// PowerShell took its 45 seconds.
TEST_F(MonitorRoutes, HealthEndsWithItsRequest) {
    testutil::TempDir dir;
    // Sleeps for two minutes, far beyond the client's half second, so the probe can't end by
    // itself first.
    auto ps = testutil::FakeProgram(dir.Path(), "powershell.exe", "sleep 120000\n");
    auto seam = std::make_shared<platform::Seam>();
    seam->powershell_exe = [ps] { return std::optional<std::string>(ps); };
    platform::SetSeamForTests(seam);
    // Built by hand so that clientGone can be set. The refresh makes sure a probe runs instead of
    // a kept record answering.
    Request r;
    r.method = "GET";
    r.path = "/api/health";
    r.query = {{"refresh", "1"}};
    r.headers = {{"Host", "127.0.0.1:4711"}, {"X-Velmarind-Token", srv->Token}};
    auto asked = std::chrono::steady_clock::now();
    // Says no for the first 500 ms and yes from then on, so the client leaves while the probe is
    // running.
    r.clientGone = [asked] { return std::chrono::steady_clock::now() - asked > 500ms; };
    Response w;
    handler(w, r);
    // Removed before the assertion, because a failed ASSERT returns at once and would leave the
    // seam in place for the next test.
    platform::SetSeamForTests(nullptr);
    ASSERT_EQ(w.status, 200) << w.body;
    const std::string note = json(w).value("note", "");
    EXPECT_THAT(note, testing::StartsWith("Windows didn't answer in time: "));
    // The two endings share the opening words. This text belongs to the probe's own time limit, so
    // its absence shows that the client's leaving ended the probe.
    EXPECT_THAT(note, testing::Not(testing::HasSubstr("did not answer within")));
}

// The helper app listens on a loopback port; Wine names no owner of a
// socket, so the seam names the helper.
class HelperPorts : public APITest {
  protected:
    void SetUp() override {
        APITest::SetUp();
        helper = std::make_unique<testutil::Helper>(dir, "devserver.exe");
        ASSERT_TRUE(helper->Ok());
        auto seam = std::make_shared<platform::Seam>();
        // The port and process id are copied, so the seam doesn't depend on the helper object.
        // Only the helper's own address and port are changed; every other socket keeps the owner
        // that was reported.
        seam->port_owner = [port = helper->Port, pid = helper->Pid](
                               std::string_view addr, int p,
                               uint32_t reported) -> std::optional<uint32_t> {
            if (addr == "127.0.0.1" && p == port) return pid;
            return reported;
        };
        platform::SetSeamForTests(seam);
    }
    void TearDown() override {
        platform::SetSeamForTests(nullptr);
        APITest::TearDown();
    }
    // Declared before the helper and so destroyed after it: the folder must not be removed while
    // the helper object that was given it still exists.
    testutil::TempDir dir;
    std::unique_ptr<testutil::Helper> helper;
};

TEST_F(HelperPorts, PortsListTheHelperAndStopChecksItsStart) {
    // Only the second variable is given the reply. The first stays null unless a row has the
    // helper's port, which the is_object check below catches.
    core::Json mine, all = get("/api/ports");
    for (const auto& p : all["ports"]) {
        if (p["port"] == helper->Port) mine = p;
    }
    ASSERT_TRUE(mine.is_object()) << helper->Port << " " << all.dump();
    EXPECT_EQ(mine["pid"], helper->Pid);
    EXPECT_EQ(mine["process"], "devserver.exe");
    // The app's name differs from the file name listed as the process, and the key is the app's
    // name in lower case, not the file's.
    EXPECT_EQ(mine["app"], "Velmarind Test Helper");
    EXPECT_EQ(mine["appKey"], "a:velmarind test helper");
    EXPECT_EQ(mine["addrs"], "127.0.0.1");
    EXPECT_EQ(mine["local"], true);
    EXPECT_EQ(mine["canStop"], true);
    int64_t started = mine["started"];
    ASSERT_GT(started, 0);

    // Right process id, wrong start: this is what a stale list would send after the id had passed
    // to another process.
    core::Json wrong = {{"pid", helper->Pid}, {"started", started + 30}};
    EXPECT_EQ(errorOf(call("POST", "/api/procs/stop", core::EncodeJson(wrong))),
              "that process restarted since the list was made — refresh and try again");
    // The refusal must also have left the helper alone, so it is given 300 ms in which it should
    // not exit.
    EXPECT_FALSE(platform::WaitProcessExit(helper->Pid, 300ms));

    core::Json right = {{"pid", helper->Pid}, {"started", started}};
    EXPECT_EQ(post("/api/procs/stop", right), (core::Json{{"ok", true}}));
    // The reply may come before the process is gone, so its end is waited for, up to ten seconds.
    EXPECT_TRUE(platform::WaitProcessExit(helper->Pid, 10s));
}

}  // namespace
}  // namespace server
