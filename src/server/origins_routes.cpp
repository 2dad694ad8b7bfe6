// "/api/origins": where the downloads came from. One reading is kept for the
// whole process and made again only for another index build or when the
// user asks; each reply drops the files the index no longer holds.
#include <mutex>
#include <optional>

#include "server/origins.h"
#include "server/search.h"
#include "server/server.h"

namespace server {
namespace {

// Held for a whole request, reading included: a second request waits for
// the first and then answers from its result. Only the build time of the
// index is kept, not the index, so an idle index can still be released.
std::mutex originsMu;
struct {
    std::optional<core::Time> built;
    OriginsResult res;
} originsCache;

core::Json notReady() {
    return core::Json{{"ready", false},
                      {"sites", core::Json::array()},
                      {"unknown", {{"count", 0}, {"size", 0}}},
                      {"scanned", 0}};
}

core::Result<core::Json> hOrigins(Server&, const Request& r) {
    search::IndexPtr x = searchStore().Get();
    if (!x) return notReady();
    std::lock_guard lock(originsMu);
    if (!originsCache.built || *originsCache.built != x->Built.At ||
        r.QueryValue("refresh") == "1") {
        originsCache.built = x->Built.At;
        originsCache.res =
            buildOrigins(*x, originRoots(), std::chrono::steady_clock::now() + kOriginsDeadline);
    }
    return ToJson(originsGone(originsCache.res, *x));
}

const bool registered = RegisterRoutes({
    {"/api/origins", Methods::Any, hOrigins},
});

}  // namespace

void resetOriginsForTests() {
    std::lock_guard lock(originsMu);
    originsCache.built.reset();
    originsCache.res = {};
}

}  // namespace server
