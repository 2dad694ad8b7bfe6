// The one action executor: refusals first, then the keep-one checks, then
// the routine that carries the action out. Actions and the modules' checks
// are records of the registry, filled by the files that own them.
#include "modules/actions.h"

#include "core/text.h"
#include "modules/registry.h"

namespace modules {

namespace {

ActionOutcome failWith(const core::Error& err) {
    return ActionOutcome{std::nullopt, err};
}

// The keep-one check of the deletion, chosen by the first passed item's
// module; an error of the pre-check ends the action.
core::Result<ItemCheck> keepOneFor(const Env& env, const std::vector<Item>& passed) {
    // The first item's module decides for the whole batch, so `passed` must not be empty, which
    // Execute makes sure of. A module without a keep-one rule gives an empty ItemCheck, meaning no
    // per-item check.
    const ModuleRecord* module = FindModule(passed.front().Module);
    if (!module || !module->KeepOne) return ItemCheck{};
    const KeepOneRule& rule = *module->KeepOne;
    // Pre judges the whole selection at once, before anything is dispatched; Each judges one item
    // at a time later.
    if (rule.Pre) {
        if (auto pre = rule.Pre(env.ReportItems, passed); !pre) return core::Fail(pre.error());
    }
    if (!rule.Each) return ItemCheck{};
    std::set<std::string> ids;
    for (const auto& i : passed) ids.insert(i.ID);
    // The returned check keeps a pointer to env's report items but its own copies of the ids and
    // the rule, so it must not outlive env.
    const std::vector<Item>* all = &env.ReportItems;
    return ItemCheck(
        [all, ids, each = rule.Each](const Item& item) { return each(*all, ids, item); });
}

ActionOutcome dispatch(const ActionRecord* action, const core::Context& ctx, jobs::Job& job,
                       const Env& env, const std::vector<Item>& passed, const ActionRequest& req,
                       const ItemCheck& check) {
    if (!action || !action->Run) {
        return failWith(
            core::Error::New(core::Format("unknown action %s", core::Quote(req.Action).c_str())));
    }
    // With each item refused, a whole-machine action would still run if called, so an empty result
    // goes back instead, to which Execute adds the refusals.
    if (action->WholeMachine && passed.empty()) {
        ActionResult res;
        res.Action = req.Action;
        return ActionOutcome{std::move(res), std::nullopt};
    }
    // The text is both the switch and the error message. It counts passed items: three requested
    // with two refused leaves one, and the action runs.
    if (!action->OneAtATime.empty() && passed.size() != 1) {
        return failWith(core::Error::New(action->OneAtATime));
    }
    return action->Run(ctx, job, env, passed, req, check);
}

}  // namespace

core::Status validate(const Item& item) {
    // The first failing shared rule decides, and the module's own check comes last. An item whose
    // module has no record or no check passes here.
    for (const auto& rule : ItemChecks()) {
        if (auto st = rule(item); !st) return st;
    }
    const ModuleRecord* module = FindModule(item.Module);
    if (module && module->Check) return module->Check(item);
    return core::Ok();
}

ActionOutcome Execute(const core::Context& ctx, jobs::Job& job, const Env& env,
                      const std::vector<Item>& items, const ActionRequest& req) {
    if (items.empty()) return failWith(errNoItems());

    ActionResult refusals;
    refusals.Action = req.Action;
    std::vector<Item> passed;
    // A refused item does not stop the others; those that pass keep their order.
    for (const auto& item : items) {
        if (item.Risk == kRiskProtected || !hasAction(item, req.Action)) {
            refusals.fail(item.Path,
                          core::Error::New(core::Format("action %s not allowed for this item",
                                                        core::Quote(req.Action).c_str())));
            continue;
        }
        if (auto st = validate(item); !st) {
            refusals.fail(item.Path, st.error());
            continue;
        }
        passed.push_back(item);
    }

    const ActionRecord* action = FindAction(req.Action);
    ItemCheck check;
    if (action && action->KeepOne && !passed.empty()) {
        auto keepOne = keepOneFor(env, passed);
        if (!keepOne) return failWith(keepOne.error());
        check = std::move(*keepOne);
    }

    ActionOutcome out = dispatch(action, ctx, job, env, passed, req, check);
    // The lines are joined with refusals first: two refusals and one failure of the action give
    // three lines. An outcome without a result has nowhere to put them.
    if (out.Result) {
        std::vector<std::string> failed = std::move(refusals.Failed);
        failed.insert(failed.end(), out.Result->Failed.begin(), out.Result->Failed.end());
        out.Result->Failed = std::move(failed);
    }
    return out;
}

}  // namespace modules
