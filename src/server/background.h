// The background work that runs for the program's whole life: the monitor
// sampler, the background care loop, the live file-index watcher, the AI pack
// resume, the update check with the usage ping, and the automatic clean-up.
// The sampler lives with the monitor's routes (monitor_routes.cpp), the
// update check in update_routes.cpp, the usage ping in usage_routes.cpp and
// the automatic clean-up in autoclean.cpp, the care loop with its
// notification hook in autopilot.cpp and care_hook.cpp (server/care.h), and
// the index watcher in live_index.cpp. The AI pack resume is not part of
// this build: it returns at once and does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/context.h"
#include "core/json.h"
#include "core/timeutil.h"

namespace server {

class Server;

// Samples processes every 5 s while the interface or the tray icon is alive,
// until stop; then writes the history's open bucket.
void RunSampler(Server& s, const core::Context& stop);
// Writes the monitor history's open 5-minute bucket. The program calls it on
// every way it ends (the window closed, the heartbeats lost, the quit
// signal), since the process ends without waiting for the sampling loop.
void FlushMonitor(Server& s);
// One background care pass every 60 s after a 90 s wait.
void RunAutopilot(Server& s, const core::Context& ctx);
// The operation the background care loop shows its notifications with.
void SetAutoNotify(std::function<void(const std::string& title, const std::string& text)> fn);
// Watches the index roots and applies changes until ctx or the quit signal ends.
void RunLiveIndex(Server& s, const core::Context& ctx);
// Resumes an unfinished AI pack download.
void ResumeAIPack(Server& s);
// Checks for an update of the program (unforced: at most once a day).
void CheckUpdates(Server& s, const core::Context& ctx, bool force);
// The daily usage ping.
void UsagePing(Server& s, const core::Context& ctx);
// The automatic clean-up when due: (bytes freed, whether it ran).
std::pair<int64_t, bool> AutoCleanIfDue(Server& s, const core::Context& ctx);

// The record of the automatic clean-up: when it last ran and what it freed;
// the zero time and 0 when it never ran.
struct AutoCleanRecord {
    core::Time Last{};
    int64_t Freed = 0;
};
AutoCleanRecord AutoCleanState();
// The self-update view of the state reply.
core::Json updateView();

}  // namespace server
