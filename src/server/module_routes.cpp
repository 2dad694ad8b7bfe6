// The module routes: scans as jobs, the kept reports, job polling, actions on
// the items of the latest report, and the duplicate finder's picture preview.
// The module tables read the module registry; the finish hook that writes
// the action history lives here too. Feature jobs beside these (duplicate
// scan, folder compression, installer diagnostics, app packages, similar
// photos' thumbnails, the monitor) register their own routes in files of
// their own.
#include <algorithm>
#include <set>
#include <typeindex>
#include <unordered_map>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "http/content.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/registry.h"
#include "platform/bigfile.h"
#include "platform/fileinfo.h"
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

}  // namespace

// ---- tables ----

const std::map<std::string, modules::Scanner, std::less<>>& scanners() {
    // Complete once the program has started: made on first use.
    static const std::map<std::string, modules::Scanner, std::less<>> table = [] {
        std::map<std::string, modules::Scanner, std::less<>> t;
        for (const auto& [id, m] : modules::Modules()) {
            if (m.Scan) t.emplace(id, m.Scan);
        }
        return t;
    }();
    return table;
}

const std::map<std::string, std::string, std::less<>>& moduleTitles() {
    static const std::map<std::string, std::string, std::less<>> table = [] {
        std::map<std::string, std::string, std::less<>> t;
        for (const auto& [id, m] : modules::Modules()) {
            if (!m.Title.empty()) t.emplace(id, m.Title);
        }
        return t;
    }();
    return table;
}

std::string moduleTitle(std::string_view module) {
    return modules::ModuleTitle(module);
}

const std::map<std::string, std::string, std::less<>>& winExtraTitles() {
    static const std::map<std::string, std::string, std::less<>> table = [] {
        std::map<std::string, std::string, std::less<>> t;
        for (const auto& [name, a] : modules::Actions()) {
            if (!a.HistoryTitle.empty()) t.emplace(name, a.HistoryTitle);
        }
        return t;
    }();
    return table;
}

std::string plural(int64_t n, std::string_view word) {
    return core::Plural(n, word);
}

// ---- job results ----

namespace {

std::unordered_map<std::type_index, ResultWriter>& resultWriters() {
    static std::unordered_map<std::type_index, ResultWriter> writers;
    return writers;
}

}  // namespace

bool RegisterResultWriter(std::type_index type, ResultWriter write) {
    resultWriters()[type] = std::move(write);
    return true;
}

core::Json resultJson(const std::any& result) {
    if (!result.has_value()) return nullptr;
    if (auto* j = std::any_cast<core::Json>(&result)) return *j;
    if (auto* r = std::any_cast<std::optional<modules::ActionResult>>(&result)) {
        return *r ? modules::ToJson(**r) : core::Json(nullptr);
    }
    auto it = resultWriters().find(std::type_index(result.type()));
    return it == resultWriters().end() ? core::Json(nullptr) : it->second(result);
}

core::Json jobReply(const std::shared_ptr<jobs::Job>& job) {
    return core::Json{{"jobId", job->ID}};
}

core::Json scanSummary(const modules::Report& r) {
    return core::Json{{"items", static_cast<int64_t>(r.Items.size())}, {"total", r.Total}};
}

// ---- the kept reports ----

void Server::storeReport(const std::string& module, modules::Report report) {
    reports_.Store(module, std::move(report));
}

bool Server::ReportsList(std::string_view path) const {
    return reports_.Lists(path);
}

void Server::dropItems(const std::string& module, const std::string& action,
                       const std::vector<std::string>& paths) {
    const modules::ActionRecord* act = modules::FindAction(action);
    if (act && act->DropsNothing) return;
    std::set<std::string> keys;
    for (const auto& p : paths) keys.insert(fsx::Norm(p));
    withReport(module, [&](modules::Report& rep) {
        std::erase_if(rep.Items, [&](const modules::Item& i) {
            if (keys.contains(fsx::Norm(i.Path))) return true;
            return act && act->AlsoDrops && act->AlsoDrops(i);
        });
    });
}

void Server::applyChanges(const std::string& module, const modules::ActionResult& result) {
    const modules::ModuleRecord* owner = modules::FindModule(module);
    withReport(module, [&](modules::Report& rep) {
        if (!result.Removed.empty()) {
            std::set<std::string> removed(result.Removed.begin(), result.Removed.end());
            std::erase_if(rep.Items,
                          [&](const modules::Item& i) { return removed.contains(i.ID); });
        }
        std::vector<modules::Item> items = modules::CloneItems(result.Added);
        for (auto& i : rep.Items) items.push_back(std::move(i));
        rep.Items = std::move(items);
        if (owner && owner->AfterAction) owner->AfterAction(rep);
    });
}

// ---- the history hook ----

namespace {

std::map<std::string, HistoryReader, std::less<>>& historyKinds() {
    static std::map<std::string, HistoryReader, std::less<>> kinds;
    return kinds;
}

}  // namespace

bool RecordInHistory(std::string kind, HistoryReader reader) {
    historyKinds()[std::move(kind)] = std::move(reader);
    return true;
}

HistoryRead readActionResult(const std::any& result, settings::Entry& e) {
    auto* act = std::any_cast<std::optional<modules::ActionResult>>(&result);
    if (!act) return HistoryRead::Other;
    if (!*act) return HistoryRead::Empty;
    // Bytes moved into the undo hold are freed only when the hold ends, and
    // that end writes its own entry: the removal counts only what it freed.
    modules::ActionResult r = **act;
    r.Freed -= r.Held;
    e.Items = r.Items;
    e.Freed = r.Freed;
    e.Skipped = static_cast<int64_t>(r.Failed.size()) + r.Skipped;
    e.Paths = r.Paths;
    e.Undo = r.Undo;
    const std::string held = modules::human(r.Held) + " moved to the undo hold";
    e.Summary = moduleTitle(e.Module) + " \u2014 " + plural(r.Items, "item") + ", " +
                (r.Held > 0 && r.Freed == 0 ? held : modules::human(r.Freed) + " freed");
    if (auto own = modules::ActionSummary(e.Module, e.Action, r)) {
        e.Summary = std::move(*own);
    } else if (r.Held == 0 || r.Freed == 0) {
        return HistoryRead::Filled;
    }
    if (r.Held > 0) e.Summary += ", " + held;
    return HistoryRead::Filled;
}

void Server::recordHistory(jobs::Job& job, const std::any& result,
                           const std::optional<core::Error>& err) {
    const std::string& kind = job.Kind;
    auto own = historyKinds().find(kind);
    if (!kind.starts_with("action:") && own == historyKinds().end()) return;
    settings::Entry e;
    e.Time = core::SystemClock().Now();
    e.Module = kind;
    e.Action = job.Title;
    e.Summary = job.Title;
    if (auto parts = core::Split(kind, ":"); parts.size() == 3) {
        e.Module = parts[1];
        e.Action = parts[2];
    }

    HistoryRead read = own != historyKinds().end() ? own->second(result, e) : HistoryRead::Other;
    if (read == HistoryRead::Other) read = readActionResult(result, e);
    if (read == HistoryRead::Empty) return;
    if (read == HistoryRead::Other && !err) return;

    // The state the job manager decided: cancelled only when the job's own
    // context ended, so a time-out inside the work is a failure.
    if (err) e.Summary += " (" + job.FinalState() + ": " + err->Message() + ")";
    settings::AddHistory(std::move(e));
}

// ---- routes ----

const bool Server::moduleRoutes_ =
    RegisterRoutes({
        {"/api/scan", Methods::PostOnly, [](Server& s, const Request& r) { return s.hScan(r); }},
        {"/api/job", Methods::Any, [](Server& s, const Request& r) { return s.hJob(r); }},
        {"/api/job/cancel", Methods::PostOnly,
         [](Server& s, const Request& r) { return s.hCancel(r); }},
        {"/api/action", Methods::PostOnly,
         [](Server& s, const Request& r) { return s.hAction(r); }},
    }) &&
    RegisterWritingRoute(
        "/api/report", Methods::Any,
        [](Server& s, Response& w, const Request& r) { return s.hReport(w, r); }) &&
    RegisterRawRoute("/api/preview",
                     [](Server& s, Response& w, const Request& r) { s.hPreview(w, r); });

core::Result<core::Json> Server::hScan(const Request& r) {
    ModuleBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    const modules::ModuleRecord* m = modules::FindModule(b.Module);
    if (!m || !m->Scan) return core::Fail("unknown module " + core::Quote(b.Module));
    modules::Scanner scan = m->Scan;
    bool protect = m->ProtectDatadirs;
    std::string module = b.Module;
    // A module that is already being scanned answers with that scan's job.
    auto job =
        jobs_->StartOnce("scan:" + module, "Scanning " + moduleTitle(module),
                         [this, scan, protect, module](const core::Context& ctx, jobs::Job& j) {
                             modules::Env e = env();
                             if (protect) protectDatadirs(ctx, e);
                             auto rep = scan(ctx, j, e);
                             if (!rep) return jobs::Outcome(rep.error());
                             core::Json summary = scanSummary(*rep);
                             storeReport(module, std::move(*rep));
                             return jobs::Outcome(std::any(std::move(summary)));
                         });
    return jobReply(job);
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
    withReport(req.Module, [&](const modules::Report& rep) {
        std::set<std::string> wanted(req.IDs.begin(), req.IDs.end());
        for (const auto& item : rep.Items) {
            if (wanted.erase(item.ID)) ids.push_back(item.ID);
        }
    });
    if (ids.empty()) return core::Fail(errNothingToDo());
    std::string title = core::Format("%s: %s %d item(s)", moduleTitle(req.Module).c_str(),
                                     req.Action.c_str(), static_cast<int>(ids.size()));
    req.IDs = std::move(ids);
    std::string kind = "action:" + req.Module + ":" + req.Action;
    auto job = jobs_->Start(
        std::move(kind), std::move(title),
        [this, req = std::move(req)](const core::Context& ctx, jobs::Job& j) {
            auto turn = takeTurn(ctx, j);
            if (!turn) return jobs::Outcome(turn.error());
            auto chosen = chosenItems(req.Module, req.IDs);
            if (chosen.Items.empty()) {
                return jobs::Outcome(std::any(std::optional<modules::ActionResult>()),
                                     errNothingToDo());
            }
            modules::Env& e = turn->env;
            e.ReportItems = std::move(chosen.All);
            modules::ActionOutcome out = modules::Execute(ctx, j, e, chosen.Items, req);
            if (out.Result) {
                // An action on the whole machine whose every item was refused
                // did nothing: what it would take out of the report stays.
                const modules::ActionRecord* act = modules::FindAction(req.Action);
                bool didNothing = act && act->WholeMachine && out.Result->Items == 0 && !out.Err;
                dropItems(req.Module, didNothing ? std::string() : req.Action, out.Result->Paths);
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
    std::set<std::string> wanted(ids.begin(), ids.end());
    auto chosen = withReport(module, [&](const modules::Report& rep) {
        ChosenItems out;
        for (const auto& item : rep.Items) {
            if (wanted.contains(item.ID)) out.Items.push_back(item);
        }
        if (!out.Items.empty()) out.All = modules::CloneItems(rep.Items);
        return out;
    });
    return chosen ? std::move(*chosen) : ChosenItems{};
}

void Server::hPreview(Response& w, const Request& r) {
    std::string id = r.QueryValue("id");
    std::optional<modules::Item> found;
    withReport("duplicates", [&](const modules::Report& rep) {
        for (const auto& item : rep.Items) {
            auto m = item.Meta.find("preview");
            if (item.ID == id && m != item.Meta.end() && m->second.starts_with("1")) {
                found = item;
                break;
            }
        }
    });
    auto notFound = [&w] { writePlain(w, 404, "404 page not found"); };
    if (!found) return notFound();
    // Opened once without following a link, judged through that handle and
    // read through it: what is served is the picture the scan saw, never
    // what a link or a newer file puts at its path now.
    auto opened = platform::BigFile::OpenRegular(found->Path);
    if (!opened) return notFound();
    auto file = std::make_shared<platform::BigFile>(std::move(*opened));
    auto facts = file->Facts();
    if (!facts || facts->Size != found->Size || facts->ModTime != found->Modified ||
        facts->Size > kMaxPreview) {
        return notFound();
    }
    // Reads through the same handle; a read that reaches the end must find
    // nothing more, so a file that grew since its facts were read is refused.
    auto read = [file, size = facts->Size](int64_t offset,
                                           int64_t length) -> core::Result<std::string> {
        const bool toEnd = offset + length == size;
        std::string data(static_cast<size_t>(length) + (toEnd ? 1 : 0), '\0');
        if (auto st = file->Seek(offset); !st) return core::Fail(st.error());
        auto got = file->Read(data.data(), data.size());
        if (!got) return core::Fail(got.error());
        if (static_cast<int64_t>(*got) != length) return core::Fail("the file changed");
        data.resize(*got);
        return data;
    };
    const std::string name = core::BaseName(found->Path);
    if (!ServeContent(w, r, {name, facts->ModTime, facts->Size, read, true})) return notFound();
    w.Set("Cache-Control", "private, max-age=600");
}

}  // namespace server
