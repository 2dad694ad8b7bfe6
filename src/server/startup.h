// The startup apps' impact estimate and lock rule, which the check-up reads
// too.
#pragma once

#include <string>
#include <string_view>

#include "platform/startup.h"

namespace server {

// "High", "Low" or "Unknown".
std::string startupImpact(const platform::StartupItem& item);
// "windows", "security", "driver", "oem", or "" when the entry may be
// turned off.
std::string startupLockReason(const platform::StartupItem& item);
// The server's sentence for a lock reason.
std::string startupLockText(std::string_view reason);

}  // namespace server
