#include "server/background.h"

namespace server {

void RunAutopilot(Server&, const core::Context&) {}

void SetAutoNotify(std::function<void(const std::string&, const std::string&)>) {}

void RunLiveIndex(Server&, const core::Context&) {}

void ResumeAIPack(Server&) {}

void CheckUpdates(Server&, const core::Context&, bool) {}

void UsagePing(Server&, const core::Context&) {}

std::pair<int64_t, bool> AutoCleanIfDue(Server&, const core::Context&) {
    return {0, false};
}

AutoCleanRecord AutoCleanState() {
    return AutoCleanRecord{};
}

core::Json updateView() {
    // No update feed is configured in this build, and no check ever ran.
    core::Json j = core::Json::object();
    j["checked"] = "0001-01-01T00:00:00Z";
    j["configured"] = false;
    j["current"] = "2.1.0";
    j["error"] = "";
    return j;
}

}  // namespace server
