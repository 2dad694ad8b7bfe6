// The preview: the check of the chosen folder, the building of a plan over
// its loose files, the store of previews and the suggested places.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "organise/organise.h"
#include "platform/crypto.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"

namespace organise {
namespace {

// A file changed this recently may still be being written.
constexpr auto kRecentChange = std::chrono::seconds(120);
// The store keeps at most this many previews before it is emptied.
constexpr size_t kMaxPlans = 8;

// Guards orgPlans, which requests and jobs reach from different threads.
std::mutex orgMu;
// Keyed by plan id; std::less<> lets orgTakePlan look up a string_view without building a string.
// The plans live in memory alone, so a restart forgets them.
std::map<std::string, orgPlan, std::less<>> orgPlans;

core::Result<std::string> orgNewID() {
    return platform::RandomHex(6);
}

// A directory entry that a plan may move: a regular file, not a link or a
// reparse point, with a name that names no stream.
bool looseFile(const platform::FileInfo& e) {
    if (e.Name.find(':') != std::string::npos) return false;
    if (e.IsDir || (e.Attributes & platform::kAttrDirectory)) return false;
    return !platform::IsReparse(&e);
}

// The target of one loose file in the way, or the reason it stays.
struct Target {
    // Meaningful when stay is empty; otherwise the caller counts the file under stay and drops
    // this.
    Sorted sorted;
    std::string stay;
};

// The "source" way has no test of its own: whatever isn't one of the three named ways ends there,
// so mode must have passed orgMode first. It is also the one way that can answer with a reason to
// stay.
Target targetOf(std::string_view mode, const std::string& path, const platform::FileInfo& e,
                core::Time now) {
    if (mode == "type") return {{orgTypeFolder(e.Name), ""}, ""};
    if (mode == "date") return {{orgDateFolder(e.Name, e.ModTime, now), ""}, ""};
    if (mode == "smart") return {orgSmartFolder(path, e.Name), ""};
    std::string folder = orgSourceFolder(path);
    if (folder.empty()) return {{}, "no record of where they came from"};
    return {{folder, ""}, ""};
}

// Files the AI pass reads: those not placed by their name alone.
bool forTheAI(const orgMove& m) {
    // These texts are compared with the Why that orgSmartFolder gave the move, so a new wording
    // there must be repeated here or such files go to the AI as well.
    if (m.Why == "name" || m.Why == "WhatsApp file name" || m.Why == "screenshot file name")
        return false;
    return orgAIExt(orgExt(m.Name));
}

void buildFolders(orgPlan& plan) {
    std::map<std::string, size_t, std::less<>> at;
    for (const auto& m : plan.Moves) {
        // The map holds positions in plan.Folders, not pointers, since push_back may move the
        // elements. For moves to A, B, A the first adds A at 0, the second B at 1, and the third
        // finds 0 again, so A ends with a count of 2.
        auto [it, fresh] = at.emplace(m.Folder, plan.Folders.size());
        if (fresh) {
            plan.Folders.push_back(
                {m.Folder, 0, 0, fsx::IsDir(core::JoinPath(plan.Dir, m.Folder))});
        }
        auto& f = plan.Folders[it->second];
        f.Count++;
        f.Size += m.Size;
    }
}

void sortPlan(orgPlan& plan) {
    // Date folders begin with the year and a two-digit month, so descending text order puts the
    // newest first: "2024\03 March" comes before "2023\12 December".
    if (plan.Mode == "date") {
        std::sort(plan.Folders.begin(), plan.Folders.end(),
                  [](const orgFolder& a, const orgFolder& b) { return a.Name > b.Name; });
    } else {
        std::sort(plan.Folders.begin(), plan.Folders.end(),
                  [](const orgFolder& a, const orgFolder& b) {
                      if (a.Count != b.Count) return a.Count > b.Count;
                      return a.Name < b.Name;
                  });
    }
    std::stable_sort(plan.Moves.begin(), plan.Moves.end(),
                     [](const orgMove& a, const orgMove& b) { return a.Name < b.Name; });
}

}  // namespace

// Also the answer for an id that was already applied or was dropped when the store was emptied.
const core::Error& errPlanExpired() {
    static const core::Error e = core::Error::New("this preview has expired; preview again");
    return e;
}

core::Result<std::string> orgCheckDir(std::string_view dir, const fsx::Guard& guard) {
    static const std::string wholeDrive =
        "Velmarind doesn't organise a whole drive. Choose a folder such as Downloads";
    std::string trimmed = core::TrimSpace(dir);
    // A lone backslash is the root of the current drive.
    if (trimmed == "\\" || trimmed == "/") return core::Fail(wholeDrive);
    if (trimmed.empty() || !core::IsAbsPath(trimmed)) return core::Fail("choose a folder first");
    std::string clean = core::CleanPath(trimmed);
    if (!fsx::IsDir(clean)) return core::Fail("that folder was not found");
    // For "C:\" the volume name "C:" plus a backslash gives the same key, so a root is caught
    // however it was typed.
    if (fsx::Norm(clean) == fsx::Norm(core::VolumeName(clean) + "\\"))
        return core::Fail(wholeDrive);
    if (auto overlap = guard.IsProtectedTree(clean); overlap.overlaps)
        return core::Fail("this folder can't be organised: " + overlap.reason);
    // The guard is asked about an invented child, because what matters is whether files inside may
    // be moved; "x" need not exist. orgApply still checks each file itself.
    if (!guard.Check(core::JoinPath(clean, "x")))
        return core::Fail(
            "this is a Windows or program folder; Velmarind doesn't move files there");
    return clean;
}

// Builds the plan without storing it; the caller passes it to orgKeepPlan. A job marks the plan as
// AI-made, and null means a plain one.
core::Result<orgPlan> orgBuildPlan(const core::Context& ctx, std::string_view dir,
                                   std::string_view mode, jobs::Job* job) {
    auto entries = platform::ReadDir(dir);
    if (!entries) return core::Fail(entries.error());
    auto id = orgNewID();
    if (!id) return core::Fail(id.error());
    const core::Time now = core::SystemClock().Now();
    orgPlan plan{.ID = *id,
                 .Dir = std::string(dir),
                 .Mode = std::string(mode),
                 .AI = job != nullptr,
                 .Made = now};
    std::map<std::string, int64_t> stayed;
    std::vector<size_t> marked;
    for (const auto& e : *entries) {
        if (auto err = ctx.Err()) return core::Fail(*err);
        // Folders and links are passed over without being counted in Stay.
        if (!looseFile(e)) continue;
        const std::string path = core::JoinPath(dir, e.Name);
        std::string stay = orgSkipName(e.Name);
        // The first reason found wins. With now at 12:00:00, a file changed at 11:58:30 stays and
        // one from 11:58:00 exactly may go; a time in the future stays too.
        if (stay.empty() && e.ModTime > now - kRecentChange) stay = "changed in the last 2 minutes";
        // Asked before targetOf, because the smart way may read the file's text, and reading an
        // online-only file would download it.
        if (stay.empty() && platform::IsCloudOnly(&e)) stay = "online-only cloud files";
        Target t;
        if (stay.empty()) t = targetOf(mode, path, e, now);
        if (stay.empty()) stay = t.stay;
        if (!stay.empty()) {
            plan.Stay++;
            stayed[stay]++;
            continue;
        }
        // Size and the time in whole seconds are what the apply compares later to tell whether the
        // file has changed since.
        plan.Moves.push_back({path, e.Name, e.Size, core::UnixSeconds(e.ModTime),
                              std::move(t.sorted.Folder), std::move(t.sorted.Why)});
        // Marks are indexes into plan.Moves, so the moves must keep their order until orgAskAI has
        // run.
        if (job && mode == "smart" && forTheAI(plan.Moves.back()))
            marked.push_back(plan.Moves.size() - 1);
    }
    if (job && !marked.empty()) {
        if (auto st = orgAskAI(ctx, *job, plan.Moves, marked); !st) return core::Fail(st.error());
    }
    // Folders are counted after the AI pass, which may have changed the folder of a move.
    buildFolders(plan);
    sortPlan(plan);
    for (const auto& [why, n] : stayed) {
        plan.StayWhy.push_back(core::Format("%lld %s", static_cast<long long>(n), why.c_str()));
    }
    // This is text order, not order by count: "12 ..." comes before "3 ...".
    std::sort(plan.StayWhy.begin(), plan.StayWhy.end());
    return plan;
}

void orgKeepPlan(const orgPlan& plan) {
    std::lock_guard lock(orgMu);
    // Tested before the insert: with 8 stored the new plan becomes the ninth, with 9 stored all
    // are dropped and it stands alone.
    if (orgPlans.size() > kMaxPlans) orgPlans.clear();
    orgPlans[plan.ID] = plan;
}

core::Result<orgPlan> orgTakePlan(std::string_view id,
                                  const std::function<core::Status(const orgPlan&)>& accept) {
    std::lock_guard lock(orgMu);
    auto it = orgPlans.find(id);
    if (it == orgPlans.end()) return core::Fail(errPlanExpired());
    // accept runs with orgMu held, so it must not call orgKeepPlan or orgTakePlan, which would
    // lock the same mutex again.
    if (auto st = accept(it->second); !st) return core::Fail(st.error());
    orgPlan plan = std::move(it->second);
    orgPlans.erase(it);
    return plan;
}

std::vector<place> orgPlaces() {
    std::vector<place> places;
    for (std::string_view name : {"Downloads", "Desktop", "Documents", "Pictures", "Videos"}) {
        std::string path = platform::KnownFolder(name);
        if (path.empty() || !fsx::IsDir(path)) continue;
        place p{std::string(name), path, 0};
        // A folder that can't be read is still listed, with 0 files.
        if (auto entries = platform::ReadDir(path)) {
            for (const auto& e : *entries) {
                // A rougher count than a preview's: links, online-only files and files changed
                // just now are included.
                if (e.IsDir || (e.Attributes & platform::kAttrDirectory)) continue;
                if (!orgSkipName(e.Name).empty() || e.Name.find(':') != std::string::npos) continue;
                p.Files++;
            }
        }
        places.push_back(std::move(p));
    }
    return places;
}

core::Json ToJson(const orgMove& m) {
    core::Json j{
        {"path", m.Path}, {"name", m.Name}, {"size", m.Size}, {"mod", m.Mod}, {"folder", m.Folder}};
    if (!m.Why.empty()) j["why"] = m.Why;
    return j;
}

core::Json ToJson(const orgFolder& f) {
    return core::Json{{"name", f.Name}, {"count", f.Count}, {"size", f.Size}, {"exists", f.Exists}};
}

core::Json ToJson(const orgPlan& p) {
    core::Json j{{"id", p.ID}, {"dir", p.Dir}, {"mode", p.Mode}};
    // Empty moves and folders are sent as empty lists, while an empty stayWhy below becomes null.
    core::PutList(j, "moves", p.Moves, core::EmptyAs::Array);
    core::PutList(j, "folders", p.Folders, core::EmptyAs::Array);
    j["stay"] = p.Stay;
    core::PutList(j, "stayWhy", p.StayWhy, core::EmptyAs::Null);
    j["ai"] = p.AI;
    j["made"] = core::RFC3339(p.Made);
    return j;
}

core::Json ToJson(const place& p) {
    return core::Json{{"name", p.Name}, {"path", p.Path}, {"files", p.Files}};
}

}  // namespace organise
