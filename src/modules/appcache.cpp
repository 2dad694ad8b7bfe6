// The module "appcache": browser items taken over from the browser scan,
// the shared app cache table, fixed rows and the Electron app search.
#include "modules/appcache.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/apptargets.h"
#include "modules/browsers.h"
#include "modules/registry.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"

namespace modules {

namespace {

// Four sources feed one report in a fixed order: browser rows, the shared cache table, the fixed
// rows, then the Electron search. They share a set of path keys, so the first source to name a
// folder keeps it and later ones skip it. Browser rows are taken as they come, while the rest pass
// through one method that checks and measures the folder. Nested folders are dropped and the rows
// sorted only after the last source has run, since both steps need the full list.
constexpr std::string_view kDot = " \u00b7 ";
constexpr const char* kAdobeVideo = "Adobe (Premiere Pro, After Effects)";
constexpr const char* kAdobePhoto = "Adobe (Photoshop, Lightroom)";

// Paths relative to an app's folder. Each entry also serves as the row's title, so changing the
// text changes what the user reads.
const std::vector<std::string>& electronCaches() {
    static const std::vector<std::string> names{
        "Cache",
        "Code Cache",
        "GPUCache",
        "DawnCache",
        "DawnGraphiteCache",
        "DawnWebGPUCache",
        "GrShaderCache",
        "ShaderCache",
        core::JoinPath("Service Worker", "CacheStorage"),
        core::JoinPath("Service Worker", "ScriptCache"),
    };
    return names;
}

// Matched against lower-cased folder names, so entries must be lower case. A match only stops the
// search from going one level down; the folder itself has been tested before that.
const std::set<std::string, std::less<>>& notElectronApp() {
    static const std::set<std::string, std::less<>> names{
        "google",   "microsoft", "bravesoftware", "vivaldi", "opera software", "mozilla",
        "packages", "temp",      "nvidia",        "amd",     "intel",          "d3dscache"};
    return names;
}

// Keys are lower-case paths relative to the AppData folder, so an app below a vendor folder needs
// both parts, as in "microsoft\teams". An app without an entry is shown under its relative path.
const std::map<std::string, std::string, std::less<>>& appNames() {
    static const std::map<std::string, std::string, std::less<>> names{
        {"discord", "Discord"},
        {"slack", "Slack"},
        {"code", "Visual Studio Code"},
        {"code - insiders", "VS Code Insiders"},
        {"cursor", "Cursor"},
        {"notion", "Notion"},
        {"postman", "Postman"},
        {"obsidian", "Obsidian"},
        {"figma", "Figma"},
        {"signal", "Signal"},
        {"whatsapp", "WhatsApp"},
        {"microsoft\\teams", "Microsoft Teams"},
        {"spotify", "Spotify"},
        {"zoom", "Zoom"},
        {"skype", "Skype"},
        {"github desktop", "GitHub Desktop"},
        {"element", "Element"},
        {"mattermost", "Mattermost"},
        {"todoist", "Todoist"},
        {"clickup", "ClickUp"},
        {"linear", "Linear"},
        {"1password", "1Password"},
        {"bitwarden", "Bitwarden"},
        {"canva", "Canva"},
        {"claude", "Claude"},
        {"chatgpt", "ChatGPT"},
        {"windsurf", "Windsurf"},
        {"lens", "Lens"},
        {"epicgameslauncher", "Epic Games Launcher"},
        {"battle.net", "Battle.net"},
        {"riot client", "Riot Client"},
        {"evernote", "Evernote"},
        {"microsoft\\onenote", "OneNote"},
        {"trello", "Trello"},
        {"loom", "Loom"},
        {"miro", "Miro"},
        {"upwork", "Upwork"},
        {"anydesk", "AnyDesk"},
    };
    return names;
}

// The app a row of the shared cache table belongs to, by its title.
std::string junkRowApp(std::string_view title) {
    // A title that matches no test counts as a graphics cache, so a table row for another app
    // needs its own test here.
    if (title.starts_with("Spotify")) return "Spotify";
    if (title.find("Teams") != std::string_view::npos) return "Microsoft Teams";
    if (title.starts_with("Steam")) return "Steam";
    return "Graphics drivers";
}

// Both folders must exist; either one alone does not make the folder an Electron app.
bool isElectronApp(std::string_view dir) {
    return fsx::IsDir(core::JoinPath(dir, "Code Cache")) &&
           fsx::IsDir(core::JoinPath(dir, "GPUCache"));
}

// The real sub-folders of dir in listing order; none when unlistable.
std::vector<std::string> subFolders(std::string_view dir) {
    std::vector<std::string> out;
    auto entries = platform::ReadDir(dir);
    if (!entries) return out;
    for (const auto& e : *entries) {
        if (!e.IsDir) continue;
        std::string path = core::JoinPath(dir, e.Name);
        if (fsx::IsDir(path)) out.push_back(std::move(path));
    }
    return out;
}

// dir, found by listing base, relative to it.
std::string relativeTo(const std::string& base, const std::string& dir) {
    // Cuts by length without comparing text, so dir must begin with base. The min keeps substr
    // from throwing when dir is the shorter one. With base "C:\L" and dir "C:\L\Microsoft\Teams"
    // the cut leaves "\Microsoft\Teams", and the loop then strips the leading separator.
    std::string rel = dir.substr(std::min(base.size(), dir.size()));
    while (!rel.empty() && core::IsPathSeparator(rel.front())) rel.erase(0, 1);
    return rel;
}

// Lives for one scan and only borrows the context, job and report. seen holds fsx::Norm keys,
// never raw paths.
struct appCacheScan {
    const core::Context& ctx;
    jobs::Job& job;
    Report& report;
    std::set<std::string> seen;

    void add(const std::string& app, const std::string& title, const std::string& path,
             const std::string& note, bool safe) {
        std::string key = fsx::Norm(path);
        if (seen.contains(key) || !fsx::IsDir(path)) return;
        // Recorded before measuring, so a folder that turns out empty is not measured again for a
        // later source.
        seen.insert(key);
        Item it;
        it.ID = ItemID(kAppCacheModule, path, "");
        it.Module = kAppCacheModule;
        it.Category = app;
        it.Title = title;
        it.Path = path;
        it.Note = note;
        // The one flag sets both the risk and the preselection: a row that is not safe is listed
        // for review and left unticked.
        it.Risk = safe ? kRiskSafe : kRiskReview;
        it.Selected = safe;
        it.Actions = {"delete"};
        it.ContentsOnly = true;
        it.Meta = {{"app", app}};
        job.Prog.SetCurrent(path);
        // A folder that cannot be measured or holds no bytes gives no row.
        if (sizeItem(ctx, &job, it) && it.Size > 0) report.Items.push_back(std::move(it));
    }

    // Must run before any add call, because its keys are what keep the later sources from listing
    // a browser folder again. The rows keep their sizes and are not checked against seen
    // themselves.
    void takeBrowsers(Report& browsers) {
        for (auto& it : browsers.Items) {
            it.Module = kAppCacheModule;
            // The module is part of the ID, so the ID from the browser scan cannot be kept.
            it.ID = ItemID(kAppCacheModule, it.Path, "");
            it.Title = it.Meta["profile"] + std::string(kDot) + it.Title;
            it.Meta["app"] = it.Category;
            // The path has to be read before the item is moved into the report on the next line.
            seen.insert(fsx::Norm(it.Path));
            report.Items.push_back(std::move(it));
        }
        report.Extra = std::move(browsers.Extra);
    }

    // Rows for apps that are not installed need no test here, since add ignores missing folders.
    void fixedRows() {
        const std::string roaming = platform::RoamingAppData();
        const std::string local = platform::LocalAppData();
        auto at = [](const std::string& base, const char* rel) {
            return core::JoinPath(base, rel);
        };
        add(kAdobeVideo, "Media cache files", at(roaming, "Adobe\\Common\\Media Cache Files"),
            "Previews Adobe apps rebuild when you open a project", true);
        add(kAdobeVideo, "Media cache", at(roaming, "Adobe\\Common\\Media Cache"), "", true);
        add("Telegram", "Cache", at(roaming, "Telegram Desktop\\tdata\\user_data\\cache"),
            "Pictures and files you opened; they download again when needed", false);
        add("Telegram", "Media cache",
            at(roaming, "Telegram Desktop\\tdata\\user_data\\media_cache"), "", false);
        add("Visual Studio Code", "Cached extension downloads",
            at(roaming, "Code\\CachedExtensionVSIXs"), "", true);
        add("Visual Studio Code", "Cached data", at(roaming, "Code\\CachedData"), "", true);
        add("Epic Games Launcher", "Web cache", at(local, "EpicGamesLauncher\\Saved\\webcache"), "",
            true);
        // There can be several such folders, so the folder's own name goes into the title to tell
        // the rows apart.
        for (const auto& match : glob(at(local, "EpicGamesLauncher\\Saved\\webcache_*"))) {
            add("Epic Games Launcher", "Web cache (" + core::BaseName(match) + ")", match, "",
                true);
        }
        add(kAdobePhoto, "Camera Raw cache", at(local, "Adobe\\CameraRaw\\Cache"),
            "Previews Camera Raw rebuilds when you open a photo", true);
        add(kAdobePhoto, "Camera Raw cache (older)", at(roaming, "Adobe\\CameraRaw\\Cache"), "",
            true);
        // The variable may be unset or empty, and then there is no base folder to join the Steam
        // path to.
        if (auto x86 = platform::Getenv("ProgramFiles(x86)"); x86 && !x86->empty()) {
            add("Steam", "Web page cache", core::JoinPath(*x86, "Steam\\appcache\\httpcache"),
                "Store and library pages; Steam downloads them again", true);
        }
    }

    // Fails only when the context is cancelled, which is checked once per app folder.
    core::Status electronApps() {
        for (const auto& base : {platform::RoamingAppData(), platform::LocalAppData()}) {
            for (const auto& dir : electronDirs(base)) {
                if (auto err = ctx.Err()) return std::unexpected(*err);
                std::string rel = relativeTo(base, dir);
                // "Microsoft\Teams" is looked up as "microsoft\teams" and becomes "Microsoft
                // Teams"; an unknown "Acme\Notes" keeps that text as its app name.
                auto known = appNames().find(core::ToLower(rel));
                std::string app = known != appNames().end() ? known->second : rel;
                for (const auto& entry : electronCaches()) {
                    // Service Worker folders are offered but not preselected; the other caches
                    // are.
                    add(app, entry, core::JoinPath(dir, entry), "",
                        !entry.starts_with("Service Worker"));
                }
            }
        }
        return core::Ok();
    }
};

// Whether inner lies strictly below outer; both are Norm keys.
bool below(const std::string& inner, const std::string& outer) {
    // The separator test tells a child from a sibling with a longer name: "c:\cache2\a" starts
    // with "c:\cache", but its character at index 8 is "2", so it is not inside. Equal keys are
    // not below each other.
    return inner.size() > outer.size() + 1 && inner.starts_with(outer) &&
           inner[outer.size()] == '\\';
}

}  // namespace

std::vector<std::string> electronDirs(std::string_view base) {
    std::vector<std::string> out;
    for (const auto& d : subFolders(base)) {
        if (isElectronApp(d)) {
            // A hit ends the descent, so an app folder is never searched for further apps inside
            // it.
            out.push_back(d);
            continue;
        }
        std::string k = core::ToLower(core::BaseName(d));
        // "microsoft" is in the excluded set but is still entered, and then only for its Teams and
        // OneNote folders.
        bool microsoft = k == "microsoft";
        if (notElectronApp().contains(k) && !microsoft) continue;
        for (const auto& sub : subFolders(d)) {
            std::string name = core::BaseName(sub);
            if (microsoft && !core::EqualFold(name, "Teams") && !core::EqualFold(name, "OneNote")) {
                continue;
            }
            if (isElectronApp(sub)) out.push_back(sub);
        }
    }
    return out;
}

void sortByCategoryTotal(std::vector<Item>& items) {
    std::map<std::string, int64_t> totals;
    // Totals must be complete before sorting. With A holding 5 and 4 and B holding 8, A's rows
    // come first (9 against 8) although B has the largest single row.
    for (const auto& it : items) totals[it.Category] += it.Size;
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        int64_t ta = totals[a.Category], tb = totals[b.Category];
        if (ta != tb) return ta > tb;
        // Without the name test, rows of two categories with equal totals would be mixed by size.
        if (a.Category != b.Category) return a.Category < b.Category;
        return a.Size > b.Size;
    });
}

void dropNested(std::vector<Item>& items) {
    std::vector<std::string> keys;
    keys.reserve(items.size());
    // The keys are taken up front because the loop below moves items away, after which their paths
    // can no longer be read.
    for (const auto& it : items) keys.push_back(fsx::Norm(it.Path));
    std::vector<Item> kept;
    for (size_t i = 0; i < items.size(); ++i) {
        // Compares with every key, including those of dropped items, so a chain of three nested
        // folders leaves just the outermost. Two rows with the same path both stay.
        bool nested = std::any_of(keys.begin(), keys.end(),
                                  [&](const std::string& outer) { return below(keys[i], outer); });
        if (!nested) kept.push_back(std::move(items[i]));
    }
    items = std::move(kept);
}

core::Result<Report> ScanAppCaches(const core::Context& ctx, jobs::Job& job, const Env& env) {
    Report report;
    report.Module = kAppCacheModule;
    appCacheScan scan{ctx, job, report, {}};

    job.SetPhase("Checking browser caches");
    // A failed browser scan is not fatal: the report goes on without those rows.
    if (auto browsers = ScanBrowsers(ctx, job, env)) scan.takeBrowsers(*browsers);

    job.SetPhase("Checking app caches");
    for (const auto& row : appCacheTargets()) {
        scan.add(junkRowApp(row.title), row.title, row.path, row.note, row.sel);
    }
    scan.fixedRows();

    job.SetPhase("Finding other apps' caches");
    // Cancellation discards the rows gathered so far instead of returning a partial report.
    if (auto st = scan.electronApps(); !st) return std::unexpected(st.error());

    // A cache folder and a folder inside it would count the same bytes
    // twice and the inner one would then free nothing: keep the outer.
    dropNested(report.Items);
    // Runs after the nested rows are gone, so that category totals count just what is shown.
    sortByCategoryTotal(report.Items);
    report.Finish();
    return report;
}

namespace {

// The variable exists so that registration runs during static initialisation.
const bool registered = RegisterModule(
    {.ID = std::string(kAppCacheModule), .Title = "App caches", .Scan = ScanAppCaches});

}  // namespace

}  // namespace modules
