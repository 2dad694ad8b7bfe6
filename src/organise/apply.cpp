// Applying a preview: each chosen file checked again, its folder made, a
// free name found and the file moved without ever replacing another.
#include <mutex>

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
#include "platform/remove.h"

namespace organise {
namespace {

// The highest number a free name tries.
constexpr int kMaxNumberedName = 999;

// Nothing at all is at path: only a "does not exist" answer says so.
bool nothingAt(std::string_view path) {
    auto facts = platform::Lstat(path);
    return !facts && platform::IsNotExist(facts.error());
}

// The ids handed out in this run of the program, so that two applies in the
// same second of previews that share their first characters never share a
// record.
std::mutex runIDsMu;
std::set<std::string, std::less<>> runIDs;

// The file is still what the preview saw: a regular file of the same length
// and modification second.
bool unchanged(const orgMove& m) {
    auto facts = platform::Lstat(m.Path);
    if (!facts || facts->IsDir || platform::IsReparse(&*facts)) return false;
    return facts->Size == m.Size && core::UnixSeconds(facts->ModTime) == m.Mod;
}

// Makes the target folder and each missing one above it up to the previewed
// folder; the folders made are added to created, outermost first. ready
// holds the keys of the target folders this run has already seen standing,
// so each is looked at once, not once per file.
core::Status makeFolders(std::string_view dir, std::string_view target,
                         std::vector<std::string>& created, std::set<std::string>& ready) {
    if (ready.contains(fsx::Norm(target))) return core::Ok();
    std::vector<std::string> missing;
    const std::string top = fsx::Norm(dir);
    for (std::string f(target); fsx::Norm(f) != top && fsx::keyWithin(fsx::Norm(f), top);
         f = core::DirName(f)) {
        if (!fsx::IsDir(f)) missing.push_back(f);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        auto made = platform::MakeDir(*it);
        if (!made || (!*made && !fsx::IsDir(*it))) return core::Fail("couldn't make the folder");
        bool known = std::any_of(created.begin(), created.end(), [&](const std::string& c) {
            return fsx::Norm(c) == fsx::Norm(*it);
        });
        if (*made && !known) created.push_back(*it);
    }
    ready.insert(fsx::Norm(target));
    return core::Ok();
}

// One file of the preview moved into its folder; the failure's reason.
core::Result<orgMovedTo> applyOne(const orgPlan& plan, const orgMove& m, const fsx::Guard& guard,
                                  std::vector<std::string>& created, std::set<std::string>& ready) {
    if (!unchanged(m)) return core::Fail("changed since the preview");
    if (!guard.Check(m.Path)) return core::Fail("protected");
    const std::string folder = core::JoinPath(plan.Dir, m.Folder);
    if (auto st = makeFolders(plan.Dir, folder, created, ready); !st) return core::Fail(st.error());
    std::string to = orgFreeName(core::JoinPath(folder, m.Name));
    if (to.empty()) return core::Fail("too many files with that name");
    if (!orgMoveFile(m.Path, to)) return core::Fail("in use or locked");
    return orgMovedTo{m.Path, to, m.Size};
}

}  // namespace

std::string orgFreeName(std::string_view path) {
    if (nothingAt(path)) return std::string(path);
    const std::string ext = core::ExtName(path);
    const std::string_view stem = path.substr(0, path.size() - ext.size());
    for (int n = 2; n <= kMaxNumberedName; ++n) {
        std::string candidate =
            core::Format("%.*s (%d)%s", static_cast<int>(stem.size()), stem.data(), n, ext.c_str());
        if (nothingAt(candidate)) return candidate;
    }
    return "";
}

core::Status orgMoveFile(std::string_view from, std::string_view to) {
    // The rename itself refuses an existing target, so no look-up can race
    // it: a file that appears at to after any check is still never replaced.
    auto st = platform::RenameNoReplace(from, to);
    if (!st && platform::IsAlreadyExists(st.error()))
        return core::Fail(
            core::Error::WithCause("a file with that name is already there", st.error()));
    return st;
}

std::string orgNewRunID(std::string_view planID, core::Time t) {
    using namespace std::chrono;
    auto local = time_point_cast<seconds>(t) + seconds(core::LocalOffsetSeconds(t));
    auto day = floor<days>(local);
    year_month_day ymd(day);
    hh_mm_ss hms(local - day);
    std::string base = core::Format(
        "%04d%02u%02u-%02d%02d%02d-%s", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
        static_cast<int>(hms.seconds().count()), std::string(planID.substr(0, 4)).c_str());
    std::lock_guard lock(runIDsMu);
    std::string id = base;
    for (int n = 2; runIDs.contains(id) || !nothingAt(core::JoinPath(orgRunsDir(), id + ".json"));
         ++n) {
        id = core::Format("%s-%d", base.c_str(), n);
    }
    runIDs.insert(id);
    return id;
}

core::Json ApplyResult::ToJson() const {
    core::Json j{{"moved", Moved}};
    core::PutList(j, "failed", Failed, core::EmptyAs::Null);
    j["run"] = Run;
    j["folders"] = Folders;
    return j;
}

ApplyOutcome orgApply(const core::Context& ctx, jobs::Job& job, const orgPlan& plan,
                      const std::set<std::string>& skipKeys, const fsx::Guard& guard,
                      core::Time started) {
    orgRun run{
        .ID = orgNewRunID(plan.ID, started), .Dir = plan.Dir, .Mode = plan.Mode, .Time = started};
    ApplyOutcome out;
    out.Result.Run = run.ID;
    out.Result.Folders = static_cast<int64_t>(plan.Folders.size());
    std::set<std::string> ready;
    for (const auto& m : plan.Moves) {
        if (ctx.Done()) break;
        if (skipKeys.contains(fsx::Norm(m.Path))) continue;
        job.Prog.SetCurrent(m.Path);
        auto moved = applyOne(plan, m, guard, run.Created, ready);
        if (!moved) {
            out.Result.Failed.push_back(m.Name + " (" + moved.error().Message() + ")");
            continue;
        }
        run.Moved.push_back(std::move(*moved));
        job.Prog.Files.fetch_add(1);
    }
    out.Result.Moved = static_cast<int64_t>(run.Moved.size());
    if (!run.Moved.empty()) {
        if (auto st = orgSaveRun(run); !st) {
            out.Err = core::Error::WithCause(
                "the files moved, but the undo record could not be saved: " + st.error().Message(),
                st.error());
        }
    }
    return out;
}

}  // namespace organise
