#include "server/background.h"

namespace server {

void RunLiveIndex(Server&, const core::Context&) {}

void ResumeAIPack(Server&) {}

}  // namespace server
