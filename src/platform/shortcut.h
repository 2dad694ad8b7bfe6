// Shortcut files (.lnk), written and read through the shell's ShellLink
// object; Windows PowerShell writes one when that object cannot.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

struct LnkTarget {
    std::string Target;
    std::string Args;
};

// Writes a shortcut to target (icon: the target's first icon), making the
// shortcut's folder first. When the ShellLink object fails or leaves no file,
// PowerShell writes it, and its result is the answer.
core::Status CreateShortcut(std::string_view lnk, std::string_view target, std::string_view workDir,
                            std::string_view desc);
// Writes a new shortcut as CreateShortcut does, but never over anything at
// lnk: it is written under a temporary name beside lnk and then renamed to
// lnk without replacing, which fails (IsAlreadyExists) when something is
// there by then; the temporary file goes again either way.
core::Status CreateNewShortcut(std::string_view lnk, std::string_view target,
                               std::string_view workDir, std::string_view desc);
// The ShellLink route alone. Errors: "ShellLink COM object unavailable",
// "IPersistFile unavailable", "saving the shortcut failed".
core::Status createShortcutCOM(std::string_view lnk, std::string_view target,
                               std::string_view workDir, std::string_view desc);
// The PowerShell route alone: PowerShell's error, or "shortcut was not
// created" when it reported none but no file is there.
core::Status createShortcutPS(std::string_view lnk, std::string_view target,
                              std::string_view workDir, std::string_view desc);

// The target path and arguments stored in a shortcut, as stored (a moved
// target is not looked for); both empty when it cannot be read.
LnkTarget lnkTarget(std::string_view lnk);

}  // namespace platform
