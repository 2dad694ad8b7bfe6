// The cloud module: large files in the user's OneDrive folders that are also
// stored on this PC, and asking Windows to make them online-only again.
#pragma once

#include <string_view>
#include <vector>

#include "core/context.h"
#include "modules/actions.h"
#include "modules/modules.h"
#include "platform/cloud.h"

namespace fsx {
class Guard;
}

namespace modules {

core::Result<Report> ScanCloud(const core::Context& ctx, jobs::Job& job, const Env& env);
// The "free-cloud" action: each chosen file made online-only again.
ActionOutcome FreeCloudCopies(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                              const std::vector<Item>& items);

// Files below this length are not offered.
inline constexpr int64_t kCloudMinSize = 5LL << 20;

// The path lies inside one of the folders and is not the folder itself.
bool insideCloudRoot(std::string_view path, const std::vector<platform::CloudRoot>& roots);

}  // namespace modules
