// Moving big app-data folders that their tools find through a per-user
// environment value (local model stores, the Hugging Face cache, Android
// emulator images) to another drive and back, with the shared transfer.
#include <algorithm>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/relocate.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace modules {
namespace {

// Each app is a table row with its environment value, default folder, layout at the destination
// and the programs that may hold its files open. The scan works out where the folder is now,
// measures it and stores what a later move needs as plain strings in the item's Meta. The move
// reads those strings back, checks them against the present state, copies, points the environment
// value at the copy and removes the original last, so a failure before that step leaves the old
// folder in place.
constexpr int64_t kAppMin = 100ll * 1024 * 1024;

// Default asks for the home folder at each call instead of fixing it here. Dest with an empty
// target gives the bare relative part, which the scan stores as "sub"; with E:\Big the ollama row
// gives E:\Big\Ollama\models.
relocApp row(std::string key, std::string title, std::string env, std::string home, std::string rel,
             std::vector<std::string> procs, std::string note) {
    relocApp r;
    r.Key = std::move(key);
    r.Title = std::move(title);
    r.Env = std::move(env);
    r.Default = [home = std::move(home)] { return core::JoinPath(platform::Home(), home); };
    r.Dest = [rel = std::move(rel)](std::string_view target) {
        return target.empty() ? rel : core::JoinPath(target, rel);
    };
    r.Procs = std::move(procs);
    r.Note = std::move(note);
    return r;
}

// The pointer leads into the static table of relocApps, so it stays valid for the rest of the run;
// an unknown or empty key gives null.
const relocApp* findApp(std::string_view key) {
    for (const auto& r : relocApps()) {
        if (r.Key == key) return &r;
    }
    return nullptr;
}

// A missing key reads as empty text, so an item without an "app" entry ends in the "unknown app
// folder" refusal.
std::string meta(const Item& item, const std::string& key) {
    auto it = item.Meta.find(key);
    return it == item.Meta.end() ? std::string() : it->second;
}

ActionOutcome refuse(std::string text) {
    return ActionOutcome{std::nullopt, core::Error::New(std::move(text))};
}

}  // namespace

const std::vector<relocApp>& relocApps() {
    // Built once, on the first call. The keys travel in the item's Meta and come back through
    // findApp, and RelocateApp compares "avd" by name, so a renamed key must change there too.
    static const std::vector<relocApp> rows = {
        row("ollama", "Ollama models", "OLLAMA_MODELS", ".ollama\\models", "Ollama\\models",
            {"ollama.exe", "ollama app.exe", "ollama_llama_server.exe"},
            "Quit Ollama first (tray icon \u203a Quit). New models download to the new place "
            "too."),
        row("huggingface", "Hugging Face cache", "HF_HOME", ".cache\\huggingface", "HuggingFace",
            {"python.exe", "lmstudio.exe", "LM Studio.exe"},
            "Close Python apps and LM Studio first. Tools that read HF_HOME find the models in "
            "the new place."),
        row("avd", "Android emulators (AVD)", "ANDROID_AVD_HOME", ".android\\avd", "Android\\avd",
            {"qemu-system-x86_64.exe", "emulator.exe", "studio64.exe"},
            "Close Android Studio and any running emulator first."),
    };
    return rows;
}

namespace {

std::string envValue(const relocApp& r) {
    return core::TrimSpace(platform::UserEnv(r.Env));
}

}  // namespace

// An unset value gives the default folder and a full path gives itself, cleaned. Any other value
// gives nothing: a relative path would depend on the folder of the program reading it. The scan
// skips such an app, while the move refuses and shows the value.
std::optional<std::string> relocAppCurrent(const relocApp& r) {
    std::string v = envValue(r);
    if (v.empty()) return r.Default();
    if (!core::IsAbsPath(v)) return std::nullopt;
    return core::CleanPath(v);
}

void scanRelocApps(const core::Context& ctx, jobs::Job& job, Report& report,
                   const std::vector<std::string>& offered) {
    const auto procs = platform::Processes();
    const std::string joined = core::Join(offered, "|");
    for (const auto& r : relocApps()) {
        // Cancelling here also skips the Steam scan; items already added stay in the report.
        if (ctx.Err()) return;
        const auto current = relocAppCurrent(r);
        if (!current || !fsx::IsDir(*current)) continue;
        const std::string& cur = *current;
        job.SetPhase("Measuring " + r.Title);
        auto size = fsx::DirSize(ctx, cur, &job.Prog);
        if (size.Size < kAppMin) continue;
        Item it;
        it.ID = ItemID(kRelocateModule, cur, r.Key);
        it.Module = std::string(kRelocateModule);
        it.Category = "app";
        it.Title = r.Title;
        it.Path = cur;
        it.IsDir = true;
        it.Size = size.Size;
        it.Files = size.Files;
        it.Risk = std::string(kRiskReview);
        it.Actions = {"move"};
        if (fsx::Norm(cur) != fsx::Norm(r.Default())) it.Actions.push_back("move-back");
        it.Note = r.Note;
        it.Meta["kind"] = "env";
        it.Meta["drive"] = relocDriveOf(cur);
        it.Meta["app"] = r.Key;
        // The offered targets travel as one string; "|" cannot occur in a Windows file name, so
        // RelocateApp can split them apart again.
        it.Meta["targets"] = joined;
        it.Meta["default"] = r.Default();
        it.Meta["sub"] = r.Dest("");
        if (auto running = platform::ProcessRunning(procs, r.Procs); !running.empty()) {
            it.Meta["running"] = running.front().Name;
        }
        report.Items.push_back(std::move(it));
    }
    scanSteamGames(ctx, job, report, offered, procs);
}

// An empty target means moving back to the default folder. The list may be old by now, so place,
// running programs and destination are checked again before anything is copied.
ActionOutcome RelocateApp(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                          const Item& item, std::string_view target) {
    const relocApp* r = findApp(meta(item, "app"));
    if (!r) return refuse("unknown app folder");
    const std::string source = item.Path;
    const auto current = relocAppCurrent(*r);
    if (!current) {
        return refuse(
            core::Format("%s is set to %s, which is not a full path; set it to a full "
                         "folder path first",
                         r->Env.c_str(), envValue(*r).c_str()));
    }
    if (fsx::Norm(*current) != fsx::Norm(source)) {
        return refuse(
            "the folder is not where it was when the list was made. Refresh and try again");
    }
    if (auto running = platform::ProcessRunning(platform::Processes(), r->Procs);
        !running.empty()) {
        return refuse(core::Format("%s is running (%s). Close it and try again", r->Title.c_str(),
                                   running.front().Name.c_str()));
    }
    ActionResult res;
    res.Action = "move";
    std::string dest;
    if (!target.empty()) {
        auto offered = core::Split(meta(item, "targets"), "|");
        // Moving back skips this check, since the default folder need not be among the offered
        // targets.
        if (auto st = relocDestUsable(target, item.Size, relocDriveOf(source), offered); !st) {
            return ActionOutcome{std::nullopt, st.error()};
        }
        dest = r->Dest(target);
    } else {
        res.Action = "move-back";
        dest = r->Default();
    }
    // Tested both ways round: a destination inside the source would be removed along with the
    // original.
    if (fsx::Within(dest, source) || fsx::Within(source, dest)) {
        return refuse("the new place is the same folder or inside it");
    }
    // A destination that cannot be looked at is left to the transfer.
    if (auto taken = relocDestTaken(dest); taken && *taken) {
        return refuse(
            core::Format("%s already exists and is not empty. Velmarind never merges or overwrites",
                         dest.c_str()));
    }
    auto x = relocTransfer(ctx, job, guard, r->Title, source, dest);
    if (!x) return ActionOutcome{std::nullopt, x.error()};

    job.SetPhase("Telling " + r->Title + " the new place");
    // These .ini files name their device folders by full path. The copied ones are changed before
    // the switch and the originals stay as they were, so a failure here can still be rolled back.
    if (r->Key == "avd") {
        if (auto st = avdRewriteInis(dest, source); !st) {
            x->rollback();
            return refuse(core::Format("%s. The copy was removed; nothing changed",
                                       st.error().Message().c_str()));
        }
    }
    // Moving back stores an empty value, which relocAppCurrent reads as the default folder, the
    // same place as dest.
    const std::string value = target.empty() ? std::string() : dest;
    if (auto st = relocSwitch(*x, [&] { return platform::SetUserEnv(r->Env, value); }); !st) {
        return refuse(core::Format("could not set %s: %s. The copy was removed; nothing changed",
                                   r->Env.c_str(), st.error().Message().c_str()));
    }

    job.SetPhase("Removing the old copies");
    relocRemoveOriginal(ctx, guard, source, x->inv, res, x->dirs);
    // The record must outlast the removal: if the program ends in between, the next start finds it
    // and can say that old copies were left.
    x->journal->End();
    res.Items = 1;
    res.Paths = {source};
    res.Messages = {core::Format("%s now live at %s (%s=%s). Apps started from now on use the "
                                 "new place.",
                                 r->Title.c_str(), dest.c_str(), r->Env.c_str(),
                                 value.empty() ? "not set" : value.c_str()) +
                    relocLeftNote(res, source)};
    // A cancel during the removal comes back as an error beside the result, because the move
    // itself has already taken effect.
    return ActionOutcome{std::move(res), ctx.Err()};
}

core::Status avdRewriteInis(std::string_view newDir, std::string_view oldDir) {
    auto entries = platform::ReadDir(newDir);
    if (!entries) return core::Fail(entries.error());
    const std::string old = core::CleanPath(oldDir);
    for (const auto& e : *entries) {
        if (e.IsDir || platform::IsReparse(&e) || !core::HasSuffixFold(e.Name, ".ini")) continue;
        const std::string path = core::JoinPath(newDir, e.Name);
        auto text = core::ReadFile(path);
        if (!text) return core::Fail(text.error());
        auto lines = core::Split(*text, "\n");
        for (auto& line : lines) {
            // Carriage returns go here and the lines are joined with a bare line feed below, so a
            // CRLF file comes out with LF endings.
            if (line.ends_with('\r')) line.pop_back();
            if (!line.starts_with("path=")) continue;
            const std::string at = core::CleanPath(core::ReplaceAll(line.substr(5), "/", "\\"));
            // The separator after the old folder must match too, or C:\avd2\a would pass as lying
            // in C:\avd. The length test comes first so that the index stays in range.
            if (at.size() <= old.size() || at[old.size()] != '\\' ||
                !core::EqualFold(at.substr(0, old.size()), old)) {
                continue;
            }
            // With old C:\avd and newDir E:\Android\avd, the line path=C:\avd\Pixel.avd leaves
            // Pixel.avd here and becomes path=E:\Android\avd\Pixel.avd.
            const std::string rel = at.substr(old.size() + 1);
            if (rel.starts_with("..")) continue;
            line = "path=" + core::JoinPath(newDir, rel);
        }
        if (auto st = core::WriteFile(path, core::Join(lines, "\n")); !st) return st;
    }
    return core::Ok();
}

}  // namespace modules
