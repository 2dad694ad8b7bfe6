// Moving installed Steam games between the libraries Steam already knows:
// the game folder goes with the shared transfer, then its manifest follows,
// and Steam finds the game where its manifest lies.
#include <algorithm>
#include <set>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/relocate.h"
#include "modules/steamfiles.h"
#include "platform/bigfile.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/remove.h"

namespace modules {
namespace {

// Steam libraries are gathered from Steam's own library lists, and the game manifests in them
// become report items when the game is big enough. A move copies the game folder into another
// listed library, then copies the manifest as the switch to the new place, and then removes the
// old folder and the old manifest. The order matters because Steam goes by the manifest: the new
// one appears once the game is there to be found. The scan passes its findings to the move through
// the item's Meta, and the move checks them again before copying.
constexpr int64_t kGameMin = 200ll * 1024 * 1024;
// Steam's own small files; anything bigger is not one of them.
constexpr int64_t kSteamFileMax = 4ll * 1024 * 1024;

std::string meta(const Item& item, const std::string& key) {
    auto it = item.Meta.find(key);
    return it == item.Meta.end() ? std::string() : it->second;
}

ActionOutcome refuse(std::string text) {
    return ActionOutcome{std::nullopt, core::Error::New(std::move(text))};
}

// A small file of Steam's, read whole; nothing when missing, unreadable,
// a link or too big.
std::optional<std::string> readSteamFile(const std::string& path) {
    // Lstat looks at the entry itself, so a link is seen as a link and not as the file it leads
    // to. The size is tested before the read, which keeps a huge file out of memory.
    auto info = platform::Lstat(path);
    if (!info || info->IsDir || platform::IsReparse(&*info) || info->Size > kSteamFileMax) {
        return std::nullopt;
    }
    auto text = core::ReadFile(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::string commonOf(std::string_view library) {
    return core::JoinPath({library, "steamapps", "common"});
}

// Whether path is a folder directly inside the library's steamapps\common.
bool directGameFolder(std::string_view library, std::string_view path) {
    const std::string common = fsx::Norm(commonOf(library));
    const std::string key = fsx::Norm(path);
    // For the library D:\Lib, D:\Lib\steamapps\common\Foo passes, while common itself and
    // common\Foo\bin do not. This keeps a move from taking the whole common folder or just a part
    // of a game.
    return key != common && fsx::Norm(core::DirName(key)) == common;
}

// The scan passes the process list it was given; the move takes a fresh one, since Steam may have
// been started in between.
bool steamRunning(const std::vector<platform::Process>& procs) {
    return !platform::ProcessRunning(procs, {"steam.exe"}).empty();
}

}  // namespace

// Looks in the two usual install folders and in the one named by VELMARIND_STEAM_ROOT, when set. A
// candidate without a readable libraryfolders.vdf adds nothing, even if it has a steamapps folder.
std::vector<std::string> steamLibraries() {
    const std::string sys = platform::SystemDrive();
    std::vector<std::string> candidates = {core::JoinPath({sys, "Program Files (x86)", "Steam"}),
                                           core::JoinPath({sys, "Program Files", "Steam"})};
    if (std::string extra = platform::UserEnv("VELMARIND_STEAM_ROOT"); !extra.empty()) {
        candidates.push_back(extra);
    }
    std::vector<std::string> gathered;
    for (const auto& cand : candidates) {
        std::optional<std::string> vdf;
        // The first copy that can be read wins; the one in steamapps is tried when config has
        // none.
        for (const char* at : {"config", "steamapps"}) {
            vdf = readSteamFile(core::JoinPath({cand, at, "libraryfolders.vdf"}));
            if (vdf) break;
        }
        if (!vdf) continue;
        for (const auto& p : steamLibraryPaths(*vdf)) {
            // The file writes each backslash twice, so D:\\Games in its text becomes D:\Games
            // here.
            gathered.push_back(core::CleanPath(core::ReplaceAll(p, "\\\\", "\\")));
        }
        // The Steam folder is itself a library, added here in case the list leaves it out; a
        // repeat is dropped below.
        if (fsx::IsDir(core::JoinPath(cand, "steamapps"))) gathered.push_back(cand);
    }
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& p : gathered) {
        if (!fsx::IsDir(core::JoinPath(p, "steamapps"))) continue;
        // Duplicates are found by their Norm form, but the path is kept as first gathered, so the
        // spelling from the library list comes before that of the candidate folder.
        if (!seen.insert(fsx::Norm(p)).second) continue;
        kept.push_back(p);
    }
    // Sorting makes the order independent of which candidate named a library first.
    std::sort(kept.begin(), kept.end());
    return kept;
}

// A library or manifest that cannot be read is passed over without an error, so one bad entry does
// not hide the other games.
std::vector<steamGame> steamGames(const std::vector<std::string>& libraries) {
    std::vector<steamGame> games;
    for (const auto& lib : libraries) {
        const std::string apps = core::JoinPath(lib, "steamapps");
        auto entries = platform::ReadDir(apps);
        if (!entries) continue;
        std::sort(entries->begin(), entries->end(),
                  [](const auto& a, const auto& b) { return a.Name < b.Name; });
        for (const auto& e : *entries) {
            if (e.IsDir || !e.Name.starts_with("appmanifest_") || !e.Name.ends_with(".acf")) {
                continue;
            }
            const std::string manifest = core::JoinPath(apps, e.Name);
            auto text = readSteamFile(manifest);
            if (!text) continue;
            auto m = steamReadManifest(*text);
            // The install folder name is text from a file and becomes part of a path that is later
            // moved and removed, so it is checked alone here and again as a full path below.
            if (m.AppID.empty() || !steamInstallDirOK(m.InstallDir)) continue;
            const std::string path = core::JoinPath(commonOf(lib), m.InstallDir);
            if (!directGameFolder(lib, path) || !fsx::IsDir(path)) continue;
            games.push_back(steamGame{m.AppID, m.Name, m.InstallDir, m.Size, lib, manifest, path});
        }
    }
    return games;
}

void scanSteamGames(const core::Context& ctx, jobs::Job& job, Report& report,
                    const std::vector<std::string>& offered,
                    const std::vector<platform::Process>& procs) {
    const auto libs = steamLibraries();
    if (libs.empty()) return;
    const auto games = steamGames(libs);
    if (games.empty()) return;
    job.SetPhase("Looking at Steam games");
    const bool running = steamRunning(procs);
    const std::string joinedLibs = core::Join(libs, "|");
    const std::string joinedTargets = core::Join(offered, "|");
    for (const auto& g : games) {
        if (ctx.Err()) return;
        int64_t size = g.Size;
        // The size in the manifest saves walking the game folder; a zero there says nothing
        // useful, so the folder is measured instead.
        if (size == 0) size = fsx::DirSize(ctx, g.Path, &job.Prog).Size;
        if (size < kGameMin) continue;
        Item it;
        it.ID = ItemID(kRelocateModule, g.Path, "steam");
        it.Module = std::string(kRelocateModule);
        it.Category = "app";
        it.Title = g.Name + " (Steam)";
        it.Path = g.Path;
        it.IsDir = true;
        it.Size = size;
        it.Meta["kind"] = "steam";
        it.Meta["drive"] = relocDriveOf(g.Path);
        it.Meta["appid"] = g.AppID;
        it.Meta["manifest"] = g.Manifest;
        it.Meta["library"] = g.Library;
        it.Meta["libraries"] = joinedLibs;
        it.Meta["targets"] = joinedTargets;
        // With one library there is nowhere to move to. The game is still shown, among the
        // protected items and without an action, so that the note can tell the user what to add.
        if (libs.size() < 2) {
            it.Risk = std::string(kRiskProtected);
            it.Note =
                "Add a second library in Steam \u203a Settings \u203a Storage \u203a Add Drive, "
                "then Velmarind can move games there.";
            report.Protected.push_back(std::move(it));
            continue;
        }
        it.Risk = std::string(kRiskReview);
        it.Actions = {"move"};
        it.Note =
            "Moves between the Steam libraries you already added (Steam \u203a Settings \u203a "
            "Storage). Close Steam first.";
        if (running) it.Meta["running"] = "steam.exe";
        report.Items.push_back(std::move(it));
    }
}

// Unlike an app folder, a game has no default place to return to, so an empty target is refused.
// The refusals up to the transfer happen before anything is written.
ActionOutcome RelocateSteamGame(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                                const Item& item, std::string_view target) {
    if (steamRunning(platform::Processes())) {
        return refuse("Steam is running. Exit Steam (tray icon \u203a Exit) and try again");
    }
    const auto libs = core::Split(meta(item, "libraries"), "|");
    const std::string key = fsx::Norm(target);
    const bool listed =
        !target.empty() && std::any_of(libs.begin(), libs.end(), [&](const auto& l) {
            // Splitting a missing list may leave an empty entry, which must not count as a
            // library.
            return !l.empty() && fsx::Norm(l) == key;
        });
    // The list dates from the scan, so a library that has since lost its steamapps folder, such as
    // one on an unplugged drive, is refused here.
    if (!listed || !fsx::IsDir(core::JoinPath(target, "steamapps"))) {
        return refuse("choose a Steam library from the list");
    }
    const std::string library = meta(item, "library");
    if (key == fsx::Norm(library)) return refuse("the game is already in that library");
    const std::string manifest = meta(item, "manifest");
    // The game folder and its manifest must still be where a library keeps
    // them: a folder directly inside steamapps\common, the manifest beside.
    const bool inPlace =
        directGameFolder(library, item.Path) && fsx::IsDir(item.Path) && !manifest.empty() &&
        fsx::Norm(core::DirName(manifest)) == fsx::Norm(core::JoinPath(library, "steamapps")) &&
        fsx::Exists(manifest);
    if (!inPlace) {
        return refuse("the game is not where it was when the list was made. Refresh and try again");
    }
    // The folder keeps its name because the manifest is copied unchanged and finds the game by
    // that name under the new library's common folder.
    const std::string newGame = core::JoinPath(commonOf(target), core::BaseName(item.Path));
    // A destination that cannot be looked at counts as taken here, while RelocateApp leaves that
    // case to the transfer.
    if (auto taken = relocDestTaken(newGame); !taken || *taken) {
        return refuse(core::Format("%s already exists in that library. Remove it in Steam first",
                                   newGame.c_str()));
    }
    const std::string newManifest = core::JoinPath({target, "steamapps", core::BaseName(manifest)});
    // Checked before the long copy, so a leftover manifest is reported at once; copyFileExcl would
    // refuse it too, but after the whole game had been copied.
    if (fsx::Exists(newManifest)) {
        return refuse("that library already has this game's manifest. Remove it in Steam first");
    }
    auto x = relocTransfer(ctx, job, guard, item.Title, item.Path, newGame);
    if (!x) return ActionOutcome{std::nullopt, x.error()};

    job.SetPhase("Moving the Steam manifest");
    auto moveManifest = [&] {
        auto st = copyFileExcl(manifest, newManifest);
        // A manifest half written would show the game in both libraries;
        // one that was there already is not this move's.
        if (!st && !platform::IsAlreadyExists(st.error()) && fsx::Exists(newManifest)) {
            (void)relocRemoveFile(guard, newManifest);
        }
        return st;
    };
    if (auto st = relocSwitch(*x, moveManifest); !st) {
        return refuse(core::Format("could not copy the manifest: %s. Nothing changed",
                                   st.error().Message().c_str()));
    }

    ActionResult res;
    res.Action = "move";
    job.SetPhase("Removing the old copies");
    // Runs after the new manifest is in place, so a failure to place it leaves the old game folder
    // whole.
    relocRemoveOriginal(ctx, guard, item.Path, x->inv, res, x->dirs);
    // A guard refusal leaves the old manifest without a word; Steam then
    // lists the game in both libraries until it is removed there.
    if (guard.Check(manifest)) {
        // A failure is noted in the result and does not undo the move, as the game is already in
        // the new library.
        if (auto st = relocRemoveFile(guard, manifest); !st) res.fail(manifest, st.error());
    }
    // Closes and deletes the move's record. Until then Begin refuses another move, so this comes
    // after both old copies have been dealt with.
    x->journal->End();
    res.Items = 1;
    res.Paths = {item.Path, manifest};
    res.Messages = {core::Format("%s now lives in %s. Start Steam; it finds the game in the new "
                                 "library.",
                                 item.Title.c_str(), std::string(target).c_str()) +
                    relocLeftNote(res, item.Path)};
    return ActionOutcome{std::move(res), ctx.Err()};
}

// Creates dst as a new file and fails if there is one already. After a failed write the partial
// file stays, and removing it is up to the caller, as moveManifest does.
core::Status copyFileExcl(std::string_view src, std::string_view dst) {
    auto data = core::ReadFile(src);
    if (!data) return core::Fail(data.error());
    auto out = platform::BigFile::CreateNew(dst);
    if (!out) return core::Fail(out.error());
    constexpr size_t kBuffer = 4096;
    core::Status st = core::Ok();
    // The last block may be shorter: 10000 bytes go out as 4096, 4096 and 1808. An empty source
    // skips the loop and leaves an empty file. The first failed write ends the loop.
    for (size_t at = 0; st && at < data->size(); at += kBuffer) {
        st = out->Write(std::string_view(*data).substr(at, kBuffer));
    }
    if (st) st = out->Flush();
    // Closed even after a failure, so the handle is gone before the caller tries to remove the
    // file. A close error is reported when nothing failed earlier; otherwise the first error
    // stands.
    auto closed = out->Close();
    if (st && !closed) st = closed;
    return st;
}

}  // namespace modules
