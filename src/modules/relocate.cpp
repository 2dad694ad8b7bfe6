// Moving user folders, app data and games to another drive: the module and
// its two actions. The scan and the move are not part of this build yet
// (unbuilt.cpp answers for them); what the history says of a move is.
#include "core/text.h"
#include "modules/features.h"
#include "modules/registry.h"

namespace modules {
namespace {

ActionOutcome move(const core::Context& ctx, jobs::Job& job, const Env& env,
                   const std::vector<Item>& passed, const ActionRequest& req, const ItemCheck&) {
    auto target = req.Options.find("target");
    if (target == req.Options.end() || target->second.empty()) {
        return ActionOutcome{std::nullopt, core::Error::New("choose the drive to move to")};
    }
    return WithGuard(env, [&](fsx::Guard& guard) {
        return RelocateFolder(ctx, job, guard, passed.front(), target->second);
    });
}

ActionOutcome moveBack(const core::Context& ctx, jobs::Job& job, const Env& env,
                       const std::vector<Item>& passed, const ActionRequest&, const ItemCheck&) {
    return WithGuard(env, [&](fsx::Guard& guard) {
        return RelocateFolder(ctx, job, guard, passed.front(), "");
    });
}

constexpr const char* kMoveOne = "move one folder at a time";

const bool registered =
    RegisterModule({
        .ID = "relocate",
        .Title = "Move folders",
        .Scan = ScanRelocate,
        .Summary = [](const ActionDone& done) -> std::optional<std::string> {
            return "Move folders \u2014 " + core::Join(done.Result.Messages, " ");
        },
    }) &&
    RegisterAction({.Name = "move", .OneAtATime = kMoveOne, .Run = move}) &&
    RegisterAction({.Name = "move-back", .OneAtATime = kMoveOne, .Run = moveBack});

}  // namespace
}  // namespace modules
