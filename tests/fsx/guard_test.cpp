/*
 * Checks which paths a guard from fsx::NewGuard lets a caller remove, and the exact text of each
 * refusal. The fixture sets up the environment of a made-up user, installs a seam that answers
 * where links lead, and then builds the guard. Tables of path and expected text run through
 * ExpectVerdicts and Verdict, which turns the result of Check into a string. The rows pin
 * precedence as well as rules: a path can fail on its spelling, on what it names as written, or on
 * where it finally lies. Tests needing other names, shares or variables swap the seam or rebuild
 * the guard first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "core/text.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "platform/filefacts.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "testutil.h"

using platform::FinalPathFact;

namespace {

// A guard built for the user alice on a system drive C:, with a seam that
// plays the links Wine cannot make:
//   D:\data\win       a junction to C:\Windows
//   C:\Users\alice\Documents  a junction to E:\Docs (a moved user folder)
//   D:\dblink         a symbolic link to F:\real\db
//   D:\locked\x       a path whose final location cannot be told
//   D:\data\held      a junction to a batch folder of E:'s undo hold
class GuardTest : public ::testing::Test {
  protected:
    // The ScopedEnv members are constructed before SetUp runs, so the user's folders are already
    // in the environment when NewGuard is called. The seam goes in before the guard too, because
    // E:\Docs, the target of the Documents junction, has to count as critical without any test
    // adding it.
    void SetUp() override {
        auto seam = std::make_shared<platform::Seam>();
        // Answers for the listed links and returns nullopt for any other path, which leaves that
        // path to the disk's own resolution. An answer with an empty path is different: it says
        // the location was looked for and could not be told.
        seam->final_path = [](std::string_view path,
                              uint32_t flags) -> std::optional<FinalPathFact> {
            // The flag asks for the link itself instead of its target. So D:\data\win gives
            // \\?\C:\Windows without the flag and D:\data\win with it, which lets the guard allow
            // removing a junction while refusing what lies behind it.
            const bool follow_last = !(flags & platform::kFlagOpenReparsePoint);
            std::string p(path);
            if (p == R"(D:\data\win)") return FinalPathFact{follow_last ? R"(\\?\C:\Windows)" : p};
            if (p.starts_with(R"(D:\data\win\)"))
                return FinalPathFact{R"(\\?\C:\Windows\)" + p.substr(12)};
            if (p == R"(C:\Users\alice\Documents)") {
                return FinalPathFact{follow_last ? R"(E:\Docs)" : p};
            }
            if (p == R"(D:\dblink)") return FinalPathFact{follow_last ? R"(F:\real\db)" : p};
            // The prefix is 13 characters here, one more than for win. The junction D:\data\held
            // has no answer of its own, since the tests ask just for an item below it.
            if (p.starts_with(R"(D:\data\held\)"))
                return FinalPathFact{R"(E:\Velmarind Undo\20260101-101010-aaaaaaaaaaaa\)" +
                                     p.substr(13)};
            // An empty final path must end in a refusal, not in a fallback to the path as written,
            // which would pass.
            if (p == R"(D:\locked\x)") return FinalPathFact{"", false};
            return std::nullopt;
        };
        platform::SetSeamForTests(seam);
        guard_ = fsx::NewGuard();
    }
    // The seam is shared by the whole process, so it is taken out again before another test can
    // see these made-up links.
    void TearDown() override { platform::SetSeamForTests(nullptr); }

    // The refusal text, or "" when the path is allowed.
    std::string Verdict(std::string_view path) {
        // Check gives a result that is true when removal is allowed and otherwise carries an
        // error, whose message is the text the tables compare.
        auto st = guard_->Check(path);
        return st ? "" : st.error().Message();
    }

    // These values decide which folders count as critical or sealed. A test that changes a
    // variable later has to build a new guard, as the hold folder test does.
    testutil::ScopedEnv profile_{"USERPROFILE", R"(C:\Users\alice)"};
    testutil::ScopedEnv local_{"LOCALAPPDATA", R"(C:\Users\alice\AppData\Local)"};
    testutil::ScopedEnv roaming_{"APPDATA", R"(C:\Users\alice\AppData\Roaming)"};
    testutil::ScopedEnv data_{"ProgramData", R"(C:\ProgramData)"};
    testutil::ScopedEnv drive_{"SystemDrive", "C:"};
    testutil::ScopedEnv windir_{"WINDIR", R"(C:\Windows)"};
    // The bytes C3 96 are the UTF-8 form of a capital O with diaeresis. The literal is not a raw
    // string because the escapes have to be processed, so its backslash is doubled.
    testutil::ScopedEnv onedrive_{"OneDrive", "D:\\\xC3\x96neDrive Alice"};
    // Left without a value, like the one below, so that a OneDrive folder of the machine running
    // the tests adds no critical folder.
    testutil::ScopedEnv consumer_{"OneDriveConsumer", std::nullopt};
    testutil::ScopedEnv commercial_{"OneDriveCommercial", std::nullopt};
    std::shared_ptr<fsx::Guard> guard_;
};

// The path is a std::string, not a C string, because one row holds a NUL in the middle.
struct Case {
    std::string path;
    std::string refusal;  // empty: allowed
};

// Uses EXPECT, so one wrong row does not hide the rows after it, and the path is printed to tell
// which row failed. The verdict comes in as a function because this helper stands outside the
// fixture.
void ExpectVerdicts(const std::vector<Case>& cases,
                    const std::function<std::string(std::string_view)>& verdict) {
    for (const auto& c : cases) EXPECT_EQ(verdict(c.path), c.refusal) << "path: " << c.path;
}

}  // namespace

TEST_F(GuardTest, RelativePathsAndDriveRoots) {
    // The two refusals print the path differently: the relative one quotes and escapes it, the
    // root one shows it as typed. The explicit length 19 keeps the NUL: C:\Windows\Temp\a is 17
    // characters, then the NUL and b; without it the string would stop at 17. A step up from a
    // root stays there, so D:\..\.. is still D:\. For a share, server and share together form the
    // root, so \\server\share is refused and \\server\share\old passes.
    ExpectVerdicts(
        {
            {"", R"(refusing relative path "")"},
            {"D:", R"(refusing relative path "D:")"},
            {R"(D:foo\bar)", R"(refusing relative path "D:foo\\bar")"},
            {R"(Windows\Temp)", R"(refusing relative path "Windows\\Temp")"},
            {R"(\Windows\Temp)", R"(refusing relative path "\\Windows\\Temp")"},
            {R"(..\..\Users)", R"(refusing relative path "..\\..\\Users")"},
            {std::string("C:\\Windows\\Temp\\a\0b", 19),
             R"(refusing relative path "C:\\Windows\\Temp\\a\x00b")"},
            {R"(\??\C:\Windows)", R"(refusing relative path "\\??\\C:\\Windows")"},
            // A prefix in front of a drive-relative or device text.
            {R"(\\?\C:)", R"(refusing relative path "\\\\?\\C:")"},
            {R"(\\.\C:)", R"(refusing relative path "\\\\.\\C:")"},
            {R"(\\?\GLOBALROOT\Device\HarddiskVolume2\Windows)",
             R"(refusing relative path "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\Windows")"},
            {R"(\\.\PhysicalDrive0)", R"(refusing relative path "\\\\.\\PhysicalDrive0")"},
            {R"(D:\)", R"(refusing to remove a drive root: D:\)"},
            {R"(d:/)", R"(refusing to remove a drive root: d:/)"},
            {R"(C:\)", R"(refusing to remove a drive root: C:\)"},
            {R"(D:\.)", R"(refusing to remove a drive root: D:\.)"},
            {R"(D:\..\..)", R"(refusing to remove a drive root: D:\..\..)"},
            {R"(D:\data\..)", R"(refusing to remove a drive root: D:\data\..)"},
            {R"(\\?\D:\)", R"(refusing to remove a drive root: \\?\D:\)"},
            {R"(\\.\D:\)", R"(refusing to remove a drive root: \\.\D:\)"},
            {R"(\\server\share\)", R"(refusing to remove a drive root: \\server\share\)"},
            {R"(\\server\share)", R"(refusing to remove a drive root: \\server\share)"},
            {R"(//server/share/)", R"(refusing to remove a drive root: //server/share/)"},
            {R"(\\?\UNC\server\share\)",
             R"(refusing to remove a drive root: \\?\UNC\server\share\)"},
            {R"(\\?\UNC\server\share)", R"(refusing to remove a drive root: \\?\UNC\server\share)"},
            {R"(\\server\share\dir\..)",
             R"(refusing to remove a drive root: \\server\share\dir\..)"},
            {R"(\\)", R"(refusing to remove a drive root: \\)"},
            {R"(\\server\share\old)", ""},
            {R"(D:\old-stuff)", ""},
        },
        [this](std::string_view p) { return Verdict(p); });
}

TEST_F(GuardTest, CriticalFolders) {
    ExpectVerdicts(
        {
            {R"(C:\Users\alice)",
             R"(refusing to remove a system/user root folder: C:\Users\alice)"},
            {R"(c:\users\ALICE\)",
             R"(refusing to remove a system/user root folder: c:\users\ALICE\)"},
            {"C:\\Users.\\alice. ",
             "refusing to remove a system/user root folder: C:\\Users.\\alice. "},
            {R"(C:\Program Files. )",
             R"(refusing to remove a system/user root folder: C:\Program Files. )"},
            {R"(\\?\C:\PROGRAM FILES (X86))",
             R"(refusing to remove a system/user root folder: \\?\C:\PROGRAM FILES (X86))"},
            {R"(C:\Program Files\WindowsApps)",
             R"(refusing to remove a system/user root folder: C:\Program Files\WindowsApps)"},
            // The Users folder contains the profile, the first entry of the list.
            {R"(C:\Users)", R"(refusing: C:\Users contains the protected folder C:\Users\alice)"},
            {R"(C:\Users2)", ""},
            {R"(C:\Users2\alice)", ""},
            {R"(C:\Users\alice\AppData)",
             R"(refusing: C:\Users\alice\AppData contains the protected folder C:\Users\alice\AppData\Local)"},
            {R"(C:\Users\alice\AppData\Local\Temp\x.tmp)", ""},
            {R"(C:\Users\alice\AppData\Local\Microsoft)",
             R"(refusing to remove a system/user root folder: C:\Users\alice\AppData\Local\Microsoft)"},
            {R"(C:\Users\alice\Downloads)",
             R"(refusing to remove a system/user root folder: C:\Users\alice\Downloads)"},
            {R"(C:\Users\alice\Downloads\setup.exe)", ""},
            {R"(C:\Users\alice\Downloads\..\Downloads)",
             R"(refusing to remove a system/user root folder: C:\Users\alice\Downloads\..\Downloads)"},
            {R"(C:\Users\alice\Documents\..\..\..)",
             R"(refusing to remove a drive root: C:\Users\alice\Documents\..\..\..)"},
            {R"(C:\Users\alice\.gradle)",
             R"(refusing to remove a system/user root folder: C:\Users\alice\.gradle)"},
            {R"(C:\Users\alice\.gradle\caches)", ""},
            {R"(C:\ProgramData)",
             R"(refusing to remove a system/user root folder: C:\ProgramData)"},
            // The OneDrive root from the environment, compared in Unicode lower case.
            {"d:\\\xC3\xB6NEDRIVE alice",
             "refusing to remove a system/user root folder: d:\\\xC3\xB6NEDRIVE alice"},
            {"D:\\\xC3\x96neDrive Alice2", ""},
            // A user folder that is a junction: its target is critical too.
            {R"(E:\Docs)", R"(refusing to remove a system/user root folder: E:\Docs)"},
            {R"(E:\Docs\report.txt)", ""},
            {R"(E:\)", R"(refusing to remove a drive root: E:\)"},
        },
        [this](std::string_view p) { return Verdict(p); });
}

TEST_F(GuardTest, SealedAndAllowedLocations) {
    // Sealed locations differ from critical folders in that their contents are refused as well,
    // apart from some places inside Windows that pass, such as Temp, MEMORY.DMP and Logs\CBS.
    // Those exceptions are matched after .. is resolved, otherwise C:\Windows\Temp\..\Fonts would
    // pass as something in Temp. They match whole elements, so Temp2 stays sealed, and their
    // parents stay sealed too. The recycle bin is sealed on the system drive C: while
    // D:\$Recycle.Bin\x passes.
    ExpectVerdicts(
        {
            {R"(C:\Windows)", R"(refusing: C:\Windows is inside a Windows system location)"},
            {R"(C:\Windows\System32\drivers)",
             R"(refusing: C:\Windows\System32\drivers is inside a Windows system location)"},
            {R"(C:\$Recycle.Bin\S-1-5-21\$R123.txt)",
             R"(refusing: C:\$Recycle.Bin\S-1-5-21\$R123.txt is inside a Windows system location)"},
            {R"(C:\System Volume Information)",
             R"(refusing: C:\System Volume Information is inside a Windows system location)"},
            {R"(C:\Boot\BCD)", R"(refusing: C:\Boot\BCD is inside a Windows system location)"},
            {R"(D:\$Recycle.Bin\x)", ""},
            {R"(C:\Windows\Temp)", ""},
            {R"(\\?\C:\WINDOWS\TEMP\x.tmp)", ""},
            {R"(c:/windows/temp/x.tmp)", ""},
            {R"(C:\Windows\Temp\..\Fonts)",
             R"(refusing: C:\Windows\Temp\..\Fonts is inside a Windows system location)"},
            {R"(C:\Windows\Temp\..\..\Windows)",
             R"(refusing: C:\Windows\Temp\..\..\Windows is inside a Windows system location)"},
            {R"(\\?\C:\Windows\Temp\..\System32)",
             R"(refusing: \\?\C:\Windows\Temp\..\System32 is inside a Windows system location)"},
            {R"(C:/Windows\Temp/../System32/)",
             R"(refusing: C:/Windows\Temp/../System32/ is inside a Windows system location)"},
            {R"(C:\Windows.\System32)",
             R"(refusing: C:\Windows.\System32 is inside a Windows system location)"},
            {R"(C:\Windows\Temp2)",
             R"(refusing: C:\Windows\Temp2 is inside a Windows system location)"},
            {R"(C:\Windows\MEMORY.DMP)", ""},
            {R"(C:\Windows\MEMORY.DMP.)", ""},
            {R"(C:\Windows\Minidump\121726-01.dmp)", ""},
            {R"(C:\Windows\SoftwareDistribution\Download\abc)", ""},
            {R"(C:\Windows\SoftwareDistribution)",
             R"(refusing: C:\Windows\SoftwareDistribution is inside a Windows system location)"},
            {R"(C:\Windows\Logs\CBS\CBS.log)", ""},
            {R"(C:\Windows\Logs)",
             R"(refusing: C:\Windows\Logs is inside a Windows system location)"},
            {R"(C:\Windows\ServiceProfiles\NetworkService\AppData\Local\Microsoft\Windows\DeliveryOptimization\Cache\f)",
             ""},
        },
        [this](std::string_view p) { return Verdict(p); });
}

TEST_F(GuardTest, SecondCheckJudgesTheFinalLocation) {
    // Passes the rules as written, refused where it really is.
    EXPECT_EQ(Verdict(R"(D:\data\win\System32)"),
              R"(refusing: C:\Windows\System32 is inside a Windows system location)");
    // The junction itself is judged where it stands: removing it removes the link.
    EXPECT_EQ(Verdict(R"(D:\data\win)"), "");
    // As written this path breaks no rule, so the refusal comes from the second check alone. The
    // message shows the path as typed because there is no final location to show, whereas the
    // junction case above names C:\Windows\System32.
    EXPECT_EQ(Verdict(R"(D:\locked\x)"),
              R"(refusing: couldn't confirm where D:\locked\x really is on disk)");
    // Real files under the disk's own resolution.
    testutil::TempDir dir;
    // The seam returns nullopt for these paths, so the real disk answers. A file, its folder and a
    // name that does not exist must all pass; a missing path is not the same as one whose location
    // could not be told.
    EXPECT_EQ(Verdict(dir.WriteFile("old.log", "x")), "");
    EXPECT_EQ(Verdict(dir.Path()), "");
    EXPECT_EQ(Verdict(dir.Join("not-there")), "");
}

TEST_F(GuardTest, ProtectedPaths) {
    // A protected location blocks in both directions: what lies inside it and the folders above
    // it. D:\MySQL is refused because it holds Data, while its other child Logs passes.
    guard_->Protect(R"(D:\MySQL\Data)", "MySQL is using it");
    guard_->Protect(R"(D:\dblink)", "MariaDB is using it");
    ExpectVerdicts(
        {
            {R"(D:\MySQL\Data)",
             R"(refusing: D:\MySQL\Data overlaps a protected location (MySQL is using it))"},
            {R"(d:\mysql\data\ibdata1)",
             R"(refusing: d:\mysql\data\ibdata1 overlaps a protected location (MySQL is using it))"},
            {R"(D:\MySQL)",
             R"(refusing: D:\MySQL overlaps a protected location (MySQL is using it))"},
            {R"(D:\MySQL\Data2)", ""},
            {R"(D:\MySQL\Logs)", ""},
            // The link's target is protected as well.
            {R"(F:\real\db\x.frm)",
             R"(refusing: F:\real\db\x.frm overlaps a protected location (MariaDB is using it))"},
        },
        [this](std::string_view p) { return Verdict(p); });

    auto overlap = guard_->IsProtectedTree(R"(D:\)");
    EXPECT_TRUE(overlap.overlaps);
    EXPECT_FALSE(guard_->IsProtectedTree(R"(D:\Other)").overlaps);
    auto inner = guard_->IsProtectedTree(R"(D:\MySQL\Data\sub)");
    EXPECT_TRUE(inner.overlaps);
    EXPECT_EQ(inner.reason, "MySQL is using it");

    // Written in another case and with a trailing backslash, this is the same folder as before.
    // Keys are kept in lower case without the trailing backslash, so the new reason replaces the
    // old one. The table ends with three entries from three calls because D:\dblink was stored
    // under its own path and under its target.
    guard_->Protect(R"(d:\mysql\data\)", "MySQL 8 is using it");
    auto table = guard_->Protected();
    EXPECT_EQ(table, (std::map<std::string, std::string>{
                         {R"(d:\mysql\data)", "MySQL 8 is using it"},
                         {R"(d:\dblink)", "MariaDB is using it"},
                         {R"(f:\real\db)", "MariaDB is using it"},
                     }));
}

TEST_F(GuardTest, AddCritical) {
    // Passes at first, which shows that the refusal further down comes from AddCritical and not
    // from a built-in rule.
    EXPECT_EQ(Verdict(R"(G:\Pictures)"), "");
    guard_->AddCritical(R"(G:\Pictures)");
    // The link's target becomes critical as well, which is why F:\real, never named in a call, is
    // refused below for containing F:\real\db.
    guard_->AddCritical(R"(D:\dblink)");
    // Empty and relative text must not turn into an entry that matches everything:
    // G:\Pictures\a.jpg still passes after these two calls.
    guard_->AddCritical("");
    guard_->AddCritical(R"(relative\Music)");
    EXPECT_EQ(Verdict(R"(G:\Pictures)"),
              R"(refusing to remove a system/user root folder: G:\Pictures)");
    EXPECT_EQ(Verdict(R"(G:\Pictures\a.jpg)"), "");
    EXPECT_EQ(Verdict(R"(F:\real)"),
              R"(refusing: F:\real contains the protected folder F:\real\db)");
}

TEST_F(GuardTest, ChecksRunWhileProtectionsAreAdded) {
    // Readers and writers share one lock; a reader must never take it twice.
    std::vector<std::thread> threads;
    // Four threads may count at once, so the counter is atomic. They only count, and the
    // expectation is checked once after the joins.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                // Neither verdict depends on the paths being added meanwhile, so any deviation is
                // an error whatever the timing.
                if (!guard_->Check(R"(C:\Users\alice\Downloads\a.zip)")) ++wrong;
                if (guard_->Check(R"(C:\Windows\System32)")) ++wrong;
            }
        });
    }
    // The writer is what makes a nested read lock dangerous: a reader that already holds the lock
    // can queue behind the waiting writer, which in turn waits for that reader. Such a deadlock
    // shows up as joins that do not return.
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            // The hundred names differ and none of them is a link in the seam, so each gives
            // exactly one entry in the protected table.
            guard_->Protect("D:\\db" + std::to_string(i), "busy");
            guard_->AddCritical("H:\\keep" + std::to_string(i));
        }
    });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(guard_->Protected().size(), 100u);
    EXPECT_EQ(Verdict(R"(H:\keep99)"),
              R"(refusing to remove a system/user root folder: H:\keep99)");
}

// A ':' after the drive designator (or after a share's server) names a data
// stream of a file or folder: the index of C:\Windows is C:\Windows itself.
TEST_F(GuardTest, StreamSpellingsAreRefusedBeforeAnyOtherRule) {
    // The stream rule has to win over the others: C:\Windows::$INDEX_ALLOCATION is refused as a
    // stream, not as a system location, and a.txt:Zone.Identifier is refused although a.txt
    // passes. The colon of the drive designator does not count, also not after \\?\.
    ExpectVerdicts(
        {
            {R"(C:\Windows:stream)", R"(refusing: C:\Windows:stream names a data stream)"},
            {R"(C:\Windows::$INDEX_ALLOCATION)",
             R"(refusing: C:\Windows::$INDEX_ALLOCATION names a data stream)"},
            {R"(C:\Users\alice::$DATA)", R"(refusing: C:\Users\alice::$DATA names a data stream)"},
            {R"(C:\Users\alice\Documents:$I30:$INDEX_ALLOCATION)",
             R"(refusing: C:\Users\alice\Documents:$I30:$INDEX_ALLOCATION names a data stream)"},
            {R"(\\?\C:\Windows:x)", R"(refusing: \\?\C:\Windows:x names a data stream)"},
            {R"(D:\old-stuff\a.txt:Zone.Identifier)",
             R"(refusing: D:\old-stuff\a.txt:Zone.Identifier names a data stream)"},
            {R"(\\server\share\old:x)", R"(refusing: \\server\share\old:x names a data stream)"},
            {R"(D:\old-stuff\a.txt)", ""},
        },
        [this](std::string_view p) { return Verdict(p); });
}

// A share of this computer is the local folder it stands for. The seam
// names the computer WORKPC and shares D:\data as "data"; "music" is a share
// whose folder the share table does not give.
TEST_F(GuardTest, SharesOfThisComputerAreJudgedAsTheirLocalPaths) {
    // Copies the active seam, so the links set up by the fixture stay and the shared original is
    // not changed. The guard from SetUp is kept, so it has to ask for names and shares when it
    // checks a path, not when it is built.
    auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
    seam->computer_names = [] {
        return std::optional<std::vector<std::string>>({"WORKPC", "workpc.corp.example"});
    };
    // Answers "" for a share other than data, meaning that its folder is not known. The drive
    // shares and ADMIN$ would get that answer too, yet their rows expect definite verdicts, so
    // they have to be recognised by name.
    seam->local_share_path = [](std::string_view share) -> std::optional<std::string> {
        return core::EqualFold(share, "data") ? R"(D:\data)" : "";
    };
    // A share path itself leads nowhere else: Wine cannot open one.
    auto local = seam->final_path;
    // Calls the saved copy of the earlier function; calling seam->final_path here would call this
    // same lambda again without end.
    seam->final_path = [local](std::string_view p, uint32_t flags) -> std::optional<FinalPathFact> {
        if (p.starts_with(R"(\\)")) return FinalPathFact{""};
        return local(p, flags);
    };
    platform::SetSeamForTests(seam);
    const std::string sys = "is inside a Windows system location";
    // The share is replaced by its local folder before the rules apply, so ADMIN$\System32 is
    // judged as C:\Windows\System32, but the message keeps the typed spelling. A share of this
    // computer whose folder is unknown is refused, while \\otherpc\c$\old-stuff passes, although
    // the seam gives both an empty final path. The data row takes two steps: D:\data\win\System32
    // first, then C:\Windows\System32 through the junction.
    ExpectVerdicts(
        {
            {R"(\\localhost\C$\Windows)", R"(refusing: \\localhost\C$\Windows )" + sys},
            {R"(\\127.0.0.1\c$\Users)",
             R"(refusing: \\127.0.0.1\c$\Users contains the protected folder C:\Users\alice)"},
            {R"(\\?\UNC\localhost\c$\Windows\System32)",
             R"(refusing: \\?\UNC\localhost\c$\Windows\System32 )" + sys},
            {R"(\\WORKPC\C$\Program Files)",
             R"(refusing to remove a system/user root folder: \\WORKPC\C$\Program Files)"},
            {R"(\\workpc.corp.example.\c$\Users\alice)",
             R"(refusing to remove a system/user root folder: \\workpc.corp.example.\c$\Users\alice)"},
            {R"(//LocalHost/c$/Windows)", R"(refusing: //LocalHost/c$/Windows )" + sys},
            {R"(\\::1\C$\Windows\Fonts)", R"(refusing: \\::1\C$\Windows\Fonts )" + sys},
            {R"(\\127.0.0.2\C$\Windows)", R"(refusing: \\127.0.0.2\C$\Windows )" + sys},
            {R"(\\localhost\ADMIN$\System32)", R"(refusing: \\localhost\ADMIN$\System32 )" + sys},
            {R"(\\LOCALHOST\c$)", R"(refusing to remove a drive root: \\LOCALHOST\c$)"},
            {R"(\\localhost\c$\)", R"(refusing to remove a drive root: \\localhost\c$\)"},
            // Through a named share into a junction that leads into Windows.
            {R"(\\localhost\data\win\System32)",
             R"(refusing: C:\Windows\System32 is inside a Windows system location)"},
            {R"(\\localhost\music\old)",
             R"(refusing: couldn't confirm where \\localhost\music\old really is on disk)"},
            {R"(\\localhost\C$\old-stuff)", ""},
            {R"(\\localhost\data\old)", ""},
            {R"(\\otherpc\c$\old-stuff)", ""},
        },
        [this](std::string_view p) { return Verdict(p); });
}

// The undo hold folder of any volume and the data folder with its undo
// records are guarded like the user's own folders; what lies inside the
// hold folder is not.
TEST_F(GuardTest, HoldFoldersAndTheDataFolder) {
    testutil::ScopedEnv noHome("VELMARIND_HOME", std::nullopt);
    // SetUp built its guard before VELMARIND_HOME was cleared. The new one places the data folder
    // under LOCALAPPDATA, where the rows expect it.
    guard_ = fsx::NewGuard();
    const std::string root = "refusing to remove a system/user root folder: ";
    const std::string data = R"(C:\Users\alice\AppData\Local\Velmarind)";
    // Takes the path to be shown as an argument because a junction row reports the final location,
    // not the typed one.
    auto sealed = [](const std::string& p) {
        return "refusing: " + p + " belongs to the undo hold";
    };
    // The hold folder at the root of a volume or share gets the critical folder text; anything
    // inside it, and a folder of that name deeper down such as D:\old\Velmarind Undo, gets the
    // hold text. In the data folder, undo itself is critical and its records are sealed. UNDO.
    // with its final dot still matches undo, but undone.txt does not.
    ExpectVerdicts(
        {
            {R"(C:\Velmarind Undo)", root + R"(C:\Velmarind Undo)"},
            {R"(d:\velmarind undo. )", root + R"(d:\velmarind undo. )"},
            {R"(\\?\E:\Velmarind Undo\)", root + R"(\\?\E:\Velmarind Undo\)"},
            {R"(\\server\share\Velmarind Undo)", root + R"(\\server\share\Velmarind Undo)"},
            {data, root + data},
            {data + R"(\undo)", root + data + R"(\undo)"},
            // What the hold keeps: batch folders, held items, the records, the
            // data folder's own hold, and the hold of a volume mounted in a
            // folder.
            {R"(D:\Velmarind Undo\20260101-101010-aaaaaaaaaaaa)",
             sealed(R"(D:\Velmarind Undo\20260101-101010-aaaaaaaaaaaa)")},
            {R"(\\server\share\velmarind undo\x\0001-a.txt)",
             sealed(R"(\\server\share\velmarind undo\x\0001-a.txt)")},
            {R"(D:\old\Velmarind Undo)", sealed(R"(D:\old\Velmarind Undo)")},
            {data + R"(\undo\20260101-101010-aaaaaaaaaaaa.json)",
             sealed(data + R"(\undo\20260101-101010-aaaaaaaaaaaa.json)")},
            {data + R"(\UNDO.\x.json)", sealed(data + R"(\UNDO.\x.json)")},
            {data + R"(\hold\0001-a.txt)", sealed(data + R"(\hold\0001-a.txt)")},
            // Reached through a junction: judged where it lies.
            {R"(D:\data\held\0001-a.txt)",
             sealed(R"(E:\Velmarind Undo\20260101-101010-aaaaaaaaaaaa\0001-a.txt)")},
            {data + R"(\velmarind.log)", ""},
            {data + R"(\undone.txt)", ""},
            {R"(D:\old\Velmarind Undone)", ""},
        },
        [this](std::string_view p) { return Verdict(p); });
}

// The computer's own name as the system gives it, in any case.
TEST_F(GuardTest, TheComputersOwnNameIsThisComputer) {
    auto names = platform::ComputerNames();
    // With no names the loop below would check nothing and the test would pass without a result.
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        // The seam of this fixture gives no computer names, so they come from the system. The
        // lower-case form checks that case is ignored, and C$ has to lead to the sealed
        // C:\Windows\System32.
        std::string path = "\\\\" + core::ToLower(name) + "\\C$\\Windows\\System32";
        EXPECT_EQ(Verdict(path), "refusing: " + path + " is inside a Windows system location");
    }
}
