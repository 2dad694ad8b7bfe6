// Until the job manager is part of this build the server runs without jobs.
#include "server/server.h"

namespace server {

Server::~Server() = default;

void Server::initJobs() {}

void Server::Stop() {}

bool Server::Busy() const { return false; }

core::Result<core::Json> Server::heartbeat() {
    lastBeat_.store(nowUnix());
    core::Json j = core::Json::object();
    core::PutList(j, "commands", takeCommands(), core::EmptyAs::Null);
    j["ok"] = true;
    j["running"] = nullptr;
    return j;
}

core::Result<std::function<void()>> Server::exclusive(const core::Context& ctx, jobs::Job&) {
    return acquireSlot(ctx, nullptr);
}

}  // namespace server
