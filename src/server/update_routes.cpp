// Velmarind's own updates: the outcome of the last check, kept in memory;
// the check at start and every 6 hours (at most once a day, when the user
// lets it); the routes that show it, check now and install; and the update
// job, which downloads the setup program and hands over to it.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/files.h"
#include "core/winpath.h"
#include "install/install.h"
#include "jobs/jobs.h"
#include "platform/admin.h"
#include "platform/package.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "server/background.h"
#include "server/selfupdate.h"
#include "server/server.h"
#include "settings/settings.h"
#include "update/update.h"

namespace server {

namespace {

constexpr auto kCheckEvery = std::chrono::hours(24);
constexpr auto kHandOverDelay = std::chrono::milliseconds(1500);
constexpr int kShowNormal = 1;

// What the last check found.
struct updState {
    std::mutex mu;
    std::optional<update::Manifest> latest;
    core::Time checked{};
    std::string err;
};
updState& upd() {
    static updState s;
    return s;
}

// A Store copy is updated by Windows.
bool selfUpdating() {
    return update::Configured() && platform::PackageFullName().empty();
}

std::string timeText(core::Time t) {
    return t == core::Time{} ? "0001-01-01T00:00:00Z" : core::RFC3339Nano(t);
}

std::optional<update::Manifest> latest() {
    std::lock_guard lock(upd().mu);
    return upd().latest;
}

// The setup program's switches for the installation as it is.
std::string setupParams(const install::State& s) {
    std::string params = s.installedScope == "machine" ? "--install=machine" : "--install=user";
    std::error_code ec;
    bool desktop = false;
    for (bool allUsers : {false, true}) {
        desktop = desktop || std::filesystem::exists(
                                 core::PathFromUtf8(install::DesktopShortcut(allUsers)), ec);
    }
    if (desktop) params += " --desktop";
    if (s.startUp) params += " --startup";
    return params;
}

jobs::Outcome runUpdate(Server& s, const update::Manifest& m, const core::Context& ctx,
                        jobs::Job& j) {
    j.SetPhase("Downloading");
    j.TotalBytes.store(m.Size);
    // The setup program stays held from its check until it has been started.
    auto setup = update::Download(ctx, m, core::JoinPath(platform::AppDir(), "updates"),
                                  [&j](int64_t got) { j.Prog.Bytes.store(got); });
    if (!setup) return jobs::Outcome(setup.error());
    const std::string& path = setup->Path;
    j.SetPhase("Installing");
    core::Json result = {{"path", path}};
    install::State st = install::Detect(kVersion);
    if (!st.installed) {
        // A portable or setup copy starts the setup program and runs on.
        auto started = platform::Launch(path, {});
        if (!started) return jobs::Outcome(std::any(result), started.error());
        return jobs::Outcome(std::any(result));
    }
    bool elevate = st.installedScope == "machine" && !platform::IsAdmin();
    auto started = platform::ShellExecute(elevate ? "runas" : "", path, setupParams(st),
                                          core::DirName(path), kShowNormal);
    if (!started) return jobs::Outcome(started.error());
    // The setup program asks this copy to quit anyway; ending it here lets
    // the reply and the job's end reach the window first.
    std::thread([&s] {
        std::this_thread::sleep_for(kHandOverDelay);
        s.Jobs().CancelAll(std::chrono::seconds(8));
        s.Shutdown();
    }).detach();
    return jobs::Outcome(std::any(result));
}

core::Result<core::Json> hUpdateCheck(Server& s) {
    if (!selfUpdating()) return core::Fail("updates are not configured in this build");
    CheckUpdates(s, s.Quit, true);
    return updateView();
}

core::Result<core::Json> hUpdateInstall(Server& s) {
    auto m = latest();
    if (!platform::PackageFullName().empty()) {
        return core::Fail("updates are installed by the Microsoft Store");
    }
    if (!update::Configured()) return core::Fail("updates are not configured in this build");
    if (!m || !update::Newer(m->Version, kVersion)) return core::Fail("no update available");
    // One update at a time: a second request is answered with the running one.
    auto job = s.Jobs().StartOnce(
        "update", "Updating Velmarind to " + m->Version,
        [&s, m = *m](const core::Context& ctx, jobs::Job& j) { return runUpdate(s, m, ctx, j); });
    return core::Json{{"jobId", job->ID}};
}

const bool registered = RegisterRoutes({
    {"/api/update", Methods::Any, [](Server&, const Request&) { return updateView(); }},
    {"/api/update/check", Methods::PostOnly,
     [](Server& s, const Request&) { return hUpdateCheck(s); }},
    {"/api/update/install", Methods::PostOnly,
     [](Server& s, const Request&) { return hUpdateInstall(s); }},
});

}  // namespace

core::Json updateView() {
    std::map<std::string, core::Json> m;
    m["configured"] = selfUpdating();
    m["current"] = std::string(kVersion);
    {
        std::lock_guard lock(upd().mu);
        m["checked"] = timeText(upd().checked);
        m["error"] = upd().err;
        if (upd().latest) {
            m["latest"] = upd().latest->Version;
            m["notes"] = upd().latest->Notes;
            m["available"] = update::Newer(upd().latest->Version, kVersion);
        }
    }
    core::Json out = core::Json::object();
    for (auto& [k, v] : m) out[k] = std::move(v);
    return out;
}

void CheckUpdates(Server&, const core::Context& ctx, bool force) {
    if (!selfUpdating()) return;
    core::Time checked;
    {
        std::lock_guard lock(upd().mu);
        checked = upd().checked;
    }
    core::Time now = core::SystemClock().Now();
    if (!force) {
        bool due = checked == core::Time{} || now - checked >= kCheckEvery;
        if (!due || !settings::Load().AutoUpdate) return;
    }
    auto m = update::Check(ctx);
    std::lock_guard lock(upd().mu);
    upd().checked = core::SystemClock().Now();
    if (!m) {
        upd().err = m.error().Message();
        return;
    }
    upd().err.clear();
    upd().latest = std::move(*m);
}

void resetUpdateStateForTests() {
    std::lock_guard lock(upd().mu);
    upd().latest.reset();
    upd().checked = core::Time{};
    upd().err.clear();
}

}  // namespace server
