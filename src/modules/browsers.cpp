// The module "browsers": the browser table, profiles from "Local State",
// and the scan of their cache folders.
#include "modules/browsers.h"

#include <algorithm>
#include <set>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/readers.h"
#include "modules/registry.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace modules {

namespace {

constexpr std::string_view kDot = " \u00b7 ";
constexpr const char* kAppDataProfile = "App data";
constexpr const char* kSharedProfile = "Shared GPU caches";

// The display names that "Local State" gives to profile folders; none when
// the file is missing or unreadable.
std::map<std::string, std::string> displayNames(std::string_view userData) {
    auto text = core::ReadFile(core::JoinPath(userData, "Local State"));
    if (!text) return {};
    return localStateNames(*text);
}

// The comparison is exact in case, and the blank in "Profile " matters: "Profile 2" passes while
// "Profiles" does not. The listed names admit profile folders that follow none of the usual
// patterns.
bool isProfileFolder(const std::string& name, const std::map<std::string, std::string>& listed) {
    return name == "Default" || name.starts_with("Profile ") || name == "Guest Profile" ||
           name == "System Profile" || listed.contains(name);
}

// Whole elements are compared, not parts of them: "Storage" is refused, but "CacheStorage" is not.
// Calling NeverTouch twice for the two iterators works only because it returns the same static
// list each time.
bool onDenyList(std::string_view element) {
    return std::any_of(NeverTouch().begin(), NeverTouch().end(),
                       [&](const std::string& n) { return core::EqualFold(element, n); });
}

// The whole relative path must equal a table entry, so "Code Cache\js" passes while "Code Cache"
// alone and "Code Cache\js\x" do not. Both tables are accepted whichever base folder the path was
// measured from.
bool allowedRelative(std::string_view rel) {
    auto same = [&](const std::string& t) { return core::EqualFold(rel, t); };
    return std::any_of(ProfileCacheTargets().begin(), ProfileCacheTargets().end(), same) ||
           std::any_of(RootCacheTargets().begin(), RootCacheTargets().end(), same);
}

// The elements of a cleaned path below its volume.
std::vector<std::string> elements(const std::string& clean) {
    // Empty pieces are dropped, so the separator after the volume does not count as an element:
    // "C:\Users\a" gives "Users" and "a".
    std::vector<std::string> out;
    for (auto& e : core::Split(clean.substr(core::VolumeNameLen(clean)), "\\")) {
        if (!e.empty()) out.push_back(std::move(e));
    }
    return out;
}

// target relative to base, worked out on the texts alone (elements compared
// without regard to case); nothing when the two lie on different volumes.
std::optional<std::string> relativePath(std::string_view base, std::string_view target) {
    std::string b = core::CleanPath(base), t = core::CleanPath(target);
    // An absolute and a relative path share no starting point either, so that pair also gives
    // nothing.
    if (!core::EqualFold(core::VolumeName(b), core::VolumeName(t)) ||
        core::IsAbsPath(b) != core::IsAbsPath(t)) {
        return std::nullopt;
    }
    auto be = elements(b), te = elements(t);
    size_t common = 0;
    while (common < be.size() && common < te.size() && core::EqualFold(be[common], te[common])) {
        ++common;
    }
    // Each base element beyond the common part costs one "..", and the rest of the target follows.
    // From "C:\U\Default" the target "C:\U\Default\Cache" gives "Cache", while
    // "C:\U\Default2\Cache" gives "..\Default2\Cache", which a plain text prefix test would have
    // taken for a child. Equal paths give ".".
    std::vector<std::string> rel(be.size() - common, "..");
    rel.insert(rel.end(), te.begin() + common, te.end());
    if (rel.empty()) return ".";
    return core::Join(rel, "\\");
}

// Carries what each cache attempt of one scan needs. It holds references only, so it must not
// outlive the ScanBrowsers call that owns the report.
struct browserScan {
    const core::Context& ctx;
    jobs::Job& job;
    Report& report;

    // Tries one cache folder and adds at most one item. The base is the profile folder for profile
    // caches and the user-data folder for shared ones, and the path test measures the target from
    // that same base.
    void tryCache(const BrowserDef& b, bool running, const std::string& base,
                  const std::string& rel, const std::string& profile) {
        std::string target = core::JoinPath(base, rel);
        // The path test runs even though rel comes from the tables, so a table entry that contains
        // a deny-listed element would never be offered.
        if (!fsx::IsDir(target) || !IsBrowserPathSafe(base, target)) return;
        Item it = NewItem({.Module = kBrowsersModule,
                           .Category = b.Name,
                           .Group = b.Name + std::string(kDot) + profile,
                           .Title = rel,
                           .Path = target});
        // A running browser changes only the note; the item is still offered and selected.
        if (running) it.Note = b.Name + " is running \u2014 files in use will be skipped";
        it.Risk = kRiskSafe;
        it.Selected = true;
        it.Actions = {"delete"};
        // The "browser" key is what the item check registered at the end looks for.
        it.Meta = {{"browser", b.Name}, {"profile", profile}};
        job.Prog.SetCurrent(target);
        // Measuring comes last because it needs the finished item. A folder that cannot be
        // measured or holds nothing is left out of the report.
        if (sizeItem(ctx, &job, it) && it.Size > 0) report.Items.push_back(std::move(it));
    }
};

}  // namespace

std::vector<BrowserDef> Browsers() {
    const std::string local = platform::LocalAppData();
    const std::string roaming = platform::RoamingAppData();
    auto at = [](const std::string& base, std::string_view rel) {
        return core::JoinPath(base, rel);
    };
    // Several rows name the same executable: with "chrome.exe" running, Chrome, its Beta and
    // Canary and Chromium all count as running where their folders exist. In a row marked true the
    // root itself is treated as the one profile, so its subfolders are not searched for profiles.
    return {
        {"Google Chrome", at(local, "Google\\Chrome\\User Data"), false, {"chrome.exe"}},
        {"Chrome Beta", at(local, "Google\\Chrome Beta\\User Data"), false, {"chrome.exe"}},
        {"Chrome Canary", at(local, "Google\\Chrome SxS\\User Data"), false, {"chrome.exe"}},
        {"Microsoft Edge", at(local, "Microsoft\\Edge\\User Data"), false, {"msedge.exe"}},
        {"Edge Beta", at(local, "Microsoft\\Edge Beta\\User Data"), false, {"msedge.exe"}},
        {"Edge Dev", at(local, "Microsoft\\Edge Dev\\User Data"), false, {"msedge.exe"}},
        {"Brave", at(local, "BraveSoftware\\Brave-Browser\\User Data"), false, {"brave.exe"}},
        {"Vivaldi", at(local, "Vivaldi\\User Data"), false, {"vivaldi.exe"}},
        {"Chromium", at(local, "Chromium\\User Data"), false, {"chrome.exe"}},
        {"Arc",
         at(local,
            "Packages\\TheBrowserCompany.Arc_ttt1ap7aakyb4\\LocalCache\\Local\\Arc\\User Data"),
         false,
         {"arc.exe"}},
        {"Opera", at(local, "Opera Software\\Opera Stable"), true, {"opera.exe"}},
        {"Opera GX", at(local, "Opera Software\\Opera GX Stable"), true, {"opera.exe"}},
        {"Opera (roaming)", at(roaming, "Opera Software\\Opera Stable"), true, {"opera.exe"}},
        {"Cursor", at(roaming, "Cursor"), true, {"Cursor.exe"}},
        {"VS Code", at(roaming, "Code"), true, {"Code.exe"}},
        {"Windsurf", at(roaming, "Windsurf"), true, {"Windsurf.exe"}},
        {"Discord", at(roaming, "discord"), true, {"Discord.exe"}},
        {"Slack", at(roaming, "Slack"), true, {"slack.exe"}},
        {"Postman", at(roaming, "Postman"), true, {"Postman.exe"}},
    };
}

// An unreadable user-data folder gives an empty list, not an error. Without "Local State" the
// usual folder names are still found, only without display names.
std::vector<Profile> EnumerateProfiles(std::string_view userData) {
    std::vector<Profile> out;
    auto listed = displayNames(userData);
    auto entries = platform::ReadDir(userData);
    if (!entries) return out;
    for (const auto& e : *entries) {
        if (!e.IsDir || !isProfileFolder(e.Name, listed)) continue;
        auto shown = listed.find(e.Name);
        // A folder "Profile 1" listed as "Work" is shown as "Work (Profile 1)", which keeps two
        // profiles with the same display name apart.
        std::string name = shown != listed.end() && !shown->second.empty()
                               ? shown->second + " (" + e.Name + ")"
                               : e.Name;
        out.push_back({core::JoinPath(userData, e.Name), std::move(name)});
    }
    // This is text order, so "Profile 10" comes before "Profile 2".
    std::sort(out.begin(), out.end(),
              [](const Profile& a, const Profile& b) { return a.Dir < b.Dir; });
    return out;
}

// Works on the texts alone and does not look at the disk. The deny-list is applied only below the
// profile here, whereas browserPathCheck applies it to the whole path.
bool IsBrowserPathSafe(std::string_view profile, std::string_view target) {
    auto rel = relativePath(profile, target);
    // A leading ".." means that the target lies outside the profile. The profile itself gives ".",
    // which passes here but fails the table test below.
    if (!rel || rel->starts_with("..")) return false;
    for (const auto& element : core::Split(*rel, "\\")) {
        if (onDenyList(element)) return false;
    }
    return allowedRelative(*rel);
}

// For each browser whose folder exists, finds out whether it runs, lists its profiles and tries
// the cache tables on them. Cancellation is tested before each browser and returns the error in
// place of the items found so far.
core::Result<Report> ScanBrowsers(const core::Context& ctx, jobs::Job& job, const Env& env) {
    Report report;
    report.Module = kBrowsersModule;
    std::set<std::string> running;
    bool anyRoot = false;
    browserScan scan{ctx, job, report};

    for (const auto& b : Browsers()) {
        if (auto err = ctx.Err()) return std::unexpected(*err);
        if (!fsx::IsDir(b.Root)) continue;
        anyRoot = true;
        bool runs = !platform::ProcessRunning(env.Procs, b.Process).empty();
        if (runs) running.insert(b.Name);
        job.SetPhase("Scanning " + b.Name);
        // A flat browser gets one made-up profile that points at its root, so the loop below
        // handles both layouts alike.
        std::vector<Profile> profiles =
            b.Flat ? std::vector<Profile>{{b.Root, kAppDataProfile}} : EnumerateProfiles(b.Root);
        for (const auto& p : profiles) {
            for (const auto& rel : ProfileCacheTargets())
                scan.tryCache(b, runs, p.Dir, rel, p.Name);
        }
        // The shared GPU caches lie beside the profile folders, so they are tried once per browser
        // and not once per profile.
        if (!b.Flat) {
            for (const auto& rel : RootCacheTargets())
                scan.tryCache(b, runs, b.Root, rel, kSharedProfile);
        }
        std::string value = core::Plural(static_cast<int64_t>(profiles.size()), "profile");
        if (runs) value += std::string(kDot) + "running";
        // The row is added even when no cache was found, so an installed browser with nothing to
        // clean still shows up.
        report.Info.push_back({b.Name, value, ""});
    }

    if (!anyRoot) {
        report.Warnings.push_back("No Chromium-based browsers found.");
    } else if (!running.empty()) {
        // The set holds each name once and in text order, which keeps the warning the same from
        // scan to scan.
        report.Warnings.push_back(
            core::Join(std::vector<std::string>(running.begin(), running.end()), ", ") +
            " running: caches in use will be skipped safely. Close them for a complete cleanup.");
    }
    report.Extra = core::Json::object();
    report.Extra["neverTouch"] = NeverTouch();
    report.Finish();
    return report;
}

namespace {

// Initialising this constant performs the registration as a side effect. Because of the &&, the
// item check is added only if the module itself was registered.
const bool registered =
    RegisterModule({.ID = std::string(kBrowsersModule),
                    .Title = std::string(kBrowsersTitle),
                    .Scan = ScanBrowsers,
                    .Check = [](const Item& item) { return browserPathCheck(item.Path); }}) &&
    // A browser cache offered by another module (meta "browser") keeps the
    // deny-list check of this one.
    RegisterItemCheck([](const Item& item) -> core::Status {
        if (!item.Meta.contains("browser")) return core::Ok();
        return browserPathCheck(item.Path);
    });

}  // namespace

}  // namespace modules
