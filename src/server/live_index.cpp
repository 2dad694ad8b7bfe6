// The live index task: watchers on the roots of the loaded index gather
// changed paths into one set, and every 2 s the set goes to the store as a
// batch (unless a build runs, which reads the disk afresh anyway).
#include <mutex>
#include <thread>
#include <unordered_set>

#include "core/log.h"
#include "core/text.h"
#include "fsx/paths.h"
#include "platform/paths.h"
#include "platform/watch.h"
#include "server/background.h"
#include "server/live.h"
#include "server/search.h"
#include "server/server.h"
#include "settings/settings.h"

namespace server {

namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 2s;
// While nothing is loaded or watched, a load is tried every this many ticks.
constexpr int kLoadEvery = 15;

// Joins the roots with a NUL, which no Windows path can contain, so {"a", "bc"} and {"ab", "c"}
// give different keys. The order of the roots counts too, and an empty list gives the empty key,
// which Tick takes as nothing to watch.
std::string rootsKey(const std::vector<std::string>& roots) {
    std::string key;
    for (size_t i = 0; i < roots.size(); ++i) {
        if (i > 0) key += '\0';
        key += roots[i];
    }
    return key;
}

std::string localTime(int64_t unixSeconds) {
    return core::RFC3339(core::FromUnixSeconds(unixSeconds));
}

}  // namespace

LiveStatus& liveSt() {
    static LiveStatus st;
    return st;
}

core::Json liveView() {
    core::Json j = core::Json::object();
    const core::Time last = searchStore().LastLiveChange();
    // A default Time means no batch has been applied yet, so the key is left out.
    if (last != core::Time{}) j["last"] = localTime(core::UnixSeconds(last));
    if (const int64_t missed = liveSt().overflow.load(); missed > 0)
        j["missed"] = localTime(missed);
    j["on"] = liveSt().on.load();
    return j;
}

bool liveIgnored(std::string_view path) {
    const std::string norm = fsx::Norm(path);
    const std::string data = fsx::Norm(platform::AppDir());
    // The separator after the prefix must match too: with data folder "c:\app", "c:\app\x" is
    // inside it but "c:\apple" is not.
    if (norm == data ||
        (norm.starts_with(data) && norm.size() > data.size() && norm[data.size()] == '\\')) {
        return true;
    }
    // Trailing separators go first, or a path such as "C:\a\b.tmp\" would leave an empty name and
    // match no ending.
    std::string_view name = path;
    while (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.remove_suffix(1);
    if (size_t cut = name.find_last_of("\\/"); cut != std::string_view::npos) {
        name.remove_prefix(cut + 1);
    }
    const std::string lower = core::ToLower(name);
    for (const char* ext : {".tmp", ".crdownload", ".partial", ".etl", ".log"}) {
        if (lower.ends_with(ext)) return true;
    }
    return lower.starts_with("~$");
}

// Shared by the watcher threads and Tick; mu guards paths. As a set it keeps one entry for a file
// that changes many times between two ticks.
struct LiveTask::Gathered {
    std::mutex mu;
    std::unordered_set<std::string> paths;
};

LiveTask::LiveTask(search::Store& store, const core::Context& ctx)
    : store_(store), ctx_(ctx), pending_(std::make_shared<Gathered>()) {}

LiveTask::~LiveTask() {
    stopWatchers();
}

namespace {

// Adds the paths that are not ignored to the gathered set; a lost-changes
// call stamps the status.
void gather(LiveTask::Gathered& into, const std::vector<std::string>& paths, bool overflow) {
    // Stamped before the filter, so a loss is noted even when the call brings no paths or only
    // ignored ones.
    if (overflow) liveSt().overflow.store(core::UnixSeconds(core::SystemClock().Now()));
    std::vector<const std::string*> kept;
    for (const auto& p : paths) {
        if (!liveIgnored(p)) kept.push_back(&p);
    }
    if (kept.empty()) return;
    // Taken only after the filtering, so path checks never hold up Tick or another watcher.
    std::lock_guard lock(into.mu);
    for (const auto* p : kept) into.paths.insert(*p);
}

}  // namespace

void LiveTask::Collect(const std::vector<std::string>& paths, bool overflow) {
    gather(*pending_, paths, overflow);
}

// Cancels the watchers' context without waiting for their detached threads. Clearing watching_
// makes the next Tick see any non-empty set of roots as new. With no watchers running it does no
// harm, so Stop and then the destructor may both call it.
void LiveTask::stopWatchers() {
    if (watchCancel_) {
        watchCancel_();
        watchCancel_ = nullptr;
    }
    watching_.clear();
    liveSt().on.store(false);
}

void LiveTask::startWatchers(const std::vector<std::string>& roots) {
    // A child of ctx_, so the watchers end with the task's context as well as through
    // stopWatchers.
    auto [watchCtx, cancel] = core::WithCancel(ctx_);
    watchCancel_ = cancel;
    // The watchers reach the gathered set through their own hold on it, so
    // one that ends late never outlives what it writes to.
    auto pending = pending_;
    for (const auto& root : roots) {
        auto collect = [pending, watchCtx = watchCtx](const std::vector<std::string>& paths,
                                                      bool overflow) {
            // A watcher that is still winding down after the cancel adds nothing more.
            if (!watchCtx.Done()) gather(*pending, paths, overflow);
        };
        std::thread([root, watchCtx = watchCtx, collect] {
            auto st = platform::WatchTree(watchCtx, root, collect);
            if (!st && !watchCtx.Done()) {
                core::Logf("live index: watching %s failed: %s", root.c_str(),
                           st.error().Message().c_str());
            }
        }).detach();
    }
    liveSt().on.store(true);
}

void LiveTask::Tick() {
    search::IndexPtr x = store_.Peek();
    if (!x && watching_.empty()) {
        // check_ starts at 0, so the first tick tries a load at once; after that every 15th tick
        // does, about 30 s apart.
        if (--check_ <= 0) {
            x = store_.Get();
            check_ = kLoadEvery;
        }
    }
    const bool autoOn = settings::Load().AutoIndexOn();
    // With autoIndex on but no index loaded, the running watchers are left as they are. x->Roots
    // is read only when autoOn is true, and then this condition guarantees that x is set.
    if (x || !autoOn) {
        const std::string want = autoOn ? rootsKey(x->Roots) : std::string();
        if (want != watching_) {
            stopWatchers();
            if (!want.empty()) {
                watching_ = want;
                startWatchers(x->Roots);
            }
        }
    }
    std::unordered_set<std::string> paths;
    {
        // The lock covers only the swap, so watchers can go on gathering while the batch is
        // applied.
        std::lock_guard lock(pending_->mu);
        if (pending_->paths.empty()) return;
        paths.swap(pending_->paths);
    }
    std::vector<search::Change> changes;
    changes.reserve(paths.size());
    for (auto& p : paths) changes.push_back({p, false});
    if (!store_.IsBuilding()) store_.Apply(ctx_, changes);
}

void LiveTask::Stop() {
    stopWatchers();
    store_.Flush();
}

void RunLiveIndex(Server& s, const core::Context& ctx) {
    auto [taskCtx, cancel] = core::WithCancel(ctx);
    // Turns the server's quit signal into a cancel of taskCtx, noticed within about 250 ms, so the
    // loop below ends on either ctx or s.Quit.
    std::thread quitWatch([&s, taskCtx = taskCtx, cancel = cancel] {
        while (!taskCtx.Done()) {
            if (!s.Quit.SleepFor(250ms)) {
                cancel();
                return;
            }
        }
    });
    {
        LiveTask task(searchStore(), taskCtx);
        while (taskCtx.SleepFor(kTick)) task.Tick();
        task.Stop();
    }
    // Ends the quit thread's loop before the join; that thread uses s and must not outlive this
    // call.
    cancel();
    quitWatch.join();
}

}  // namespace server
