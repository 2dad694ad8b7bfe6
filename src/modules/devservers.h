// The module "devservers": local web and database stacks (XAMPP, Laragon,
// WAMP, plain MySQL or MariaDB). It reads their option files to find every
// active data folder and keeps those folders under the guard's protection,
// offers stale copies of data folders beside them, and offers oversized text
// logs to be emptied in place or deleted.
//
// ProtectActiveDatadirs runs before module scans and destructive work
// elsewhere in the program, so that nothing can remove a live database.
// dedupeRoots is the one cleaner of user-given lists of folders.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "fsx/progress.h"
#include "modules/modules.h"
#include "modules/readers.h"

namespace jobs {
class Job;
}

namespace modules {

inline constexpr std::string_view kDevServersModule = "devservers";
inline constexpr std::string_view kDevServersTitle = "Dev servers & databases";

// The scanner registered under "devservers".
core::Result<Report> ScanDevServers(const core::Context& ctx, jobs::Job& job, const Env& env);

// Puts the data folder of every option file under the settings' server
// folders under the guard's protection for the rest of the run, and returns
// those folders in option-file order. Never fails; a cancelled context only
// shortens the search.
std::vector<std::string> ProtectActiveDatadirs(const core::Context& ctx, const Env& env);

// The option files ("my.ini", "my.cnf") under the roots, in walk order, each
// once.
std::vector<std::string> FindConfigs(const core::Context& ctx,
                                     const std::vector<std::string>& roots,
                                     fsx::Progress* progress);

// "strong", "weak" or empty: how surely a folder name marks a stale copy of
// a data folder.
std::string StaleKind(std::string_view name);
bool isLogName(std::string_view name);
// Fewer than one control byte in twenty among the first 4096 bytes, and no
// zero byte.
bool looksLikeText(std::string_view path);

// The roots in input order that are existing real folders and do not lie
// inside another listed root; of equal roots the first stays. The context's
// error once it is cancelled.
core::Result<std::vector<std::string>> dedupeRoots(const core::Context& ctx,
                                                   const std::vector<std::string>& roots);

// Folder names that the log walk (and the dump walk) never enters.
const std::set<std::string, std::less<>>& logSkipDirs();

}  // namespace modules
