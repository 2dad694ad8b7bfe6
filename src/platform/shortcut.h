// Shortcut files (.lnk), read through the shell's ShellLink object.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct LnkTarget {
    std::string Target;
    std::string Args;
};

// The target path and arguments stored in a shortcut; both empty when it
// cannot be read. Runs on a short-lived thread of its own in a
// single-threaded COM apartment.
LnkTarget lnkTarget(std::string_view lnk);

}  // namespace platform
