// The route table, the routes of the server itself and the embedded interface.
#include <thread>

#include "core/winpath.h"
#include "fsx/walk.h"
#include "http/content.h"
#include "platform/drives.h"
#include "server/server.h"

namespace server {
namespace {

constexpr std::string_view kOpenFromShortcutPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velmarind</title></head>"
    "<body style=\"font-family:Segoe UI,sans-serif;padding:40px\">"
    "Please open Velmarind from its shortcut.</body></html>\n";

}  // namespace

void Router::Handle(const std::string& path, RawHandler handler) {
    // Assignment replaces an earlier handler of the same path without a sign, so the order of the
    // calls in buildRoutes decides which one stays.
    routes_[path] = std::move(handler);
}

// Tries the exact path, then the "/" entry, and gives nullptr only when neither is there. The
// pointer leads into the map, so a later Handle on the same path changes the handler behind it.
const RawHandler* Router::Find(const std::string& path) const {
    auto it = routes_.find(path);
    if (it == routes_.end()) it = routes_.find("/");
    return it == routes_.end() ? nullptr : &it->second;
}

// The list is a function-local static because registrations run in static initialisers of several
// files, whose order across files is not fixed; the first call makes it, whichever file comes
// first.
std::vector<RouteHook>& routeHooks() {
    static std::vector<RouteHook> hooks;
    return hooks;
}

std::vector<RawRouteHook>& rawRouteHooks() {
    static std::vector<RawRouteHook> hooks;
    return hooks;
}

std::set<std::string, std::less<>>& readOnlyAPI() {
    static std::set<std::string, std::less<>> paths;
    return paths;
}

namespace {

// Every registered path, to tell a path registered twice.
std::set<std::string, std::less<>>& registeredPaths() {
    static std::set<std::string, std::less<>> paths;
    return paths;
}

std::vector<std::string>& routeConflicts() {
    static std::vector<std::string> paths;
    return paths;
}

// insert reports false for a path already present. A path registered three times is therefore
// listed twice among the conflicts.
void notePath(const std::string& path) {
    if (!registeredPaths().insert(path).second) routeConflicts().push_back(path);
}

}  // namespace

// Returns a value so that a static constant can be initialised with it, which runs the
// registration at program start. No server exists then, so the work that needs one is kept in a
// hook for buildRoutes.
bool RegisterRoutes(std::vector<APIRoute> routes) {
    for (const auto& route : routes) {
        notePath(route.Path);
        if (route.Allowed == Methods::Any) readOnlyAPI().insert(route.Path);
    }
    // Moving the routes into the hook empties the parameter, so the loop above has to read the
    // paths first.
    routeHooks().push_back([routes = std::move(routes)](Server& s, const APIFunc& api) {
        for (const auto& route : routes) {
            api(route.Path, [&s, handler = route.Handler](Response&, const Request& r) {
                return handler(s, r);
            });
        }
    });
    return true;
}

bool RegisterRawRoute(std::string path, RawFeatureHandler handler) {
    notePath(path);
    rawRouteHooks().push_back(
        [path = std::move(path), handler = std::move(handler)](Server& s, Router& router) {
            // The handler is copied into the route, but the server is held by reference and must
            // outlive the router.
            router.Handle(path, s.tokenChecked([&s, handler](Response& w, const Request& r) {
                handler(s, w, r);
            }));
        });
    return true;
}

// Like RegisterRoutes for a single path, except that the handler also gets the Response.
bool RegisterWritingRoute(std::string path, Methods allowed, WritingHandler handler) {
    notePath(path);
    if (allowed == Methods::Any) readOnlyAPI().insert(path);
    routeHooks().push_back(
        [path = std::move(path), handler = std::move(handler)](Server& s, const APIFunc& api) {
            api(path, [&s, handler](Response& w, const Request& r) { return handler(s, w, r); });
        });
    return true;
}

std::vector<std::string> RouteConflicts() {
    return routeConflicts();
}

const bool Server::serverRoutes_ = RegisterRoutes({
    {"/api/drives", Methods::Any, [](Server& s, const Request&) { return s.drives(); }},
    {"/api/heartbeat", Methods::PostOnly, [](Server& s, const Request&) { return s.heartbeat(); }},
    {"/api/show", Methods::PostOnly, [](Server& s, const Request& r) { return s.show(r); }},
    {"/api/quit", Methods::PostOnly, [](Server& s, const Request&) { return s.quit(); }},
    // For a second start whose show request went unanswered: an address its
    // own window can open.
    {"/api/window/code", Methods::PostOnly,
     [](Server& s, const Request&) -> core::Result<core::Json> {
         return core::Json{{"url", s.OneTimeURL()}};
     }},
});

// The routes registered at start, each behind the request guard (raw routes
// check the token themselves), and "/" for everything else.
void Server::buildRoutes(Router& router) {
    APIFunc api = [this, &router](const std::string& path, APIHandler h) {
        router.Handle(path, guarded(path, std::move(h)));
    };
    // Later calls win in Router::Handle: a raw route replaces an API route of the same path, and
    // "/" ends up as hStatic whatever the hooks registered.
    for (const auto& hook : routeHooks()) hook(*this, api);
    for (const auto& hook : rawRouteHooks()) hook(*this, router);
    router.Handle("/", [this](Response& w, const Request& r) { hStatic(w, r); });
}

core::Result<core::Json> Server::drives() {
    auto list = platform::Drives();
    // With no drives the reply is null, not an empty array.
    if (list.empty()) return core::Json(nullptr);
    core::Json out = core::Json::array();
    for (const auto& d : list) out.push_back(platform::ToJson(d));
    return out;
}

// Queues the command before it looks for a window, so a window that is focused or opened can find
// it waiting. With neither room nor path nothing is queued and the window is only brought forward.
core::Result<core::Json> Server::show(const Request& r) {
    UICommand cmd;
    (void)decode(r, cmd);  // a body that is not JSON leaves the command empty
    if (!cmd.path.empty()) {
        // A bad folder is refused here, before a command is queued or a window touched.
        if (!core::IsAbsPath(cmd.path) || !fsx::IsDir(cmd.path)) {
            return core::Fail("folder not found");
        }
        // A folder makes sense only in the space map, so it overrides the room sent with it: room
        // "x" with path "C:\Data" goes out as room "space".
        cmd.room = "space";
    }
    if (!cmd.room.empty()) Enqueue(cmd);
    core::Json ok = {{"ok", true}};
    // A recent heartbeat alone is not enough: when FocusWindow finds no window and returns false,
    // a new one is opened below.
    if (UIAlive() && FocusWindow && FocusWindow()) return ok;
    if (OpenWindow) {
        // The detached thread lets the reply leave without waiting for the window. It owns copies
        // of the callback and the room, since cmd is gone once this method returns.
        std::thread([open = OpenWindow, room = cmd.room] { open(room); }).detach();
    }
    return ok;
}

// The thread copies closeQuit_ and does not capture this, so it needs nothing from the server
// object after the delay.
core::Result<core::Json> Server::quit() {
    // The reply goes out before the program starts to end.
    std::thread([close = closeQuit_] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close();
    }).detach();
    return core::Json{{"ok", true}};
}

void Server::hStatic(Response& w, const Request& r) const {
    // The token (the address printed without a window) or a one-time code
    // (the address a window opens) becomes the session cookie.
    std::string t = r.QueryValue("t");
    std::string c = r.QueryValue("c");
    // The token is tried first, and a match skips Redeem, so a one-time code is used only when it
    // is needed.
    if ((!t.empty() && tokenEqual(t, Token)) || (!c.empty() && codes_.Redeem(c, nowUnix()))) {
        w.Set("Set-Cookie", "vq_t=" + Token + "; Path=/; HttpOnly; SameSite=Strict");
        // The redirect takes the token or code out of the window's address; the next request is
        // admitted by the cookie.
        w.Set("Location", "/");
        w.Set("Content-Type", "text/html; charset=utf-8");
        w.status = 302;
        w.body = "<a href=\"/\">Found</a>.\n";
        return;
    }
    if (!authorized(r)) {
        w.status = 401;
        w.Set("Content-Type", "text/html; charset=utf-8");
        w.body = std::string(kOpenFromShortcutPage);
        return;
    }
    w.Set("Content-Security-Policy", std::string(kContentSecurityPolicy));
    // "/" becomes "index.html" and "/app.js" becomes "app.js". The name is only a key into the
    // embedded files, so nothing is read from disk.
    std::string name =
        r.path == "/" ? "index.html" : r.path.substr(r.path.starts_with("/") ? 1 : 0);
    auto file = web_.find(name);
    if (file == web_.end()) return writePlain(w, 404, "404 page not found");
    w.status = 200;
    w.Set("Content-Type", http::ContentTypeOf(name, ""));
    w.body = std::string(file->second);
}

}  // namespace server
