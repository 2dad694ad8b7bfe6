/*
 * Checks how child processes are given arguments and environment, read, and ended. Most tests give
 * a small script to a fake program, run it with RunCommand and compare what the child recorded or
 * printed with what was asked for. In the tests with a grandchild, the sleep of a minute against a
 * limit of thirty seconds proves that the run did not wait for it. The last tests cover the search
 * along PATH and the place of system programs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/text.h"
#include "platform/command.h"
#include "testutil.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Drops the one empty piece after the final line feed, so "a\nb\n" gives two lines. Empty lines
// before it stay, which the empty argument in the test below relies on.
std::vector<std::string> lines(const std::string& text) {
    auto out = core::Split(text, "\n");
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

}  // namespace

TEST(QuoteArg, FollowsTheCommandLineRules) {
    struct Case {
        std::wstring in, want;
    } cases[] = {
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"two words", L"\"two words\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteArg(c.in), c.want);
}

// The child sees exactly the arguments given, however they are written.
TEST(Command, ChildReceivesEveryArgumentUnchanged) {
    testutil::TempDir dir;
    std::string record = dir.Join("args.txt");
    auto exe = testutil::FakeProgram(dir.Path(), "echo.exe", "record " + record + "\n");
    // Each value but the first is awkward in its own way: empty, with blanks, quotes or trailing
    // backslashes, not ASCII, or starting like an option.
    std::vector<std::string> args{"plain",   "",           "two words", "say \"hi\"",
                                  "trail\\", "sp ace\\",   "a\\\\\"b",  "C:\\Program Files\\x\\",
                                  "Grüße",   "-NoProfile", "it's"};
    auto run = RunCommand(Command(exe, args), core::Context::Background());
    ASSERT_FALSE(run.Error) << run.Error->Message();
    auto got = lines(testutil::ReadAll(record));
    ASSERT_EQ(got.size(), args.size() + 1);  // the raw line, then each argument
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(got[i + 1], args[i]) << i;
}

TEST(Command, CollectsOutputAndExitStatus) {
    testutil::TempDir dir;
    // The escaped \r\n is part of the output, while a real line feed ends a script command. The
    // out command adds no line end of its own.
    auto exe = testutil::FakeProgram(dir.Path(), "tool.exe",
                                     "out first\\r\\n\nerr oops\nout second\nexit 3\n");
    auto run = RunCommand(Command(exe, {}), core::Context::Background());
    EXPECT_EQ(run.Out, "first\r\nsecond");
    EXPECT_EQ(run.Err, "oops");
    // A status other than zero sets Error as well as Exited, so a caller can tell a failed child
    // from one that never ran to its end.
    ASSERT_TRUE(run.Error);
    EXPECT_EQ(run.Error->Message(), "exit status 3");
    EXPECT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, 3u);

    Cmd merged = Command(exe, {});
    // Both streams now land in Out in the order written, so oops stands directly before second,
    // and Err stays empty.
    merged.MergeStderr = true;
    run = RunCommand(merged, core::Context::Background());
    EXPECT_EQ(run.Out, "first\r\noopssecond");
    EXPECT_EQ(run.Err, "");
}

TEST(Command, ExtraEnvironmentEntriesReplaceEarlierOnes) {
    testutil::TempDir dir;
    std::string record = dir.Join("env.txt");
    auto exe = testutil::FakeProgram(
        dir.Path(), "env.exe", "recordenv " + record + " VQ_A\nrecordenv " + record + " PATH\n");
    Cmd cmd = Command(exe, {});
    // Variable names ignore case on Windows, so the second entry replaces the first, and the PATH
    // entry replaces the inherited one.
    cmd.Env = {"VQ_A=1", "vq_a=two words", "PATH=C:\\only"};
    auto run = RunCommand(cmd, core::Context::Background());
    ASSERT_FALSE(run.Error) << run.Error->Message();
    EXPECT_EQ(lines(testutil::ReadAll(record)),
              (std::vector<std::string>{"VQ_A=two words", "PATH=C:\\only"}));
}

TEST(Command, EndedContextKillsTheChild) {
    testutil::TempDir dir;
    auto exe = testutil::FakeProgram(dir.Path(), "slow.exe", "out begun\nsleep 60000\nout late\n");
    // Two seconds must be enough for the child to start and print begun, which the check of Out
    // needs.
    auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), 2s);
    auto run = RunCommand(Command(exe, {}), ctx);
    cancel();
    ASSERT_TRUE(run.Error);
    EXPECT_TRUE(run.Error->Is(core::ErrDeadlineExceeded()));
    // A killed child does not count as exited, yet the output read before the kill is kept.
    EXPECT_FALSE(run.Exited);
    EXPECT_EQ(run.Out, "begun");
}

// A grandchild that holds the output pipe must not keep a killed run waiting
// past its grace period.
TEST(Command, GraceAfterKillBoundsTheWaitForPipes) {
    testutil::TempDir dir;
    auto exe =
        testutil::FakeProgram(dir.Path(), "parent.exe", "out partial\nspawn 60000\nsleep 60000\n");
    auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), 3s);
    auto began = std::chrono::steady_clock::now();
    // The last argument is the grace: how long the run may still wait for the pipes once the child
    // is killed.
    auto run = RunCommand(Command(exe, {}), ctx, 300ms);
    cancel();
    // The grandchild sleeps a minute; the run must not have waited for it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    ASSERT_TRUE(run.Error);
    EXPECT_TRUE(run.Error->Is(core::ErrDeadlineExceeded()));
    EXPECT_EQ(run.Out, "partial");
}

// A caller that names no grace still gets its cancelled run back.
TEST(Command, KilledRunEndsWithoutAGraceOfItsOwn) {
    testutil::TempDir dir;
    auto exe =
        testutil::FakeProgram(dir.Path(), "parent.exe", "out partial\nspawn 60000\nsleep 60000\n");
    auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), 3s);
    auto began = std::chrono::steady_clock::now();
    auto run = RunCommand(Command(exe, {}), ctx);
    cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    ASSERT_TRUE(run.Error);
    EXPECT_TRUE(run.Error->Is(core::ErrDeadlineExceeded()));
    EXPECT_EQ(run.Out, "partial");
}

// A child that ends while a grandchild keeps its output pipe open is done:
// the run returns what the child wrote instead of waiting for the grandchild.
TEST(Command, EndedRunDoesNotWaitForAGrandchildsPipe) {
    testutil::TempDir dir;
    auto exe = testutil::FakeProgram(dir.Path(), "parent.exe", "out done\nspawn 60000\n");
    auto began = std::chrono::steady_clock::now();
    // This context never ends, so only the child's own exit can bring the run back in time.
    auto run = RunCommand(Command(exe, {}), core::Context::Background());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    EXPECT_FALSE(run.Error) << run.Error->Message();
    EXPECT_TRUE(run.Exited);
    EXPECT_EQ(run.Out, "done");
}

TEST(Command, MissingProgramIsAStartError) {
    // A bare name is looked up along PATH and fails there. The full path further down skips that
    // search and fails on the file itself, and both errors start with the quoted program.
    auto run = RunCommand(Command("vq-no-such-program", {}), core::Context::Background());
    ASSERT_TRUE(run.Error);
    EXPECT_EQ(run.Error->Message(),
              "exec: \"vq-no-such-program\": executable file not found in %PATH%");
    testutil::TempDir dir;
    run = RunCommand(Command(dir.Join("absent.exe"), {}), core::Context::Background());
    ASSERT_TRUE(run.Error);
    EXPECT_TRUE(run.Error->Message().starts_with("exec: \"")) << run.Error->Message();
    EXPECT_FALSE(StartCommand(Command(dir.Join("absent.exe"), {})));
}

TEST(LookPath, SearchesPathWithItsExtensions) {
    testutil::TempDir dir;
    auto exe = testutil::FakeProgram(dir.Join("bin"), "vqtool.exe", "");
    // The first entry does not exist and must be passed over; the second is in quotes, which must
    // be taken off before the folder is used.
    testutil::ScopedEnv path("PATH", dir.Join("missing") + ";\"" + dir.Join("bin") + "\"");
    testutil::ScopedEnv ext("PATHEXT", ".COM;.EXE");
    // Compared in lower case, since the spelling of the result may follow the request or PATHEXT
    // instead of the file on disk.
    EXPECT_EQ(core::ToLower(LookPath("vqtool").value_or("")), core::ToLower(exe));
    EXPECT_EQ(core::ToLower(LookPath("VQTOOL.EXE").value_or("")), core::ToLower(exe));
    EXPECT_FALSE(LookPath("vqother"));
    dir.MakeDir("bin/vqdir.exe");
    EXPECT_FALSE(LookPath("vqdir"));  // a folder is no program
}

TEST(SystemProgram, LivesInTheSystemFolder) {
    EXPECT_TRUE(core::HasSuffixFold(SystemProgram("powercfg.exe"), "\\system32\\powercfg.exe"))
        << SystemProgram("powercfg.exe");
}
