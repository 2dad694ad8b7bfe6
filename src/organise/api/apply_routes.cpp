// Applying a preview: the "organise" job moves the chosen files into their
// folders and writes the run record and the history line. It takes no
// exclusive slot: it only moves files inside the previewed folder.
#include <set>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "jobs/jobs.h"
#include "organise/organise.h"
#include "server/server.h"
#include "settings/settings.h"

namespace organise::api {
namespace {

using server::Methods;
using server::Request;
using server::Server;

constexpr const char* kApplyJob = "organise";

struct ApplyBody {
    std::string ID;
    std::vector<std::string> Skip;
};
core::Status FromJson(const core::Json& j, ApplyBody& b) {
    if (auto st = core::ReadMember(j, "id", b.ID); !st) return st;
    return core::ReadMember(j, "skip", b.Skip);
}

void writeHistory(const orgPlan& plan, int64_t moved) {
    settings::Entry e;
    e.Time = core::SystemClock().Now();
    e.Module = "organise";
    e.Action = "organise";
    e.Summary =
        core::Format("Organise \u2014 %lld files in %s sorted %s", static_cast<long long>(moved),
                     core::BaseName(plan.Dir).c_str(), orgModeWords(plan.Mode).c_str());
    settings::AddHistory(std::move(e));
}

jobs::Outcome applyBody(Server& s, const orgPlan& plan, const std::set<std::string>& skip,
                        const core::Context& ctx, jobs::Job& job) {
    auto env = s.env();
    auto out = orgApply(ctx, job, plan, skip, *env.Guard, job.Started);
    if (out.Err) return jobs::Outcome(std::any(out.Result.ToJson()), out.Err);
    if (out.Result.Moved > 0) writeHistory(plan, out.Result.Moved);
    return jobs::Outcome(std::any(out.Result.ToJson()));
}

core::Result<core::Json> hOrgApply(Server& s, const Request& r) {
    ApplyBody b;
    if (auto st = server::decode(r, b); !st) return core::Fail(st.error());
    std::set<std::string> skip;
    for (const auto& p : b.Skip) skip.insert(fsx::Norm(p));
    int64_t chosen = 0;
    // Used up here, before the job starts: a second apply of the same
    // preview is refused instead of racing the first over the same files.
    auto plan = orgTakePlan(b.ID, [&](const orgPlan& p) -> core::Status {
        for (const auto& m : p.Moves) chosen += skip.contains(fsx::Norm(m.Path)) ? 0 : 1;
        if (chosen == 0) return core::Fail("no files selected");
        return core::Ok();
    });
    if (!plan) return core::Fail(plan.error());
    std::string title = core::Format("Organising %lld files in %s", static_cast<long long>(chosen),
                                     core::BaseName(plan->Dir).c_str());
    auto job = s.Jobs().Start(
        kApplyJob, std::move(title),
        [&s, plan = std::move(*plan), skip = std::move(skip)](
            const core::Context& ctx, jobs::Job& j) { return applyBody(s, plan, skip, ctx, j); });
    return server::jobReply(job);
}

const bool registered = server::RegisterRoutes({
    {"/api/organise/apply", Methods::PostOnly, hOrgApply},
});

}  // namespace
}  // namespace organise::api
