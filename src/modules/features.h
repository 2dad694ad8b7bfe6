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


}  // namespace modules
