// The one action executor: refusals first, then the keep-one checks, then
// the routine that carries the action out.
#include "modules/actions.h"

#include "admin/admin.h"
#include "core/text.h"
#include "platform/recycle.h"

namespace modules {

namespace {

const core::Error& errMoveOne() {
    static const core::Error e = core::Error::New("move one folder at a time");
    return e;
}
const core::Error& errChooseDrive() {
    static const core::Error e = core::Error::New("choose the drive to move to");
    return e;
}
const core::Error& errUninstallOne() {
    static const core::Error e = core::Error::New("uninstall one app at a time");
    return e;
}
const core::Error& errSettingOne() {
    static const core::Error e = core::Error::New("change one Windows setting at a time");
    return e;
}
const core::Error& errNoGuard() {
    static const core::Error e = core::Error::New("internal error: no deletion guard");
    return e;
}

constexpr std::string_view kDiskCleanupMessage =
    "Windows Disk Cleanup was started with administrator rights. It removes previous "
    "installations and setup files; this can take several minutes.";

// The Windows settings that the space-settings module changes, one at a time.
const std::set<std::string, std::less<>>& winExtraActions() {
    static const std::set<std::string, std::less<>> actions{"hibernate-off", "hibernate-reduce",
                                                            "restore-trim", "winsxs-cleanup"};
    return actions;
}

ActionOutcome failWith(const core::Error& err) {
    return ActionOutcome{std::nullopt, err};
}

std::string option(const ActionRequest& req, const std::string& name) {
    auto it = req.Options.find(name);
    return it == req.Options.end() ? std::string() : it->second;
}

// The keep-one check of the deletion, chosen by the first passed item's
// module; an error of the pre-check ends the action.
core::Result<ItemCheck> keepOneFor(const Env& env, const std::vector<Item>& passed) {
    const std::string& module = passed.front().Module;
    if (module != "similar" && module != "duplicates" && module != "dumps") return ItemCheck{};
    bool similar = module == "similar";
    auto pre = similar ? ValidateSimilarDeletion(env.ReportItems, passed)
                       : ValidateDuplicateDeletion(env.ReportItems, passed);
    if (!pre) return core::Fail(pre.error());
    std::set<std::string> ids;
    for (const auto& i : passed) ids.insert(i.ID);
    const std::vector<Item>* all = &env.ReportItems;
    if (similar) {
        return ItemCheck([all, ids](const Item& item) { return similarKeepOne(*all, ids, item); });
    }
    return ItemCheck([all, ids](const Item& item) { return KeepOneCheck(*all, ids, item); });
}

ActionOutcome dispatch(const core::Context& ctx, jobs::Job& job, const Env& env,
                       const std::vector<Item>& passed, const ActionRequest& req,
                       const ItemCheck& check) {
    const std::string& action = req.Action;
    bool one = passed.size() == 1;
    auto needGuard = [&]() -> fsx::Guard* { return env.Guard.get(); };

    if (action == "delete") {
        if (!needGuard()) return failWith(errNoGuard());
        std::string_view mode = req.Mode == "recycle" ? "recycle" : "permanent";
        return DeleteItemsChecked(ctx, job, *env.Guard, passed, mode, check);
    }
    if (action == "truncate") {
        if (!needGuard()) return failWith(errNoGuard());
        return TruncateItems(ctx, job, *env.Guard, passed);
    }
    if (action == "move") {
        if (!one) return failWith(errMoveOne());
        std::string target = option(req, "target");
        if (target.empty()) return failWith(errChooseDrive());
        if (!needGuard()) return failWith(errNoGuard());
        return RelocateFolder(ctx, job, *env.Guard, passed.front(), target);
    }
    if (action == "move-back") {
        if (!one) return failWith(errMoveOne());
        if (!needGuard()) return failWith(errNoGuard());
        return RelocateFolder(ctx, job, *env.Guard, passed.front(), "");
    }
    if (action == "uninstall") {
        if (!one) return failWith(errUninstallOne());
        return UninstallApp(ctx, job, env, passed.front());
    }
    if (action == "free-cloud") {
        if (!needGuard()) return failWith(errNoGuard());
        return FreeCloudCopies(ctx, job, *env.Guard, passed);
    }
    if (action == "consolidate") {
        if (!needGuard()) return failWith(errNoGuard());
        return ConsolidateDumps(ctx, job, *env.Guard, passed, option(req, "compression"));
    }
    if (action == "ollama-remove") {
        if (!needGuard()) return failWith(errNoGuard());
        return RemoveOllamaModels(ctx, job, *env.Guard, passed);
    }
    // Both act on the whole machine, so they run only for a chosen item
    // that offers them; a request naming other items empties and starts
    // nothing.
    if ((action == "empty-recycle" || action == "winold-cleanmgr") && passed.empty()) {
        ActionResult res;
        res.Action = action;
        return ActionOutcome{std::move(res), std::nullopt};
    }
    if (action == "empty-recycle") {
        ActionResult res;
        res.Action = action;
        auto st = platform::EmptyRecycleBin();
        if (st) {
            for (const auto& item : passed) {
                res.Freed += item.Size;
                res.Items += 1;
            }
        }
        ActionOutcome out{std::move(res), std::nullopt};
        if (!st) out.Err = st.error();
        return out;
    }
    if (action == "winold-cleanmgr") {
        ActionResult res;
        res.Action = action;
        res.Messages.push_back(std::string(kDiskCleanupMessage));
        ActionOutcome out{std::move(res), std::nullopt};
        // Disk Cleanup is not waited for; its exit code means nothing here.
        if (auto started = admin::Start(ctx, "disk-cleanup"); !started) out.Err = started.error();
        return out;
    }
    if (winExtraActions().contains(action)) {
        if (!one) return failWith(errSettingOne());
        return RunWindowsExtra(ctx, job, passed.front(), action);
    }
    return failWith(
        core::Error::New(core::Format("unknown action %s", core::Quote(action).c_str())));
}

}  // namespace

ActionOutcome Execute(const core::Context& ctx, jobs::Job& job, const Env& env,
                      const std::vector<Item>& items, const ActionRequest& req) {
    if (items.empty()) return failWith(errNoItems());

    ActionResult refusals;
    refusals.Action = req.Action;
    std::vector<Item> passed;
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

    ItemCheck check;
    if (req.Action == "delete" && !passed.empty()) {
        auto keepOne = keepOneFor(env, passed);
        if (!keepOne) return failWith(keepOne.error());
        check = std::move(*keepOne);
    }

    ActionOutcome out = dispatch(ctx, job, env, passed, req, check);
    if (out.Result) {
        std::vector<std::string> failed = std::move(refusals.Failed);
        failed.insert(failed.end(), out.Result->Failed.begin(), out.Result->Failed.end());
        out.Result->Failed = std::move(failed);
    }
    return out;
}

}  // namespace modules
