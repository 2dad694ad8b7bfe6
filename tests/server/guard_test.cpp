// The request guard, the token test, the replies and the embedded interface,
// driven through the root handler with plain request records.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "server/server.h"

namespace server {
namespace {

constexpr const char* kAddr = "127.0.0.1:4711";
constexpr const char* kHost = "127.0.0.1:4711";

// Routes only the tests register: they echo what reached the handler.
void registerTestRoutes() {
    // The hook lists outlive a single test while SetUp runs for each one, so without this flag the
    // same routes would be added again and again.
    static bool done = false;
    if (done) return;
    done = true;
    routeHooks().push_back([](Server&, const APIFunc& api) {
        api("/api/test/echo", [](Response&, const Request& r) -> core::Result<core::Json> {
            return core::Json{{"method", r.method}};
        });
        api("/api/test/fail", [](Response&, const Request&) -> core::Result<core::Json> {
            return core::Fail("that app is no longer running");
        });
        api("/api/test/panic", [](Response&, const Request&) -> core::Result<core::Json> {
            // at(3) on an empty vector throws std::out_of_range, which stands for a failure the
            // handler did not foresee.
            std::vector<int> none;
            return core::Json(none.at(3));
        });
        api("/api/test/escape", [](Response&, const Request&) -> core::Result<core::Json> {
            return core::Json{{"text", "<b>&</b>"}};
        });
    });
    // This lets the echo route answer methods other than POST. The other api routes added here
    // stay POST only.
    readOnlyAPI().insert("/api/test/echo");
    rawRouteHooks().push_back([](Server& s, Router& router) {
        // A raw route fills the response itself, with its own content type, and gets its token
        // test from the wrapper.
        router.Handle("/api/test/raw", s.tokenChecked([](Response& w, const Request&) {
            w.Set("Content-Type", "text/csv");
            w.body = "a,b\n";
        }));
    });
}

class GuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The routes must be in the hook lists before the server is made and its handler built.
        registerTestRoutes();
        WebFiles web = {{"index.html", "<p>hi</p>"}, {"core.js", "let a=1;"}};
        auto made = Server::New(std::move(web));
        ASSERT_TRUE(made);
        srv = std::move(*made);
        // The host test and the URLs depend on this address, so it is set before any request is
        // sent.
        srv->Addr = kAddr;
        handler = srv->Handler();
    }

    Request req(std::string method, std::string path) {
        Request r;
        r.method = std::move(method);
        r.path = std::move(path);
        // Host is the first header by rule: the host test below overwrites headers[0].
        r.headers.push_back({"Host", kHost});
        return r;
    }
    // The request is taken by value, so the caller's own stays without a token. The token is read
    // from srv because each server makes a new one.
    Request withToken(Request r) {
        r.headers.push_back({"X-Velmarind-Token", srv->Token});
        return r;
    }
    Request jsonPost(std::string path, std::string body = "{}") {
        Request r = withToken(req("POST", std::move(path)));
        // Content-Type is added last, and a later test changes it through headers.back().
        r.headers.push_back({"Content-Type", "application/json"});
        r.body = std::move(body);
        return r;
    }
    // The handler is called directly, without a socket, so a request can carry headers a real
    // client would not send.
    Response send(const Request& r) {
        Response w;
        handler(w, r);
        return w;
    }

    std::unique_ptr<Server> srv;
    RootHandler handler;
};

TEST_F(GuardTest, TokenIs48LowerHexAndNewEachStart) {
    ASSERT_EQ(srv->Token.size(), 48u);
    EXPECT_EQ(srv->Token.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto other = Server::New({});
    ASSERT_TRUE(other);
    // A token from an earlier run must not open a later one.
    EXPECT_NE((*other)->Token, srv->Token);
    EXPECT_EQ(srv->URL(), std::string("http://") + kAddr + "/?t=" + srv->Token);
}

TEST_F(GuardTest, HostMustBeExactlyOurs) {
    for (const char* host : {"localhost:4711", "127.0.0.1:4711"}) {
        Request r = withToken(req("GET", "/api/test/echo"));
        // The token is valid throughout this test, so the host alone decides the answer.
        r.headers[0].value = host;
        EXPECT_EQ(send(r).status, 200) << host;
    }
    // Capitals, the IPv6 form, a missing port, a wrong port, a foreign name and an empty value are
    // all refused: the text must match exactly.
    for (const char* host : {"LOCALHOST:4711", "[::1]:4711", "127.0.0.1", "localhost",
                             "127.0.0.1:4712", "evil.example:4711", ""}) {
        Request r = withToken(req("GET", "/api/test/echo"));
        r.headers[0].value = host;
        Response w = send(r);
        EXPECT_EQ(w.status, 403) << host;
        EXPECT_EQ(w.body, "bad host\n");
        EXPECT_EQ(w.Get("X-Content-Type-Options"), "nosniff");
        // The host test comes before the step that adds the page headers, so these two are still
        // empty. Other refusals do carry them.
        EXPECT_EQ(w.Get("X-Frame-Options"), "");
        EXPECT_EQ(w.Get("Referrer-Policy"), "");
    }
}

// Several requests here break two rules at once, and the reply shows which is tested first: token,
// then cross-site, then method, then content type.
TEST_F(GuardTest, RefusalsComeInTheirOrder) {
    struct Case {
        const char* name;
        Request r;
        int status;
        const char* body;
    };
    Request noToken = req("GET", "/api/heartbeat");
    // The cookie is as good as the header here, so this request gets past the token test and fails
    // on its method.
    Request getWithCookie = req("GET", "/api/heartbeat");
    getWithCookie.headers.push_back({"Cookie", "vq_t=" + srv->Token});
    Request crossSiteGet = withToken(req("GET", "/api/heartbeat"));
    crossSiteGet.headers.push_back({"Sec-Fetch-Site", "cross-site"});
    Request crossSitePost = jsonPost("/api/heartbeat");
    // "same-site" is refused like "cross-site", since another port or subdomain counts as the same
    // site.
    crossSitePost.headers.push_back({"Sec-Fetch-Site", "same-site"});
    Request noTokenCrossSite = req("POST", "/api/heartbeat");
    noTokenCrossSite.headers.push_back({"Sec-Fetch-Site", "cross-site"});
    Request textPost = withToken(req("POST", "/api/heartbeat"));
    textPost.headers.push_back({"Content-Type", "text/plain"});
    Request capsJson = withToken(req("POST", "/api/heartbeat"));
    capsJson.headers.push_back({"Content-Type", "Application/JSON"});
    // Being read-only lifts the method rule, but a POST must still declare JSON.
    Request readOnlyPostNoType = withToken(req("POST", "/api/test/echo"));
    Request noTypeWrongMethod = withToken(req("PUT", "/api/heartbeat"));

    std::vector<Case> cases = {
        {"no token", noToken, 401, "unauthorized\n"},
        {"GET with a valid cookie on a POST route", getWithCookie, 405, "POST required\n"},
        {"cross-site GET", crossSiteGet, 403, "cross-site request refused\n"},
        {"same-site POST", crossSitePost, 403, "cross-site request refused\n"},
        {"token before cross-site", noTokenCrossSite, 401, "unauthorized\n"},
        {"text/plain POST", textPost, 415, "json required\n"},
        {"JSON type in capitals", capsJson, 415, "json required\n"},
        {"POST to a read-only route still needs JSON", readOnlyPostNoType, 415, "json required\n"},
        {"method before content type", noTypeWrongMethod, 405, "POST required\n"},
    };
    for (const auto& c : cases) {
        Response w = send(c.r);
        EXPECT_EQ(w.status, c.status) << c.name;
        EXPECT_EQ(w.body, c.body) << c.name;
        EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
        // Past the host test every reply carries the three headers.
        EXPECT_EQ(w.Get("X-Frame-Options"), "DENY") << c.name;
        EXPECT_EQ(w.Get("Referrer-Policy"), "no-referrer") << c.name;
        EXPECT_EQ(w.Get("X-Content-Type-Options"), "nosniff") << c.name;
    }
}

TEST_F(GuardTest, PassingRequests) {
    for (const char* site : {"same-origin", "none", ""}) {
        Request r = jsonPost("/api/heartbeat");
        // The empty entry stands for a client that does not send the header at all, which passes.
        if (*site) r.headers.push_back({"Sec-Fetch-Site", site});
        EXPECT_EQ(send(r).status, 200) << site;
    }
    Request charset = jsonPost("/api/heartbeat");
    // A parameter after the media type is accepted.
    charset.headers.back().value = "application/json; charset=utf-8";
    EXPECT_EQ(send(charset).status, 200);
    // Every method passes on a read-only route.
    for (const char* m : {"GET", "PUT", "HEAD", "DELETE"}) {
        // No content type is sent, so that rule does not touch these methods on a read-only route.
        Response w = send(withToken(req(m, "/api/test/echo")));
        EXPECT_EQ(w.status, 200) << m;
        EXPECT_EQ(w.body, std::string("{\"method\":\"") + m + "\"}\n");
    }
}

TEST_F(GuardTest, TokenTest) {
    std::string t = srv->Token;
    std::string flipped = t;
    // The last character is swapped for another hex digit, so length and alphabet still fit and a
    // comparison that stops early would be caught.
    flipped[47] = flipped[47] == 'a' ? 'b' : 'a';
    struct Case {
        const char* name;
        std::string header;  // "" = none
        std::string cookie;  // "" = none
        bool pass;
    };
    std::vector<Case> cases = {
        {"header", t, "", true},
        {"cookie", "", t, true},
        {"wrong header wins over right cookie", flipped, t, false},
        {"one short", t.substr(0, 47), "", false},
        {"one long", t + "0", "", false},
        {"last byte differs", flipped, "", false},
        {"upper case", "", "", false},
        {"nothing", "", "", false},
    };
    // Row 6 is the upper-case one and is filled in here, so a row added above it must move this
    // index.
    cases[6].header = t;
    for (auto& c : cases[6].header) c = static_cast<char>(std::toupper(c));
    for (const auto& c : cases) {
        Request r = req("GET", "/api/test/echo");
        if (!c.header.empty()) r.headers.push_back({"X-Velmarind-Token", c.header});
        // The cookie sits between two others, so it has to be found by name within the list.
        if (!c.cookie.empty()) r.headers.push_back({"Cookie", "a=1; vq_t=" + c.cookie + "; b=2"});
        EXPECT_EQ(srv->authorized(r), c.pass) << c.name;
    }
    // An empty header value falls back to the cookie.
    Request empty = req("GET", "/api/test/echo");
    empty.headers.push_back({"X-Velmarind-Token", ""});
    empty.headers.push_back({"Cookie", "vq_t=" + t});
    EXPECT_TRUE(srv->authorized(empty));

    // Different lengths compare as unequal, and an empty token never matches a real one.
    EXPECT_TRUE(tokenEqual("abc", "abc"));
    EXPECT_FALSE(tokenEqual("abd", "abc"));
    EXPECT_FALSE(tokenEqual("ab", "abc"));
    EXPECT_FALSE(tokenEqual("", "abc"));
}

TEST_F(GuardTest, RawRoutesShareOneTokenCheck) {
    Response ok = send(withToken(req("GET", "/api/test/raw")));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "a,b\n");
    EXPECT_EQ(ok.Get("X-Frame-Options"), "DENY");  // past the host test

    // The refusal is the same text the JSON routes give.
    Response no = send(req("GET", "/api/test/raw"));
    EXPECT_EQ(no.status, 401);
    EXPECT_EQ(no.body, "unauthorized\n");

    Request cross = withToken(req("GET", "/api/test/raw"));
    cross.headers.push_back({"Sec-Fetch-Site", "cross-site"});
    // The cross-site rule holds for raw routes as well, even with a valid token.
    EXPECT_EQ(send(cross).status, 403);

    // Raw routes decide their own methods: no method or content-type rule.
    Request put = withToken(req("PUT", "/api/test/raw"));
    EXPECT_EQ(send(put).status, 200);
}

TEST_F(GuardTest, RepliesAndErrors) {
    Response ok = send(jsonPost("/api/test/escape"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"text\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"}\n");
    EXPECT_EQ(ok.Get("Content-Type"), "application/json");
    EXPECT_EQ(ok.Get("Cache-Control"), "no-store");

    Response fail = send(jsonPost("/api/test/fail"));
    // A failed result becomes status 400 with its text under "error", in the same JSON form and
    // with the same no-store rule as a good reply.
    EXPECT_EQ(fail.status, 400);
    EXPECT_EQ(fail.body, "{\"error\":\"that app is no longer running\"}\n");
    EXPECT_EQ(fail.Get("Content-Type"), "application/json");
    EXPECT_EQ(fail.Get("Cache-Control"), "no-store");
}

TEST_F(GuardTest, FailureInsideHandlerBecomesErrorReply) {
    Response w = send(jsonPost("/api/test/panic"));
    // The exception is caught and answered like an ordinary failure, so the page can show the
    // message.
    EXPECT_EQ(w.status, 400);
    auto j = core::ParseJson(w.body);
    ASSERT_TRUE(j);
    std::string msg = (*j)["error"];
    EXPECT_TRUE(msg.starts_with("internal error — please send the log file to support (")) << msg;
    EXPECT_TRUE(msg.ends_with(")"));
    EXPECT_NE(msg.find("vector"), std::string::npos) << msg;  // the failure's own text
    // The server goes on serving.
    EXPECT_EQ(send(jsonPost("/api/heartbeat")).status, 200);
}

TEST_F(GuardTest, StaticTokenHandOverAndFiles) {
    // A valid ?t= sets the cookie and redirects, on any path no route names.
    for (const char* path : {"/", "/somewhere"}) {
        Request r = req("GET", path);
        // The query is held apart from the path, so it is added as a pair and not written into the
        // path.
        r.query.push_back({"t", srv->Token});
        Response w = send(r);
        EXPECT_EQ(w.status, 302) << path;
        // The redirect goes to the plain root, which takes the token out of the address. From then
        // on the cookie carries it.
        EXPECT_EQ(w.Get("Location"), "/");
        EXPECT_EQ(w.Get("Set-Cookie"),
                  "vq_t=" + srv->Token + "; Path=/; HttpOnly; SameSite=Strict");
    }
    // A wrong t with a valid cookie serves the file.
    Request wrongT = req("GET", "/");
    wrongT.query.push_back({"t", "nope"});
    wrongT.headers.push_back({"Cookie", "vq_t=" + srv->Token});
    Response page = send(wrongT);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p>hi</p>");
    EXPECT_EQ(page.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.Get("Content-Security-Policy"),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src 'self'; base-uri 'none'; form-action 'self'");

    Request js = withToken(req("GET", "/core.js"));
    EXPECT_EQ(send(js).Get("Content-Type"), "text/javascript; charset=utf-8");
    // A missing file gives 404 only to a holder of the token. Without one the answer is 401, as
    // below.
    EXPECT_EQ(send(withToken(req("GET", "/missing.js"))).status, 404);

    // Without the token: the 401 page, whatever the path.
    for (const char* path : {"/", "/missing.js"}) {
        Request r = req("GET", path);
        r.query.push_back({"t", "nope"});
        Response w = send(r);
        EXPECT_EQ(w.status, 401) << path;
        EXPECT_EQ(w.Get("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(w.body.find("Please open Velmarind from its shortcut."), std::string::npos);
        EXPECT_NE(w.body.find("<title>Velmarind</title>"), std::string::npos);
        // A wrong t must not set a cookie.
        EXPECT_EQ(w.Get("Set-Cookie"), "");
    }
}

TEST_F(GuardTest, OneTimeCodeOpensThePageOnceWithinItsTime) {
    core::ManualClock clock(core::FromUnixSeconds(1700000000));
    // The clock is set before the first code is made, so a code's start and its end are measured
    // on the same clock.
    srv->SetClockForTests(&clock);
    auto codeOf = [&](const std::string& url) {
        const std::string head = std::string("http://") + kAddr + "/?c=";
        EXPECT_TRUE(url.starts_with(head)) << url;
        std::string code = url.substr(head.size());
        EXPECT_EQ(code.size(), 32u);
        EXPECT_EQ(code.find_first_not_of("0123456789abcdef"), std::string::npos) << code;
        // The address may show up where others can read it, so it must carry the code and not the
        // token.
        EXPECT_EQ(url.find(srv->Token), std::string::npos);
        return code;
    };
    auto open = [&](const std::string& code) {
        Request r = req("GET", "/");
        r.query.push_back({"c", code});
        return send(r);
    };

    std::string code = codeOf(srv->OneTimeURL());
    Response first = open(code);
    EXPECT_EQ(first.status, 302);
    EXPECT_EQ(first.Get("Location"), "/");
    EXPECT_EQ(first.Get("Set-Cookie"),
              "vq_t=" + srv->Token + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(open(code).status, 401);  // used
    // A code of the right shape that was never handed out is refused like a used one.
    EXPECT_EQ(open("0123456789abcdef0123456789abcdef").status, 401);

    // Two codes made at the same moment are both valid: a new one does not cancel the one before
    // it.
    std::string inTime = codeOf(srv->OneTimeURL());
    std::string late = codeOf(srv->OneTimeURL());
    // A code still works when exactly its full life has passed, and one second more ends it.
    clock.Advance(std::chrono::seconds(kCodeLifeSeconds));
    EXPECT_EQ(open(inTime).status, 302);
    clock.Advance(std::chrono::seconds(1));
    EXPECT_EQ(open(late).status, 401);
}

TEST_F(GuardTest, RunningCopyHandsOutAOneTimeAddress) {
    Response w = send(jsonPost("/api/window/code"));
    ASSERT_EQ(w.status, 200) << w.body;
    std::string url = (*core::ParseJson(w.body))["url"];
    const std::string head = std::string("http://") + kAddr + "/?c=";
    ASSERT_TRUE(url.starts_with(head)) << url;
    Request r = req("GET", "/");
    // The code is cut from the address and sent as a query, so the test proves the address works
    // and not just that it looks right.
    r.query.push_back({"c", url.substr(head.size())});
    EXPECT_EQ(send(r).status, 302);
    // Only for a holder of the token.
    Request anon = req("POST", "/api/window/code");
    // With the JSON type in place, the missing token is the one thing wrong with this request.
    anon.headers.push_back({"Content-Type", "application/json"});
    EXPECT_EQ(send(anon).status, 401);
}

}  // namespace
}  // namespace server
