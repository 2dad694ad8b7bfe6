/*
 * Turns the local, roaming and machine-wide data folders into rows that each describe one cache
 * folder. A single function does the work: it joins fixed relative paths to those folders, then
 * appends rows that depend on an environment variable or on a wildcard match. Nothing is measured
 * or deleted here, and a fixed row is returned even when its folder does not exist.
 */
#include "modules/apptargets.h"

#include "core/winpath.h"
#include "modules/modules.h"
#include "platform/paths.h"

namespace modules {

namespace {

constexpr const char* kShaders = "Graphics shader caches";
constexpr const char* kApps = "App caches";
constexpr const char* kDriverRebuilds = "Rebuilt automatically by the driver";

}  // namespace

std::vector<junkTarget> appCacheTargets() {
    const std::string local = platform::LocalAppData();
    const std::string roaming = platform::RoamingAppData();
    const std::string data = platform::ProgramData();
    auto at = [](const std::string& base, const char* rel) { return core::JoinPath(base, rel); };
    // The values fill junkTarget by position, so two swapped texts would still compile. The last
    // value preselects the row; the Spotify offline cache stays off because clearing it means
    // downloading playlists again.
    std::vector<junkTarget> rows{
        {kShaders, "NVIDIA DirectX shader cache", at(local, "NVIDIA\\DXCache"), kDriverRebuilds,
         true},
        {kShaders, "NVIDIA OpenGL shader cache", at(local, "NVIDIA\\GLCache"), kDriverRebuilds,
         true},
        {kShaders, "NVIDIA shader cache (legacy)", at(local, "NVIDIA Corporation\\NV_Cache"), "",
         true},
        {kShaders, "NVIDIA shader cache (all users)", at(data, "NVIDIA Corporation\\NV_Cache"), "",
         true},
        {kShaders, "AMD DirectX shader cache", at(local, "AMD\\DxCache"), kDriverRebuilds, true},
        {kShaders, "AMD DXC shader cache", at(local, "AMD\\DxcCache"), "", true},
        {kShaders, "AMD OpenGL shader cache", at(local, "AMD\\GLCache"), "", true},
        {kShaders, "AMD Vulkan shader cache", at(local, "AMD\\VkCache"), "", true},
        {kShaders, "Intel shader cache", at(local, "Intel\\ShaderCache"), "", true},
        {kShaders, "DirectX shader cache", at(local, "D3DSCache"),
         "Windows rebuilds it when games start", true},
        {kApps, "Spotify offline cache", at(local, "Spotify\\Storage"),
         "Streaming cache; downloaded playlists re-download", false},
        {kApps, "Spotify data cache", at(local, "Spotify\\Data"), "", true},
        {kApps, "Microsoft Teams (classic) cache", at(roaming, "Microsoft\\Teams\\Cache"), "",
         true},
        {kApps, "Microsoft Teams (classic) code cache", at(roaming, "Microsoft\\Teams\\Code Cache"),
         "", true},
        {kApps, "Microsoft Teams (classic) GPU cache", at(roaming, "Microsoft\\Teams\\GPUCache"),
         "", true},
        {kApps, "Steam web cache", at(local, "Steam\\htmlcache"), "", true},
    };
    // Without this test an unset or empty variable would leave a relative path, which would then
    // depend on the working directory.
    if (auto x86 = platform::Getenv("ProgramFiles(x86)"); x86 && !x86->empty()) {
        rows.push_back({kShaders, "Steam game shader caches",
                        core::JoinPath(*x86, "Steam\\steamapps\\shadercache"),
                        "Games may rebuild shaders on first launch", false});
    }
    // The first wildcard covers the package's suffix and the second the folders inside EBWebView,
    // so two matches give two rows with the same title that differ only in their path. No match
    // adds no row.
    for (auto& match : glob(core::JoinPath(
             local, "Packages\\MSTeams_*\\LocalCache\\Microsoft\\MSTeams\\EBWebView\\*\\Cache"))) {
        rows.push_back({kApps, "Microsoft Teams cache", std::move(match), "", true});
    }
    return rows;
}

}  // namespace modules
