// The monitor's sampling loop at any period (the program runs it every 5 s
// through RunSampler in background.h).
#pragma once

#include <chrono>

#include "core/context.h"

namespace server {

class Server;

// Samples every period while the interface or the tray icon is alive, until
// stop; then writes the history's open bucket.
void runSamplerEvery(Server& s, const core::Context& stop, std::chrono::nanoseconds every);

}  // namespace server
