// The screenshots finder: screenshots and screen captures in the user's
// picture, desktop, download and document folders, grouped by the month
// they were saved; those older than 90 days are pre-selected, pictures
// received through WhatsApp never are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/timeutil.h"
#include "modules/modules.h"
#include "platform/fileinfo.h"

namespace modules {

core::Result<Report> ScanScreenshots(const core::Context& ctx, jobs::Job& job, const Env& env);

inline constexpr std::string_view kScreenshotsModule = "screenshots";

// One folder to search; All: every picture in it counts, not only those
// whose names mark them as screenshots or WhatsApp images.
struct shotRoot {
    std::string Path;
    bool All = false;
};

// Pictures\Screenshots, Videos\Captures, Pictures, Desktop, Downloads,
// Documents, then each OneDrive root's Pictures\Screenshots, Pictures and
// Desktop; existing real folders only, each once.
std::vector<shotRoot> shotRoots();

bool isShotName(std::string_view name);
bool isWhatsAppName(std::string_view name);

// The item of one picture; now is the scan's start.
Item newShotItem(std::string_view path, const platform::FileInfo& facts, bool whats,
                 core::Time now);

// The scan over the given roots (ScanScreenshots passes shotRoots()).
core::Result<Report> scanShots(const core::Context& ctx, jobs::Job& job,
                               const std::vector<shotRoot>& roots, core::Time now);

}  // namespace modules
