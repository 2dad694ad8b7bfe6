// Shortcut files (.lnk), read through the shell's ShellLink object.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

struct LnkTarget {
    std::string Target;
    std::string Args;
};

// The target path and arguments stored in a shortcut; both empty when it
// cannot be read. Runs on a short-lived thread of its own in a
// single-threaded COM apartment.
LnkTarget lnkTarget(std::string_view lnk);

// Writes the shortcut lnk (replacing one of that name) to target, started
// in workDir, with the tooltip description. Same thread rule as lnkTarget.
core::Status CreateShortcut(std::string_view lnk, std::string_view target, std::string_view workDir,
                            std::string_view description);

}  // namespace platform
