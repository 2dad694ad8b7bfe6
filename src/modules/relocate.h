// Moving the user's folders, big app-data folders and Steam games to another
// drive without losing a file: every file is copied exclusively and verified,
// the new place is put into effect, and only then are the old copies removed
// through the deletion guard, each only while it is still the file that was
// copied. Any failure before the switch removes the copy again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// One entry a move made at its new place: a folder, or a file with, once
// its copy was verified ("whole"), the length and time it was left with.
struct relocMade {
    std::string path;
    bool dir = false;
    bool whole = false;
    int64_t size = 0;
    core::Time mod{};
};

// The record of one move in the data folder, kept from before it makes its
// first folder until it ends: where it goes, how far it got (relocPhase*),
// and in a log beside it every folder and file it made at the new place,
// each written down once it was made. A move cut off there (the program
// ended, the PC went off) is found by it at the next start (RecoverMove).
inline constexpr std::string_view relocPhaseCopying = "copying";
inline constexpr std::string_view relocPhaseSwitching = "switching";  // the new place is set
inline constexpr std::string_view relocPhaseSwitched = "switched";    // the old copies go
class relocJournal {
  public:
    // Starts the record; refused while the record of a move cut off earlier
    // is still there.
    static core::Result<std::shared_ptr<relocJournal>> Begin(std::string_view title,
                                                             std::string_view source,
                                                             std::string_view dest);
    relocJournal(const relocJournal&) = delete;
    relocJournal& operator=(const relocJournal&) = delete;
    ~relocJournal();  // leaves the record: only End takes it away

    // Notes an entry the move made, or a file whose copy was verified.
    core::Status Record(const relocMade& made);
    const std::vector<relocMade>& Made() const { return made_; }
    core::Status Phase(std::string_view phase);
    // The move ended (done or taken back): the record goes.
    void End();

  private:
    struct Log;
    relocJournal(std::string title, std::string source, std::string dest, std::unique_ptr<Log> log);
    std::string title_, source_, dest_;
    std::unique_ptr<Log> log_;
    std::vector<relocMade> made_;
};

// A verified copy: what was copied, the move's record with what it made,
// and how to take the copy away again.
struct relocXfer {
    std::vector<relocFile> inv;
    std::vector<std::string> dirs;  // relative paths of the subfolders
    std::shared_ptr<relocJournal> journal;
    std::function<void()> rollback;
};

// Puts the new place into effect with set, the record saying so meanwhile;
// when that fails the copy goes again (rollback) and set's error comes back.
core::Status relocSwitch(relocXfer& x, const std::function<core::Status()>& set);

// Takes away, newest first, what a move made at its new place: each file
// through the deletion guard and only while it is still the file the move
// left there, then its folders once empty. Anything else there stays.
struct relocUndone {
    int64_t removed = 0;            // files taken away
    std::vector<std::string> left;  // made files that stay: "%s — %v"
};
relocUndone relocUndo(fsx::Guard& guard, const std::vector<relocMade>& made);

// What the program's start did about a move that was cut off.
struct RelocRecovery {
    std::string Title;
    std::string Dest;
    std::string Phase;
    int64_t Removed = 0;
    std::vector<std::string> Left;
    std::string Message;
};
core::Json ToJson(const RelocRecovery& r);
// Whether the record of a move that was cut off is in the data folder.
bool relocCutOff();
// Deals with a move that was cut off, by how far it got: cut off while
// copying, what it made at the new place goes (nothing else; the old place
// was not touched yet); cut off once the new place was being set, both
// copies stay and the user is told. Then the record goes. Nothing when no
// move was cut off.
std::optional<RelocRecovery> RecoverMove(const core::Context& ctx, jobs::Job& job,
                                         fsx::Guard& guard);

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
// How one move copies its files.
struct relocCopying {
    jobs::Job& job;
    relocJournal& journal;
    // How far a kept time may read back from what was set: the new
    // drive's time granularity (0 where it keeps them exactly).
    std::chrono::nanoseconds slack{};
};
// Copies one file exclusively under its own name, hashing as it reads, with
// its named streams and what else makes it the same file (attributes,
// times, encryption, its own access rules), then reads the copy back and
// compares all of it. A file whose encryption or access rules the new
// drive cannot keep is refused. The copy is noted in the journal as soon
// as it exists, and again once verified.
core::Status relocCopy(const core::Context& ctx, std::string_view src, std::string_view dst,
                       relocCopying& how, const relocFile& row);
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
// "added after the copy was made — kept here"
const core::Error& errRelocAddedAfterCopy();
// Removes the old copies through the deletion guard, each only while it is
// still the file the inventory saw (judged and removed through one
// handle); then the emptied folders. Files that appeared in the old place
// since the copy are reported, and stay.
void relocRemoveOriginal(const core::Context& ctx, fsx::Guard& guard, std::string_view source,
                         const std::vector<relocFile>& inv, ActionResult& res,
                         const std::vector<std::string>& dirs);

// Removes one file through the deletion guard, judged as written and where
// it really lies.
core::Status relocRemoveFile(fsx::Guard& guard, const std::string& path);

// " %d old file(s) could not be removed (in use?); they are safe to delete
// by hand from %s." when any failed, and a sentence each for files that
// changed or appeared after the copy; else "".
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
