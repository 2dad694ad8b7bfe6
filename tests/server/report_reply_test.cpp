// The reply of GET /api/report: the same bytes as the encoder writes for the
// finished report, whether written inline or streamed, kept or rewritten
// after a change; given up when its client has gone; and at most a few
// written at once.
#include <gtest/gtest.h>
// The sockets of the test client come with the HTTP library's header, as
// they do for the server's front.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "http/content.h"
#include "modules/modules.h"

namespace server {
namespace {

using namespace std::chrono_literals;

// The whole body of a reply, streamed or not.
std::string bodyOf(const Response& w) {
    if (w.bodyLength < 0) return w.body;
    std::string out;
    while (int64_t(out.size()) < w.bodyLength) {
        const std::string_view view = w.bodyView(int64_t(out.size()));
        if (view.empty()) {
            ADD_FAILURE() << "the body ends at " << out.size() << " of " << w.bodyLength;
            break;
        }
        out.append(view.substr(0, size_t(w.bodyLength) - out.size()));
    }
    return out;
}

modules::Item shot(int i) {
    modules::Item it;
    it.Path = "C:\\Users\\me\\Pictures\\Screenshots\\Screenshot " + std::to_string(i) + ".png";
    it.ID = modules::ItemID("screenshots", it.Path, "");
    it.Module = "screenshots";
    it.Category = i % 7 ? "Screenshots" : "WhatsApp <images> & more";
    it.Group = i % 2 ? "March 2026" : "";
    it.Title = i % 11 ? "Screenshot " + std::to_string(i) + ".png" : "bad \xff name\u2028";
    it.Size = 1000 + i;
    it.Files = 1;
    // A few times: each costs a local-time lookup, slow under Wine.
    it.Modified = i % 20 == 1 ? core::FromUnixSeconds(1700000000 + i) + std::chrono::nanoseconds(i)
                              : core::Time{};
    // Long notes make a reply above the inline limit from few items.
    it.Note = i % 3 ? "Older than 90 days. " + std::string(3000, 'n') : "";
    it.Risk = "review";
    it.Selected = i % 3 != 0;
    it.Actions = {"delete"};
    it.Recycle = true;
    it.Meta = {{"preview", "1"}, {"month", "2026-03"}};
    return it;
}

modules::Report reportOf(const std::string& module, int items) {
    modules::Report r;
    r.Module = module;
    for (int i = 0; i < items; ++i) r.Items.push_back(shot(i));
    return r;
}

class ReportReply : public APITest {
  protected:
    void SetUp() override {
        APITest::SetUp();
        srv->SetClockForTests(&clock);
    }
    void TearDown() override {
        srv->SetReplyChunkHookForTests(nullptr);
        APITest::TearDown();
    }
    // What the encoder writes for the report as a read finishes it.
    std::string expected(modules::Report r) {
        r.Finish(clock);
        return core::EncodeReply(modules::ToJson(r));
    }
    Request request(const std::string& module) {
        Request r;
        r.method = "GET";
        r.path = "/api/report";
        r.query = {{"module", module}};
        r.headers = {{"Host", "127.0.0.1:4711"}, {"X-Velmarind-Token", srv->Token}};
        return r;
    }

    core::ManualClock clock{core::FromUnixSeconds(1760000000) + 123456789ns};
};

TEST_F(ReportReply, BytesAreTheEncodersInlineStreamedAndKept) {
    modules::Report odd = reportOf("junk", 3);
    odd.Protected = {shot(90)};
    odd.Info = {{"Screenshots", "3", ""}, {"Old", "<2>", "warn"}};
    odd.Warnings = {"a folder \xc3 could not be read"};
    odd.Extra = core::Json{{"targets", {1, 2}}, {"why", "x < y"}};
    const modules::Report cases[] = {
        reportOf("junk", 0),           // no items
        odd,                           // every member written
        reportOf("screenshots", 600),  // above the inline limit: streamed
    };
    for (const auto& report : cases) {
        srv->storeReport(report.Module, report);
        for (int read = 0; read < 2; ++read) {  // written, then kept
            Response w = call("GET", "/api/report?module=" + report.Module);
            EXPECT_EQ(w.status, 200);
            EXPECT_EQ(w.Get("Content-Type"), "application/json");
            EXPECT_EQ(w.Get("Cache-Control"), "no-store");
            EXPECT_EQ(bodyOf(w), expected(report)) << report.Module << " read " << read;
        }
    }
    EXPECT_GE(call("GET", "/api/report?module=screenshots").bodyLength, http::kInlineBody);
    EXPECT_EQ(call("GET", "/api/report?module=nope").body,
              "{\"module\":\"nope\",\"empty\":true}\n");
}

TEST_F(ReportReply, ChangesBeforeAndWhileItIsWrittenAreInTheReply) {
    modules::Report report = reportOf("screenshots", 600);
    srv->storeReport("screenshots", report);
    EXPECT_EQ(bodyOf(call("GET", "/api/report?module=screenshots")), expected(report));

    // A change after a reply was kept.
    auto dropAt = [&](size_t i) {
        srv->withReport("screenshots",
                        [i](modules::Report& rep) { rep.Items.erase(rep.Items.begin() + i); });
    };
    dropAt(0);
    report.Items.erase(report.Items.begin());
    EXPECT_EQ(bodyOf(call("GET", "/api/report?module=screenshots")), expected(report));

    // A change between two chunks of the writing: it starts again.
    std::atomic<int> chunks{0};
    srv->SetReplyChunkHookForTests([&] {
        if (chunks.fetch_add(1) == 0) dropAt(5);
    });
    srv->storeReport("screenshots", report);
    report.Items.erase(report.Items.begin() + 5);
    EXPECT_EQ(bodyOf(call("GET", "/api/report?module=screenshots")), expected(report));
    EXPECT_EQ(chunks.load(), 3);  // the first writing's chunk and a whole second one
}

TEST_F(ReportReply, AReplyWhoseClientHasGoneStopsBeingWritten) {
    modules::Report report = reportOf("screenshots", 600);
    srv->storeReport("screenshots", report);
    std::atomic<bool> gone{false};
    std::atomic<int> chunks{0};
    srv->SetReplyChunkHookForTests([&] {
        chunks.fetch_add(1);
        gone.store(true);  // the client leaves while the first chunk is written
    });
    Request r = request("screenshots");
    r.clientGone = [&] { return gone.load(); };
    Response w;
    handler(w, r);
    EXPECT_EQ(chunks.load(), 1);
    EXPECT_EQ(srv->AbandonedReplies(), 1);
    EXPECT_EQ(srv->ReplyGateForTests().Building(), 0);

    // Nothing half-written was kept: the next reader gets the whole reply.
    srv->SetReplyChunkHookForTests(nullptr);
    EXPECT_EQ(bodyOf(call("GET", "/api/report?module=screenshots")), expected(report));
}

TEST_F(ReportReply, AtMostTwoAreWrittenAtOnceAndAFewWait) {
    const int n = kReplySlots + kReplyWaiters;
    for (int m = 0; m <= n; ++m) {
        const std::string module = "m" + std::to_string(m);
        srv->storeReport(module, reportOf(module, 300));
    }
    std::atomic<int> inside{0}, most{0};
    std::atomic<bool> release{false};
    srv->SetReplyChunkHookForTests([&] {
        const int now = inside.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        for (int i = 0; i < 30000 && !release.load(); ++i) std::this_thread::sleep_for(1ms);
        inside.fetch_sub(1);
    });
    std::vector<Response> replies(n);
    std::vector<std::thread> readers;
    for (int m = 0; m < n; ++m) {
        readers.emplace_back([&, m] { handler(replies[m], request("m" + std::to_string(m))); });
    }
    const ReplyGate& gate = srv->ReplyGateForTests();
    for (int i = 0; i < 3000 && (gate.Building() < kReplySlots || gate.Waiting() < kReplyWaiters);
         ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(gate.Building(), kReplySlots);
    EXPECT_EQ(gate.Waiting(), kReplyWaiters);

    // One more is turned away at once.
    Response busy = call("GET", "/api/report?module=m" + std::to_string(n));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(json(busy).value("error", ""), kRepliesBusy);
    EXPECT_EQ(busy.Get("Retry-After"), "1");

    release.store(true);
    for (auto& t : readers) t.join();
    EXPECT_EQ(most.load(), kReplySlots);
    for (int m = 0; m < n; ++m) {
        EXPECT_EQ(bodyOf(replies[m]), expected(reportOf("m" + std::to_string(m), 300))) << m;
    }
    EXPECT_EQ(srv->AbandonedReplies(), 0);
}

TEST(ClientGone, AHandlerLearnsWhenItsClientHasClosedTheConnection) {
    auto ln = Listener::Bind("127.0.0.1", 0);
    ASSERT_TRUE(ln);
    Listener* listener = ln->get();
    std::atomic<int> whileThere{-1}, afterLeaving{-1};
    std::thread serving([listener, &whileThere, &afterLeaving] {
        (void)listener->Serve([&](Response& w, const Request& r) {
            whileThere.store(r.ClientGone());  // the client waits for this
            bool gone = false;
            for (int i = 0; i < 3000 && !gone; ++i) {
                gone = r.ClientGone();
                if (!gone) std::this_thread::sleep_for(10ms);
            }
            afterLeaving.store(gone);
            w.body = "late\n";
        });
    });
    const std::string addr = "127.0.0.1:" + std::to_string(listener->Port());
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(listener->Port()));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string request = "GET /slow HTTP/1.1\r\nHost: " + addr + "\r\n\r\n";
    ASSERT_EQ(send(client, request.data(), static_cast<int>(request.size()), 0),
              static_cast<int>(request.size()));
    // The client leaves once the handler has looked at it while it waited.
    for (int i = 0; i < 3000 && whileThere.load() < 0; ++i) std::this_thread::sleep_for(10ms);
    closesocket(client);
    for (int i = 0; i < 3000 && afterLeaving.load() < 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(whileThere.load(), 0);
    EXPECT_EQ(afterLeaving.load(), 1);
    listener->Close();
    serving.join();
}

// A body streamed from parts in memory reaches the client whole and in
// order: parts larger and smaller than a piece of the stream, an empty one,
// and one that ends just past a piece's edge.
TEST(StreamedParts, ReachTheClientWholeAndInOrder) {
    auto part = [](size_t n, char seed) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = char(seed + i % 251);
        return std::make_shared<const std::string>(std::move(s));
    };
    const std::vector<std::shared_ptr<const std::string>> parts = {
        part(1536 << 10, 'a'), part(0, 'b'), part((1 << 20) + 7, 'c'), part(3, 'd')};
    std::string whole;
    for (const auto& p : parts) whole += *p;

    auto ln = Listener::Bind("127.0.0.1", 0);
    ASSERT_TRUE(ln);
    Listener* listener = ln->get();
    std::thread serving([listener, &parts] {
        (void)listener->Serve([&](Response& w, const Request&) {
            SetBodyParts(w, parts);
            EXPECT_GE(w.bodyLength, http::kInlineBody);  // streamed, not inline
        });
    });
    auto reply = http::HttpCall("GET", "127.0.0.1:" + std::to_string(listener->Port()), "/parts",
                                {}, "", std::chrono::seconds(30));
    listener->Close();
    serving.join();
    ASSERT_TRUE(reply) << reply.error().Message();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body.size(), whole.size());
    EXPECT_TRUE(reply->body == whole);
}

}  // namespace
}  // namespace server
