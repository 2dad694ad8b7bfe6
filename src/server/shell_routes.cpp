// The shell routes: the program's state, the drives, the histories and the
// settings, opening a path in File Explorer, the pickers, the restart with
// administrator rights, installing, uninstalling, starting with Windows and
// the File Explorer menu.
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/undo.h"
#include "fsx/walk.h"
#include "install/install.h"
#include "jobs/jobs.h"
#include "platform/admin.h"
#include "platform/drives.h"
#include "platform/lifetime.h"
#include "platform/package.h"
#include "platform/paths.h"
#include "platform/window.h"
#include "server/background.h"
#include "server/server.h"
#include "settings/settings.h"

namespace server {
namespace {

core::Json installJson(const install::State& s) {
    core::Json j = core::Json::object();
    j["mode"] = s.mode;
    j["installed"] = s.installed;
    j["installedVersion"] = s.installedVersion;
    j["installedScope"] = s.installedScope;
    j["installDir"] = s.installDir;
    j["exe"] = s.exe;
    j["startUp"] = s.startUp;
    return j;
}

core::Json timeText(core::Time t) {
    if (t == core::Time{}) return "0001-01-01T00:00:00Z";
    return core::RFC3339Nano(t);
}

// A record whose every field is empty, 0, false or not set: a posted
// settings record replaces the stored one whole.
settings::Settings zeroSettings() {
    settings::Settings s;
    s.LogThresholdMB = 0;
    s.DumpThresholdMB = 0;
    s.UntouchedDays = 0;
    s.UntouchedMinMB = 0;
    s.DefaultRecycle = false;
    s.SkipCompressExt.clear();
    s.TrayEnabled = false;
    s.LowSpaceAlertGB = 0;
    s.DupMinSizeKB = 0;
    s.AutoCleanDays = 0;
    s.AutoUpdate = false;
    return s;
}

}  // namespace

// Trimmed, absolute and lexically clean entries, in order, duplicates kept.
std::vector<std::string> cleanRoots(const std::vector<std::string>& roots) {
    std::vector<std::string> out;
    for (const auto& r : roots) {
        std::string t = core::TrimSpace(r);
        if (t.empty() || !core::IsAbsPath(t)) continue;
        out.push_back(core::CleanPath(t));
    }
    return out;
}

bool devDetected() {
    settings::Settings s = settings::Load();
    auto nonEmpty = [](const std::optional<std::vector<std::string>>& l) {
        return l && !l->empty();
    };
    if (nonEmpty(s.ServerRoots) || nonEmpty(s.ProjectRoots)) return true;
    std::string home = platform::Home();
    return fsx::IsDir(core::JoinPath(home, ".gradle")) ||
           fsx::IsDir(core::JoinPath(home, ".android")) ||
           fsx::IsDir(core::JoinPath(platform::LocalAppData(), "npm-cache"));
}

void Server::shellRoutes(const APIFunc& api) {
    api("/api/state", [this](Response&, const Request&) { return hState(); });
    api("/api/history", [](Response&, const Request&) -> core::Result<core::Json> {
        auto list = settings::History();
        if (list.empty()) return core::Json(nullptr);
        core::Json out = core::Json::array();
        for (const auto& e : list) out.push_back(e.ToJson());
        return out;
    });
    api("/api/freehistory", [](Response&, const Request&) -> core::Result<core::Json> {
        core::Json out = core::Json::object();
        for (const auto& [root, points] : settings::FreeHistory()) {
            core::Json list = core::Json::array();
            for (const auto& p : points) {
                list.push_back(core::Json{{"t", p.T}, {"free", p.Free}, {"total", p.Total}});
            }
            out[root] = std::move(list);
        }
        return out;
    });
    api("/api/settings", [this](Response&, const Request& r) { return hSettings(r); });
}

core::Result<core::Json> Server::hState() {
    // A table: its members are written sorted by name.
    std::map<std::string, core::Json> m;
    m["admin"] = platform::IsAdmin();
    m["appDir"] = platform::AppDir();
    AutoCleanRecord ac = AutoCleanState();
    m["autoClean"] = core::Json{{"last", timeText(ac.Last)}, {"freed", ac.Freed}};
    m["devDetected"] = devDetected();
    m["drives"] = *drives();
    m["dumpTarget"] = modules::DumpTarget();
    m["exe"] = platform::ExePath();
    m["explorerMenu"] = install::ExplorerMenuEnabled();
    m["home"] = platform::Home();
    m["install"] = installJson(install::Detect(kVersion));
    m["os"] = "windows";
    m["packaged"] = !platform::PackageFullName().empty();
    auto running = jobs_->Running();
    if (running.empty()) {
        m["running"] = nullptr;
    } else {
        core::Json list = core::Json::array();
        for (const auto& v : running) list.push_back(v.ToJson());
        m["running"] = std::move(list);
    }
    m["settings"] = settings::Load().ToJson();
    m["tray"] = TrayActive();
    m["update"] = updateView();
    m["version"] = std::string(kVersion);
    m["windowHost"] = platform::WindowHost();
    m["windows"] = true;
    core::Json out = core::Json::object();
    for (auto& [k, v] : m) out[k] = std::move(v);
    return out;
}

core::Result<core::Json> Server::hSettings(const Request& r) {
    if (r.method == "POST") {
        settings::Settings s = zeroSettings();
        if (auto st = decode(r, s); !st) return core::Fail(st.error());
        s.ProjectRoots = cleanRoots(s.ProjectRoots.value_or(std::vector<std::string>{}));
        s.ServerRoots = cleanRoots(s.ServerRoots.value_or(std::vector<std::string>{}));
        s.DumpRoots = cleanRoots(s.DumpRoots);
        s.DupRoots = cleanRoots(s.DupRoots);
        s.Configured = true;
        if (auto st = settings::Save(s); !st) return core::Fail(st.error());
        fsx::UndoDays.store(s.UndoDaysEffective());
    }
    return settings::Load().ToJson();
}

}  // namespace server
