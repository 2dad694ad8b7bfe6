// The server's side of the job manager: running jobs for the heartbeat and
// the exit, and the exclusive-operation slot of destructive jobs.
#include "jobs/jobs.h"
#include "server/server.h"

namespace server {

Server::~Server() = default;

void Server::initJobs() {
    // The finish hook writes the action history; it comes with the module
    // action routes, and until then finished jobs leave no entry.
    jobs_ = std::shared_ptr<jobs::Manager>(jobs::NewManager());
}

void Server::Stop() { jobs_->CancelAll(std::chrono::seconds(8)); }

bool Server::Busy() const { return !jobs_->Running().empty(); }

core::Result<core::Json> Server::heartbeat() {
    lastBeat_.store(nowUnix());
    core::Json j = core::Json::object();
    core::PutList(j, "commands", takeCommands(), core::EmptyAs::Null);
    j["ok"] = true;
    auto running = jobs_->Running();
    if (running.empty()) {
        j["running"] = nullptr;
    } else {
        core::Json list = core::Json::array();
        for (const auto& v : running) list.push_back(v.ToJson());
        j["running"] = std::move(list);
    }
    return j;
}

core::Result<std::function<void()>> Server::exclusive(const core::Context& ctx, jobs::Job& job) {
    return acquireSlot(ctx, [&job] { job.SetPhase(std::string(kWaitingPhase)); });
}

}  // namespace server
