#include "server/background.h"

namespace server {

void RunSampler(Server&, const core::Context&) {}

void RunAutopilot(Server&, const core::Context&) {}

void SetAutoNotify(std::function<void(const std::string&, const std::string&)>) {}

void RunLiveIndex(Server&, const core::Context&) {}

void ResumeAIPack(Server&) {}

void CheckUpdates(Server&, const core::Context&, bool) {}

void UsagePing(Server&, const core::Context&) {}

std::pair<int64_t, bool> AutoCleanIfDue(Server&, const core::Context&) { return {0, false}; }

}  // namespace server
