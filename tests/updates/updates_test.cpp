/*
 * Tests for reading winget's upgrade listing and for driving winget itself. Captured or
 * hand-written output goes through ParseUpgradeTable, and the resulting packages are flattened
 * into rows that can be compared whole; cleanLines, LastLine and CleanIDs are also checked on
 * their own. The later tests put a scripted winget.exe on the search path, so List and Run start a
 * real child process but never the machine's own winget. Each of those tests has to install its
 * script before the call, except the one that wants winget to be missing.
 */
#include "updates/updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "core/text.h"
#include "platform/paths.h"
#include "testutil.h"
#include "winget_outputs.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace updates {
namespace {

// The member order matters: rows() fills this struct by position, and five neighbouring strings
// would swap without a compile error.
struct Row {
    std::string name, id, version, available, source;
    bool pinned = false;
};

std::vector<Row> rows(const std::vector<Package>& pkgs) {
    std::vector<Row> out;
    for (const auto& p : pkgs)
        out.push_back({p.Name, p.ID, p.Version, p.Available, p.Source, p.Pinned});
    return out;
}

// The empty description lets gMock build the failure text from the matcher's name and its six
// arguments.
MATCHER_P6(IsRow, name, id, version, available, source, pinned, "") {
    return arg.name == name && arg.id == id && arg.version == version &&
           arg.available == available && arg.source == source && arg.pinned == pinned;
}

TEST(ParseUpgradeTable, PlainTableUpToItsSummaryLine) {
    EXPECT_THAT(
        rows(ParseUpgradeTable(wingetout::kPlain)),
        ElementsAre(IsRow("Microsoft Edge", "Microsoft.Edge", "120.0.2210.91", "120.0.2210.121",
                          "winget", false),
                    IsRow("7-Zip 22.01 (x64)", "7zip.7zip", "22.01", "23.01", "winget", false)));
}

TEST(ParseUpgradeTable, SpinnerAndCursorSequencesNeverBecomeRows) {
    EXPECT_THAT(rows(ParseUpgradeTable(wingetout::kProgress)),
                ElementsAre(IsRow("Git", "Git.Git", "2.42.0", "2.43.0", "winget", false),
                            IsRow("Node.js LTS", "OpenJS.NodeJS.LTS", "18.18.0", "20.10.0",
                                  "winget", false)));
}

// The summary line ends the first table without ending the parse. Firefox, listed before the
// targeting line, stays unpinned, while both rows of the second table are pinned.
TEST(ParseUpgradeTable, RowsAfterTheExplicitTargetingLineArePinned) {
    EXPECT_THAT(rows(ParseUpgradeTable(wingetout::kPinned)),
                ElementsAre(IsRow("Mozilla Firefox (x64 en-US)", "Mozilla.Firefox", "119.0",
                                  "120.0.1", "winget", false),
                            IsRow("Spotify", "Spotify.Spotify", "1.2.25.1011", "1.2.26.1187",
                                  "winget", true),
                            IsRow("Zoom", "Zoom.Zoom", "5.16.2", "5.16.10", "winget", true)));
}

TEST(ParseUpgradeTable, DoubleWidthNamesKeepEveryValueInItsColumn) {
    EXPECT_THAT(
        rows(ParseUpgradeTable(wingetout::kWide)),
        ElementsAre(
            IsRow("\u5FAE\u4FE1", "Tencent.WeChat", "3.9.7.29", "3.9.8.15", "winget", false),
            IsRow("\u7F51\u6613\u4E91\u97F3\u4E50", "NetEase.CloudMusic", "2.10.10", "2.10.11",
                  "winget", false),
            IsRow("\U0001F3B5 Music Tool", "Example.MusicTool", "1.0", "1.1", "msstore", false),
            IsRow("Cafe\u0301 Studio", "Example.CafeStudio", "2.0", "2.1", "winget", false),
            IsRow("\uCE74\uCE74\uC624\uD1A1", "Kakao.KakaoTalk", "3.9", "4.0", "", false)));
}

TEST(ParseUpgradeTable, RowsWithoutAUsableIdAreDroppedAndTheOthersKept) {
    EXPECT_THAT(rows(ParseUpgradeTable(wingetout::kBadrows)),
                ElementsAre(IsRow("Good One", "Good.One", "1.0", "2.0", "winget", false),
                            IsRow("Good Two", "Good.Two", "3.0", "4.0", "winget", false)));
}

// The last two inputs have a header, a dashed line and a row, but no Available column, so they
// yield no packages.
TEST(ParseUpgradeTable, OutputsWithoutATable) {
    for (std::string_view out : {wingetout::kNone, wingetout::kNoupdates, std::string_view(""),
                                 std::string_view("Name Id Version\r\n-----\r\nA B C\r\n"),
                                 std::string_view("Name Id\r\n--------\r\nA B\r\n")}) {
        EXPECT_THAT(ParseUpgradeTable(out), IsEmpty()) << out;
    }
}

TEST(ParseUpgradeTable, EmptyLineAndSummaryLinesEndATable) {
    // Without a Source column the table is still read. Id starts at column 5, Version at 10 and
    // Available at 18, which is where the "A" row puts its values.
    std::string head = "Name Id   Version Available\n---------------------------\n";
    // Row B would parse if the table were still open, so a count of 1 shows that the line between
    // ended it. The variants cover letter case and a tab in place of the space.
    for (std::string_view end : {"", "12 upgrades available.", "1\tUPDATE", "3 package(s) x",
                                 "The following x", "the FOLLOWING\tx"}) {
        std::string out =
            head + "A    a.a  1       2\n" + std::string(end) + "\nB    b.b  1       2\n";
        EXPECT_THAT(ParseUpgradeTable(out), ::testing::SizeIs(1)) << end;
    }
    // Lines that only look like one are rows.
    for (std::string_view row : {"12 Apps      x.y  1       2", "The followingx  c.c  1  2"}) {
        // These rows don't line up with the header (x.y sits at column 13, Id starts at 5), so the
        // test counts rows and leaves their values alone.
        std::string out = head + "A    a.a  1       2\n" + std::string(row) + "\n";
        EXPECT_THAT(ParseUpgradeTable(out), ::testing::SizeIs(2)) << row;
    }
}

TEST(CleanLines, OneLineOutForEveryLineIn) {
    struct Case {
        std::string_view in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"a\nb", {"a", "b"}},
        {"a\n", {"a", ""}},
        {"\x1b[1;32mgreen\x1b[0m \x1b[?25h", {"green"}},
        {"\x1b[1;2 x", {"\x1b[1;2 x"}},  // not a complete sequence: kept
        {"  - \r  \\ \r done \r   \r", {" done"}},
        {"\r\r", {""}},
        {"ok \t\r\n", {"ok", ""}},
        {"  \u2588\u2588\u2592 50%", {""}},
        {"\u259F", {""}},
        {"\u25A0 not a block element", {"\u25A0 not a block element"}},
        {"tail  \t", {"tail"}},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanLines(c.in), c.out) << core::Quote(c.in);
}

TEST(LastLine, LastTextThatIsNotBlank) {
    // Unlike cleanLines, LastLine also strips the leading spaces.
    EXPECT_EQ(LastLine("first\r\n  Installer failed with exit code: 1603  \r\n\r\n   \r\n"),
              "Installer failed with exit code: 1603");
    EXPECT_EQ(LastLine("  \u2588\u2588 \r\n\r\n"), "");
}

TEST(CleanIDs, ChecksAndDeduplicates) {
    // The first occurrence keeps its place, so the order of the request survives.
    EXPECT_EQ(CleanIDs({"Git.Git", "7zip.7zip", "Git.Git"}).value(),
              (std::vector<std::string>{"Git.Git", "7zip.7zip"}));
    std::vector<std::string> fifty, fiftyOne;
    for (int i = 0; i < 51; ++i) {
        if (i < 50) fifty.push_back("App.N" + std::to_string(i));
        fiftyOne.push_back("App.N" + std::to_string(i));
    }
    fifty.push_back("App.N0");  // a repeat does not count
    // The list holds 51 entries but 50 distinct IDs, so the limit must be applied after repeats
    // are removed.
    EXPECT_EQ(CleanIDs(fifty).value().size(), 50u);
    struct Case {
        std::vector<std::string> ids;
        std::string_view error;
    };
    // One bad ID refuses the whole list, as "Git.Git" beside "a b" shows. A dash is refused in
    // front but accepted inside, as in "a-b_c", and the length limit lies between 128 and 129
    // characters.
    const Case refused[] = {
        {fiftyOne, "update at most 50 apps at a time"},
        {{}, "choose at least one app to update"},
        {{"-x"}, "one of the app IDs isn't valid"},
        {{"Git.Git", "a b"}, "one of the app IDs isn't valid"},
        {{"a\tb"}, "one of the app IDs isn't valid"},
        {{""}, "one of the app IDs isn't valid"},
        {{std::string(129, 'a')}, "one of the app IDs isn't valid"},
        {{"App;calc"}, "one of the app IDs isn't valid"},
    };
    for (const auto& c : refused) {
        auto r = CleanIDs(c.ids);
        // Stops the test here if the list was accepted, because there would be no error to read on
        // the next line.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Message(), c.error);
    }
    EXPECT_TRUE(ValidID(std::string(128, 'a')));
    EXPECT_TRUE(ValidID("Microsoft.VCRedist.2015+.x64"));
    EXPECT_TRUE(ValidID("a-b_c"));
}

// A winget played by the fake program, found on the search path.
class FakeWinget : public ::testing::Test {
  protected:
    void install(std::string_view script) {
        testutil::FakeProgram(dir_.Path(), "winget.exe", script);
    }
    // Both directories must be declared before the two environment guards, whose initialisers use
    // their paths. Destruction runs in reverse, so the guards go first.
    testutil::TempDir dir_;
    testutil::TempDir emptyLocal_;
    // PATH holds nothing but the test's directory, so a winget installed on the machine can't be
    // picked up from it.
    testutil::ScopedEnv path_{"PATH", dir_.Path()};
    testutil::ScopedEnv local_{"LOCALAPPDATA", emptyLocal_.Path()};
};

TEST_F(FakeWinget, NotInstalled) {
    Listing l = List(core::Context::Background());
    EXPECT_FALSE(l.Available);
    EXPECT_EQ(l.Message,
              "Windows Package Manager (winget) isn't installed. Get \u201cApp Installer\u201d "
              "from the Microsoft Store.");
    EXPECT_THAT(l.Packages, IsEmpty());
    // An empty listing must encode as an empty array, not as null or a missing key.
    EXPECT_EQ(core::EncodeJson(ToJson(l)).find("\"packages\":[]") != std::string::npos, true);
}

TEST_F(FakeWinget, ListingsByOutcome) {
    struct Case {
        std::string script;
        std::string message;
        size_t packages;
    };
    // In these scripts a real newline separates commands, while the doubled backslashes reach the
    // fake program as text. A failing exit alone is not reported: packages or the "No installed
    // package" text leave the message empty. Otherwise the last printed line is the reason, or the
    // exit status if nothing was printed.
    const Case cases[] = {
        // A failing run still gives the packages it printed.
        {"out Name  Id    Version Available\\r\\n---------------------------\\r\\nA     a.a   1    "
         "   2\\r\\n"
         "\nexit 1",
         "", 1},
        {"out No installed package found matching input criteria.\\r\\n\nexit -1978335212", "", 0},
        {"out Failed in attempting to update the source: winget\\r\\n\\r\\n\nexit 5",
         "Couldn't check for updates: Failed in attempting to update the source: winget", 0},
        {"exit 7", "Couldn't check for updates: exit status 7", 0},
    };
    for (const auto& c : cases) {
        install(c.script);
        Listing l = List(core::Context::Background());
        // Available says that winget was found, not that its run succeeded.
        EXPECT_TRUE(l.Available);
        EXPECT_EQ(l.Message, c.message) << c.script;
        EXPECT_EQ(l.Packages.size(), c.packages) << c.script;
    }
}

TEST_F(FakeWinget, RunRecordsEachAppInOrder) {
    install("record " + dir_.Join("args.txt") + "\nout Successfully installed\\r\\n");
    std::vector<std::string> seen;
    // The callback receives a position counted from 0 and the ID.
    Result r = updates::Run(
        core::Context::Background(), {"Git.Git", "7zip.7zip"},
        [&](size_t pos, const std::string& id) { seen.push_back(std::to_string(pos) + ":" + id); });
    EXPECT_THAT(r.Done, ElementsAre("Git.Git", "7zip.7zip"));
    EXPECT_THAT(r.Failed, IsEmpty());
    EXPECT_THAT(seen, ElementsAre("0:Git.Git", "1:7zip.7zip"));
    std::string args = testutil::ReadAll(dir_.Join("args.txt"));
    EXPECT_NE(args.find("upgrade\n--id\nGit.Git\n--exact\n--silent\n"), std::string::npos) << args;

    // The progress bar line is passed over, and the last line with text becomes the app's error.
    install(
        "out Downloading\\r\\n  \\xE2\\x96\\x88\\xE2\\x96\\x88 \\r\\nInstaller failed with exit "
        "code: "
        "1603\\r\\n\nexit 1");
    r = updates::Run(core::Context::Background(), {"Git.Git"});
    EXPECT_THAT(r.Done, IsEmpty());
    ASSERT_EQ(r.Failed.size(), 1u);
    EXPECT_EQ(r.Failed[0].ID, "Git.Git");
    EXPECT_EQ(r.Failed[0].Error, "Installer failed with exit code: 1603");
}

TEST_F(FakeWinget, CancellingStopsBeforeTheNextApp) {
    // Keeps the first app running long enough for the cancel to arrive in the middle of it.
    install("sleep 20000");
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // Atomic because the callback raises it while the stopper thread polls it.
    std::atomic<int> started{0};
    std::thread stopper([&] {
        while (started.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Gives Run time to get from the callback to the running child, so that the cancel
        // interrupts a process already started.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel();
    });
    Result r = updates::Run(ctx, {"A.A", "B.B"}, [&](size_t, const std::string&) { ++started; });
    stopper.join();
    EXPECT_EQ(started.load(), 1);
    // The interrupted app counts as neither done nor failed.
    EXPECT_THAT(r.Done, IsEmpty());
    EXPECT_THAT(r.Failed, IsEmpty());
}

}  // namespace
}  // namespace updates
