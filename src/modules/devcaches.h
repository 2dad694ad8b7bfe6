// The module "devcaches": space held by developer tools: emulator snapshots
// and cache images, package-manager and build-tool caches, IDE caches and
// build artefacts inside the user's project folders. Emulator user data is
// listed as protected and never offered.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "modules/modules.h"

namespace jobs {
class Job;
}

namespace modules {

inline constexpr std::string_view kDevCachesModule = "devcaches";

// ANDROID_USER_HOME, else the home folder's ".android".
std::string androidHome();
// ANDROID_AVD_HOME, else androidHome()'s "avd".
std::string avdHome();
// GRADLE_USER_HOME, else the home folder's ".gradle".
std::string gradleHome();

// Whether the folder holds a .NET project file whose first 2048 bytes
// contain "<Project Sdk=".
bool sdkStyleProject(std::string_view folder);

// The scanner registered under "devcaches".
core::Result<Report> ScanDevCaches(const core::Context& ctx, jobs::Job& job, const Env& env);

}  // namespace modules
