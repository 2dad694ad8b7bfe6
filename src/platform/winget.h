// The Windows package manager (winget).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace platform {

// winget on the search path, else %LOCALAPPDATA%\Microsoft\WindowsApps\winget.exe
// when that is a file; nothing when not found.
std::optional<std::string> WingetPath();

// winget's combined output, unchanged, and the run error ("winget not found",
// a start failure, "exit status N" or the context's error).
struct WingetResult {
    std::string Out;
    std::optional<core::Error> Error;
};

// "winget upgrade --include-unknown ..." under a 5-minute deadline.
WingetResult WingetList(const core::Context& ctx);
// "winget upgrade --id <id> --exact --silent ..." under a 45-minute deadline.
WingetResult WingetUpgrade(const core::Context& ctx, std::string_view id);
// A hidden run of exe bound to ctx, standard output and error together.
WingetResult wingetCmd(const core::Context& ctx, std::string_view exe,
                       const std::vector<std::string>& args);

}  // namespace platform
