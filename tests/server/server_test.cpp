// Request bodies, the command queue with the heartbeat and the show route,
// the quit signal and the exclusive-operation slot.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/files.h"
#include "fsx/undo.h"
#include "jobs/jobs.h"
#include "modules/modules.h"
#include "platform/paths.h"
#include "server/server.h"
#include "settings/settings.h"
#include "testutil.h"

namespace server {
namespace {

// Checks how a server reads requests, passes commands to its window and lets one destructive
// operation run at a time. The decode tests need no server; the others call the root handler
// directly, without a socket, and a hand-moved clock decides whether the interface counts as
// alive. Commands enter through Enqueue or the show route and leave once, through takeCommands or
// a heartbeat. The slot tests run real jobs and use promises and bounded polling to bring them
// into a known order.
Request post(std::string body) {
    Request r;
    r.method = "POST";
    r.path = "/api/x";
    r.body = std::move(body);
    return r;
}

TEST(Decode, ReadsMembersInAnyCaseAndOnlyTheFirstValue) {
    UICommand c;
    // The second object would turn room into x if it were read, and the member other, unknown to
    // the command, must not fail the decoding.
    ASSERT_TRUE(
        decode(post(R"( {"ROOM":"junk","Path":"C:\\Temp","other":[1,2]} {"room":"x"})"), c));
    EXPECT_EQ(c.room, "junk");
    EXPECT_EQ(c.path, "C:\\Temp");
}

TEST(Decode, Errors) {
    struct Case {
        const char* name;
        Request r;
        std::string want;  // the message, or its beginning when it ends in "*"
    };
    // The body is valid JSON, so only the method can cause the error.
    Request get = post("{}");
    get.method = "GET";
    Request big = post(std::string(http::kMaxBody, ' '));
    // The flag is set by hand, and it must be looked at before the body: these blanks alone would
    // give EOF, as the blank case shows.
    big.bodyTooLarge = true;
    std::vector<Case> cases = {
        {"not POST", get, "POST required"},
        {"too large", big, "http: request body too large"},
        {"empty", post(""), "EOF"},
        {"blank", post("  \n"), "EOF"},
        {"not JSON", post("hello"), "invalid JSON: *"},
        {"cut short", post("{\"room\":"), "invalid JSON: *"},
        {"wrong type", post("{\"room\":5}"), "json: member \"room\": *"},
        // JSON, but no record: never read as an empty one.
        {"array", post("[1]"), "json: expected an object, not an array"},
        {"number", post("1"), "json: expected an object, not a number"},
        {"string", post("\"x\""), "json: expected an object, not a string"},
        {"boolean", post("true"), "json: expected an object, not true or false"},
    };
    for (const auto& c : cases) {
        UICommand cmd;
        auto st = decode(c.r, cmd);
        // ASSERT, because the error is read next and exists only on failure.
        ASSERT_FALSE(st) << c.name;
        const std::string& msg = st.error().Message();
        // The star is cut off and the rest compared as a beginning: "invalid JSON: *" accepts any
        // message that starts with "invalid JSON: ". This leaves the parser's own wording open.
        if (c.want.ends_with("*")) {
            EXPECT_TRUE(msg.starts_with(c.want.substr(0, c.want.size() - 1)))
                << c.name << ": " << msg;
        } else {
            EXPECT_EQ(msg, c.want) << c.name;
        }
    }
}

// Members are destroyed in reverse order, so the handler and the server go before the clock the
// server points to and the home folder it uses.
class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = Server::New({});
        ASSERT_TRUE(made);
        srv = std::move(*made);
        srv->SetClockForTests(&clock);
        // No port is opened. The address is set because call() sends the same value as its Host
        // header, next to the server's token.
        srv->Addr = "127.0.0.1:4711";
        handler = srv->Handler();
    }
    // Runs the handler on the calling thread, so the response is complete on return. An empty body
    // is sent as it is, not as an empty object.
    Response call(const std::string& path, const std::string& body = "") {
        Request r;
        r.method = "POST";
        r.path = path;
        r.body = body;
        r.headers = {{"Host", "127.0.0.1:4711"},
                     {"X-Velmarind-Token", srv->Token},
                     {"Content-Type", "application/json"}};
        Response w;
        handler(w, r);
        return w;
    }

    testutil::TempHome home;
    core::ManualClock clock{core::FromUnixSeconds(1'700'000'000)};
    std::unique_ptr<Server> srv;
    RootHandler handler;
};

TEST_F(ServerTest, QueueKeepsTwentyInOrder) {
    for (int i = 0; i < 25; ++i) srv->Enqueue({"room" + std::to_string(i), ""});
    auto first = srv->takeCommands();
    ASSERT_EQ(first.size(), 20u);
    // Of room0 to room24 the first twenty stay: a full queue drops the newcomers, not the oldest.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(first[i].room, "room" + std::to_string(i));
    EXPECT_TRUE(srv->takeCommands().empty());
}

TEST_F(ServerTest, HeartbeatHandsOutCommandsOnce) {
    // The whole text is compared, including the final line break. Empty lists are sent as null,
    // not as [].
    EXPECT_EQ(call("/api/heartbeat").body, "{\"commands\":null,\"ok\":true,\"running\":null}\n");
    srv->Enqueue({"space", "C:\\Data"});
    srv->Enqueue({"junk", ""});
    // A command without a path leaves the member out instead of sending an empty string.
    EXPECT_EQ(call("/api/heartbeat").body,
              "{\"commands\":[{\"room\":\"space\",\"path\":\"C:\\\\Data\"},{\"room\":\"junk\"}],"
              "\"ok\":true,\"running\":null}\n");
    EXPECT_EQ(call("/api/heartbeat").body, "{\"commands\":null,\"ok\":true,\"running\":null}\n");
}

TEST_F(ServerTest, AliveForTwelveSecondsAfterAHeartbeat) {
    EXPECT_TRUE(srv->UIAlive());  // counts from the start
    // 11 seconds still count as alive and 12 do not, so the limit itself is already outside.
    clock.Advance(std::chrono::seconds(11));
    EXPECT_TRUE(srv->UIAlive());
    clock.Advance(std::chrono::seconds(1));
    EXPECT_FALSE(srv->UIAlive());
    call("/api/heartbeat");
    EXPECT_TRUE(srv->UIAlive());
    // The heartbeat is stamped from the server's clock, here 1,700,000,012 after the two advances,
    // and not from the system time.
    EXPECT_EQ(srv->LastHeartbeat(), core::UnixSeconds(clock.Now()));
}

TEST_F(ServerTest, ShowQueuesAFolderAsTheSpaceMap) {
    std::string windows = platform::WinDir();
    std::atomic<int> focused{0};
    srv->FocusWindow = [&] {
        ++focused;
        return true;
    };
    // The path wins over the room: junk is asked for, but a command with an existing folder is
    // queued as space.
    core::Json body = {{"room", "junk"}, {"path", windows}};
    Response w = call("/api/show", core::EncodeJson(body));
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, "{\"ok\":true}\n");
    auto cmds = srv->takeCommands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].room, "space");
    EXPECT_EQ(cmds[0].path, windows);
    // The clock has not moved since the start, so the window counts as alive and is brought to the
    // front instead of being opened again.
    EXPECT_EQ(focused.load(), 1);
}

TEST_F(ServerTest, ShowRefusesWhatIsNoFolder) {
    // Counts both window callbacks. A refused request may have no effect at all: nothing queued,
    // nothing focused, nothing opened.
    std::atomic<int> touched{0};
    srv->FocusWindow = [&] {
        ++touched;
        return true;
    };
    srv->OpenWindow = [&](const std::string&) { ++touched; };
    std::string file = testutil::TempDir().WriteFile("a.txt", "x");
    for (std::string path : {std::string("relative\\folder"), home.Join("missing"), file}) {
        core::Json body = {{"path", path}};
        Response w = call("/api/show", core::EncodeJson(body));
        EXPECT_EQ(w.status, 400) << path;
        EXPECT_EQ(w.body, "{\"error\":\"folder not found\"}\n") << path;
    }
    EXPECT_TRUE(srv->takeCommands().empty());
    EXPECT_EQ(touched.load(), 0);
}

TEST_F(ServerTest, ShowWithoutLiveWindowOpensOne) {
    // 60 seconds is well past the limit of 12. FocusWindow would report success, so it is the
    // missing heartbeat that makes the server open a window.
    clock.Advance(std::chrono::seconds(60));  // no heartbeat: the interface is gone
    // A promise, because the callback may come on another thread after the reply; the wait below
    // ends after 5 seconds at the latest. A second call would throw, as a promise takes one value.
    std::promise<std::string> opened;
    srv->FocusWindow = [] { return true; };
    srv->OpenWindow = [&](const std::string& room) { opened.set_value(room); };
    Response w = call("/api/show", "not json");  // counts as an empty command
    EXPECT_EQ(w.status, 200);
    auto f = opened.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(f.get(), "");
    // The room was handed to OpenWindow, so it must not be queued as well.
    EXPECT_TRUE(srv->takeCommands().empty());
}

TEST_F(ServerTest, QuitClosesTheSignalOnceAfterReplying) {
    Response w = call("/api/quit");
    EXPECT_EQ(w.body, "{\"ok\":true}\n");
    EXPECT_FALSE(srv->Quit.Done());  // the reply comes first
    // SleepFor returns false when the signal cuts the sleep short, so the 5 seconds are a limit
    // and not the usual duration.
    EXPECT_FALSE(srv->Quit.SleepFor(std::chrono::seconds(5)));
    EXPECT_TRUE(srv->Quit.Done());
    // Shutdown may be called again after the quit route and after itself; the signal simply stays
    // closed.
    srv->Shutdown();
    srv->Shutdown();
    EXPECT_TRUE(srv->Quit.Done());
}

TEST_F(ServerTest, SlotIsHeldByOneAtATime) {
    // The result is a function that gives the slot back; it tests as false when the slot is taken.
    // The call does not wait.
    auto first = srv->tryExclusive();
    ASSERT_TRUE(first);
    EXPECT_FALSE(srv->tryExclusive());
    first();
    first();  // a second release must not free the slot of another holder
    auto second = srv->tryExclusive();
    ASSERT_TRUE(second);
    EXPECT_FALSE(srv->tryExclusive());
    second();
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// A job that runs until released or cancelled.
struct Holder {
    std::promise<void> release;
    // Declared after release, since it is made from that promise. A shared future can be waited on
    // repeatedly, which the polling job below needs.
    std::shared_future<void> released{release.get_future().share()};
};

TEST_F(ServerTest, HeartbeatListsRunningJobsAndBusy) {
    EXPECT_FALSE(srv->Busy());
    Holder h;
    auto job = srv->Jobs().Start("scan:junk", "Junk", [&](const core::Context& ctx, jobs::Job&) {
        // Looks at both ends every 10 ms, so the job also stops when it is cancelled and not only
        // when the test releases it.
        while (h.released.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
               !ctx.Done()) {
        }
        return jobs::Outcome();
    });
    EXPECT_TRUE(srv->Busy());
    auto j = core::ParseJson(call("/api/heartbeat").body);
    ASSERT_TRUE(j);
    ASSERT_TRUE((*j)["running"].is_array());
    ASSERT_EQ((*j)["running"].size(), 1u);
    EXPECT_EQ((*j)["running"][0]["id"], job->ID);
    EXPECT_EQ((*j)["running"][0]["kind"], "scan:junk");
    h.release.set_value();
    // The job refers to h, a local, so it has to be over before the test returns. Busy is read
    // right after Stop, without polling.
    srv->Stop();
    EXPECT_FALSE(srv->Busy());
}

TEST_F(ServerTest, SecondDestructiveJobWaitsAndCanBeCancelledWhileWaiting) {
    Holder h;
    std::promise<void> firstIn;
    auto first = srv->Jobs().Start("action:a", "A", [&](const core::Context& ctx, jobs::Job& job) {
        auto release = srv->exclusive(ctx, job);
        if (!release) return jobs::Outcome(release.error());
        // Set only once the slot is held. The test waits for it before starting the second job,
        // which therefore cannot win the slot first.
        firstIn.set_value();
        h.released.wait();
        (*release)();
        return jobs::Outcome();
    });
    firstIn.get_future().wait();

    std::atomic<bool> secondGot{false};
    auto second = srv->Jobs().Start("action:b", "B", [&](const core::Context& ctx, jobs::Job& job) {
        auto release = srv->exclusive(ctx, job);
        if (!release) return jobs::Outcome(release.error());
        secondGot = true;
        (*release)();
        return jobs::Outcome();
    });
    // The waiting job says so.
    for (int i = 0; i < 200 && second->Snapshot(false).Phase.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(second->Snapshot(false).Phase, kWaitingPhase);
    EXPECT_FALSE(secondGot.load());

    // A third waits as well; cancelling it ends its wait at once.
    auto third = srv->Jobs().Start("action:c", "C", [&](const core::Context& ctx, jobs::Job& job) {
        auto release = srv->exclusive(ctx, job);
        if (!release) return jobs::Outcome(release.error());
        (*release)();
        return jobs::Outcome();
    });
    // The third job must really be waiting before it is cancelled, or the test would cancel a job
    // that has not reached the slot.
    for (int i = 0; i < 200 && third->Snapshot(false).Phase.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    srv->Jobs().Cancel(third->ID);
    for (int i = 0; i < 200 && third->State() == jobs::kRunning; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(third->State(), jobs::kCancelled);
    // The end of one wait must not let another waiting job in: the first still holds the slot.
    EXPECT_FALSE(secondGot.load());

    h.release.set_value();  // the first releases: the second goes on
    for (int i = 0; i < 300 && second->State() == jobs::kRunning; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(second->State(), jobs::kDone);
    EXPECT_TRUE(secondGot.load());
    // The second job released the slot inside its body, before its state became done, so it can be
    // taken here without polling.
    EXPECT_TRUE(srv->tryExclusive());  // and nobody holds the slot any more
}

}  // namespace
}  // namespace server

namespace server {
namespace {

TEST_F(ServerTest, EnvironmentCarriesFreshSettingsAndTheOneGuard) {
    // Written straight to the file and not through the settings code, so the values 3 and then 4
    // show that env() reads the file on each call.
    ASSERT_TRUE(core::WriteFile(home.Join("settings.json"),
                                "{\"configured\": true, \"lowSpaceAlertGB\": 3}"));
    modules::Env e = srv->env();
    EXPECT_EQ(e.Settings.LowSpaceAlertGB, 3);
    // The same object as the server's, compared by pointer: an environment with a guard of its own
    // would not share its state.
    EXPECT_EQ(e.Guard, srv->Guard());
    EXPECT_NE(e.Guard, nullptr);
    EXPECT_TRUE(e.ReportItems.empty());
    ASSERT_TRUE(core::WriteFile(home.Join("settings.json"),
                                "{\"configured\": true, \"lowSpaceAlertGB\": 4}"));
    EXPECT_EQ(srv->env().Settings.LowSpaceAlertGB, 4);  // loaded afresh each time
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// Creating a server copies the undo period into a process-wide value, limited to 0 through 30
// days: -4 becomes 0, 90 becomes 30, 3 stays, and a file without the member gives 7.
TEST(ServerNew, UndoPeriodFollowsTheSetting) {
    testutil::TempHome home;
    struct Case {
        const char* file;
        int days;
    };
    for (const Case& c : std::vector<Case>{{"{}", 7},
                                           {"{\"undoDays\": 3}", 3},
                                           {"{\"undoDays\": -4}", 0},
                                           {"{\"undoDays\": 90}", 30}}) {
        ASSERT_TRUE(core::WriteFile(home.Join("settings.json"), c.file));
        // The server itself is dropped at once; only the value it left behind is looked at.
        ASSERT_TRUE(Server::New({}));
        EXPECT_EQ(fsx::UndoDays.load(), c.days) << c.file;
    }
    // Puts the default back, since the last case leaves 30 for any later test in the same process.
    fsx::UndoDays.store(7);
}

}  // namespace
}  // namespace server
