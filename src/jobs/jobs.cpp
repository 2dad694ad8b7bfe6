/*
 * Runs job bodies on detached threads and keeps a table of jobs that callers poll. Start registers
 * a Job and either launches a thread for it or parks it in the shared queue; a thread that
 * finishes one body takes the next waiting job before it gives up its slot. Normal returns,
 * exceptions and cancellation while waiting meet in finish, which decides the state, runs the hook
 * and then publishes the result. Locks nest in one order: the manager's mu_, then the queue's,
 * then a job's. Bodies and hooks run with none of them held, so they may call back into the
 * manager.
 */
#include "jobs/jobs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <thread>
#include <typeinfo>

#include "core/text.h"
#include "platform/crypto.h"

namespace jobs {

namespace {

// The table is trimmed when it holds this many jobs, down to the finished
// jobs started last.
constexpr size_t kTrimAt = 64;
constexpr size_t kKeepFinished = 32;

// A function-local static is built on first use, so logging works even during the static
// initialisation of another source file.
std::mutex& logMu() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string&)>& logWriter() {
    static std::function<void(const std::string&)> w;
    return w;
}

// Calls a copy of the writer after the lock is released, so a writer may itself call SetLogWriter
// without deadlock. Jobs on different threads can be inside the writer at the same time.
void writeLog(const std::string& line) {
    std::function<void(const std::string&)> w;
    {
        std::lock_guard lock(logMu());
        w = logWriter();
    }
    if (w) {
        w(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The text of whatever a body threw.
std::string failureText(std::exception_ptr ep) {
    // An exception_ptr can't be inspected directly; rethrowing it lets the catch clauses pick the
    // text by type.
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const core::Error& e) {
        return e.Message();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s ? s : "";
    } catch (...) {
        return "unknown failure";
    }
}

// C++ exceptions carry no stack; the log line names the failure's type instead.
std::string failureWhere(std::exception_ptr ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        // typeid on the reference gives the dynamic type, so a std::runtime_error is named as such
        // and not as std::exception. The spelling is the compiler's own.
        return std::string("(thrown ") + typeid(e).name() + ")";
    } catch (...) {
        return "(thrown value of unknown type)";
    }
}

std::string newID() {
    if (auto hex = platform::RandomHex(6)) return *hex;
    // The random source failing is near impossible; keep the id unique anyway.
    static std::atomic<uint64_t> n{0};
    // The shift leaves the low byte for the counter: a clock count of 0x1234 and a counter of 5
    // give 0x123405. The mask below keeps 48 bits, which fill the 12 hex digits exactly.
    uint64_t v = (uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) << 8) ^
                 n.fetch_add(1);
    return core::Format("%012llx", static_cast<unsigned long long>(v & 0xffffffffffffULL));
}

std::string timeOfDay(core::Time t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    // Windows order of arguments, destination first. It fills the caller's own buffer, so threads
    // that stamp lines together don't share one.
    localtime_s(&local, &secs);
    return core::Format("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

void SetLogWriter(std::function<void(const std::string& line)> writer) {
    std::lock_guard lock(logMu());
    logWriter() = std::move(writer);
}

// Percent and EtaMs go out as -1 while unknown, so a reader must test for that before showing
// them.
core::Json View::ToJson() const {
    core::Json j = core::Json::object();
    j["id"] = ID;
    j["kind"] = Kind;
    j["title"] = Title;
    j["state"] = State;
    j["phase"] = Phase;
    if (!Error.empty()) j["error"] = Error;
    j["current"] = Current;
    j["files"] = Files;
    j["dirs"] = Dirs;
    j["bytes"] = Bytes;
    j["errors"] = Errors;
    j["totalBytes"] = TotalBytes;
    j["totalItems"] = TotalItems;
    j["doneItems"] = DoneItems;
    j["percent"] = Percent;
    j["elapsedMs"] = ElapsedMs;
    j["etaMs"] = EtaMs;
    if (Stats) {
        core::Json s = core::Json::object();
        for (const auto& [k, v] : *Stats) s[k] = v;
        j["stats"] = std::move(s);
    }
    if (!Log.empty()) j["log"] = Log;
    return j;
}

// The clock is kept by reference and must outlive the job. Started is taken here, at registration,
// so time spent waiting for a turn counts as elapsed.
Job::Job(std::string id, std::string kind, std::string title, const core::Clock& clock,
         std::function<void()> cancel)
    : ID(std::move(id)),
      Kind(std::move(kind)),
      Title(std::move(title)),
      Started(clock.Now()),
      clock_(clock),
      cancel_(std::move(cancel)) {}

void Job::SetPhase(std::string phase) {
    std::lock_guard lock(mu_);
    phase_ = std::move(phase);
}

void Job::Stat(const std::string& name, core::Json value) {
    std::lock_guard lock(mu_);
    if (!stats_) stats_.emplace();
    (*stats_)[name] = std::move(value);
}

// Formats and stamps the line before taking the lock, to hold it briefly; two threads logging
// together may therefore append slightly out of time order.
void Job::Logf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = core::FormatV(fmt, ap);
    va_end(ap);

    std::string line = timeOfDay(clock_.Now()) + " " + text;
    std::lock_guard lock(mu_);
    log_.push_back(std::move(line));
    if (log_.size() > kMaxLogLines) {
        log_.erase(log_.begin(), log_.begin() + ptrdiff_t(log_.size() - kMaxLogLines));
    }
}

std::string Job::State() const {
    std::lock_guard lock(mu_);
    return state_;
}

std::any Job::Result() const {
    std::lock_guard lock(mu_);
    return result_;
}

std::string Job::FinalState() const {
    std::lock_guard lock(mu_);
    return decided_;
}

void Job::Decide(const std::string& state) {
    std::lock_guard lock(mu_);
    decided_ = state;
}

// Needs no lock, since cancel_ is set in the constructor and not changed afterwards. It can run
// more than once for a job: on a user's request and again from finish.
void Job::Cancel() {
    if (cancel_) cancel_();
}

// End time, result, state and error change under one lock, so a reader that sees an end state also
// finds the matching result.
void Job::Finish(const std::string& state, std::any result, const std::string& err) {
    std::lock_guard lock(mu_);
    finished_ = clock_.Now();
    result_ = std::move(result);
    state_ = state;
    // A cancelled job shows no error text, even when its body returned an error because of the
    // cancellation.
    err_ = state == kFailed ? err : std::string();
}

View Job::Snapshot(bool withLog) const {
    View v;
    v.ID = ID;
    v.Kind = Kind;
    v.Title = Title;

    std::lock_guard lock(mu_);
    // Once the job has ended, the elapsed time stands still at its finish time.
    core::Time end = finished_ ? *finished_ : clock_.Now();
    v.ElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - Started).count();
    v.State = state_;
    v.Phase = phase_;
    v.Error = err_;
    v.Current = Prog.Current();
    v.Files = Prog.Files.load();
    v.Dirs = Prog.Dirs.load();
    v.Bytes = Prog.Bytes.load();
    v.Errors = Prog.Errors.load();
    v.TotalBytes = TotalBytes.load();
    v.TotalItems = TotalItems.load();
    v.DoneItems = DoneItems.load();
    v.Stats = stats_;
    if (withLog) v.Log = log_;

    v.Percent = -1;
    v.EtaMs = -1;
    int64_t done = 0, total = 0;
    // Bytes take precedence over items. With neither total set, both estimates stay at -1.
    if (v.TotalBytes > 0) {
        done = v.Bytes;
        total = v.TotalBytes;
    } else if (v.TotalItems > 0) {
        done = v.DoneItems;
        total = v.TotalItems;
    }
    if (total > 0) {
        // The counters can run past the announced total; without the clamp, 120 of 100 would show
        // 120 percent and a negative remaining time.
        done = std::min(done, total);
        v.Percent = double(done) / double(total) * 100.0;
        if (done > 0 && v.ElapsedMs > 500 && state_ == kRunning) {
            // Assumes the average pace so far: 250 of 1000 done in 2000 ms leaves 750 * 2000 / 250
            // = 6000 ms.
            v.EtaMs = int64_t(double(total - done) * double(v.ElapsedMs) / double(done));
        }
    }
    // Failed and cancelled jobs report 100 percent too, so success must be read from State.
    if (state_ != kRunning) {
        v.Percent = 100;
        v.EtaMs = 0;
    }
    return v;
}

// A job between Start and the end of its task.
struct Manager::Pending {
    std::shared_ptr<Job> job;
    core::Context ctx;
    Func body;
    FinishHook hook;
};

// The bodies running now and the jobs waiting for a turn, oldest first.
struct Manager::Queue {
    std::mutex mu;
    // Counts worker threads. It drops only when a worker finds the queue empty, so jobs wait only
    // while it stands at kMaxRunning.
    size_t running = 0;
    std::deque<Pending> waiting;
};

Manager::Manager(const core::Clock& clock) : clock_(clock), queue_(std::make_shared<Queue>()) {}

std::unique_ptr<Manager> NewManager() {
    return std::make_unique<Manager>();
}

// The hook, then the final state: a poller that sees the end state knows
// that what the hook wrote is stored.
void Manager::finish(Pending& p, Outcome out) {
    Job& job = *p.job;
    std::string state = kDone;
    // Checked once, before the hook: a cancellation that arrives while the hook runs no longer
    // changes the outcome.
    if (p.ctx.Done()) {
        state = kCancelled;
    } else if (out.err) {
        state = kFailed;
    }
    job.Decide(state);
    if (p.hook) {
        // A throwing hook must not keep the job from reaching Finish, or pollers would see it
        // running for ever.
        try {
            p.hook(job, out.result, out.err);
        } catch (...) {
            auto ep = std::current_exception();
            writeLog(core::Format("PANIC in OnFinish of %s: %s\n%s", core::Quote(job.Title).c_str(),
                                  failureText(ep).c_str(), failureWhere(ep).c_str()));
        }
    }
    job.Finish(state, std::move(out.result), out.err ? out.err->Message() : std::string());
    // Releasing the context frees its place in the background context's
    // list; cancelling a finished job later is harmless.
    job.Cancel();
}

// The job's task: the body, the hook, then the final state.
void Manager::runOne(Pending& p) {
    Outcome out;
    // An exception that left a thread's function would end the whole process, so it becomes a
    // failed outcome instead.
    try {
        out = p.body(p.ctx, *p.job);
    } catch (...) {
        auto ep = std::current_exception();
        std::string what = failureText(ep);
        out = Outcome(core::Error::New("internal error: " + what));
        writeLog(core::Format("PANIC in job %s: %s\n%s", core::Quote(p.job->Title).c_str(),
                              what.c_str(), failureWhere(ep).c_str()));
    }
    finish(p, std::move(out));
}

void Manager::work(std::shared_ptr<Queue> queue, Pending p) {
    for (;;) {
        runOne(p);
        // The empty check and the decrement share one lock with the queueing in start. Otherwise a
        // job could be queued just after the last worker looked, and nobody would run it.
        std::lock_guard lock(queue->mu);
        if (queue->waiting.empty()) {
            --queue->running;
            return;
        }
        p = std::move(queue->waiting.front());
        queue->waiting.pop_front();
        // The waiting phase says nothing about the body's own work.
        p.job->SetPhase("");
    }
}

std::shared_ptr<Job> Manager::runningOfKind(const std::string& kind) const {
    for (const auto& [id, job] : jobs_) {
        if (job->Kind == kind && job->State() == kRunning) return job;
    }
    return nullptr;
}

std::shared_ptr<Job> Manager::start(std::string kind, std::string title, Func body, bool once) {
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    auto job = std::make_shared<Job>(newID(), std::move(kind), std::move(title), clock_, cancel);
    Pending p{job, ctx, std::move(body), nullptr};
    {
        std::lock_guard lock(mu_);
        if (once) {
            // Reads job->Kind because kind has already been moved from. The check and the
            // insertion below share mu_, so two StartOnce calls can't both pass.
            if (auto other = runningOfKind(job->Kind)) {
                cancel();  // releases the unused context
                return other;
            }
        }
        jobs_[job->ID] = job;
        gc();
        p.hook = OnFinish;
        std::lock_guard qlock(queue_->mu);
        if (queue_->running >= kMaxRunning) {
            job->SetPhase(kQueuedPhase);
            queue_->waiting.push_back(std::move(p));
            return job;
        }
        // The slot is taken under the lock, before the thread exists, so starts at the same moment
        // can't exceed the limit.
        ++queue_->running;
    }
    std::thread(work, queue_, std::move(p)).detach();
    return job;
}

std::shared_ptr<Job> Manager::Start(std::string kind, std::string title, Func body) {
    return start(std::move(kind), std::move(title), std::move(body), false);
}

std::shared_ptr<Job> Manager::StartOnce(std::string kind, std::string title, Func body) {
    return start(std::move(kind), std::move(title), std::move(body), true);
}

// Whoever removes the entry from the queue owns the job's ending, either a worker or this call.
// Here finish, and with it the hook, runs on the caller's thread.
bool Manager::unqueue(const std::shared_ptr<Job>& job) const {
    std::optional<Pending> found;
    {
        std::lock_guard lock(queue_->mu);
        auto& w = queue_->waiting;
        auto it = std::find_if(w.begin(), w.end(), [&](const Pending& p) { return p.job == job; });
        if (it == w.end()) return false;
        found = std::move(*it);
        w.erase(it);
    }
    // It never ran: it ends cancelled at once, as a body would that saw the
    // cancellation first.
    job->Cancel();
    // Err() is dereferenced here, so the context must have been cancelled first.
    finish(*found, Outcome(*found->ctx.Err()));
    return true;
}

std::shared_ptr<Job> Manager::Get(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    return it == jobs_.end() ? nullptr : it->second;
}

bool Manager::Cancel(const std::string& id) const {
    auto job = Get(id);
    if (!job) return false;
    // A body already under way is only asked to stop through its context; it ends when it heeds
    // that.
    if (!unqueue(job)) job->Cancel();
    return true;
}

std::vector<View> Manager::Running() const {
    std::vector<View> out;
    std::lock_guard lock(mu_);
    for (const auto& [id, job] : jobs_) {
        View v = job->Snapshot(false);
        // Tests the state inside the snapshot, so a job that ends meanwhile can't be listed with
        // an end state.
        if (v.State == kRunning) out.push_back(std::move(v));
    }
    return out;
}

void Manager::CancelAll(std::chrono::milliseconds timeout) {
    std::vector<std::shared_ptr<Job>> running;
    {
        std::lock_guard lock(mu_);
        for (const auto& [id, job] : jobs_) {
            if (job->State() == kRunning) {
                // Cancelled before the queue is searched: if a worker takes a waiting job in
                // between, its body starts with a cancelled context.
                job->Cancel();
                running.push_back(job);
            }
        }
    }
    // Jobs that never had their turn end now, without running.
    for (const auto& job : running) (void)unqueue(job);
    // One deadline serves all jobs together, so the timeout is not multiplied by their number.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (const auto& job : running) {
        while (job->State() == kRunning && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

// Caller holds mu_.
void Manager::gc() {
    if (jobs_.size() < kTrimAt) return;
    std::vector<std::shared_ptr<Job>> finished;
    for (const auto& [id, job] : jobs_) {
        if (job->State() != kRunning) finished.push_back(job);
    }
    if (finished.size() <= kKeepFinished) return;
    std::stable_sort(finished.begin(), finished.end(),
                     [](const auto& a, const auto& b) { return a->Started < b->Started; });
    // With 64 jobs, 40 of them finished, i runs from 0 to 7 and the 8 started first go, leaving
    // 32. Callers that still hold such a job keep it alive.
    for (size_t i = 0; i + kKeepFinished < finished.size(); ++i) jobs_.erase(finished[i]->ID);
}

}  // namespace jobs
