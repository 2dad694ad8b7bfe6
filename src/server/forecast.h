// The free-space forecast of each fixed drive ("/api/forecast"), the folder
// growth recording that the background care and the check-up start, and
// the check-up's forecast finding.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "forecast/forecast.h"
#include "forecast/growth.h"
#include "platform/drives.h"
#include "server/checkup.h"
#include "settings/settings.h"

namespace server {

// One drive of the forecast reply.
struct forecastDrive {
    std::string Root, Label;
    bool System = false;
    int64_t Total = 0, Free = 0, Full = 0;
    forecast::Result Estimate;
    std::vector<forecast::Grower> Growers;  // only when filling
};
core::Json ToJson(const forecastDrive& d);

// Growth that counts: 300 MiB over 7 days.
inline constexpr int64_t kGrowerMin = 300LL * 1024 * 1024;

// The level counted as full: 3 % of the drive, at least 2 GiB.
int64_t forecastFull(uint64_t total);
// The drive's forecast from the free-space history.
forecastDrive forecastFor(const platform::Drive& d,
                          const std::map<std::string, std::vector<settings::FreePoint>>& history);
// {"drives": [...], "growers": [...] or null}.
core::Json forecastReply();

// Sizes the folders that are due (every 20 hours), with the settings'
// project and dump roots as extra folders.
void recordGrowth(const core::Context& ctx);

// The system drive's forecast as a check-up finding, with its days left
// (nothing and -1 when it is not filling within 60 days).
std::pair<std::optional<checkupItem>, double> checkupForecastFacts(
    const std::vector<platform::Drive>& drives);
// The folder on the root that grew most this week (at least 300 MiB), or "".
std::string forecastGrowersTop(std::string_view root);

}  // namespace server
