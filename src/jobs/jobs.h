// Long work runs as jobs: a handler starts a job and answers with its id at
// once, the body runs in a task of its own and writes its progress into the
// Job, and the interface polls a View of it until the job has finished.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "fsx/progress.h"

namespace jobs {

inline constexpr const char* kRunning = "running";
inline constexpr const char* kDone = "done";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kCancelled = "cancelled";

// The lines kept in a job's log.
inline constexpr size_t kMaxLogLines = 400;

// At most this many job bodies run at once; later jobs wait in the order
// they were started, shown as running with kQueuedPhase.
inline constexpr size_t kMaxRunning = 32;
inline constexpr const char* kQueuedPhase = "Waiting for other jobs to finish";

// What a body hands back: a result (empty std::any for none) and an error
// (none for success). A body may return both.
struct Outcome {
    std::any result;
    std::optional<core::Error> err;

    Outcome() = default;
    Outcome(std::any r) : result(std::move(r)) {}
    Outcome(std::any r, std::optional<core::Error> e) : result(std::move(r)), err(std::move(e)) {}
    Outcome(core::Error e) : err(std::move(e)) {}
    Outcome(std::unexpected<core::Error> e) : err(std::move(e.error())) {}
    Outcome(core::Status st) {
        if (!st) err = st.error();
    }
};

// The polled picture of a job.
struct View {
    std::string ID;
    std::string Kind;
    std::string Title;
    std::string State;
    std::string Phase;
    std::string Error;  // left out of the JSON when empty
    std::string Current;
    int64_t Files = 0;
    int64_t Dirs = 0;
    int64_t Bytes = 0;
    int64_t Errors = 0;
    int64_t TotalBytes = 0;
    int64_t TotalItems = 0;
    int64_t DoneItems = 0;
    double Percent = -1;
    int64_t ElapsedMs = 0;
    int64_t EtaMs = -1;
    std::optional<std::map<std::string, core::Json>> Stats;  // none: left out
    std::vector<std::string> Log;                            // empty: left out

    core::Json ToJson() const;
};

class Job;
using Func = std::function<Outcome(const core::Context&, Job&)>;
// Called in the job's task after its body returned, before the final state
// is stored; the job's FinalState is already decided.
using FinishHook =
    std::function<void(Job&, const std::any& result, const std::optional<core::Error>& err)>;

class Job {
  public:
    const std::string ID;
    const std::string Kind;
    const std::string Title;
    const core::Time Started;

    // Written by the body without a lock.
    fsx::Progress Prog;
    std::atomic<int64_t> TotalBytes{0};
    std::atomic<int64_t> TotalItems{0};
    std::atomic<int64_t> DoneItems{0};

    Job(std::string id, std::string kind, std::string title, const core::Clock& clock,
        std::function<void()> cancel);
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // For bodies.
    void SetPhase(std::string phase);
    void Stat(const std::string& name, core::Json value);
    // One log line, stamped with the local time of day.
    void Logf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // For readers.
    std::string State() const;
    // The state the manager decided the job ends in ("done", "failed" or
    // "cancelled": cancelled exactly when its context was cancelled, whatever
    // the error says). Set before the finish hook runs; empty until then.
    std::string FinalState() const;
    // The body's result; empty while the job runs.
    std::any Result() const;
    View Snapshot(bool withLog) const;

  private:
    friend class Manager;
    void Cancel();
    void Decide(const std::string& state);
    void Finish(const std::string& state, std::any result, const std::string& err);

    const core::Clock& clock_;
    mutable std::mutex mu_;
    std::string state_ = kRunning;
    std::string decided_;
    std::string phase_;
    std::string err_;
    std::optional<core::Time> finished_;
    std::any result_;
    std::optional<std::map<std::string, core::Json>> stats_;
    std::vector<std::string> log_;
    std::function<void()> cancel_;
};

// The job table of one run of the server.
class Manager {
  public:
    explicit Manager(const core::Clock& clock = core::SystemClock());
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Set once, right after the manager is made and before the first Start.
    FinishHook OnFinish;

    // Registers the job as running, starts its task (or queues it while
    // kMaxRunning bodies run) and returns at once.
    std::shared_ptr<Job> Start(std::string kind, std::string title, Func body);
    // Start, unless a job of the same kind is running or waiting: then that
    // job, and body is dropped.
    std::shared_ptr<Job> StartOnce(std::string kind, std::string title, Func body);
    // The job, or nullptr.
    std::shared_ptr<Job> Get(const std::string& id) const;
    // Cancels the job's context; false when there is no such job. A job
    // still waiting for its turn ends at once without running its body.
    bool Cancel(const std::string& id) const;
    // Views (without log) of the running jobs.
    std::vector<View> Running() const;
    // Cancels every running job and waits for them up to timeout.
    void CancelAll(std::chrono::milliseconds timeout);

  private:
    struct Pending;
    struct Queue;
    std::shared_ptr<Job> start(std::string kind, std::string title, Func body, bool once);
    // A running or waiting job of the kind; the caller holds mu_.
    std::shared_ptr<Job> runningOfKind(const std::string& kind) const;
    // Runs the job and then, on the same thread, the jobs that wait for a
    // turn, oldest first, until none is left.
    static void work(std::shared_ptr<Queue> queue, Pending pending);
    static void runOne(Pending& pending);
    // The hook, then the final state.
    static void finish(Pending& pending, Outcome out);
    // Ends a waiting job as cancelled without running it; false when the
    // job is not waiting.
    bool unqueue(const std::shared_ptr<Job>& job) const;
    void gc();

    const core::Clock& clock_;
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<Job>> jobs_;
    // Shared with the job tasks, which may outlive the manager.
    std::shared_ptr<Queue> queue_;
};

std::unique_ptr<Manager> NewManager();

// Where the manager writes its failure lines ("PANIC in job ..."); the
// program points this at its log. Until then lines go to standard error.
void SetLogWriter(std::function<void(const std::string& line)> writer);

}  // namespace jobs
