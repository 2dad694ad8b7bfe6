// Moving user folders, app data and games to another drive: the module, its
// scan of the six user folders and the move of one of them, and its two
// actions. App data and games are in relocate_apps.cpp and
// relocate_steam.cpp; the transfer all moves share in relocate_transfer.cpp.
#include "modules/relocate.h"

#include <algorithm>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/registry.h"
#include "platform/filefacts.h"
#include "platform/paths.h"

namespace modules {
namespace {

// Whether the folder lies where Velmarind would put it: its default place,
// or the moved place on its own drive.
bool relocTargetOK(std::string_view name, std::string_view path) {
    // With a home folder called "me", D:\Users\me\Music passes: its drive is D:\, and RelocDest
    // builds the same path from that. D:\Music matches neither place.
    const std::string key = fsx::Norm(path);
    return key == fsx::Norm(relocDefault(name)) ||
           key == fsx::Norm(RelocDest(name, relocDriveOf(path)));
}

bool relocInOneDrive(std::string_view path) {
    for (const auto& root : platform::OneDriveRoots()) {
        if (fsx::Within(path, root)) return true;
    }
    // Falls back on the name for a OneDrive folder that is not among the reported roots. It looks
    // for the start of a folder name in any letter case, so "D:\OneDrive - Work\Music" matches,
    // and so does "D:\OneDriveOld\Music"; such a folder is then protected, not offered.
    return core::ToLower(path).find("\\onedrive") != std::string::npos;
}

Item folderItem(std::string_view name, const std::string& place, const fsx::DirSizeResult& size,
                const std::string& offered) {
    Item it;
    it.ID = ItemID(kRelocateModule, place, "");
    it.Module = std::string(kRelocateModule);
    it.Category = "folder";
    it.Title = std::string(name);
    it.Path = place;
    it.IsDir = true;
    it.Size = size.Size;
    it.Files = size.Files;
    it.Meta["drive"] = relocDriveOf(place);
    it.Meta["default"] = relocDefault(name);
    // The offered roots travel with the item as one text, such as "D:\|E:\", which
    // relocateUserFolder splits again to check the chosen target. The separator must stay the same
    // in both places.
    it.Meta["targets"] = offered;
    return it;
}

void placeFolder(Report& rep, Item it) {
    const std::string name = it.Title;
    // OneDrive is tested first, so a synced folder is protected even when its path would also pass
    // as a place of ours.
    if (relocInOneDrive(it.Path)) {
        it.Risk = std::string(kRiskProtected);
        it.Note = "Kept in sync by OneDrive. Change it in OneDrive \u203a Settings \u203a Backup.";
        rep.Protected.push_back(std::move(it));
    } else if (relocTargetOK(name, it.Path)) {
        it.Risk = std::string(kRiskReview);
        // In its default place a folder gets no "move-back", which relocateUserFolder would refuse
        // anyway.
        if (fsx::Norm(it.Path) == fsx::Norm(relocDefault(name))) {
            it.Actions = {"move"};
        } else {
            it.Actions = {"move", "move-back"};
            it.Note = "Moved by Velmarind. It can go back to " + relocDefault(name) + ".";
        }
        rep.Items.push_back(std::move(it));
    } else {
        it.Risk = std::string(kRiskProtected);
        it.Note =
            "This folder was moved by hand or by another tool. Move it back in Windows (folder "
            "Properties \u203a Location) first.";
        rep.Protected.push_back(std::move(it));
    }
}

// The move of one of the six user folders.
ActionOutcome relocateUserFolder(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                                 const Item& item, std::string_view target) {
    // Ends the move with an error and no result. It is used up to a failed switch; once the switch
    // has succeeded, a result is returned in every case.
    auto refuse = [](std::string text) {
        return ActionOutcome{std::nullopt, core::Error::New(text)};
    };
    const auto& names = RelocFolders();
    const std::string& name = item.Title;
    // The title is used below to build the destination and to tell Windows which folder to change,
    // so it must be one of the six names.
    if (item.Module != kRelocateModule ||
        std::find(names.begin(), names.end(), name) == names.end()) {
        return refuse("only the six user folders can be moved");
    }
    // Windows is asked again because the item comes from an earlier scan. Moving a path that is no
    // longer the user folder would switch the wrong place.
    const std::string now = platform::KnownFolder(name);
    if (now.empty() || fsx::Norm(now) != fsx::Norm(item.Path)) {
        return refuse(
            "the folder is not where it was when the list was made. Refresh and try again");
    }
    ActionResult res;
    res.Action = "move";
    std::string dest;
    if (!target.empty()) {
        auto it = item.Meta.find("targets");
        auto offered = core::Split(it == item.Meta.end() ? "" : it->second, "|");
        if (auto st = relocDestUsable(target, item.Size, relocDriveOf(item.Path), offered); !st) {
            return ActionOutcome{std::nullopt, st.error()};
        }
        dest = RelocDest(name, target);
    } else {
        res.Action = "move-back";
        dest = relocDefault(name);
        if (fsx::Norm(item.Path) == fsx::Norm(dest)) {
            return refuse("the folder is already in its default place");
        }
    }
    // Tested both ways round, since with either nesting the tree being copied and the tree being
    // written would overlap.
    if (fsx::Within(dest, item.Path) || fsx::Within(item.Path, dest)) {
        return refuse("the new place is inside the old one");
    }
    // Three outcomes: an error when the place cannot be looked at, a refusal when something is
    // there, and going on when it is absent or an empty real folder.
    auto taken = relocDestTaken(dest);
    if (!taken) return ActionOutcome{std::nullopt, taken.error()};
    if (*taken) {
        return refuse(
            core::Format("%s already exists and is not empty. Rename or empty it "
                         "first; Velmarind never merges or overwrites",
                         dest.c_str()));
    }
    // The first step that writes to the disk; the refusals above leave both places untouched.
    auto x = relocTransfer(ctx, job, guard, name, item.Path, dest);
    if (!x) return ActionOutcome{std::nullopt, x.error()};

    job.SetPhase("Telling Windows the new place");
    // The switch comes before any removal, so Windows points at a complete set of files
    // throughout. If it fails, relocSwitch has already rolled the copy back, which is what the
    // message tells the user.
    if (auto st = relocSwitch(*x, [&] { return platform::SetKnownFolder(name, dest); }); !st) {
        return refuse(core::Format("%s. The copy was removed and %s is unchanged",
                                   st.error().Message().c_str(), name.c_str()));
    }
    // Done before the first old copy goes, so the guard already counts the folder now in use as
    // critical during the removal.
    guard.AddCritical(dest);

    job.SetPhase("Removing the old copies");
    // Files that could not be removed do not fail the move: they are noted in the result, and
    // relocLeftNote turns them into text for the message.
    relocRemoveOriginal(ctx, guard, item.Path, x->inv, res, x->dirs);
    // The record ends only after the removal, so a move cut off while old copies are going is
    // still found at the next start.
    x->journal->End();
    // One folder counts as one item however many files it held; the file count goes into the
    // detail.
    res.Items = 1;
    res.Paths = {item.Path};
    res.Messages = {core::Format("%s now lives at %s.", name.c_str(), dest.c_str()) +
                    relocLeftNote(res, item.Path)};
    res.Detail["files"] = static_cast<int64_t>(x->inv.size());
    // A cancel that arrives after the switch cannot undo it, so the result is returned together
    // with the context's error.
    return ActionOutcome{std::move(res), ctx.Err()};
}

ActionOutcome move(const core::Context& ctx, jobs::Job& job, const Env& env,
                   const std::vector<Item>& passed, const ActionRequest& req, const ItemCheck&) {
    // A missing drive has to be caught here, because RelocateFolder takes an empty target as the
    // request to move back to the default place.
    auto target = req.Options.find("target");
    if (target == req.Options.end() || target->second.empty()) {
        return ActionOutcome{std::nullopt, core::Error::New("choose the drive to move to")};
    }
    return WithGuard(env, [&](fsx::Guard& guard) {
        // The list holds exactly one item, because both actions are registered with OneAtATime.
        return RelocateFolder(ctx, job, guard, passed.front(), target->second);
    });
}

ActionOutcome moveBack(const core::Context& ctx, jobs::Job& job, const Env& env,
                       const std::vector<Item>& passed, const ActionRequest&, const ItemCheck&) {
    return WithGuard(env, [&](fsx::Guard& guard) {
        return RelocateFolder(ctx, job, guard, passed.front(), "");
    });
}

// This text is also the setting: being non-empty, it makes the executor insist on a single item.
constexpr const char* kMoveOne = "move one folder at a time";

const bool registered =
    RegisterModule({
        .ID = "relocate",
        .Title = "Move folders",
        .Scan = ScanRelocate,
        .Summary = [](const ActionDone& done) -> std::optional<std::string> {
            // Gives, for example, "Move folders — Music now lives at D:\Users\me\Music." The two
            // actions set no summary of their own, so this one stands for both.
            return "Move folders \u2014 " + core::Join(done.Result.Messages, " ");
        },
    }) &&
    RegisterAction({.Name = "move", .OneAtATime = kMoveOne, .Run = move}) &&
    RegisterAction({.Name = "move-back", .OneAtATime = kMoveOne, .Run = moveBack});

}  // namespace

core::Result<Report> ScanRelocate(const core::Context& ctx, jobs::Job& job, const Env&) {
    Report rep;
    rep.Module = std::string(kRelocateModule);
    const auto targets = relocTargets();
    // The drives are used twice: in full in the report's extra data, and as bare roots for each
    // item's "targets".
    std::vector<std::string> offered;
    core::Json list = core::Json::array();
    for (const auto& t : targets) {
        offered.push_back(t.Root);
        list.push_back(ToJson(t));
    }
    rep.Extra = core::Json{{"targets", std::move(list)}};
    const std::string joined = core::Join(offered, "|");
    for (const auto& name : RelocFolders()) {
        // A cancelled scan gives an error, not a partial report. The check is repeated after the
        // loop to catch a cancel during the last folder, whose size may then be incomplete.
        if (auto err = ctx.Err()) return core::Fail(*err);
        const std::string place = platform::KnownFolder(name);
        if (place.empty() || !fsx::IsDir(place)) continue;
        job.SetPhase("Measuring " + name);
        // A measuring error leaves what was counted standing.
        auto size = fsx::DirSize(ctx, place, &job.Prog);
        placeFolder(rep, folderItem(name, place, size, joined));
    }
    if (auto err = ctx.Err()) return core::Fail(*err);
    scanRelocApps(ctx, job, rep, offered);
    if (auto err = ctx.Err()) return core::Fail(*err);
    // Comes last, once the app and game items have been added too.
    rep.Finish();
    return rep;
}

ActionOutcome RelocateFolder(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                             const Item& item, std::string_view target) {
    // folderItem sets no "kind", so user folders fall through to the last call. An item of an
    // unknown kind lands there as well and is refused unless its module and title fit.
    auto kind = item.Meta.find("kind");
    if (kind != item.Meta.end() && kind->second == "env") {
        return RelocateApp(ctx, job, guard, item, target);
    }
    if (kind != item.Meta.end() && kind->second == "steam") {
        return RelocateSteamGame(ctx, job, guard, item, target);
    }
    return relocateUserFolder(ctx, job, guard, item, target);
}

}  // namespace modules
