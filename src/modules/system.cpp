// The module "system": a previous Windows installation, setup leftovers,
// temporary and crash folders, update caches and the Recycle Bin, with the
// actions that empty the Recycle Bin and start Windows Disk Cleanup.
#include <chrono>
#include <cmath>

#include "admin/admin.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/junk.h"
#include "modules/registry.h"
#include "platform/admin.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/recycle.h"

namespace modules {

namespace {

// Compared with <= in whole days, so an age of exactly 10 is still inside the window and 11 is the
// first age past it.
constexpr int kRollbackDays = 10;
// Replaces a row's own note when the row needs rights the scan does not have. kRequiresAdmin is a
// note from the table itself, so it is seen only in an elevated scan.
constexpr const char* kNeedsAdmin = "Restart Velmarind as administrator to clean this";
constexpr const char* kRequiresAdmin = "Requires admin";

// The year-month-day of t in local time.
std::string localDate(core::Time t) {
    using namespace std::chrono;
    // The offset is the one in force at t, not today's, so a date from the other side of a clock
    // change keeps its own calendar day. With an offset of 3600 seconds, 23:30 UTC becomes 00:30
    // and floor<days> gives the next day.
    auto local = t + seconds(core::LocalOffsetSeconds(t));
    year_month_day ymd{floor<days>(local)};
    return core::Format("%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                        unsigned(ymd.day()));
}

// Counts full 24-hour spans, not calendar days: 263 hours / 24 = 10.96 gives 10, and 264 hours
// gives 11. Because floor rounds down, a time slightly in the future gives -1 rather than 0.
int wholeDaysSince(core::Time t) {
    using namespace std::chrono;
    double hours = duration<double, std::ratio<3600>>(system_clock::now() - t).count();
    return static_cast<int>(std::floor(hours / 24));
}

// Sets only the identifying fields. The scan helpers below add the note, risk, actions and size
// before they push the item.
Item systemItem(std::string category, std::string title, std::string path, std::string extra) {
    return NewItem({.Module = kSystemModule,
                    .Category = category,
                    .Title = title,
                    .Path = path,
                    .Extra = extra});
}

// Adds at most one item, and nothing when Windows.old is missing or is not a folder. The age picks
// the note, the summary row and whether the item starts out selected; the risk stays at review
// either way.
void previousInstallation(const core::Context& ctx, jobs::Job& job, bool admin, Report& report) {
    std::string path = core::JoinPath(platform::SystemDrive(), "Windows.old");
    auto info = platform::Lstat(path);
    if (!info || !info->IsDir) return;
    core::Time created = platform::CreationTime(&*info);
    int age = wholeDaysSince(created);

    Item it = systemItem("Previous Windows installation", "Windows.old", path, "winold");
    // There is no "delete" here: this folder is left to Windows Disk Cleanup, which
    // startDiskCleanup below runs for this action name.
    it.Actions = {"winold-cleanmgr"};
    it.Risk = kRiskReview;
    it.Meta = {{"created", localDate(created)}, {"ageDays", std::to_string(age)}};
    job.Prog.SetCurrent(path);
    sizeItem(ctx, &job, it);  // kept even when it cannot be measured
    // An age of 3 leaves 10 - 3 = 7 more days in the note, and an age of 10 leaves 0 while still
    // taking this branch.
    if (age <= kRollbackDays) {
        it.Note = core::Format(
            "Created %s ago \u2014 you can still roll back for ~%s. Keep it until you're sure "
            "the upgrade is stable.",
            core::Plural(age, "day").c_str(),
            core::Plural(kRollbackDays - age, "more day").c_str());
        report.Info.push_back(
            {"Windows.old",
             core::Format("%d days old \u2014 still inside the rollback window", age), "warn"});
    } else {
        it.Note = core::Format(
            "Created %d days ago \u2014 the %d-day rollback window has passed. Safe to remove if "
            "Windows has been stable.",
            age, kRollbackDays);
        // Set only in this branch, so a folder that could still serve a rollback is not
        // preselected by this code.
        it.Selected = true;
        report.Info.push_back(
            {"Windows.old", core::Format("%d days old \u2014 rollback period expired", age), "ok"});
    }
    // Must follow the branches above, because both assign the note and would overwrite a suffix
    // added earlier.
    if (!admin) it.Note += " (Size is partial without admin rights.)";
    report.Items.push_back(std::move(it));
}

// Lists each of these folders found on the system drive as its own item. They share the action of
// Windows.old, so choosing one starts the same Disk Cleanup run and not a removal of that single
// folder.
void setupLeftovers(const core::Context& ctx, jobs::Job& job, Report& report) {
    for (const char* name : {"$Windows.~BT", "$Windows.~WS", "$WINDOWS.~Q", "$GetCurrent", "ESD"}) {
        std::string path = core::JoinPath(platform::SystemDrive(), name);
        if (!fsx::IsDir(path)) continue;
        Item it = systemItem("Upgrade leftovers", name, path, "leftover");
        it.Note =
            "Windows Setup / Media Creation Tool leftovers. Windows Disk Cleanup removes them "
            "(\u201cTemporary Setup Files\u201d).";
        it.Actions = {"winold-cleanmgr"};
        it.Risk = kRiskReview;
        job.Prog.SetCurrent(path);
        sizeItem(ctx, &job, it);  // kept whatever its size
        report.Items.push_back(std::move(it));
    }
}

// Turns the rows of systemTargets into items. It looks at the context before each row, and a
// context that has ended makes ScanSystem return the error instead of a partly filled report.
core::Status temporaryFolders(const core::Context& ctx, jobs::Job& job, bool admin,
                              Report& report) {
    for (auto& row : systemTargets()) {
        if (auto err = ctx.Err()) return std::unexpected(*err);
        // The table names most places without looking whether they exist, so missing ones are
        // dropped here.
        if (!platform::Lstat(row.path)) continue;
        Item it = systemItem(row.cat, row.title, row.path, "");
        // A row that needs rights is preselected only in an elevated scan: "Windows temp" (sel and
        // admin both true) is selected for an administrator and not otherwise, while "Update
        // downloads" (sel false) is not preselected for anyone.
        it.Selected = row.sel && (!row.admin || admin);
        // True for the folders of the table and false for a single file such as MEMORY.DMP.
        it.ContentsOnly = fsx::IsDir(row.path);
        it.Note = row.note;
        it.Risk = kRiskSafe;
        // The row stays in the report so the user sees what elevation would offer. This must come
        // after the note and risk set above, since it replaces both.
        if (row.admin && !admin) {
            it.Note = kNeedsAdmin;
            it.Risk = kRiskReview;
        }
        it.Actions = {"delete"};
        job.Prog.SetCurrent(row.path);
        // Unlike the setup leftovers, a place that could not be measured or holds nothing is left
        // out. The size is tested before the item is moved away.
        if (sizeItem(ctx, &job, it) && it.Size > 0) report.Items.push_back(std::move(it));
    }
    return core::Ok();
}

// Size and count come straight from the platform call, so sizeItem is not used. The item appears
// only when the bin holds more than 0 bytes; entries that add up to 0 bytes give no item.
void recycleBin(Report& report) {
    auto bin = platform::RecycleBinInfo();
    if (bin.bytes <= 0) return;
    Item it = systemItem(
        "Recycle Bin", core::Format("Recycle Bin (%lld items)", static_cast<long long>(bin.items)),
        "::RecycleBin", "");
    // Built from a fixed word instead of the title, whose item count changes from scan to scan.
    it.ID = ItemID(kSystemModule, "recyclebin", "");
    it.Size = bin.bytes;
    it.Files = bin.items;
    it.Note = "Includes anything Velmarind sent there \u2014 empty it once you're sure";
    it.Risk = kRiskReview;
    it.Actions = {"empty-recycle"};
    report.Items.push_back(std::move(it));
}

}  // namespace

// Builds the list anew on each call, as the folders depend on the current user and machine. Rows
// are filled by position: category, title, path, note, preselected, needs admin. The last two are
// both bool, so swapping them would compile and silently change what is preselected.
std::vector<tgt> systemTargets() {
    const std::string win = platform::WinDir();
    const std::string local = platform::LocalAppData();
    const std::string data = platform::ProgramData();
    auto at = [](const std::string& base, const char* rel) { return core::JoinPath(base, rel); };
    std::vector<tgt> rows{
        {"Temporary files", "Your temp folder (%TEMP%)", platform::TempDir(),
         "Files in use are skipped", true, false},
        {"Temporary files", "Windows temp", at(win, "Temp"), kRequiresAdmin, true, true},
        {"Temporary files", "Internet cache (legacy)", at(local, "Microsoft\\Windows\\INetCache"),
         "", true, false},
        {"Crash reports", "Crash dumps", at(local, "CrashDumps"), "App crash memory dumps", true,
         false},
        {"Crash reports", "Error reports (user)", at(local, "Microsoft\\Windows\\WER"),
         "Windows Error Reporting queue/archive", true, false},
        {"Crash reports", "Error reports (system)",
         at(data, "Microsoft\\Windows\\WER\\ReportArchive"), kRequiresAdmin, true, true},
        {"Crash reports", "Error report queue (system)",
         at(data, "Microsoft\\Windows\\WER\\ReportQueue"), kRequiresAdmin, true, true},
        {"Windows Update", "Update downloads", at(win, "SoftwareDistribution\\Download"),
         "Already-installed update payloads. Requires admin", false, true},
        {"Windows Update", "Delivery Optimization cache",
         at(win,
            "ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\"
            "DeliveryOptimization\\Cache"),
         kRequiresAdmin, false, true},
    };
    std::string dump = core::JoinPath(platform::SystemDrive(), "Windows\\MEMORY.DMP");
    // The one row tested here, so it is in the list only while the dump exists.
    if (platform::Lstat(dump)) {
        rows.push_back({"Crash reports", "Kernel memory dump", dump,
                        "Blue-screen dump. Requires admin", false, true});
    }
    return rows;
}

// Runs the parts in the order their items are to appear in the report. Only the temporary folders
// can make the scan fail; the other parts simply add nothing when they find nothing.
core::Result<Report> ScanSystem(const core::Context& ctx, jobs::Job& job, const Env&) {
    Report report;
    report.Module = kSystemModule;
    // Asked once and handed on, so the summary row, the notes and the preselection all rest on the
    // same answer.
    const bool admin = platform::IsAdmin();
    report.Info.push_back(admin ? Info{"Running as administrator", "Yes", "ok"}
                                : Info{"Running as administrator",
                                       "No \u2014 some system folders can only be measured "
                                       "partially",
                                       "warn"});

    job.SetPhase("Checking for previous Windows installations");
    previousInstallation(ctx, job, admin, report);
    setupLeftovers(ctx, job, report);

    job.SetPhase("Measuring temporary files");
    if (auto st = temporaryFolders(ctx, job, admin, report); !st)
        return std::unexpected(st.error());

    recycleBin(report);
    // Called after the last item is pushed, so it works on the complete report.
    report.Finish();
    return report;
}

namespace {

// Has to equal the path that recycleBin gives its item, since AlsoDrops below recognises the item
// by it.
constexpr std::string_view kRecycleBinPath = "::RecycleBin";
constexpr std::string_view kDiskCleanupMessage =
    "Windows Disk Cleanup was started with administrator rights. It removes previous "
    "installations and setup files; this can take several minutes.";

// Empties the Recycle Bins of all drives; each passed item counts once it did.
ActionOutcome emptyRecycle(const core::Context&, jobs::Job&, const Env&,
                           const std::vector<Item>& passed, const ActionRequest& req,
                           const ItemCheck&) {
    ActionResult res;
    res.Action = req.Action;
    auto st = platform::EmptyRecycleBin();
    if (st) {
        // The freed bytes are the sizes the items carry, not a new measurement. On failure nothing
        // is added, and the outcome holds both this result and the error.
        for (const auto& item : passed) {
            res.Freed += item.Size;
            res.Items += 1;
        }
    }
    ActionOutcome out{std::move(res), std::nullopt};
    if (!st) out.Err = st.error();
    return out;
}

// Starts Windows Disk Cleanup elevated; it is not waited for, and its exit
// code means nothing here.
ActionOutcome startDiskCleanup(const core::Context& ctx, jobs::Job&, const Env&,
                               const std::vector<Item>&, const ActionRequest& req,
                               const ItemCheck&) {
    ActionResult res;
    res.Action = req.Action;
    res.Messages.push_back(std::string(kDiskCleanupMessage));
    ActionOutcome out{std::move(res), std::nullopt};
    // Only a failure to start becomes an error. Freed is not touched here, which is what the
    // summary below relies on.
    if (auto started = admin::Start(ctx, "disk-cleanup"); !started) out.Err = started.error();
    return out;
}

// Registration happens while the program's static objects are initialised. The && chain stops at
// the first call that returns false, so the actions are registered only after the module was.
const bool registered =
    RegisterModule({.ID = std::string(kSystemModule),
                    .Title = std::string(kSystemTitle),
                    .Scan = ScanSystem}) &&
    // Both act on the whole machine, so they run only for a chosen item that
    // offers them; a request naming other items empties and starts nothing.
    RegisterAction({.Name = "empty-recycle",
                    .WholeMachine = true,
                    .Run = emptyRecycle,
                    .AlsoDrops = [](const Item& i) { return i.Path == kRecycleBinPath; }}) &&
    RegisterAction({.Name = "winold-cleanmgr",
                    .WholeMachine = true,
                    .Run = startDiskCleanup,
                    .DropsNothing = true,
                    .Summary = [](const ActionDone& done) -> std::optional<std::string> {
                        // Gives its own text only when nothing was counted as freed, the usual
                        // case for a cleanup that is started and not waited for.
                        if (done.Result.Freed != 0) return std::nullopt;
                        return ModuleTitle(done.Module) + " \u2014 started elevated cleanup";
                    }});

}  // namespace

}  // namespace modules
