// "/api/goal": starts the planner job for a drive and the free space wanted
// on it, or answers with the planner job already running.
#include <mutex>

#include "jobs/jobs.h"
#include "platform/paths.h"
#include "server/goal.h"
#include "server/server.h"

namespace server {
namespace {

std::mutex goalMu;  // serialises starting the job

struct GoalBody {
    std::string Root;
    int64_t Bytes = 0;
};
core::Status FromJson(const core::Json& j, GoalBody& b) {
    if (auto st = core::ReadMember(j, "root", b.Root); !st) return st;
    return core::ReadMember(j, "bytes", b.Bytes);
}

// Only the job title uses this shortened form, so "C:\" reads as "C:" there, while the planner
// gets the root with its separators intact.
std::string driveName(std::string root) {
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    return root;
}

core::Result<core::Json> hGoal(Server& s, const Request& req) {
    GoalBody b;
    if (auto st = decode(req, b); !st) return core::Fail(st.error());
    // Both limits are themselves accepted. A Bytes left at its default of 0 is refused here,
    // before the drive is looked up.
    if (b.Bytes < kGoalMin || b.Bytes > kGoalMax) return core::Fail(errGoalAmount());
    std::string root = b.Root.empty() ? platform::SystemDrive() : b.Root;
    if (!goalFreeOn(root).Found) return core::Fail(errGoalDrive());

    std::lock_guard lock(goalMu);
    auto job = s.Jobs().StartOnce(
        "goal", "Planning space on " + driveName(root),
        [&s, root, target = b.Bytes](const core::Context& ctx, jobs::Job& j) {
            // This runs as a job that can outlive the request, so root and target are captured by
            // value; the server is held by reference and must outlive the job.
            auto r = runGoal(s, ctx, j, root, target);
            if (!r) return jobs::Outcome(r.error());
            // The stored type is std::optional<goalResult>, matching the RegisterOptionalResult
            // call below; std::any is matched on the exact type, so change both together.
            return jobs::Outcome(std::any(std::optional<goalResult>(std::move(*r))));
        });
    return jobReply(job);
}

const bool registered = RegisterRoutes({
                            {"/api/goal", Methods::PostOnly, hGoal},
                        }) &&
                        RegisterOptionalResult<goalResult>();

}  // namespace
}  // namespace server
