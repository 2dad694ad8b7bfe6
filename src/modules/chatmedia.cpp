// The module "chatmedia": three sources walked with level limits, one item
// per non-empty file, largest first and capped.
#include "modules/chatmedia.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/names.h"
#include "modules/registry.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"

namespace modules {

namespace {

// These names do more than label: they start the category, go into the "app" meta value and are
// the keys of the totals, which the end of the scan looks up by the same constants.
constexpr const char* kWhatsApp = "WhatsApp";
constexpr const char* kTelegram = "Telegram";
constexpr int kAppLevels = 8;
// Counts the file's own level: in Downloads, "a\b\c\x.jpg" is on level 4 and is found, while a
// file one folder deeper is not.
constexpr int kPersonalLevels = 4;

// Built once, on the first call. The keys must be lower case and start with the dot, because
// chatKind looks up the lower-cased extension in that form.
const std::map<std::string, std::string, std::less<>>& chatKinds() {
    static const std::map<std::string, std::string, std::less<>> kinds = [] {
        std::map<std::string, std::string, std::less<>> m;
        for (const char* e : {".jpg", ".jpeg", ".png", ".webp", ".gif", ".heic"}) m[e] = "photos";
        for (const char* e : {".mp4", ".mkv", ".mov", ".3gp", ".avi", ".webm"}) m[e] = "videos";
        for (const char* e : {".opus", ".ogg", ".mp3", ".m4a", ".aac", ".wav", ".oga"}) {
            m[e] = "voice and audio";
        }
        return m;
    }();
    return kinds;
}

// One place files are taken from.
struct chatSource {
    std::string app;
    std::string group;
    std::string note;
};

// One instance has to serve the whole scan, since seen and totals carry over from one source to
// the next.
struct chatScan {
    const core::Context& ctx;
    jobs::Job& job;
    Report& report;
    // Normalised paths already taken, so that a file reachable from two sources is listed once.
    std::set<std::string> seen;
    // Bytes per app, counted as files are taken and therefore before the list is cut to the cap.
    std::map<std::string, int64_t> totals;

    // Adds one file as an item. Its size and time come from the walk entry, so the file is not
    // opened.
    void take(const chatSource& src, const fsx::Entry& e) {
        if (e.Info.Size <= 0) return;
        // The first source to reach a file decides its app, group and note; later sources pass
        // over it.
        if (!seen.insert(fsx::Norm(e.Path)).second) return;
        Item it;
        it.ID = ItemID(kChatMediaModule, e.Path, "");
        it.Module = kChatMediaModule;
        const std::string kind = chatKind(e.Name);
        it.Category = src.app + " " + kind;
        it.Group = src.group;
        it.Title = e.Name;
        it.Path = e.Path;
        it.Size = e.Info.Size;
        it.Files = 1;
        it.Modified = e.Info.ModTime;
        it.Note = src.note;
        it.Risk = kRiskReview;
        it.Actions = {"delete"};
        it.Recycle = true;
        it.Meta = {{"app", src.app}, {"kind", kind}};
        // Only photos carry the preview mark; the other kinds have no such key.
        if (kind == "photos") it.Meta["preview"] = "1";
        totals[src.app] += it.Size;
        report.Items.push_back(std::move(it));
    }

    // Files down to level levels below root (its own entries are level 1);
    // savedOnly keeps only names WhatsApp gives to saved media.
    core::Status walk(const std::string& root, int levels, const chatSource& src, bool savedOnly) {
        fsx::WalkOptions opts;
        opts.Progress = &job.Prog;
        auto visit = [&](const fsx::Entry& e) {
            // Returning true for a folder keeps the walk out of it. With a limit of 4, a folder on
            // level 4 is not entered, because its files would be on level 5.
            if (e.IsDir) return e.Depth >= levels;
            if (!savedOnly || isChatSavedName(e.Name)) take(src, e);
            return false;
        };
        (void)fsx::Walk(ctx, root, opts, visit);
        // The result of the walk itself is dropped, so a folder that cannot be read does not end
        // the scan. Cancellation is asked of the context instead and is the only error passed on.
        if (auto err = ctx.Err()) return std::unexpected(*err);
        return core::Ok();
    }
};

}  // namespace

bool isChatSavedName(std::string_view name) {
    return chatSavedName(name);
}

// "IMG.JPG" gives "photos" because the extension is lower-cased first; an unknown or missing
// extension gives "documents".
std::string chatKind(std::string_view name) {
    auto kind = chatKinds().find(core::ToLower(core::ExtName(name)));
    return kind == chatKinds().end() ? "documents" : kind->second;
}

// Gives an empty list when the Packages folder cannot be read, and the scan then simply goes on
// with the next source.
std::vector<std::string> whatsAppTransferDirs() {
    std::vector<std::string> out;
    const std::string packages = core::JoinPath(platform::LocalAppData(), "Packages");
    auto entries = platform::ReadDir(packages);
    if (!entries) return out;
    for (const auto& e : *entries) {
        // The name is searched for "whatsapp" anywhere and in any case, because package folder
        // names have text around the app's name.
        if (!e.IsDir || core::ToLower(e.Name).find("whatsapp") == std::string::npos) continue;
        const std::string pkg = core::JoinPath(packages, e.Name);
        // Both places are tested in each package, and one package can contribute both.
        for (const char* rel : {"LocalState\\shared\\transfers", "LocalState\\transfers"}) {
            std::string dir = core::JoinPath(pkg, rel);
            if (fsx::IsDir(dir)) out.push_back(std::move(dir));
        }
    }
    return out;
}

// The order of the sources matters. Telegram's folder lies inside Downloads, so a file there with
// a WhatsApp-style name would be labelled as WhatsApp's if the personal folders were walked first.
core::Result<Report> ScanChatMedia(const core::Context& ctx, jobs::Job& job, const Env&) {
    Report report;
    report.Module = kChatMediaModule;
    chatScan scan{ctx, job, report, {}, {}};

    const chatSource kept{kWhatsApp, "Kept by WhatsApp for Windows",
                          "A copy WhatsApp keeps on this PC. The chat stays; WhatsApp downloads "
                          "the file again if your phone still has it."};
    for (const auto& dir : whatsAppTransferDirs()) {
        job.SetPhase("Looking in WhatsApp");
        if (auto st = scan.walk(dir, kAppLevels, kept, false); !st) {
            return std::unexpected(st.error());
        }
    }

    const std::string telegram =
        core::JoinPath(platform::KnownFolder("Downloads"), "Telegram Desktop");
    if (fsx::IsDir(telegram)) {
        job.SetPhase("Looking in Telegram");
        const chatSource saved{kTelegram, "Saved by Telegram Desktop",
                               "Saved from Telegram. The chat stays, and you can download the "
                               "file again from Telegram."};
        // The false takes each non-empty file whatever its name, since the folder itself tells
        // where the files came from. The personal folders below pass true, because there only the
        // name shows it.
        if (auto st = scan.walk(telegram, kAppLevels, saved, false); !st) {
            return std::unexpected(st.error());
        }
    }

    for (const char* name : {"Downloads", "Pictures", "Videos", "Documents", "Desktop"}) {
        const std::string folder = platform::KnownFolder(name);
        if (folder.empty() || !fsx::IsDir(folder)) continue;
        job.SetPhase("Looking in " + folder);
        const chatSource personal{kWhatsApp, std::string("Saved from WhatsApp into ") + name,
                                  "You saved this from WhatsApp. Removing it here does not "
                                  "remove it from the chat."};
        if (auto st = scan.walk(folder, kPersonalLevels, personal, true); !st) {
            return std::unexpected(st.error());
        }
    }

    // Sorting must come before the cut, or the cap would drop files by source and not by size.
    // Files of equal size stay in the order they were found.
    std::stable_sort(report.Items.begin(), report.Items.end(),
                     [](const Item& a, const Item& b) { return a.Size > b.Size; });
    // With 5200 files found, the 200 smallest are dropped and the warning says so; exactly 5000
    // are shown without one.
    if (report.Items.size() > kChatMediaCap) {
        report.Warnings.push_back("Showing the " + std::to_string(kChatMediaCap) +
                                  " largest files. Scan again after cleaning to see the rest.");
        report.Items.resize(kChatMediaCap);
    }
    for (const char* app : {kWhatsApp, kTelegram}) {
        // The totals still include files that the cap removed, so they can exceed the sum of the
        // listed items. An app without files gets no row.
        if (scan.totals[app] > 0) report.Info.push_back({app, human(scan.totals[app]), ""});
    }
    report.Finish();
    return report;
}

namespace {

const bool registered = RegisterModule({.ID = std::string(kChatMediaModule),
                                        .Title = "WhatsApp & Telegram files",
                                        .Scan = ScanChatMedia});

}  // namespace

}  // namespace modules
