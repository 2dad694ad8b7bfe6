/*
 * Puts the hibernation file, restore points and component store into a report as items, and runs
 * the actions that change them. WindowsExtras builds the items, and each carries the names of the
 * actions it allows. RunWindowsExtra checks a request against those names, starts the elevated
 * task of that name and compares the drive's free space before and after. The name is the link
 * throughout: the item, the kActions row, the registered action and the task must all spell it
 * alike. What an action needs from the scan, such as the restore point count, travels in the
 * item's Meta.
 */
#include "modules/winextras.h"

#include <chrono>

#include "admin/admin.h"
#include "core/json.h"
#include "core/text.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/registry.h"
#include "platform/admin.h"
#include "platform/drives.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/powershell.h"

namespace modules {

namespace {

// The longest the restore point query may take; when it fails, the scan goes on without that item.
constexpr auto kShadowQueryLimit = std::chrono::seconds(40);
// The pause between the task's return and the second reading of free space.
constexpr auto kSettleTime = std::chrono::seconds(2);

constexpr std::string_view kHiberNote =
    "Windows keeps a copy of your memory here for Hibernate and Fast Startup. \u201cReduce\u201d "
    "keeps Fast Startup and frees about half; \u201cTurn off\u201d frees all of it but removes "
    "Hibernate and Fast Startup (PCs then start a little slower).";
// A format string, hence const char* and not string_view: the first %s takes the used size, the
// second the drive, in that order.
constexpr const char* kRestoreNote =
    "Restore points use %s on %s. Keeping only the newest one frees most of it \u2014 you can "
    "still roll back to that point.";
constexpr std::string_view kWinSxSNote =
    "Windows keeps superseded parts of past updates in the component store (WinSxS). The "
    "official DISM clean-up removes them \u2014 typically 0.5\u20134 GB. It runs in a window and "
    "can take 10\u201330 minutes.";

// One action: what the job shows while the task runs, what it says after,
// and what the history says of it.
struct ExtraAction {
    // Also the name the action is registered under and the one handed to admin::Start.
    std::string_view name;
    // Shown with a request to approve the Windows prompt added, so it carries no closing
    // punctuation.
    std::string_view phase;
    std::string_view closing;
    std::string_view history;
};

// The loop at the end of the file registers each row, so a new row becomes an action by itself. It
// can run only on an item that lists its name in Actions.
constexpr ExtraAction kActions[] = {
    {"hibernate-reduce", "Reducing the hibernation file",
     "The hibernation file is now the reduced size. Fast Startup still works; the Hibernate "
     "option is removed from the power menu.",
     "Hibernation file reduced"},
    {"hibernate-off", "Turning hibernation off",
     "Hibernation is off. To turn it back on later: run \u201cpowercfg /hibernate on\u201d as "
     "administrator.",
     "Hibernation turned off"},
    {"restore-trim", "Removing older restore points",
     "Older restore points were removed. The newest one is kept.", "Older restore points removed"},
    {"winsxs-cleanup", "Cleaning up the Windows component store (this can take 10\u201330 minutes)",
     "Windows finished cleaning up its component store.",
     "Old Windows update components cleaned up"},
};

// The pointer leads into the constant table, so it stays valid for the whole run; an unknown name
// gives nullptr.
const ExtraAction* findAction(std::string_view name) {
    for (const auto& a : kActions) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

// The module is "junk" because these items belong to the junk report. The ID path is separate from
// the shown path: the hibernation file uses its real path for both, while restore points show
// "::restorepoints" and use "restorepoints" for the ID.
Item settingItem(std::string title, std::string path, std::string_view idPath) {
    Item it = NewItem({.Module = "junk",
                       .Category = kWinExtraCategory,
                       .Title = title,
                       .Path = path,
                       .Extra = "winextra",
                       .IDPath = idPath});
    it.Risk = std::string(kRiskReview);
    return it;
}

const core::Error& errNotSetting() {
    static const core::Error e = core::Error::New("not a Windows space setting");
    return e;
}

const core::Error& errOnePoint() {
    static const core::Error e = core::Error::New("there is only one restore point");
    return e;
}

// A decimal count; empty or anything but digits gives 0.
int64_t decimalOrZero(std::string_view s) {
    // Eighteen digits always fit in int64_t, so the loop cannot overflow; longer text gives 0 as
    // well.
    if (s.empty() || s.size() > 18) return 0;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        // For "42" the value goes 0, 4, then 4 * 10 + 2 = 42. A sign or a space ends in the return
        // above, so "-5" gives 0.
        v = v * 10 + (c - '0');
    }
    return v;
}

// Turns "C:\" into "C:", the only form shadowInfoScript accepts. Text made only of separators
// becomes empty.
std::string driveWithoutSlash(std::string root) {
    while (!root.empty() && core::IsPathSeparator(root.back())) root.pop_back();
    return root;
}

// Each way to fail here, from an unusable drive to a failed query or unreadable output, just
// leaves the item out and lets the rest of the scan continue.
void appendRestorePoints(const core::Context& ctx, Report& report, const std::string& drive) {
    auto script = shadowInfoScript(drive);
    if (!script) return;  // only a plain drive letter goes into the query
    platform::PSResult ps = platform::PowerShellCtx(ctx, kShadowQueryLimit, *script);
    if (ps.Error) return;
    auto info = parseShadowInfo(ps.Out);
    if (!info) return;
    if (auto item = restorePointsItem(*info, drive)) report.Items.push_back(std::move(*item));
}

}  // namespace

core::Status FromJson(const core::Json& j, shadowInfo& out) {
    // Rejects other JSON values first; after that the first member that cannot be read ends the
    // decoding with its error.
    if (!j.is_object()) return core::Fail("json: shadow storage: not an object");
    if (auto st = core::ReadMember(j, "used", out.used); !st) return st;
    if (auto st = core::ReadMember(j, "max", out.max); !st) return st;
    return core::ReadMember(j, "count", out.count);
}

std::optional<Item> hibernationItem(std::string_view systemDrive) {
    std::string path = core::JoinPath(systemDrive, "hiberfil.sys");
    auto fi = platform::Lstat(path);
    // The limit itself is excluded: a file of exactly 268,435,456 bytes (256 MiB) gives no item,
    // one byte more does.
    if (!fi || fi->IsDir || fi->Size <= kHiberMinBytes) return std::nullopt;
    Item it = settingItem("Hibernation file", path, path);
    it.Size = fi->Size;
    it.Modified = fi->ModTime;
    it.Note = std::string(kHiberNote);
    // RunWindowsExtra refuses an action missing from this list, so both names must match rows of
    // kActions.
    it.Actions = {"hibernate-reduce", "hibernate-off"};
    it.Meta = {{"kind", "hibernation"}, {"sizeText", ""}};
    return it;
}

std::optional<Item> restorePointsItem(const shadowInfo& info, std::string_view drive) {
    if (info.count <= 1 || info.used <= 0) return std::nullopt;
    Item it = settingItem(core::Format("System Restore points (%d)", info.count), "::restorepoints",
                          "restorepoints");
    // An estimate that treats all points as equally large and keeps one: 12 GiB in 4 points gives
    // 3 * 3 = 9 GiB. Dividing first rounds down and keeps the product from exceeding the used
    // size.
    it.Size = (info.count - 1) * (info.used / info.count);
    it.Note = core::Format(kRestoreNote, human(info.used).c_str(), std::string(drive).c_str());
    it.Actions = {"restore-trim"};
    // The count is stored as text and read back by RunWindowsExtra before it trims.
    it.Meta = {{"kind", "restore"},
               {"count", std::to_string(info.count)},
               {"used", std::to_string(info.used)}};
    return it;
}

// Added without measuring anything, so Size is not set and the text "Varies" stands in for it.
Item componentStoreItem() {
    Item it = settingItem("Old Windows update components", "::winsxs", "winsxs");
    it.Note = std::string(kWinSxSNote);
    it.Actions = {"winsxs-cleanup"};
    it.Meta = {{"kind", "winsxs"}, {"sizeText", "Varies"}};
    return it;
}

Info restorePointsNeedAdminRow() {
    return Info{"System Restore",
                "Run Velmarind as administrator to see how much space restore points use", ""};
}

std::optional<std::string> shadowInfoScript(std::string_view drive) {
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // "C:" passes; "C:\" and "1:" do not. The drive is placed between quotes inside the filter,
    // and psQuote only quotes the filter as a whole for PowerShell.
    if (drive.size() != 2 || !isLetter(drive[0]) || drive[1] != ':') return std::nullopt;
    std::string filter = "DriveLetter = '" + std::string(drive) + "'";
    // With 'Stop', a failing query ends the script before it prints, so a failure is not reported
    // as zeros. The volume's DeviceID selects its shadow copies and storage; @() makes Count work
    // for no copy or a single one. If no volume matches, zeros are printed and restorePointsItem
    // makes no item of them.
    return "$ErrorActionPreference = 'Stop'\n"
           "$id = (Get-CimInstance -ClassName Win32_Volume -Filter " +
           platform::psQuote(filter) +
           " | Select-Object -First 1).DeviceID\n"
           "$count = 0; $used = [int64]0; $max = [int64]0\n"
           "if ($id) {\n"
           "  $count = @(Get-CimInstance -ClassName Win32_ShadowCopy | "
           "Where-Object { $_.VolumeName -eq $id }).Count\n"
           "  Get-CimInstance -ClassName Win32_ShadowStorage | "
           "Where-Object { $_.Volume.DeviceID -eq $id } | "
           "ForEach-Object { $used += [int64]$_.UsedSpace; $max += [int64]$_.MaxSpace }\n"
           "}\n"
           "[pscustomobject]@{ used = $used; max = $max; count = $count } | "
           "ConvertTo-Json -Compress\n";
}

std::optional<shadowInfo> parseShadowInfo(std::string_view out) {
    shadowInfo info;
    if (!core::DecodeJson(core::TrimSpace(out), info)) return std::nullopt;
    return info;
}

uint64_t freeOn(std::string_view root) {
    for (const auto& d : platform::Drives()) {
        if (core::EqualFold(d.Root, root)) return d.Free;
    }
    return 0;
}

void ScanWindowsExtras(const core::Context& ctx, jobs::Job& job, Report& report) {
    job.SetPhase("Checking Windows space settings");
    WindowsExtras(ctx, report);
}

// The items go in a fixed order: hibernation, restore points, component store. Without elevation
// the restore point query is not run and a summary row takes its place.
void WindowsExtras(const core::Context& ctx, Report& report) {
    std::string root = platform::SystemDrive();
    if (auto hiber = hibernationItem(root)) report.Items.push_back(std::move(*hiber));
    if (platform::IsAdmin()) {
        appendRestorePoints(ctx, report, driveWithoutSlash(root));
    } else {
        report.Info.push_back(restorePointsNeedAdminRow());
    }
    report.Items.push_back(componentStoreItem());
}

// An outcome without a result means the task was refused or did not start. Once it has run, there
// is a result even if the task reported an error code.
ActionOutcome RunWindowsExtra(const core::Context& ctx, jobs::Job& job, const Item& item,
                              std::string_view action) {
    ActionResult res;
    res.Action = std::string(action);
    const ExtraAction* a = findAction(action);
    // The request must name a known action, and the item must be of this category and offer that
    // action itself.
    if (!a || item.Category != kWinExtraCategory || !hasAction(item, action)) {
        return ActionOutcome{std::nullopt, errNotSetting()};
    }
    std::string root = platform::SystemDrive();
    // Read before the task starts, as the freed space is known only from the difference.
    uint64_t before = freeOn(root);
    if (action == "restore-trim") {
        auto it = item.Meta.find("count");
        // A missing or unreadable count becomes 0 and is refused just like "1"; from "2" upwards
        // there is an older point to remove.
        if (decimalOrZero(it == item.Meta.end() ? "" : it->second) < 2) {
            return ActionOutcome{std::nullopt, errOnePoint()};
        }
    }
    job.SetPhase(std::string(a->phase) + " \u2014 approve the Windows prompt");
    auto code = admin::Start(ctx, action);
    if (!code) return ActionOutcome{std::nullopt, code.error()};

    (void)ctx.SleepFor(kSettleTime);
    uint64_t after = freeOn(root);
    // The values are unsigned, so subtracting without this test would wrap to a huge number when
    // the drive has filled meanwhile. 50 GB before and 56 GB after give 6 GB, including whatever
    // other programs changed in that time.
    if (after > before) res.Freed = static_cast<int64_t>(after - before);
    if (*code == 0) {
        res.Items = 1;
        // The item is reported as removed only when the task returned 0.
        res.Removed.push_back(item.ID);
    } else {
        res.Failed.push_back(core::Format("Windows reported error code %u", *code));
    }
    res.Messages.push_back(std::string(a->closing));
    return ActionOutcome{std::move(res), std::nullopt};
}

namespace {

// The four settings change one at a time, each as the elevated task of the
// same name.
const bool registered = [] {
    // kActions is a compile-time constant, so it is ready when this runs during static
    // initialisation.
    for (const auto& a : kActions) {
        RegisterAction({
            .Name = std::string(a.name),
            .OneAtATime = "change one Windows setting at a time",
            .Run =
                [](const core::Context& ctx, jobs::Job& job, const Env&,
                   const std::vector<Item>& passed, const ActionRequest& req, const ItemCheck&) {
                    // Takes the first passed item, so the list must not be empty. The action comes
                    // from the request because the lambda captures nothing.
                    return RunWindowsExtra(ctx, job, passed.front(), req.Action);
                },
            .HistoryTitle = std::string(a.history),
        });
    }
    return true;
}();

}  // namespace

}  // namespace modules
