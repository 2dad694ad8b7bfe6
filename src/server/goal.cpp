// The planner: the drive test of its candidates, the candidate groups, the
// plan, the suggestions and the job's body; the route is goal_routes.cpp.
#include "server/goal.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/text.h"
#include "fsx/paths.h"
#include "jobs/jobs.h"
#include "modules/registry.h"
#include "platform/drives.h"
#include "platform/paths.h"
#include "server/server.h"

namespace server {
namespace {

// Plans how to free enough space on one drive to reach a target. runGoal scans a few modules in
// turn, goalCandidates keeps the items on that drive in ranked groups, goalPlan picks from the
// groups until the need is met, and goalSuggestions adds advice. It only proposes: the steps carry
// item ids and an action, and nothing is removed here. The scan reports are also stored on the
// server, as those of a normal scan are. The only state kept between runs that can change is the
// scanner override for tests, guarded by its mutex.
constexpr auto kScanLimit = std::chrono::seconds(90);
constexpr int64_t kRoomyDrive = 20LL * 1024 * 1024 * 1024;

// Guards testScanners, which a test may set while a job reads it.
std::mutex scannersMu;
std::function<modules::Scanner(std::string_view)> testScanners;

modules::Scanner scannerOf(std::string_view module) {
    {
        std::lock_guard lock(scannersMu);
        // The override is called with the lock held, so it must not call SetGoalScannersForTests
        // itself: the mutex isn't recursive. When it is set, the registry isn't consulted, even if
        // it returns an empty scanner.
        if (testScanners) return testScanners(module);
    }
    const modules::ModuleRecord* m = modules::FindModule(module);
    // An unknown module gives an empty scanner, which runGoal passes over without listing it as
    // skipped.
    return m ? m->Scan : modules::Scanner{};
}

std::string withoutTrailingSlashes(std::string_view root) {
    // Used for display text only: "D:\" is shown as "D:".
    std::string r(root);
    while (!r.empty() && (r.back() == '\\' || r.back() == '/')) r.pop_back();
    return r;
}

int64_t totalOf(const std::vector<modules::Item>& items) {
    int64_t n = 0;
    for (const auto& it : items) n += it.Size;
    return n;
}

// The built-in groups: which module's items, of which risk, in which place.
struct builtinGroup {
    // Decides both order and appetite in goalPlan: lower ranks go first, ranks up to 2 are taken
    // whole, higher ones only as far as needed. Rank 2 isn't in this table because the screenshots
    // maker uses it.
    int rank;
    const char* module;
    // This is what the step reports, not a filter; takes does the filtering. The AI models group
    // reports "review" while it accepts any risk that candidate lets through.
    const char* risk;  // the group's risk
    const char* title;
    const char* detail;
    bool (*takes)(const modules::Item&);
};

const builtinGroup kGroups[] = {
    {0, "junk", "safe", "Caches and temporary files",
     "Apps rebuild these. The same items as a quick Clean up.",
     [](const modules::Item& i) { return i.Risk == "safe"; }},
    {1, "appcache", "safe", "App caches",
     "Caches of Teams, Spotify, browsers and other apps. They fill up again as you use the apps.",
     [](const modules::Item& i) { return i.Risk == "safe"; }},
    {3, "junk", "review", "Old downloads, logs and leftovers",
     "Worth a look before removing. Downloads go to the Recycle Bin.",
     [](const modules::Item& i) { return i.Risk == "review"; }},
    {4, "aimodels", "review", "Local AI models",
     "Models you downloaded for local AI tools. Each one can be downloaded again.",
     [](const modules::Item&) { return true; }},
};

// Taken at all: not kept or protected, on the drive, and removed by its
// first action.
bool candidate(const modules::Item& i, std::string_view root) {
    // The order of the tests matters: goalSameLocation makes sure that Actions isn't empty before
    // front() is called on it.
    return i.Risk != "protected" && i.Risk != "keep" && goalSameLocation(i, root) &&
           i.Actions.front() == "delete";
}

// The items a group of rank 3 or more gives to what remains: all when they
// fit, else the smallest single item that covers it, else the largest
// first until their sum does. sorted is largest first.
std::vector<const modules::Item*> takeForRemaining(const std::vector<modules::Item>& sorted,
                                                   int64_t remaining) {
    // The result points into sorted, so the caller must keep that list alive and unchanged while
    // it uses the pointers.
    std::vector<const modules::Item*> taken;
    if (totalOf(sorted) <= remaining) {
        for (const auto& it : sorted) taken.push_back(&it);
        return taken;
    }
    const modules::Item* single = nullptr;
    for (const auto& it : sorted) {
        // The list runs from large to small, so the first item below the need ends the search.
        // With sizes 50, 30 and 10 and 25 remaining, 50 and then 30 are noted, 10 stops the loop,
        // and 30 is taken.
        if (it.Size < remaining) break;
        if (!single || it.Size < single->Size) single = &it;
    }
    if (single) return {single};
    int64_t sum = 0;
    // Reached only when no single item is large enough. With 20, 15 and 10 and 30 remaining, 20
    // and 15 are taken for a sum of 35. The total is known to exceed the need, so the loop does
    // reach it.
    for (const auto& it : sorted) {
        if (sum >= remaining) break;
        taken.push_back(&it);
        sum += it.Size;
    }
    return taken;
}

}  // namespace

const core::Error& errGoalAmount() {
    static const core::Error e = core::Error::New("enter an amount between 0.1 and 2048 GB");
    return e;
}

const core::Error& errGoalDrive() {
    static const core::Error e = core::Error::New("that drive was not found");
    return e;
}

core::Json ToJson(const goalStep& s) {
    return core::Json{{"id", s.ID},     {"module", s.Module}, {"action", s.Action},
                      {"ids", s.IDs},   {"title", s.Title},   {"detail", s.Detail},
                      {"size", s.Size}, {"count", s.Count},   {"risk", s.Risk}};
}

core::Json ToJson(const goalSuggestion& s) {
    return core::Json{{"room", s.Room}, {"title", s.Title}, {"detail", s.Detail}};
}

core::Json ToJson(const goalResult& r) {
    core::Json j{{"root", r.Root}, {"free", r.Free},       {"target", r.Target},
                 {"need", r.Need}, {"planned", r.Planned}, {"reached", r.Reached}};
    core::PutList(j, "steps", r.Steps, core::EmptyAs::Array);
    core::PutList(j, "suggestions", r.Suggestions, core::EmptyAs::Array);
    core::PutList(j, "skipped", r.Skipped, core::EmptyAs::Omit);
    return j;
}

goalSpace goalFreeOn(std::string_view root) {
    const std::string want = fsx::Norm(root);
    for (const auto& d : platform::Drives()) {
        // Both roots are compared in the form that fsx::Norm gives them, not as they were typed or
        // reported.
        if (fsx::Norm(d.Root) == want) {
            return {static_cast<int64_t>(d.Free), static_cast<int64_t>(d.Total), true};
        }
    }
    return {};
}

std::vector<goalCand> goalCandidates(const goalReports& reports, std::string_view root) {
    std::vector<goalCand> out;
    for (const auto& g : kGroups) {
        auto rep = reports.find(g.module);
        // A module whose scan failed, ran out of time or didn't exist has no report, and its
        // groups simply drop out of the plan.
        if (rep == reports.end()) continue;
        goalCand c{g.module, "delete", g.title, g.detail, g.risk, {}, g.rank};
        for (const auto& it : rep->second.Items) {
            if (candidate(it, root) && g.takes(it)) c.Items.push_back(it);
        }
        if (c.Items.empty()) continue;
        if (g.rank == 4) {
            // AI models are put oldest first. goalPlan later sorts by size with a stable sort, so
            // age still decides between models of equal size.
            std::stable_sort(c.Items.begin(), c.Items.end(),
                             [](const auto& a, const auto& b) { return a.Modified < b.Modified; });
        }
        out.push_back(std::move(c));
    }
    // The extra groups are appended after the built-in ones; their place in the plan comes from
    // their rank, not from this order.
    for (const auto& make : goalExtraCandidates()) {
        for (auto& c : make(reports, root)) out.push_back(std::move(c));
    }
    return out;
}

std::pair<std::vector<goalStep>, int64_t> goalPlan(std::vector<goalCand> cands, int64_t need) {
    // Within one rank the group with more bytes comes first, which tends to keep the number of
    // steps low.
    std::stable_sort(cands.begin(), cands.end(), [](const goalCand& a, const goalCand& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return totalOf(a.Items) > totalOf(b.Items);
    });
    std::vector<goalStep> steps;
    int64_t planned = 0;
    for (size_t i = 0; i < cands.size(); ++i) {
        if (planned >= need) break;
        const goalCand& c = cands[i];
        std::vector<modules::Item> sorted = c.Items;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.Size > b.Size; });
        std::vector<const modules::Item*> taken;
        // Low ranks may overshoot the need, since they are taken whole. If 10 GB are needed and
        // ranks 0 and 1 give 4 and 3, takeForRemaining gets 3 for the next group; items of 5, 2
        // and 1 then yield the 5, and 12 are planned.
        if (c.rank <= 2) {
            for (const auto& it : sorted) taken.push_back(&it);
        } else {
            taken = takeForRemaining(sorted, need - planned);
        }
        // The position i makes the id unique within the plan, even if two groups share a module
        // and risk. It is the place after sorting, so the same group can get another id in another
        // plan.
        goalStep s{c.Module + "-" + c.Risk + "-" + std::to_string(i),
                   c.Module,
                   c.Action,
                   {},
                   c.Title,
                   c.Detail,
                   0,
                   0,
                   c.Risk};
        for (const auto* it : taken) {
            s.IDs.push_back(it->ID);
            s.Size += it->Size;
            ++s.Count;
        }
        // A group whose items add up to nothing would be a step without gain, so it is left out;
        // its position is still used up, and ids can have gaps.
        if (s.Size <= 0) continue;
        planned += s.Size;
        steps.push_back(std::move(s));
    }
    return {std::move(steps), planned};
}

std::vector<goalSuggestion> goalSuggestions(std::string_view root, bool short_) {
    const std::string drive = withoutTrailingSlashes(root);
    std::vector<goalSuggestion> out;
    out.push_back({"space", "Find the biggest files and folders",
                   "The Space map shows what takes the most room on " + drive +
                       ", so you can decide what to move or remove."});
    std::vector<std::string> roomy;
    const std::string key = fsx::Norm(root);
    for (const auto& d : platform::Drives()) {
        // Only other fixed drives with more than 20 GiB free are offered as a destination; exactly
        // 20 GiB isn't enough.
        if (d.Type != "fixed" || fsx::Norm(d.Root) == key ||
            d.Free <= static_cast<uint64_t>(kRoomyDrive)) {
            continue;
        }
        roomy.push_back(withoutTrailingSlashes(d.Root) + " (" +
                        core::Human(static_cast<int64_t>(d.Free)) + " free)");
    }
    // Moving the personal folders helps only if the home folder is on the drive in question, so a
    // roomy drive alone isn't enough.
    if (!roomy.empty() && goalOnDrive(platform::Home(), root)) {
        out.push_back({"move", "Move Documents, Downloads or Videos to another drive",
                       "You have room on " + core::Join(roomy, ", ") +
                           ". Every file is copied and checked before anything changes."});
    }
    out.push_back({"apps", "Uninstall apps and games you no longer use",
                   "Apps are listed by size, with the leftovers each one would leave behind."});
    out.push_back({"duplicates", "Remove duplicate files",
                   "Same content, different folders. The newest copy is kept."});
    out.push_back(
        {"similar", "Clear near-identical photos", "Bursts and retakes, with the best shot kept."});
    if (!platform::OneDriveRoots().empty()) {
        out.push_back({"cloud", "Keep OneDrive files online only",
                       "Files stay in the cloud and download again when opened."});
    }
    // When the plan reaches the target, only the first three suggestions are kept, so the order of
    // the entries above is also their priority. A plan that falls short shows them all.
    if (!short_ && out.size() > 3) out.resize(3);
    return out;
}

core::Result<goalResult> runGoal(Server& s, const core::Context& ctx, jobs::Job& job,
                                 const std::string& root, int64_t target) {
    goalResult r;
    r.Root = root;
    r.Target = target;
    r.Free = goalFreeOn(root).Free;
    // Enough space already: the result has no steps or suggestions, and no scan is started.
    if (r.Free >= target) {
        r.Reached = true;
        return r;
    }
    r.Need = target - r.Free;
    modules::Env env = s.env();
    s.protectDatadirs(ctx, env);

    struct Scan {
        const char* module;
        const char* step;
    };
    const Scan scans[] = {{"junk", "Looking for junk"},
                          {"appcache", "Looking at app caches"},
                          {"aimodels", "Checking AI models"},
                          {"screenshots", "Looking at screenshots"}};
    goalReports reports;
    for (const auto& sc : scans) {
        modules::Scanner scan = scannerOf(sc.module);
        if (!scan) continue;
        if (auto err = ctx.Err()) return core::Fail(*err);
        job.Stat("step", sc.step);
        job.SetPhase(sc.step);
        // Each scan gets its own 90 seconds, so a slow module can't use up the time of the next
        // ones.
        auto [limited, cancel] = core::WithTimeout(ctx, kScanLimit);
        auto rep = scan(limited, job, env);
        // Tells a scan that hit its own limit from a job that was cancelled. It is read before
        // cancel(), so that this call can't influence the answer.
        const bool ranOut = limited.Done() && !ctx.Done();
        cancel();
        // Cancelling the job ends the run as a failure. It is tested before the skip below, or a
        // cancelled scan would be recorded as merely skipped.
        if (ctx.Done()) return core::Fail(*ctx.Err());
        // A scan that ran out of time is skipped even if it returned a report, so a partial result
        // is neither planned from nor stored.
        if (!rep || ranOut) {
            r.Skipped.push_back(moduleTitle(sc.module));
            continue;
        }
        // The copy for the plan has to come before the next line, which moves the report away.
        reports[sc.module] = *rep;
        s.storeReport(sc.module, std::move(*rep));
    }
    if (auto err = ctx.Err()) return core::Fail(*err);
    job.Stat("step", "Making the plan");
    job.SetPhase("Making the plan");

    std::tie(r.Steps, r.Planned) = goalPlan(goalCandidates(reports, root), r.Need);
    // False when all candidates together fall short; the steps found so far are still returned,
    // along with the full list of suggestions.
    r.Reached = r.Planned >= r.Need;
    r.Suggestions = goalSuggestions(root, !r.Reached);
    return r;
}

void SetGoalScannersForTests(std::function<modules::Scanner(std::string_view)> scanners) {
    std::lock_guard lock(scannersMu);
    // Passing an empty function brings the registry back into use.
    testScanners = std::move(scanners);
}

std::string goalDriveOf(std::string_view path) {
    // Accepts ASCII letters only and raises them to upper case, so "c:\Users" and "C:" give the
    // same drive. A path that starts with "/" counts as being on "/", and a network path such as
    // "\\server\share" has no drive.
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
    // Two paths without a drive don't match each other: the empty result is refused before the
    // comparison.
    return !drive.empty() && drive == goalDriveOf(root);
}

bool goalSameLocation(const modules::Item& item, std::string_view root) {
    return !item.Actions.empty() && goalOnDrive(item.Path, root);
}

const std::vector<goalMaker>& goalExtraCandidates() {
    // A further kind of candidate is added by putting its maker in this list; each maker gets all
    // the reports and may return no group.
    static const std::vector<goalMaker> makers{screenshotsGoalCandidate};
    return makers;
}

std::vector<goalCand> screenshotsGoalCandidate(const goalReports& reports, std::string_view root) {
    auto it = reports.find("screenshots");
    if (it == reports.end()) return {};
    std::vector<modules::Item> items;
    for (const auto& item : it->second.Items) {
        // Relies on the module's own preselection instead of a risk, so the age named in the
        // detail text isn't tested here.
        if (item.Selected && goalSameLocation(item, root)) items.push_back(item);
    }
    if (items.empty()) return {};
    // Oldest first, which after goalPlan's stable sort by size decides the order among screenshots
    // of equal size.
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
    // Rank 2 puts the group after the caches and before old downloads, and has goalPlan take it
    // whole although its risk is "review".
    c.rank = 2;
    return {std::move(c)};
}

}  // namespace server
