// What the free-up-space planner takes from feature files: candidate groups
// of items, the drive test they share, and the list of extra candidate
// makers. The planner itself is not part of this build.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "modules/modules.h"

namespace server {

// One candidate group of the plan.
struct goalCand {
    std::string Module;
    std::string Action;
    std::string Title;
    std::string Detail;
    std::string Risk;
    std::vector<modules::Item> Items;
    int rank = 0;
};

using goalReports = std::map<std::string, modules::Report, std::less<>>;
using goalMaker = std::function<std::vector<goalCand>(const goalReports&, std::string_view root)>;

// "X:" (upper case) for a path with a drive letter, "/" for one that starts
// with "/", else empty.
std::string goalDriveOf(std::string_view path);
// The path lies on the root's drive; never for empty or "::" paths.
bool goalOnDrive(std::string_view path, std::string_view root);
// The item offers an action and lies on the root's drive.
bool goalSameLocation(const modules::Item& item, std::string_view root);

// The makers feature files add, in order.
const std::vector<goalMaker>& goalExtraCandidates();

// "Old screenshots": the selected screenshots on the drive, oldest first.
std::vector<goalCand> screenshotsGoalCandidate(const goalReports& reports, std::string_view root);

}  // namespace server
