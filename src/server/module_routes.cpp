// The module routes: scans as jobs, the kept reports, job polling, actions on
// the items of the latest report, and the feature jobs beside them
// (duplicates, folder compression, installer diagnostics, app packages). The
// finish hook that writes the action history lives here too.
#include <algorithm>
#include <set>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/devservers.h"
#include "platform/fileinfo.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "server/server.h"
#include "settings/settings.h"

namespace server {
namespace {

const core::Error& errNothingToDo() {
    static const core::Error e =
        core::Error::New("nothing to do \u2014 items must come from the latest preview scan");
    return e;
}
const core::Error& errNoSuchJob() {
    static const core::Error e = core::Error::New("no such job");
    return e;
}
const core::Error& errNotInDiagnostics() {
    static const core::Error e = core::Error::New("process is not in the latest diagnostics");
    return e;
}

// The shell's normal window.
constexpr int kShowNormal = 1;

// The fixes that open a page: a settings page or the help page on turning
// on virtualization in the computer's firmware.
const std::map<std::string, std::string, std::less<>>& fixPages() {
    static const std::map<std::string, std::string, std::less<>> pages = {
        {"open-apps", "ms-settings:appsfeatures"},
        {"open-devmode", "ms-settings:developers"},
        {"open-storage", "ms-settings:storagesense"},
        {"open-firmware-help",
         "https://support.microsoft.com/windows/"
         "enable-virtualization-on-windows-c5578302-6e43-4b4b-a449-8ced115f58e1"},
    };
    return pages;
}

// The largest picture the preview route serves.
constexpr int64_t kMaxPreview = 40LL << 20;

struct ModuleBody {
    std::string Module;
};
core::Status FromJson(const core::Json& j, ModuleBody& b) {
    return core::ReadMember(j, "module", b.Module);
}

struct IDBody {
    std::string ID;
};
core::Status FromJson(const core::Json& j, IDBody& b) {
    return core::ReadMember(j, "id", b.ID);
}

struct DupBody {
    std::vector<std::string> Roots;
    int64_t MinSizeKB = 0;
};
core::Status FromJson(const core::Json& j, DupBody& b) {
    if (auto st = core::ReadMember(j, "roots", b.Roots); !st) return st;
    return core::ReadMember(j, "minSizeKB", b.MinSizeKB);
}

struct PathBody {
    std::string Path;
};
core::Status FromJson(const core::Json& j, PathBody& b) {
    return core::ReadMember(j, "path", b.Path);
}

struct CompressBody {
    std::string Path;
    std::string Algo;
    bool Decompress = false;
};
core::Status FromJson(const core::Json& j, CompressBody& b) {
    if (auto st = core::ReadMember(j, "path", b.Path); !st) return st;
    if (auto st = core::ReadMember(j, "algo", b.Algo); !st) return st;
    return core::ReadMember(j, "decompress", b.Decompress);
}

struct FixBody {
    std::string Fix;
    int64_t PID = 0;
};
core::Status FromJson(const core::Json& j, FixBody& b) {
    if (auto st = core::ReadMember(j, "fix", b.Fix); !st) return st;
    return core::ReadMember(j, "pid", b.PID);
}

struct MsixInstallBody {
    std::string Path;
    bool Desktop = false;
    bool StartMenu = false;
};
core::Status FromJson(const core::Json& j, MsixInstallBody& b) {
    if (auto st = core::ReadMember(j, "path", b.Path); !st) return st;
    if (auto st = core::ReadMember(j, "desktop", b.Desktop); !st) return st;
    return core::ReadMember(j, "startMenu", b.StartMenu);
}

core::Json jobReply(const std::shared_ptr<jobs::Job>& job) {
    return core::Json{{"jobId", job->ID}};
}

// The counts a scan job reports: taken from the report as the scan returned it.
core::Json scanSummary(const modules::Report& r) {
    return core::Json{{"items", static_cast<int64_t>(r.Items.size())}, {"total", r.Total}};
}

std::string contentTypeOf(std::string_view name, std::string_view head) {
    static const std::map<std::string, std::string, std::less<>> types = {
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},
        {".gif", "image/gif"},  {".bmp", "image/bmp"},   {".webp", "image/webp"},
    };
    if (auto it = types.find(core::ToLower(core::ExtName(name))); it != types.end()) {
        return it->second;
    }
    if (head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (head.starts_with("\x89PNG")) return "image/png";
    if (head.starts_with("GIF8")) return "image/gif";
    return "application/octet-stream";
}

}  // namespace

// ---- tables ----

const std::map<std::string, modules::Scanner, std::less<>>& scanners() {
    static const std::map<std::string, modules::Scanner, std::less<>> table = {
        {std::string(modules::kDevServersModule), modules::ScanDevServers},
        {"dumps", modules::ScanDumps},
        {"devcaches", modules::ScanDevCaches},
        {"browsers", modules::ScanBrowsers},
        {"system", modules::ScanSystem},
        {"junk", modules::ScanJunk},
        {"apps", modules::ScanApps},
        {"aimodels", modules::ScanAIModels},
        {"appcache", modules::ScanAppCaches},
        {"cloud", modules::ScanCloud},
        {"relocate", modules::ScanRelocate},
        {"screenshots", modules::ScanScreenshots},
        {"chatmedia", modules::ScanChatMedia},
        {"leftovers", modules::ScanLeftovers},
        {"similar", modules::ScanSimilar},
    };
    return table;
}

const std::map<std::string, std::string, std::less<>>& moduleTitles() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"devservers", "Dev servers & databases"},
        {"dumps", "SQL dumps"},
        {"devcaches", "Build & emulator caches"},
        {"browsers", "Browser caches"},
        {"system", "System residuals"},
        {"space", "Space explorer"},
        {"compress", "LZX compressor"},
        {"msix", "Installer fallback"},
        {"junk", "Clean up"},
        {"apps", "Apps"},
        {"duplicates", "Duplicates"},
        {"aimodels", "AI models"},
        {"appcache", "App caches"},
        {"media", "Compress media"},
        {"cloud", "Cloud cleanup"},
        {"library", "Library"},
        {"relocate", "Move folders"},
        {"screenshots", "Screenshots"},
        {"chatmedia", "WhatsApp & Telegram files"},
        {"leftovers", "Leftovers of removed apps"},
        {"similar", "Similar photos"},
    };
    return table;
}

std::string moduleTitle(std::string_view module) {
    const auto& t = moduleTitles();
    auto it = t.find(module);
    return it == t.end() ? std::string() : it->second;
}

const std::map<std::string, std::string, std::less<>>& winExtraTitles() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"hibernate-off", "Hibernation turned off"},
        {"hibernate-reduce", "Hibernation file reduced"},
        {"restore-trim", "Older restore points removed"},
        {"winsxs-cleanup", "Old Windows update components cleaned up"},
    };
    return table;
}

std::string plural(int64_t n, std::string_view word) {
    if (n == 1) return "1 " + std::string(word);
    if (word.ends_with("y")) {
        return std::to_string(n) + " " + std::string(word.substr(0, word.size() - 1)) + "ies";
    }
    return std::to_string(n) + " " + std::string(word) + "s";
}

core::Json resultJson(const std::any& result) {
    if (!result.has_value()) return nullptr;
    if (auto* j = std::any_cast<core::Json>(&result)) return *j;
    if (auto* r = std::any_cast<std::optional<modules::ActionResult>>(&result)) {
        return *r ? modules::ToJson(**r) : core::Json(nullptr);
    }
    if (auto* r = std::any_cast<std::optional<modules::CompressResult>>(&result)) {
        return *r ? modules::ToJson(**r) : core::Json(nullptr);
    }
    if (auto* r = std::any_cast<std::optional<modules::InstallResult>>(&result)) {
        return *r ? modules::ToJson(**r) : core::Json(nullptr);
    }
    if (auto* a = std::any_cast<modules::CompressAnalysis>(&result)) return modules::ToJson(*a);
    if (auto* c = std::any_cast<std::vector<modules::Check>>(&result)) {
        core::Json out = core::Json::object();
        core::PutList(out, "list", *c, core::EmptyAs::Null);
        return out["list"];
    }
    return nullptr;
}

// ---- the kept reports ----

void Server::storeReport(const std::string& module, modules::Report report) {
    modules::Report replaced;  // freed after the lock is given back
    std::lock_guard lock(mu);
    modules::Report& kept = reports[module];
    replaced = std::move(kept);
    kept = std::move(report);
}

void Server::dropItems(const std::string& module, const std::string& action,
                       const std::vector<std::string>& paths) {
    if (action == "winold-cleanmgr") return;
    std::set<std::string> keys;
    for (const auto& p : paths) keys.insert(fsx::Norm(p));
    std::lock_guard lock(mu);
    auto it = reports.find(module);
    if (it == reports.end()) return;
    auto& items = it->second.Items;
    std::erase_if(items, [&](const modules::Item& i) {
        if (keys.contains(fsx::Norm(i.Path))) return true;
        return action == "empty-recycle" && i.Path == "::RecycleBin";
    });
}

void Server::applyChanges(const std::string& module, const modules::ActionResult& result) {
    std::lock_guard lock(mu);
    auto it = reports.find(module);
    if (it == reports.end()) return;
    modules::Report& rep = it->second;
    if (!result.Removed.empty()) {
        std::set<std::string> removed(result.Removed.begin(), result.Removed.end());
        std::erase_if(rep.Items, [&](const modules::Item& i) { return removed.contains(i.ID); });
    }
    std::vector<modules::Item> items = modules::CloneItems(result.Added);
    for (auto& i : rep.Items) items.push_back(std::move(i));
    rep.Items = std::move(items);
    if (module == "duplicates") modules::PruneDuplicates(rep);
}

// ---- the history hook ----

void Server::recordHistory(jobs::Job& job, const std::any& result,
                           const std::optional<core::Error>& err) {
    const std::string& kind = job.Kind;
    if (!kind.starts_with("action:") && kind != "compress" && kind != "msix-install" &&
        kind != "undo:purge") {
        return;
    }
    settings::Entry e;
    e.Time = core::SystemClock().Now();
    e.Module = kind;
    e.Action = job.Title;
    e.Summary = job.Title;
    if (auto parts = core::Split(kind, ":"); parts.size() == 3) {
        e.Module = parts[1];
        e.Action = parts[2];
    }

    if (auto* inst = std::any_cast<std::optional<modules::InstallResult>>(&result)) {
        if (!*inst) return;
        const auto& r = **inst;
        e.Module = "msix";
        e.Action = "install";
        e.Items = r.Files;
        e.Paths = {r.Dir};
        e.Summary = "Installed " + r.Info.DisplayName + " to " + r.Dir;
    } else if (auto* comp = std::any_cast<std::optional<modules::CompressResult>>(&result)) {
        if (!*comp) return;
        const auto& r = **comp;
        e.Module = "compress";
        e.Action = "compress";
        e.Items = r.Compressed;
        e.Freed = r.Saved;
        e.Paths = {r.Folder};
        e.Summary = core::Format("LZX compressor \u2014 %s: %lld files, %s saved (%.1f to 1)",
                                 r.Folder.c_str(), static_cast<long long>(r.Compressed),
                                 modules::human(r.Saved).c_str(), r.Ratio);
    } else if (auto* act = std::any_cast<std::optional<modules::ActionResult>>(&result)) {
        if (!*act) return;
        const auto& r = **act;
        e.Items = r.Items;
        e.Freed = r.Freed;
        e.Skipped = static_cast<int64_t>(r.Failed.size()) + r.Skipped;
        e.Paths = r.Paths;
        e.Undo = r.Undo;
        e.Summary = moduleTitle(e.Module) + " \u2014 " + plural(r.Items, "item") + ", " +
                    modules::human(r.Freed) + " freed";
        if (kind == "undo:purge") {
            e.Module = "undo";
            e.Action = "purge";
            e.Summary = "Undo \u2014 held files removed, " + modules::human(r.Freed) + " freed";
        }
        if (e.Module == "duplicates") {
            e.Summary = "Duplicates \u2014 " + plural(r.Items, "copy") + " removed, " +
                        modules::human(r.Freed) + " freed";
        }
        if (auto it = winExtraTitles().find(e.Action); it != winExtraTitles().end()) {
            e.Summary = it->second;
            if (r.Freed > 0) e.Summary += " \u2014 " + modules::human(r.Freed) + " freed";
        }
        if (e.Action == "uninstall") e.Summary = "Apps \u2014 " + core::Join(r.Messages, " ");
        if (e.Module == "relocate") {
            e.Summary = "Move folders \u2014 " + core::Join(r.Messages, " ");
        }
        if (r.Freed == 0 && e.Action == "winold-cleanmgr") {
            e.Summary = moduleTitle(e.Module) + " \u2014 started elevated cleanup";
        }
    } else if (!err) {
        return;
    }

    if (err) {
        // The job manager calls the job cancelled when its context ended; a
        // body that stops for that reason returns the context's error.
        bool cancelled = err->Is(core::ErrCanceled()) || err->Is(core::ErrDeadlineExceeded());
        e.Summary += std::string(" (") + (cancelled ? jobs::kCancelled : jobs::kFailed) + ": " +
                     err->Message() + ")";
    }
    settings::AddHistory(std::move(e));
}

// ---- routes ----

void Server::moduleRoutes(const APIFunc& api, Router& router) {
    api("/api/scan", [this](Response&, const Request& r) { return hScan(r); });
    api("/api/report", [this](Response&, const Request& r) { return hReport(r); });
    api("/api/job", [this](Response&, const Request& r) { return hJob(r); });
    api("/api/job/cancel", [this](Response&, const Request& r) { return hCancel(r); });
    api("/api/action", [this](Response&, const Request& r) { return hAction(r); });
    api("/api/duplicates/scan", [this](Response&, const Request& r) { return hDupScan(r); });
    api("/api/compress/analyze",
        [this](Response&, const Request& r) { return hCompressAnalyze(r); });
    api("/api/compress/run", [this](Response&, const Request& r) { return hCompressRun(r); });
    api("/api/diagnostics", [this](Response&, const Request&) { return hDiagnostics(); });
    api("/api/fix", [this](Response&, const Request& r) { return hFix(r); });
    api("/api/msix/inspect", [this](Response&, const Request& r) { return hMsixInspect(r); });
    api("/api/msix/install", [this](Response&, const Request& r) { return hMsixInstall(r); });
    api("/api/similar/thumb", [this](Response&, const Request& r) { return hSimilarThumb(r); });
    readOnlyAPI().insert("/api/similar/thumb");
    router.Handle("/api/preview",
                  tokenChecked([this](Response& w, const Request& r) { hPreview(w, r); }));
}

core::Result<core::Json> Server::hScan(const Request& r) {
    ModuleBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    auto it = scanners().find(b.Module);
    if (it == scanners().end()) return core::Fail("unknown module " + core::Quote(b.Module));
    modules::Scanner scan = it->second;
    std::string module = b.Module;
    // A module that is already being scanned answers with that scan's job.
    auto job = jobs_->StartOnce("scan:" + module, "Scanning " + moduleTitle(module),
                                [this, scan, module](const core::Context& ctx, jobs::Job& j) {
                                    modules::Env e = env();
                                    if (module != modules::kDevServersModule)
                                        protectDatadirs(ctx, e);
                                    auto rep = scan(ctx, j, e);
                                    if (!rep) return jobs::Outcome(rep.error());
                                    core::Json summary = scanSummary(*rep);
                                    storeReport(module, std::move(*rep));
                                    return jobs::Outcome(std::any(std::move(summary)));
                                });
    return jobReply(job);
}

core::Result<core::Json> Server::hReport(const Request& r) {
    std::string module = r.QueryValue("module");
    modules::Report copy;
    {
        // Deep-copied while the lock is held, since actions change the kept
        // report; written out after it is given back, which takes far longer.
        std::lock_guard lock(mu);
        auto it = reports.find(module);
        if (it == reports.end()) return core::Json{{"module", module}, {"empty", true}};
        it->second.Finish();
        copy = it->second;
    }
    return modules::ToJson(copy);
}

core::Result<core::Json> Server::hJob(const Request& r) {
    auto job = jobs_->Get(r.QueryValue("id"));
    if (!job) return core::Fail(errNoSuchJob());
    jobs::View v = job->Snapshot(r.QueryValue("log") == "1");
    core::Json out = core::Json::object();
    out["job"] = v.ToJson();
    if (v.State != jobs::kRunning) out["result"] = resultJson(job->Result());
    return out;
}

core::Result<core::Json> Server::hCancel(const Request& r) {
    IDBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    return core::Json{{"ok", jobs_->Cancel(b.ID)}};
}

core::Result<core::Json> Server::hAction(const Request& r) {
    modules::ActionRequest req;
    if (auto st = decode(r, req); !st) return core::Fail(st.error());
    // The job keeps only the ids that matched, in the report's order; it
    // takes the items when its turn comes.
    std::vector<std::string> ids;
    {
        std::lock_guard lock(mu);
        if (auto it = reports.find(req.Module); it != reports.end()) {
            std::set<std::string> wanted(req.IDs.begin(), req.IDs.end());
            for (const auto& item : it->second.Items) {
                if (wanted.erase(item.ID)) ids.push_back(item.ID);
            }
        }
    }
    if (ids.empty()) return core::Fail(errNothingToDo());
    std::string title = core::Format("%s: %s %d item(s)", moduleTitle(req.Module).c_str(),
                                     req.Action.c_str(), static_cast<int>(ids.size()));
    req.IDs = std::move(ids);
    std::string kind = "action:" + req.Module + ":" + req.Action;
    auto job = jobs_->Start(
        std::move(kind), std::move(title),
        [this, req = std::move(req)](const core::Context& ctx, jobs::Job& j) {
            auto release = exclusive(ctx, j);
            if (!release) return jobs::Outcome(release.error());
            SlotRelease slot(std::move(*release));
            auto chosen = chosenItems(req.Module, req.IDs);
            if (chosen.Items.empty()) {
                return jobs::Outcome(std::any(std::optional<modules::ActionResult>()),
                                     errNothingToDo());
            }
            modules::Env e = env();
            e.ReportItems = std::move(chosen.All);
            protectDatadirs(ctx, e);
            modules::ActionOutcome out = modules::Execute(ctx, j, e, chosen.Items, req);
            if (out.Result) {
                // A bin-emptying request whose every item was refused emptied
                // nothing: the bin's item stays.
                bool emptiedNothing =
                    req.Action == "empty-recycle" && out.Result->Items == 0 && !out.Err;
                dropItems(req.Module, emptiedNothing ? std::string() : req.Action,
                          out.Result->Paths);
                applyChanges(req.Module, *out.Result);
            }
            return jobs::Outcome(std::any(out.Result), out.Err);
        });
    return jobReply(job);
}

Server::ChosenItems Server::chosenItems(const std::string& module,
                                        const std::vector<std::string>& ids) {
    // The ids are matched and the items copied under one hold of the lock,
    // so a scan that lands meanwhile can never mix two reports: the keep-one
    // checks must judge the report the chosen items came from.
    ChosenItems out;
    std::set<std::string> wanted(ids.begin(), ids.end());
    std::lock_guard lock(mu);
    auto it = reports.find(module);
    if (it == reports.end()) return out;
    for (const auto& item : it->second.Items) {
        if (wanted.contains(item.ID)) out.Items.push_back(item);
    }
    if (!out.Items.empty()) out.All = modules::CloneItems(it->second.Items);
    return out;
}

core::Result<core::Json> Server::hDupScan(const Request& r) {
    DupBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    if (auto st = settings::CheckRoots("roots", b.Roots); !st) return core::Fail(st.error());
    std::vector<std::string> roots;
    for (const auto& root : b.Roots) {
        if (core::IsAbsPath(root) && fsx::IsDir(root)) roots.push_back(root);
    }
    int64_t minKB = b.MinSizeKB;
    // As for every module: a second request while one runs gets its job.
    auto job = jobs_->StartOnce("scan:duplicates", "Finding duplicates",
                                [this, roots, minKB](const core::Context& ctx, jobs::Job& j) {
                                    modules::Env e = env();
                                    protectDatadirs(ctx, e);
                                    int64_t minSize =
                                        (minKB > 0 ? minKB : e.Settings.DupMinSizeKB) * 1024;
                                    auto rep = modules::ScanDuplicates(ctx, j, e, roots, minSize);
                                    if (!rep) return jobs::Outcome(rep.error());
                                    core::Json summary = scanSummary(*rep);
                                    storeReport("duplicates", std::move(*rep));
                                    return jobs::Outcome(std::any(std::move(summary)));
                                });
    return jobReply(job);
}

void Server::hPreview(Response& w, const Request& r) {
    std::string id = r.QueryValue("id");
    std::string path;
    {
        std::lock_guard lock(mu);
        if (auto it = reports.find("duplicates"); it != reports.end()) {
            for (const auto& item : it->second.Items) {
                auto m = item.Meta.find("preview");
                if (item.ID == id && m != item.Meta.end() && m->second.starts_with("1")) {
                    path = item.Path;
                    break;
                }
            }
        }
    }
    auto notFound = [&w] { writePlain(w, 404, "404 page not found"); };
    if (path.empty()) return notFound();
    auto info = platform::Stat(path);
    if (!info || info->IsDir || info->Size > kMaxPreview) return notFound();
    auto data = core::ReadFile(path);
    if (!data || static_cast<int64_t>(data->size()) > kMaxPreview) return notFound();
    w.status = 200;
    w.Set("Cache-Control", "private, max-age=600");
    w.Set("Content-Type",
          contentTypeOf(core::BaseName(path), std::string_view(*data).substr(0, 16)));
    w.body = std::move(*data);
}

core::Result<core::Json> Server::hCompressAnalyze(const Request& r) {
    PathBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    auto job = jobs_->Start("compress-analyze", "Analysing " + b.Path,
                            [this, path = b.Path](const core::Context& ctx, jobs::Job& j) {
                                modules::Env e = env();
                                protectDatadirs(ctx, e);
                                auto a = modules::AnalyzeCompression(ctx, j, e, path);
                                if (!a) return jobs::Outcome(a.error());
                                return jobs::Outcome(std::any(std::move(*a)));
                            });
    return jobReply(job);
}

core::Result<core::Json> Server::hCompressRun(const Request& r) {
    CompressBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    std::string title = (b.Decompress ? "Decompressing " : "Compressing ") + b.Path;
    auto job = jobs_->Start("compress", title, [this, b](const core::Context& ctx, jobs::Job& j) {
        auto release = exclusive(ctx, j);
        if (!release) return jobs::Outcome(release.error());
        SlotRelease slot(std::move(*release));
        modules::Env e = env();
        protectDatadirs(ctx, e);
        auto out = modules::RunCompression(ctx, j, e, b.Path, b.Algo, b.Decompress);
        return jobs::Outcome(std::any(out.Result), out.Err);
    });
    return jobReply(job);
}

core::Result<core::Json> Server::hDiagnostics() {
    auto job = jobs_->Start("diagnostics", "Installer diagnostics",
                            [this](const core::Context& ctx, jobs::Job& j) {
                                auto out = modules::RunDiagnostics(ctx, j);
                                {
                                    std::lock_guard lock(mu);
                                    diag = out.Checks;
                                }
                                return jobs::Outcome(std::any(std::move(out.Checks)), out.Err);
                            });
    return jobReply(job);
}

core::Result<core::Json> Server::hFix(const Request& r) {
    FixBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    core::Status st;
    if (b.Fix == "kill") {
        std::string image;
        int64_t started = 0;
        {
            std::lock_guard lock(mu);
            for (const auto& c : diag) {
                if (c.Fix == "kill" && b.PID > 0 && c.PID == b.PID) {
                    image = c.Image;
                    started = c.Started;
                }
            }
        }
        if (image.empty()) return core::Fail(errNotInDiagnostics());
        core::Time when = started != 0 ? core::FromUnixNanos(started) : core::Time{};
        st = platform::KillProcessChecked(static_cast<uint32_t>(b.PID), image, when);
    } else if (auto page = fixPages().find(b.Fix); page != fixPages().end()) {
        st = platform::ShellExecute("open", page->second, "", "", kShowNormal);
    } else {
        return core::Fail("unknown fix " + core::Quote(b.Fix));
    }
    if (!st) return core::Fail(st.error());
    return core::Json{{"ok", true}};
}

core::Result<core::Json> Server::hMsixInspect(const Request& r) {
    PathBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    auto info = modules::InspectPackage(b.Path);
    if (!info) return core::Fail(info.error());
    return modules::ToJson(*info);
}

core::Result<core::Json> Server::hMsixInstall(const Request& r) {
    MsixInstallBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    auto job = jobs_->Start("msix-install", "Direct install " + core::BaseName(b.Path),
                            [this, b](const core::Context& ctx, jobs::Job& j) {
                                auto release = exclusive(ctx, j);
                                if (!release) return jobs::Outcome(release.error());
                                SlotRelease slot(std::move(*release));
                                auto out =
                                    modules::DirectInstall(ctx, j, b.Path, b.Desktop, b.StartMenu);
                                return jobs::Outcome(std::any(out.Result), out.Err);
                            });
    return jobReply(job);
}

}  // namespace server
