/*
 * Checks how processes are listed, identified, asked to close and ended. The parsers are fed fixed
 * text and buffers, while the other tests mostly start a fake program, find it in the snapshot and
 * hand its id, path and start time to the function under test. Those three values belong together:
 * Windows gives ids out again, so an id alone may name another program by the time it is used.
 * Refusals are proved by waiting briefly and seeing the child still running.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "core/context.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/command.h"
#include "platform/lifetime.h"
#include "platform/process.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Starts a fake program and finds it in the snapshot by its unique path.
std::optional<ProcInfo> startFake(const testutil::TempDir& dir, const std::string& name,
                                  const std::string& script) {
    auto exe = testutil::FakeProgram(dir.Path(), name, script);
    // A program that can't be started and one that never shows up both give nullopt, so callers
    // must check before they use the result.
    if (!StartCommand(Command(exe, {}))) return std::nullopt;
    // A new process may be missing from the first snapshots. With 200 tries and 50 ms between
    // them, the search goes on for at least 10 s.
    for (int i = 0; i < 200; ++i) {
        for (const auto& p : ProcessSnapshot()) {
            if (core::EqualFold(p.Path, exe)) return p;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// Ends a child a test left running.
struct Reaper {
    // Only a reference is held, so the ProcInfo must be declared before the Reaper. Declared after
    // the TempDir as well, the Reaper ends the child before the folder goes, and Windows does not
    // delete the file of a running program.
    const ProcInfo& child;
    // The result is ignored because the test may have ended the child already. Path and start time
    // keep a reused id from being hit.
    ~Reaper() { (void)TerminateChecked(child.PID, child.Path, child.Started); }
};

}  // namespace

// Commas and dots are both skipped as thousands separators, so "123,456 K" and "123.456 K" each
// give 123456. A row needs a name and an id: "only" is dropped and the row after it still counts.
// An id or a memory figure that is no number, or a missing figure, becomes 0. Broken quoting gives
// no row, and the last row needs no line end.
TEST(Tasklist, ParsesRowsAndMemory) {
    struct Case {
        const char* csv;
        std::vector<Process> want;
    } cases[] = {
        {"\"chrome.exe\",\"1234\",\"Console\",\"1\",\"123,456 K\"\r\n",
         {{1234, "chrome.exe", 123456}}},
        {"\"chrome.exe\",\"1234\",\"Console\",\"1\",\"123.456 K\"\n",
         {{1234, "chrome.exe", 123456}}},
        {"\"a, b.exe\",\"7\"\n\"c.exe\",\"x\",\"S\",\"0\",\"n/a\"\n",
         {{7, "a, b.exe", 0}, {0, "c.exe", 0}}},
        {"\"only\"\n\n\"d.exe\",\"9\",\"S\",\"0\",\"1 K\"", {{9, "d.exe", 1}}},
        {"\"unterminated,\"1\"\n", {}},
        {"\"x.exe\"junk,\"1\"\n", {}},
        // A memory figure past the 64-bit range stays at the largest value.
        {"\"e.exe\",\"5\",\"S\",\"0\",\"92,233,720,368,547,758,07 K\"\n",
         {{5, "e.exe", INT64_MAX}}},
        {"\"f.exe\",\"6\",\"S\",\"0\",\"123,456,789,012,345,678,901 K\"\n",
         {{6, "f.exe", INT64_MAX}}},
        {"\"g.exe\",\"7\",\"S\",\"0\",\"92,233,720,368,547,758,08 K\"\n",
         {{7, "g.exe", INT64_MAX}}},
        {"\"\xC3\xA9.exe\",\"\xC3\xA9\",\"S\",\"0\",\"1 K\"\n", {{0, "\xC3\xA9.exe", 1}}},
    };
    // Without their commas, the figures of e.exe and g.exe are 9223372036854775807, which is
    // exactly INT64_MAX, and one more than that. Both sides of the limit are thus covered, besides
    // the much larger f.exe.
    for (const auto& c : cases) {
        auto got = ParseTasklist(c.csv);
        ASSERT_EQ(got.size(), c.want.size()) << c.csv;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].PID, c.want[i].PID) << c.csv;
            EXPECT_EQ(got[i].Name, c.want[i].Name) << c.csv;
            EXPECT_EQ(got[i].MemK, c.want[i].MemK) << c.csv;
        }
    }
}

// The task list comes from the system folder's tasklist.exe; one planted on
// the search path is never started.
TEST(Tasklist, RunsTheToolFromTheSystemFolder) {
    testutil::TempDir dir;
    std::string record = dir.Join("args.txt");
    auto system = testutil::FakeProgram(
        dir.Join("sys"), "tasklist.exe",
        "record " + record +
            "\nout \"chrome.exe\",\"1234\",\"Console\",\"1\",\"123,456 K\"\\r\\n\n"
            "out \"code.exe\",\"88\",\"Console\",\"1\",\"2,000 K\"\\r\\n\n");
    testutil::FakeProgram(dir.Join("path"), "tasklist.exe",
                          "out \"planted.exe\",\"7\",\"Console\",\"1\",\"1 K\"\\r\\n\n");
    // Only the planted copy can be reached through PATH, so a lookup there would bring back
    // planted.exe.
    testutil::ScopedEnv path("PATH", dir.Join("path"));
    auto seam = std::make_shared<Seam>();
    // The lambda refers to the local string system, so the seam has to be removed before that
    // string is destroyed.
    seam->system_program = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "tasklist.exe") return system;
        return std::nullopt;
    };
    SetSeamForTests(seam);
    // Declared after system and therefore destroyed first, also when an ASSERT leaves the test
    // early.
    struct Reset {
        ~Reset() { SetSeamForTests(nullptr); }
    } reset;
    auto procs = Processes();
    ASSERT_EQ(procs.size(), 2u);
    EXPECT_EQ(procs[1].Name, "code.exe");
    EXPECT_EQ(procs[1].MemK, 2000);
    auto lines = core::Split(testutil::ReadAll(record), "\n");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4),
              (std::vector<std::string>{"/FO", "CSV", "/NH"}));

    // The new fake prints a readable row and then fails. The row is thrown away, so a failed run
    // can't pass for a short list.
    testutil::FakeProgram(dir.Join("sys"), "tasklist.exe", "out \"a.exe\",\"1\"\nexit 1\n");
    EXPECT_TRUE(Processes().empty());
}

TEST(Processes, RunningReturnsARowOncePerMatchingName) {
    std::vector<Process> procs{{1, "Chrome.exe", 0}, {2, "code.exe", 0}, {3, "chrome.exe", 0}};
    // The rows are walked in order and each is held against all the names. Row 1 matches both
    // spellings of chrome and comes twice, then row 3 does the same, which gives 1, 1, 3, 3. A
    // caller that wants each process once has to remove the repeats.
    auto found = ProcessRunning(procs, {"chrome.exe", "CHROME.EXE", "msedge.exe"});
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].PID, 1u);
    EXPECT_EQ(found[1].PID, 1u);
    EXPECT_EQ(found[2].PID, 3u);
    EXPECT_TRUE(ProcessRunning(procs, {}).empty());
}

TEST(ProcessSnapshot, DescribesThisProgram) {
    auto snap = ProcessSnapshot();
    uint32_t self = static_cast<uint32_t>(CurrentPid());
    auto it =
        std::find_if(snap.begin(), snap.end(), [&](const ProcInfo& p) { return p.PID == self; });
    ASSERT_NE(it, snap.end());
    EXPECT_TRUE(core::EqualFold(it->Name, "test_platform.exe")) << it->Name;
    EXPECT_TRUE(core::HasSuffixFold(it->Path, "\\test_platform.exe")) << it->Path;
    EXPECT_GE(it->Threads, 1u);
    EXPECT_GT(it->WorkingSet, 0u);
    // The range is wide enough for small clock differences but catches a start time converted with
    // the wrong epoch or shifted by a time zone.
    auto age = std::chrono::system_clock::now() - it->Started;
    EXPECT_TRUE(age > -1min && age < 1h) << core::RFC3339(it->Started);
}

TEST(ProcessSnapshot, JsonLeavesOutAnEmptyPathAndWritesTheZeroTime) {
    ProcInfo bare;
    bare.PID = 4;
    bare.Name = "System";
    auto j = ToJson(bare);
    EXPECT_FALSE(j.contains("path"));
    // An unset start is still written, as the first moment of year 1, so a reader has to take that
    // value as unknown.
    EXPECT_EQ(j["started"], "0001-01-01T00:00:00Z");
    EXPECT_FALSE(j.contains("cpuTime"));
    bare.Path = "C:\\x.exe";
    EXPECT_EQ(ToJson(bare)["path"], "C:\\x.exe");
}

TEST(FileVersion, ReadsTheTableNamedByTheTranslation) {
    testutil::TempDir dir;
    auto exe = testutil::FakeProgram(dir.Path(), "versioned.exe", "");
    auto v = FileVersion(exe);
    EXPECT_EQ(v.Product, "Velmarind Attrappe");
    EXPECT_EQ(v.Description, "Attrappe");
    EXPECT_EQ(v.Company, "Velmarind Testfirma");  // trimmed

    auto plain = dir.WriteFile("plain.exe", "not a program");
    // A file without version data gives empty fields, and these are left out of the JSON
    // altogether.
    EXPECT_EQ(ToJson(FileVersion(plain)), core::Json::object());
    EXPECT_EQ(FileVersion("").Product, "");

    // Cached by the lower-cased path: a changed file keeps its first answer.
    (void)core::WriteFile(exe, "replaced");
    // The file no longer holds any version data, so the product can only come from the cache. The
    // other spelling of the path has to reach the same entry.
    EXPECT_EQ(FileVersion(core::ToLower(exe)).Product, "Velmarind Attrappe");
}

// Wine answers no process's command line, so only the failure is seen here;
// the reading of the answer is tested on buffers below.
TEST(ProcessCommandLine, UnknownProcessGivesEmptyText) {
    EXPECT_EQ(ProcessCommandLine(0xFFFFFFF0u), "");
}

TEST(ProcessCommandLine, BufferMustHoldTheWholeText) {
    // Has the layout of the Windows UNICODE_STRING: lengths counted in bytes, then a pointer,
    // which here leads to the text placed right behind the header in the same buffer.
    struct unicodeString {
        uint16_t Length, MaximumLength;
        const wchar_t* Buffer;
    };
    const std::wstring text = L"app.exe --flag";
    // Builds such a buffer with a chosen length and with the pointer moved by offset bytes. The
    // pointer is an address inside buf, so the buffer has to be read before the lambda returns.
    auto make = [&](uint16_t length, ptrdiff_t offset) {
        std::vector<uint8_t> buf(sizeof(unicodeString) + text.size() * 2);
        std::memcpy(buf.data() + sizeof(unicodeString), text.data(), text.size() * 2);
        unicodeString us{
            length, length,
            reinterpret_cast<const wchar_t*>(buf.data() + sizeof(unicodeString) + offset)};
        std::memcpy(buf.data(), &us, sizeof(us));
        return CommandLineFromBuffer(buf);
    };
    const uint16_t bytes = static_cast<uint16_t>(text.size() * 2);
    // The text has 14 characters, so bytes is 28. A length of 26 drops the last letter, and a
    // shift of 2 with the full length would read 2 bytes past the end.
    EXPECT_EQ(make(bytes, 0), "app.exe --flag");
    EXPECT_EQ(make(bytes - 2, 0), "app.exe --fla");
    EXPECT_EQ(make(0, 0), "");
    EXPECT_EQ(make(bytes, 2), "");      // ends past the buffer
    EXPECT_EQ(make(bytes, -4096), "");  // begins before it
    // Three bytes are too few even for the header, which must be checked before the length is
    // read.
    EXPECT_EQ(CommandLineFromBuffer({1, 2, 3}), "");
}

TEST(ProcessIdentity, NamesImageAndStart) {
    testutil::TempDir dir;
    auto child = startFake(dir, "sleeper.exe", "sleep 60000\n");
    ASSERT_TRUE(child);
    Reaper reap{*child};
    auto id = ProcessIdentity(child->PID);
    ASSERT_TRUE(id.Ok);
    EXPECT_TRUE(core::EqualFold(id.Path, dir.Join("sleeper.exe"))) << id.Path;
    // The start time must equal the snapshot's exactly, since callers compare values taken from
    // both.
    EXPECT_EQ(id.Started, child->Started);
    EXPECT_FALSE(ProcessIdentity(0xFFFFFFF0u).Ok);
}

TEST(TerminateChecked, RefusesAnotherProgramOrAnotherStart) {
    testutil::TempDir dir;
    auto child = startFake(dir, "sleeper.exe", "sleep 60000\n");
    ASSERT_TRUE(child);
    Reaper reap{*child};
    const uint32_t pid = child->PID;
    struct Case {
        std::string path;
        core::Time started;
        std::string want;
    } refused[] = {
        {dir.Join("other.exe"), child->Started,
         core::Format("process %u is now a different program — nothing was ended", pid)},
        {child->Path, child->Started - 1200ms,
         core::Format("process %u restarted since the list was made — refresh and try again", pid)},
    };
    // Either difference is enough for a refusal. The start is off by 1200 ms, just over the one
    // second that is allowed.
    for (const auto& c : refused) {
        auto st = TerminateChecked(pid, c.path, c.started);
        ASSERT_FALSE(st) << c.want;
        EXPECT_EQ(st.error().Message(), c.want);
    }
    // False means that the wait ran out, so the process outlived both refusals.
    EXPECT_FALSE(WaitProcessExit(pid, 200ms));  // still running

    // Started 1.0 s after the recorded time still counts as the same start.
    ASSERT_TRUE(TerminateChecked(pid, core::ToLower(child->Path), child->Started - 1s));
    // The lower-cased path was accepted too, because paths are compared without regard to case.
    EXPECT_TRUE(WaitProcessExit(pid, 10s));
    // An id that names no process (a just-ended one may linger under Wine).
    auto gone = TerminateChecked(0xFFFFFFF0u, child->Path, child->Started);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().Message(),
              "can't end sleeper.exe (it may need administrator rights or has already closed)");
}

// Without its path or its start time a listed process cannot be told from
// another that got its id since: nothing is ended.
TEST(TerminateChecked, AProcessWithoutPathOrStartIsRefused) {
    testutil::TempDir dir;
    auto child = startFake(dir, "sleeper.exe", "sleep 60000\n");
    ASSERT_TRUE(child);
    Reaper reap{*child};
    const std::string want =
        core::Format("process %u can't be identified — nothing was ended", child->PID);
    // No path, no start time, and neither: a missing value is a reason to refuse, not a match for
    // everything.
    for (auto [path, started] : {std::pair<std::string, core::Time>{"", child->Started},
                                 {child->Path, core::Time{}},
                                 {"", core::Time{}}}) {
        auto st = TerminateChecked(child->PID, path, started);
        ASSERT_FALSE(st) << path;
        EXPECT_EQ(st.error().Message(), want);
    }
    EXPECT_FALSE(WaitProcessExit(child->PID, 200ms));
}

TEST(KillProcessChecked, ComparesTheImageName) {
    testutil::TempDir dir;
    auto child = startFake(dir, "sleeper.exe", "sleep 60000\n");
    ASSERT_TRUE(child);
    Reaper reap{*child};
    const uint32_t pid = child->PID;
    // A wrong name is refused even though no start time is given to compare.
    auto st = KillProcessChecked(pid, "other.exe", core::Time{});
    ASSERT_FALSE(st);
    EXPECT_EQ(
        st.error().Message(),
        core::Format("process %u is now sleeper.exe, not other.exe — nothing was ended", pid));
    // Here the recorded time is later than the real start, the other direction from the
    // TerminateChecked test. 1200 ms is refused and, below, exactly one second is accepted.
    st = KillProcessChecked(pid, "sleeper.exe", child->Started + 1200ms);
    ASSERT_FALSE(st);
    EXPECT_EQ(
        st.error().Message(),
        core::Format("process %u was restarted since the check — run the diagnostics again", pid));
    ASSERT_TRUE(KillProcessChecked(pid, "SLEEPER.EXE", child->Started + 1s));
    EXPECT_TRUE(WaitProcessExit(pid, 10s));
    st = KillProcessChecked(0xFFFFFFF0u, "sleeper.exe", core::Time{});
    ASSERT_FALSE(st);
    // 4294967280 is 0xFFFFFFF0 in decimal: the id must be printed as unsigned.
    EXPECT_EQ(st.error().Message(),
              "process 4294967280 is no longer running (or can't be ended without "
              "administrator rights)");
}

// Keeps the three values of a snapshot row by which a process is recognised again later.
ListedProcess listed(const ProcInfo& p) {
    return {p.PID, p.Path, p.Started};
}

TEST(CloseProcessWindows, AsksOnlyVisibleUnownedWindows) {
    testutil::TempDir dir;
    auto windowed = startFake(dir, "windowed.exe", "window\n");
    auto quiet = startFake(dir, "quiet.exe", "sleep 60000\n");
    ASSERT_TRUE(windowed && quiet);
    Reaper reapWindowed{*windowed}, reapQuiet{*quiet};
    // A process without windows adds nothing to the count and is no error.
    EXPECT_EQ(CloseProcessWindows({listed(*quiet)}), 0);
    // The window appears a moment after the process.
    int asked = 0;
    // Tries for about 10 s and stops at the first window asked, so a second request can't blur the
    // count.
    for (int i = 0; i < 100 && asked == 0; ++i) {
        asked = CloseProcessWindows({listed(*windowed), listed(*quiet)});
        if (asked == 0) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(asked, 1);  // the hidden owned window is not asked
    EXPECT_TRUE(WaitProcessExit(windowed->PID, 10s));
    // The quiet process was on the same list but had no window to ask, so it must still be
    // running: this call ends nothing by force.
    EXPECT_FALSE(WaitProcessExit(quiet->PID, 100ms));
}

// The process behind a window is looked at again before the window is
// asked to close: one whose id now names another start or another program,
// or one listed without its path or start, keeps its windows.
TEST(CloseProcessWindows, AsksOnlyTheProcessesStillListed) {
    testutil::TempDir dir;
    auto windowed = startFake(dir, "windowed.exe", "window\n");
    ASSERT_TRUE(windowed);
    Reaper reap{*windowed};
    ListedProcess self = listed(*windowed);
    // Each entry differs from the real one in a single value: a start 2 s earlier, another path,
    // no path, no start time.
    const ListedProcess others[] = {
        {self.PID, self.Path, self.Started - 2s},
        {self.PID, dir.Join("other.exe"), self.Started},
        {self.PID, "", self.Started},
        {self.PID, self.Path, core::Time{}},
    };
    for (const auto& o : others) EXPECT_FALSE(StillListed(o)) << o.Path;
    EXPECT_TRUE(StillListed(self));
    // The window appears a moment after the process: the others are tried
    // while it does, and after.
    for (int i = 0; i < 30; ++i) {
        // 30 rounds with 100 ms pauses cover about 3 s, so the refusals are tried both without and
        // with a window on screen.
        for (const auto& o : others) EXPECT_EQ(CloseProcessWindows({o}), 0) << o.Path;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(WaitProcessExit(windowed->PID, 100ms));
    // The counterpart to the zeros above: the unchanged entry does reach the window, so the
    // refusals were not just due to a window that never appeared.
    int asked = 0;
    for (int i = 0; i < 100 && asked == 0; ++i) {
        asked = CloseProcessWindows({self});
        if (asked == 0) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(WaitProcessExit(windowed->PID, 10s));
}

TEST(WaitProcessExit, GoneOrInvalidIdsCountAsExited) {
    // Zero and negative ids name nothing to wait for and give true, as does an id that no process
    // has. A caller can therefore wait for a process that has already ended.
    EXPECT_TRUE(WaitProcessExit(0, 10s));
    EXPECT_TRUE(WaitProcessExit(-5, 10s));
    EXPECT_TRUE(WaitProcessExit(0xFFFFFFF0, 10s));
}
