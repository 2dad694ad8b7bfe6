// The cloud module: large files in the user's OneDrive folders that are also
// stored on this PC, and asking Windows to make them online-only again. The
// scanner (ScanCloud) is declared in modules/features.h and the action
// (FreeCloudCopies) in modules/actions.h.
#pragma once

#include <string_view>
#include <vector>

#include "platform/cloud.h"

namespace modules {

// Files below this length are not offered.
inline constexpr int64_t kCloudMinSize = 5LL << 20;

// The path lies inside one of the folders and is not the folder itself.
bool insideCloudRoot(std::string_view path, const std::vector<platform::CloudRoot>& roots);

}  // namespace modules
