// The drive test of the planner's candidates and the candidate makers of
// feature files.
#include "server/goal.h"

#include <algorithm>
#include <cctype>

namespace server {

std::string goalDriveOf(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) &&
        static_cast<unsigned char>(path[0]) < 0x80) {
        return {static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))), ':'};
    }
    if (!path.empty() && path[0] == '/') return "/";
    return "";
}

bool goalOnDrive(std::string_view path, std::string_view root) {
    if (path.empty() || path.starts_with("::")) return false;
    std::string drive = goalDriveOf(path);
    return !drive.empty() && drive == goalDriveOf(root);
}

bool goalSameLocation(const modules::Item& item, std::string_view root) {
    return !item.Actions.empty() && goalOnDrive(item.Path, root);
}

const std::vector<goalMaker>& goalExtraCandidates() {
    static const std::vector<goalMaker> makers{screenshotsGoalCandidate};
    return makers;
}

std::vector<goalCand> screenshotsGoalCandidate(const goalReports& reports, std::string_view root) {
    auto it = reports.find("screenshots");
    if (it == reports.end()) return {};
    std::vector<modules::Item> items;
    for (const auto& item : it->second.Items) {
        if (item.Selected && goalSameLocation(item, root)) items.push_back(item);
    }
    if (items.empty()) return {};
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.Modified < b.Modified; });
    goalCand c;
    c.Module = "screenshots";
    c.Action = "delete";
    c.Title = "Old screenshots";
    c.Detail =
        "Screenshots older than 90 days. Check them before removing; they go to the Recycle Bin.";
    c.Risk = "review";
    c.Items = std::move(items);
    c.rank = 2;
    return {std::move(c)};
}

}  // namespace server
