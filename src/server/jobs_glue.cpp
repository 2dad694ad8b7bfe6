// The server's side of the core: the job manager with the running jobs for
// the heartbeat and the exit, the exclusive-operation slot of destructive
// jobs, the deletion guard and the module environment.
#include "fsx/guard.h"
#include "fsx/undo.h"
#include "jobs/jobs.h"
#include "modules/devservers.h"
#include "modules/modules.h"
#include "platform/process.h"
#include "server/server.h"
#include "settings/settings.h"

namespace server {

Server::~Server() = default;

void Server::initJobs() {
    jobs_ = std::shared_ptr<jobs::Manager>(jobs::NewManager());
    jobs_->OnFinish = [this](jobs::Job& job, const std::any& result,
                             const std::optional<core::Error>& err) {
        recordHistory(job, result, err);
    };
    guard_ = fsx::NewGuard();
    // The hold period of the undo hold follows the user's setting (0..30 days).
    fsx::UndoDays.store(settings::Load().UndoDaysEffective());
}

modules::Env Server::env() const {
    modules::Env e;
    e.Settings = settings::Load();
    e.Guard = guard_;
    e.Procs = platform::Processes();
    return e;
}

void Server::protectDatadirs(const core::Context& ctx, const modules::Env& e) const {
    (void)modules::ProtectActiveDatadirs(ctx, e);
}

void Server::Stop() {
    jobs_->CancelAll(std::chrono::seconds(8));
}

bool Server::Busy() const {
    return !jobs_->Running().empty();
}

core::Result<core::Json> Server::heartbeat() {
    lastBeat_.store(nowUnix());
    core::Json j = core::Json::object();
    core::PutList(j, "commands", takeCommands(), core::EmptyAs::Null);
    j["ok"] = true;
    j["running"] = runningJson();
    return j;
}

core::Json Server::runningJson() const {
    auto running = jobs_->Running();
    if (running.empty()) return nullptr;
    core::Json list = core::Json::array();
    for (const auto& v : running) list.push_back(v.ToJson());
    return list;
}

core::Result<std::function<void()>> Server::exclusive(const core::Context& ctx, jobs::Job& job) {
    return acquireSlot(ctx, [&job] { job.SetPhase(std::string(kWaitingPhase)); });
}

core::Result<Turn> Server::takeTurn(const core::Context& ctx, jobs::Job& job, TurnNeeds needs) {
    auto release = exclusive(ctx, job);
    if (!release) return core::Fail(release.error());
    Turn turn(std::move(*release), modules::Env{});
    if (needs == TurnNeeds::Environment) {
        turn.env = env();
        protectDatadirs(ctx, turn.env);
    }
    return turn;
}

}  // namespace server
