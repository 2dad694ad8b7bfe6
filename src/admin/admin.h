// Maintenance tasks that run in an elevated copy of the program. Only the
// entry point the action executor needs is declared here; until the task
// runner exists it answers "not available in this build".
#pragma once

#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace admin {

// Starts the program again with administrator rights for one task and
// returns its exit code (0 at once for a task that is not waited for).
inline core::Result<int> Start(const core::Context&, std::string_view) {
    static const core::Error notAvailable = core::Error::New("not available in this build");
    return core::Fail(notAvailable);
}

}  // namespace admin
