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

}  // namespace modules
