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
#include "modules/names.h"
#include "modules/readers.h"

namespace fsx {
class Guard;
}

namespace modules {

core::Result<Report> ScanApps(const core::Context& ctx, jobs::Job& job, const Env& env);
// The "uninstall" action on one app item: its uninstaller, then its leftovers.
ActionOutcome UninstallApp(const core::Context& ctx, jobs::Job& job, const Env& env,
                           const Item& item);

// What the apps and leftovers reports say when Windows lists no app: an
// empty list and one that could not be read look the same.
inline constexpr std::string_view kNoAppsListed =
    "The list of installed apps is empty or could not be read";

// The registered desktop programs of both machine views and the user; never
// fails.
std::vector<AppEntry> ReadInstalledApps();
// The removable Store apps of the user; empty on any failure.
std::vector<AppEntry> ReadStoreApps(const core::Context& ctx);

// The app's data folders below the application-data roots, sorted.
std::vector<std::string> AppDataDirs(const fsx::Guard* guard, const AppEntry& entry);

// Smaller pieces, exposed for their tests.
bool safeInstallDir(std::string_view path, const fsx::Guard* guard);
std::string fmtInstallDate(std::string_view s);
bool stillInstalled(const Item& item);
std::string usedByOtherApp(std::string_view folder, std::string_view gone,
                           const std::vector<AppEntry>& apps);

}  // namespace modules
