/*
 * Checks the list of listening ports and the actions that end apps. A Sampler gets its processes,
 * clock, listeners and command lines through replaceable callbacks. Sample takes a snapshot, and
 * Ports, App, Quit, ForceQuit and StopProcess then work from what was sampled, so each test
 * samples before it asks. The port tests use made-up processes; the action tests start real helper
 * programs and narrow the snapshot to the test's own directory, so that no other program on the
 * machine can be closed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "activity/sampler.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "platform/process.h"
#include "testutil.h"

using namespace activity;
using namespace std::chrono_literals;
using platform::ProcInfo;
using testing::ElementsAre;

namespace {

ProcInfo proc(uint32_t pid, std::string name, std::string path, core::Time started) {
    ProcInfo p;
    p.PID = pid;
    p.PPID = 1;
    p.Name = std::move(name);
    p.Path = std::move(path);
    p.Started = started;
    // Differs for each process, so memory figures of two made-up processes can't be mistaken for
    // each other.
    p.Private = 1000 + pid;
    return p;
}

// The pointer leads into the caller's vector and is good only while that lives unchanged. It is
// null when the port is not listed.
const Port* portOf(const std::vector<Port>& ports, int number) {
    for (const auto& p : ports) {
        if (p.Number == number) return &p;
    }
    return nullptr;
}

// The processes started from dir: only this test's helpers.
std::vector<ProcInfo> underDir(const testutil::TempDir& dir) {
    std::vector<ProcInfo> out;
    for (auto& p : platform::ProcessSnapshot()) {
        // The added backslash keeps out a neighbouring directory whose name merely starts with
        // this one's. Moving out of p is fine, as the snapshot is a temporary used just for this
        // loop.
        if (core::HasPrefixFold(p.Path, dir.Path() + "\\")) out.push_back(std::move(p));
    }
    return out;
}

// Helpers started under different file names, such as quitme.exe and force.exe, are all found
// under this one key, so it does not follow the file name.
const std::string kHelperKey = "a:velmarind test helper";

}  // namespace

TEST(Ports, OneEntryPerProcessAndPortWithItsAppProjectAndIdleState) {
    core::Time t = core::FromUnixSeconds(1'700'000'000);
    core::Time longAgo = t - 24h;
    std::vector<ProcInfo> procs = {
        proc(4, "System", "", core::Time{}),
        proc(20, "node.exe", "C:\\vq-nowhere\\node.exe", longAgo),
        proc(21, "python.exe", "C:\\vq-nowhere\\python.exe", longAgo),
        proc(30, "app.exe", "C:\\vq-nowhere\\app.exe", longAgo),
        proc(31, "tray.exe", "C:\\vq-nowhere\\tray.exe", core::Time{}),
    };
    Sampler s(nullptr);
    s.numCPU = 1;
    // Captured by reference, so the changes made to procs and t between the two samples are seen
    // by the second one.
    s.snapshot = [&] { return procs; };
    s.now = [&] { return t; };
    std::map<uint32_t, int> reads;
    s.readCommandLine = [&](uint32_t pid) {
        reads[pid]++;
        return pid == 20
                   ? std::string(
                         R"("C:\vq-nowhere\node.exe" D:\work\site\node_modules\vite\bin\vite.js)")
                   : std::string("python -m http.server");
    };
    // Port 5173 is listed five times for process 20, once as a repeat, and 8000 three times for
    // process 21. Each pair has to come out as one entry with its distinct addresses. Process 0
    // stands for a listener without a known owner.
    s.listeners = [] {
        return std::vector<platform::Listener>{
            {"0.0.0.0", 445, 4},       {"127.0.0.1", 5173, 20}, {"0.0.0.0", 5173, 20},
            {"10.0.0.0", 8000, 21},    {"0.0.0.0", 8000, 21},   {"192.168.1.10", 9000, 30},
            {"192.168.1.1", 9000, 30}, {"127.0.0.1", 6000, 31}, {"127.0.0.1", 7000, 0},
            {"::1", 5173, 20, true},   {"::", 5173, 20, true},  {"0.0.0.0", 8000, 21},
            {"127.0.0.1", 5173, 20},
        };
    };
    // Processor use comes from the difference between two samples, so this first one is the
    // baseline.
    s.Sample({});
    // Twenty minutes on: node used nothing meanwhile, python did.
    t += 20min;
    // Index 2 is python. A minute of processor time in twenty minutes is 5 percent of one
    // processor, enough to count as used.
    procs[2].CPUTime += 60s;
    s.Sample({});

    auto ports = s.Ports();
    std::vector<int> order;
    for (const auto& p : ports) order.push_back(p.Number);
    // The two development servers come first, then the rest, with each group in rising order of
    // port.
    EXPECT_THAT(order, ElementsAre(5173, 8000, 445, 6000, 7000, 9000));

    const Port* vite = portOf(ports, 5173);
    EXPECT_EQ(vite->Addrs, "127.0.0.1, 0.0.0.0, ::1, ::");
    EXPECT_FALSE(vite->Local);
    EXPECT_TRUE(vite->Dev);
    // The project is the part of the script's path in front of node_modules. Python's command line
    // below holds no such path, so its project stays empty.
    EXPECT_EQ(vite->Project, R"(D:\work\site)");
    EXPECT_EQ(vite->Process, "node.exe");
    EXPECT_EQ(vite->AppKey, "a:node");
    EXPECT_EQ(vite->Started, core::UnixSeconds(longAgo));
    // Unused for the twenty minutes between the samples and started more than a day ago, so both
    // conditions for idle hold.
    EXPECT_TRUE(vite->Idle);
    EXPECT_TRUE(vite->Stop);

    const Port* py = portOf(ports, 8000);
    EXPECT_EQ(py->Addrs, "10.0.0.0, 0.0.0.0");
    EXPECT_FALSE(py->Idle);
    EXPECT_GT(py->CPU, 0);
    EXPECT_EQ(py->Project, "");
    EXPECT_EQ(py->Command, "python -m http.server");

    EXPECT_EQ(portOf(ports, 9000)->Addrs, "192.168.1.10, 192.168.1.1");
    EXPECT_FALSE(portOf(ports, 9000)->Dev);
    EXPECT_EQ(portOf(ports, 9000)->Command, "");
    EXPECT_TRUE(portOf(ports, 6000)->Local);
    // A process whose start is not known is reported with 0.
    EXPECT_EQ(portOf(ports, 6000)->Started, 0);

    const Port* smb = portOf(ports, 445);
    EXPECT_EQ(smb->App, "Windows (system)");
    EXPECT_FALSE(smb->Stop);
    // Wine names no owner: no process, no app, nothing to stop.
    const Port* unowned = portOf(ports, 7000);
    EXPECT_EQ(unowned->Process, "");
    EXPECT_EQ(unowned->AppKey, "");
    EXPECT_FALSE(unowned->Stop);

    (void)s.Ports();
    // Ports has run twice by now, yet each command line was read once. The processes that are not
    // development servers were not read at all, which is why port 9000 has no command.
    EXPECT_EQ(reads, (std::map<uint32_t, int>{{20, 1}, {21, 1}}));

    auto j = ToJson(*portOf(ports, 9000));
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The empty project and command of this port leave no keys behind.
    EXPECT_THAT(keys, ElementsAre("port", "addrs", "local", "pid", "process", "app", "appKey",
                                  "dev", "started", "cpu", "mem", "idle", "canStop"));
    EXPECT_EQ(ToJson(*vite)["project"], R"(D:\work\site)");
}

TEST(Ports, ADevServerIsIdleOnlyWhenUnusedAndStartedOverFifteenMinutesAgo) {
    struct Case {
        std::chrono::minutes unused, startedAgo;
        bool idle;
    } cases[] = {{16min, 26min, true}, {16min, 14min, false}, {14min, 60min, false}};
    for (const auto& c : cases) {
        core::Time t = core::FromUnixSeconds(1'700'000'000);
        // The start is set so that the process is startedAgo old when Ports is asked, after the
        // clock has moved on by unused. For 16 and 26 minutes that is ten minutes before the first
        // sample; for 16 and 14 it is two minutes after it.
        std::vector<ProcInfo> procs = {
            proc(20, "node.exe", "C:\\vq-nowhere\\node.exe", t + c.unused - c.startedAgo)};
        Sampler s(nullptr);
        s.snapshot = [&] { return procs; };
        s.now = [&] { return t; };
        s.readCommandLine = [](uint32_t) { return std::string(); };
        s.listeners = [] { return std::vector<platform::Listener>{{"127.0.0.1", 3000, 20}}; };
        s.Sample({});  // its first sighting counts as its last use
        t += c.unused;
        s.Sample({});
        EXPECT_EQ(s.Ports().at(0).Idle, c.idle) << c.unused.count() << " " << c.startedAgo.count();
    }
}

TEST(AppActions, QuitAsksTheWindowAndRefusesWindowsAndGoneApps) {
    testutil::TempDir dir;
    testutil::Helper helper(dir, "quitme.exe");
    ASSERT_TRUE(helper.Ok());
    Sampler s(nullptr);
    // Adds a made-up system process to the real helper, so the refusal can be tested without
    // naming a real Windows process.
    s.snapshot = [&] {
        auto procs = underDir(dir);
        procs.push_back(proc(4, "System", "", core::Time{}));
        return procs;
    };
    s.Sample({});
    auto app = s.App(kHelperKey);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->Name, "Velmarind Test Helper");
    EXPECT_FALSE(app->Protected);

    auto refused = s.Quit("system");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(),
              "Windows (system) is part of Windows and can't be quit from Velmarind");
    EXPECT_EQ(s.ForceQuit("system").error().Message(),
              "Windows (system) is part of Windows and can't be ended from Velmarind");
    EXPECT_EQ(s.Quit("a:nothing").error().Message(), "that app is no longer running");
    EXPECT_EQ(s.ForceQuit("a:nothing").error().Message(), "that app is no longer running");

    // The window appears a moment after the process.
    core::Result<int> asked = 0;
    // Until the window exists Quit returns an error, so it is tried for up to about ten seconds.
    // The first success ends the loop, and the helper then has to exit by itself.
    for (int i = 0; i < 100; ++i) {
        asked = s.Quit(kHelperKey);
        if (asked) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(asked) << asked.error().Message();
    EXPECT_EQ(*asked, 1);
    EXPECT_TRUE(platform::WaitProcessExit(helper.Pid, 10s));
}

// Velmarind's own process is refused with a sentence about Velmarind, never
// as a part of Windows.
TEST(AppActions, VelmarindIsNotEndedFromItsOwnMonitor) {
    testutil::TempDir dir;
    testutil::Helper helper(dir, "itself.exe");
    ASSERT_TRUE(helper.Ok());
    Sampler s(nullptr);
    s.snapshot = [&] { return underDir(dir); };
    // Makes the sampler take the helper for Velmarind's own process, so that if the refusal
    // failed, the helper would end and not the test program.
    s.self = helper.Pid;
    s.Sample({});
    auto app = s.App(kHelperKey);
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->Protected);
    auto hit = s.procByPID(helper.Pid);
    ASSERT_TRUE(hit);
    const std::string want =
        "this is Velmarind itself \u2014 to close it, use Quit at the bottom of the sidebar";
    EXPECT_EQ(s.Quit(kHelperKey).error().Message(), want);
    EXPECT_EQ(s.ForceQuit(kHelperKey).error().Message(), want);
    // The start passed is the listed one, so the refusal can't come from a mismatch of starts.
    EXPECT_EQ(s.StopProcess(helper.Pid, core::UnixSeconds(hit->Proc.Started)).error().Message(),
              want);
    // A refusal with the right words is not enough: the process must also still be running after
    // the three attempts.
    EXPECT_FALSE(platform::WaitProcessExit(helper.Pid, 200ms));
}

// Quit asks windows only of processes it can still tell apart: one listed
// with a start that its id no longer has (the id was reused) or without a
// start at all keeps its windows.
TEST(AppActions, QuitChecksEachProcessIsStillTheListedOne) {
    testutil::TempDir dir;
    testutil::Helper helper(dir, "quitme.exe");
    ASSERT_TRUE(helper.Ok());
    Sampler s(nullptr);
    // No start at first; then a start an hour off the real one.
    std::optional<core::Time::duration> shift;
    s.snapshot = [&] {
        auto procs = underDir(dir);
        // Without a shift the start is wiped, as for a process whose start can't be read. With one
        // it is moved off the real start, as if the id now belonged to another process.
        for (auto& p : procs) p.Started = shift ? p.Started + *shift : core::Time{};
        return procs;
    };
    s.Sample({});
    auto unknown = s.Quit(kHelperKey);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().Message(),
              "Velmarind Test Helper can't be identified — nothing was closed");
    // The sampler keeps what it last saw, so the changed start takes effect with the next Sample.
    shift = -1h;
    s.Sample({});
    // Tried while the helper's window appears, and after.
    for (int i = 0; i < 20; ++i) {
        // A refusal before the window appears could have another cause, so the attempts are spread
        // over about two seconds and each must give the same answer.
        auto reused = s.Quit(kHelperKey);
        ASSERT_FALSE(reused);
        EXPECT_EQ(reused.error().Message(), "that app is no longer running");
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(platform::WaitProcessExit(helper.Pid, 100ms));
}

TEST(AppActions, QuitWithoutAWindowPointsToForceQuit) {
    testutil::TempDir dir;
    testutil::Helper helper(dir, "child.exe", true);
    ASSERT_TRUE(helper.Ok());
    Sampler s(nullptr);
    // Only the child, which has no window.
    s.snapshot = [&] {
        auto procs = underDir(dir);
        // Leaves out the parent, which is the process with the window. The child may start a
        // little later, so the loop below samples again until its app appears.
        std::erase_if(procs, [&](const ProcInfo& p) { return p.PID == helper.Pid; });
        return procs;
    };
    for (int i = 0; i < 100 && !s.App(kHelperKey); ++i) {
        s.Sample({});
        if (!s.App(kHelperKey)) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(s.App(kHelperKey));
    auto r = s.Quit(kHelperKey);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "Velmarind Test Helper has no open window to close. Use Force quit to end it");
}

TEST(AppActions, ForceQuitEndsWhatItCanAndReportsTheRest) {
    testutil::TempDir dir;
    testutil::Helper helper(dir, "force.exe", true);
    ASSERT_TRUE(helper.Ok());
    Sampler s(nullptr);
    std::vector<ProcInfo> real;
    // Waits for the parent and its child, since the counts further down depend on both being in
    // the fixed list.
    for (int i = 0; i < 100 && real.size() < 2; ++i) {
        real = underDir(dir);
        if (real.size() < 2) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(real.size(), 2u);
    // A third member that has gone since the sample.
    ProcInfo gone = proc(0xFFFFFFF0, "force.exe", helper.Path, real[0].Started);
    s.snapshot = [&] {
        auto procs = real;
        procs.push_back(gone);
        return procs;
    };
    s.Sample({});
    ASSERT_EQ(s.App(kHelperKey)->Procs, 3);
    auto r = s.ForceQuit(kHelperKey);
    ASSERT_TRUE(r) << r.error().Message();
    // Two ended and one failed still counts as success, with the failure reported beside the
    // count.
    EXPECT_EQ(r->Ended, 2);
    EXPECT_THAT(
        r->Failed,
        ElementsAre(
            "can't end force.exe (it may need administrator rights or has already closed)"));
    for (const auto& p : real) EXPECT_TRUE(platform::WaitProcessExit(p.PID, 10s));

    // When nothing could be ended the first failure is the error.
    s.snapshot = [&] { return std::vector<ProcInfo>{gone}; };
    // Sampling again replaces the three members with the one that is gone. Nothing can be ended
    // now, so the same sentence comes back as the error itself.
    s.Sample({});
    auto none = s.ForceQuit(kHelperKey);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(),
              "can't end force.exe (it may need administrator rights or has already closed)");
}

TEST(AppActions, StopChecksTheListedStartAndTheWindowsApp) {
    testutil::TempDir dir;
    testutil::Helper helper(dir, "server.exe");
    ASSERT_TRUE(helper.Ok());
    Sampler s(nullptr);
    s.snapshot = [&] {
        auto procs = underDir(dir);
        // A made-up entry, recognised as part of Windows. It has no start, which matches the 0
        // passed for it below, so the refusal is about Windows and not about a restart.
        procs.push_back(
            proc(900, "svchost.exe", "C:\\windows\\system32\\svchost.exe", core::Time{}));
        return procs;
    };
    s.Sample({});
    auto hit = s.procByPID(helper.Pid);
    ASSERT_TRUE(hit);
    int64_t started = core::UnixSeconds(hit->Proc.Started);

    // One minute off the listed start is taken as another process under the same id, and the check
    // below shows that the helper was left running.
    EXPECT_EQ(s.StopProcess(helper.Pid, started - 60).error().Message(),
              "that process restarted since the list was made — refresh and try again");
    EXPECT_FALSE(platform::WaitProcessExit(helper.Pid, 200ms));
    EXPECT_EQ(s.StopProcess(900, 0).error().Message(),
              "svchost.exe is part of Windows and can't be ended from Velmarind");
    EXPECT_EQ(s.StopProcess(0xFFFFFFF0, 0).error().Message(), "that process is no longer running");

    // Comes last because it really ends the helper: the same id as in the refused call, now with
    // the start that was listed.
    auto st = s.StopProcess(helper.Pid, started);
    EXPECT_TRUE(st) << st.error().Message();
    EXPECT_TRUE(platform::WaitProcessExit(helper.Pid, 10s));
}
