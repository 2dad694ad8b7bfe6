// The monitor's routes and its sampling loop: the live reply of the Monitor
// and the quick monitor, the apps with their alerts, quitting an app, the
// listening ports, stopping a process, the history of a range and device
// health. Every route samples through sampleNow, so however many views poll,
// the processes are sampled at most once per few seconds.
#include "server/monitor.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "activity/health.h"
#include "activity/history.h"
#include "activity/sampler.h"
#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/drives.h"
#include "platform/metrics.h"
#include "platform/paths.h"
#include "server/background.h"
#include "server/server.h"

namespace server {

namespace {

using namespace std::chrono_literals;

// The oldest sample each caller takes as fresh.
constexpr auto kLoopAge = 4s;
constexpr auto kLiveAge = 4s;
constexpr auto kListAge = 3s;
constexpr auto kActionAge = 1s;
constexpr size_t kTopApps = 8;
constexpr auto kHealthLimit = 60s;
constexpr auto kClientCheckEvery = 250ms;

const core::Error& errChooseApp() {
    static const core::Error e = core::Error::New("choose an app");
    return e;
}

const core::Error& errChooseProcess() {
    static const core::Error e = core::Error::New("choose a process");
    return e;
}

const core::Error& errAppGone() {
    static const core::Error e = core::Error::New("that app is no longer running");
    return e;
}

const core::Error& errProcessGone() {
    static const core::Error e = core::Error::New("that process is no longer running");
    return e;
}

struct QuitBody {
    std::string Key;
    bool Force = false;
};
core::Status FromJson(const core::Json& j, QuitBody& b) {
    if (auto st = core::ReadMember(j, "key", b.Key); !st) return st;
    return core::ReadMember(j, "force", b.Force);
}

struct StopBody {
    int64_t PID = 0;
    int64_t Started = 0;
};
core::Status FromJson(const core::Json& j, StopBody& b) {
    if (auto st = core::ReadMember(j, "pid", b.PID); !st) return st;
    return core::ReadMember(j, "started", b.Started);
}

template <class T>
core::Json listJson(const std::vector<T>& list) {
    core::Json out = core::Json::array();
    for (const auto& v : list) out.push_back(ToJson(v));
    return out;
}

core::Result<core::Json> hMonitor(Server& s) {
    platform::Metrics m = platform::Sample();
    s.sampleNow(kLiveAge, m);
    auto apps = s.act->Apps(false).first;
    auto byMem = apps, byCPU = apps;
    std::stable_sort(byMem.begin(), byMem.end(),
                     [](const auto& x, const auto& y) { return x.Mem > y.Mem; });
    std::stable_sort(byCPU.begin(), byCPU.end(),
                     [](const auto& x, const auto& y) { return x.CPU > y.CPU; });
    if (byMem.size() > kTopApps) byMem.resize(kTopApps);
    if (byCPU.size() > kTopApps) byCPU.resize(kTopApps);
    return core::Json{{"m", platform::ToJson(m)},
                      {"drives", listJson(platform::Drives())},
                      {"topMem", listJson(byMem)},
                      {"topCPU", listJson(byCPU)},
                      {"alerts", listJson(s.act->Alerts())},
                      {"appCount", apps.size()}};
}

core::Result<core::Json> hApps(Server& s, const Request& r) {
    s.sampleNow(kListAge);
    if (std::string key = r.QueryValue("key"); !key.empty()) {
        auto app = s.act->App(key);
        if (!app) return core::Fail(errAppGone());
        return ToJson(*app);
    }
    auto [apps, sampled] = s.act->Apps(false);
    return core::Json{{"apps", listJson(apps)},
                      {"alerts", listJson(s.act->Alerts())},
                      {"sampled", core::RFC3339(sampled)}};
}

core::Result<core::Json> hAppQuit(Server& s, const Request& r) {
    QuitBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    std::string key = core::TrimSpace(b.Key);
    if (key.empty()) return core::Fail(errChooseApp());
    s.sampleNow(kActionAge);
    if (b.Force) {
        auto done = s.act->ForceQuit(key);
        if (!done) return core::Fail(done.error());
        core::Json j = {{"ended", done->Ended}};
        core::PutList(j, "failed", done->Failed, core::EmptyAs::Null);
        return j;
    }
    auto asked = s.act->Quit(key);
    if (!asked) return core::Fail(asked.error());
    return core::Json{{"windows", *asked}};
}

core::Result<core::Json> hPorts(Server& s) {
    s.sampleNow(kListAge);
    return core::Json{{"ports", listJson(s.act->Ports())}};
}

core::Result<core::Json> hProcStop(Server& s, const Request& r) {
    StopBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    // The idle and system processes are never ended.
    if (b.PID <= 4) return core::Fail(errChooseProcess());
    // No process id is that large: it must not wrap onto a small one.
    if (b.PID > int64_t{UINT32_MAX}) return core::Fail(errProcessGone());
    s.sampleNow(kActionAge);
    if (auto st = s.act->StopProcess(static_cast<uint32_t>(b.PID), b.Started); !st) {
        return core::Fail(st.error());
    }
    return core::Json{{"ok", true}};
}

core::Result<core::Json> hMonitorHistory(Server& s, const Request& r) {
    std::string range = r.QueryValue("range");
    if (range.empty()) range = "1h";
    auto res = s.hist->Query(range, s.act->now());
    if (!res) return core::Fail(res.error());
    return ToJson(*res);
}

// The probe runs within the request's life: it ends at the quit signal,
// after 60 s, or as soon as the client has closed its connection, so a page
// that was left does not keep PowerShell running for it.
core::Result<core::Json> hHealth(Server& s, const Request& r) {
    auto [ctx, release] = core::WithTimeout(s.Quit, kHealthLimit);
    std::thread watch([ctx, release, &r] {
        while (ctx.SleepFor(kClientCheckEvery)) {
            if (!r.ClientGone()) continue;
            release();
            return;
        }
    });
    activity::Health h = activity::ReadHealth(ctx, r.QueryValue("refresh") == "1");
    release();
    watch.join();
    return ToJson(h);
}

const bool registered = RegisterRoutes({
    {"/api/monitor", Methods::Any, [](Server& s, const Request&) { return hMonitor(s); }},
    {"/api/apps", Methods::Any, hApps},
    {"/api/apps/quit", Methods::PostOnly, hAppQuit},
    {"/api/ports", Methods::Any, [](Server& s, const Request&) { return hPorts(s); }},
    {"/api/procs/stop", Methods::PostOnly, hProcStop},
    {"/api/monitor/history", Methods::Any, hMonitorHistory},
    {"/api/health", Methods::Any, hHealth},
});

}  // namespace

void Server::initActivity() {
    std::string dir = core::JoinPath(platform::AppDir(), "monitor");
    std::error_code ignored;
    std::filesystem::create_directories(core::PathFromUtf8(dir), ignored);
    hist = std::make_shared<activity::History>(dir);
    act = std::make_shared<activity::Sampler>(hist);
    // The hook is read at each alert: the program may set it at any time.
    act->SetOnAlert([this](const activity::Alert& a) {
        if (auto notify = alertNotify_.load()) (*notify)(a);
    });
}

void Server::SetAlertNotify(std::function<void(const activity::Alert&)> fn) {
    alertNotify_.store(
        fn ? std::make_shared<const std::function<void(const activity::Alert&)>>(std::move(fn))
           : nullptr);
}

void Server::sampleNow(std::chrono::nanoseconds maxAge) {
    std::lock_guard lock(sampleMu_);
    if (!core::Elapsed(act->LastSample(), act->now(), maxAge)) return;
    act->Sample(platform::Sample());
}

void Server::sampleNow(std::chrono::nanoseconds maxAge, const platform::Metrics& sys) {
    std::lock_guard lock(sampleMu_);
    if (!core::Elapsed(act->LastSample(), act->now(), maxAge)) return;
    act->Sample(sys);
}

void runSamplerEvery(Server& s, const core::Context& stop, std::chrono::nanoseconds every) {
    while (stop.SleepFor(every)) {
        if (s.UIAlive() || s.TrayActive()) s.sampleNow(kLoopAge);
    }
    FlushMonitor(s);
}

void FlushMonitor(Server& s) {
    s.hist->Flush();
}

void RunSampler(Server& s, const core::Context& stop) {
    runSamplerEvery(s, stop, 5s);
}

}  // namespace server
