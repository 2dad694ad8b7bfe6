// A move of the relocate module cut off by the end of the program (or of the
// PC) is found at the next start: a job takes back what it made, under the
// exclusive slot so that no new move starts before, and what it did goes to
// the action history.
#include "fsx/guard.h"
#include "jobs/jobs.h"
#include "modules/relocate.h"
#include "server/server.h"
#include "server/start_steps.h"

namespace server {
namespace {

void finishCutOffMove(Server& s) {
    if (!modules::relocCutOff()) return;
    s.Jobs().Start("move-recovery", "Finishing an interrupted move",
                   [&s](const core::Context& ctx, jobs::Job& j) {
                       auto turn = s.takeTurn(ctx, j, TurnNeeds::Slot);
                       if (!turn) return jobs::Outcome(turn.error());
                       auto done = modules::RecoverMove(ctx, j, *s.Guard());
                       return jobs::Outcome(std::any(std::move(done)));
                   });
}

void recovered(const modules::RelocRecovery& r, settings::Entry& e) {
    e.Module = std::string(modules::kRelocateModule);
    e.Action = "recover";
    e.Items = r.Removed;
    e.Paths = {r.Dest};
    e.Summary = moduleTitle(modules::kRelocateModule) + " \u2014 " + r.Message;
}

const bool registered =
    RegisterStartStep("move-recovery", finishCutOffMove) &&
    RecordInHistory("move-recovery", readOptional<modules::RelocRecovery>(recovered)) &&
    RegisterOptionalResult<modules::RelocRecovery>();

}  // namespace
}  // namespace server
