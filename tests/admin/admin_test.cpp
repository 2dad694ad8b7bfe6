/*
 * Exercises the admin tasks from both ends: the caller that asks for elevation through Start and
 * StartArg, and the elevated side that carries a task out through Run. The caller's tests swap the
 * elevation for a record file or for scripted shell answers, then read back what would have been
 * started. The tests of Run use a fixture that points the system folder at fake programs, and
 * judge a task by its exit code, the recorded arguments and the log. The seam, the log file, the
 * environment and the hooks belong to the whole process, so whatever a test replaces has to be put
 * back before the next one starts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/lifetime.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/seam.h"
#include "testutil.h"

namespace {

// The process's rights as the seam tells them, a folder of fake system
// programs, and the log captured into a file of the fixture.
class AdminTest : public ::testing::Test {
  protected:
    AdminTest() {
        // Tests begin elevated. The folders are declared further down, yet they are already built
        // here, because members are initialised before the constructor's body runs.
        setAdmin(true);
        logPath_ = records_.Join("admin.log");
        core::SetLogFile(std::fopen(logPath_.c_str(), "ab"));
    }
    ~AdminTest() override {
        // The logger lets go of the file before it is removed, since Windows normally refuses to
        // delete a file that is still open.
        core::SetLogFile(nullptr);
        std::remove(logPath_.c_str());
        // The seam holds a lambda that captured this fixture, so it is dropped before the members
        // it writes to are destroyed.
        platform::SetSeamForTests(nullptr);
    }

    // The seam: the rights, the fixture's folder as the system folder (its
    // programs fakes, Windows PowerShell among them), and restore point
    // removal recorded (failing for the numbers in failing_).
    void setAdmin(bool yes) {
        // Each call installs a whole new seam. A test may switch the rights midway without losing
        // its records, because removed_ and failing_ live in the fixture and are looked up at call
        // time.
        auto seam = std::make_shared<platform::Seam>();
        seam->is_admin = [yes] { return yes; };
        std::string sys = sys_.Path();
        // A path comes back for any name, whether or not a fake was written there, so a missing
        // program shows only once its file is needed.
        seam->system_program = [sys](std::string_view name) {
            return std::optional<std::string>(core::JoinPath(sys, name));
        };
        std::string ps = sys_.Join("WindowsPowerShell\\v1.0\\powershell.exe");
        seam->powershell_exe = [ps] { return std::optional<std::string>(ps); };
        seam->remove_restore_point = [this](uint32_t seq) -> std::optional<uint32_t> {
            // Recorded before the result is chosen: removed_ lists attempts, including those that
            // then fail.
            removed_.push_back(seq);
            return failing_.contains(seq) ? 5u : 0u;  // 5: access denied
        };
        platform::SetSeamForTests(seam);
    }

    // A fake system program that records its arguments and ends with code.
    std::string fake(std::string_view rel, int code, std::string_view extra = "") {
        // Only the base name goes into the record's name, so the nested powershell.exe is recorded
        // in powershell.exe.txt, and two fakes with equal base names would share one record.
        std::string record = records_.Join(core::BaseName(rel) + ".txt");
        std::string dir = core::DirName(sys_.Join(rel));
        // The extra script lines come first, so a fake has its output written before it records
        // its arguments and exits.
        testutil::FakeProgram(
            dir, core::BaseName(rel),
            std::string(extra) + "record " + record + "\nexit " + std::to_string(code) + "\n");
        return record;
    }

    // The arguments a fake received, one a line after its raw command line;
    // empty when it never ran.
    static std::vector<std::string> argsOf(const std::string& record) {
        // A program that ran without arguments also gives an empty list, because its only line,
        // the raw command line, is dropped below.
        auto text = core::ReadFile(record);
        if (!text) return {};
        auto lines = core::Split(core::TrimSpace(*text), "\n");
        // Splitting at the line feed leaves a carriage return on each line of a Windows text file;
        // trimming takes it off.
        for (auto& l : lines) l = core::TrimSpace(l);
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    }

    // Gives all that was logged since the fixture was built, not just the news since the last
    // call: the file is reopened for appending. A test that looks for a line in a loop therefore
    // needs texts that differ from case to case.
    std::string log() {
        core::SetLogFile(nullptr);
        std::string text = testutil::ReadAll(logPath_);
        core::SetLogFile(std::fopen(logPath_.c_str(), "ab"));
        return text;
    }

    // Run sets SystemRoot; each test gets the process's own value back.
    testutil::ScopedEnv systemRoot_{"SystemRoot", platform::Getenv("SystemRoot")};
    testutil::TempDir sys_;
    testutil::TempDir records_;
    std::string logPath_;
    std::vector<uint32_t> removed_;
    // Sequence numbers whose removal the seam answers with an error; a test fills it before it
    // runs the trim.
    std::set<uint32_t> failing_;
};

TEST(QuoteArg, QuotesAsWindowsSplitsAndRefusesWhatCannotPass) {
    struct Case {
        std::string in;
        // No value means that the argument is refused.
        std::optional<std::string> out;
    };
    // For a, backslash, quote, b the single backslash is doubled and one more is added for the
    // quote, which makes three backslashes before it. The length limit counts the input alone: 400
    // characters pass although the quoted result has 402, and 401 are refused.
    const Case cases[] = {
        {"", "\"\""},
        {"hklm-run:My App", "\"hklm-run:My App\""},
        // A trailing backslash is doubled before the closing quote.
        {"C:\\dir\\", "\"C:\\dir\\\\\""},
        // Backslashes before a quote: doubled plus one.
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        // Backslashes elsewhere stay as they are.
        {"a\\\\b", "\"a\\\\b\""},
        {"tab\there", std::nullopt},
        {"line\nfeed", std::nullopt},
        {"del\x7f", std::nullopt},
        {std::string(400, 'x'), "\"" + std::string(400, 'x') + "\""},
        {std::string(401, 'x'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(admin::quoteArg(c.in), c.out) << c.in;
}

TEST(StartRefusals, NamesAndArgumentsAreCheckedBeforeAnythingStarts) {
    testutil::TempDir dir;
    std::string record = dir.Join("elevate.txt");
    // With this variable set, a start is written to the record file instead of asking for
    // elevation, so a missing file at the end shows that no case got that far.
    testutil::ScopedEnv fake("VELMARIND_FAKE_ELEVATE", record);
    auto ctx = core::Context::Background();
    struct Case {
        core::Result<uint32_t> got;
        std::string err;
    };
    // The calls run while this array is being built, not in the loop below, so the variable above
    // must already be set. A missing argument and an empty one are told apart: Start says that one
    // is needed, StartArg calls it bad.
    const Case cases[] = {
        {admin::Start(ctx, "no-such"), "unknown task \"no-such\""},
        {admin::Start(ctx, "startup-on"), "task \"startup-on\" needs an argument"},
        {admin::StartArg(ctx, "no-such", "x"), "unknown task \"no-such\""},
        {admin::StartArg(ctx, "hibernate-off", "x"), "task \"hibernate-off\": bad argument"},
        // A startup item of this user only is not a task for the elevated copy.
        {admin::StartArg(ctx, "startup-off", "hkcu-run:App"), "task \"startup-off\": bad argument"},
        {admin::StartArg(ctx, "startup-on", ""), "task \"startup-on\": bad argument"},
        {admin::StartArg(ctx, "startup-on", "hklm-run:A\tB"), "task \"startup-on\": bad argument"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got) << c.err;
        EXPECT_EQ(c.got.error().Message(), c.err);
    }
    EXPECT_FALSE(core::ReadFile(record)) << "nothing may have been started";
}

// A task made of commands is described by its command line, one without them by its title, and an
// unknown name by an empty text. Disk Cleanup shows its command only, although running it also
// sets registry values.
TEST(Describe, StepsOrTitle) {
    EXPECT_EQ(admin::Describe("disk-cleanup"), "cleanmgr.exe /sagerun:65");
    EXPECT_EQ(admin::Describe("winsxs-cleanup"),
              "Dism.exe /Online /Cleanup-Image /StartComponentCleanup");
    EXPECT_EQ(admin::Describe("restore-trim"), "Remove older restore points, keep the newest");
    EXPECT_EQ(admin::Describe("startup-off"), "Turn a startup app off (all users)");
    EXPECT_EQ(admin::Describe("no-such"), "");
}

TEST(FakeElevate, RecordsTheTaskInsteadOfElevating) {
    testutil::TempDir dir;
    std::string record = dir.Join("elevate.txt");
    testutil::ScopedEnv fake("VELMARIND_FAKE_ELEVATE", record);
    auto ctx = core::Context::Background();
    auto code = admin::Start(ctx, "hibernate-reduce");
    ASSERT_TRUE(code) << code.error().Message();
    EXPECT_EQ(*code, 0u);
    code = admin::StartArg(ctx, "startup-on", "hklm-run:My App");
    ASSERT_TRUE(code) << code.error().Message();
    // Each start appends a block: the title after ###, then the description, then the argument if
    // there is one. The startup task has no command to show, so its title appears twice.
    EXPECT_EQ(testutil::ReadAll(record),
              "### Reduce the hibernation file\n"
              "powercfg.exe /hibernate /type reduced\n"
              "### Turn a startup app on (all users)\n"
              "Turn a startup app on (all users)\n"
              "hklm-run:My App\n");
}

// A task whose elevated copy never answers: the wait ends at the task's
// limit, or with the caller's context.
TEST(AnswerLimit, ATaskThatNeverAnswersEndsAtTheLimitOrWithItsContext) {
    testutil::TempDir dir;
    std::string record = dir.Join("elevate.txt");
    testutil::ScopedEnv fake("VELMARIND_FAKE_ELEVATE", record);
    testutil::ScopedEnv silent("VELMARIND_FAKE_ELEVATE_SILENT", "1");
    // Resets the limit when the test's scope ends, even when a failed ASSERT returns early, so a
    // short limit cannot leak into later tests.
    struct Undo {
        ~Undo() { admin::SetAnswerLimitForTests(std::nullopt); }
    } undo;

    // The message uses whole seconds where the limit allows it: 1500 ms stays in milliseconds,
    // while 1000 ms is given as 1 s.
    const std::pair<std::chrono::milliseconds, std::string> limits[] = {
        {std::chrono::milliseconds(1500), "the elevated task did not answer within 1500 ms"},
        {std::chrono::seconds(1), "the elevated task did not answer within 1 s"},
    };
    for (const auto& [limit, text] : limits) {
        admin::SetAnswerLimitForTests(limit);
        auto code = admin::Start(core::Context::Background(), "hibernate-off");
        ASSERT_FALSE(code);
        EXPECT_EQ(code.error().Message(), text);
        // Running into the task's own limit is a different error from an expired context, so a
        // caller can tell the two apart.
        EXPECT_FALSE(code.error().Is(core::ErrDeadlineExceeded()));
    }
    // The request is recorded before the wait begins, so both starts appear even though neither
    // was answered.
    EXPECT_EQ(testutil::ReadAll(record),
              "### Turn off hibernation\npowercfg.exe /hibernate off\n"
              "### Turn off hibernation\npowercfg.exe /hibernate off\n");

    // With the table's own limit the wait ends when the caller cancels it.
    admin::SetAnswerLimitForTests(std::nullopt);
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // The delay gives Start time to reach its wait, so that the cancellation interrupts a wait
    // instead of being noticed on entry.
    std::thread later([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel();
    });
    auto code = admin::Start(ctx, "winsxs-cleanup");
    // Joined before the ASSERT: returning early with a thread still joinable would end the whole
    // test program.
    later.join();
    ASSERT_FALSE(code);
    EXPECT_TRUE(code.error().Is(core::ErrCanceled())) << code.error().Message();

    // A caller that has already given up starts nothing.
    std::string asked = testutil::ReadAll(record);
    // The context is still the cancelled one, and the record must be the same before and after the
    // call.
    code = admin::Start(ctx, "hibernate-reduce");
    ASSERT_FALSE(code);
    EXPECT_TRUE(code.error().Is(core::ErrCanceled()));
    EXPECT_EQ(testutil::ReadAll(record), asked);
}

// The real elevation step, with the shell's answers from the seam.
TEST(ElevationStep, StartsThisProgramThroughTheRunasVerb) {
    struct Call {
        std::string verb, file, params, dir;
        int show = 0;
    };
    std::vector<Call> calls;
    auto seam = std::make_shared<platform::Seam>();
    seam->shell_execute = [&](std::string_view verb, std::string_view file, std::string_view params,
                              std::string_view dir, int show) -> std::optional<intptr_t> {
        // The views are copied into strings because the text behind them need not outlive the
        // call.
        calls.push_back(
            {std::string(verb), std::string(file), std::string(params), std::string(dir), show});
        // ShellExecute reports success with a value above 32.
        return 42;  // started
    };
    seam->shell_execute_ex_error = [](std::string_view, std::string_view) {
        return std::optional<uint32_t>(1223);  // the user declined
    };
    platform::SetSeamForTests(seam);
    // A null elevator selects the real step and hands back the one that was set, which is restored
    // at the end.
    auto saved = admin::SetElevatorForTests(nullptr);
    auto ctx = core::Context::Background();

    // Disk Cleanup is not waited for: 0 once the elevated copy started.
    auto code = admin::Start(ctx, "disk-cleanup");
    ASSERT_TRUE(code) << code.error().Message();
    EXPECT_EQ(*code, 0u);
    // The launch that is not waited for goes through shell_execute; the waited one below gets its
    // answer from shell_execute_ex_error.
    ASSERT_EQ(calls.size(), 1u);
    std::string exe = platform::ExePath();
    EXPECT_EQ(calls[0].verb, "runas");
    EXPECT_EQ(calls[0].file, exe);
    EXPECT_EQ(calls[0].params, "--admin-task disk-cleanup");
    EXPECT_EQ(calls[0].dir, core::DirName(exe));
    EXPECT_EQ(calls[0].show, 1);

    // A waited task whose prompt is declined.
    code = admin::Start(ctx, "hibernate-off");
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().Message(), "cancelled at the Windows permission prompt");

    admin::SetElevatorForTests(saved);
    // The seam's lambda refers to the local calls, so it must be gone before this function
    // returns.
    platform::SetSeamForTests(nullptr);
}

TEST_F(AdminTest, RunExitCodesBeforeAnyStep) {
    std::string powercfg = fake("powercfg.exe", 0);
    struct Case {
        bool admin;
        std::string task, arg;
        int code;
        std::string logged;
    };
    // Each kind of refusal has its own exit code: 2 for an unknown task, 5 for missing rights and
    // 3 for an argument that is wrong, missing or not wanted.
    const Case cases[] = {
        // The name is checked before the rights.
        {false, "no-such", "", 2, "admin task: unknown \"no-such\""},
        {false, "hibernate-off", "", 5, "admin task hibernate-off: not elevated"},
        {true, "hibernate-off", "x", 3, "admin task hibernate-off: takes no argument"},
        {true, "startup-on", "", 3, "admin task startup-on: bad argument"},
        {true, "startup-off", "hkcu-run:App", 3, "admin task startup-off: bad argument"},
    };
    for (const auto& c : cases) {
        setAdmin(c.admin);
        EXPECT_EQ(admin::Run(c.task, c.arg), c.code) << c.task;
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.logged;
    }
    EXPECT_TRUE(argsOf(powercfg).empty()) << "powercfg must not have run";
}

TEST_F(AdminTest, StepsRunFromTheSystemFolderWithTheirArguments) {
    struct Case {
        std::string task, program;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"hibernate-off", "powercfg.exe", {"/hibernate", "off"}},
        {"hibernate-reduce", "powercfg.exe", {"/hibernate", "/type", "reduced"}},
        {"winsxs-cleanup", "Dism.exe", {"/Online", "/Cleanup-Image", "/StartComponentCleanup"}},
        {"disk-cleanup", "cleanmgr.exe", {"/sagerun:65"}},
    };
    for (const auto& c : cases) {
        // Two cases use powercfg.exe and so share a record path. The old record is removed first,
        // so that a program which did not run cannot pass on the arguments of the case before.
        std::string record = fake(c.program, 0);
        (void)std::remove(record.c_str());
        EXPECT_EQ(admin::Run(c.task, ""), 0) << c.task;
        EXPECT_EQ(argsOf(record), c.args) << c.task;
        EXPECT_NE(log().find("admin task " + c.task + ": " + c.program + " exited 0"),
                  std::string::npos);
    }
}

TEST_F(AdminTest, TheElevatedCopyTakesSystemRootFromWindowsNotItsCaller) {
    // Windows PowerShell is found through %SystemRoot%: a value handed down
    // by whoever started the copy must not choose the program.
    testutil::ScopedEnv planted("SystemRoot", records_.Path());
    fake("powercfg.exe", 0);
    EXPECT_EQ(admin::Run("hibernate-off", ""), 0);
    // Run replaces the planted value with the parent of the system folder, just as C:\Windows is
    // the parent of C:\Windows\System32.
    EXPECT_EQ(platform::Getenv("SystemRoot"), std::optional(core::DirName(sys_.Path())));
}

TEST_F(AdminTest, AFailingStepGivesItsExitCodeAndAMissingProgramGivesOne) {
    fake("powercfg.exe", 42);
    EXPECT_EQ(admin::Run("hibernate-off", ""), 42);
    EXPECT_NE(log().find("admin task hibernate-off: powercfg.exe exited 42"), std::string::npos);

    // A program that could not be started gives 1, and the log names it with a reason but has no
    // "exited" line, which is kept for programs that did run.
    EXPECT_EQ(admin::Run("winsxs-cleanup", ""), 1);  // no Dism.exe in the folder
    std::string text = log();
    EXPECT_NE(text.find("admin task winsxs-cleanup: Dism.exe: "), std::string::npos) << text;
    EXPECT_EQ(text.find("Dism.exe exited"), std::string::npos);
}

TEST_F(AdminTest, DiskCleanupMarksOnlyThePresentHandlers) {
    const std::string base =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches\\";
    const std::string present = base + "Update Cleanup", absent = base + "Setup Log Files";
    // Writing an unrelated value is enough to make the key exist. The other key is deleted first,
    // in case an earlier run left it behind.
    ASSERT_TRUE(platform::RegSetDWORD("HKLM", present, "Other", 1));
    (void)platform::RegDeleteTree("HKLM", absent);
    fake("cleanmgr.exe", 0);
    EXPECT_EQ(admin::Run("disk-cleanup", ""), 0);
    // The number in the value's name matches /sagerun:65, which makes Disk Cleanup run the
    // handlers whose StateFlags0065 is 2.
    EXPECT_EQ(platform::RegDWORD("HKLM", present, "StateFlags0065"), std::optional<uint32_t>(2));
    // Marking must not create the key of a handler that Windows does not have.
    EXPECT_FALSE(platform::RegKeyExists("HKLM", absent));
    (void)platform::RegDeleteTree("HKLM", present);
}

TEST_F(AdminTest, StartupTasksCallTheSetter) {
    std::vector<std::pair<std::string, bool>> calls;
    // The setter is a global hook, and its replacement refers to the local calls. The checks up to
    // the restore are all EXPECT, which does not return early, so the restore is always reached.
    auto saved = admin::startupSetter;
    admin::startupSetter = [&](std::string_view id, bool on) -> core::Status {
        // The call is noted before it can fail, so the refused item is in the expected list too.
        calls.emplace_back(std::string(id), on);
        if (id == "hklm-run:Bad") return core::Fail("access is denied");
        return core::Ok();
    };
    EXPECT_EQ(admin::Run("startup-off", "hklm-run:Updater"), 0);
    EXPECT_EQ(admin::Run("startup-on", "folder-machine:Tool.lnk"), 0);
    EXPECT_EQ(admin::Run("startup-on", "hklm-run:Bad"), 1);
    EXPECT_NE(log().find("admin task startup-on: access is denied"), std::string::npos);
    admin::startupSetter = saved;
    const std::vector<std::pair<std::string, bool>> want = {
        {"hklm-run:Updater", false}, {"folder-machine:Tool.lnk", true}, {"hklm-run:Bad", true}};
    EXPECT_EQ(calls, want);
}

// Restore points are listed by Windows PowerShell (a fake) and removed
// through the seam.
class TrimTest : public AdminTest {
  protected:
    void powershellPrints(std::string_view out, int code = 0) {
        // Escapes such as \r\n in the cases reach the script as plain text, which keeps the whole
        // output on one script line.
        fake("WindowsPowerShell\\v1.0\\powershell.exe", code, "out " + std::string(out) + "\n");
    }
};

TEST_F(TrimTest, KeepsTheNewestAndIgnoresWhatIsNotANumber) {
    struct Case {
        std::string out;
        std::vector<uint32_t> removed;
    };
    // In "x 3 -2 0 12abc 8" only 3 and 8 count, so 8 stays and 3 goes; reading 12abc as 12 would
    // have removed 8 as well. Without merging duplicates, "9 9" would remove the very point that
    // is to be kept. Removals run from the lowest number up, whatever order the list has.
    const Case cases[] = {
        {"5\\r\\n9\\r\\n7\\r\\n", {5, 7}},
        {"9\\r\\n", {}},
        {"", {}},
        {"x 3 -2 0 12abc 8", {3}},
        // A point listed twice is one point: the newest stays.
        {"5\\r\\n9\\r\\n9\\r\\n7\\r\\n", {5, 7}},
        {"9 9", {}},
        {"3 3 8 3", {3}},
    };
    for (const auto& c : cases) {
        // The record grows over the whole test, so each case starts it afresh.
        removed_.clear();
        powershellPrints(c.out);
        auto st = admin::trimRestorePoints(core::Context::Background());
        EXPECT_TRUE(st) << c.out;
        EXPECT_EQ(removed_, c.removed) << c.out;
    }
}

TEST_F(TrimTest, FailuresAreCollectedAndListingErrorsReported) {
    // A failure does not stop the run: 2 fails, 3 is still removed, 4 fails, and the newest, 9, is
    // not tried. The message names just the two failures, in that order.
    failing_ = {2, 4};
    powershellPrints("4 2 3 9");
    auto st = admin::trimRestorePoints(core::Context::Background());
    ASSERT_FALSE(st);
    const std::string& msg = st.error().Message();
    EXPECT_EQ(msg.rfind("some restore points could not be removed: 2: ", 0), 0u) << msg;
    EXPECT_NE(msg.find("; 4: "), std::string::npos) << msg;
    EXPECT_EQ(msg.find("3: "), std::string::npos) << msg;
    EXPECT_EQ(removed_, (std::vector<uint32_t>{2, 3, 4}));

    removed_.clear();
    // The output holds usable numbers, but the exit code 1 makes the whole listing invalid, so
    // nothing is removed on the strength of it.
    powershellPrints("1 2", 1);
    st = admin::trimRestorePoints(core::Context::Background());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message().rfind("listing restore points: ", 0), 0u)
        << st.error().Message();
    EXPECT_TRUE(removed_.empty());
}

TEST_F(TrimTest, RunOfRestoreTrimUsesIt) {
    powershellPrints("5 9 7");
    EXPECT_EQ(admin::Run("restore-trim", ""), 0);
    EXPECT_EQ(removed_, (std::vector<uint32_t>{5, 7}));
    // The same listing is used again; one failed removal is enough to turn the task's exit code
    // into 1 and put the collected message in the log.
    failing_ = {5};
    EXPECT_EQ(admin::Run("restore-trim", ""), 1);
    EXPECT_NE(log().find("admin task restore-trim: some restore points could not be removed: 5:"),
              std::string::npos);
}

}  // namespace
