// The modules "system" (what Windows itself leaves behind: a previous
// installation, setup leftovers, temporary and crash folders, update caches,
// the Recycle Bin) and "junk", the quick clean-up, which runs the system
// scan, the browser scan, the app and graphics cache table, old installers
// in Downloads, old phone backups and the Windows space settings into one
// report. Merged items keep their own module, so each module's checks still
// apply to them.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/timeutil.h"
#include "modules/modules.h"
#include "modules/readers.h"

namespace jobs {
class Job;
}

namespace modules {

inline constexpr std::string_view kSystemModule = "system";
inline constexpr std::string_view kSystemTitle = "System residuals";
inline constexpr std::string_view kJunkModule = "junk";
inline constexpr std::string_view kJunkTitle = "Clean up";

// One row of the system clean-up table.
struct tgt {
    std::string cat;
    std::string title;
    std::string path;
    std::string note;
    bool sel = false;
    bool admin = false;  // only an administrator can clean it
};

// The scanner registered under "system"; env is not used.
core::Result<Report> ScanSystem(const core::Context& ctx, jobs::Job& job, const Env& env);
// The scanner registered under "junk"; also run by the automatic clean-up.
core::Result<Report> ScanJunk(const core::Context& ctx, jobs::Job& job, const Env& env);

// The system clean-up table as it stands: nine rows, and a tenth when the
// kernel memory dump exists.
std::vector<tgt> systemTargets();

// Extensions (lower case, with the dot) of installers and archives.
const std::set<std::string, std::less<>>& oldDownloadExt();

// "recently", "45 days ago", "13 months ago", "2 years ago".
std::string ago(core::Time t);
std::string ago(core::Time t, core::Time now);

// Where iTunes and the Apple Devices app keep phone backups, in order.
std::vector<std::string> phoneBackupRoots();

// What a backup's Info.plist tells; empty facts when it is missing,
// unreadable or larger than 4 MiB.
PhoneBackupFacts phoneBackupInfo(std::string_view folder);

// Appends an item, made under module, for each backup folder in the roots.
void scanPhoneBackups(const core::Context& ctx, jobs::Job& job, Report& report,
                      std::string_view module);

}  // namespace modules
