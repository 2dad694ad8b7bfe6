// The run records of applied previews, their list and putting a run back.
#include <algorithm>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "organise/organise.h"
#include "platform/bigfile.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"

namespace organise {
namespace {

// The runs the list shows.
constexpr size_t kListedRuns = 20;

// The id becomes a file name in orgRunsDir, so separators and dots are refused; an id like "..\x"
// would otherwise lead out of that folder.
bool validRunID(std::string_view id) {
    return !id.empty() && id.find_first_of("/\\.") == std::string_view::npos;
}

// The record names paths that undo will move and remove: only those inside
// the run's own folder count. A file comes back to the top of that folder
// from below it, and a folder the run made lies below it.
bool atTopOf(std::string_view path, std::string_view dirKey) {
    // dirKey must already be in fsx::Norm form, since the two are compared as plain text.
    return fsx::Norm(core::DirName(path)) == dirKey;
}
bool below(std::string_view path, std::string_view dirKey) {
    // The folder itself does not count as below, so removeIfEmpty can never remove the run's own
    // folder.
    const std::string key = fsx::Norm(path);
    return key != dirKey && fsx::keyWithin(key, dirKey);
}

// A regular file is at path now (not a folder, not a link).
bool regularFileAt(std::string_view path) {
    auto facts = platform::Lstat(path);
    return facts && !facts->IsDir && !platform::IsReparse(&*facts);
}

// Both recorded paths are tested before the disk is touched, then the file as it is now. On false
// the caller counts the file as missing.
bool putBack(const orgMovedTo& m, std::string_view dirKey, const fsx::Guard& guard) {
    if (!atTopOf(m.From, dirKey) || !below(m.To, dirKey)) return false;
    if (!regularFileAt(m.To) || !guard.Check(m.To)) return false;
    std::string back = orgFreeName(m.From);
    return !back.empty() && orgMoveFile(m.To, back).has_value();
}

// A folder the run made, removed when it is empty now.
void removeIfEmpty(std::string_view folder, std::string_view dirKey, const fsx::Guard& guard) {
    if (!below(folder, dirKey) || !fsx::IsDir(folder)) return;
    auto entries = platform::ReadDir(folder);
    // A folder that cannot be listed is treated as not empty and stays.
    if (!entries || !entries->empty() || !guard.Check(folder)) return;
    std::error_code ignored;
    // std::filesystem::remove does not delete a folder with something in it, so a file that
    // arrives after the listing survives. A failure just leaves the folder there.
    std::filesystem::remove(core::PathFromUtf8(folder), ignored);
}

}  // namespace

core::Json ToJson(const orgMovedTo& m) {
    return core::Json{{"from", m.From}, {"to", m.To}, {"size", m.Size}};
}

// Stops at the first member that fails, so m may be partly filled and is only usable on success.
core::Status FromJson(const core::Json& j, orgMovedTo& m) {
    if (auto st = core::ReadMember(j, "from", m.From); !st) return st;
    if (auto st = core::ReadMember(j, "to", m.To); !st) return st;
    return core::ReadMember(j, "size", m.Size);
}

const core::Error& errUnknownRun() {
    static const core::Error e = core::Error::New("unknown run");
    return e;
}
const core::Error& errRunGone() {
    static const core::Error e = core::Error::New("this run can no longer be undone");
    return e;
}
const core::Error& errAlreadyUndone() {
    static const core::Error e = core::Error::New("this run was already undone");
    return e;
}

std::string orgModeWords(std::string_view mode) {
    if (mode == "date") return "by date";
    if (mode == "smart") return "by what's inside";
    if (mode == "source") return "by where they came from";
    // Any other mode, an empty one included, is worded like "type".
    return "by type";
}

core::Json ToJson(const orgRun& r) {
    core::Json j{{"id", r.ID}, {"dir", r.Dir}, {"mode", r.Mode}, {"time", core::RFC3339(r.Time)}};
    core::Json moved = core::Json::array();
    for (const auto& m : r.Moved) moved.push_back(ToJson(m));
    j["moved"] = std::move(moved);
    core::PutList(j, "created", r.Created, core::EmptyAs::Null);
    // Written only when true, so a record without the member is one not undone.
    if (r.Undone) j["undone"] = true;
    return j;
}

core::Status FromJson(const core::Json& j, orgRun& r) {
    for (auto [name, field] : {std::pair{"id", &r.ID}, {"dir", &r.Dir}, {"mode", &r.Mode}}) {
        if (auto st = core::ReadMember(j, name, *field); !st) return st;
    }
    std::string time;
    if (auto st = core::ReadMember(j, "time", time); !st) return st;
    // An empty time is no error and leaves r.Time as it was; text that does not parse fails the
    // whole record.
    if (!time.empty()) {
        auto t = core::ParseRFC3339(time);
        if (!t) return core::Fail(core::Error::Wrap("time", t.error()));
        r.Time = *t;
    }
    if (auto st = core::ReadMember(j, "moved", r.Moved); !st) return st;
    if (auto st = core::ReadMember(j, "created", r.Created); !st) return st;
    return core::ReadMember(j, "undone", r.Undone);
}

// The short form of a run: a count in place of the moved paths, and a line such as "12 files in
// Downloads sorted by date".
core::Json orgRunView(const orgRun& r) {
    std::string summary =
        core::Format("%lld files in %s sorted %s", static_cast<long long>(r.Moved.size()),
                     core::BaseName(r.Dir).c_str(), orgModeWords(r.Mode).c_str());
    return core::Json{{"id", r.ID},
                      {"dir", r.Dir},
                      {"mode", r.Mode},
                      {"time", core::RFC3339(r.Time)},
                      {"files", static_cast<int64_t>(r.Moved.size())},
                      {"undone", r.Undone},
                      {"summary", summary}};
}

std::string orgRunsDir() {
    return core::JoinPath(platform::AppDir(), "organise");
}

// The error of create_directories is not looked at: without the folder the write below fails, and
// that status is returned. A run saved again under its ID replaces its record, as orgUndo needs.
core::Status orgSaveRun(const orgRun& run) {
    std::error_code ec;
    std::filesystem::create_directories(core::PathFromUtf8(orgRunsDir()), ec);
    const std::string path = core::JoinPath(orgRunsDir(), run.ID + ".json");
    // One blank per level: the record is small and meant to be readable.
    std::string text = ToJson(run).dump(1, ' ', false, core::Json::error_handler_t::replace);
    return core::WriteFileAtomic(path, text + "\n");
}

// An id of the wrong form gives errUnknownRun, a record that cannot be read gives errRunGone, and
// a damaged one gives the parser's or reader's own error.
core::Result<orgRun> orgLoadRun(std::string_view id) {
    if (!validRunID(id)) return core::Fail(errUnknownRun());
    auto text = core::ReadFile(core::JoinPath(orgRunsDir(), std::string(id) + ".json"));
    if (!text) return core::Fail(errRunGone());
    auto j = core::ParseJson(*text);
    if (!j) return core::Fail(j.error());
    orgRun run;
    if (auto st = core::ReadValue(*j, run); !st) return core::Fail(st.error());
    return run;
}

std::vector<orgRun> orgRuns() {
    std::vector<orgRun> runs;
    auto entries = platform::ReadDir(orgRunsDir());
    if (!entries) return runs;
    for (const auto& e : *entries) {
        if (e.Name.size() < 5 || !e.Name.ends_with(".json")) continue;
        // Drops the five characters of ".json" to get the id. A record that does not load is
        // passed over, so one damaged file does not hide the rest.
        if (auto run = orgLoadRun(std::string_view(e.Name).substr(0, e.Name.size() - 5)))
            runs.push_back(std::move(*run));
    }
    // Newest first, and the cut must follow the sort, or the twenty kept would depend on the order
    // of the directory listing.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const orgRun& a, const orgRun& b) { return a.Time > b.Time; });
    if (runs.size() > kListedRuns) runs.resize(kListedRuns);
    return runs;
}

// Does not test run.Undone itself; a caller that must refuse a second undo has to do so first. run
// is changed and saved.
UndoResult orgUndo(const core::Context& ctx, jobs::Job& job, orgRun& run, const fsx::Guard& guard) {
    UndoResult out;
    const std::string dirKey = fsx::Norm(run.Dir);
    // A record whose folder is no folder a user may organise moves nothing.
    const bool dirOK = orgCheckDir(run.Dir, guard).has_value();
    // Moves are taken back last first, the reverse of how they were recorded.
    for (auto it = run.Moved.rbegin(); it != run.Moved.rend(); ++it) {
        // After a stop, the files not yet reached are in neither count.
        if (ctx.Done()) break;
        job.Prog.SetCurrent(it->To);
        if (dirOK && putBack(*it, dirKey, guard)) {
            out.Back++;
            job.Prog.Files.fetch_add(1);
        } else {
            // Counts every file tried but not put back, whatever the reason; with dirOK false that
            // is each one tried.
            out.Missing++;
        }
    }
    // Runs after the files have left, since only empty folders go. Backwards, a folder recorded
    // after its parent goes first: "2024\03 March" before "2024", which may then be empty too.
    for (auto it = run.Created.rbegin(); dirOK && it != run.Created.rend(); ++it) {
        removeIfEmpty(*it, dirKey, guard);
    }
    run.Undone = true;
    (void)orgSaveRun(run);
    return out;
}

}  // namespace organise
