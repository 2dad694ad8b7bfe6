// The free-up-space planner: given a drive and the free space wanted on it,
// the "goal" job scans for removable space on that drive, picks the safest
// groups of items first and stops once the plan reaches the target. It only
// plans: every step is run later through the module's own action.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "modules/modules.h"

namespace jobs {
class Job;
}  // namespace jobs

namespace server {

class Server;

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

// One planned step.
struct goalStep {
    std::string ID;  // module-risk-position
    std::string Module;
    std::string Action;
    std::vector<std::string> IDs;
    std::string Title;
    std::string Detail;
    int64_t Size = 0;
    int Count = 0;
    std::string Risk;
};
core::Json ToJson(const goalStep& s);

// Another way to make room: a room to open.
struct goalSuggestion {
    std::string Room;
    std::string Title;
    std::string Detail;
};
core::Json ToJson(const goalSuggestion& s);

// The planner's result.
struct goalResult {
    std::string Root;
    int64_t Free = 0;
    int64_t Target = 0;
    int64_t Need = 0;
    int64_t Planned = 0;
    bool Reached = false;
    std::vector<goalStep> Steps;
    std::vector<goalSuggestion> Suggestions;
    std::vector<std::string> Skipped;  // titles of the scans that did not complete
};
core::Json ToJson(const goalResult& r);

// The amounts a plan may ask for: 100 MiB to 2 TiB.
inline constexpr int64_t kGoalMin = 100LL * 1024 * 1024;
inline constexpr int64_t kGoalMax = 2LL * 1024 * 1024 * 1024 * 1024;
// "enter an amount between 0.1 and 2048 GB"
const core::Error& errGoalAmount();
// "that drive was not found"
const core::Error& errGoalDrive();

struct goalSpace {
    int64_t Free = 0;
    int64_t Total = 0;
    bool Found = false;
};
// The first drive whose normalised root is the root's.
goalSpace goalFreeOn(std::string_view root);
// The candidate groups of this run's reports on the root's drive.
std::vector<goalCand> goalCandidates(const goalReports& reports, std::string_view root);
// The steps that free at least need, safest groups first, and their bytes.
std::pair<std::vector<goalStep>, int64_t> goalPlan(std::vector<goalCand> cands, int64_t need);
// Other ways to make room; short: the plan does not reach the target.
std::vector<goalSuggestion> goalSuggestions(std::string_view root, bool short_);
// The body of the "goal" job.
core::Result<goalResult> runGoal(Server& s, const core::Context& ctx, jobs::Job& job,
                                 const std::string& root, int64_t target);
// For tests: the scanner of a module (nothing: the module registry's).
void SetGoalScannersForTests(std::function<modules::Scanner(std::string_view module)> scanners);

// "Old screenshots": the selected screenshots on the drive, oldest first.
std::vector<goalCand> screenshotsGoalCandidate(const goalReports& reports, std::string_view root);

}  // namespace server
