// The module "devservers": option files, active data folders, stale copies
// of data folders and runaway logs.
#include "modules/devservers.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/names.h"
#include "modules/registry.h"
#include "platform/process.h"

namespace modules {

namespace {

// Finds live MySQL data folders through their option files, then reports three kinds of item: the
// live folders themselves, stale copies lying beside them, and oversized text logs. Option files
// lead to parsed settings, and those lead to guard protection, which must be in place before the
// sibling search and the log walk start, since both ask the guard what to leave alone. Apart from
// that guard state, a scan gathers its results in one report passed from step to step. The name
// and text tests near the end decide which folders and files become items, and the root cleaner
// keeps nested folders from being walked twice.
constexpr const char* kCategoryActive = "Active datadir (protected)";
constexpr const char* kCategoryStale = "Abandoned data folders";
constexpr const char* kCategoryLog = "Runaway logs";
constexpr const char* kProtectReason = "active MySQL datadir from ";
// 1,048,576 bytes, the unit by which the log threshold in the settings is multiplied.
constexpr int64_t kMiB = 1 << 20;

// Folders the option-file search never enters (besides names beginning
// with "data").
bool configSkipDir(std::string_view lowerName) {
    static const std::set<std::string, std::less<>> names = {
        "htdocs", "www",  "node_modules", "tmp",      "logs",         "phpmyadmin",  "php",
        "apache", "perl", "tomcat",       "sendmail", "filezillaftp", "mercurymail", "git"};
    // The argument must already be lower case. The prefix test also turns away names such as
    // "database" or "data-old", so an option file kept below one of them is not found.
    return names.contains(lowerName) || lowerName.starts_with("data");
}

// A folder of a database or message queue whose logs are data.
bool isDataLogDir(const std::string& dir) {
    // Names typical of log-structured stores, message queues and InnoDB. In such folders a ".log"
    // file can be a write-ahead log or a message segment, and emptying it would destroy records.
    static const std::vector<std::string> markers = {"*.index",    "*.timeindex", "CURRENT",
                                                     "MANIFEST-*", "*.ldb",       "*.sst",
                                                     "OPTIONS-*",  "*.binlog",    "ib_logfile*"};
    return hasAny(dir, markers);
}

bool looksLikeMySQLData(const std::string& dir) {
    // Used only to word the note of a stale item. It has no influence on whether the folder is
    // offered or preselected.
    static const std::vector<std::string> markers = {
        "ibdata1", "mysql", "aria_log_control", "ib_logfile0", "*.err", "auto.cnf", "mysql.ibd"};
    return hasAny(dir, markers);
}

// Returns a reference either to the caller's own vector or to a shared empty one. The optional
// must therefore outlive the result, so don't pass a temporary.
const std::vector<std::string>& orEmpty(const std::optional<std::vector<std::string>>& list) {
    static const std::vector<std::string> none;
    return list ? *list : none;
}

// The parsed option files that name an existing data folder, in order.
std::vector<MyIni> activeConfigs(const std::vector<std::string>& configs) {
    std::vector<MyIni> out;
    for (const auto& path : configs) {
        auto parsed = ParseMyIni(path);
        // An option file that can't be parsed is passed over, so it gives neither protection nor
        // an item, and the remaining files are still read.
        if (!parsed.Ini || parsed.Err) continue;
        if (!fsx::IsDir(parsed.Ini->Datadir)) continue;
        out.push_back(std::move(*parsed.Ini));
    }
    return out;
}

// The reason names the option file, for example "active MySQL datadir from
// C:\xampp\mysql\bin\my.ini", which tells where the protection came from.
void protect(const Env& env, const MyIni& ini) {
    env.Guard->Protect(ini.Datadir, std::string(kProtectReason) + ini.Path);
}

// Sets no actions, so the item only informs. The size isn't known here; ScanDevServers fills it in
// through sizeItem.
Item protectedItem(const MyIni& ini) {
    Item it;
    it.ID = ItemID(kDevServersModule, ini.Datadir, "protected");
    it.Module = kDevServersModule;
    it.Category = kCategoryActive;
    it.Title = ini.Datadir;
    it.Path = ini.Datadir;
    it.Risk = kRiskProtected;
    it.Note = ini.Default ? "default datadir (no datadir= in " + ini.Path + ")"
                          : "datadir from " + ini.Path;
    return it;
}

Item staleItem(const std::string& path, const std::string& name, const std::string& kind) {
    Item it;
    it.ID = ItemID(kDevServersModule, path, "stale");
    it.Module = kDevServersModule;
    it.Category = kCategoryStale;
    it.Title = name;
    it.Path = path;
    it.IsDir = true;
    it.Risk = kRiskReview;
    // Both kinds can be deleted, but only a strong name match is ticked in advance. A weak one
    // waits for the user's decision and gets an extra sentence in its note.
    it.Selected = kind == "strong";
    it.Actions = {"delete"};
    it.Recycle = true;
    it.Note = looksLikeMySQLData(path)
                  ? "Stale MySQL data directory (contains InnoDB/system files) — not "
                    "referenced by any my.ini"
                  : "Name matches a backup/corrupt pattern — not referenced by any my.ini";
    if (kind == "weak") it.Note += ". Dated name: review before deleting.";
    return it;
}

// Size and time come from the walk entry, so no separate measuring is needed. The known flag means
// the file was found from one of the stacks' own log folders; it alone decides between a
// preselected safe item and an unselected one to review.
Item logItem(const fsx::Entry& e, bool known) {
    Item it;
    it.ID = ItemID(kDevServersModule, e.Path, "log");
    it.Module = kDevServersModule;
    it.Category = kCategoryLog;
    it.Title = e.Name;
    it.Path = e.Path;
    it.Size = e.Info.Size;
    it.Files = 1;
    it.Modified = e.Info.ModTime;
    it.Risk = known ? kRiskSafe : kRiskReview;
    it.Selected = known;
    it.Actions = {"truncate", "delete"};
    it.Note = known ? "Truncate keeps the file so the app can keep logging"
                    : "Log file inside a project folder — check it isn't data before emptying it";
    return it;
}

// Stale copies beside the active data folders.
core::Status findStaleSiblings(const core::Context& ctx, jobs::Job& job, const Env& env,
                               const std::vector<MyIni>& active, Report& report) {
    std::set<std::string> seenParents;
    for (const auto& ini : active) {
        std::string parent = core::DirName(ini.Datadir);
        // Data folders that share a parent, such as "c:\mysql\data" and "c:\mysql\data2", would
        // otherwise have their siblings listed twice.
        if (!seenParents.insert(fsx::Norm(parent)).second) continue;
        auto entries = platform::ReadDir(parent);
        // A parent that can't be read costs only its own siblings, not the whole scan.
        if (!entries) continue;
        for (const auto& entry : *entries) {
            if (auto err = ctx.Err()) return std::unexpected(*err);
            if (!entry.IsDir) continue;
            std::string kind = StaleKind(entry.Name);
            if (kind.empty()) continue;
            std::string path = core::JoinPath(parent, entry.Name);
            // A live data folder can itself bear a name that looks stale. The guard filters it out
            // here, which works only because the caller has protected each active folder
            // beforehand.
            if (env.Guard->IsProtectedTree(path).overlaps || !fsx::IsDir(path)) continue;
            Item it = staleItem(path, entry.Name, kind);
            job.Prog.SetCurrent(path);
            sizeItem(ctx, &job, it);
            report.Items.push_back(std::move(it));
        }
    }
    return core::Ok();
}

// The stacks' own log folders, in order.
std::vector<std::string> stackLogRoots(const std::vector<std::string>& serverRoots) {
    static const std::array<const char*, 8> subs = {
        "htdocs", "www", "logs", "tmp", "apache\\logs", "php\\logs", "mysql\\logs", "tomcat\\logs"};
    std::vector<std::string> out;
    for (const auto& root : serverRoots) {
        for (const char* sub : subs) {
            std::string p = core::JoinPath(root, sub);
            if (fsx::IsDir(p)) out.push_back(p);
        }
        // Covers layouts with a folder per program and version, such as
        // "bin\apache\httpd-2.4\logs".
        for (auto& p : glob(core::JoinPath(root, "bin\\*\\*\\logs"))) out.push_back(std::move(p));
    }
    return out;
}

// Oversized text logs under the stacks' log folders and the
// project folders.
core::Status findRunawayLogs(const core::Context& ctx, jobs::Job& job, const Env& env,
                             Report& report) {
    const auto& s = env.Settings;
    std::vector<std::string> logRoots = stackLogRoots(orEmpty(s.ServerRoots));
    // Log folders go in ahead of project folders, so when the same folder is in both lists
    // dedupeRoots keeps the entry from the log list.
    std::vector<std::string> walkRoots = logRoots;
    for (const auto& p : orEmpty(s.ProjectRoots)) walkRoots.push_back(p);
    auto kept = dedupeRoots(ctx, walkRoots);
    if (!kept) return core::Fail(kept.error());
    walkRoots = std::move(*kept);

    // A setting of 100 gives 104,857,600 bytes. A file of exactly that size already counts as
    // oversized, because only smaller ones are turned away below.
    const int64_t threshold = s.LogThresholdMB * kMiB;
    // Looking for store markers means searching the folder, so the answer is remembered and a
    // folder with many large logs is searched once.
    std::map<std::string, bool> dataDirs;  // folder key -> holds data logs
    std::set<std::string> taken;
    fsx::WalkOptions opts;
    opts.MaxDepth = 12;
    opts.SkipNames = logSkipDirs();
    opts.Progress = &job.Prog;

    for (const auto& root : walkRoots) {
        // Settled once for each walk root. A project folder inside a log folder has already been
        // dropped as nested, so its files count as known. A project folder that encloses a log
        // folder replaces it as the root, and files found from there are left for review.
        bool known = std::any_of(logRoots.begin(), logRoots.end(),
                                 [&](const std::string& lr) { return fsx::Within(root, lr); });
        auto visit = [&](const fsx::Entry& e) {
            // Returning true for a folder keeps the walk out of it, so logs inside a live data
            // folder are never considered. For files the return value is false in each case.
            if (e.IsDir) return env.Guard->IsProtectedTree(e.Path).overlaps;
            // The cheap tests on size and name come first. Only files that pass them cause a
            // folder search and then a read of the file's first bytes.
            if (e.Info.Size < threshold || !isLogName(e.Name) || isNumericLogName(e.Name))
                return false;
            std::string dir = core::DirName(e.Path);
            auto [slot, fresh] = dataDirs.try_emplace(fsx::Norm(dir), false);
            if (fresh) slot->second = isDataLogDir(dir);
            if (slot->second || !looksLikeText(e.Path)) return false;
            if (!taken.insert(fsx::Norm(e.Path)).second) return false;
            report.Items.push_back(logItem(e, known));
            return false;
        };
        // Unlike in FindConfigs, a failed or cancelled walk is handed on and makes the whole scan
        // fail.
        if (auto st = fsx::Walk(ctx, root, opts, visit); !st) return st;
    }
    return core::Ok();
}

core::Json configsJson(const std::vector<MyIni>& active) {
    // Without active configurations the value is JSON null, not an empty array, and readers of the
    // report must accept both forms.
    if (active.empty()) return nullptr;
    core::Json list = core::Json::array();
    for (const auto& ini : active) list.push_back(ToJson(ini));
    return list;
}

}  // namespace

const std::set<std::string, std::less<>>& logSkipDirs() {
    static const std::set<std::string, std::less<>> names = {
        "node_modules",     ".git", "vendor",  ".svn",        ".idea",
        "bower_components", ".vs",  ".gradle", "$recycle.bin"};
    return names;
}

std::vector<std::string> FindConfigs(const core::Context& ctx,
                                     const std::vector<std::string>& roots,
                                     fsx::Progress* progress) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    fsx::WalkOptions opts;
    opts.MaxDepth = 5;
    // May be null; ProtectActiveDatadirs searches without reporting progress.
    opts.Progress = progress;
    for (const auto& root : roots) {
        // A failed or cancelled walk just ends early.
        (void)fsx::Walk(ctx, root, opts, [&](const fsx::Entry& e) {
            std::string name = core::ToLower(e.Name);
            // True stops the descent into this folder. Nothing below it is visited, however
            // promising its contents.
            if (e.IsDir) return configSkipDir(name);
            if ((name == "my.ini" || name == "my.cnf") && seen.insert(fsx::Norm(e.Path)).second)
                out.push_back(e.Path);
            return false;
        });
    }
    return out;
}

// Two option files that name the same folder both protect it, and the folder then appears twice in
// the result. ScanDevServers removes such repeats for its own list.
std::vector<std::string> ProtectActiveDatadirs(const core::Context& ctx, const Env& env) {
    std::vector<std::string> out;
    for (const auto& ini :
         activeConfigs(FindConfigs(ctx, orEmpty(env.Settings.ServerRoots), nullptr))) {
        protect(env, ini);
        out.push_back(ini.Datadir);
    }
    return out;
}

std::string StaleKind(std::string_view name) {
    // Plain "data" in any letter case is the normal name of a live folder, so it is ruled out
    // before the patterns are tried. A name that fits both a strong and a weak pattern comes out
    // as strong.
    if (core::EqualFold(name, "data")) return "";
    if (staleStrongName(name) || staleOldPrefixName(name)) return "strong";
    if (staleWeakName(name)) return "weak";
    return "";
}

bool isLogName(std::string_view name) {
    static const std::set<std::string, std::less<>> exact = {"debug_log", "error_log", "access_log",
                                                             "php_errorlog", "php_error_log"};
    std::string n = core::ToLower(name);
    // "error.log", the rotated "error.log.1" and "slow_log" all match. "catalog" doesn't, since
    // "log" must follow a dot or an underscore unless the whole name is in the exact list.
    return exact.contains(n) || n.ends_with(".log") || n.find(".log.") != std::string::npos ||
           n.ends_with("_log");
}

bool looksLikeText(std::string_view path) {
    std::ifstream in(core::PathFromUtf8(path), std::ios::binary);
    if (!in) return false;
    std::array<char, 4096> buf{};
    in.read(buf.data(), buf.size());
    // A file shorter than the buffer puts the stream in a failed state, yet the count of bytes
    // read is still right, so the count is used and not the stream state.
    const auto n = size_t(in.gcount());
    if (n == 0) return false;
    size_t control = 0;
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(buf[i]);
        // One zero byte is enough to reject the file, which also turns away UTF-16 text with Latin
        // letters.
        if (c == 0) return false;
        // Tab, line feed, vertical tab, form feed and carriage return (9 to 13) are normal in text
        // and not counted. Bytes from 128 up aren't counted either, so UTF-8 passes.
        if (c <= 8 || (c >= 14 && c <= 31)) ++control;
    }
    // In a full buffer of 4096 bytes, 204 control bytes pass (4080 < 4096) and 205 fail (4100).
    return control * 20 < n;
}

namespace {

// Key order in which a separator comes before every other character, so a
// root's descendants follow it directly ("c:\a", "c:\a\x", "c:\a b").
bool keyBefore(const std::string& a, const std::string& b) {
    // In plain byte order a space (32) sorts before a backslash (92), which would put "c:\a b"
    // between "c:\a" and "c:\a\x" and hide the nesting. The unsigned cast keeps bytes above 127
    // from ranking below the separator.
    auto rank = [](char c) { return c == '\\' ? 0 : static_cast<unsigned char>(c) + 1; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return rank(x) < rank(y); });
}

}  // namespace

core::Result<std::vector<std::string>> dedupeRoots(const core::Context& ctx,
                                                   const std::vector<std::string>& roots) {
    // Must not change once sorting starts: the order refers to it by index, and a pointer to the
    // last kept key points into it.
    std::vector<std::string> keys;
    keys.reserve(roots.size());
    for (const auto& r : roots) {
        if (auto err = ctx.Err()) return core::Fail(*err);
        keys.push_back(fsx::Norm(r));
    }
    // In key order (equal keys in input order) a root is dropped when it
    // equals or lies inside the last root kept: that one is the only
    // candidate, since everything inside a root comes right after it.
    std::vector<size_t> order(roots.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keyBefore(keys[a], keys[b]); });
    std::vector<bool> keep(roots.size(), false);
    const std::string* last = nullptr;
    for (size_t i : order) {
        // For "c:\a\x", "c:\a b" and "c:\a" the sorted order is "c:\a", "c:\a\x", "c:\a b". The
        // second falls inside the first and is dropped, the third is kept, and the result lists
        // "c:\a b" before "c:\a" as in the input.
        if (last && fsx::keyWithin(keys[i], *last)) continue;
        keep[i] = true;
        last = &keys[i];
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < roots.size(); ++i) {
        if (!keep[i]) continue;
        if (auto err = ctx.Err()) return core::Fail(*err);
        // The disk is asked last, and only about roots that survived the nesting test.
        if (fsx::IsDir(roots[i])) out.push_back(roots[i]);
    }
    return out;
}

core::Result<Report> ScanDevServers(const core::Context& ctx, jobs::Job& job, const Env& env) {
    Report report;
    report.Module = kDevServersModule;
    const std::vector<std::string> serverRoots = orEmpty(env.Settings.ServerRoots);

    job.SetPhase("Detecting MySQL / MariaDB installations");
    std::vector<std::string> configs = FindConfigs(ctx, serverRoots, &job.Prog);
    if (serverRoots.empty())
        report.Warnings.push_back(
            "No XAMPP / Laragon / WAMP / MySQL folders found. Add install folders in Settings.");
    // FindConfigs hides a cancellation and returns what it has so far. Going on with a partial
    // list could leave a live folder unprotected and offer it as stale.
    if (auto err = ctx.Err()) return std::unexpected(*err);

    std::vector<MyIni> active;
    std::set<std::string> seen;
    for (auto& ini : activeConfigs(configs)) {
        // When several option files name one folder, the first supplies the path shown in its
        // note, and the folder is measured once.
        if (!seen.insert(fsx::Norm(ini.Datadir)).second) continue;
        // Has to come before the move on the next line, which empties the entry.
        protect(env, ini);
        active.push_back(std::move(ini));
    }

    auto servers = platform::ProcessRunning(env.Procs, {"mysqld.exe", "mariadbd.exe", "mysqld"});
    if (!servers.empty())
        report.Info.push_back(
            {"Database server", "running (PID " + std::to_string(servers.front().PID) + ")", "ok"});
    report.Info.push_back({"Option files found", std::to_string(configs.size()), ""});

    job.SetPhase("Measuring protected datadirs");
    for (const auto& ini : active) {
        Item it = protectedItem(ini);
        sizeItem(ctx, &job, it);
        report.Protected.push_back(std::move(it));
    }

    job.SetPhase("Looking for abandoned / corrupt data folders");
    if (auto st = findStaleSiblings(ctx, job, env, active, report); !st)
        return std::unexpected(st.error());

    job.SetPhase("Scanning for runaway log files");
    if (auto st = findRunawayLogs(ctx, job, env, report); !st) return std::unexpected(st.error());

    report.Extra = core::Json::object();
    report.Extra["configs"] = configsJson(active);
    report.Finish();
    return report;
}

namespace {

// Its scan reads the database servers' own folders, so it protects nothing
// first.
const bool registered = RegisterModule({.ID = std::string(kDevServersModule),
                                        .Title = std::string(kDevServersTitle),
                                        .Scan = ScanDevServers,
                                        .ProtectDatadirs = false});

}  // namespace

}  // namespace modules
