// Scanners and routines of features this build does not contain yet: each
// answers "not available in this build" (src/modules/unbuilt.cpp) until its
// feature lands and declares it beside its own code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "modules/actions.h"
#include "modules/modules.h"

namespace fsx {
class Guard;
}
namespace jobs {
class Job;
}

namespace modules {

// ---- moving folders, app data and games to another drive ----

core::Result<Report> ScanRelocate(const core::Context& ctx, jobs::Job& job, const Env& env);
// The "move" action (an empty target: "move-back" to the default place).
ActionOutcome RelocateFolder(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                             const Item& item, std::string_view target);

// ---- installer diagnostics ----

// One result of the installer diagnostics; Started is Unix nanoseconds.
struct Check {
    std::string ID;
    std::string Title;
    std::string Status;
    std::string Detail;
    std::string Fix;
    std::string FixLabel;
    int64_t PID = 0;
    std::string Image;
    int64_t Started = 0;
};
core::Json ToJson(const Check& c);

struct DiagnosticsOutcome {
    std::vector<Check> Checks;
    std::optional<core::Error> Err;
};
DiagnosticsOutcome RunDiagnostics(const core::Context& ctx, jobs::Job& job);

}  // namespace modules
