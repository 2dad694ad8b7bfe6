/*
 * Exercises the calls that hand work to the Windows shell: opening URLs and folders, starting
 * programs with or without waiting, asking for elevation, and removing restore points or files.
 * Some tests install a Seam whose callbacks record the arguments and give back an answer the test
 * picks; others run a fake program whose script records its arguments, sleeps or exits with a
 * code. The callbacks capture locals by reference, so a test can change the answer between calls,
 * and the SeamScope must be declared after those locals so that it is destroyed first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/errors.h"
#include "platform/lifetime.h"
#include "platform/process.h"
#include "platform/seam.h"
#include "platform/shell.h"
#include "testutil.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Installs a copy of the seam, so fields changed in the original afterwards have no effect; only
// variables that its callbacks captured by reference can still steer it. The destructor passes
// nullptr, which keeps one test's callbacks from reaching the next.
struct SeamScope {
    explicit SeamScope(const Seam& s) { SetSeamForTests(std::make_shared<const Seam>(s)); }
    ~SeamScope() { SetSeamForTests(nullptr); }
};

// Holds owned strings because the callbacks receive string_views, which need not outlive the call.
struct ShellCall {
    std::string verb, file, params, dir;
    int show = 0;
};

// Waits for a file a started program writes.
std::string awaitFile(const std::string& path) {
    // An empty read counts as not written yet. After 200 tries 50 ms apart, about 10 seconds, it
    // gives up and returns an empty string, which the caller's check on the number of lines then
    // reports.
    for (int i = 0; i < 200; ++i) {
        std::string text = testutil::ReadAll(path);
        if (!text.empty()) return text;
        std::this_thread::sleep_for(50ms);
    }
    return "";
}

// Ends each process running from this path. The path and start time from the snapshot go along
// with the PID, because Windows can give a PID to another process once its owner has ended.
void endFake(const std::string& exe) {
    for (const auto& p : ProcessSnapshot()) {
        if (core::EqualFold(p.Path, exe)) (void)TerminateChecked(p.PID, p.Path, p.Started);
    }
}

}  // namespace

// ShellExecute reports success by a value above 32. The callback reads answer at each call, so one
// seam serves the failure with 2 and both sides of the limit.
TEST(ShellExecute, SmallResultsAreTheSentinelWithTheirCode) {
    std::vector<ShellCall> calls;
    intptr_t answer = 2;
    Seam seam;
    seam.shell_execute = [&](std::string_view verb, std::string_view file, std::string_view params,
                             std::string_view dir, int show) -> std::optional<intptr_t> {
        calls.push_back(
            {std::string(verb), std::string(file), std::string(params), std::string(dir), show});
        return answer;
    };
    SeamScope scope(seam);
    auto st = OpenURL("ms-settings:startupapps");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "ShellExecute failed (code 2)");
    // The message carries the code, yet the error must still match errShellExecFail, so callers
    // can test for it without parsing text.
    EXPECT_TRUE(st.error().Is(errShellExecFail()));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].verb, "open");
    EXPECT_EQ(calls[0].file, "ms-settings:startupapps");
    EXPECT_EQ(calls[0].params, "");
    EXPECT_EQ(calls[0].show, 1);

    // 33 is the lowest success and 32 the highest failure.
    answer = 33;
    EXPECT_TRUE(OpenURL("https://example.invalid/"));
    answer = 32;
    EXPECT_FALSE(ShellExecute("", "x", "", "", 1));
}

// The "runas" verb is what brings up the permission prompt. The new process is also told the PID
// of this one through --after.
TEST(RelaunchElevated, AsksForRightsOnThisExecutable) {
    std::vector<ShellCall> calls;
    Seam seam;
    seam.shell_execute = [&](std::string_view verb, std::string_view file, std::string_view params,
                             std::string_view dir, int show) -> std::optional<intptr_t> {
        calls.push_back(
            {std::string(verb), std::string(file), std::string(params), std::string(dir), show});
        // Any value above 32 would do here; it makes the call count as started.
        return 42;
    };
    SeamScope scope(seam);
    ASSERT_TRUE(RelaunchElevated());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].verb, "runas");
    EXPECT_EQ(calls[0].file, ExePath());
    EXPECT_EQ(calls[0].params, "--elevated --after=" + std::to_string(CurrentPid()));
    EXPECT_EQ(calls[0].dir, core::DirName(ExePath()));
    EXPECT_EQ(calls[0].show, 1);
}

// The parameters travel as one raw command line, and the quoted pair must reach the program as a
// single argument without its quotes. The record can be read without polling because the program
// has already exited.
TEST(ShellExecuteWait, ReturnsTheExitCodeWithParameters) {
    testutil::TempDir dir;
    std::string record = dir.Join("args.txt");
    auto exe = testutil::FakeProgram(dir.Path(), "task.exe", "record " + record + "\nexit 5\n");
    auto code = ShellExecuteWait(core::Context::Background(), "open", exe, "--one \"two three\"",
                                 dir.Path());
    ASSERT_TRUE(code) << code.error().Message();
    EXPECT_EQ(*code, 5u);
    auto lines = core::Split(testutil::ReadAll(record), "\n");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "--one");
    EXPECT_EQ(lines[2], "two three");
}

// The program would sleep for 60 seconds but the context ends after 1.5, so the wait has to return
// with the deadline error instead of an exit code.
TEST(ShellExecuteWait, EndedContextStopsWaiting) {
    testutil::TempDir dir;
    auto exe = testutil::FakeProgram(dir.Path(), "slow.exe", "sleep 60000\n");
    auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), 1500ms);
    auto code = ShellExecuteWait(ctx, "", exe, "", "");
    cancel();
    ASSERT_FALSE(code);
    EXPECT_TRUE(code.error().Is(core::ErrDeadlineExceeded()));
    // Ends the program if it is still running, since Windows does not delete an executable that is
    // in use and the temporary folder has to go.
    endFake(exe);
}

// One seam serves three causes through the captured failure: 1223 becomes the message about the
// permission prompt, 5 is appended as a Windows error and kept as SysCode, and 0 leaves the text
// bare.
TEST(ShellExecuteWait, StartFailuresNameTheirCause) {
    uint32_t failure = 1223;
    Seam seam;
    seam.shell_execute_ex_error = [&](std::string_view, std::string_view) {
        return std::optional<uint32_t>(failure);
    };
    {
        SeamScope scope(seam);
        auto code = ShellExecuteWait(core::Context::Background(), "runas", "C:\\app.exe", "", "");
        ASSERT_FALSE(code);
        EXPECT_EQ(code.error().Message(), "cancelled at the Windows permission prompt");
        failure = 5;
        code = ShellExecuteWait(core::Context::Background(), "runas", "C:\\app.exe", "", "");
        ASSERT_FALSE(code);
        EXPECT_TRUE(code.error().Message().starts_with("could not start C:\\app.exe: "))
            << code.error().Message();
        EXPECT_EQ(code.error().SysCode(), 5u);
        // A failure that set no error says what failed, with no "success" after it.
        failure = 0;
        code = ShellExecuteWait(core::Context::Background(), "runas", "C:\\app.exe", "", "");
        ASSERT_FALSE(code);
        EXPECT_EQ(code.error().Message(), "could not start C:\\app.exe");
    }
}

// The expected text is built from WinError(5) and not written out, so the test does not depend on
// the wording Windows uses.
TEST(FailedWith, NamesACauseOnlyWhenTheCallSetOne) {
    EXPECT_EQ(FailedWith("could not open the folder in Explorer", 0).Message(),
              "could not open the folder in Explorer");
    core::Error denied = FailedWith("could not open the folder in Explorer", 5);
    EXPECT_EQ(denied.Message(), "could not open the folder in Explorer: " + WinError(5).Message());
    EXPECT_EQ(denied.SysCode(), 5u);
}

// Launch returns without waiting, so the record has to be polled for. Arguments are given as a
// list here, and "a b" must arrive as one of them.
TEST(Launch, StartsWithoutWaitingAndQuotesArguments) {
    testutil::TempDir dir;
    std::string record = dir.Join("args.txt");
    auto exe = testutil::FakeProgram(dir.Path(), "app.exe", "record " + record + "\n");
    ASSERT_TRUE(Launch(exe, {"a b", "--c"}));
    auto lines = core::Split(awaitFile(record), "\n");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "a b");
    EXPECT_EQ(lines[2], "--c");
    EXPECT_FALSE(Launch(dir.Join("absent.exe"), {}));
}

// Paths from outside reach the shell only as items: a file is never handed to
// the folder opener, whatever its name says.
TEST(ShowInExplorer, FolderOpenerRefusesFilesAndRevealFailsOnMissingPaths) {
    testutil::TempDir dir;
    std::vector<std::pair<std::string, std::string>> shown;
    Seam seam;
    seam.shell_show = [&](std::string_view kind,
                          std::string_view path) -> std::optional<core::Status> {
        shown.emplace_back(std::string(kind), std::string(path));
        return core::Ok();
    };
    auto file = dir.WriteFile("run me.exe", "MZ");
    auto folder = dir.MakeDir("a folder");
    {
        SeamScope scope(seam);
        auto st = OpenFolder(file);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), "not a folder");
        EXPECT_FALSE(OpenFolder(dir.Join("missing")));
        // Still empty after both refusals: the check happens before the opener is called, for a
        // file as well as for a missing path.
        EXPECT_TRUE(shown.empty());
        EXPECT_TRUE(OpenFolder(folder));
        EXPECT_TRUE(Reveal(file));
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0], std::make_pair(std::string("folder"), folder));
        EXPECT_EQ(shown[1], std::make_pair(std::string("reveal"), file));
    }
    // The seam was removed at the end of the block, so this goes through the real Reveal.
    EXPECT_FALSE(Reveal(dir.Join("missing\\nothing.txt")));
}

// Zero is success and any other result becomes the SysCode of the error. The recorded list shows
// that each sequence number is passed on unchanged, once per call.
TEST(RemoveRestorePoint, ResultCodeBecomesTheWindowsError) {
    std::vector<uint32_t> asked;
    uint32_t result = 0;
    Seam seam;
    seam.remove_restore_point = [&](uint32_t seq) {
        asked.push_back(seq);
        return std::optional<uint32_t>(result);
    };
    SeamScope scope(seam);
    EXPECT_TRUE(RemoveRestorePoint(17));
    result = 5;
    auto st = RemoveRestorePoint(18);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().SysCode(), 5u);
    EXPECT_EQ(asked, (std::vector<uint32_t>{17, 18}));
}

TEST(DeleteAtReboot, SchedulesAndLeavesTheFileForNow) {
    testutil::TempDir dir;
    auto file = dir.WriteFile("stale.tmp", "x");
    ASSERT_TRUE(DeleteAtReboot(file));
    EXPECT_EQ(testutil::ReadAll(file), "x");
    // The length of 8 keeps the NUL inside the string; without it the name would end at "bad".
    // Such a path is refused.
    EXPECT_FALSE(DeleteAtReboot(std::string("bad\0name", 8)));
}
