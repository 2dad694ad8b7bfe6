// The module "junk": the quick clean-up that merges the system scan, the
// browser caches, the app and graphics caches, old downloads, old phone
// backups and the Windows space settings into one report.
#include "modules/junk.h"

#include <chrono>
#include <cmath>
#include <set>

#include "core/files.h"
#include "core/iopool.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/apptargets.h"
#include "modules/browsers.h"
#include "modules/registry.h"
#include "modules/winextras.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"

namespace modules {

namespace {

constexpr std::string_view kDot = " \u00b7 ";
// 60 days, written in hours.
constexpr auto kOldDownloadAge = std::chrono::hours(24 * 60);
constexpr int64_t kMaxPlistBytes = 4 * 1024 * 1024;
constexpr const char* kUnknownDevice = "iPhone or iPad";

Item junkItem(std::string category, std::string title, std::string path, std::string_view extra) {
    return NewItem({.Module = kJunkModule,
                    .Category = category,
                    .Title = title,
                    .Path = path,
                    .Extra = extra});
}

// Moves everything out of from, which is not to be used afterwards. Two categories of the system
// scan are folded into one name so that the merged report shows them together.
void mergeSystem(Report& from, Report& into) {
    for (auto& it : from.Items) {
        if (it.Category == "Previous Windows installation" || it.Category == "Upgrade leftovers") {
            it.Category = "Windows upgrade leftovers";
        }
        into.Items.push_back(std::move(it));
    }
    for (auto& row : from.Info) into.Info.push_back(std::move(row));
    for (auto& w : from.Warnings) into.Warnings.push_back(std::move(w));
}

void mergeBrowsers(Report& from, Report& into) {
    for (auto& it : from.Items) {
        const std::string browser = it.Meta["browser"];
        const std::string profile = it.Meta["profile"];
        // Group and title are built from the old category and title, so both must be set before
        // the category is overwritten with the common name.
        it.Group = it.Category + std::string(kDot) + profile;
        it.Title = browser + std::string(kDot) + profile + std::string(kDot) + it.Title;
        it.Category = "Browser caches";
        into.Items.push_back(std::move(it));
    }
    for (auto& w : from.Warnings) into.Warnings.push_back(std::move(w));
    // The merged report has room for one extra record, and it is the one from the browser scan;
    // mergeSystem leaves Extra alone.
    into.Extra = std::move(from.Extra);
}

core::Status appCaches(const core::Context& ctx, jobs::Job& job, Report& report) {
    for (auto& row : appCacheTargets()) {
        if (auto err = ctx.Err()) return std::unexpected(*err);
        // The target table names folders of programs that may not be installed; a missing one is
        // skipped without a warning.
        if (!fsx::IsDir(row.path)) continue;
        Item it = junkItem(row.cat, row.title, row.path, "");
        it.Note = row.note;
        // The table's sel flag decides both the risk and whether the row starts selected, so a
        // cache that needs a closer look is never selected in advance.
        it.Risk = row.sel ? kRiskSafe : kRiskReview;
        it.Selected = row.sel;
        it.ContentsOnly = true;
        it.Actions = {"delete"};
        job.Prog.SetCurrent(row.path);
        // A cache that is empty or cannot be sized gives no row, as there is nothing to gain from
        // it.
        if (sizeItem(ctx, &job, it) && it.Size > 0) report.Items.push_back(std::move(it));
    }
    return core::Ok();
}

// Lists installers and archives under Downloads whose modification time is at least 60 days back.
// Rows start as kRiskReview and are not selected here, because age alone does not prove that a
// file is no longer wanted.
void oldDownloads(const core::Context& ctx, jobs::Job& job, Report& report) {
    const core::Time cutoff = std::chrono::system_clock::now() - kOldDownloadAge;
    fsx::WalkOptions opts;
    opts.MaxDepth = 2;
    opts.Progress = &job.Prog;
    auto visit = [&](const fsx::Entry& e) {
        // True for a folder keeps the walk out of it. This is the folder that DumpTarget names
        // under Downloads, so archives in it do not turn up as old downloads.
        if (e.IsDir) return core::EqualFold(e.Name, "Database_Dumps");
        if (platform::IsCloudOnly(&e.Info)) return false;
        if (!oldDownloadExt().contains(core::ToLower(core::ExtName(e.Name)))) return false;
        // A file changed 59 days ago is left out, one changed 61 days ago goes on.
        if (e.Info.ModTime > cutoff) return false;
        Item it = junkItem("Old downloads", e.Name, e.Path, "olddl");
        it.Size = e.Info.Size;
        it.Files = 1;
        it.Modified = e.Info.ModTime;
        it.Note = "Installer or archive downloaded " + ago(e.Info.ModTime) +
                  " \u2014 usually safe once installed or extracted";
        it.Risk = kRiskReview;
        it.Recycle = true;
        it.Actions = {"delete"};
        report.Items.push_back(std::move(it));
        return false;
    };
    // A cancelled or failed walk only ends this step.
    (void)fsx::Walk(ctx, platform::KnownFolder("Downloads"), opts, visit);
}

}  // namespace

// Lower-case with the leading dot; callers must lower-case an extension before looking it up, as
// oldDownloads does.
const std::set<std::string, std::less<>>& oldDownloadExt() {
    static const std::set<std::string, std::less<>> exts{
        ".exe", ".msi", ".msix", ".msixbundle", ".appx", ".zip", ".rar", ".7z",
        ".iso", ".img", ".tar",  ".gz",         ".tgz",  ".cab", ".dmg"};
    return exts;
}

std::string ago(core::Time t) {
    return ago(t, std::chrono::system_clock::now());
}

// Takes now as a parameter so that the result depends on its arguments alone. Fractions are cut
// off: 50 hours give "2 days ago" and 100 days "3 months ago". Each unit starts at two (48 hours,
// 60 days, 730 days), so the plural always fits.
std::string ago(core::Time t, core::Time now) {
    using namespace std::chrono;
    auto d = now - t;
    double days = duration<double, std::ratio<3600>>(d).count() / 24;
    // Also catches times in the future, for which d is negative.
    if (d < hours(48)) return "recently";
    if (d < hours(24 * 60)) return std::to_string(static_cast<int64_t>(days)) + " days ago";
    if (days >= 730) return std::to_string(static_cast<int64_t>(days / 365)) + " years ago";
    return std::to_string(static_cast<int64_t>(days / 30)) + " months ago";
}

std::vector<std::string> phoneBackupRoots() {
    const std::string roaming = platform::RoamingAppData();
    return {core::JoinPath(roaming, "Apple Computer\\MobileSync\\Backup"),
            core::JoinPath(roaming, "Apple\\MobileSync\\Backup"),
            core::JoinPath(platform::Home(), "Apple\\MobileSync\\Backup")};
}

// Answers with empty facts whenever the file is missing, too large or unreadable; the caller then
// falls back to a general device name and the folder's own time.
PhoneBackupFacts phoneBackupInfo(std::string_view folder) {
    PhoneBackupFacts facts;
    std::string plist = core::JoinPath(folder, "Info.plist");
    auto info = platform::Stat(plist);
    if (!info || info->IsDir || info->Size > kMaxPlistBytes) return facts;
    auto text = core::ReadFile(plist);
    // The size is checked again on the text itself, since the file can change between the Stat and
    // the read.
    if (!text || static_cast<int64_t>(text->size()) > kMaxPlistBytes) return facts;
    return phoneBackupFacts(*text);
}

// Adds one row for each backup folder found directly under the known roots. The module name is a
// parameter, so another module's report can use the same search. It returns no status: a missing
// root is skipped, and a cancelled context just ends it early.
void scanPhoneBackups(const core::Context& ctx, jobs::Job& job, Report& report,
                      std::string_view module) {
    std::set<std::string> taken;
    for (const auto& root : phoneBackupRoots()) {
        auto entries = platform::ReadDir(root);
        if (!entries) continue;
        for (const auto& e : *entries) {
            if (ctx.Err()) return;
            if (!e.IsDir) continue;
            std::string path = core::JoinPath(root, e.Name);
            std::string key = fsx::Norm(path);
            if (taken.contains(key)) continue;
            auto info = platform::Lstat(path);
            // Lstat describes the entry itself, so a link or junction is seen as one and passed
            // over, and the data behind it is not counted as a backup here.
            if (!info || platform::IsReparse(&*info)) continue;
            taken.insert(key);

            PhoneBackupFacts facts = phoneBackupInfo(path);
            // The date in the backup's own record wins; a default time means there was none, and
            // the folder's modification time stands in.
            core::Time when = facts.LastBackup != core::Time{} ? facts.LastBackup : info->ModTime;
            std::string device = facts.Device.empty() ? kUnknownDevice : facts.Device;
            Item it = NewItem({.Module = module,
                               .Category = "iPhone and iPad backups",
                               .Title = "Backup of " + device,
                               .Path = path,
                               .Extra = "phonebackup"});
            it.Note = "Full backup made by iTunes or the Apple Devices app, last updated " +
                      ago(when) +
                      ". Remove it only if you no longer use this device or have a newer backup.";
            if (!facts.Product.empty()) it.Note = facts.Product + std::string(kDot) + it.Note;
            it.Risk = kRiskReview;
            it.Recycle = true;
            it.Actions = {"delete"};
            it.Meta = {{"device", device}};
            job.Prog.SetCurrent(path);
            if (!sizeItem(ctx, &job, it) || it.Size <= 0) continue;
            // Set after sizeItem, which works on the item by reference, so that the backup's date
            // is the one that stays.
            it.Modified = when;
            report.Items.push_back(std::move(it));
        }
    }
}

namespace {

// Every step of the quick clean-up but the Windows space settings, in order.
core::Status junkSteps(const core::Context& ctx, jobs::Job& job, const Env& env, Report& report) {
    job.SetPhase("Checking system junk");
    auto system = ScanSystem(ctx, job, env);
    // A failure of the system or browser scan ends the whole clean-up, as does a cancellation in
    // appCaches; the downloads and phone backup steps report none.
    if (!system) return core::Fail(system.error());
    mergeSystem(*system, report);

    job.SetPhase("Checking browser caches");
    auto browsers = ScanBrowsers(ctx, job, env);
    if (!browsers) return core::Fail(browsers.error());
    mergeBrowsers(*browsers, report);

    job.SetPhase("Checking app & graphics caches");
    if (auto st = appCaches(ctx, job, report); !st) return st;

    job.SetPhase("Looking at old downloads");
    oldDownloads(ctx, job, report);

    job.SetPhase("Looking for old phone backups");
    scanPhoneBackups(ctx, job, report, kJunkModule);

    // What is left to wait for is the settings' query.
    job.SetPhase("Checking Windows space settings");
    return core::Ok();
}

}  // namespace

// Runs the two halves on the I/O threads and joins them into one report. Each half writes to its
// own Report, so they need no lock between them.
core::Result<Report> ScanJunk(const core::Context& ctx, jobs::Job& job, const Env& env) {
    Report report;
    report.Module = kJunkModule;
    // The Windows space settings ask Windows for the restore points' size,
    // which can take seconds: they are gathered beside the other steps into
    // a report of their own, appended where their step stands. Where no
    // thread is free the two run one after the other.
    Report extras;
    auto st = core::RunIO(ctx, 2, 2, [&](size_t step) -> core::Status {
        if (step == 0) return junkSteps(ctx, job, env, report);
        WindowsExtras(ctx, extras);
        return core::Ok();
    });
    if (!st) return std::unexpected(st.error());
    // Appended after both halves have ended, so the order of rows does not depend on which was
    // quicker.
    for (auto& it : extras.Items) report.Items.push_back(std::move(it));
    for (auto& row : extras.Info) report.Info.push_back(std::move(row));
    report.Finish();
    return report;
}

namespace {

// The initialiser runs when the program loads, which registers the module without a call from
// elsewhere. Unlike the duplicates module it passes its scan function along.
const bool registered = RegisterModule(
    {.ID = std::string(kJunkModule), .Title = std::string(kJunkTitle), .Scan = ScanJunk});

}  // namespace

}  // namespace modules
