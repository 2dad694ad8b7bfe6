#include "server/background.h"

namespace server {

void ResumeAIPack(Server&) {}

}  // namespace server
