// Local copies of OneDrive files. The scan reads only folder listings (the
// cloud state comes from the listed attributes), so no online-only file is
// ever opened or downloaded; freeing re-checks every file right before it
// asks Windows.
#include "modules/cloud.h"

#include <algorithm>
#include <chrono>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/features.h"
#include "modules/registry.h"
#include "platform/filefacts.h"

namespace modules {

namespace {

constexpr std::string_view kCloudModule = "cloud";
// 720 hours is 30 days. ScanCloud subtracts it from the current time to get the cutoff that
// decides which items start out selected.
constexpr auto kUnusedFor = std::chrono::hours(720);
constexpr std::string_view kPinnedNote =
    "You chose \u201cAlways keep on this device\u201d for this file.";

// The first folder below the root when the file lies in a subfolder.
std::string firstFolder(std::string_view path, std::string_view root) {
    // The root must be a prefix of the path, because its cleaned length is simply cut off. For the
    // root "C:\OneDrive" and the path "C:\OneDrive\Docs\Old\a.zip" this leaves "\Docs\Old\a.zip",
    // and the result is "Docs". A path shorter than the root would make substr throw.
    std::string rel = core::CleanPath(path).substr(core::CleanPath(root).size());
    while (!rel.empty() && rel.front() == '\\') rel.erase(rel.begin());
    size_t sep = rel.find('\\');
    // No separator is left when the file lies directly in the root, so such files get an empty
    // group.
    return sep == std::string::npos ? "" : rel.substr(0, sep);
}

// The pinned flag decides the branch: a pinned file is still listed, but with the review risk and
// a note, and this function doesn't select it however old it is.
Item cloudItem(const fsx::Entry& e, const platform::CloudRoot& root, bool pinned,
               core::Time cutoff) {
    Item it;
    it.ID = ItemID(kCloudModule, e.Path, "");
    it.Module = std::string(kCloudModule);
    it.Category = root.Name;
    it.Group = firstFolder(e.Path, root.Path);
    it.Title = e.Name;
    it.Path = e.Path;
    it.Size = e.Info.Size;
    it.Files = 1;
    it.Modified = e.Info.ModTime;
    it.Actions = {"free-cloud"};
    if (pinned) {
        it.Risk = std::string(kRiskReview);
        it.Note = std::string(kPinnedNote);
    } else {
        it.Risk = std::string(kRiskSafe);
        // Age is judged by the modification time, not by when the file was last opened. The
        // comparison is strict, so a file changed exactly at the cutoff isn't selected.
        it.Selected = e.Info.ModTime < cutoff;
    }
    return it;
}

const core::Error& errNotInCloud() {
    static const core::Error e = core::Error::New("refusing: not inside a OneDrive folder");
    return e;
}
const core::Error& errNotPlain() {
    static const core::Error e = core::Error::New("refusing: not a plain file");
    return e;
}
const core::Error& errPinned() {
    static const core::Error e =
        core::Error::New("skipped: you chose \u201cAlways keep on this device\u201d for this file");
    return e;
}

}  // namespace

// Both sides go through fsx::Norm so that the comparison works on one form of path. With an empty
// list of roots the answer is false, which makes FreeCloudCopies refuse the item.
bool insideCloudRoot(std::string_view path, const std::vector<platform::CloudRoot>& roots) {
    std::string key = fsx::Norm(path);
    for (const auto& r : roots) {
        std::string root = fsx::Norm(r.Path);
        if (key != root && fsx::keyWithin(key, root)) return true;
    }
    return false;
}

core::Result<Report> ScanCloud(const core::Context& ctx, jobs::Job& job, const Env&) {
    Report report;
    report.Module = std::string(kCloudModule);
    auto roots = platform::CloudRoots();
    if (roots.empty()) {
        // A PC without OneDrive is a normal result, not an error: the report is finished with no
        // items and one warning.
        report.Warnings.push_back("OneDrive isn't set up on this PC.");
        report.Finish();
        return report;
    }
    core::Time cutoff = core::SystemClock().Now() - kUnusedFor;
    fsx::WalkOptions opts;
    opts.Progress = &job.Prog;
    int64_t total = 0;
    for (const auto& root : roots) {
        if (auto err = ctx.Err()) return core::Fail(*err);
        job.SetPhase("Looking in " + root.Name);
        (void)fsx::Walk(ctx, root.Path, opts, [&](const fsx::Entry& e) {
            // Returning false for a folder lets the walk go on into it. The size test comes before
            // the cloud state is asked for, and a file of exactly 5,242,880 bytes (5 << 20) is
            // still offered.
            if (e.IsDir || e.Info.Size < kCloudMinSize) return false;
            auto state = platform::CloudFileState(e.Path, &e.Info);
            if (!state.local) return false;
            report.Items.push_back(cloudItem(e, root, state.pinned, cutoff));
            total += e.Info.Size;
            return false;
        });
    }
    // The status of each walk is discarded, so one folder that can't be walked doesn't hide the
    // results of the others. A cancel during the last walk must therefore be caught here, or a
    // partial list would be returned as a full report.
    if (auto err = ctx.Err()) return core::Fail(*err);
    // Items of one root and one first-level folder end up next to each other, largest first. Equal
    // sizes keep the order in which the walk found them.
    std::stable_sort(report.Items.begin(), report.Items.end(), [](const Item& a, const Item& b) {
        if (a.Category != b.Category) return a.Category < b.Category;
        if (a.Group != b.Group) return a.Group < b.Group;
        return a.Size > b.Size;
    });
    report.Info.push_back({"Local copies of cloud files",
                           std::to_string(report.Items.size()) + " \u00b7 " + Human(total), ""});
    // Finish adds up the sizes of the items, so it has to run after the last one is added.
    report.Finish();
    return report;
}

ActionOutcome FreeCloudCopies(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                              const std::vector<Item>& items) {
    ActionResult res;
    res.Action = "free-cloud";
    // The roots are read again at this point, so an item is tested against the present OneDrive
    // folders and not those of the scan.
    auto roots = platform::CloudRoots();
    for (const auto& item : items) {
        // A cancel returns the result gathered so far together with the error, so files already
        // freed stay in the account.
        if (auto err = ctx.Err()) return ActionOutcome{std::move(res), *err};
        if (auto st = guard.Check(item.Path); !st) {
            res.fail(item.Path, st.error());
            continue;
        }
        if (!insideCloudRoot(item.Path, roots)) {
            res.fail(item.Path, errNotInCloud());
            continue;
        }
        // The size and attributes are taken fresh here; the figures in the item date from the scan
        // and may be out of date.
        auto info = platform::Lstat(item.Path);
        if (!info) {
            res.fail(item.Path, info.error());
            continue;
        }
        if (info->IsDir || platform::IsReparse(&*info) ||
            (info->Attributes & platform::kAttrDirectory)) {
            res.fail(item.Path, errNotPlain());
            continue;
        }
        auto state = platform::CloudFileState(item.Path, &*info);
        // The file is already online-only, which is the state asked for, so it counts as skipped
        // and adds no failure line.
        if (!state.local) {
            res.Skipped++;
            continue;
        }
        // This also covers a file that was pinned after the scan, and a pinned item the user
        // selected by hand.
        if (state.pinned) {
            res.fail(item.Path, errPinned());
            continue;
        }
        if (auto st = platform::FreeUpSpace(item.Path); !st) {
            res.fail(item.Path, st.error());
            continue;
        }
        res.Items++;
        // This is the full file length from Lstat, counted as soon as the request succeeds; the
        // disk isn't measured again afterwards.
        res.Freed += info->Size;
        res.Paths.push_back(item.Path);
        job.Logf("Freed the local copy of %s", item.Title.c_str());
    }
    if (res.Items > 0) {
        res.Messages.push_back(
            "OneDrive frees the space within a minute. Files download again when you open them.");
    }
    return ActionOutcome{std::move(res), std::nullopt};
}

namespace {

// The initialiser runs at program start for its side effects. Because of the &&, the action is
// registered only if registering the module returned true.
const bool registered =
    RegisterModule({.ID = "cloud", .Title = "Cloud cleanup", .Scan = ScanCloud}) &&
    RegisterAction({.Name = "free-cloud", .Run = GuardedItems(FreeCloudCopies)});

}  // namespace

}  // namespace modules
