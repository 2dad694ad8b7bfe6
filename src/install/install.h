// Installation of the program: a copy that runs from anywhere becomes an
// installed program for this user or for all users (the executable in a fixed
// folder, shortcuts, the uninstall entry, the File Explorer menu, start with
// Windows), and is removed again. Detect says how the running copy runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/timeutil.h"

namespace install {

// How this copy runs.
struct State {
    std::string mode = "portable";  // "packaged", "installed", "update", "setup", "portable"
    bool installed = false;
    std::string installedVersion;
    std::string installedScope;  // "machine" or "user"; "" when not installed
    std::string installDir;
    std::string exe;
    bool startUp = false;
};

struct Options {
    bool allUsers = false;
    bool desktop = false;
    bool startUp = false;
    bool launchNow = false;  // sent by the interface; installing does not read it
};

inline constexpr std::string_view kExeName = "Velmarind.exe";
inline constexpr std::string_view kShortcutName = "Velmarind.lnk";
inline constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmarind";
inline constexpr std::string_view kWarningsFile = "install-warnings.txt";

// The install folder: Program Files\Velmarind for all users, else
// %LOCALAPPDATA%\Programs\Velmarind.
std::string Dir(bool allUsers);
// The shortcut in the Start Menu's programs and on the desktop: this user's,
// or all users' (the common Start Menu, the public Desktop).
std::string StartMenuShortcut(bool allUsers);
std::string DesktopShortcut(bool allUsers);

// Reads the uninstall entry, the Run value and the running executable afresh.
State Detect(std::string_view version);

// Installs this copy; the path of the installed executable. Shortcut, menu
// and start-with-Windows failures are warnings, kept in
// "install-warnings.txt" in the data folder; they do not fail the install.
core::Result<std::string> Install(std::string_view version, const Options& opts);

// Removes what Install made, the listed data files unless keepData, and the
// install folder when it is a Velmarind folder. Fails only for want of
// rights; single steps carry on past their failures.
core::Status Uninstall(bool keepData);

// Starts the installed program without arguments and without waiting; with
// administrator rights, through the shell so it runs with ordinary rights.
core::Status Launch(std::string_view path);

// Writes (enable) or removes "Map with Velmarind" on folders, folder
// backgrounds and drives, for all users or this user.
core::Status SetExplorerMenu(bool allUsers, bool enable, std::string_view target);
// The first menu key's command can be read (this user's, else all users').
bool ExplorerMenuEnabled();

// Asks a running copy (named by "instance.json" in the data folder) to quit
// and gives it 1.5 s; does nothing for this process's own record.
void StopRunning();

// ---- the pieces, for tests ----

// The mode of a copy by what Detect read (installed, installDir, exe,
// installedVersion filled in).
std::string detectMode(const State& s, std::string_view version);
// Puts a copy of source at dest through "<dest>.new"; an existing dest is
// renamed to "<dest>.old" first (Windows lets a running executable take a
// new name, never be overwritten).
core::Status copyFile(std::string_view source, std::string_view dest);
// Removes folder with its contents, trying 20 times over about 10 s; the
// running executable is first moved out of it into the temporary folder.
void scheduleRemoval(std::string_view folder);
const std::vector<std::string>& explorerMenuKeys();
// The local date as eight digits, year, month and day.
std::string installDate(core::Time t);

}  // namespace install
