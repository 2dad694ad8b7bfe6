// The server's API for feature routes: what a feature's route file needs
// to register its routes, read a request body, answer with a started job or
// a job result, write a finished job into the history, and reach the kept
// module reports. A feature's model never includes it; its route files do,
// and server/server.h for the Server handle their handlers receive.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "http/request.h"
#include "server/report_store.h"
#include "settings/settings.h"

namespace jobs {
class Job;
}  // namespace jobs

namespace server {

// The HTTP vocabulary every route speaks.
using http::Header;
using http::Listener;
using http::Request;
using http::Response;
using http::RootHandler;

class Server;

// The methods a guarded route answers: POST only, or any (a route that only
// reads, which the interface asks with GET; it joins readOnlyAPI).
enum class Methods { PostOnly, Any };
// A feature's handler of a guarded route.
using FeatureHandler = std::function<core::Result<core::Json>(Server&, const Request&)>;
struct APIRoute {
    std::string Path;
    Methods Allowed;
    FeatureHandler Handler;
};
// A feature's raw route: it writes its reply itself.
using RawFeatureHandler = std::function<void(Server&, Response&, const Request&)>;
// A guarded route's handler that may write its reply itself (a large one,
// streamed): it then returns a discarded value, and errors go out as usual.
using WritingHandler = std::function<core::Result<core::Json>(Server&, Response&, const Request&)>;

// A feature file registers its routes with a constant at namespace scope,
// one line per route:
//     const bool registered = RegisterRoutes({
//         {"/api/undo", Methods::Any, undoList},
//         {"/api/undo/purge", Methods::PostOnly, undoPurge},
//     });
// Each route gets the request guard; those answering any method join
// readOnlyAPI. Returns true.
bool RegisterRoutes(std::vector<APIRoute> routes);
// A raw route behind the one token check of raw routes (tokenChecked).
bool RegisterRawRoute(std::string path, RawFeatureHandler handler);
// A guarded route whose handler may write its reply itself.
bool RegisterWritingRoute(std::string path, Methods allowed, WritingHandler handler);
// The route paths registered more than once; empty in a sound build.
std::vector<std::string> RouteConflicts();

// The reply of a route that started a job: {"jobId"}.
core::Json jobReply(const std::shared_ptr<jobs::Job>& job);
// The result of a scan job: the number of items and the total, taken from
// the report as the scan returned it.
core::Json scanSummary(const modules::Report& r);

// A job's result as the job route writes it: null when there is none. The
// writers of results other than JSON and action results are registered by
// the features whose jobs return them.
core::Json resultJson(const std::any& result);
using ResultWriter = std::function<core::Json(const std::any& result)>;
bool RegisterResultWriter(std::type_index type, ResultWriter write);
// The writer of a job result kept as std::optional<T> (none: null).
template <class T>
bool RegisterOptionalResult() {
    return RegisterResultWriter(typeid(std::optional<T>), [](const std::any& result) {
        const auto& r = *std::any_cast<std::optional<T>>(&result);
        return r ? ToJson(*r) : core::Json(nullptr);
    });
}

// How the finish hook read a job's result into its history entry.
enum class HistoryRead {
    Other,   // not the record this reader knows: the entry stays as begun
    Empty,   // the routine gave no record: nothing is written
    Filled,  // the entry carries the record's counts and summary
};
// Fills the history entry from a job's result.
using HistoryReader = std::function<HistoryRead(const std::any& result, settings::Entry& e)>;
// Job kinds other than module actions ("action:...") whose ends are written
// to the action history, with the reader of their result. Registered by
// the feature that starts them, like its routes.
bool RecordInHistory(std::string kind, HistoryReader reader);
// The reader of a job whose result is kept as std::optional<T>: another
// result is not its own, no record leaves the entry empty, and fill writes
// a record's counts and summary.
template <class T>
HistoryReader readOptional(std::function<void(const T&, settings::Entry&)> fill) {
    return [fill = std::move(fill)](const std::any& result, settings::Entry& e) {
        auto* r = std::any_cast<std::optional<T>>(&result);
        if (!r) return HistoryRead::Other;
        if (!*r) return HistoryRead::Empty;
        fill(**r, e);
        return HistoryRead::Filled;
    };
}
// The reader of module action results: counts, paths and the summary made
// from the module's title and the module's and the action's own rules.
HistoryRead readActionResult(const std::any& result, settings::Entry& e);

// Writes status 400 with {"error": message} as JSON.
void writeAPIError(Response& w, const core::Error& err);
// Writes status 200 with the value as JSON.
void writeJSON(Response& w, const core::Json& value);
// The status and headers of writeJSON, for a reply whose body is written
// another way.
void writeJSONHead(Response& w);
// A plain-text refusal: the text and a line break.
void writePlain(Response& w, int status, std::string_view text);
// Length first, then every byte compared; never stops at the first difference.
bool tokenEqual(std::string_view got, std::string_view want);

// The JSON body of a POST request (at most 4 MiB; anything after the first
// value is not read).
core::Result<core::Json> decodeBody(const Request& r);
// The decoder's error for a body that is JSON but not an object.
core::Error notAnObject(const core::Json& j);
// Reads the body into target; member names match without regard to case and
// members the target lacks are ignored. A record is read only from an object
// (null leaves it as it was): "[1]" is an error, not an empty record.
template <class T>
core::Status decode(const Request& r, T& target) {
    auto j = decodeBody(r);
    if (!j) return core::Fail(j.error());
    if constexpr (!std::is_same_v<T, core::Json>) {
        if (!j->is_object() && !j->is_null()) return core::Fail(notAnObject(*j));
    }
    return core::ReadValue(*j, target);
}

// The body of the routes that take one path: {"path": ...}.
struct PathBody {
    std::string Path;
};
core::Status FromJson(const core::Json& j, PathBody& b);

}  // namespace server
