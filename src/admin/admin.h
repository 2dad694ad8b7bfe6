// The elevated maintenance tasks. Not part of this build: every task fails.
#pragma once

#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/log.h"

namespace admin {

// The process exit code of one task: 0 done, 1 failed, 2 no such task,
// 3 argument refused, 5 no administrator rights.
inline int Run(std::string_view task, std::string_view /*arg*/) {
    core::Logf("admin task %.*s: not available in this build", static_cast<int>(task.size()),
               task.data());
    return 1;
}

// Starts the program again with administrator rights for one task and
// returns its exit code (0 at once for a task that is not waited for).
inline core::Result<int> Start(const core::Context&, std::string_view) {
    static const core::Error notAvailable = core::Error::New("not available in this build");
    return core::Fail(notAvailable);
}

}  // namespace admin
