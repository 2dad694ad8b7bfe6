// The module "browsers": cache folders of Chromium-family browsers and of
// desktop apps built on the same engine, in every profile. Only folders on
// a fixed list of caches are offered, and never one whose path below the
// profile names anything on the privacy deny-list (NeverTouch, actions.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/modules.h"

namespace jobs {
class Job;
}

namespace modules {

inline constexpr std::string_view kBrowsersModule = "browsers";
inline constexpr std::string_view kBrowsersTitle = "Browser caches";

// One browser: its display name, its user-data folder, whether that folder
// is itself the only profile, and the executables that mean it is running.
struct BrowserDef {
    std::string Name;
    std::string Root;
    bool Flat = false;
    std::vector<std::string> Process;
};

// One profile folder of a browser and the name shown for it.
struct Profile {
    std::string Dir;
    std::string Name;
};

// The browser table, built afresh from the user's folders.
std::vector<BrowserDef> Browsers();

// The profiles in a user-data folder, sorted by folder: "Default",
// "Profile ...", "Guest Profile", "System Profile" and the folders that
// "Local State" lists, named by their display name when it has one.
std::vector<Profile> EnumerateProfiles(std::string_view userData);

// Whether target, lexically below profile, is a known cache folder with no
// element on the deny-list.
bool IsBrowserPathSafe(std::string_view profile, std::string_view target);

// The scanner registered under "browsers"; env.Procs tells which browsers run.
core::Result<Report> ScanBrowsers(const core::Context& ctx, jobs::Job& job, const Env& env);

}  // namespace modules
