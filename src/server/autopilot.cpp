// The background care loop: index builds, check-ups and screenshot scans
// started by themselves when due and the PC is idle on mains power, and on
// the other ticks folder growth, the guardian's and the drive warnings'
// passes and the removal of expired undo holds. Its record of each task's
// last and next run is "autopilot.json". Its routes are in
// autopilot_routes.cpp.
#include <set>
#include <thread>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/undo.h"
#include "jobs/jobs.h"
#include "modules/modules.h"
#include "modules/screenshots.h"
#include "platform/paths.h"
#include "server/care.h"
#include "server/checkup.h"
#include "server/forecast.h"
#include "server/search.h"
#include "server/server.h"

namespace server {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstWait = 90s;
constexpr auto kTickEvery = 60s;
constexpr auto kWatchEvery = 2s;
// Does two jobs: apWatch sets the next try this far ahead after a failure, and apDue uses the same
// span as the furthest a genuine retry can lie in the future.
constexpr auto kRetryAfter = 2h;
constexpr int64_t kJunkWorthTelling = int64_t{1} << 30;
constexpr double kForecastDays = 14;

bool checksOn(const settings::Settings& st) {
    return st.AutoChecksOn();
}
bool indexOn(const settings::Settings& st) {
    return st.AutoIndexOn();
}

core::Json recordJson(const apRecord& r) {
    return core::Json{{"last", careTimeJson(r.Last)}, {"next", careTimeJson(r.Next)}};
}

// Takes no lock, so the caller must hold apMutex. The write's result is dropped, so after a failed
// save the next apRead does not see the edit.
void apSave(const apRecords& recs) {
    core::Json tasks = core::Json::object();
    for (const auto& [id, r] : recs) tasks[id] = recordJson(r);
    (void)core::WriteFileAtomic(apFile(), core::EncodeJson(core::Json{{"tasks", tasks}}));
}

// Takes no lock: apLoad and apUpdate already hold apMutex, which is not recursive. A missing or
// unparsable file gives an empty map, which apDue treats as tasks that never ran. An entry that is
// not an object is skipped without losing the others.
apRecords apRead() {
    apRecords out;
    auto text = core::ReadFile(apFile());
    if (!text) return out;
    auto j = core::ParseJson(*text);
    if (!j || !j->is_object()) return out;
    const core::Json* tasks = core::Member(*j, "tasks");
    if (!tasks || !tasks->is_object()) return out;
    for (auto it = tasks->begin(); it != tasks->end(); ++it) {
        if (!it.value().is_object()) continue;
        out[it.key()] = apRecord{careTimeOf(core::Member(it.value(), "last")),
                                 careTimeOf(core::Member(it.value(), "next"))};
    }
    return out;
}

// The index's state as a tick sees it: asking for the index loads it and
// counts as a use, which keeps it in memory while the loop runs.
std::pair<bool, bool> indexFacts() {
    search::Store& store = searchStore();
    bool exists = store.Get() != nullptr;
    bool partial = store.PartialInfo().has_value();
    return {exists, partial};
}

std::shared_ptr<jobs::Job> runningOfKind(Server& s, std::string_view kind) {
    for (const auto& v : s.Jobs().Running()) {
        if (v.Kind == kind) return s.Jobs().Get(v.ID);
    }
    return nullptr;
}

void watchInBackground(const core::Context& ctx, const std::string& task,
                       std::shared_ptr<jobs::Job> job) {
    // The thread outlives its caller, so it owns copies of the context and task name and a share
    // of the job. The lambda is mutable so that the captured pointer can be moved on.
    std::thread([ctx, task, job = std::move(job)]() mutable {
        apWatch(ctx, task, std::move(job));
    }).detach();
}

void purgeExpiredHolds(const core::Context& ctx) {
    int64_t freed = fsx::PurgeExpired(ctx);
    // This runs on many ticks, so a pass that freed nothing leaves no history entry.
    if (freed <= 0) return;
    settings::Entry e;
    e.Time = careNow();
    e.Module = "undo";
    e.Action = "purge";
    e.Freed = freed;
    e.Summary = "Undo — expired held files removed, " + modules::Human(freed) + " freed";
    settings::AddHistory(std::move(e));
}

}  // namespace

// The order matters, since apTick starts only the first due task. Kind has to equal the kind the
// starter gives its job, because apStatus and apRunNow find running jobs by it. The static list
// never changes, so pointers from apTaskOf stay valid.
const std::vector<apTask>& apTasks() {
    static const std::vector<apTask> tasks = {
        {"index", 72h, indexOn, "search-index"},
        {"checkup", 24h, checksOn, "checkup"},
        {"screenshots", 24h * 7, checksOn, "scan:screenshots"},
    };
    return tasks;
}

const apTask* apTaskOf(std::string_view id) {
    for (const auto& t : apTasks()) {
        if (t.ID == id) return &t;
    }
    return nullptr;
}

std::string apFile() {
    return core::JoinPath(platform::AppDir(), "autopilot.json");
}

apRecords apLoad() {
    std::lock_guard lock(apMutex());
    return apRead();
}

// The lock spans read, edit and write, so two watchers ending together cannot lose each other's
// record. The edit runs under that lock and must not call apLoad or apUpdate.
void apUpdate(const std::string& task, const std::function<void(apRecord&)>& edit) {
    std::lock_guard lock(apMutex());
    apRecords recs = apRead();
    edit(recs[task]);
    apSave(recs);
}

// Weighs the period against a failure's retry time. Say the check-up (every 24 h) last succeeded
// yesterday at 09:00 and failed today at 10:00: Next is 12:00, which is not Last + 24 h and is at
// most 2 h away, so the task waits until noon. After a success Next equals Last + Every, so the
// retry rule drops out and only the period counts.
apDueness apDue(const apTask& t, const settings::Settings& st, const apRecord* rec,
                const apInputs& in, bool indexExists, bool partialBuild, core::Time now) {
    if (!t.On(st)) return {};
    const core::Time last = rec ? rec->Last : core::Time{};
    const core::Time next = rec ? rec->Next : core::Time{};
    // A last run dated after now counts as long ago: the clock was set back.
    bool time = last == core::Time{} || core::Elapsed(last, now, t.Every);
    // A run that failed set its next try apart from the period: it is kept,
    // so a task that keeps failing is not restarted every minute. A next try
    // further ahead than a failure ever sets one was recorded before the
    // clock was set back, and does not hold the task.
    bool retryWait = next != core::Time{} && now < next && next - now <= kRetryAfter &&
                     (last == core::Time{} || next != last + t.Every);
    // A missing or partial index makes the build due before its 72 h are over, but a pending retry
    // still holds it back.
    bool forced = t.ID == "index" && (!indexExists || partialBuild);
    if (retryWait || !(time || forced)) return {};
    // Only the first obstacle is reported: a running job, then battery, then idle time. Exactly
    // 180 idle seconds are enough; an unknown idle time reads as 0 and so keeps waiting.
    if (in.busy) return {false, std::string(kWaitJob)};
    if (in.battery) return {false, std::string(kWaitBattery)};
    if (in.idle >= kIdleNeeded) return {true, ""};
    return {false, std::string(kWaitIdle)};
}

std::shared_ptr<jobs::Job> startScreensJob(Server& s, std::string_view prefix) {
    return s.Jobs().StartOnce("scan:screenshots", std::string(prefix) + "Looking for screenshots",
                              [&s](const core::Context& ctx, jobs::Job& job) {
                                  modules::Env env = s.env();
                                  auto rep = modules::ScanScreenshots(ctx, job, env);
                                  if (!rep) return jobs::Outcome(rep.error());
                                  // The summary has to be built before the report is moved into
                                  // the server's store on the next statement.
                                  core::Json summary = scanSummary(*rep);
                                  s.storeReport(std::string(modules::kScreenshotsModule),
                                                std::move(*rep));
                                  return jobs::Outcome(std::any(std::move(summary)));
                              });
}

core::Result<std::shared_ptr<jobs::Job>> apStart(Server& s, std::string_view task,
                                                 std::string_view prefix) {
    // A local copy of the seams keeps the found iterator valid for the call. A starter set there
    // replaces the built-in one; a new row in apTasks needs its own branch below, or it fails as
    // unknown.
    const careSeams sm = careSeamsNow();
    if (auto it = sm.starters.find(task); it != sm.starters.end()) return it->second(s, prefix);
    if (task == "index") return startIndexJob(s, prefix);
    if (task == "checkup") return startCheckupJob(s, prefix);
    if (task == "screenshots") return startScreensJob(s, prefix);
    return core::Fail("unknown task " + core::Quote(task));
}

void apWatch(const core::Context& ctx, const std::string& task, std::shared_ptr<jobs::Job> job) {
    const apTask* t = apTaskOf(task);
    if (!t || !job) return;
    do {
        const std::string state = job->State();
        // In a do-while loop this jumps to the condition, which does the 2 s wait. The state is
        // thus looked at once before any waiting, and if the context ends first nothing is
        // recorded.
        if (state == jobs::kRunning) continue;
        const core::Time now = careNow();
        const bool done = state == jobs::kDone;
        apUpdate(task, [&](apRecord& r) {
            if (done) {
                r.Last = now;
                r.Next = now + t->Every;
            } else {
                // Any end other than done lands here. Last stays as it was, so the record still
                // tells when the task last succeeded: a failure at 12:00 only sets Next to 14:00.
                r.Next = now + kRetryAfter;
            }
        });
        // Runs after apUpdate has released apMutex, which takeNotifyHook's contract requires of
        // the hook call. Check-ups started through apRunNow are watched here too, so they also
        // notify.
        if (done && task == "checkup") apNotifyFindings(job->Result());
        return;
    } while (careWait(ctx, kWatchEvery));
}

void apNotifyFindings(const std::any& result) {
    NotifyHook hook = takeNotifyHook();
    if (!hook) return;
    // The pointer form of any_cast gives null for another type instead of throwing, so the job's
    // result must hold exactly this optional type for a notification to appear.
    const auto* r = std::any_cast<std::optional<checkupResult>>(&result);
    if (!r || !*r) return;
    const checkupFacts& f = (*r)->Summary;
    // At most one notification is shown, and the filling drive wins over junk. A negative day
    // count never notifies; 0 to 14 inclusive does.
    if (!f.ForecastRoot.empty() && f.ForecastDays >= 0 && f.ForecastDays <= kForecastDays) {
        hook("Your Windows drive is filling up", "At this rate it will be full " +
                                                     forecast::When(f.ForecastDays) +
                                                     ". Open Velmarind to free up space.");
        return;
    }
    if (f.JunkSafe >= kJunkWorthTelling) {
        hook("Velmarind check-up", modules::Human(f.JunkSafe) +
                                       " of caches and temporary files can be cleaned. Open "
                                       "Velmarind to review.");
    }
}

// All tasks are judged against one snapshot of settings, conditions and records. Starting a task
// ends the tick, because that snapshot's busy flag would not show the new job.
void apTick(Server& s, const core::Context& ctx) {
    const settings::Settings st = settings::Load();
    const apInputs in = apInputsOf(s);
    const apRecords recs = apLoad();
    const auto [indexExists, partial] = indexFacts();
    const core::Time now = careNow();
    for (const auto& t : apTasks()) {
        auto rec = recs.find(t.ID);
        auto d =
            apDue(t, st, rec == recs.end() ? nullptr : &rec->second, in, indexExists, partial, now);
        if (!d.due) continue;
        auto job = apStart(s, t.ID, "Automatic: ");
        // A failed start leaves the record untouched, so the task is tried again on the next tick,
        // and the tasks after it still get their chance now.
        if (!job) continue;
        core::Logf("autopilot: started %s (%s)", t.ID.c_str(), (*job)->ID.c_str());
        watchInBackground(ctx, t.ID, std::move(*job));
        return;
    }
    if (st.AutoChecksOn() && upkeepAllowed(in)) {
        // Recording growth gets its own thread so that it does not hold up the guardian, the drive
        // check or the next tick.
        std::thread([ctx] { recordGrowth(ctx); }).detach();
    }
    guardTick(s, ctx);
    driveTick(s, ctx);
    // Removing expired holds is upkeep too: it waits for an idle PC on mains
    // power, and for no job to be running.
    if (in.busy || !upkeepAllowed(in)) return;
    purgeExpiredHolds(ctx);
}

void RunAutopilot(Server& s, const core::Context& ctx) {
    // The first wait does not watch the quit signal: the program is only
    // starting.
    careWait(core::Context::Background(), kFirstWait);
    // The loop waits on one derived context, which ends with ctx or when the helper thread below
    // sees the quit signal.
    auto made = core::WithCancel(ctx);
    const core::Context stop = made.first;
    const std::function<void()> cancel = made.second;
    // The quit signal ends the loop like its own context does.
    std::thread([quit = s.Quit, stop, cancel] {
        while (!stop.Done() && !quit.Done()) quit.SleepFor(1s);
        cancel();
    }).detach();
    while (careWait(stop, kTickEvery)) apTick(s, stop);
    // If the wait ended for another reason, such as a replaced wait seam, this lets the helper
    // thread finish as well.
    cancel();
}

core::Json apStatus(Server& s) {
    const settings::Settings st = settings::Load();
    const apInputs in = apInputsOf(s);
    const apRecords recs = apLoad();
    const auto [indexExists, partial] = indexFacts();
    const core::Time now = careNow();
    std::set<std::string> running;
    for (const auto& v : s.Jobs().Running()) running.insert(v.Kind);
    core::Json tasks = core::Json::object();
    for (const auto& t : apTasks()) {
        auto it = recs.find(t.ID);
        const apRecord* rec = it == recs.end() ? nullptr : &it->second;
        core::Json v = core::Json::object();
        if (rec && rec->Last != core::Time{}) v["last"] = careTimeJson(rec->Last);
        if (rec && rec->Next != core::Time{}) v["next"] = careTimeJson(rec->Next);
        v["running"] = running.contains(t.Kind);
        // The same decision as the tick's, so the reason shown is the one that holds the task
        // back. A task that is due, switched off or not yet at its time has no "skipped" member.
        auto d = apDue(t, st, rec, in, indexExists, partial, now);
        if (!d.reason.empty()) v["skipped"] = d.reason;
        v["on"] = t.On(st);
        tasks[t.ID] = std::move(v);
    }
    return core::Json{{"tasks", std::move(tasks)},
                      {"idleSeconds", in.idle},
                      {"battery", in.battery},
                      {"autoChecks", st.AutoChecksOn()},
                      {"autoIndex", st.AutoIndexOn()}};
}

core::Result<core::Json> apRunNow(Server& s, std::string_view task) {
    const apTask* t = apTaskOf(task);
    if (!t) return core::Fail("unknown task");
    // A job already running is only reported: no second one is started and no watcher is added
    // here.
    if (auto job = runningOfKind(s, t->Kind)) {
        return core::Json{{"jobId", job->ID}, {"running", true}};
    }
    auto job = apStart(s, t->ID, "");
    if (!job) return core::Fail(job.error());
    // The watcher follows the server's quit signal, since it goes on after this reply is returned.
    watchInBackground(s.Quit, t->ID, *job);
    return jobReply(*job);
}

}  // namespace server
