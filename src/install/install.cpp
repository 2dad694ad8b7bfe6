/*
 * Puts the running executable into a fixed folder, records it in the registry and shortcuts, and
 * takes all that away again. Nothing is remembered in memory between calls: Detect rebuilds a
 * State from the registry and the executable's path, and Uninstall takes its scope and folder from
 * that State. Install and Uninstall both check rights first and then stop a running copy before
 * touching files. The copy and the uninstall entry must succeed for Install to succeed, while the
 * other steps only leave warnings.
 */
#include "install/install.h"

#include <filesystem>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/remove.h"
#include "platform/admin.h"
#include "platform/http.h"
#include "platform/lifetime.h"
#include "platform/package.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/shortcut.h"
#include "platform/startup.h"

namespace install {

namespace {

constexpr std::string_view kName = "Velmarind";
constexpr std::string_view kDescription = "Disk space analyzer and cleaner";
constexpr std::string_view kMenuText = "Map with Velmarind";
// The timeout given to the quit request. kQuitWait is a separate sleep, spent only once a reply
// has come.
constexpr auto kQuitLimit = std::chrono::seconds(2);
constexpr auto kQuitWait = std::chrono::milliseconds(1500);
// The pause follows the last failed try too, so a folder that will not go costs 20 × 500 ms = 10 s
// on top of the removal work itself.
constexpr int kRemovalTries = 20;
constexpr auto kRemovalPause = std::chrono::milliseconds(500);

// The uninstall entry and the Explorer menu share this root, so the scope found by Detect is
// enough for Uninstall to find both.
std::string_view rootOf(bool allUsers) {
    return allUsers ? "HKLM" : "HKCU";
}

// Command lines in the registry need the quotes: the path under Program Files holds a space and
// would otherwise be split there.
std::string inQuotes(std::string_view path) {
    return "\"" + std::string(path) + "\"";
}

std::filesystem::path fsPath(std::string_view p) {
    return core::PathFromUtf8(p);
}

// An error, such as a path that cannot be read, counts as no file instead of throwing.
bool isFile(std::string_view p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(fsPath(p), ec);
}

void removeQuietly(std::string_view p) {
    std::error_code ec;
    std::filesystem::remove(fsPath(p), ec);
}

// The uninstall entry's text values, in the order they are written.
std::vector<std::pair<std::string, std::string>> entryTexts(std::string_view version,
                                                            std::string_view dir,
                                                            std::string_view target) {
    return {
        {"DisplayName", std::string(kName)},
        {"Publisher", std::string(kName)},
        {"Comments", std::string(kDescription)},
        {"DisplayVersion", std::string(version)},
        {"DisplayIcon", std::string(target) + ",0"},
        {"InstallLocation", std::string(dir)},
        {"UninstallString", inQuotes(target) + " --uninstall"},
        {"QuietUninstallString", inQuotes(target) + " --uninstall --quiet"},
        {"InstallDate", installDate(core::SystemClock().Now())},
    };
}

core::Status registerEntry(bool allUsers, std::string_view version, std::string_view dir,
                           std::string_view target) {
    std::string_view root = rootOf(allUsers);
    for (const auto& [name, value] : entryTexts(version, dir, target)) {
        // The text values are required, and the first failure ends the registration and with it
        // Install. The numbers further down are best effort.
        if (auto st = platform::RegSetString(root, kUninstallKey, name, value); !st) {
            return core::Fail(core::Error::Wrap("registering with Windows failed", st.error()));
        }
    }
    std::error_code ec;
    // EstimatedSize is in kilobytes, so 5,242,880 bytes are written as 5120. When the size cannot
    // be read, ec is set and 0 is written in place of the error value file_size returns.
    auto size = std::filesystem::file_size(fsPath(target), ec);
    (void)platform::RegSetDWORD(root, kUninstallKey, "NoModify", 1);
    (void)platform::RegSetDWORD(root, kUninstallKey, "NoRepair", 1);
    (void)platform::RegSetDWORD(root, kUninstallKey, "EstimatedSize",
                                ec ? 0 : static_cast<uint32_t>(size / 1024));
    return core::Ok();
}

void writeWarnings(const std::vector<std::string>& warnings) {
    if (warnings.empty()) return;
    std::string path = core::JoinPath(platform::AppDir(), kWarningsFile);
    (void)core::WriteFile(path, core::Join(warnings, "\r\n"));
}

// The entry's version under one root; empty or unreadable counts as none.
std::optional<std::string> entryVersion(std::string_view root) {
    auto v = platform::RegString(root, kUninstallKey, "DisplayVersion", platform::kView64);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

// Works from fixed lists, so anything else in the data folder stays, and so does the folder
// itself. It must run after StopRunning, which finds the running copy through instance.json.
void removeDataFiles() {
    std::string data = platform::AppDirPath();
    for (std::string_view name :
         {"settings.json", "history.json", "freespace.json", "velmarind.log", "instance.json"}) {
        removeQuietly(core::JoinPath(data, name));
    }
    for (std::string_view name : {"ui-profile", "snapshots"}) {
        (void)fsx::RemoveTree(core::Context::Background(), core::JoinPath(data, name), false);
    }
}

bool exists(std::string_view p) {
    std::error_code ec;
    return std::filesystem::exists(fsPath(p), ec);
}

}  // namespace

std::string Dir(bool allUsers) {
    if (allUsers) return core::JoinPath(platform::ProgramFilesDir(), kName);
    return core::JoinPath({platform::LocalAppData(), "Programs", kName});
}

std::string StartMenuShortcut(bool allUsers) {
    return core::JoinPath(allUsers ? platform::CommonStartMenuDir() : platform::StartMenuDir(),
                          kShortcutName);
}

std::string DesktopShortcut(bool allUsers) {
    return core::JoinPath(allUsers ? platform::PublicDesktopDir() : platform::DesktopDir(),
                          kShortcutName);
}

// The order matters to ExplorerMenuEnabled, which looks at the first key only. The list is static,
// so the returned reference stays valid.
const std::vector<std::string>& explorerMenuKeys() {
    static const std::vector<std::string> keys = {
        "Software\\Classes\\Directory\\shell\\Velmarind.Map",
        "Software\\Classes\\Directory\\Background\\shell\\Velmarind.Map",
        "Software\\Classes\\Drive\\shell\\Velmarind.Map",
    };
    return keys;
}

std::string installDate(core::Time t) {
    // The first ten characters have the form YYYY-MM-DD; dropping the dashes leaves YYYYMMDD.
    std::string date = core::RFC3339(t).substr(0, 10);
    std::string out;
    for (char c : date) {
        if (c != '-') out += c;
    }
    return out;
}

std::string detectMode(const State& s, std::string_view version) {
    std::string file = core::ToLower(core::BaseName(s.exe));
    bool setup = file.find("setup") != std::string::npos;
    // Tested first, so a copy inside the install folder is "installed" whatever its file name or
    // version.
    if (s.installed && !s.installDir.empty() && !s.exe.empty() &&
        fsx::Within(s.exe, s.installDir)) {
        return "installed";
    }
    // Versions are compared for difference only, not for order: a setup file of 1.0 over an
    // installed 1.1 is an "update" as well. A setup file of the very version installed falls
    // through to "portable".
    if (s.installed && setup && version != s.installedVersion) return "update";
    if (!s.installed && setup) return "setup";
    return "portable";
}

State Detect(std::string_view version) {
    State s;
    s.exe = platform::ExePath();
    // A packaged copy never looks at the uninstall entry or the Run value, so installedScope stays
    // empty and startUp false.
    if (!platform::PackageFullName().empty()) {
        s.mode = "packaged";
        s.installed = true;
        s.installedVersion = std::string(version);
        s.installDir = core::DirName(s.exe);
        return s;
    }
    // The user's entry wins when both roots hold one, because the loop stops at the first version
    // found.
    for (std::string_view root : {"HKCU", "HKLM"}) {
        auto v = entryVersion(root);
        if (!v) continue;
        s.installed = true;
        s.installedVersion = *v;
        // Without a recorded location this is empty, which keeps detectMode from answering
        // "installed" and makes Uninstall fall back to the executable's own folder.
        s.installDir =
            platform::RegString(root, kUninstallKey, "InstallLocation", platform::kView64)
                .value_or("");
        s.installedScope = root == "HKCU" ? "user" : "machine";
        break;
    }
    s.startUp = platform::RunAtStartup().has_value();
    // Comes last, as detectMode reads the fields filled in above.
    s.mode = detectMode(s, version);
    return s;
}

core::Status copyFile(std::string_view source, std::string_view dest) {
    std::string fresh = std::string(dest) + ".new";
    std::string old = std::string(dest) + ".old";
    std::error_code ec;
    // The slow part goes to the ".new" name, so a copy that breaks off halfway, on a full disk for
    // example, leaves dest as it was.
    std::filesystem::copy_file(fsPath(source), fsPath(fresh),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        removeQuietly(fresh);
        return core::Fail("copying " + std::string(source) + " failed: " + ec.message());
    }
    if (exists(dest)) {
        // Clears what an earlier replacement left behind. The ".old" file made below is not
        // deleted here after success, as a process may still be running from it.
        removeQuietly(old);
        std::filesystem::rename(fsPath(dest), fsPath(old), ec);
        if (ec) {
            removeQuietly(fresh);
            return core::Fail("Velmarind is still running from " + std::string(dest) +
                              " \u2014 close it and try again");
        }
    }
    // By now the name dest is free: either nothing was there or it has just become ".old".
    std::filesystem::rename(fsPath(fresh), fsPath(dest), ec);
    if (ec) return core::Fail("putting " + std::string(dest) + " in place failed: " + ec.message());
    return core::Ok();
}

void StopRunning() {
    auto text = core::ReadFile(core::JoinPath(platform::AppDirPath(), "instance.json"));
    if (!text) return;
    auto j = core::ParseJson(*text);
    if (!j || !j->is_object()) return;
    std::string addr, token;
    int64_t pid = 0;
    // All three members are needed; a record lacking one is treated like no record at all.
    if (!core::ReadMember(*j, "addr", addr) || !core::ReadMember(*j, "token", token) ||
        !core::ReadMember(*j, "pid", pid)) {
        return;
    }
    // Without the pid test, a copy that installs or uninstalls itself could ask itself to quit.
    if (pid == platform::CurrentPid() || addr.empty()) return;
    platform::HttpRequest req;
    req.Method = "POST";
    req.URL = "http://" + addr + "/api/quit";
    req.Headers = {{"Content-Type", "application/json"}, {"X-Velmarind-Token", token}};
    req.Body = "{}";
    req.Timeout = kQuitLimit;
    auto reply = platform::HttpSend(core::Context::Background(), req);
    // No reply means no copy answered, as with a record left by a process long gone, so the wait
    // is skipped.
    if (!reply) return;
    reply->reset();
    // A fixed wait, not proof that the process has ended. copyFile copes with one still running by
    // renaming its executable, and scheduleRemoval by trying again.
    std::this_thread::sleep_for(kQuitWait);
}

// target matters only when enabling, so Uninstall passes an empty one. Failed deletions are
// ignored and the loop goes on to the next key.
core::Status SetExplorerMenu(bool allUsers, bool enable, std::string_view target) {
    std::string_view root = rootOf(allUsers);
    for (const auto& key : explorerMenuKeys()) {
        if (!enable) {
            (void)platform::RegDeleteTree(root, key);
            continue;
        }
        // The empty name is the key's default value, which Explorer shows as the text of the menu
        // item.
        if (auto st = platform::RegSetString(root, key, "", kMenuText); !st) return st;
        (void)platform::RegSetString(root, key, "Icon", std::string(target) + ",0");
        // Explorer puts the chosen folder in place of %V; the quotes keep a path with spaces
        // together as one argument.
        if (auto st = platform::RegSetString(root, key + "\\command", "",
                                             inQuotes(target) + " --map \"%V\"");
            !st) {
            return st;
        }
    }
    return core::Ok();
}

bool ExplorerMenuEnabled() {
    std::string command = explorerMenuKeys().front() + "\\command";
    return platform::RegString("HKCU", command, "", platform::kView64).has_value() ||
           platform::RegString("HKLM", command, "", platform::kView64).has_value();
}

core::Result<std::string> Install(std::string_view version, const Options& opts) {
    // Checked before StopRunning, so a refused install does not close a copy that is running.
    if (opts.allUsers && !platform::IsAdmin()) {
        return core::Fail("administrator rights are required to install for all users");
    }
    std::string exe = platform::ExePath();
    if (exe.empty()) return core::Fail("cannot find the running executable");
    StopRunning();
    std::string dir = Dir(opts.allUsers);
    std::error_code ec;
    std::filesystem::create_directories(fsPath(dir), ec);
    if (ec) return core::Fail("cannot create " + dir + ": " + ec.message());
    std::string target = core::JoinPath(dir, kExeName);
    // When the installed copy runs Install on itself, source and target are one file and there is
    // nothing to copy. Shortcuts, entry and menu are still written again.
    if (fsx::Norm(exe) != fsx::Norm(target)) {
        if (auto st = copyFile(exe, target); !st) return core::Fail(st.error());
    }

    std::vector<std::string> warnings;
    // Collects a failure and lets the install go on; a step that succeeded adds nothing.
    auto warn = [&](std::string_view what, const core::Status& st) {
        if (!st) warnings.push_back(std::string(what) + st.error().Message());
    };
    warn("Start Menu shortcut: ",
         platform::CreateShortcut(StartMenuShortcut(opts.allUsers), target, dir, kDescription));
    if (opts.desktop) {
        warn("Desktop shortcut: ",
             platform::CreateShortcut(DesktopShortcut(opts.allUsers), target, dir, kDescription));
    }
    // Not a warning, because Detect knows an installation only by this entry's DisplayVersion.
    if (auto st = registerEntry(opts.allUsers, version, dir, target); !st) {
        return core::Fail(st.error());
    }
    warn("Explorer menu: ", SetExplorerMenu(opts.allUsers, true, target));
    // Called even when startUp is false, the same form Uninstall uses to take the setting away.
    warn("Start with Windows: ",
         platform::SetRunAtStartup(opts.allUsers, opts.startUp, inQuotes(target) + " --tray"));
    writeWarnings(warnings);
    return target;
}

core::Status Launch(std::string_view path) {
    if (platform::IsAdmin()) return platform::LaunchUnelevated(path);
    return platform::Launch(path, {});
}

void scheduleRemoval(std::string_view folder) {
    std::string exe = platform::ExePath();
    // Windows will not delete a running executable but does let it be renamed, so moving it out
    // lets the folder be emptied while this process lives. The time in the new name keeps it apart
    // from earlier removals.
    if (!exe.empty() && fsx::Norm(core::DirName(exe)) == fsx::Norm(folder)) {
        std::string away = core::JoinPath(
            platform::TempDir(),
            core::Format("Velmarind-removed-%lld.exe",
                         static_cast<long long>(core::UnixNanos(core::SystemClock().Now()))));
        std::error_code ec;
        std::filesystem::rename(fsPath(exe), fsPath(away), ec);
        // The moved file is still in use by this process, so its deletion is left to the next
        // restart.
        if (!ec) (void)platform::DeleteAtReboot(away);
    }
    for (int i = 0; i < kRemovalTries; ++i) {
        (void)fsx::RemoveTree(core::Context::Background(), folder, false);
        // Success is judged by the folder being gone, not by what RemoveTree returns. The loop
        // blocks the caller until then or until the tries run out.
        if (!exists(folder)) return;
        std::this_thread::sleep_for(kRemovalPause);
    }
    core::Logf("uninstall: %s could not be removed completely", std::string(folder).c_str());
}

core::Status Uninstall(bool keepData) {
    // The version only affects mode and a packaged copy's installedVersion, neither of which is
    // read here, so an empty one will do.
    State s = Detect("");
    bool all = s.installedScope == "machine";
    if (all && !platform::IsAdmin()) {
        return core::Fail("administrator rights are required to remove Velmarind for all users");
    }
    StopRunning();
    std::string folder = s.installDir.empty() ? core::DirName(s.exe) : s.installDir;

    // Only this installation's shortcuts: an installation of the other
    // scope keeps its own.
    removeQuietly(StartMenuShortcut(all));
    removeQuietly(DesktopShortcut(all));
    (void)platform::SetRunAtStartup(false, false, "");
    // The user's own start entry goes in either case; the one for all users goes only with a
    // machine-wide installation, for which rights were checked above.
    if (all) (void)platform::SetRunAtStartup(true, false, "");
    (void)platform::RegDeleteTree(rootOf(all), kUninstallKey);
    (void)SetExplorerMenu(all, false, "");
    if (!keepData) removeDataFiles();

    // Both the folder's name and the executable inside it must match. A portable copy run from
    // C:\Downloads gives the name "Downloads", so that folder stays. This has to be settled before
    // scheduleRemoval, which may move the executable out.
    bool ours =
        core::EqualFold(core::BaseName(folder), kName) && isFile(core::JoinPath(folder, kExeName));
    // The folder goes only where the deletion guard allows it: a recorded
    // location that names a protected folder is left alone.
    if (ours) ours = static_cast<bool>(fsx::NewGuard()->Check(folder));
    if (ours) {
        scheduleRemoval(folder);
        core::Logf("uninstall: removed %s", folder.c_str());
    } else {
        core::Logf("uninstall: left %s in place (not a Velmarind folder)", folder.c_str());
    }
    return core::Ok();
}

}  // namespace install
