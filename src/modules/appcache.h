// The module "appcache": the caches of the user's apps grouped by app: the
// browser caches, the shared app and graphics cache table, a few fixed
// caches of common apps, and the caches of Electron apps found in AppData.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/modules.h"

namespace jobs {
class Job;
}

namespace modules {

inline constexpr std::string_view kAppCacheModule = "appcache";

// The Electron app folders (holding both "Code Cache" and "GPUCache")
// directly under base or one level below a vendor folder.
std::vector<std::string> electronDirs(std::string_view base);

// Stable order of the report: by the category's total (larger first), then
// category name, then item size (larger first).
void sortByCategoryTotal(std::vector<Item>& items);

// Drops every item whose folder lies inside another item's folder.
void dropNested(std::vector<Item>& items);

// The scanner registered under "appcache"; env goes on to the browser scan.
core::Result<Report> ScanAppCaches(const core::Context& ctx, jobs::Job& job, const Env& env);

}  // namespace modules
