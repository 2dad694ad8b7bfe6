// The shell routes: the program's state, the drives, the histories and the
// settings, opening a path in File Explorer, the pickers, the restart with
// administrator rights, installing, uninstalling, starting with Windows and
// the File Explorer menu.
#include <filesystem>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "fsx/undo.h"
#include "fsx/walk.h"
#include "install/install.h"
#include "jobs/jobs.h"
#include "modules/dumps.h"
#include "platform/admin.h"
#include "platform/drives.h"
#include "platform/lifetime.h"
#include "platform/package.h"
#include "platform/paths.h"
#include "platform/powershell.h"
#include "platform/shell.h"
#include "platform/startup.h"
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

// A default-constructed time is written as this fixed text instead of being formatted, so the page
// gets a string in either case.
core::Json timeText(core::Time t) {
    if (t == core::Time{}) return "0001-01-01T00:00:00Z";
    return core::RFC3339Nano(t);
}

// A record whose every field is empty, 0, false or not set: a posted
// settings record replaces the stored one whole.
settings::Settings zeroSettings() {
    // hSettings decodes the posted body over this record, so it must start out empty. A new
    // setting whose default is not empty needs its reset here too, or a body without that member
    // would bring the default back.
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

struct OpenBody {
    std::string Path;
    bool Reveal = false;
};
// The first member that fails ends the reading, so after an error b may be half filled. hOpen
// returns on that error before it uses b.
core::Status FromJson(const core::Json& j, OpenBody& b) {
    if (auto st = core::ReadMember(j, "path", b.Path); !st) return st;
    return core::ReadMember(j, "reveal", b.Reveal);
}

struct PickBody {
    std::string Kind;
    std::string Title;
};
core::Status FromJson(const core::Json& j, PickBody& b) {
    if (auto st = core::ReadMember(j, "kind", b.Kind); !st) return st;
    return core::ReadMember(j, "title", b.Title);
}

// The longest title a picker shows; the page's titles are a few words.
constexpr size_t kMaxPickerTitle = 260;

// Counts decoded characters, not bytes, so the title limit is the same for every script: "Größe"
// is 7 bytes in UTF-8 but counts as 5.
size_t characters(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        size_t len = 1;
        (void)core::DecodeRune(s, i, len);
        // The index moves by the bytes of the decoded character while the loop header adds one to
        // the count. A length of 0 would keep the loop from ending.
        i += len;
    }
    return n;
}

struct EnableBody {
    bool Enable = false;
};
core::Status FromJson(const core::Json& j, EnableBody& b) {
    return core::ReadMember(j, "enable", b.Enable);
}

}  // namespace
}  // namespace server

namespace install {
// Stands in the namespace of Options so that argument-dependent lookup finds it when hInstall
// decodes its body.
core::Status FromJson(const core::Json& j, Options& o) {
    if (auto st = core::ReadMember(j, "allUsers", o.allUsers); !st) return st;
    if (auto st = core::ReadMember(j, "desktop", o.desktop); !st) return st;
    if (auto st = core::ReadMember(j, "startUp", o.startUp); !st) return st;
    return core::ReadMember(j, "launchNow", o.launchNow);
}
}  // namespace install

namespace server {
namespace {

// Labels and patterns alternate, parted by "|", and the patterns of one label are parted by ";".
// The second pair admits every file, so a picked path need not be a package.
constexpr std::string_view kPackageFilter =
    "App packages (*.msix;*.appx;*.msixbundle;*.appxbundle)|*.msix;*.appx;*.msixbundle;"
    "*.appxbundle|All files (*.*)|*.*";
// The shell's normal window.
constexpr int kShowNormal = 1;

// Built from installDir alone. It neither looks at s.exe, which State carries separately, nor
// checks that the file exists.
std::string installedExe(const install::State& s) {
    return core::JoinPath(s.installDir, "Velmarind.exe");
}

// Built once on first use and shared by the handlers that have nothing more to tell. It is const,
// so a reply with further members needs an object of its own.
const core::Json& okReply() {
    static const core::Json ok = {{"ok", true}};
    return ok;
}

}  // namespace

// Trimmed, absolute and lexically clean entries, in order, duplicates kept.
std::vector<std::string> cleanRoots(const std::vector<std::string>& roots) {
    std::vector<std::string> out;
    for (const auto& r : roots) {
        // Trimming comes first, so that blanks around a path do not decide whether it counts as
        // absolute. Blank and relative entries are dropped without an error: " D:\Work ", "" and
        // "logs" leave just "D:\Work".
        std::string t = core::TrimSpace(r);
        if (t.empty() || !core::IsAbsPath(t)) continue;
        out.push_back(core::CleanPath(t));
    }
    return out;
}

// Developer tools are found by their own folders: a database server's
// install folder of the settings that exists, or a tool's cache. Project
// folders tell nothing: their defaults are names any PC may hold ("work",
// "code", "dev", even the "dev" of a drive that maps another system's root).
bool devDetected() {
    // The settings and the folders are looked at anew on each call, and hState calls this for each
    // state reply, so a changed setting shows at once.
    settings::Settings s = settings::Load();
    // A list that was never set counts as empty here. The first root that exists settles the
    // answer, and the tool folders below are then not looked at.
    for (const auto& root : s.ServerRoots.value_or(std::vector<std::string>{})) {
        if (fsx::IsDir(root)) return true;
    }
    std::string home = platform::Home();
    return fsx::IsDir(core::JoinPath(home, ".gradle")) ||
           fsx::IsDir(core::JoinPath(home, ".android")) ||
           fsx::IsDir(core::JoinPath(platform::LocalAppData(), "npm-cache"));
}

namespace {

core::Result<core::Json> historyList(Server&, const Request&) {
    auto list = settings::History();
    // An empty history is sent as null, not as an empty array, while freeHistory sends an empty
    // object when it has nothing.
    if (list.empty()) return core::Json(nullptr);
    core::Json out = core::Json::array();
    for (const auto& e : list) out.push_back(e.ToJson());
    return out;
}

core::Result<core::Json> freeHistory(Server&, const Request&) {
    core::Json out = core::Json::object();
    // One member per root, each holding its points in the order the history gives them.
    for (const auto& [root, points] : settings::FreeHistory()) {
        core::Json list = core::Json::array();
        for (const auto& p : points) {
            list.push_back(core::Json{{"t", p.T}, {"free", p.Free}, {"total", p.Total}});
        }
        out[root] = std::move(list);
    }
    return out;
}

}  // namespace

// The initializer runs at program start and registers the table; the bool only gives it a place to
// run. As a static member it may also name handlers that are not public. The settings route takes
// any method because hSettings itself tells reading from saving, while the routes that start or
// change something take POST only.
const bool Server::shellRoutes_ = RegisterRoutes({
    {"/api/state", Methods::Any, [](Server& s, const Request&) { return s.hState(); }},
    {"/api/history", Methods::Any, historyList},
    {"/api/freehistory", Methods::Any, freeHistory},
    {"/api/settings", Methods::Any, [](Server& s, const Request& r) { return s.hSettings(r); }},
    {"/api/open", Methods::PostOnly, [](Server& s, const Request& r) { return s.hOpen(r); }},
    {"/api/pick", Methods::PostOnly, [](Server& s, const Request& r) { return s.hPick(r); }},
    {"/api/elevate", Methods::PostOnly, [](Server& s, const Request&) { return s.hElevate(); }},
    {"/api/install", Methods::PostOnly, [](Server& s, const Request& r) { return s.hInstall(r); }},
    {"/api/uninstall", Methods::PostOnly, [](Server& s, const Request&) { return s.hUninstall(); }},
    {"/api/startup", Methods::PostOnly, [](Server& s, const Request& r) { return s.hStartup(r); }},
    {"/api/explorer", Methods::PostOnly,
     [](Server& s, const Request& r) { return s.hExplorerMenu(r); }},
});

// Returns at once and runs fn on a thread of its own after the delay. The handlers use it to
// return their reply before the server stops. Nobody joins the thread, so whatever fn points to,
// such as a captured this, must still be alive when it runs.
void Server::later(std::chrono::milliseconds delay, std::function<void()> fn) {
    std::thread([delay, fn = std::move(fn)] {
        std::this_thread::sleep_for(delay);
        fn();
    }).detach();
}

core::Result<core::Json> Server::hState() {
    // A table: its members are written sorted by name.
    std::map<std::string, core::Json> m;
    m["admin"] = platform::IsAdmin();
    m["appDir"] = platform::AppDir();
    // Taken once, so that the time and the freed amount below come from the same record.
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
    m["running"] = runningJson();
    m["settings"] = settings::Load().ToJson();
    m["tray"] = TrayActive();
    m["update"] = updateView();
    m["version"] = std::string(kVersion);
    m["windowHost"] = platform::WindowHost();
    m["windows"] = true;
    core::Json out = core::Json::object();
    // The map walks its keys in order, so the members go into the object already sorted, whatever
    // the order of the assignments above.
    for (auto& [k, v] : m) out[k] = std::move(v);
    return out;
}

core::Result<core::Json> Server::hSettings(const Request& r) {
    // Any other method skips the saving and only reads the settings.
    if (r.method == "POST") {
        settings::Settings s = zeroSettings();
        if (auto st = decode(r, s); !st) return core::Fail(st.error());
        // After this line the optional holds a list, perhaps an empty one, so saved settings no
        // longer have it unset.
        s.ProjectRoots = cleanRoots(s.ProjectRoots.value_or(std::vector<std::string>{}));
        s.ServerRoots = cleanRoots(s.ServerRoots.value_or(std::vector<std::string>{}));
        s.DumpRoots = cleanRoots(s.DumpRoots);
        s.DupRoots = cleanRoots(s.DupRoots);
        // Set whatever the body said: a save from the page marks the settings as configured.
        s.Configured = true;
        if (auto st = settings::Save(s); !st) return core::Fail(st.error());
        // Follows the save, so a failed save leaves the running value as it was and in step with
        // the stored settings.
        fsx::UndoDays.store(s.UndoDaysEffective());
    }
    // The reply is loaded again rather than built from s, so the page sees what was stored, with
    // the roots cleaned.
    return settings::Load().ToJson();
}

core::Result<core::Json> Server::hOpen(const Request& r) {
    OpenBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    if (!core::IsAbsPath(b.Path) || !fsx::Exists(b.Path)) return core::Fail("path not found");
    // The path goes to the shell as an item, never into a command line, and
    // a file is only ever shown in its folder.
    bool folder = fsx::IsDir(b.Path);
    // Only a folder without the reveal flag is opened. "C:\Data" opens, but "C:\Data\a.txt" is
    // shown in its folder even when reveal is false.
    auto st = b.Reveal || !folder ? platform::Reveal(b.Path) : platform::OpenFolder(b.Path);
    if (!st) return core::Fail(st.error());
    return okReply();
}

core::Result<core::Json> Server::hPick(const Request& r) {
    PickBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    // A title of exactly 260 characters passes and one of 261 is refused before any picker opens.
    if (characters(b.Title) > kMaxPickerTitle) {
        return core::Fail("the picker title is longer than " + std::to_string(kMaxPickerTitle) +
                          " characters");
    }
    // Any kind other than "msix", an empty one included, gets the folder picker.
    auto path = b.Kind == "msix" ? platform::PickFile(b.Title, kPackageFilter)
                                 : platform::PickFolder(b.Title);
    if (!path) return core::Fail(path.error());
    return core::Json{{"path", core::TrimSpace(*path)}};
}

core::Result<core::Json> Server::hElevate() {
    // The new process must have started before the shutdown is planned. If the start fails, for
    // instance because the prompt was declined, this copy keeps running and reports the error.
    if (auto st = platform::RelaunchElevated(); !st) return core::Fail(st.error());
    later(std::chrono::milliseconds(300), [this] { Shutdown(); });
    return okReply();
}

// Ends in one of three ways: a packaged copy refuses, an install for all users without
// administrator rights is handed to an elevated process, and anything else is installed here,
// followed by the hand-over.
core::Result<core::Json> Server::hInstall(const Request& r) {
    install::Options o;
    if (auto st = decode(r, o); !st) return core::Fail(st.error());
    if (!platform::PackageFullName().empty()) {
        return core::Fail("this copy comes from the Microsoft Store and is already installed");
    }
    if (o.allUsers && !platform::IsAdmin()) {
        // The choices travel as command line switches because another process does the work: with
        // desktop set and startUp not, the text is "--install=machine --desktop".
        std::string args = "--install=machine";
        if (o.desktop) args += " --desktop";
        if (o.startUp) args += " --startup";
        if (auto st = platform::RunSelfElevated(args); !st) {
            return core::Fail("administrator permission was not granted: " + st.error().Message());
        }
        later(std::chrono::milliseconds(800), [this] { Shutdown(); });
        // No target is given here, unlike in the reply below, since the elevated process does the
        // installing.
        return core::Json{{"elevated", true}, {"ok", true}};
    }
    // Runs before the reply, so a failure reaches the page and this copy goes on running. Only the
    // hand-over is put off.
    auto target = install::Install(kVersion, o);
    if (!target) return core::Fail(target.error());
    // The hand-over: running jobs stop, this copy's record goes so that the
    // installed copy does not find it, the installed copy starts, this ends.
    later(std::chrono::milliseconds(400), [this, exe = *target] {
        jobs_->CancelAll(std::chrono::seconds(8));
        // With an error code the removal does not throw, and a record that is already gone is no
        // obstacle. An exception leaving this detached thread would end the process before the
        // installed copy starts.
        std::error_code ec;
        std::filesystem::remove(
            core::PathFromUtf8(core::JoinPath(platform::AppDir(), "instance.json")), ec);
        (void)install::Launch(exe);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Shutdown();
    });
    return core::Json{{"ok", true}, {"target", *target}};
}

core::Result<core::Json> Server::hUninstall() {
    install::State s = install::Detect(kVersion);
    // Windows manages a packaged copy, so its settings page is opened instead, and "settings" in
    // the reply tells the caller so.
    if (s.mode == "packaged") {
        if (auto st = platform::OpenURL("ms-settings:appsfeatures"); !st) {
            return core::Fail(st.error());
        }
        return core::Json{{"ok", true}, {"settings", true}};
    }
    if (!s.installed) return core::Fail("Velmarind is not installed");
    std::string exe = installedExe(s);
    // An install for all users needs administrator rights, which the "runas" verb asks for;
    // otherwise the program starts plainly. Success means that the uninstaller has started, not
    // that it has finished.
    auto st = s.installedScope == "machine"
                  ? platform::ShellExecute("runas", exe, "--uninstall", s.installDir, kShowNormal)
                  : platform::Launch(exe, {"--uninstall"});
    if (!st) return core::Fail(st.error());
    return okReply();
}

core::Result<core::Json> Server::hStartup(const Request& r) {
    EnableBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    install::State s = install::Detect(kVersion);
    if (s.mode == "packaged") {
        if (auto st = platform::OpenURL("ms-settings:startupapps"); !st) {
            return core::Fail(st.error());
        }
        return core::Json{{"ok", true}, {"settings", true}};
    }
    // An installed copy is preferred even when another one is running, so the startup entry points
    // at the install folder. Without an install it is the path in s.exe.
    std::string program = s.installed && !s.installDir.empty() ? installedExe(s) : s.exe;
    // The quotes keep a path with spaces, such as one under "C:\Program Files", together as the
    // program, with --tray as its argument.
    std::string command = "\"" + program + "\" --tray";
    if (auto st = platform::SetRunAtStartup(false, b.Enable, command); !st) {
        return core::Fail(st.error());
    }
    return okReply();
}

core::Result<core::Json> Server::hExplorerMenu(const Request& r) {
    EnableBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    install::State s = install::Detect(kVersion);
    if (s.mode == "packaged") {
        return core::Fail("the Microsoft Store version can't add File Explorer menu entries");
    }
    // The test is on mode, not on s.installed as in hUninstall: an install being present is not
    // enough here.
    if (s.mode != "installed") {
        return core::Fail(
            "install Velmarind first \u2014 the Explorer menu needs a fixed location");
    }
    bool machine = s.installedScope == "machine";
    // Only an install for all users needs administrator rights for this change; any other scope
    // goes straight on.
    if (machine && !platform::IsAdmin()) {
        return core::Fail(
            "Velmarind is installed for all users \u2014 restart it as administrator to change "
            "this");
    }
    if (auto st = install::SetExplorerMenu(machine, b.Enable, installedExe(s)); !st) {
        return core::Fail(st.error());
    }
    // Reads the state back instead of repeating the request, so the page shows what is in effect.
    return core::Json{{"enabled", install::ExplorerMenuEnabled()}};
}

}  // namespace server
