// The HTTP client against a server inside the test: status and body in
// pieces, what a request carries, the whole-exchange limit, cancellation and
// the seam that sends an address elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/http.h"
#include "platform/seam.h"
#include "webserver.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Reports a failure with EXPECT because ASSERT cannot be used in a function that returns a value.
// It then returns null, so callers must check the pointer before using it.
std::unique_ptr<HttpReply> send(const HttpRequest& req,
                                const core::Context& ctx = core::Context::Background()) {
    auto r = HttpSend(ctx, req);
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    return r ? std::move(*r) : nullptr;
}

// A body that arrives in parts, with a pause after the first.
void slowBody(httplib::Server& srv, std::chrono::milliseconds pause) {
    // The offset is the number of bytes sent so far, so the provider runs at 0, 4 and 8. The first
    // part goes out at once, the other two each wait for the pause, and the third ends the body at
    // 12 bytes.
    srv.Get("/slow", [pause](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain",
                                         [pause](size_t offset, httplib::DataSink& sink) {
                                             if (offset > 0) std::this_thread::sleep_for(pause);
                                             sink.write("part", 4);
                                             if (offset >= 8) sink.done();
                                             return true;
                                         });
    });
}

}  // namespace

TEST(Http, StatusAndBodyInPieces) {
    testutil::WebServer web;
    std::string big(300000, 'b');
    web.Srv().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    web.Srv().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no", "text/plain");
    });
    auto r = send({"GET", web.Base() + "/big", {}, "", 5s});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status(), 200);
    std::string got;
    char buf[1000];
    size_t reads = 0;
    while (true) {
        auto n = r->Read(buf, sizeof buf);
        ASSERT_TRUE(n) << n.error().Message();
        // A successful read of zero bytes marks the end of the body.
        if (*n == 0) break;
        ASSERT_LE(*n, sizeof buf);
        got.append(buf, *n);
        ++reads;
    }
    EXPECT_EQ(got, big);
    // No read may return more than the 1000-byte buffer holds, so 300000 bytes take at least 300
    // reads.
    EXPECT_GE(reads, big.size() / sizeof buf);

    auto missing = send({"GET", web.Base() + "/missing", {}, "", 5s});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->Status(), 404);
    EXPECT_EQ(HttpReadAll(*missing, 1 << 20).value(), "no");
    // A cut read stops at its limit.
    auto cut = send({"GET", web.Base() + "/big", {}, "", 5s});
    // Reaching the limit is a success with the first 1000 bytes, not an error.
    EXPECT_EQ(HttpReadAll(*cut, 1000).value().size(), 1000u);
}

TEST(Http, PostCarriesItsHeadersAndBody) {
    testutil::WebServer web;
    // The server's handler fills these before it returns its reply, so they are ready once send
    // has come back with a status.
    std::string body, type, token, host;
    web.Srv().Post("/api/quit", [&](const httplib::Request& req, httplib::Response& res) {
        body = req.body;
        type = req.get_header_value("Content-Type");
        token = req.get_header_value("X-Velmarind-Token");
        host = req.get_header_value("Host");
        res.set_content("{\"ok\":true}", "application/json");
    });
    auto r = send({"POST",
                   web.Base() + "/api/quit",
                   {{"Content-Type", "application/json"}, {"X-Velmarind-Token", "t0k"}},
                   "{}",
                   5s});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status(), 200);
    EXPECT_EQ(body, "{}");
    EXPECT_EQ(type, "application/json");
    EXPECT_EQ(token, "t0k");
    EXPECT_EQ("http://" + host, web.Base());
}

TEST(Http, TheLimitCoversTheWholeBody) {
    testutil::WebServer web;
    slowBody(web.Srv(), 3000ms);
    auto start = std::chrono::steady_clock::now();
    // The status and first part arrive well inside the 1000 ms, so sending succeeds. The limit
    // then runs out during the 3000 ms pause, which shows that it goes on counting while the body
    // is read.
    auto r = send({"GET", web.Base() + "/slow", {}, "", 1000ms});
    ASSERT_TRUE(r);
    auto all = HttpReadAll(*r, 1 << 20);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().Message(), "context deadline exceeded");
    // The bound is below the 3000 ms pause, so the waiting read itself must be interrupted, not
    // just found late once the next part arrives.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "the read was cut short";
}

TEST(Http, CancellingTheCallerEndsAWaitingRead) {
    testutil::WebServer web;
    slowBody(web.Srv(), 3000ms);
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // A limit of 0ms sets no deadline. If it expired at once, the message checked below would be
    // about the deadline and not about cancelling.
    auto r = send({"GET", web.Base() + "/slow", {}, "", 0ms}, ctx);
    ASSERT_TRUE(r);
    std::thread later([cancel = cancel] {
        std::this_thread::sleep_for(300ms);
        cancel();
    });
    auto all = HttpReadAll(*r, 1 << 20);
    // Joined before any assertion, because a failing ASSERT would leave the test and destroy a
    // thread that can still be joined, which ends the whole program.
    later.join();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().Message(), "context canceled");
}

TEST(Http, RefusalsAndTheAddressSeam) {
    auto bad = HttpSend(core::Context::Background(), {"GET", "ftp://host/x", {}, "", 1s});
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().Message(), ::testing::HasSubstr("not http or https"));
    // Nothing listens on the discard port.
    auto down = HttpSend(core::Context::Background(), {"GET", "http://127.0.0.1:9/", {}, "", 5s});
    ASSERT_FALSE(down);
    // The message begins with the method and address. What comes after them is the system's own
    // wording and is not compared.
    EXPECT_THAT(down.error().Message(), ::testing::StartsWith("GET http://127.0.0.1:9/: "));

    testutil::WebServer web;
    web.Srv().Get("/update/latest.json", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("q=" + req.get_param_value("q"), "text/plain");
    });
    auto seam = std::make_shared<Seam>();
    seam->http_address = [base = web.Base()](std::string_view url) -> std::optional<std::string> {
        if (!url.starts_with("https://feed.test")) return std::nullopt;
        return base + std::string(url.substr(17));
    };
    SetSeamForTests(seam);
    auto r = HttpSend(core::Context::Background(),
                      {"GET", "https://feed.test/update/latest.json?q=1", {}, "", 5s});
    // Cleared before the assertion, so that a failure cannot leave later tests with redirected
    // addresses.
    SetSeamForTests(nullptr);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(HttpReadAll(**r, 100).value(), "q=1");
}
