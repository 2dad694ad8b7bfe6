// The App updates routes: the listing of apps that winget can update (kept
// for a while, see updates_cache.h) and the update run as a job.
#include <chrono>
#include <mutex>

#include "jobs/jobs.h"
#include "platform/winget.h"
#include "server/server.h"
#include "server/updates_cache.h"

namespace server {
namespace {

// Age is measured on the steady clock, so setting the system time neither expires the kept listing
// nor prolongs it.
constexpr auto kFresh = std::chrono::minutes(5);

// mu guards the other three fields; listing and stored count only while has is true.
struct Cache {
    std::mutex mu;  // held while winget lists
    updates::Listing listing;
    std::chrono::steady_clock::time_point stored;
    bool has = false;
};

Cache& updCache() {
    static Cache c;
    return c;
}

struct RunBody {
    std::vector<std::string> IDs;
};
core::Status FromJson(const core::Json& j, RunBody& b) {
    return core::ReadMember(j, "ids", b.IDs);
}

core::Result<core::Json> updatesRun(Server& s, const Request& req) {
    RunBody b;
    if (auto st = decode(req, b); !st) return core::Fail(st.error());
    // The ids are checked before a job exists, so a bad list is answered as this request's own
    // error, not as a failed job.
    auto ids = updates::CleanIDs(b.IDs);
    if (!ids) return core::Fail(ids.error());
    if (!platform::WingetPath()) return core::Fail(std::string(updates::kNoWinget));
    // The lambda holds its own copy of the ids, so it does not depend on this function's locals.
    auto job = s.Jobs().Start(
        "updates", "Updating apps", [ids = *ids](const core::Context& ctx, jobs::Job& j) {
            j.TotalItems.store(static_cast<int64_t>(ids.size()));
            updates::Result r = updates::Run(ctx, ids, [&j](size_t pos, const std::string& id) {
                j.DoneItems.store(static_cast<int64_t>(pos));
                j.SetPhase("Updating " + id);
            });
            // The final count comes from the result and includes failures: 3 done and 1 failed
            // make 4.
            j.DoneItems.store(static_cast<int64_t>(r.Done.size() + r.Failed.size()));
            // This waits for a listing under way, so one begun before the updates ended is dropped
            // too.
            forgetUpdatesListing();
            return jobs::Outcome(std::any(updates::ToJson(r)));
        });
    return jobReply(job);
}

const bool registered = RegisterRoutes({
    {"/api/updates/list", Methods::Any,
     [](Server&, const Request& r) -> core::Result<core::Json> {
         return updates::ToJson(updatesListing(r.QueryValue("refresh") == "1"));
     }},
    {"/api/updates/run", Methods::PostOnly, updatesRun},
});

}  // namespace

updates::Listing updatesListing(bool refresh) {
    Cache& c = updCache();
    std::lock_guard lock(c.mu);
    auto now = std::chrono::steady_clock::now();
    // The test runs under the lock, so a caller that waited gets the listing just stored; with
    // refresh set it still lists again.
    if (!refresh && c.has && now - c.stored < kFresh) return c.listing;
    // No limit of its own: winget's listing has its 5 minutes.
    c.listing = updates::List(core::Context::Background());
    // The clock is read again here, so the time winget took does not shorten the five minutes.
    c.stored = std::chrono::steady_clock::now();
    c.has = true;
    return c.listing;
}

void forgetUpdatesListing() {
    Cache& c = updCache();
    std::lock_guard lock(c.mu);
    c.has = false;
}

}  // namespace server
