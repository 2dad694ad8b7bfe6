// The daily usage count: what each ping says, the endpoint beside the update
// feed, the state kept only after the server took a ping, and the switch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api_fixture.h"
#include "core/files.h"
#include "platform/seam.h"
#include "server/background.h"
#include "server/selfupdate.h"
#include "update/update.h"
#include "webserver.h"

namespace server {
namespace {

// Noon UTC of a day: the same local date wherever the test runs within 12 hours of UTC.
core::Time noon(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}} + hours(12);
}

// A ping carries the version, plus m=1, w=1 or n=1 when it is the first of the month, of the ISO
// week or ever. The parameters come in alphabetical order. On a day that already had its ping
// nothing is sent. Next is the state to keep once the ping was taken.
TEST(UsageQuery, WhatEachPingSays) {
    const UsageState none;
    const UsageState wed{"2025-02-12", "2025-W07", "2025-02", true};
    // The next day, Monday 30 December 2024, opens week 1 of 2025 while the month is still
    // December 2024. The query therefore gains w=1 but not m=1.
    const UsageState sunday{"2024-12-29", "2024-W52", "2024-12", true};
    // 27 February and 1 March 2025 lie in the same ISO week, so the step between them sets m=1
    // without w=1.
    const UsageState feb27{"2025-02-27", "2025-W09", "2025-02", true};
    struct Case {
        const char* what;
        UsageState state;
        core::Time now;
        bool send;
        std::string query;
        UsageState next;
    };
    const Case cases[] = {
        {"the first ping ever", none, noon(2025, 2, 12), true, "m=1&n=1&v=" VQ_VERSION "&w=1", wed},
        {"the same day", wed, noon(2025, 2, 12), false, "", wed},
        {"the next day, same week",
         wed,
         noon(2025, 2, 13),
         true,
         "v=" VQ_VERSION,
         {"2025-02-13", "2025-W07", "2025-02", true}},
        {"a new ISO week in the old year",
         sunday,
         noon(2024, 12, 30),
         true,
         "v=" VQ_VERSION "&w=1",
         {"2024-12-30", "2025-W01", "2024-12", true}},
        {"a new month in the same week",
         feb27,
         noon(2025, 3, 1),
         true,
         "m=1&v=" VQ_VERSION,
         {"2025-03-01", "2025-W09", "2025-03", true}},
    };
    for (const auto& c : cases) {
        UsageQuery q = usageQuery(c.state, c.now);
        EXPECT_EQ(q.Send, c.send) << c.what;
        // Without a ping there is no query to compare and no new state to keep.
        if (!c.send) continue;
        EXPECT_EQ(q.Query, c.query) << c.what;
        EXPECT_EQ(ToJson(q.Next), ToJson(c.next)) << c.what;
    }
}

// An ISO week belongs to the year that holds its Thursday. Monday 30 December 2024 has its
// Thursday on 2 January 2025, which gives 2025-W01. Sunday 3 January 2021 has its Thursday on 31
// December 2020, which gives 2020-W53.
TEST(UsageQuery, ISOWeeks) {
    struct Case {
        int y;
        unsigned m, d;
        const char* want;
    };
    const Case cases[] = {
        {2024, 12, 30, "2025-W01"}, {2021, 1, 3, "2020-W53"}, {2026, 12, 31, "2026-W53"},
        {2025, 2, 14, "2025-W07"},  {2023, 1, 1, "2022-W52"}, {2020, 12, 31, "2020-W53"},
    };
    for (const auto& c : cases) EXPECT_EQ(isoWeek(c.y, c.m, c.d), c.want) << c.y << c.m << c.d;
}

// The address is the manifest's, with "update/latest.json" at its end replaced by "api/ping.php",
// so a base folder is kept. Plain http, another ending (a query string is enough) or an empty key
// gives no address, and then there is nowhere to send a ping.
TEST(UsageEndpoint, BesideAnHttpsFeedOnly) {
    struct Case {
        std::string manifest, key, want;
    };
    const Case cases[] = {
        {"https://u.example/update/latest.json", "k", "https://u.example/api/ping.php"},
        {"https://u.example/base/update/latest.json", "k", "https://u.example/base/api/ping.php"},
        {"http://u.example/update/latest.json", "k", ""},
        {"https://u.example/update/latest.json?x", "k", ""},
        {"https://u.example/feed.json", "k", ""},
        {"https://u.example/update/latest.json", "", ""},
        {"", "k", ""},
    };
    for (const auto& c : cases) {
        update::SetFeedForTests(c.manifest, c.key);
        EXPECT_EQ(usageURL(), c.want) << c.manifest << " key " << c.key;
    }
    // Takes the test feed away again, so the last check sees the feed built into the program.
    update::SetFeedForTests(std::nullopt, std::nullopt);
    EXPECT_EQ(usageURL(), "") << "this build names no update server";
}

// Runs pings against a local web server: the feed names an https host, and the seam turns
// addresses on that host into the server's own. The address rule is thus tested as it stands,
// without leaving the machine.
class UsagePingTest : public APITest {
  protected:
    void SetUp() override {
        APITest::SetUp();
        web.Srv().Get("/api/ping.php", [this](const httplib::Request&, httplib::Response& res) {
            res.status = status.load();
        });
        auto seam = std::make_shared<platform::Seam>();
        seam->http_address = [base =
                                  web.Base()](std::string_view url) -> std::optional<std::string> {
            constexpr std::string_view host = "https://u.example";
            if (!url.starts_with(host)) return std::nullopt;
            // Replaces the scheme and host and keeps the rest, so the path and query reach the
            // local server unchanged.
            return base + std::string(url.substr(host.size()));
        };
        platform::SetSeamForTests(seam);
        update::SetFeedForTests("https://u.example/update/latest.json", "key");
    }
    void TearDown() override {
        platform::SetSeamForTests(nullptr);
        update::SetFeedForTests(std::nullopt, std::nullopt);
        APITest::TearDown();
    }
    int pings() { return web.Hits("/api/ping.php"); }
    bool stateKept() { return core::ReadFile(home.Join("usage.json")).has_value(); }

    // Atomic because the web server's handler reads it while the test sets it. It is declared
    // before web, so web is destroyed first and the handler cannot outlive it.
    std::atomic<int> status{200};
    testutil::WebServer web;
};

TEST_F(UsagePingTest, KeptOnlyOnceTheServerTookIt) {
    status = 500;
    UsagePing(*srv, core::Context::Background());
    EXPECT_EQ(pings(), 1);
    // Without a kept state the next call has to build the same first ping again, with m, n and w
    // set.
    EXPECT_FALSE(stateKept()) << "a refused ping changes nothing";
    auto targets = web.Targets();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0], "/api/ping.php?m=1&n=1&v=" VQ_VERSION "&w=1");
    EXPECT_EQ(web.LastHeaders("/api/ping.php").find("User-Agent")->second, update::UserAgent());

    // 204 has no body, yet it counts as taken: the status decides.
    status = 204;
    UsagePing(*srv, core::Context::Background());
    EXPECT_EQ(pings(), 2) << "the same day tries again";
    auto kept = core::ParseJson(core::ReadFile(home.Join("usage.json")).value());
    ASSERT_TRUE(kept);
    UsageState s;
    ASSERT_TRUE(FromJson(*kept, s));
    EXPECT_TRUE(s.First);
    // Just the length of a YYYY-MM-DD date is checked, because UsagePing takes the day from the
    // real clock.
    EXPECT_EQ(s.Day.size(), 10u);

    UsagePing(*srv, core::Context::Background());
    EXPECT_EQ(pings(), 2) << "one accepted ping a day";
}

TEST_F(UsagePingTest, TheSwitchTurnsItOff) {
    // An empty body changes nothing and reports the switch, which is on by default. The same
    // request further down shows that a stored "off" is left alone.
    EXPECT_EQ(post("/api/usage/settings", core::Json::object()), (core::Json{{"on", true}}));
    EXPECT_EQ(post("/api/usage/settings", {{"on", false}}), (core::Json{{"on", false}}));
    EXPECT_EQ(settings::Load().UsageCount, std::optional<bool>(false));
    EXPECT_EQ(post("/api/usage/settings", core::Json::object()), (core::Json{{"on", false}}));
    UsagePing(*srv, core::Context::Background());
    EXPECT_EQ(pings(), 0);
    // With the switch off no state is written either, so the day's ping is still open when the
    // switch goes back on.
    EXPECT_FALSE(stateKept());

    EXPECT_EQ(post("/api/usage/settings", {{"on", true}}), (core::Json{{"on", true}}));
    UsagePing(*srv, core::Context::Background());
    EXPECT_EQ(pings(), 1);
    EXPECT_EQ(errorOf(call("POST", "/api/usage/settings", R"({"on":"yes"})")).empty(), false);
}

}  // namespace
}  // namespace server
