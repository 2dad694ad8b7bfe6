// The module "leftovers": likely remains of uninstalled apps.
#include "modules/leftovers.h"

#include <algorithm>
#include <set>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/apps.h"
#include "modules/features.h"
#include "modules/registry.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"

namespace modules {

namespace {

// Looks through the folders directly under the user's three application data roots and reports
// those that seem to belong to no installed app. ScanLeftovers first gathers names with leftNames
// and adds those of running processes, then drops folders by name with leftKeep and leftMatches
// before newestChange walks what remains. Folders and names are compared in the form NormName
// gives, so both sides must pass through it. A folder is reported when its tree has been quiet for
// 180 days and holds at least 1 MiB. Matching is deliberately loose: a wrong match merely hides a
// leftover, while a missed one offers a living app's data for deletion.
constexpr std::string_view kModule = "leftovers";
constexpr int64_t kMinBytes = 1 << 20;
// 24 * 180 = 4320 hours. A change exactly at the cutoff still counts as quiet, because
// newestChange tests with a strict "greater than".
constexpr auto kQuietFor = std::chrono::hours(24 * 180);

// Folder names that are never reported, whatever is installed. The lookup is for the whole
// normalised name, not a part of it, so "nvidia" does not cover "nvidiacorporation" and both are
// listed. A new entry must be written as NormName would return it; one with a capital or a blank
// would not be found.
const std::set<std::string, std::less<>>& leftKeep() {
    static const std::set<std::string, std::less<>> names = {"microsoft",
                                                             "windows",
                                                             "packages",
                                                             "temp",
                                                             "programs",
                                                             "google",
                                                             "mozilla",
                                                             "intel",
                                                             "amd",
                                                             "nvidia",
                                                             "nvidiacorporation",
                                                             "adobe",
                                                             "apple",
                                                             "applecomputer",
                                                             "comms",
                                                             "connecteddevicesplatform",
                                                             "crashdumps",
                                                             "d3dscache",
                                                             "diagnostics",
                                                             "history",
                                                             "virtualstore",
                                                             "placeholdertilelogofolder",
                                                             "publishers",
                                                             "peerdistrepub",
                                                             "squirreltemp",
                                                             "applicationdata",
                                                             "microsoftedge",
                                                             "onedrive",
                                                             "velmarind",
                                                             "python",
                                                             "pip",
                                                             "npm",
                                                             "npmcache",
                                                             "nuget",
                                                             "yarn",
                                                             "pnpm",
                                                             "go",
                                                             "gobuild",
                                                             "jetbrains",
                                                             "git",
                                                             "gnupg",
                                                             "identities",
                                                             "sun",
                                                             "oracle",
                                                             "java",
                                                             "dotnet",
                                                             "cache",
                                                             "caches",
                                                             "fontconfig",
                                                             "gtk",
                                                             "icons",
                                                             "themes",
                                                             "elevateddiagnostics",
                                                             "isolatedstorage",
                                                             "speech",
                                                             "temporaryinternetfiles",
                                                             "tilenotifications",
                                                             "vmware",
                                                             "docker",
                                                             "ollama",
                                                             "lmstudio",
                                                             "huggingface",
                                                             "steam",
                                                             "epicgames",
                                                             "unity",
                                                             "unrealengine",
                                                             "ea",
                                                             "ubisoft",
                                                             "riotgames",
                                                             "rockstargames",
                                                             "media",
                                                             "data",
                                                             "local",
                                                             "locallow",
                                                             "roaming",
                                                             "mcafee",
                                                             "norton",
                                                             "kaspersky",
                                                             "avast",
                                                             "avg",
                                                             "quickheal",
                                                             "hp",
                                                             "dell",
                                                             "lenovo",
                                                             "asus",
                                                             "acer",
                                                             "realtek",
                                                             "synaptics",
                                                             "logitech"};
    return names;
}

struct Base {
    std::string dir;
    std::string label;
};

// LocalLow is derived as a sibling of Local: for "C:\Users\me\AppData\Local" the parent is taken
// and "LocalLow" joined to it. The order here is also the order of items of equal size in the
// report.
std::vector<Base> bases() {
    const std::string local = platform::LocalAppData();
    return {{platform::RoamingAppData(), "AppData\\Roaming"},
            {local, "AppData\\Local"},
            {core::JoinPath(core::DirName(local), "LocalLow"), "AppData\\LocalLow"}};
}

// The words of a name between blanks, hyphens, underscores and dots.
std::vector<std::string> nameWords(std::string_view name) {
    std::vector<std::string> words;
    std::string cur;
    for (char c : name) {
        if (c == ' ' || c == '-' || c == '_' || c == '.') {
            // The test for empty keeps runs of separators from yielding empty words: "Foo - Bar_2"
            // gives "Foo", "Bar" and "2". A moved-from string has no specified content, so the
            // clear below is needed before the next word is built.
            if (!cur.empty()) words.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

std::string lastOf(std::string_view path) {
    return core::BaseName(core::CleanPath(path));
}

// The characters of a name form (which is valid UTF-8), not its bytes: a
// Cyrillic or Chinese name is as long as a Latin one of as many letters.
size_t chars(std::string_view s) {
    // In UTF-8 every byte after the first of a character has the bits 10xxxxxx, which the mask
    // turns into 0x80, so those bytes are not counted. "жук" is six bytes and counts as 3.
    return static_cast<size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

Item leftoverItem(const Base& base, const platform::FileInfo& entry, const std::string& path,
                  const Newest& n) {
    Item it = NewItem({.Module = kModule,
                       .Category = "Probably left behind",
                       .Group = base.label,
                       .Title = entry.Name,
                       .Path = path});
    it.IsDir = true;
    it.Size = n.Bytes;
    it.Files = n.Files;
    it.Modified = n.Newest;
    it.Note = "No installed app matches this folder and nothing in it has changed since " +
              monthYear(n.Newest) +
              ". It may hold settings or saved games you would want if you install the app "
              "again.";
    it.Risk = std::string(kRiskReview);
    it.Actions = {"delete"};
    it.Recycle = true;
    return it;
}

}  // namespace

std::string monthYear(core::Time t) {
    static constexpr const char* months[] = {"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
    // The offset is added to the Unix seconds before cutting to whole days, so the calendar date
    // is the local one. With an offset of +3600, 28 February 2023 23:30 UTC becomes 1 March 00:30
    // and prints "March 2023". floor, unlike truncation, also gives the right day before 1970.
    const auto local = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(
        std::chrono::seconds(core::UnixSeconds(t) + core::LocalOffsetSeconds(t))));
    const std::chrono::year_month_day ymd{local};
    return std::string(months[static_cast<unsigned>(ymd.month()) - 1]) + " " +
           std::to_string(static_cast<int>(ymd.year()));
}

// Collects many names per app because a data folder may be called after the product, its
// publisher, its install folder or a single word of its title. An empty result tells ScanLeftovers
// that no apps could be listed.
std::vector<std::string> leftNames(const core::Context& ctx) {
    std::vector<AppEntry> apps = ReadInstalledApps();
    for (auto& s : ReadStoreApps(ctx)) apps.push_back(std::move(s));
    std::set<std::string> seen;
    std::vector<std::string> out;
    auto add = [&](std::string_view raw) {
        std::string n = NormName(raw);
        // Names of one or two characters are dropped as too unspecific. The insert copies n into
        // seen and must come before the move into out; a duplicate fails the insert and is not
        // added again.
        if (chars(n) > 2 && seen.insert(n).second) out.push_back(std::move(n));
    };
    for (const auto& a : apps) {
        add(a.Name);
        add(a.Publisher);
        if (!a.Location.empty()) {
            // Both the install folder and its parent count: "C:\Program Files\Acme\Editor" adds
            // "Editor" and "Acme", so a data folder named after either is accounted for.
            add(lastOf(a.Location));
            add(lastOf(core::DirName(core::CleanPath(a.Location))));
        }
        if (std::string dir = uninstallerDir(a.Uninstall); !dir.empty()) add(lastOf(dir));
        for (const auto& w : nameWords(a.Name)) {
            // Shorter words stay out because leftMatches accepts a name of four characters
            // anywhere inside a folder's name; a word like "Tool" would then account for many
            // unrelated folders.
            if (w.size() > 4) add(w);
        }
    }
    return out;
}

// True means the folder is kept out of the report. Beyond equality, containment counts in both
// directions: with the name "firefox" the folder "Firefox Profiles" matches, and with
// "acmetoolbox" the folder "Acme" does.
bool leftMatches(std::string_view folder, const std::vector<std::string>& names) {
    const std::string f = NormName(folder);
    // A name with no letter or digit left tells nothing, so nothing can
    // account for it.
    if (f.empty()) return false;
    const size_t fLen = chars(f);
    // One or two characters are too few to judge by, so such a folder is treated as accounted for.
    if (fLen <= 2) return true;
    for (const auto& n : names) {
        if (n == f) return true;
        // A part must have at least four characters to count, here and in the reverse test below.
        // A three-character name such as "vlc" therefore matches only a folder of exactly that
        // name.
        if (chars(n) > 3 && f.find(n) != std::string::npos) return true;
        if (fLen > 3 && n.find(f) != std::string::npos) return true;
    }
    return false;
}

Newest newestChange(const core::Context& ctx, std::string_view folder, core::Time cutoff,
                    fsx::Progress* progress) {
    Newest n;
    fsx::WalkOptions opts;
    opts.Progress = progress;
    (void)fsx::Walk(ctx, folder, opts, [&](const fsx::Entry& e) {
        // Returning true keeps the walk from entering the entry. Entries without attribute data
        // are passed over too, adding neither a time nor a size.
        if (n.Fresh || !e.Info.HasAttrData) return true;
        if (e.Info.ModTime > n.Newest) {
            n.Newest = e.Info.ModTime;
            if (n.Newest > cutoff) {
                // From here on Bytes and Files stay partial, so a caller must look at Fresh before
                // using them.
                n.Fresh = true;
                return true;
            }
        }
        // Folders contribute their modification time above but no bytes or count.
        if (!e.IsDir) {
            n.Bytes += e.Info.Size;
            n.Files += 1;
        }
        return false;
    });
    return n;
}

core::Result<Report> ScanLeftovers(const core::Context& ctx, jobs::Job& job, const Env& env) {
    Report rep;
    rep.Module = std::string(kModule);
    rep.Scanned = std::chrono::system_clock::now();
    job.SetPhase("Reading installed apps");
    std::vector<std::string> names = leftNames(ctx);
    // Without this stop nearly every folder would look abandoned. The test has to come before
    // process names are added, since those would fill the list and hide that no apps were read.
    if (names.empty()) {
        rep.Warnings.push_back(std::string(kNoAppsListed) +
                               ", so nothing can be judged a leftover.");
        rep.Finish();
        return rep;
    }
    // Running programs account for their folders even when they appear in no list of installed
    // apps. The name is lower-cased first so that ".EXE" is cut off as well; "Acme.EXE" becomes
    // "acme".
    for (const auto& p : env.Procs) {
        std::string name = core::ToLower(p.Name);
        if (name.ends_with(".exe")) name.resize(name.size() - 4);
        std::string n = NormName(name);
        if (chars(n) > 3) names.push_back(std::move(n));
    }
    // Taken once, so all folders are measured against the same moment however long the scan runs.
    const core::Time cutoff = std::chrono::system_clock::now() - kQuietFor;

    for (const auto& base : bases()) {
        // A root that cannot be read is passed over without a warning, and the others are still
        // scanned.
        auto entries = platform::ReadDir(base.dir);
        if (!entries) continue;
        for (const auto& e : *entries) {
            // Cancelling gives up the whole report, including items already found, as the Scanner
            // contract asks.
            if (auto err = ctx.Err()) return core::Fail(*err);
            if (!e.IsDir || e.Name.starts_with(".")) continue;
            if (leftKeep().contains(NormName(e.Name)) || leftMatches(e.Name, names)) continue;
            const std::string path = core::JoinPath(base.dir, e.Name);
            auto info = platform::Lstat(path);
            // A link or junction leads to data that lives elsewhere, so it is not judged as a
            // folder of this root.
            if (!info || platform::IsReparse(&*info)) continue;
            // With no guard nothing is reported. Asking it before the walk also spares measuring a
            // folder that could not be offered.
            if (env.Guard == nullptr || !env.Guard->Check(path)) continue;
            job.SetPhase("Checking " + e.Name);
            Newest n = newestChange(ctx, path, cutoff, &job.Prog);
            // Fresh comes first because the byte count is incomplete then. 1,048,575 bytes are too
            // few and 1,048,576 are enough; a zero time means no change date was found, so
            // quietness cannot be claimed.
            if (n.Fresh || n.Bytes < kMinBytes || n.Newest == core::Time{}) continue;
            rep.Items.push_back(leftoverItem(base, e, path, n));
        }
    }
    // Largest first; the stable sort leaves equal sizes in the order they were found.
    std::stable_sort(rep.Items.begin(), rep.Items.end(),
                     [](const Item& a, const Item& b) { return a.Size > b.Size; });
    rep.Info.push_back({"Folders found", std::to_string(rep.Items.size()), ""});
    rep.Finish();
    return rep;
}

namespace {

// Initialising this constant performs the registration at program start, so no explicit call is
// needed.
const bool registered = RegisterModule(
    {.ID = "leftovers", .Title = "Leftovers of removed apps", .Scan = ScanLeftovers});

}  // namespace

}  // namespace modules
