// The module "apps": every installed desktop program and removable Store app
// with its program and data folders, and the uninstall action that runs the
// app's own uninstaller and then offers the folders it left behind. The name
// form and the two app lists are shared with the leftovers finder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "modules/actions.h"
#include "modules/modules.h"

namespace fsx {
class Guard;
}

namespace modules {

// One installed program ("desktop") or Store app ("store").
struct AppEntry {
    std::string Name;
    std::string Version;
    std::string Publisher;
    std::string InstallDate;  // as the registry stores it, normally YYYYMMDD
    std::string Location;
    std::string Uninstall;  // the raw command line
    int64_t EstimatedKB = 0;
    std::string Kind;
    std::string RegRoot;  // "HKLM", "HKCU" or empty
    std::string RegPath;
    uint32_t RegView = 0;
    std::string FullName;  // Store package full name
    std::string Family;    // Store package family name
};

// The comparison form of an app or folder name: version and architecture
// tails dropped, lower case, only a-z and 0-9 kept.
std::string NormName(std::string_view s);

// Program and arguments of an uninstall command line; an msiexec install
// switch (/I{...}) is turned into the uninstall switch.
std::pair<std::string, std::string> ParseUninstallString(std::string_view s);

// The registered desktop programs of both machine views and the user; never
// fails.
std::vector<AppEntry> ReadInstalledApps();
// The removable Store apps of the user; empty on any failure.
std::vector<AppEntry> ReadStoreApps(const core::Context& ctx);

// The folder of the uninstaller program, or "" (msiexec, relative paths).
std::string uninstallerDir(std::string_view commandLine);

// The app's data folders below the application-data roots, sorted.
std::vector<std::string> AppDataDirs(const fsx::Guard* guard, const AppEntry& entry);

// Smaller pieces, exposed for their tests.
int indexFoldASCII(std::string_view s, std::string_view part);
bool safeInstallDir(std::string_view path, const fsx::Guard* guard);
std::string fmtInstallDate(std::string_view s);
bool stillInstalled(const Item& item);
std::string usedByOtherApp(std::string_view folder, std::string_view gone,
                           const std::vector<AppEntry>& apps);

}  // namespace modules
