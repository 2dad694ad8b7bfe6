// The file index's routes: searching the index, building it as a job, and
// deleting it; and the store and index job that the rest of the program
// reaches the index through.
#include <any>
#include <charconv>
#include <mutex>

#include "core/text.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "platform/paths.h"
#include "search/build.h"
#include "server/search.h"
#include "server/server.h"

namespace server {
namespace {

using namespace std::chrono_literals;

constexpr auto kReleaseEvery = 60s;
constexpr auto kIdleLimit = 10min;
constexpr int kSearchLimit = 300;

std::mutex storeMu;
std::shared_ptr<search::Store> store;

// One lock covers both the test and the creation, so two first callers get the same store. The
// returned copy keeps that store alive even if setSearchStoreForTests replaces it meanwhile.
std::shared_ptr<search::Store> storePtr() {
    std::lock_guard lock(storeMu);
    if (!store)
        store = std::make_shared<search::Store>(core::JoinPath(platform::AppDir(), "search"));
    return store;
}

// The store's build flag, held from the start of a build until its body
// returns, and given back too when the job ends without its body running
// (cancelled while it waited for a turn): the last owner of the hold lets go.
class buildHold {
  public:
    explicit buildHold(std::shared_ptr<search::Store> s) : store_(std::move(s)) {}
    ~buildHold() { Release(); }
    buildHold(const buildHold&) = delete;
    buildHold& operator=(const buildHold&) = delete;
    void Release() {
        // The exchange lets only the first call through. Both the end of the body and the
        // destructor call Release, and a second Building(false) could clear the flag of a build
        // started in between.
        if (held_.exchange(false)) store_->Building(false);
    }
    search::Store& Store() { return *store_; }

  private:
    std::shared_ptr<search::Store> store_;
    std::atomic<bool> held_{true};
};

// A duration cut to the nearest whole second: 45s, 2m5s, 1h0m7s, 0s.
std::string tookText(int64_t nanos) {
    // Adding half a second before the division rounds to the nearest second: 1.4 s gives 1, 1.5 s
    // gives 2. Negative values take the half away instead, because integer division cuts toward
    // zero.
    const int64_t secs = (nanos + (nanos >= 0 ? 500'000'000 : -500'000'000)) / 1'000'000'000;
    return core::FormatDuration(std::chrono::seconds(secs));
}

jobs::Outcome indexBody(const std::shared_ptr<buildHold>& hold, const core::Context& ctx,
                        jobs::Job& job) {
    // Gives the flag back on each return below, without waiting for the last copy of the job's
    // function to be destroyed.
    struct letGo {
        buildHold& h;
        ~letGo() { h.Release(); }
    } release{*hold};
    search::Store& st = hold->Store();
    job.SetPhase("Reading file names");
    auto built = search::BuildResumable(
        ctx, &st, search::DefaultRoots(),
        [&job](int64_t count, const std::string& path) {
            job.Prog.Files = count;
            // An empty path updates the count but leaves the last path shown.
            if (!path.empty()) job.Prog.SetCurrent(path);
        },
        [&job](const std::string& key, const core::Json& value) { job.Stat(key, value); });
    if (!built) return jobs::Outcome(built.error());
    // The index goes into the store before the result is made, so a failed Put fails the job and
    // reports no entries.
    if (auto put = st.Put(*built); !put) return jobs::Outcome(put.error());
    const search::Index& x = **built;
    core::Json result = core::Json::object();
    result["entries"] = x.Len();
    result["took"] = tookText(x.Took);
    if (!x.SkippedPaths.empty()) result["skipped"] = x.SkippedPaths;
    return jobs::Outcome(std::any(std::move(result)));
}

// A whole decimal number, or 0 when the text is not one.
template <class N>
N numberOr0(std::string_view text) {
    // from_chars takes no leading plus, so it is removed: "+50" gives 50. "12abc" gives 0 because
    // the parse stops before the end, and a number too large for N gives 0 too.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    N v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return v;
}

core::Result<core::Json> hSearch(Server&, const Request& r) {
    search::IndexPtr x = searchStore().Get();
    core::Json out = core::Json::object();
    out["indexed"] = x != nullptr;
    // Without an index the reply is just "indexed": false, with no results field.
    if (!x) return out;
    search::Query q;
    q.Text = r.QueryValue("q");
    q.Kind = r.QueryValue("kind");
    q.MinSize = numberOr0<int64_t>(r.QueryValue("minSize"));
    q.Days = numberOr0<int>(r.QueryValue("days"));
    q.Sort = r.QueryValue("sort");
    q.Limit = kSearchLimit;
    auto found = x->Search(q);
    core::Json results = core::Json::array();
    for (const auto& hit : found.Results) results.push_back(search::ToJson(hit));
    out["results"] = std::move(results);
    out["total"] = found.Total;
    out["entries"] = x->Len();
    out["built"] = core::RFC3339(x->Built.At);
    out["roots"] = x->Roots;
    return out;
}

core::Result<core::Json> hSearchBuild(Server& s, const Request&) {
    auto job = startIndexJob(s, "");
    if (!job) return core::Fail(job.error());
    return core::Json{{"jobId", (*job)->ID}};
}

core::Result<core::Json> hSearchClear(Server&, const Request&) {
    if (auto st = searchStore().Clear(); !st) return core::Fail(st.error());
    return core::Json{{"ok", true}};
}

const bool registered = RegisterRoutes({
    {"/api/search", Methods::Any, hSearch},
    {"/api/search/build", Methods::PostOnly, hSearchBuild},
    {"/api/search/clear", Methods::PostOnly, hSearchClear},
});

}  // namespace

const core::Error& ErrIndexBuilding() {
    static const core::Error e = core::Error::New("the index is already being built");
    return e;
}

// The reference is good only while the global pointer keeps this store, so do not hold it across
// setSearchStoreForTests.
search::Store& searchStore() {
    return *storePtr();
}

void setSearchStoreForTests(std::shared_ptr<search::Store> s) {
    std::lock_guard lock(storeMu);
    store = std::move(s);
}

core::Result<std::shared_ptr<jobs::Job>> startIndexJob(Server& s, std::string_view prefix) {
    auto st = storePtr();
    // The flag must be won before the hold is made. A hold made after a refusal would clear the
    // running build's flag in its destructor.
    if (!st->Building(true)) return core::Fail(ErrIndexBuilding());
    auto hold = std::make_shared<buildHold>(st);
    auto partial = st->PartialInfo();
    std::string title =
        std::string(prefix) +
        (partial && partial->Entries > 0 ? "Resuming the file index" : "Indexing your files");
    // The job's function shares the hold through a pointer because buildHold cannot be copied. If
    // the function is dropped without running, its last copy gives the flag back.
    return s.Jobs().Start(
        "search-index", std::move(title),
        [hold](const core::Context& ctx, jobs::Job& job) { return indexBody(hold, ctx, job); });
}

// Sleeps before each look, so an index can stay up to about a minute past the idle limit. SleepFor
// returning false ends the loop.
void releaseSearchLoop(const core::Context& stop) {
    while (stop.SleepFor(kReleaseEvery)) searchStore().Release(kIdleLimit);
}

}  // namespace server
