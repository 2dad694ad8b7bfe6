// Windows space settings: the hibernation file, System Restore points and
// the component store as items of the junk report, and the four actions that
// change them through the elevated maintenance tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "modules/actions.h"
#include "modules/modules.h"

namespace modules {

// Appends the Windows space settings items (and, when not elevated, their
// summary row) to the junk report.
void ScanWindowsExtras(const core::Context& ctx, jobs::Job& job, Report& report);
// The same without a job's phase: the restore points' query can take
// seconds, so the junk scan runs it beside its other steps into a report
// of its own and appends that in this step's place.
void WindowsExtras(const core::Context& ctx, Report& report);
// One of the four Windows-setting actions on its item, as the elevated task
// of the same name.
ActionOutcome RunWindowsExtra(const core::Context& ctx, jobs::Job& job, const Item& item,
                              std::string_view action);

inline constexpr std::string_view kWinExtraCategory = "Windows space settings";
// A hibernation file of this length or less is not offered.
inline constexpr int64_t kHiberMinBytes = 256ll * 1024 * 1024;

// The restore-point numbers PowerShell reports for the system volume.
struct shadowInfo {
    int64_t used = 0;  // bytes of shadow storage in use
    int64_t max = 0;   // bytes allowed; read, not used
    int count = 0;     // shadow copies of the volume
};
core::Status FromJson(const core::Json& j, shadowInfo& out);

// The hibernation item for the file at systemDrive\hiberfil.sys (links not
// followed), when it is longer than kHiberMinBytes.
std::optional<Item> hibernationItem(std::string_view systemDrive);
// The restore points item for drive ("C:"), when there are at least two
// restore points using some space.
std::optional<Item> restorePointsItem(const shadowInfo& info, std::string_view drive);
Item componentStoreItem();
// The summary row shown instead of the restore points without rights.
Info restorePointsNeedAdminRow();

// The PowerShell script that prints the system volume's shadowInfo; nothing
// unless drive is exactly a letter and a colon.
std::optional<std::string> shadowInfoScript(std::string_view drive);
// The PowerShell output read as shadowInfo; nothing when it is not one.
std::optional<shadowInfo> parseShadowInfo(std::string_view out);

// The free bytes of the drive whose root equals root ignoring case; 0 when
// no drive matches.
uint64_t freeOn(std::string_view root);

}  // namespace modules
