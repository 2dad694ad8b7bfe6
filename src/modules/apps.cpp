// The module "apps": installed programs and Store apps with their footprint,
// and the uninstall action.
#include "modules/apps.h"

#include <algorithm>
#include <set>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/features.h"
#include "modules/registry.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/powershell.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace modules {

namespace {

using namespace std::chrono_literals;

// Installed programs come from the registry's uninstall keys and Store apps from PowerShell; both
// become AppEntry values, are measured, and turn into items sorted by size. Each item's Meta
// carries what a later uninstall needs, because that action works from the item and not from the
// AppEntry. The uninstall runs the removal, confirms that the app is really gone, and only then
// offers remaining folders as new items; it deletes none of them itself. A guard must approve a
// folder before it is measured or offered, and without a guard no folder qualifies.
constexpr std::string_view kModule = "apps";
constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kLeftoverCategory = "Leftovers after uninstall";

// Looked up with NormName results, so a new entry must be spelled in that form. The set keeps
// shared folders from being taken for one app's own, both as install folder and as data folder.
const std::set<std::string, std::less<>>& genericDataDirs() {
    static const std::set<std::string, std::less<>> names = {"microsoft",
                                                             "google",
                                                             "packages",
                                                             "programs",
                                                             "temp",
                                                             "commonfiles",
                                                             "intel",
                                                             "adobe",
                                                             "apple",
                                                             "mozilla",
                                                             "windows",
                                                             "nvidia",
                                                             "nvidiacorporation",
                                                             "amd",
                                                             "packagecache",
                                                             "microsoftcorporation",
                                                             "crashdumps",
                                                             "d3dscache",
                                                             "vendor",
                                                             "cache",
                                                             "data",
                                                             "app",
                                                             "apps",
                                                             "software",
                                                             "local",
                                                             "roaming"};
    return names;
}

// A missing value, a failed read and a blank value all come back as an empty string, so callers
// cannot tell them apart.
std::string regText(std::string_view root, const std::string& path, std::string_view name,
                    uint32_t view) {
    auto v = platform::RegString(root, path, name, view);
    return v ? core::TrimSpace(*v) : std::string();
}

// Compares the whole value, ignoring case: "Update" is skipped, while "Update 3" is not.
bool skippedRelease(const std::string& releaseType) {
    std::string t = core::ToLower(releaseType);
    return t == "hotfix" || t == "update" || t == "security update" || t == "service pack";
}

std::string lastComponent(std::string_view path) {
    return core::BaseName(core::CleanPath(path));
}

std::string decimal(int64_t n) {
    return std::to_string(n);
}

// The identity rests on name and version, not on path, because path may be a "::app:" placeholder
// for an app without a usable folder.
Item appItem(const AppEntry& a, const std::string& path, int64_t program, int64_t data,
             const std::vector<std::string>& dataDirs) {
    const std::string name = a.Name + "|" + a.Version;
    Item it = NewItem({.Module = kModule,
                       .Category = a.Kind == "store" ? "Microsoft Store apps" : "Programs",
                       .Title = a.Name,
                       .Path = path,
                       .Extra = a.Kind,
                       .IDPath = name});
    it.Size = program + data;
    it.Actions = {"uninstall"};
    it.Risk = std::string(kRiskReview);
    // Values are strings, so numbers are written in decimal and the data folders are joined with
    // line breaks, which a Windows path cannot contain. stillInstalled, leftoverCandidates and
    // runUninstaller read these keys back, so a renamed key must change there too.
    it.Meta = {
        {"version", a.Version},
        {"publisher", a.Publisher},
        {"installed", fmtInstallDate(a.InstallDate)},
        {"kind", a.Kind},
        {"program", decimal(program)},
        {"data", decimal(data)},
        {"dataDirs", core::Join(dataDirs, "\n")},
        {"uninstall", a.Uninstall},
        {"regRoot", a.RegRoot},
        {"regPath", a.RegPath},
        {"regView", std::to_string(a.RegView)},
        {"fullName", a.FullName},
        {"family", a.Family},
    };
    return it;
}

// A missing key reads as empty, which callers treat like a blank value.
std::string meta(const Item& item, const std::string& key) {
    auto it = item.Meta.find(key);
    return it == item.Meta.end() ? std::string() : it->second;
}

// Preselected in spite of its review risk; the Recycle flag goes with the note's promise that the
// folder can be brought back.
Item leftoverItem(const std::string& app, const std::string& folder) {
    Item it = NewItem({.Module = kModule,
                       .Category = kLeftoverCategory,
                       .Group = app,
                       .Title = app + " · " + core::BaseName(folder),
                       .Path = folder,
                       .Extra = "leftover"});
    it.Actions = {"delete"};
    it.Risk = std::string(kRiskReview);
    it.Selected = true;
    it.Recycle = true;
    it.Note = "Left behind by " + app +
              ". Settings or saved data may be inside — it goes to the Recycle Bin.";
    return it;
}

// Uses the folders stored at scan time, as the app's registry entry is gone by now. Each is tested
// again because the uninstaller may have deleted it.
std::vector<std::string> leftoverCandidates(const Item& item) {
    std::vector<std::string> out;
    // A path starting with "::" is the placeholder from ScanApps and names no folder.
    if (!item.Path.starts_with("::") && fsx::IsDir(item.Path)) out.push_back(item.Path);
    for (const auto& line : core::Split(meta(item, "dataDirs"), "\n")) {
        if (!line.empty() && fsx::IsDir(line)) out.push_back(line);
    }
    return out;
}

// Runs the registered uninstaller; nothing when the action goes on to the
// confirmation, else the outcome that ends it.
std::optional<ActionOutcome> runUninstaller(const core::Context& ctx, jobs::Job& job,
                                            const Item& item, ActionResult& res) {
    auto [program, args] = ParseUninstallString(meta(item, "uninstall"));
    if (program.empty()) {
        return ActionOutcome{std::nullopt,
                             core::Error::New("this app has no uninstaller registered")};
    }
    // The program is started as itself with its arguments, never through a
    // command interpreter.
    auto code = platform::ShellExecuteWait(ctx, "", program, args, "");
    if (!code) return ActionOutcome{std::nullopt, code.error()};
    // Cancelling is a normal outcome with a message, not an error. Other non-zero codes, apart
    // from the one below, are not judged here: the check whether the app is still registered
    // decides.
    if (*code == 1223 || *code == 1602) {
        res.Messages.push_back("The uninstaller was cancelled — " + item.Title +
                               " is still installed.");
        return ActionOutcome{std::move(res), std::nullopt};
    }
    // Reported as an error so the user knows to try again; nothing has been removed at this point.
    if (*code == 1618) {
        return ActionOutcome{
            std::nullopt,
            core::Error::New("another installation is in progress — try again when it finishes")};
    }
    job.SetPhase("Waiting for the uninstaller to finish…");
    // An uninstaller can hand over to another process and return early, so its exit proves
    // nothing. The entry is polled every 2 seconds for up to 20 minutes, on a steady clock that
    // changes to the system time do not affect.
    const auto deadline = std::chrono::steady_clock::now() + 20min;
    while (stillInstalled(item) && std::chrono::steady_clock::now() < deadline) {
        // A false return means the context was cancelled, which is why its error can be read
        // without a test.
        if (!ctx.SleepFor(2s)) return ActionOutcome{std::nullopt, *ctx.Err()};
    }
    // Also reached when the deadline passes, so the caller has to check once more whether the app
    // is gone.
    return std::nullopt;
}

}  // namespace

std::vector<AppEntry> ReadInstalledApps() {
    struct Place {
        const char* root;
        uint32_t view;
    };
    // The order decides which duplicate wins: the 64-bit machine entries, then the 32-bit ones,
    // then the user's own.
    const Place places[] = {
        {"HKLM", platform::kView64}, {"HKLM", platform::kView32}, {"HKCU", platform::kViewDefault}};
    std::vector<AppEntry> out;
    std::set<std::string> seen;
    for (const auto& place : places) {
        auto subs = platform::RegSubKeys(place.root, kUninstallKey, place.view);
        // A place that cannot be listed is skipped, and the others still count.
        if (!subs) continue;
        for (const auto& sub : *subs) {
            const std::string path = std::string(kUninstallKey) + "\\" + sub;
            auto text = [&](std::string_view name) {
                return regText(place.root, path, name, place.view);
            };
            AppEntry e;
            e.Name = text("DisplayName");
            // An entry with a parent key belongs to another program's entry and is not an app of
            // its own.
            if (e.Name.empty() || !text("ParentKeyName").empty()) continue;
            // Windows hides entries with this flag from its own list of programs as well.
            if (platform::RegDWORDView(place.root, path, "SystemComponent", place.view) == 1u) {
                continue;
            }
            if (skippedRelease(text("ReleaseType"))) continue;
            e.Uninstall = text("UninstallString");
            // Without this command the uninstall action would have nothing to run, so the entry is
            // not listed.
            if (e.Uninstall.empty()) continue;
            e.Version = text("DisplayVersion");
            e.Publisher = text("Publisher");
            e.InstallDate = text("InstallDate");
            // The value may be stored in quotes, which would make every later path test fail.
            e.Location = trimQuotes(text("InstallLocation"));
            // Kept in KiB as registered; ScanApps turns it into bytes when the folder gives no
            // size.
            if (auto kb = platform::RegDWORDView(place.root, path, "EstimatedSize", place.view)) {
                e.EstimatedKB = *kb;
            }
            e.Kind = "desktop";
            e.RegRoot = place.root;
            e.RegPath = path;
            e.RegView = place.view;
            // Comes after the filters, so a skipped entry cannot claim the key. If "Foo" 1.0 is
            // registered for the machine and again for the user, the machine entry stays, along
            // with its root, path and view.
            if (!seen.insert(core::ToLower(e.Name) + "|" + e.Version).second) continue;
            out.push_back(std::move(e));
        }
    }
    return out;
}

// A failed or timed-out query gives an empty list instead of an error, so the scan still shows the
// desktop programs.
std::vector<AppEntry> ReadStoreApps(const core::Context& ctx) {
    // Version is turned into text in the script, since ConvertTo-Json would otherwise write it as
    // an object with separate number fields.
    static constexpr std::string_view script =
        "Get-AppxPackage -PackageTypeFilter Main | Where-Object { -not $_.IsFramework -and "
        "-not $_.NonRemovable -and $_.SignatureKind -ne 'System' } | Select-Object Name, "
        "PackageFullName, PackageFamilyName, @{Name='Version';Expression={$_.Version.ToString()}}, "
        "InstallLocation, Publisher | ConvertTo-Json -Compress";
    auto res = platform::PowerShellCtx(ctx, 90s, script);
    if (res.Error) return {};
    // The reader is passed in as a callback, so the JSON conversion itself needs no file access;
    // an unreadable manifest gives nothing.
    return storeAppsFromJson(res.Out, [](const std::string& folder) -> std::optional<std::string> {
        auto xml = core::ReadFile(core::JoinPath(folder, "AppxManifest.xml"));
        if (!xml) return std::nullopt;
        return std::move(*xml);
    });
}

// Decides whether the registered location may be measured and become the item's path. That path is
// later a leftover candidate, so a folder accepted here can end up being offered for deletion.
bool safeInstallDir(std::string_view p, const fsx::Guard* guard) {
    if (p.empty() || !core::IsAbsPath(p) || !fsx::IsDir(p)) return false;
    if (guard == nullptr || !guard->Check(p)) return false;
    if (genericDataDirs().contains(NormName(lastComponent(p)))) return false;
    std::string cleaned = core::CleanPath(p);
    // Separators at both ends are stripped, and one must still remain inside. "C:\" becomes "C:"
    // and is refused, while "C:\Games" keeps its separator and passes.
    while (!cleaned.empty() && (cleaned.front() == '\\' || cleaned.front() == '/')) {
        cleaned.erase(0, 1);
    }
    while (!cleaned.empty() && (cleaned.back() == '\\' || cleaned.back() == '/'))
        cleaned.pop_back();
    return cleaned.find('\\') != std::string::npos;
}

// Gathers candidates by comparing whole normalised names, never parts of them, then filters them
// in a second pass. The result feeds the data size and, after an uninstall, the leftover search.
std::vector<std::string> AppDataDirs(const fsx::Guard* guard, const AppEntry& entry) {
    std::set<std::string> names;
    auto addName = [&](const std::string& n) {
        // Short names match too easily by chance: "git" has 3 characters and is left out.
        if (n.size() >= 4 && !genericDataDirs().contains(n)) names.insert(n);
    };
    addName(NormName(entry.Name));
    // The install folder's own name serves as a second name, for apps whose data folder follows it
    // and not the display name.
    if (!entry.Location.empty()) addName(NormName(lastComponent(entry.Location)));
    const std::string publisher = NormName(entry.Publisher);

    const std::string local = platform::LocalAppData();
    const std::vector<std::string> roots = {platform::RoamingAppData(), local,
                                            core::JoinPath(core::DirName(local), "LocalLow"),
                                            platform::ProgramData()};
    std::vector<std::string> offered;
    for (const auto& root : roots) {
        if (root.empty()) continue;
        auto entries = platform::ReadDir(root);
        if (!entries) continue;
        for (const auto& e : *entries) {
            if (!e.IsDir) continue;
            const std::string n = NormName(e.Name);
            const std::string dir = core::JoinPath(root, e.Name);
            if (names.contains(n)) offered.push_back(dir);
            // The publisher's folder may hold data of several apps, so a publisher match only
            // leads one level down, to folders that bear the app's name.
            if (publisher.size() >= 3 && publisher == n) {
                auto subs = platform::ReadDir(dir);
                if (!subs) continue;
                for (const auto& s : *subs) {
                    if (s.IsDir && names.contains(NormName(s.Name))) {
                        offered.push_back(core::JoinPath(dir, s.Name));
                    }
                }
            }
        }
    }
    // This folder is known exactly from the package family, so it needs no name match, but it
    // still goes through the checks below.
    if (entry.Kind == "store" && !entry.Family.empty()) {
        offered.push_back(core::JoinPath({local, "Packages", entry.Family}));
    }

    std::set<std::string> accepted;
    std::vector<std::string> out;
    for (const auto& dir : offered) {
        // Recorded before the other checks, so a folder offered twice is tested once.
        if (!accepted.insert(fsx::Norm(dir)).second) continue;
        if (!fsx::IsDir(dir) || guard == nullptr || !guard->Check(dir)) continue;
        // A folder inside the install folder, or around it, would have its bytes counted under
        // both program and data.
        if (!entry.Location.empty() &&
            (fsx::Within(dir, entry.Location) || fsx::Within(entry.Location, dir))) {
            continue;
        }
        out.push_back(dir);
    }
    // Makes the result independent of the order in which the roots list their folders.
    std::sort(out.begin(), out.end());
    return out;
}

// "20240307" becomes "2024-03-07". "3/7/2024" also has 8 characters but fails the digit test,
// which also ensures that stoi below cannot throw.
std::string fmtInstallDate(std::string_view s) {
    if (s.size() != 8 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return {};
    }
    int month = std::stoi(std::string(s.substr(4, 2)));
    int day = std::stoi(std::string(s.substr(6, 2)));
    int year = std::stoi(std::string(s.substr(0, 4)));
    std::chrono::year_month_day ymd{std::chrono::year(year),
                                    std::chrono::month(static_cast<unsigned>(month)),
                                    std::chrono::day(static_cast<unsigned>(day))};
    // Rejects dates that do not exist, such as "20240230", and gives an empty text.
    if (!ymd.ok()) return {};
    return std::string(s.substr(0, 4)) + "-" + std::string(s.substr(4, 2)) + "-" +
           std::string(s.substr(6, 2));
}

// Judges by the registration alone, not by files on disk: the package list for a Store app, the
// uninstall entry for a program.
bool stillInstalled(const Item& item) {
    if (meta(item, "kind") == "store") {
        // Uses its own context, so cancelling the job does not cut the query short; the 45-second
        // limit bounds it instead.
        auto [ctx, cancel] = core::WithCancel(core::Context::Background());
        auto res = platform::PowerShellCtx(
            ctx, 45s,
            "if (Get-AppxPackage | Where-Object { $_.PackageFullName -eq " +
                platform::psQuote(meta(item, "fullName")) + " }) { 'yes' } else { 'no' }");
        cancel();
        return !res.Error && res.Out.find("yes") != std::string::npos;
    }
    uint32_t view = 0;
    // stoul throws on empty or non-numeric text, for instance when the key is missing; the view
    // then falls back to 0.
    try {
        view = static_cast<uint32_t>(std::stoul(meta(item, "regView")));
    } catch (...) {
        view = 0;
    }
    // Reads the same root, path and view the app was found under. An entry left without a display
    // name counts as gone, just as ReadInstalledApps ignores it.
    auto name =
        platform::RegString(meta(item, "regRoot"), meta(item, "regPath"), "DisplayName", view);
    return name && !name->empty();
}

// Returns the name of the first app that has a claim on the folder, or empty when there is none.
// It errs on the side of keeping: a matching name or an overlapping path is enough.
std::string usedByOtherApp(std::string_view folder, std::string_view gone,
                           const std::vector<AppEntry>& apps) {
    const std::string g = NormName(gone);
    const std::string b = NormName(lastComponent(folder));
    // Overlap counts both ways, since an app inside the folder would lose its files and a folder
    // inside an app's directory belongs to that app. Relative or empty paths are ignored.
    auto related = [&](const std::string& p) {
        return !p.empty() && core::IsAbsPath(p) &&
               (fsx::Within(p, folder) || fsx::Within(folder, p));
    };
    for (const auto& a : apps) {
        const std::string n = NormName(a.Name);
        // An entry with the same name as the removed app, such as a second version, still counts
        // as a user. The empty test keeps names that normalise to nothing from matching each
        // other.
        if (!n.empty() && (n == g || n == b)) return a.Name;
        // The uninstaller's directory covers entries that register no install location.
        if (related(a.Location) || related(uninstallerDir(a.Uninstall))) return a.Name;
    }
    return {};
}

core::Result<Report> ScanApps(const core::Context& ctx, jobs::Job& job, const Env& env) {
    Report rep;
    rep.Module = std::string(kModule);
    job.SetPhase("Reading installed programs");
    std::vector<AppEntry> apps = ReadInstalledApps();
    job.SetPhase("Reading Microsoft Store apps");
    for (auto& s : ReadStoreApps(ctx)) apps.push_back(std::move(s));
    // Set once both lists are joined, so that progress runs against the full count.
    job.TotalItems = static_cast<int64_t>(apps.size());

    const fsx::Guard* guard = env.Guard.get();
    for (const auto& a : apps) {
        if (auto err = ctx.Err()) return core::Fail(*err);
        job.SetPhase("Measuring " + a.Name);
        int64_t program = 0;
        // Stays in place unless the location is accepted; the "::" prefix lets leftoverCandidates
        // recognise it later.
        std::string path = "::app:" + a.Name;
        if (safeInstallDir(a.Location, guard)) {
            program = fsx::DirSize(ctx, a.Location).Size;
            path = a.Location;
        }
        // Without measured bytes the registered estimate stands in: 2048 KiB becomes 2,097,152
        // bytes.
        if (program == 0) program = a.EstimatedKB * 1024;
        const auto dirs = AppDataDirs(guard, a);
        int64_t data = 0;
        for (const auto& d : dirs) data += fsx::DirSize(ctx, d).Size;
        rep.Items.push_back(appItem(a, path, program, data, dirs));
        job.DoneItems += 1;
    }
    // Largest first; apps of equal size keep their reading order, with registry programs ahead of
    // Store apps.
    std::stable_sort(rep.Items.begin(), rep.Items.end(),
                     [](const Item& a, const Item& b) { return a.Size > b.Size; });
    if (apps.empty()) rep.Warnings.push_back(std::string(kNoAppsListed) + ".");
    rep.Info.push_back({"Installed apps", std::to_string(rep.Items.size()), ""});
    rep.Finish();
    return rep;
}

// Distinguishes two bad endings: an error when the removal could not run, and a normal result
// without a removed ID when the app is still there afterwards.
ActionOutcome UninstallApp(const core::Context& ctx, jobs::Job& job, const Env& env,
                           const Item& item) {
    ActionResult res;
    res.Action = "uninstall";
    job.SetPhase("Running the uninstaller for " + item.Title);
    if (meta(item, "kind") == "store") {
        // The full package name picks exactly one version of the package, and psQuote keeps it a
        // single literal in the command.
        auto ps = platform::PowerShellCtx(
            ctx, 600s, "Remove-AppxPackage -Package " + platform::psQuote(meta(item, "fullName")));
        if (ps.Error) {
            return ActionOutcome{
                std::nullopt,
                core::Error::WithCause("Windows could not remove the app: " + ps.Error->Message(),
                                       *ps.Error)};
        }
    } else if (auto ended = runUninstaller(ctx, job, item, res)) {
        // On a cancelled uninstall res has been moved into this outcome, so it must not be used
        // after this point.
        return std::move(*ended);
    }

    // Needed even after the polling, which also ends on its deadline. The ID is not added to
    // Removed here, because the app still exists.
    if (stillInstalled(item)) {
        res.Messages.push_back(
            item.Title + " is still installed — the uninstaller was cancelled or did not finish.");
        return ActionOutcome{std::move(res), std::nullopt};
    }
    res.Items = 1;
    res.Removed.push_back(item.ID);
    res.Messages.push_back(item.Title + " was uninstalled.");
    job.SetPhase("Looking for leftovers");

    // Read again after the removal, so that the app's own entry no longer lays claim to its
    // folders.
    const auto remaining = ReadInstalledApps();
    for (const auto& folder : leftoverCandidates(item)) {
        // The stored paths come from an earlier scan, so each must pass the guard again now.
        if (env.Guard == nullptr || !env.Guard->Check(folder)) continue;
        if (std::string user = usedByOtherApp(folder, item.Title, remaining); !user.empty()) {
            job.Logf("Kept %s — still used by %s", folder.c_str(), user.c_str());
            continue;
        }
        Item left = leftoverItem(item.Title, folder);
        // Empty or unmeasurable folders are not worth offering. The rest are returned as new items
        // for the user to decide on.
        if (sizeItem(ctx, &job, left) && left.Size > 0) res.Added.push_back(std::move(left));
    }
    if (!res.Added.empty()) {
        res.Messages.push_back(
            "Found " + core::Plural(static_cast<int64_t>(res.Added.size()), "leftover folder") +
            " — review them under “Leftovers after uninstall”.");
    }
    return ActionOutcome{std::move(res), std::nullopt};
}

namespace {

// The action is registered only if registering the module succeeds, because of the && chain. The
// Run callback takes the first passed item, so it needs a list with at least one.
const bool registered =
    RegisterModule({.ID = "apps", .Title = "Apps", .Scan = ScanApps}) &&
    RegisterAction({
        .Name = "uninstall",
        .OneAtATime = "uninstall one app at a time",
        .Run = [](const core::Context& ctx, jobs::Job& job, const Env& env,
                  const std::vector<Item>& passed, const ActionRequest&,
                  const ItemCheck&) { return UninstallApp(ctx, job, env, passed.front()); },
        .Summary = [](const ActionDone& done) -> std::optional<std::string> {
            return "Apps \u2014 " + core::Join(done.Result.Messages, " ");
        },
    });

}  // namespace

}  // namespace modules
