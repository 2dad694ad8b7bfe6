// The entry's own pieces: the command line, tray mode, the log file, the
// record of the running copy, the map command and the main loop's decisions.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/files.h"
#include "core/log.h"
#include "platform/lifetime.h"
#include "server/app.h"
#include "testutil.h"
#include "webserver.h"

namespace server::app {
namespace {

TEST(ParseArgs, BothValueFormsAndYesNoOptions) {
    auto out = ParseArgs({"--port=8080", "-no-window", "--map", "D:\\Games", "--after", "42",
                          "-install=machine", "--desktop=false", "-tray=1", "rest", "--uninstall"});
    ASSERT_TRUE(out.options);
    const Options& o = *out.options;
    EXPECT_EQ(o.port, 8080);
    EXPECT_TRUE(o.noWindow);
    EXPECT_EQ(o.map, "D:\\Games");
    EXPECT_EQ(o.after, 42);
    EXPECT_EQ(o.install, "machine");
    EXPECT_FALSE(o.desktop);
    EXPECT_TRUE(o.tray);
    EXPECT_FALSE(o.uninstall);  // parsing stopped at "rest"
}

TEST(ParseArgs, BadOptionsExitWithTwoAndTheUsage) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--nope"}, {"--port=abc"}, {"--port"}, {"--no-window=maybe"}, {"---port=1"}}) {
        auto out = ParseArgs(args);
        EXPECT_FALSE(out.options) << args[0];
        EXPECT_EQ(out.exitCode, 2) << args[0];
        EXPECT_NE(out.message.find("listen port (0 = random)"), std::string::npos);
    }
    auto help = ParseArgs({"-h"});
    EXPECT_FALSE(help.options);
    EXPECT_EQ(help.exitCode, 0);
}

TEST(TrayMode, FromOptionOrExecutableName) {
    Options none;
    EXPECT_FALSE(TrayMode(none, "C:\\Program Files\\Velmarind\\Velmarind.exe"));
    EXPECT_TRUE(TrayMode(none, "C:\\Apps\\VelmarindTRAY.EXE"));
    EXPECT_FALSE(TrayMode(none, "C:\\tray\\Velmarind.exe"));  // the folder does not count
    Options task;
    task.startupTask = true;
    EXPECT_TRUE(TrayMode(task, "Velmarind.exe"));
}

TEST(MapCommand, Forms) {
    struct Case {
        const char* in;
        const char* room;
        const char* path;
    };
    for (const Case& c : std::vector<Case>{
             {"\"D:\"", "space", "D:\\"},
             {"  \"C:\\Users\\me\\..\\me\\\\Videos\\\"  ", "", ""},
             {"\" C:\\Users\\me\\..\\me\\\\Videos\\ \"", "space", "C:\\Users\\me\\Videos"},
             {"relative\\path", "", ""},
             {"", "", ""},
         }) {
        UICommand cmd = mapCommand(c.in);
        EXPECT_EQ(cmd.room, c.room) << c.in;
        EXPECT_EQ(cmd.path, c.path) << c.in;
    }
}

TEST(Log, RotatesAboveTwoMebibytes) {
    testutil::TempDir dir;
    std::string path = dir.Join("velmarind.log");
    ASSERT_TRUE(core::WriteFile(path, std::string(kMaxLogBytes, 'a')));
    std::FILE* f = OpenLog(path);
    ASSERT_NE(f, nullptr);
    std::fputs("x\n", f);
    std::fclose(f);
    EXPECT_FALSE(std::filesystem::exists(core::PathFromUtf8(path + ".1")));  // exactly 2 MiB stays
    f = OpenLog(path);
    ASSERT_NE(f, nullptr);
    std::fputs("new\n", f);
    std::fclose(f);
    EXPECT_EQ(std::filesystem::file_size(core::PathFromUtf8(path + ".1")), kMaxLogBytes + 2);
    EXPECT_EQ(testutil::ReadAll(path), "new\n");
}

// A copy that starts while another still writes the log (the hand-over, a
// second window-less copy) moves the log aside all the same, and neither
// copy loses a line: the running one goes on writing into ".1".
TEST(Log, RotatesWhileAnotherCopyHoldsTheLog) {
    testutil::TempDir dir;
    std::string path = dir.Join("velmarind.log");
    ASSERT_TRUE(core::WriteFile(path, std::string(kMaxLogBytes, 'a')));
    ASSERT_TRUE(core::WriteFile(path + ".1", "older generation\n"));
    std::FILE* running = OpenLog(path);
    ASSERT_NE(running, nullptr);
    std::fputs("x\n", running);
    std::fflush(running);

    std::FILE* starting = OpenLog(path);
    ASSERT_NE(starting, nullptr);
    std::fputs("second copy\n", starting);
    std::fflush(starting);
    std::fputs("first copy\n", running);
    std::fclose(running);
    std::fclose(starting);

    std::string log = testutil::ReadAll(path);
    EXPECT_TRUE(log == "second copy\n") << log.size() << " bytes";
    std::string older = testutil::ReadAll(path + ".1");
    EXPECT_EQ(older.size(), kMaxLogBytes + 2 + 11);
    EXPECT_TRUE(older.ends_with("x\nfirst copy\n"));
}

TEST(Log, LineFormat) {
    EXPECT_EQ(core::FormatLogLine("2024/01/02 03:04:05", "hello"), "2024/01/02 03:04:05 hello\n");
    EXPECT_EQ(core::FormatLogLine("2024/01/02 03:04:05", "a\nb\n"), "2024/01/02 03:04:05 a\nb\n");
}

class InstanceTest : public ::testing::Test {
  protected:
    testutil::TempHome home;
};

TEST_F(InstanceTest, RecordRoundTripAndRemovalOnlyWhenOurs) {
    InstanceInfo mine{"http://127.0.0.1:1/?t=x", "127.0.0.1:1", "x", platform::CurrentPid()};
    ASSERT_TRUE(WriteInstance(mine));
    EXPECT_EQ(testutil::ReadAll(instancePath()),
              "{\"url\":\"http://127.0.0.1:1/?t=x\",\"addr\":\"127.0.0.1:1\",\"token\":\"x\","
              "\"pid\":" +
                  std::to_string(mine.pid) + "}");
    auto back = ReadInstance();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->token, "x");

    removeStaleInstance(mine.pid + 1);
    EXPECT_TRUE(ReadInstance());
    InstanceInfo other = mine;
    other.pid = mine.pid + 1;
    ASSERT_TRUE(WriteInstance(other));  // rewriting in place works too
    removeInstanceIfOurs();
    EXPECT_TRUE(ReadInstance());
    removeStaleInstance(other.pid);
    EXPECT_FALSE(ReadInstance());
}

TEST_F(InstanceTest, StaleRecordIsNoRunningCopy) {
    EXPECT_FALSE(existingInstance());  // no file
    ASSERT_TRUE(core::WriteFile(instancePath(), "not json"));
    EXPECT_FALSE(existingInstance());
    // A port where nothing listens: bind one, note it, let it go.
    int port = 0;
    {
        auto ln = Listener::Bind("127.0.0.1", 0);
        ASSERT_TRUE(ln);
        port = (*ln)->Port();
    }
    std::string addr = "127.0.0.1:" + std::to_string(port);
    std::string token(48, 'a');
    ASSERT_TRUE(WriteInstance({"http://" + addr + "/?t=" + token, addr, token, 1}));
    EXPECT_FALSE(existingInstance());
}

TEST(Listener, PortIsNotSharedWithAnotherListener) {
    auto first = Listener::Bind("127.0.0.1", 0);
    ASSERT_TRUE(first);
    auto second = Listener::Bind("127.0.0.1", (*first)->Port());
    EXPECT_FALSE(second);
}

TEST_F(InstanceTest, RunningCopyAnswersAndTakesTheCommand) {
    auto made = Server::New({});
    ASSERT_TRUE(made);
    Server& srv = **made;
    auto ln = srv.Listen(0);
    ASSERT_TRUE(ln);
    Listener* listener = ln->get();
    std::thread serving([listener, h = srv.Handler()] { (void)listener->Serve(h); });
    ASSERT_TRUE(WriteInstance({srv.URL(), srv.Addr, srv.Token, 1}));

    std::optional<InstanceInfo> found;
    for (int i = 0; i < 50 && !found; ++i) {  // the listener may take a moment to serve
        found = existingInstance();
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(found);
    showExisting(*found, {"junk", ""});
    auto cmds = srv.takeCommands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].room, "junk");

    // A record that does not name this machine's loopback address exactly,
    // or whose window address is not the one of its own listener and token,
    // is no running copy: the hand-over never sends a token elsewhere and
    // never opens a window on another address.
    std::string port = srv.Addr.substr(srv.Addr.rfind(':') + 1);
    std::string local = "localhost:" + port;
    for (const InstanceInfo& forged : std::vector<InstanceInfo>{
             {"http://" + local + "/?t=" + srv.Token, local, srv.Token, 1},
             {"https://example.com/", srv.Addr, srv.Token, 1},
             {srv.URL() + "#x", srv.Addr, srv.Token, 1},
         }) {
        ASSERT_TRUE(WriteInstance(forged));
        EXPECT_FALSE(existingInstance()) << forged.addr << " " << forged.url;
    }

    // A record with a wrong token names no running copy.
    ASSERT_TRUE(WriteInstance({srv.URL(), srv.Addr, std::string(48, '0'), 1}));
    EXPECT_FALSE(existingInstance());
    listener->Close();
    serving.join();
}

TEST_F(InstanceTest, UnansweredShowOpensAOneTimeAddressOfTheRunningCopy) {
    // A running copy too busy to answer the show request in time: this copy
    // opens its own window, which here (no WebView2, no Edge or Chrome) is
    // the shell's default browser.
    testutil::WebServer running;
    std::string code = "http://127.0.0.1:0/";
    running.Srv().Post("/api/show", [](const httplib::Request&, httplib::Response& w) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        w.set_content("{}", "application/json");
    });
    running.Srv().Post("/api/window/code", [&](const httplib::Request&, httplib::Response& w) {
        w.set_content(core::EncodeJson(core::Json{{"url", code}}), "application/json");
    });
    const std::string addr = running.Base().substr(std::string("http://").size());
    const std::string token(48, 'b');
    const InstanceInfo info{running.Base() + "/?t=" + token, addr, token, 1};

    testutil::TempDir none;
    testutil::ScopedEnv runtime("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
    testutil::ScopedEnv x86("ProgramFiles(x86)", none.Path());
    testutil::ScopedEnv x64("ProgramFiles", none.Path());
    testutil::ScopedEnv local("LOCALAPPDATA", none.Path());
    std::vector<std::string> opened;
    platform::Seam seam;
    seam.shell_execute = [&](std::string_view, std::string_view file, std::string_view,
                             std::string_view, int) -> std::optional<intptr_t> {
        opened.emplace_back(file);
        return 33;
    };
    testutil::SeamScope scope(seam);

    code = "http://" + addr + "/?c=0123456789abcdef0123456789abcdef";
    showExisting(info, {"junk", ""});
    EXPECT_EQ(opened, std::vector<std::string>{code});
    EXPECT_EQ(running.LastHeaders("/api/window/code").find("X-Velmarind-Token")->second, token);

    // An address that is not the running copy's own is never opened.
    opened.clear();
    code = "https://example.com/?c=0123456789abcdef0123456789abcdef";
    showExisting(info, {"junk", ""});
    EXPECT_TRUE(opened.empty());
}

TEST(MainLoop, HeartbeatLimitAndSleepGrace) {
    using std::chrono::seconds;
    core::Time t0 = core::FromUnixSeconds(1'000'000);
    int64_t beat = core::UnixSeconds(t0);
    MainLoop loop(t0);
    MainLoop::Facts f{false, false, beat};
    core::Time t = t0;
    for (int i = 0; i < 15; ++i) {
        t += seconds(10);
        EXPECT_FALSE(loop.Tick(t, f)) << i;  // up to 150 s without a beat is fine
    }
    t += seconds(10);
    auto leave = loop.Tick(t, f);
    ASSERT_TRUE(leave);
    EXPECT_EQ(*leave, "no heartbeat; exiting");

    // A tick 50 s after the one before grants 120 s of grace from that tick.
    MainLoop slept(t0);
    core::Time late = t0 + seconds(200);
    EXPECT_FALSE(slept.Tick(late, f));
    EXPECT_EQ(slept.GraceUntil(), late + seconds(120));
    for (int i = 1; i <= 12; ++i) EXPECT_FALSE(slept.Tick(late + seconds(10 * i), f)) << i;
    EXPECT_TRUE(slept.Tick(late + seconds(130), f));

    // A running job or the icon keeps the program.
    MainLoop busy(t0);
    EXPECT_FALSE(busy.Tick(t0 + seconds(500), {false, true, beat}));
    EXPECT_FALSE(busy.Tick(t0 + seconds(510), {true, false, beat}));
}

TEST(MainLoop, WindowClose) {
    core::Time t0 = core::FromUnixSeconds(1'000'000);
    bool balloon = false;
    std::string note;

    MainLoop tray(t0);
    EXPECT_FALSE(tray.WindowClosed({true, false, 0}, balloon, note));
    EXPECT_TRUE(balloon);
    EXPECT_FALSE(tray.WindowClosed({true, false, 0}, balloon, note));
    EXPECT_FALSE(balloon);  // only the first time

    MainLoop job(t0);
    int64_t beat = core::UnixSeconds(t0);
    EXPECT_FALSE(job.WindowClosed({false, true, beat}, balloon, note));
    EXPECT_EQ(note, "window closed; finishing the running operation first");
    EXPECT_FALSE(job.Tick(t0 + std::chrono::seconds(10), {false, true, beat}));
    auto leave = job.Tick(t0 + std::chrono::seconds(20), {false, false, beat});
    ASSERT_TRUE(leave);
    EXPECT_EQ(*leave, "operation finished; exiting");

    MainLoop plain(t0);
    auto gone = plain.WindowClosed({false, false, beat}, balloon, note);
    ASSERT_TRUE(gone);
    EXPECT_EQ(*gone, "window closed; exiting");
}

}  // namespace
}  // namespace server::app
