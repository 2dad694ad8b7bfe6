// The startup apps' impact estimate, which the check-up reads too. The lock
// rule is platform's (platform/startuplock.h).
#pragma once

#include <string>

#include "platform/startup.h"

namespace server {

// "High", "Low" or "Unknown".
std::string startupImpact(const platform::StartupItem& item);

}  // namespace server
