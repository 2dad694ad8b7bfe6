// The elevated maintenance tasks. Not part of this build: every task fails.
#pragma once

#include <string_view>

#include "core/log.h"

namespace admin {

// The process exit code of one task: 0 done, 1 failed, 2 no such task,
// 3 argument refused, 5 no administrator rights.
inline int Run(std::string_view task, std::string_view /*arg*/) {
    core::Logf("admin task %.*s: not available in this build", static_cast<int>(task.size()),
               task.data());
    return 1;
}

}  // namespace admin
