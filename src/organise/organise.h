// Organise: the loose files at the top level of one folder sorted into
// sub-folders of that same folder, by type, by what is inside, by date or by
// where they were downloaded from. Nothing moves at first: a preview (a plan)
// lists every file with the sub-folder it would go to and every file that
// stays with its reason, and is held in memory until applied. An apply moves
// the chosen files, never over an existing file, and writes a run record from
// which the same run can be put back later.
//
// The model knows nothing of the server: the routes beside it (organise/api)
// hand it the guard, the job and the context.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"

namespace fsx {
class Guard;
}  // namespace fsx

namespace jobs {
class Job;
}  // namespace jobs

namespace organise {

// ---- the preview ----

struct orgMove {
    std::string Path;
    std::string Name;
    int64_t Size = 0;
    int64_t Mod = 0;     // Unix seconds
    std::string Folder;  // relative to the previewed folder
    std::string Why;     // "" for the type, date and source ways
};
core::Json ToJson(const orgMove& m);

struct orgFolder {
    std::string Name;
    int64_t Count = 0;
    int64_t Size = 0;
    bool Exists = false;
};
core::Json ToJson(const orgFolder& f);

struct orgPlan {
    std::string ID;
    std::string Dir;
    std::string Mode;
    std::vector<orgMove> Moves;
    std::vector<orgFolder> Folders;
    int64_t Stay = 0;
    std::vector<std::string> StayWhy;
    bool AI = false;
    core::Time Made{};
};
core::Json ToJson(const orgPlan& p);

// A suggested folder: one of the user's folders and its count of loose files.
struct place {
    std::string Name;
    std::string Path;
    int64_t Files = 0;
};
core::Json ToJson(const place& p);

// ---- the ways and their rules ----

// The four ways: "type", "smart", "date", "source".
bool orgMode(std::string_view mode);

struct orgSmartRule {
    std::string Folder;
    std::vector<std::string> Words;
};
const std::vector<orgSmartRule>& orgSmartRules();

// The reason a file of this name stays where it is, or "".
std::string orgSkipName(std::string_view name);
// The folder of the file's type by its extension.
std::string orgTypeFolder(std::string_view name);
// The folder by name patterns, then name words, then the first text of the
// file, else by type; with its why ("" for the type).
struct Sorted {
    std::string Folder;
    std::string Why;
};
Sorted orgSmartFolder(std::string_view path, std::string_view name);
// "2024\03 March" from a date in the name, else the modification time
// (local). now bounds the dates a name may carry.
std::string orgDateFolder(std::string_view name, core::Time mod, core::Time now);
// "From Gmail" and the like from the file's download record; "" when none.
std::string orgSourceFolder(std::string_view path);
// The folder name for a download host: a known service's name, else the host.
std::string orgSourceName(std::string_view host);
// Word text of a name or a text: " bank statement march ".
std::string orgWords(std::string_view text);
bool orgMatch(std::string_view words, const orgSmartRule& rule);

// The lower-case extension with its dot ("" without one).
std::string orgExt(std::string_view name);
// Whether the extension is one that the smart way or the AI pass reads.
bool orgSmartExt(std::string_view ext);
bool orgMediaExt(std::string_view ext);
bool orgAIExt(std::string_view ext);

// ---- the folder and the preview ----

// The folder a user may organise, cleaned; the refusals are the user's texts.
core::Result<std::string> orgCheckDir(std::string_view dir, const fsx::Guard& guard);

// The AI pass over the marked moves of a preview being built in an AI job:
// writes their folder and why in place.
core::Status orgAskAI(const core::Context& ctx, jobs::Job& job, std::vector<orgMove>& moves,
                      const std::vector<size_t>& marked);

// The preview of the folder's loose files. job: the AI job that builds it,
// or none.
core::Result<orgPlan> orgBuildPlan(const core::Context& ctx, std::string_view dir,
                                   std::string_view mode, jobs::Job* job);

// The store of previews: at most nine; a tenth drops the others first.
void orgKeepPlan(const orgPlan& plan);
// Takes the preview out of the store when accept passes it (else its error,
// and the preview stays): an apply uses it up as it starts, so no second
// apply can run over the same moves.
core::Result<orgPlan> orgTakePlan(std::string_view id,
                                  const std::function<core::Status(const orgPlan&)>& accept);
const core::Error& errPlanExpired();

// The five user folders with their counts of loose files, those that exist.
std::vector<place> orgPlaces();

// ---- apply, runs and undo ----

struct orgMovedTo {
    std::string From;
    std::string To;
    int64_t Size = 0;
};
core::Json ToJson(const orgMovedTo& m);
core::Status FromJson(const core::Json& j, orgMovedTo& m);

struct orgRun {
    std::string ID;
    std::string Dir;
    std::string Mode;
    core::Time Time{};
    std::vector<orgMovedTo> Moved;
    std::vector<std::string> Created;
    bool Undone = false;
};
core::Json ToJson(const orgRun& r);
core::Status FromJson(const core::Json& j, orgRun& r);

// "by date", "by what's inside", ...
std::string orgModeWords(std::string_view mode);
// "%d files in %s sorted %s".
core::Json orgRunView(const orgRun& r);

// The path itself when nothing is there, else the first free "name (N).ext"
// for N from 2 to 999; "" when all are taken. A look-up that fails for any
// reason but "not there" counts as taken.
std::string orgFreeName(std::string_view path);
// Renames from to to, never over anything at to.
core::Status orgMoveFile(std::string_view from, std::string_view to);

// The run id for an apply of the preview at t: "YYYYMMDD-HHMMSS-" and the
// preview id's first four characters, with "-2", "-3", ... when a run of
// that id exists already or was handed out to another apply.
std::string orgNewRunID(std::string_view planID, core::Time t);

struct ApplyResult {
    int64_t Moved = 0;
    std::vector<std::string> Failed;
    std::string Run;
    int64_t Folders = 0;
    core::Json ToJson() const;
};
// Moves the preview's files but those whose key is in skip. The record is
// saved once anything moved; its failure is the error (with the result).
struct ApplyOutcome {
    ApplyResult Result;
    std::optional<core::Error> Err;
};
ApplyOutcome orgApply(const core::Context& ctx, jobs::Job& job, const orgPlan& plan,
                      const std::set<std::string>& skipKeys, const fsx::Guard& guard,
                      core::Time started);

// The folder of run records and one record's file.
std::string orgRunsDir();
core::Status orgSaveRun(const orgRun& run);
core::Result<orgRun> orgLoadRun(std::string_view id);
// The newest 20 runs, newest first.
std::vector<orgRun> orgRuns();

struct UndoResult {
    int64_t Back = 0;
    int64_t Missing = 0;
};
// Puts the run's files back, last first, and removes the folders it made
// when they are empty. Only paths inside the run's own folder are touched.
UndoResult orgUndo(const core::Context& ctx, jobs::Job& job, orgRun& run, const fsx::Guard& guard);

const core::Error& errUnknownRun();
const core::Error& errRunGone();
const core::Error& errAlreadyUndone();

}  // namespace organise
