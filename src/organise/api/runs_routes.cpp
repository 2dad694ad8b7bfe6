// The runs of Organise: the list of the newest, and putting one back with
// the "organise-undo" job.
#include "core/text.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "organise/organise.h"
#include "server/server.h"
#include "settings/settings.h"

namespace organise::api {
namespace {

using server::Methods;
using server::Request;
using server::Server;

constexpr const char* kUndoJob = "organise-undo";

struct UndoBody {
    std::string Run;
};
core::Status FromJson(const core::Json& j, UndoBody& b) {
    return core::ReadMember(j, "run", b.Run);
}

// The list starts as an explicit array, so with no runs the reply carries an empty list and not
// null.
core::Result<core::Json> hOrgRuns(Server&, const Request&) {
    core::Json list = core::Json::array();
    for (const auto& run : orgRuns()) list.push_back(orgRunView(run));
    return core::Json{{"runs", std::move(list)}};
}

// The run comes in by value because orgUndo needs an orgRun it can change, while the job's lambda
// isn't mutable and so holds its run as const.
jobs::Outcome undoBody(Server& s, orgRun run, const core::Context& ctx, jobs::Job& job) {
    auto env = s.env();
    UndoResult res = orgUndo(ctx, job, run, *env.Guard);
    // The history line is written before the cancel check below, so a stopped undo is recorded
    // too, with the number of files that came back.
    settings::Entry e;
    e.Time = core::SystemClock().Now();
    e.Module = "organise";
    e.Action = "undo";
    e.Summary = core::Format("Organise undone \u2014 %lld files back in %s",
                             static_cast<long long>(res.Back), core::BaseName(run.Dir).c_str());
    settings::AddHistory(std::move(e));
    core::Json result{{"back", res.Back}, {"missing", res.Missing}};
    // A cancelled undo may already have moved files, so its counts go out together with the error.
    if (auto err = ctx.Err()) return jobs::Outcome(std::any(std::move(result)), *err);
    return jobs::Outcome(std::any(std::move(result)));
}

core::Result<core::Json> hOrgUndo(Server& s, const Request& r) {
    UndoBody b;
    if (auto st = server::decode(r, b); !st) return core::Fail(st.error());
    auto run = orgLoadRun(b.Run);
    if (!run) return core::Fail(run.error());
    // A run already put back is refused in the reply itself, before any job exists.
    if (run->Undone) return core::Fail(errAlreadyUndone());
    auto job = s.Jobs().Start(kUndoJob, "Putting files back in " + core::BaseName(run->Dir),
                              [&s, run = std::move(*run)](const core::Context& ctx, jobs::Job& j) {
                                  return undoBody(s, run, ctx, j);
                              });
    return server::jobReply(job);
}

// Initialising this constant registers the routes as the program loads. Undo moves files and so
// takes POST alone.
const bool registered = server::RegisterRoutes({
    {"/api/organise/runs", Methods::Any, hOrgRuns},
    {"/api/organise/undo", Methods::PostOnly, hOrgUndo},
});

}  // namespace
}  // namespace organise::api
