// The screenshots finder. Names decide what counts outside the folders that
// hold only captures; folders deeper than three levels below a root are not
// searched.
#include "modules/screenshots.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/features.h"
#include "modules/names.h"
#include "modules/registry.h"
#include "platform/paths.h"

namespace modules {

namespace {

// The age test uses a strict comparison, so a file exactly 90 days old is not pre-selected.
constexpr auto kOldAfter = std::chrono::hours(90 * 24);
constexpr int kMaxDepthBelowRoot = 3;
constexpr std::string_view kWhatsAppCategory = "WhatsApp images";

// Entries keep the leading dot and are lower case, because splitExt hands over extensions in that
// form and the lookup is exact.
const std::set<std::string, std::less<>>& shotExts() {
    static const std::set<std::string, std::less<>> exts{".png",  ".jpg", ".jpeg",
                                                         ".webp", ".bmp", ".gif"};
    return exts;
}

const std::set<std::string, std::less<>>& shotSkipDirs() {
    static const std::set<std::string, std::less<>> names{"node_modules", ".git", "cache",
                                                          "caches"};
    return names;
}

// The name split at its last "." into stem and lower-cased extension.
std::pair<std::string, std::string> splitExt(std::string_view name) {
    // The dot stays with the extension: "Shot.1.PNG" gives "Shot.1" and ".png". A name without a
    // dot gets an empty extension, which shotExts does not hold, so such files are turned away.
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {std::string(name), ""};
    return {std::string(name.substr(0, dot)), core::ToLower(name.substr(dot))};
}

bool isShotExt(std::string_view name) {
    return shotExts().contains(splitExt(name).second);
}

// Serves as a depth measure for scanShots. Only the backslash counts, so both paths being compared
// must use it as separator.
int backslashes(std::string_view path) {
    return static_cast<int>(std::count(path.begin(), path.end(), '\\'));
}

std::chrono::year_month_day localDate(core::Time t) {
    // The offset is added before rounding down to days, so the date is the user's own: 23:30 UTC
    // on 31 January at one hour ahead becomes 1 February. Floor, unlike truncation, also keeps
    // times before 1970 on the right day.
    int64_t secs = core::UnixSeconds(t) + core::LocalOffsetSeconds(t);
    auto days =
        std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds{secs}});
    return std::chrono::year_month_day{days};
}

std::string monthGroup(core::Time t) {
    static const char* names[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};
    auto d = localDate(t);
    return core::Format("%s %04d", names[unsigned(d.month()) - 1], int(d.year()));
}

// Year first and zero padding make text order match time order: "2024-09" sorts before "2024-10".
std::string monthKey(core::Time t) {
    auto d = localDate(t);
    return core::Format("%04d-%02u", int(d.year()), unsigned(d.month()));
}

void addRoot(std::vector<shotRoot>& roots, std::set<std::string>& seen, const std::string& path,
             bool all) {
    if (path.empty() || !fsx::IsDir(path)) return;
    // The first call for a folder wins, and its "all" flag with it; a later call for the same
    // normalized path changes nothing.
    if (!seen.insert(fsx::Norm(path)).second) return;
    roots.push_back({path, all});
}

}  // namespace

std::vector<shotRoot> shotRoots() {
    std::vector<shotRoot> roots;
    std::set<std::string> seen;
    std::string pictures = platform::KnownFolder("Pictures");
    // Folders that hold only captures are added first, so that if one is also reached as a general
    // folder it keeps the looser rule that takes every image.
    addRoot(roots, seen, core::JoinPath(pictures, "Screenshots"), true);
    addRoot(roots, seen, core::JoinPath(platform::KnownFolder("Videos"), "Captures"), true);
    for (std::string_view name : {"Pictures", "Desktop", "Downloads", "Documents"}) {
        addRoot(roots, seen, platform::KnownFolder(name), false);
    }
    // Where a known folder already lies inside OneDrive, the same path comes up again here and
    // addRoot drops it.
    for (const auto& od : platform::OneDriveRoots()) {
        addRoot(roots, seen, core::JoinPath({od, "Pictures", "Screenshots"}), true);
        addRoot(roots, seen, core::JoinPath(od, "Pictures"), false);
        addRoot(roots, seen, core::JoinPath(od, "Desktop"), false);
    }
    return roots;
}

bool isShotName(std::string_view name) {
    auto [stem, ext] = splitExt(name);
    if (!shotExts().contains(ext)) return false;
    // Both matchers get the stem without its extension, while isWhatsAppName passes the full name
    // on.
    return shotNamePrefix(stem) || shotNameWord(stem);
}

bool isWhatsAppName(std::string_view name) {
    if (!isShotExt(name)) return false;
    return whatsAppShotName(name);
}

Item newShotItem(std::string_view path, const platform::FileInfo& facts, bool whats,
                 core::Time now) {
    Item it;
    it.ID = ItemID(kScreenshotsModule, path, "");
    it.Module = std::string(kScreenshotsModule);
    it.Category = whats ? std::string(kWhatsAppCategory) : "Screenshots";
    it.Group = monthGroup(facts.ModTime);
    it.Title = core::BaseName(path);
    it.Path = std::string(path);
    it.Size = facts.Size;
    it.Files = 1;
    it.Modified = facts.ModTime;
    it.Risk = std::string(kRiskReview);
    it.Actions = {"delete"};
    it.Recycle = true;
    // The WhatsApp test comes before the age test, so a 100-day-old WhatsApp image stays
    // unselected while a screenshot of that age is selected.
    if (whats) {
        it.Note = "Received in WhatsApp. Never pre-selected.";
    } else if (now - facts.ModTime > kOldAfter) {
        it.Selected = true;
        it.Note = "Older than 90 days";
    }
    it.Meta["preview"] = "1";
    it.Meta["month"] = monthKey(facts.ModTime);
    return it;
}

core::Result<Report> scanShots(const core::Context& ctx, jobs::Job& job,
                               const std::vector<shotRoot>& roots, core::Time now) {
    Report report;
    report.Module = std::string(kScreenshotsModule);
    std::set<std::string> listed;
    fsx::WalkOptions opts;
    opts.SkipNames = shotSkipDirs();
    opts.Progress = &job.Prog;
    for (const auto& root : roots) {
        if (auto err = ctx.Err()) return core::Fail(*err);
        job.SetPhase("Looking in " + root.Path);
        int rootDepth = backslashes(core::CleanPath(root.Path));
        auto st = fsx::Walk(ctx, root.Path, opts, [&](const fsx::Entry& e) {
            // With a root of C:\Users\a\Pictures (3 backslashes), Pictures\1\2\3 has 6 and is
            // searched, while Pictures\1\2\3\4 has 7, a difference of 4, and is skipped.
            if (e.IsDir) return backslashes(e.Path) - rootDepth > kMaxDepthBelowRoot;
            std::string key = fsx::Norm(e.Path);
            // Roots can overlap, as Pictures contains Pictures\Screenshots, so a file may be met
            // twice. Only accepted files are remembered: one rejected by name under a general root
            // can still be taken under a root that accepts every image.
            if (listed.contains(key)) return false;
            bool whats = isWhatsAppName(e.Name);
            bool counts = root.All ? isShotExt(e.Name) : whats || isShotName(e.Name);
            if (!counts || e.Info.Size == 0) return false;
            listed.insert(key);
            report.Items.push_back(newShotItem(e.Path, e.Info, whats, now));
            return false;
        });
        // Only cancellation ends the scan here. After another walk error, the items found so far
        // stay and the next root is searched.
        if (!st && ctx.Done()) return core::Fail(*ctx.Err());
    }

    int64_t shots = 0, whatsApp = 0, oldCount = 0, oldSize = 0;
    for (const auto& it : report.Items) {
        if (it.Category == kWhatsAppCategory) {
            whatsApp++;
            continue;
        }
        shots++;
        // Selected stands for "older than 90 days" here, since newShotItem sets it for no other
        // reason.
        if (it.Selected) {
            oldCount++;
            oldSize += it.Size;
        }
    }
    report.Info.push_back({"Screenshots", std::to_string(shots), ""});
    if (oldCount > 0) {
        report.Info.push_back(
            {"Older than 90 days", std::to_string(oldCount) + " \u00b7 " + Human(oldSize), "warn"});
    }
    if (whatsApp > 0) report.Info.push_back({"WhatsApp images", std::to_string(whatsApp), ""});
    report.Finish();
    return report;
}

core::Result<Report> ScanScreenshots(const core::Context& ctx, jobs::Job& job, const Env&) {
    // The clock is read once, so every item of a scan is judged against the same moment.
    core::Time start = core::SystemClock().Now();
    return scanShots(ctx, job, shotRoots(), start);
}

namespace {

// The value is not read; initializing it makes the registration call during static initialization,
// so removing the variable would remove the module.
const bool registered = RegisterModule(
    {.ID = std::string(kScreenshotsModule), .Title = "Screenshots", .Scan = ScanScreenshots});

}  // namespace

}  // namespace modules
