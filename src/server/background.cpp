#include "server/background.h"

namespace server {

void RunAutopilot(Server&, const core::Context&) {}

void SetAutoNotify(std::function<void(const std::string&, const std::string&)>) {}

void ResumeAIPack(Server&) {}

}  // namespace server
