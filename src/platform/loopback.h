// Ports on the loopback address for servers this program starts.
#pragma once

#include "core/error.h"

namespace platform {

// A TCP port on 127.0.0.1 that was free a moment ago: the system's choice
// for a listener bound to port 0, closed again at once.
core::Result<int> FreeLoopbackPort();

}  // namespace platform
