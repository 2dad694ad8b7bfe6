// The module registry: one record per cleanup module and one per action of
// the executor, each filled by the file that owns it from a static registrar
// while the program starts. The scanner and title tables, the executor's
// checks and dispatch, and what the server does to a kept report and to the
// history after an action read these records; nothing else names a module.
//
// A file registers with a constant at namespace scope:
//     const bool registered = RegisterModule({.ID = "dumps", .Title = "SQL dumps",
//                                             .Scan = ScanDumps});
// The records are complete before main runs and only read afterwards, so
// readers take no lock. The package is linked whole (SELF_REGISTERING).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/actions.h"
#include "modules/modules.h"

namespace modules {

// A keep-one rule of a deletion: the check over all chosen items first (its
// error ends the action with no result), then the check of each item right
// before it goes. Both see every item of the kept report.
struct KeepOneRule {
    std::function<core::Status(const std::vector<Item>& all, const std::vector<Item>& chosen)> Pre;
    std::function<core::Status(const std::vector<Item>& all, const std::set<std::string>& chosen,
                               const Item& item)>
        Each;
};

// What the history line of a finished action is made from.
struct ActionDone {
    std::string_view Module;
    std::string_view Action;
    const ActionResult& Result;
};
// A history summary: nothing leaves the summary as it was.
using SummaryRule = std::function<std::optional<std::string>(const ActionDone&)>;

struct ModuleRecord {
    std::string ID;
    // The title shown for the module; "" when it has none.
    std::string Title;
    // Its scan through the scan route; none for a module whose scan has a
    // route of its own (the duplicate finder) or that only has a title.
    Scanner Scan;
    // Its scans first put the data folders of running database servers under
    // the guard (the database finder looks at those folders itself).
    bool ProtectDatadirs = true;
    // The module's own refusal of an item, whatever the action.
    std::function<core::Status(const Item&)> Check;
    // The keep-one rule of a deletion of its items, chosen by the first
    // passed item's module.
    std::optional<KeepOneRule> KeepOne;
    // Runs on the kept report after every action's changes were applied.
    std::function<void(Report&)> AfterAction;
    // The history summary of its actions; an action's own summary wins.
    SummaryRule Summary;
};

// The routine of an action: the items that passed the executor's refusals,
// the request, and the per-item check of a deletion (empty when none).
using Routine = std::function<ActionOutcome(const core::Context& ctx, jobs::Job& job,
                                            const Env& env, const std::vector<Item>& passed,
                                            const ActionRequest& req, const ItemCheck& check)>;

struct ActionRecord {
    std::string Name;
    // When set, exactly one item must pass, else this error with no result
    // ("move one folder at a time").
    std::string OneAtATime;
    // Acts on the whole machine rather than on its items (emptying the
    // Recycle Bin): it runs only for a passed item that offers it, so with
    // none it gives an empty result and does nothing.
    bool WholeMachine = false;
    // The keep-one rule of the items' module guards it.
    bool KeepOne = false;
    Routine Run;
    // An item it takes out of the kept report besides those at the paths it
    // acted on (the Recycle Bin's own item).
    std::function<bool(const Item&)> AlsoDrops;
    // The kept report keeps every item: nothing it lists was changed.
    bool DropsNothing = false;
    // The history summary of its runs, followed by " — <freed> freed" when
    // it freed bytes (the Windows-setting actions).
    std::string HistoryTitle;
    // Otherwise its own history summary rule.
    SummaryRule Summary;
};

// A check keyed on the item rather than its module (a browser cache offered
// by another module keeps the browser deny-list): it runs before the
// module's own check, for every item.
using ItemRule = std::function<core::Status(const Item&)>;

// The registrations; each returns true so that it can initialise a constant.
// A second record of one id or name is not taken (see RegistryConflicts).
bool RegisterModule(ModuleRecord record);
bool RegisterAction(ActionRecord record);
bool RegisterItemCheck(ItemRule rule);

// nullptr when nothing is registered under the id or name.
const ModuleRecord* FindModule(std::string_view id);
const ActionRecord* FindAction(std::string_view name);
const std::map<std::string, ModuleRecord, std::less<>>& Modules();
const std::map<std::string, ActionRecord, std::less<>>& Actions();
const std::vector<ItemRule>& ItemChecks();
// The ids and names registered more than once; empty in a sound build.
std::vector<std::string> RegistryConflicts();

// The module's title; "" for a module without one.
std::string ModuleTitle(std::string_view id);
// The history summary of an action from its module's rule and then its
// own; nothing when neither has one.
std::optional<std::string> ActionSummary(std::string_view module, std::string_view action,
                                         const ActionResult& result);

// "internal error: no deletion guard"
const core::Error& errNoGuard();
// Runs fn with the environment's deletion guard, or answers the internal
// error when it has none.
template <class F>
ActionOutcome WithGuard(const Env& env, F&& fn) {
    if (!env.Guard) return ActionOutcome{std::nullopt, errNoGuard()};
    return fn(*env.Guard);
}
// The routine of an action that works through the passed items with the
// deletion guard and needs nothing else of the request.
using ItemsRoutine = ActionOutcome (*)(const core::Context&, jobs::Job&, fsx::Guard&,
                                       const std::vector<Item>&);
Routine GuardedItems(ItemsRoutine routine);

}  // namespace modules
