// The API server: the per-run token, the loopback listener, the route table
// with its one request guard, the replies, the request-body reader, the
// exclusive-operation slot, the queue of commands for the interface window
// with the heartbeat that hands them out, and the embedded interface behind
// the token cookie.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "fsx/snapshot.h"
#include "fsx/tree.h"
#include "http/http.h"
#include "modules/diagnostics.h"
#include "modules/features.h"
#include "modules/modules.h"
#include "server/api.h"
#include "server/onetime.h"
#include "server/report_store.h"
#include "settings/settings.h"

namespace jobs {
class Manager;
class Job;
}  // namespace jobs

namespace fsx {
class Guard;
}  // namespace fsx

namespace platform {
struct Metrics;
}  // namespace platform

namespace activity {
class Sampler;
class History;
struct Alert;
}  // namespace activity

namespace server {

class Server;

// The embedded interface files: name relative to the web folder ("index.html")
// to contents.
using WebFiles = std::map<std::string, std::string_view, std::less<>>;

// A request for the interface window: a room to open and, for the space map,
// a folder.
struct UICommand {
    std::string room;
    std::string path;
};
core::Json ToJson(const UICommand& c);
core::Status FromJson(const core::Json& j, UICommand& c);

// A handler that writes its reply itself: raw routes and "/".
using RawHandler = std::function<void(Response&, const Request&)>;
// An API handler returns a value or an error and never writes the reply; the
// request guard writes the value as JSON or the error as a 400 reply.
using APIHandler = std::function<core::Result<core::Json>(Response&, const Request&)>;
// The registrar: registers a path behind the request guard.
using APIFunc = std::function<void(const std::string& path, APIHandler handler)>;

// Exact paths to raw handlers; "/" takes every path that no route names.
class Router {
  public:
    void Handle(const std::string& path, RawHandler handler);
    const RawHandler* Find(const std::string& path) const;

  private:
    std::map<std::string, RawHandler, std::less<>> routes_;
};

// How feature files add routes while the program starts, before Handler runs.
using RouteHook = std::function<void(Server&, const APIFunc&)>;
using RawRouteHook = std::function<void(Server&, Router&)>;
std::vector<RouteHook>& routeHooks();
std::vector<RawRouteHook>& rawRouteHooks();
// Route paths on which the guard accepts a method other than POST: filled
// by the registrations below, complete once the program has started.
std::set<std::string, std::less<>>& readOnlyAPI();

// The plain-text refusals of the guard.
inline constexpr std::string_view kBadHost = "bad host";
inline constexpr std::string_view kUnauthorized = "unauthorized";
inline constexpr std::string_view kCrossSite = "cross-site request refused";
inline constexpr std::string_view kPostRequired = "POST required";
inline constexpr std::string_view kJsonRequired = "json required";
inline constexpr std::string_view kWaitingPhase = "Waiting for the previous operation to finish";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'";

// The program's version, the build's own: the installer, the update check,
// the usage count and the state reply must never disagree on it, or the
// running version would be offered as its own update forever.
inline constexpr std::string_view kVersion = VQ_VERSION;

// Heavy replies built at once: at most `slots`; up to `waiters` more wait
// for a slot while their clients are still there, and a request beyond that
// is turned away at once, so waiting replies never take every worker.
class ReplyGate {
  public:
    ReplyGate(int slots, int waiters) : slots_(slots), waiters_(waiters) {}
    enum class Entry { Entered, Busy, Gone };
    // Entered: the caller holds a slot and must Leave. gone is asked while
    // waiting: Gone when the client left first.
    Entry Enter(const Request& r);
    void Leave();
    int Waiting() const;
    int Building() const;

  private:
    const int slots_, waiters_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    int building_ = 0;
    int waiting_ = 0;
};

// Report replies built at once, and how many more may wait.
constexpr int kReplySlots = 2;
constexpr int kReplyWaiters = 8;
// The refusal of a heavy reply when the gate is full.
inline constexpr std::string_view kRepliesBusy =
    "the server is busy preparing other replies; try again";

// A destructive job's turn: it holds the exclusive slot and gives it back
// when the turn ends, on every way out of the job. For module work it also
// carries the environment, made once the slot was taken.
class Turn {
  public:
    Turn(std::function<void()> release, modules::Env env)
        : env(std::move(env)), release_(std::move(release)) {}
    Turn(Turn&& other) noexcept
        : env(std::move(other.env)), release_(std::exchange(other.release_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        if (release_) release_();
    }

    // Empty unless the turn was taken with TurnNeeds::Environment.
    modules::Env env;

  private:
    std::function<void()> release_;
};

// What a destructive job sets up once the slot is its own.
enum class TurnNeeds {
    Slot,         // the slot alone (installs, the undo hold's own work)
    Environment,  // the module environment too, with the data folders of
                  // running database servers under the guard's protection
};

// A settings root list as a POST stores it: entries trimmed, empty and
// relative ones dropped, the rest cleaned; order and duplicates kept.
std::vector<std::string> cleanRoots(const std::vector<std::string>& roots);
// Developer tools seem to be on this PC: root lists set, or a Gradle, Android
// or npm folder in the profile.
bool devDetected();

// The module tables, read from the module registry (modules/registry.h).
// Module id to scanner: every module whose scan runs through "/api/scan".
const std::map<std::string, modules::Scanner, std::less<>>& scanners();
// Module id to the title shown for it; "" for a module without a row.
const std::map<std::string, std::string, std::less<>>& moduleTitles();
std::string moduleTitle(std::string_view module);
// The history texts of the Windows-setting actions.
const std::map<std::string, std::string, std::less<>>& winExtraTitles();
// "1 item", "0 items", "2 copies".
std::string plural(int64_t n, std::string_view word);

// Commands waiting for the interface; more are dropped.
constexpr size_t kMaxCommands = 20;
// The interface counts as alive this long after a heartbeat.
constexpr int64_t kAliveSeconds = 12;

class Server {
  public:
    // Makes the token and the record.
    static core::Result<std::unique_ptr<Server>> New(WebFiles web);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1 (port 0 = any free port) and sets Addr.
    core::Result<std::unique_ptr<Listener>> Listen(int port);
    // The root handler: the route table wrapped in the host test.
    RootHandler Handler();

    // Closes Quit once; later calls do nothing.
    void Shutdown();
    // Cancels every running job and waits up to 8 s for them to stop.
    void Stop();
    bool UIAlive() const;
    // Some job is running.
    bool Busy() const;
    // The window's first address: "http://" Addr "/?t=" Token.
    std::string URL() const;
    // An address of the interface for a window to open: "http://" Addr
    // "/?c=" and a one-time code (see OneTimeCodes); the token itself never
    // goes on a command line.
    std::string OneTimeURL();
    int64_t LastHeartbeat() const { return lastBeat_.load(); }
    void SetTrayActive() { trayOn_.store(true); }
    bool TrayActive() const { return trayOn_.load(); }
    // Queues a command for the interface unless kMaxCommands are pending.
    void Enqueue(UICommand cmd);
    // The pending commands in the order queued; empties the queue.
    std::vector<UICommand> takeCommands();

    // Takes the exclusive-operation slot for a destructive job, waiting (with
    // the job's phase saying so) while another holds it. The release
    // operation must be called exactly once.
    core::Result<std::function<void()>> exclusive(const core::Context& ctx, jobs::Job& job);
    // The non-waiting attempt: the release operation, or nothing when busy.
    std::function<void()> tryExclusive();
    // The set-up of every destructive job: waits for the exclusive slot, then
    // makes what it needs. A cancelled wait gives the context's error and
    // sets nothing up.
    core::Result<Turn> takeTurn(const core::Context& ctx, jobs::Job& job,
                                TurnNeeds needs = TurnNeeds::Environment);

    // All jobs of the process.
    jobs::Manager& Jobs() { return *jobs_; }
    // The one deletion guard of the process.
    const std::shared_ptr<fsx::Guard>& Guard() const { return guard_; }
    // The module environment: settings loaded afresh, the guard and the
    // running processes; callers fill the report items when they need them.
    modules::Env env() const;

    // The token test of the guard and of every raw route.
    bool authorized(const Request& r) const;
    // The one token check of raw routes (downloads, previews, streams): the
    // token as the guard tests it, then the cross-site test; the handler runs
    // only when both pass.
    RawHandler tokenChecked(RawHandler handler) const;
    // The raw route "/": the token hand-over and the embedded interface.
    void hStatic(Response& w, const Request& r) const;

    std::string Token;
    std::string Addr;
    // The quit signal: ends once, by Shutdown; background loops wait on it.
    core::Context Quit;
    // Set by the program entry: open the window on a room, or turn it there.
    std::function<void(const std::string& room)> OpenWindow;
    // Set by the program entry: bring the live window forward; false when none.
    std::function<bool()> FocusWindow;

    // For tests: the clock behind the heartbeat.
    void SetClockForTests(const core::Clock* clock);

    // ---- kept module reports and the space map ----
    // The kept module reports: a feature reaches one through withReport.
    ReportStore& Reports() { return reports_; }
    const ReportStore& Reports() const { return reports_; }
    // The new report becomes the module's kept report.
    void storeReport(const std::string& module, modules::Report report);
    // Whether an item of any kept report has this path (see ReportStore::Lists).
    bool ReportsList(std::string_view path) const;
    // The latest report of a module (see ReportStore::With): the one way to
    // a kept report.
    template <class F>
    auto withReport(std::string_view module, F&& use) {
        return reports_.With(module, std::forward<F>(use));
    }
    // The current space map under its lock: use gets the tree (null when
    // nothing was mapped) and may look, copy or change it; never long work.
    template <class F>
    auto withTree(F&& use) {
        std::lock_guard lock(mapMu);
        return use(tree);
    }
    // The space map: the tree, its growth since the previous snapshot and
    // that snapshot. Their lock is held only to look, copy or change them,
    // never while a map is built; only the space map's own routes take it.
    mutable std::mutex mapMu;
    std::unique_ptr<fsx::Tree> tree;
    std::vector<fsx::Change> growth;
    std::optional<fsx::SnapshotInfo> prevSnap;
    // The checks of the latest installer diagnostics, under their own lock:
    // the processes a fix may end.
    std::mutex diagMu;
    std::vector<modules::Check> diag;
    // Removes acted-on paths from the module's kept report.
    void dropItems(const std::string& module, const std::string& action,
                   const std::vector<std::string>& paths);
    // Applies an action's removed and added items to the kept report.
    void applyChanges(const std::string& module, const modules::ActionResult& result);
    // The job manager's finish hook: writes the action history.
    void recordHistory(jobs::Job& job, const std::any& result,
                       const std::optional<core::Error>& err);
    // Puts the data folders of running database servers under the guard.
    void protectDatadirs(const core::Context& ctx, const modules::Env& e) const;
    // The items of the module's kept report with these ids, in the report's
    // order, and copies of all its items; both empty when none matches.
    struct ChosenItems {
        std::vector<modules::Item> Items;
        std::vector<modules::Item> All;
    };
    ChosenItems chosenItems(const std::string& module, const std::vector<std::string>& ids);
    // Prunes a deleted path from the current map; the caller holds mapMu.
    void removeFromTree(const std::string& path);

    // ---- the replies of kept reports (report_reply.cpp) ----
    // For tests: runs between the chunks of a report reply being written,
    // outside the lock.
    void SetReplyChunkHookForTests(std::function<void()> hook) { chunkHook_ = std::move(hook); }
    // Report replies given up because their clients had gone.
    int64_t AbandonedReplies() const { return abandoned_.load(); }
    const ReplyGate& ReplyGateForTests() const { return replyGate_; }

    // ---- the monitor (monitor_routes.cpp) ----
    // The process sampler and its history, made with the server.
    std::shared_ptr<activity::Sampler> act;
    std::shared_ptr<activity::History> hist;
    // Set by the program entry while the tray icon is up: shows an alert.
    void SetAlertNotify(std::function<void(const activity::Alert&)> fn);
    // Takes a sample unless the last one is younger than maxAge; samples are
    // taken one at a time.
    void sampleNow(std::chrono::nanoseconds maxAge);
    // The same with a system sample the caller has just taken: the counters'
    // rates cover the time since the previous reading, so a second reading
    // at once would cover only a few milliseconds.
    void sampleNow(std::chrono::nanoseconds maxAge, const platform::Metrics& sys);

  private:
    Server() : Quit(core::Context::Background()) {}
    int64_t nowUnix() const;
    // Waits for the slot; onWait runs once when it is taken by another.
    core::Result<std::function<void()>> acquireSlot(const core::Context& ctx,
                                                    const std::function<void()>& onWait);
    std::function<void()> releaser();
    // Makes the job manager and the deletion guard, and sets the undo hold
    // period from the settings.
    void initJobs();
    // Makes the monitor's history and sampler.
    void initActivity();
    // The route table: fixed routes, then the hooks of the feature files.
    void buildRoutes(Router& router);
    // The request guard around one API handler registered under path.
    RawHandler guarded(const std::string& path, APIHandler handler);
    core::Result<core::Json> heartbeat();
    core::Result<core::Json> show(const Request& r);
    core::Result<core::Json> quit();
    core::Result<core::Json> drives();
    // Views of the running jobs, or null when none runs.
    core::Json runningJson() const;

    // The server's own route groups, one file each, registered like a
    // feature's routes (their handlers are members).
    static const bool serverRoutes_;
    static const bool shellRoutes_;
    static const bool moduleRoutes_;
    static const bool spaceRoutes_;

    core::Result<core::Json> hState();
    core::Result<core::Json> hSettings(const Request& r);
    core::Result<core::Json> hOpen(const Request& r);
    core::Result<core::Json> hPick(const Request& r);
    core::Result<core::Json> hElevate();
    core::Result<core::Json> hInstall(const Request& r);
    core::Result<core::Json> hUninstall();
    core::Result<core::Json> hStartup(const Request& r);
    core::Result<core::Json> hExplorerMenu(const Request& r);
    // Runs fn in a task of its own after delay, so a reply leaves first.
    void later(std::chrono::milliseconds delay, std::function<void()> fn);

    core::Result<core::Json> hScan(const Request& r);
    core::Result<core::Json> hReport(Response& w, const Request& r);
    enum class Built { Ready, Missing, Abandoned };
    Built buildReportBytes(std::string_view module, const Request& r,
                           std::shared_ptr<const ReportBytes>& out);
    core::Time now() const;
    core::Result<core::Json> hJob(const Request& r);
    core::Result<core::Json> hCancel(const Request& r);
    core::Result<core::Json> hAction(const Request& r);
    void hPreview(Response& w, const Request& r);

    core::Result<core::Json> hSpaceScan(const Request& r);
    core::Result<core::Json> hSpaceNode(Response& w, const Request& r);
    core::Result<core::Json> hSpaceLists(Response& w);
    core::Result<core::Json> hSpaceDelete(const Request& r);
    core::Result<core::Json> hSnapshots(const Request& r);
    core::Result<core::Json> hCompare(const Request& r);

    WebFiles web_;
    std::shared_ptr<jobs::Manager> jobs_;
    std::shared_ptr<fsx::Guard> guard_;
    std::atomic<int64_t> lastBeat_{0};
    std::function<void()> closeQuit_;
    std::once_flag quitOnce_;
    std::atomic<bool> trayOn_{false};

    std::mutex opMu_;
    std::condition_variable opCv_;
    bool opHeld_ = false;

    std::mutex cmdMu_;
    std::vector<UICommand> cmds_;
    // Swapped by the raw route "/", which cannot change the server otherwise.
    mutable OneTimeCodes codes_;

    std::atomic<const core::Clock*> clock_{nullptr};
    ReportStore reports_;
    ReplyGate replyGate_{kReplySlots, kReplyWaiters};
    std::atomic<int64_t> abandoned_{0};
    std::function<void()> chunkHook_;

    std::mutex sampleMu_;
    std::atomic<std::shared_ptr<const std::function<void(const activity::Alert&)>>> alertNotify_;
};

}  // namespace server
