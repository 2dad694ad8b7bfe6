// The preview routes: a plan of a folder in one of the four ways, made at
// once, or by an "organise-plan" job when the local AI reads the documents;
// and the suggested places, the user's own folders.
#include <chrono>

#include "core/context.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "organise/organise.h"
#include "server/server.h"

namespace organise::api {
namespace {

using server::Methods;
using server::Request;
using server::Server;

// A plan made while the request waits gives up after this long.
constexpr auto kPlanLimit = std::chrono::seconds(90);
constexpr const char* kPlanJob = "organise-plan";

struct PlanBody {
    std::string Dir;
    std::string Mode;
    bool AI = false;
};
core::Status FromJson(const core::Json& j, PlanBody& b) {
    if (auto st = core::ReadMember(j, "dir", b.Dir); !st) return st;
    if (auto st = core::ReadMember(j, "mode", b.Mode); !st) return st;
    return core::ReadMember(j, "ai", b.AI);
}

// The local AI can read the documents: its pack is installed.
bool aiReady() {
    // The AI pack is not part of this build yet.
    return false;
}

core::Result<core::Json> planNow(Server& s, const std::string& dir, const std::string& mode) {
    auto [ctx, cancel] = core::WithTimeout(s.Quit, kPlanLimit);
    auto plan = orgBuildPlan(ctx, dir, mode, nullptr);
    cancel();
    if (!plan) return core::Fail(plan.error());
    orgKeepPlan(*plan);
    return ToJson(*plan);
}

core::Json planByAI(Server& s, const std::string& dir) {
    auto job = s.Jobs().Start(kPlanJob,
                              "Reading the files in " + core::BaseName(dir) + " with the local AI",
                              [dir](const core::Context& ctx, jobs::Job& j) -> jobs::Outcome {
                                  auto plan = orgBuildPlan(ctx, dir, "smart", &j);
                                  if (!plan) return jobs::Outcome(plan.error());
                                  orgKeepPlan(*plan);
                                  return jobs::Outcome(std::any(ToJson(*plan)));
                              });
    return server::jobReply(job);
}

core::Result<core::Json> hOrgPlan(Server& s, const Request& r) {
    PlanBody b;
    if (auto st = server::decode(r, b); !st) return core::Fail(st.error());
    if (!orgMode(b.Mode)) return core::Fail("unknown way to organise");
    auto dir = orgCheckDir(b.Dir, *s.Guard());
    if (!dir) return core::Fail(dir.error());
    if (b.AI && b.Mode == "smart" && aiReady()) return planByAI(s, *dir);
    return planNow(s, *dir, b.Mode);
}

core::Result<core::Json> hOrgPlaces(Server&, const Request&) {
    core::Json list = core::Json::array();
    for (const auto& p : orgPlaces()) list.push_back(ToJson(p));
    return core::Json{{"places", std::move(list)}};
}

const bool registered = server::RegisterRoutes({
    {"/api/organise/plan", Methods::PostOnly, hOrgPlan},
    {"/api/organise/places", Methods::Any, hOrgPlaces},
});

}  // namespace
}  // namespace organise::api
