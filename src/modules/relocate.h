// Moving the user's folders, big app-data folders and Steam games to another
// drive without losing a file: every file is copied exclusively and verified,
// the new place is put into effect, and only then are the old copies removed
// through the deletion guard, each only while it is still the file that was
// copied. Any failure before the switch removes the copy again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "modules/actions.h"
#include "modules/modules.h"
#include "platform/process.h"

namespace fsx {
class Guard;
}
namespace jobs {
class Job;
}

namespace modules {

inline constexpr std::string_view kRelocateModule = "relocate";

// ---- the module's scan and its one action entry ----

core::Result<Report> ScanRelocate(const core::Context& ctx, jobs::Job& job, const Env& env);
// The "move" action (an empty target: "move-back" to the default place).
// Dispatches by the item's meta "kind": "env" app data, "steam" a game,
// anything else one of the six user folders.
ActionOutcome RelocateFolder(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                             const Item& item, std::string_view target);

// ---- the shared transfer ----

// The six movable user folders, in the order the scan lists them.
const std::vector<std::string>& RelocFolders();

// One file of a move's inventory.
struct relocFile {
    std::string rel;  // relative to the folder being moved
    int64_t size = 0;
    core::Time mod{};
};

// A verified copy: what was copied and how to take the copy away again.
struct relocXfer {
    std::vector<relocFile> inv;
    std::vector<std::string> dirs;  // relative paths of the subfolders
    std::function<void()> rollback;
};

// "the folder changed while it was being copied — nothing was moved, try
// again when no app is writing to it"
const core::Error& errRelocChanged();

// Drive of a path: "D:\" for a drive path, else the longest drive root that
// holds it, "/" for a rooted slash path, else empty.
std::string relocDriveOf(std::string_view path);

// One fixed drive a folder can move to.
struct RelocTarget {
    std::string Root;
    std::string Label;
    uint64_t Free = 0;
    uint64_t Total = 0;
};
core::Json ToJson(const RelocTarget& t);
// The fixed drives in the platform's order.
std::vector<RelocTarget> relocTargets();

// home\<name>
std::string relocDefault(std::string_view name);
// <target>\Users\<home folder name>\<name>; the default place for "".
std::string RelocDest(std::string_view name, std::string_view target);

// Refuses a target that is not offered, is the source drive, is gone, is
// not a built-in drive, or lacks size plus 1 GiB of free space.
core::Status relocDestUsable(std::string_view target, int64_t size, std::string_view sourceDrive,
                             const std::vector<std::string>& offered);

// Whether something other than an empty real folder is at dest (looked at
// without following a link); the error when it cannot be looked at.
core::Result<bool> relocDestTaken(std::string_view dest);

// Every file and folder below source in lexical order, refusing links,
// online-only files and anything that is not an ordinary file.
core::Status relocInventory(const core::Context& ctx, std::string_view source,
                            std::vector<relocFile>& files, std::vector<std::string>& dirs);
// Copies one file exclusively, hashing as it reads, then reads the copy back
// and compares; the copy keeps the inventory's modification time.
core::Status relocCopy(const core::Context& ctx, std::string_view src, std::string_view dst,
                       jobs::Job& job, const relocFile& row);
// Files below source that the inventory does not list.
std::vector<std::string> relocLeftFiles(std::string_view source, const std::vector<relocFile>& inv);

// Inventory, creation of the destination, verified copy of every file and
// the changed-folder check; on failure the copy is already gone.
// The rollback removes the copies through guard, which must outlive it.
core::Result<relocXfer> relocTransfer(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                                      std::string_view display, std::string_view source,
                                      std::string_view dest);

// "changed after it was copied — kept here; the copy in the new place is
// older"
const core::Error& errRelocChangedAfterCopy();
// Removes the old copies through the deletion guard, each only while it is
// still the file the inventory saw; then the emptied folders.
void relocRemoveOriginal(const core::Context& ctx, fsx::Guard& guard, std::string_view source,
                         const std::vector<relocFile>& inv, ActionResult& res,
                         const std::vector<std::string>& dirs);

// Removes one file through the deletion guard, judged as written and where
// it really lies.
core::Status relocRemoveFile(fsx::Guard& guard, const std::string& path);

// " %d old file(s) could not be removed (in use?); they are safe to delete
// by hand from %s." when any failed, else "".
std::string relocLeftNote(const ActionResult& res, std::string_view oldPlace);

// ---- app data and games ----

// One movable app-data folder.
struct relocApp {
    std::string Key;
    std::string Title;
    std::string Env;
    std::function<std::string()> Default;
    std::function<std::string(std::string_view target)> Dest;
    std::vector<std::string> Procs;
    std::string Note;
};
const std::vector<relocApp>& relocApps();
// The folder the row's tool uses now: its variable's value, else the
// default. Nothing when the value is not a full path: each program would
// read it against a working folder of its own.
std::optional<std::string> relocAppCurrent(const relocApp& row);

// Appends the app-data items, then the Steam games, to the report.
void scanRelocApps(const core::Context& ctx, jobs::Job& job, Report& report,
                   const std::vector<std::string>& offered);
ActionOutcome RelocateApp(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                          const Item& item, std::string_view target);
// Points the emulator's .ini files in the new folder at it.
core::Status avdRewriteInis(std::string_view newDir, std::string_view oldDir);

struct steamGame {
    std::string AppID;
    std::string Name;
    std::string InstallDir;
    int64_t Size = 0;
    std::string Library;
    std::string Manifest;
    std::string Path;
};
// The Steam libraries, each once, in byte order.
std::vector<std::string> steamLibraries();
std::vector<steamGame> steamGames(const std::vector<std::string>& libraries);
void scanSteamGames(const core::Context& ctx, jobs::Job& job, Report& report,
                    const std::vector<std::string>& offered,
                    const std::vector<platform::Process>& procs);
ActionOutcome RelocateSteamGame(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                                const Item& item, std::string_view target);
// Copies a small file; fails when anything exists at dst.
core::Status copyFileExcl(std::string_view src, std::string_view dst);

}  // namespace modules
