/*
 * Serves the AI pack's routes and ties its install to the job system. A status request joins this
 * PC's rating and the installed record with a cached offer. The install route and the task run
 * after a start both go through startAIInstall, whose job kind holds them to one running job. The
 * type runInstall hands back is the type registered for the history and for job results. The
 * cache's mutex guards its offer, error and time; its clock is a separate atomic.
 */
#include "ai/api/pack_routes.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "ai/ai.h"
#include "ai/pack.h"
#include "core/text.h"
#include "jobs/jobs.h"
#include "platform/drives.h"
#include "platform/metrics.h"
#include "platform/paths.h"
#include "server/background.h"
#include "server/request_context.h"
#include "server/server.h"
#include "settings/settings.h"

namespace ai::api {

namespace {

using server::Methods;
using server::Request;
using server::Server;

constexpr uint64_t kGiB = 1ULL << 30;
// The product is taken before the division, so the fraction survives: 15 GiB / 4 is 4,026,531,840
// bytes, while 15 / 4 on its own would give 3.
constexpr uint64_t kTooLittleMemory = kGiB * 15 / 4;  // 3.75 GiB
constexpr uint64_t kTooLittleSpace = 2 * kGiB;
constexpr uint64_t kSlowMemory = kGiB * 15 / 2;  // 7.5 GiB
constexpr uint64_t kGreatMemory = 15 * kGiB;
constexpr int kSlowCores = 4, kGreatCores = 8;
constexpr auto kOfferKept = std::chrono::minutes(10);
constexpr auto kOfferLimit = std::chrono::seconds(15);
constexpr auto kResumeAfter = std::chrono::seconds(60);
constexpr const char* kJobKind = "ai-install";

// What the install job hands back: the new record's version and size.
struct installResult {
    std::string Version;
    int64_t Size = 0;
};
core::Json ToJson(const installResult& r) {
    return {{"version", r.Version}, {"size", r.Size}};
}

// The list on offer, fetched at most once in kOfferKept whatever came of it;
// the lock is held across a fetch, so requests meanwhile share it.
struct offerCache {
    std::mutex mu;
    std::optional<Manifest> offer;
    core::Time at{};
    std::string err;
    // Not owned, so a clock set here must outlive its use. It is atomic because
    // SetOfferClockForTests stores it without taking mu.
    std::atomic<const core::Clock*> clock{nullptr};

    core::Time now() const {
        const core::Clock* c = clock.load();
        return (c ? *c : core::SystemClock()).Now();
    }
};
offerCache& aiOffer() {
    static offerCache c;
    return c;
}

// The free bytes of the drive whose root is the longest prefix of the data
// folder's path; 0 when none is.
uint64_t dataDriveFree() {
    const std::string dir = platform::AppDirPath();
    size_t best = 0;
    uint64_t free = 0;
    for (const auto& d : platform::Drives()) {
        // With roots "C:\" and "C:\Data\", a folder below C:\Data takes the second one's free
        // space, in whichever order the two are listed.
        if (d.Root.size() > best && core::HasPrefixFold(dir, d.Root)) {
            best = d.Root.size();
            free = d.Free;
        }
    }
    return free;
}

// Adds "offer" (and "error" without one) to the reply, fetching the list
// when the kept one is older than kOfferKept.
void addOffer(core::Json& reply, const Request& r, Server& s) {
    auto& c = aiOffer();
    std::lock_guard lock(c.mu);
    // The age counts from the end of the last fetch, failed or not, so a failure is also repeated
    // from the cache for ten minutes before the next try.
    if (c.now() - c.at > kOfferKept) {
        server::RequestContext rc(s.Quit, r, kOfferLimit);
        auto m = FetchManifest(rc.Ctx());
        c.offer = m ? std::optional<Manifest>(std::move(*m)) : std::nullopt;
        c.err = m ? "" : m.error().Message();
        c.at = c.now();
    }
    if (c.offer) {
        reply["offer"] = {{"version", c.offer->Version}, {"size", c.offer->Total()}};
    } else {
        reply["offer"] = nullptr;
        reply["error"] = c.err;
    }
}

// A failed offer does not fail the request: it becomes a null "offer" with an "error" beside it.
// "version" and "size" are there only when "installed" is true.
core::Result<core::Json> hAIStatus(Server& s, const Request& r) {
    core::Json reply = {{"installed", false}, {"wanted", Wanted()}, {"pc", aiPCCheck()}};
    if (auto rec = Status()) {
        reply["installed"] = true;
        reply["version"] = rec->Version;
        reply["size"] = rec->Size;
    }
    addOffer(reply, r, s);
    return reply;
}

core::Result<core::Json> hAIInstall(Server& s, const Request&) {
    // The wish is noted before the job starts, so that an install cut short by the program's end
    // can be picked up by ResumeAIPack.
    MarkWanted();
    return server::jobReply(startAIInstall(s, "Downloading the AI pack"));
}

core::Result<core::Json> hAIRemove(Server&, const Request&) {
    if (auto st = Remove(); !st) return core::Fail(st.error());
    return core::Json{{"ok", true}};
}

core::Result<core::Json> hAIWarm(Server&, const Request&) {
    Warm();
    return core::Json{{"ok", true}};
}

jobs::Outcome runInstall(const core::Context& ctx, jobs::Job& j) {
    auto rec = Install(ctx, [&j](int64_t done, int64_t total, const std::string& name) {
        // The total goes out before the bytes done, so progress is not published ahead of the size
        // it is measured against.
        j.TotalBytes.store(total);
        j.Prog.Bytes.store(done);
        j.Prog.SetCurrent(name);
    });
    // Only a finished install goes into the history.
    if (!rec) return jobs::Outcome(std::any(std::optional<installResult>()), rec.error());
    // std::any gives a value back only as the exact type it was stored with, so success and
    // failure both store an optional of installResult; a failure's is empty.
    return jobs::Outcome(
        std::any(std::optional<installResult>(installResult{rec->Version, rec->Size})));
}

void installed(const installResult& r, settings::Entry& e) {
    e.Module = "ai";
    e.Action = "install";
    e.Summary = "Local AI pack installed (" + r.Version + ")";
}

// The variable exists for its initializer, which registers everything during static
// initialization. The calls run from left to right, and the first to return false stops the rest.
const bool registered =
    server::RegisterRoutes({
        {"/api/ai/status", Methods::Any, hAIStatus},
        {"/api/ai/install", Methods::PostOnly, hAIInstall},
        {"/api/ai/remove", Methods::PostOnly, hAIRemove},
        {"/api/ai/warm", Methods::PostOnly, hAIWarm},
    }) &&
    server::RecordInHistory(kJobKind, server::readOptional<installResult>(installed)) &&
    server::RegisterOptionalResult<installResult>() &&
    server::RegisterLaterTask({"ai-resume", kResumeAfter, ResumeAIPack});

}  // namespace

// The order decides: 32 GiB with 2 cores is "slow" because the core test comes before "great". 8
// GiB with 8 cores is "good", being under 15 GiB. Missing memory (0) can reach "good" at best,
// since "great" needs a real reading.
Rating rate(uint64_t ram, int cores, uint64_t free) {
    if (ram > 0 && ram < kTooLittleMemory) {
        return {"no",
                "This PC has less than 4 GB of memory, which is not enough for the local AI."};
    }
    if (free > 0 && free < kTooLittleSpace) {
        return {"no",
                "The local AI needs about 2 GB of free space on the drive Velmarind uses. Free up "
                "some space first."};
    }
    if ((ram > 0 && ram < kSlowMemory) || cores < kSlowCores) {
        return {"slow",
                "It will work, but answers will be slow. Close other programs while you use it."};
    }
    if (ram >= kGreatMemory && cores >= kGreatCores) return {"great", "Runs fast on this PC."};
    return {"good", "Runs well on this PC."};
}

core::Json aiPCCheck() {
    const uint64_t ram = platform::TotalMemory();
    // hardware_concurrency may return 0 when the count is unknown. That becomes 1 core, which rate
    // calls "slow" unless an earlier rule says "no".
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const uint64_t free = dataDriveFree();
    Rating r = rate(ram, cores, free);
    return {{"ram", ram}, {"cores", cores}, {"free", free}, {"rating", r.Rating}, {"note", r.Note}};
}

std::shared_ptr<jobs::Job> startAIInstall(Server& s, const std::string& title) {
    return s.Jobs().StartOnce(kJobKind, title, runInstall);
}

void ResumeAIPack(Server& s) {
    if (Wanted()) startAIInstall(s, "Finishing the AI pack download");
}

void SetOfferClockForTests(const core::Clock* clock) {
    aiOffer().clock.store(clock);
}

void ResetOfferForTests() {
    auto& c = aiOffer();
    // A reset during a fetch waits for it to end, so the fetch cannot refill the cache after it
    // was emptied.
    std::lock_guard lock(c.mu);
    c.offer.reset();
    c.at = core::Time{};
    c.err.clear();
}

}  // namespace ai::api
