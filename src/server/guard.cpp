// The request guard and the reply conventions shared by every API route.
#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <sstream>
#include <typeinfo>

#include "core/log.h"
#include "core/text.h"
#include "server/server.h"

namespace server {
namespace {

void setSecurityHeaders(Response& w) {
    w.Set("X-Content-Type-Options", "nosniff");
    w.Set("X-Frame-Options", "DENY");
    w.Set("Referrer-Policy", "no-referrer");
}

// The name of the exception being handled, for the log; C++ keeps no stack
// trace of a thrown exception.
std::string currentExceptionType() {
    const std::type_info* t = abi::__cxa_current_exception_type();
    if (!t) return "unknown";
    int status = 0;
    char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : t->name();
    std::free(name);
    return out;
}

}  // namespace

bool tokenEqual(std::string_view got, std::string_view want) {
    if (got.size() != want.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        diff |= static_cast<unsigned char>(got[i] ^ want[i]);
    }
    return diff == 0;
}

bool Server::authorized(const Request& r) const {
    std::string got = r.HeaderValue("X-Velmarind-Token");
    if (got.empty()) got = r.Cookie("vq_t");
    return tokenEqual(got, Token);
}

void writePlain(Response& w, int status, std::string_view text) {
    w.status = status;
    w.Set("Content-Type", "text/plain; charset=utf-8");
    w.Set("X-Content-Type-Options", "nosniff");
    w.body = std::string(text) + "\n";
}

void writeJSONHead(Response& w) {
    w.status = 200;
    w.Set("Content-Type", "application/json");
    w.Set("Cache-Control", "no-store");
}

void writeJSON(Response& w, const core::Json& value) {
    writeJSONHead(w);
    w.body = core::EncodeReply(value);
}

void writeAPIError(Response& w, const core::Error& err) {
    core::Json j = core::Json::object();
    j["error"] = err.Message();
    w.status = 400;
    w.Set("Content-Type", "application/json");
    w.Set("Cache-Control", "no-store");
    w.body = core::EncodeReply(j);
}

core::Result<core::Json> decodeBody(const Request& r) {
    if (r.method != "POST") return core::Fail(std::string(kPostRequired));
    if (r.bodyTooLarge) return core::Fail("http: request body too large");
    std::istringstream in(core::SanitizeUtf8(r.body));
    // Only the first value is read; whatever follows it is left alone.
    in >> std::ws;
    if (in.peek() == std::char_traits<char>::eof()) return core::Fail("EOF");
    core::Json j;
    try {
        in >> j;
    } catch (const core::Json::exception& e) {
        std::string what = e.what();
        auto pos = what.find("parse error");
        return core::Fail("invalid JSON: " + (pos == std::string::npos ? what : what.substr(pos)));
    }
    return j;
}

core::Error notAnObject(const core::Json& j) {
    const char* kind = j.is_array()     ? "an array"
                       : j.is_string()  ? "a string"
                       : j.is_boolean() ? "true or false"
                                        : "a number";
    return core::Error::New(std::string("json: expected an object, not ") + kind);
}

core::Status FromJson(const core::Json& j, PathBody& b) {
    return core::ReadMember(j, "path", b.Path);
}

// The cross-site test of the guard: a request that says where it comes from
// must come from the page itself or from no page.
static bool crossSite(const Request& r) {
    std::string site = r.HeaderValue("Sec-Fetch-Site");
    return !site.empty() && site != "same-origin" && site != "none";
}

RawHandler Server::tokenChecked(RawHandler handler) const {
    return [this, handler = std::move(handler)](Response& w, const Request& r) {
        if (!authorized(r)) return writePlain(w, 401, kUnauthorized);
        if (crossSite(r)) return writePlain(w, 403, kCrossSite);
        handler(w, r);
    };
}

RawHandler Server::guarded(const std::string& path, APIHandler handler) {
    // The read-only set is complete once start-up is over (a hook may add its
    // path after registering it), and only read from then on.
    return [this, path, handler = std::move(handler)](Response& w, const Request& r) {
        if (!authorized(r)) return writePlain(w, 401, kUnauthorized);
        if (crossSite(r)) return writePlain(w, 403, kCrossSite);
        if (r.method != "POST" && !readOnlyAPI().contains(path))
            return writePlain(w, 405, kPostRequired);
        if (r.method == "POST" && !r.HeaderValue("Content-Type").starts_with("application/json")) {
            return writePlain(w, 415, kJsonRequired);
        }
        core::Result<core::Json> out = core::Fail("no reply");
        try {
            out = handler(w, r);
        } catch (...) {
            std::string what;
            try {
                throw;
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
                what = "unknown failure";
            }
            core::Logf("PANIC in %s: %s\n%s", path.c_str(), what.c_str(),
                       ("exception of type " + currentExceptionType()).c_str());
            out = core::Fail("internal error — please send the log file to support (" + what + ")");
        }
        if (!out) return writeAPIError(w, out.error());
        if (out->is_discarded()) return;  // the handler wrote the reply itself
        writeJSON(w, *out);
    };
}

// Every request passes the host test first: only this server's own address,
// written exactly, is served.
static bool hostAllowed(const std::string& host, const std::string& addr) {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return false;
    return http::HostNamesListener(host, std::atoi(addr.c_str() + colon + 1));
}

RootHandler Server::Handler() {
    auto router = std::make_shared<Router>();
    buildRoutes(*router);
    return [this, router](Response& w, const Request& r) {
        if (!hostAllowed(r.HeaderValue("Host"), Addr)) return writePlain(w, 403, kBadHost);
        setSecurityHeaders(w);
        const RawHandler* h = router->Find(r.path);
        if (h) (*h)(w, r);
    };
}

}  // namespace server
