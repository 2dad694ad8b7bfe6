// The model server's life: started on demand with the pack's executable and
// model, probed until healthy, kept while used and watched for its end,
// stopped when idle, on request and before the pack changes.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ai/ai.h"
#include "ai/endpoint.h"
#include "ai/pack.h"
#include "platform/command.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/loopback.h"

namespace ai {

namespace {

constexpr int kContext = 12288;
constexpr int kParallel = 3;
constexpr int kMinThreads = 2, kMaxThreads = 8;
constexpr size_t kKeyBytes = 24;
// How often a wait looks at its context, which has nothing to wait on.
constexpr auto kSlice = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

std::mutex& timingsMu() {
    static std::mutex mu;
    return mu;
}
std::optional<Timings>& testTimings() {
    static std::optional<Timings> t;
    return t;
}

// One started process, shared by the runner, the waiter for its end and the
// idle timer.
struct life {
    platform::Handle process;
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;    // the process has ended
    bool retired = false;  // no longer the server: the timers stop
    Clock::time_point idleAt{};

    bool hasEnded() {
        std::lock_guard lock(mu);
        return ended;
    }
    void retire() {
        {
            std::lock_guard lock(mu);
            retired = true;
        }
        cv.notify_all();
    }
};

// The running server.
struct runner {
    std::shared_ptr<life> proc;
    Endpoint at;
};

// srvMu guards srv and is held for the whole of a start, so callers wait
// for one start and then share its server. The install lock comes before
// it, never after.
std::mutex srvMu;
std::optional<runner> srv;
// Raised by StopServer before it waits for srvMu: a start in progress gives
// up instead of holding the program's exit for up to its whole limit.
std::atomic<uint64_t> stopRequests{0};
// Ends the process of a server that is no longer kept; srvMu held.
void dropServer() {
    if (!srv) return;
    srv->proc->retire();
    platform::EndProcess(srv->proc->process);
    srv.reset();
}

// Waits for the process to end, then tells a start in progress, and clears
// the kept server if it is still this one, so the next call starts afresh.
void watchEnd(std::shared_ptr<life> proc) {
    std::thread([proc] {
        while (!platform::ProcessEnded(proc->process, std::chrono::hours(1))) {
        }
        {
            std::lock_guard lock(proc->mu);
            proc->ended = true;
        }
        proc->cv.notify_all();
        std::lock_guard lock(srvMu);
        if (srv && srv->proc == proc) {
            srv->proc->retire();
            srv.reset();
        }
    }).detach();
}

// Stops the server when it has not been asked for during the idle time.
void watchIdle(std::shared_ptr<life> proc) {
    std::thread([proc] {
        std::unique_lock lock(proc->mu);
        while (!proc->retired && Clock::now() < proc->idleAt) {
            proc->cv.wait_until(lock, proc->idleAt);
        }
        if (proc->retired) return;
        lock.unlock();
        std::lock_guard srvLock(srvMu);
        if (srv && srv->proc == proc) dropServer();
    }).detach();
}

void keepUntilIdle(life& proc) {
    std::lock_guard lock(proc.mu);
    proc.idleAt = Clock::now() + activeTimings().Idle;
}

std::vector<std::string> commandArgs(const Installed& rec, int port, const std::string& key) {
    const int threads = threadCount(static_cast<int>(std::thread::hardware_concurrency()));
    return {"-m", rec.Model, "--host", "127.0.0.1", "--port", std::to_string(port), "-c",
            std::to_string(kContext), "-np", std::to_string(kParallel), "-t",
            std::to_string(threads),
            // Loopback is open to every program of the PC: the server answers
            // only this process, and its slots (whose saved prompts hold
            // documents) are not served at all.
            "--api-key", key, "--no-slots"};
}

// One GET of "/health" within its own short limit: true on 200. The probe
// runs on a task of its own and is given up after the limit even when the
// HTTP client does not return (a hung server holding the connection): the
// task ends once the server's process is ended.
bool healthy(const core::Context& ctx, const Endpoint& at, const Timings& t) {
    struct outcome {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        bool ok = false;
    };
    platform::HttpRequest req;
    req.URL = at.Base + "/health";
    req.Headers = {{"Authorization", "Bearer " + at.Key}};
    req.Timeout = t.ProbeLimit;
    auto [probeCtx, cancel] = core::WithTimeout(ctx, t.ProbeLimit);
    auto o = std::make_shared<outcome>();
    std::thread([o, probeCtx = probeCtx, req] {
        auto reply = platform::HttpSend(probeCtx, req);
        bool ok = reply && (*reply)->Status() == 200;
        std::lock_guard lock(o->mu);
        o->done = true;
        o->ok = ok;
        o->cv.notify_all();
    }).detach();
    std::unique_lock lock(o->mu);
    o->cv.wait_for(lock, t.ProbeLimit, [&] { return o->done; });
    bool ok = o->done && o->ok;
    lock.unlock();
    cancel();
    return ok;
}

// How a wait between probes ended.
enum class waited { Probe, Cancelled, Ended };

waited waitProbe(const core::Context& ctx, life& proc, Clock::time_point until, uint64_t stops) {
    std::unique_lock lock(proc.mu);
    while (true) {
        if (proc.ended) return waited::Ended;
        if (ctx.Done() || stopRequests.load() != stops) return waited::Cancelled;
        auto now = Clock::now();
        if (now >= until) return waited::Probe;
        proc.cv.wait_until(lock, std::min(until, now + kSlice));
    }
}

// Probes the started server until it is healthy; srvMu held.
core::Status awaitHealthy(const core::Context& ctx, std::shared_ptr<life> proc, const Endpoint& at,
                          uint64_t stops) {
    const Timings t = activeTimings();
    const auto deadline = Clock::now() + t.Start;
    while (true) {
        switch (waitProbe(ctx, *proc, Clock::now() + t.Probe, stops)) {
            case waited::Cancelled:
                proc->retire();
                platform::EndProcess(proc->process);
                return core::Fail(ctx.Err().value_or(core::ErrCanceled()));
            case waited::Ended:
                return core::Fail(
                    "the AI stopped while starting (this PC may not have enough free memory)");
            case waited::Probe:
                break;
        }
        if (healthy(ctx, at, t)) return core::Ok();
        if (Clock::now() >= deadline) {
            proc->retire();
            platform::EndProcess(proc->process);
            return core::Fail("the AI took too long to start");
        }
    }
}

core::Result<Endpoint> start(const core::Context& ctx, uint64_t stops) {
    auto rec = Status();
    if (!rec) return core::Fail("the AI pack is not installed");
    auto port = platform::FreeLoopbackPort();
    if (!port) return core::Fail(port.error());
    auto key = platform::RandomHex(kKeyBytes);
    if (!key) return core::Fail(key.error());
    Endpoint at{"http://127.0.0.1:" + std::to_string(*port), *key};
    auto process =
        platform::StartProcess(platform::Command(rec->Server, commandArgs(*rec, *port, at.Key)));
    if (!process) return core::Fail(core::Error::Wrap("couldn't start the AI", process.error()));
    auto proc = std::make_shared<life>();
    proc->process = std::move(*process);
    watchEnd(proc);
    if (auto ready = awaitHealthy(ctx, proc, at, stops); !ready) return core::Fail(ready.error());
    keepUntilIdle(*proc);
    srv = runner{proc, at};
    watchIdle(proc);
    return at;
}

}  // namespace

Timings activeTimings() {
    std::lock_guard lock(timingsMu());
    return testTimings().value_or(Timings{});
}

void SetTimingsForTests(std::optional<Timings> t) {
    std::lock_guard lock(timingsMu());
    testTimings() = t;
}

int threadCount(int cpus) {
    return std::clamp(cpus / 2, kMinThreads, kMaxThreads);
}

core::Result<Endpoint> serverEndpoint(const core::Context& ctx) {
    const uint64_t stops = stopRequests.load();
    std::lock_guard lock(srvMu);
    if (srv && !srv->proc->hasEnded()) {
        keepUntilIdle(*srv->proc);
        return srv->at;
    }
    // One that ended before its waiter could say so is started again.
    dropServer();
    return start(ctx, stops);
}

core::Result<std::string> ensureServer(const core::Context& ctx) {
    auto at = serverEndpoint(ctx);
    if (!at) return core::Fail(at.error());
    return at->Base;
}

core::Result<std::unique_ptr<platform::HttpReply>> postJson(const core::Context& ctx,
                                                            const Endpoint& at,
                                                            std::string_view path,
                                                            std::string body) {
    platform::HttpRequest req;
    req.Method = "POST";
    req.URL = at.Base + std::string(path);
    req.Headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + at.Key}};
    req.Body = std::move(body);
    return platform::HttpSend(ctx, req);
}

void StopServer() {
    stopRequests.fetch_add(1);
    std::lock_guard lock(srvMu);
    dropServer();
}

void Warm() {
    if (fakeAI() || !Status()) return;
    std::thread([] {
        auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), activeTimings().Start);
        (void)ensureServer(ctx);
        cancel();
    }).detach();
}

}  // namespace ai
