/*
 * Tests the scan for database servers and their logs from the bottom up: the option-file parser,
 * the name and content checks, the root list and the option-file search, then whole scans on a
 * fixture. In a scan, option files under the server folders name the live data folder, which is
 * reported as protected and registered with env_.Guard. The search for stale copies and large logs
 * and any later action depend on that registration. The fixture holds an xampp server folder and a
 * projects folder, and its log folder is on purpose both part of the server folder and a project
 * root.
 */
#include "modules/devservers.h"

#include <gtest/gtest.h>

#include <thread>

#include <filesystem>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "platform/fileinfo.h"
#include "testutil.h"

using namespace modules;

namespace {

constexpr int64_t MiB = 1024 * 1024;

using namespace std::string_literals;

// 4 KiB of log lines.
std::string textHead() {
    // Whole lines are added until 4096 is reached, so the text ends slightly above it: 94 lines of
    // 44 bytes make 4136.
    std::string s;
    while (s.size() < 4096) s += "2026-12-17 10:00:00 [ERROR] something broke\n";
    return s;
}

// A file of the given length whose first 4 KiB (all that is inspected) are
// the given head; the rest is left to the file system (sparse where it can
// be), so big logs are cheap to make.
std::string writeLog(const testutil::TempDir& dir, std::string_view rel, int64_t size,
                     const std::string& head = textHead()) {
    // The head is written first and the file then extended, which adds zero bytes. A head shorter
    // than 4096 bytes would let those zeros into the inspected part, and the log would be taken
    // for binary.
    std::string p = dir.WriteFile(rel, head);
    std::filesystem::resize_file(core::PathFromUtf8(p), uintmax_t(size));
    return p;
}

// A missing file gives -1, so it can't be confused with a log that was emptied to 0 bytes.
int64_t fileSize(const std::string& p) {
    auto info = platform::Lstat(p);
    return info ? info->Size : -1;
}

// ---- option files ----

struct IniCase {
    const char* name;
    const char* rel;   // where the option file lies in the fixture
    const char* text;  // "{root}" stands for the fixture's path
    // The expected folders pass through fill() before the comparison, because the temporary
    // folder's path is known only at run time.
    const char* datadir;
    const char* basedir;
    const char* port;
    // True when no data folder was named in a server section, so that Datadir was derived as the
    // "data" folder under the base.
    bool isDefault;
};

std::string fill(std::string s, const std::string& root) {
    return core::ReplaceAll(s, "{root}", root);
}

// Without a basedir line the base is the option file's folder, or that folder's parent when it is
// called bin. A relative basedir starts at the file's folder and a relative datadir at the base:
// etc\my.cnf with ../server gives {root}\server, and data below it. When a key is repeated, the
// first port but the last datadir counts.
TEST(ParseMyIni, Table) {
    const IniCase cases[] = {
        {"quoted forward slashes and a comment", "my.ini",
         "[mysqld]\ndatadir=\"D:/xampp/mysql/data\" # the data\n", "D:\\xampp\\mysql\\data",
         "{root}", "", false},
        {"bin folder without paths takes its parent", "mysql\\bin\\my.ini", "[mysqld]\nport=3306\n",
         "{root}\\mysql\\data", "{root}\\mysql", "3306", true},
        {"bin in any letter case", "mysql\\BIN\\my.ini", "", "{root}\\mysql\\data", "{root}\\mysql",
         "", true},
        {"client and mysql sections are ignored", "my.ini",
         "[client]\ndatadir=D:\\c\nport=1\n[mysql]\ndatadir=D:\\m\n", "{root}\\data", "{root}", "",
         true},
        {"versioned and upper-case sections count, data-dir is data_dir", "my.ini",
         "[MariaDB]\nport=3307\n[mysqld-8.0]\ndata-dir = E:\\db\n", "E:\\db", "{root}", "3307",
         false},
        {"first port and last datadir win", "my.ini",
         "[mysqld]\nport=3306\ndatadir=D:\\one\n[server]\nport=3308\ndatadir=D:\\two\n", "D:\\two",
         "{root}", "3306", false},
        {"relative datadir joins the base", "my.ini",
         "[mysqld]\nbasedir=C:/srv/mysql/\ndatadir=db\n", "C:\\srv\\mysql\\db", "C:\\srv\\mysql",
         "", false},
        {"relative basedir joins the file's folder", "etc\\my.cnf", "[mysqld]\nbasedir=../server\n",
         "{root}\\server\\data", "{root}\\server", "", true},
        {"comments, include lines and byte-order marks", "my.ini",
         "\xEF\xBB\xBF[mysqld]\n# datadir=D:\\no\n; datadir=D:\\no\n!include D:\\x.ini\n"
         "\xEF\xBB\xBF  datadir = D:\\yes ; trailing\r\nport 3306\n",
         "D:\\yes", "{root}", "", false},
        {"keys before any section are ignored", "my.ini", "datadir=D:\\no\n[mysqld]\n",
         "{root}\\data", "{root}", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, because the file's location takes part in the result.
        testutil::TempDir dir;
        std::string path = dir.WriteFile(c.rel, c.text);
        auto parsed = ParseMyIni(path);
        ASSERT_TRUE(parsed.Ini);
        EXPECT_FALSE(parsed.Err);
        EXPECT_EQ(parsed.Ini->Path, path);
        EXPECT_EQ(parsed.Ini->Datadir, fill(c.datadir, dir.Path()));
        EXPECT_EQ(parsed.Ini->Basedir, fill(c.basedir, dir.Path()));
        EXPECT_EQ(parsed.Ini->Port, c.port);
        EXPECT_EQ(parsed.Ini->Default, c.isDefault);
    }
}

// Section names of any length, read on a thread with a 2 MB stack as the
// scans' threads have.
TEST(ParseMyIni, LongSectionNamesOnASmallStack) {
    testutil::TempDir dir;
    // The first section is unknown, so its datadir must not count; the second is a versioned
    // server section with a 12000-digit version. A matcher that recursed once per character could
    // use up the small stack on names like these.
    const std::string text = "[" + std::string(12000, 'a') + "]\ndatadir=D:\\no\n[mysqld-" +
                             std::string(12000, '8') + "]\nport=3306\n";
    const std::string path = dir.WriteFile("my.ini", text);
    // A failed ASSERT returns from this lambda only, not from the test.
    std::thread t([&] {
        auto parsed = ParseMyIni(path);
        ASSERT_TRUE(parsed.Ini);
        EXPECT_FALSE(parsed.Err);
        EXPECT_EQ(parsed.Ini->Port, "3306");  // a versioned server section
        EXPECT_TRUE(parsed.Ini->Default);     // the other section is no server's
    });
    // The thread uses path by reference and reads a file in dir, so it has to end before both are
    // destroyed.
    t.join();
}

// A file that can't be read gives an error and no record at all, unlike one that fails partway,
// which gives both.
TEST(ParseMyIni, MissingFileGivesNoRecord) {
    testutil::TempDir dir;
    auto parsed = ParseMyIni(dir.Join("my.ini"));
    EXPECT_FALSE(parsed.Ini);
    EXPECT_TRUE(parsed.Err);
}

TEST(ParseMyIni, OverlongLineStopsWithAnError) {
    testutil::TempDir dir;
    // The middle line is one byte above the limit of 1 MiB. Reading stops there: port, read
    // earlier, is kept, and the datadir after it is missing from the record. A caller therefore
    // has to look at Err before relying on the data folder.
    std::string text = "[mysqld]\nport=1\n" + std::string(MiB + 1, 'x') + "\ndatadir=D:\\late\n";
    auto parsed = ParseMyIni(dir.WriteFile("my.ini", text));
    ASSERT_TRUE(parsed.Ini);
    ASSERT_TRUE(parsed.Err);
    EXPECT_EQ(parsed.Ini->Port, "1");
    EXPECT_TRUE(parsed.Ini->Default);  // the datadir line was never read

    // A line of exactly 1 MiB is still read.
    text = "[mysqld]\n" + std::string(MiB, ';') + "\ndatadir=D:\\late\n";
    parsed = ParseMyIni(dir.WriteFile("ok.ini", text));
    ASSERT_TRUE(parsed.Ini);
    EXPECT_FALSE(parsed.Err);
    EXPECT_EQ(parsed.Ini->Datadir, "D:\\late");
}

TEST(CleanIniValue, Table) {
    // A closing quote ends the value, and inside the quotes spaces and '#' are kept as they are.
    // An opening quote without a partner is treated as an ordinary character, so the comment is
    // still cut off. A ';' inside a word stays: "val;ue" is whole, "value ; comment" is cut.
    const std::pair<const char*, const char*> cases[] = {
        {"  plain  ", "plain"},
        {"\" D:/a # b \" # comment", " D:/a # b "},
        {"'single' tail", "single"},
        {"\"unclosed # cut", "\"unclosed"},
        {"\"", "\""},
        {"value # comment", "value"},
        {"value ; comment", "value"},
        {"val;ue", "val;ue"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(cleanIniValue(in), want) << in;
}

TEST(ToOSPath, SlashesAndDots) {
    // Slashes are turned, doubled ones merged, "." and ".." resolved and the last one dropped. In
    // a relative path a leading ".." stays, as there is no folder before it to cancel.
    EXPECT_EQ(toOSPath("D:/xampp//mysql/./bin/../data/"), "D:\\xampp\\mysql\\data");
    EXPECT_EQ(toOSPath("../data"), "..\\data");
}

// ---- names and contents ----

TEST(StaleKind, Table) {
    // A strong match needs a word such as old, backup, corrupt or crash next to "data", on either
    // side, with or without a separator. A weak match is a number after a separator, where four
    // digits are enough and three are not. "data" must belong to the start of the name, so
    // mydata_old does not match, and longer words such as database do not either.
    const std::pair<const char*, const char*> cases[] = {
        {"data", ""},
        {"DATA", ""},
        {"data_old", "strong"},
        {"data_old_2019", "strong"},
        {"Data.Backup", "strong"},
        {"data-corrupted", "strong"},
        {"datacrashing", "strong"},
        {"old_data", "strong"},
        {"Backup-Data-2", "strong"},
        {"data-2024-01-15", "weak"},
        {"data_1234", "weak"},
        {"data_123", ""},
        {"database", ""},
        {"data2", ""},
        {"mydata_old", ""},
        {"olddata", "strong"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(StaleKind(name), want) << name;
}

TEST(IsLogName, Table) {
    // Accepted are names that end in .log or _log and rotated ones with something after .log, such
    // as error.log.gz. Names that only end in the letters, such as catalog and blog, are not logs.
    const std::pair<const char*, bool> cases[] = {
        {"error.log", true}, {"Laravel.LOG", true}, {"access.log.1", true}, {"php_error_log", true},
        {"ERROR_LOG", true}, {"debug_log", true},   {"mysql_log", true},    {"catalog", false},
        {"log.txt", false},  {"logs", false},       {"error.log.gz", true}, {"blog", false},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(isLogName(name), want) << name;
}

TEST(LooksLikeText, ControlBytesZeroBytesAndLimits) {
    testutil::TempDir dir;
    // Puts exactly the given number of control bytes into the text. The step of 7 never lands on
    // the same place twice here, since 205 * 7 = 1435 stays below 4096 and 10 * 7 below 100.
    auto withControl = [](size_t control, size_t total, char c = '\x01') {
        std::string s(total, 'a');
        for (size_t i = 0; i < control; ++i) s[i * 7 % total] = c;
        return s;
    };
    struct Case {
        const char* name;
        std::string data;
        bool want;
    };
    // The limit is 5% of the inspected bytes: 204 of 4096 is 4.98% and passes, 205 is just over
    // and fails. Line ends, tabs, form feeds and vertical tabs don't count, or the first case
    // would fail. A single zero byte is enough to reject a file; its literal needs the s suffix,
    // without which the string would stop at that byte.
    const Case cases[] = {
        {"plain text", "line one\r\nline two\tend\f\v\n", true},
        {"empty", "", false},
        {"a zero byte", "text\0more"s, false},
        {"204 control bytes in 4096", withControl(204, 4096), true},
        {"205 control bytes in 4096", withControl(205, 4096), false},
        {"escape bytes count", withControl(10, 100, '\x1b'), false},
        {"only the first 4096 bytes are read", std::string(4096, 'a') + std::string(4096, '\0'),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(looksLikeText(dir.WriteFile("f.log", c.data)), c.want);
    }
    // A file that can't be read is not text, so it is not offered as a log.
    EXPECT_FALSE(looksLikeText(dir.Join("missing.log")));
}

// ---- root lists ----

TEST(DedupeRoots, Table) {
    testutil::TempDir dir;
    dir.MakeDir("Work\\App");
    // The space and '!' sort before the backslash, so "Work App" and "Work!\In" come between
    // "Work" and "Work\App" in a sorted list. A check that only looked at the neighbour would miss
    // that the last lies inside the first.
    dir.MakeDir("Work App");
    dir.MakeDir("Work!\\In");
    dir.MakeDir("Other");
    dir.WriteFile("file.txt", "x");
    auto p = [&](std::string_view rel) { return dir.Join(rel); };
    // The same folder as "Work" once letter case and trailing separators are ignored.
    std::string workSlashes = core::ToLower(p("Work")) + "\\\\";
    struct Case {
        const char* name;
        std::vector<std::string> in;
        std::vector<std::string> want;
    };
    // What stays keeps its spelling and its place in the input. A contained root goes whether its
    // parent is listed before or after it, and the drive root taken from the first three
    // characters of the path, such as "C:\", swallows all the others.
    const Case cases[] = {
        {"equal roots keep the first, contained and missing ones go",
         {p("Work"), workSlashes, p("Work\\App"), p("Missing")},
         {p("Work")}},
        {"the second of two equal roots goes", {p("WORK"), p("Work")}, {p("WORK")}},
        {"a root before its parent still goes",
         {p("Work\\App"), p("Other"), p("Work")},
         {p("Other"), p("Work")}},
        {"inside a missing root still goes", {p("Work"), p("Work\\App\\..")}, {p("Work")}},
        {"a root inside a missing listed root goes", {p("Missing\\Work"), p("Missing")}, {}},
        {"files are not folders", {p("file.txt"), p("Other")}, {p("Other")}},
        {"order is kept", {p("Other"), p("Work\\App")}, {p("Other"), p("Work\\App")}},
        // Names that sort between a root and what lies inside it.
        {"a longer name is no child",
         {p("Work\\App"), p("Work App"), p("Work!\\In"), p("Work"), p("Work!")},
         {p("Work App"), p("Work"), p("Work!")}},
        {"everything lies inside a drive root",
         {p("Other"), dir.Path().substr(0, 3), p("Work")},
         {dir.Path().substr(0, 3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = dedupeRoots(core::Context::Background(), c.in);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.want);
    }
}

TEST(DedupeRoots, StopsWhenCancelled) {
    testutil::TempDir dir;
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // Cancelled before the call, so the outcome does not depend on timing. The caller gets the
    // error and not a list that was only partly checked.
    cancel();
    auto got = dedupeRoots(ctx, {dir.Path(), dir.Path()});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(core::ErrCanceled()));
}

// ---- option-file search ----

TEST(FindConfigs, DepthSkippedFoldersAndDuplicates) {
    // Depth counts from the root with the file included: a\b\c\d\MY.CNF is at 5 and found, one
    // folder deeper is not. Folders whose names start with "data" in any letter case are skipped,
    // as are htdocs and phpMyAdmin, but the root itself is exempt from that rule.
    testutil::TempDir dir;
    std::string root = dir.MakeDir("data_stack");  // the root's own name is no reason to skip
    auto ini = [&](std::string_view rel) {
        return dir.WriteFile(std::string("data_stack\\") + std::string(rel), "[mysqld]\n");
    };
    std::string bin = ini("mysql\\bin\\my.ini");
    std::string cnf = ini("a\\b\\c\\d\\MY.CNF");  // depth 5
    ini("a\\b\\c\\d\\e\\my.ini");                 // depth 6
    ini("mysql\\data_copy\\my.ini");
    ini("mysql\\Database\\my.ini");
    ini("htdocs\\my.ini");
    ini("PhpMyAdmin\\my.ini");
    ini("mysql\\bin\\my.ini.bak");

    // The root is given twice in two spellings, yet each file is returned once, in path order: the
    // one under "a" comes before the one under "mysql".
    auto found = FindConfigs(core::Context::Background(), {root, root + "\\"}, nullptr);
    EXPECT_EQ(found, (std::vector<std::string>{cnf, bin}));
}

// ---- the scan and the protection ----

class DevServersScan : public ::testing::Test {
  protected:
    DevServersScan() {
        env_.Guard = fsx::NewGuard();
        env_.Settings.ServerRoots = std::vector<std::string>{server_};
        // The log folder is also inside server_, so the scan meets it twice and has to report its
        // logs once, as logs of the server stack.
        env_.Settings.ProjectRoots = std::vector<std::string>{project_, apacheLogs_};
    }

    core::Result<Report> scan() { return ScanDevServers(core::Context::Background(), job_, env_); }

    // The pointer leads into the given list and is valid only as long as that report lives.
    const Item* find(const std::vector<Item>& items, const std::string& path) {
        for (const auto& it : items)
            if (it.Path == path) return &it;
        return nullptr;
    }

    // Has to stay the first member, because the folders below are made through it while the
    // fixture is being constructed.
    testutil::TempDir dir_;
    std::string server_ = dir_.MakeDir("xampp");
    std::string project_ = dir_.MakeDir("projects");
    std::string apacheLogs_ = dir_.MakeDir("xampp\\apache\\logs");
    std::string mysql_ = dir_.MakeDir("xampp\\mysql");
    std::string datadir_ = dir_.MakeDir("xampp\\mysql\\data");
    Env env_;
    jobs::Job job_{"1", "scan:devservers", "Scanning Dev servers & databases", core::SystemClock(),
                   [] {}};
};

TEST_F(DevServersScan, ProtectsTheActiveDatadirAndOffersStaleCopiesAndLogs) {
    // The data folder is written with quotes, forward slashes and a comment, and must still come
    // out equal to datadir_.
    dir_.WriteFile(
        "xampp\\mysql\\bin\\my.ini",
        "[mysqld]\nport=3306\ndatadir=\"" + core::ReplaceAll(datadir_, "\\", "/") + "\" # live\n");
    // A second option file that leads to the same folder by a relative path. It adds to the number
    // of files found but not to the protected items.
    dir_.WriteFile("xampp\\mysql\\my.cnf", "[mysqld]\ndatadir=data\n");
    dir_.WriteFile("xampp\\mysql\\data\\ibdata1", std::string(1000, 'i'));
    dir_.WriteFile("xampp\\mysql\\data_old\\ibdata1", std::string(300, 'i'));
    dir_.WriteFile("xampp\\mysql\\old_data\\notes.txt", "x");
    dir_.WriteFile("xampp\\mysql\\data_2023-01-01\\t.frm", "x");
    dir_.WriteFile("xampp\\mysql\\database\\t.frm", "x");
    dir_.WriteFile("xampp\\mysql\\data_bak.txt", "a file, not a folder");
    // Two servers are running; the report names the first, found in spite of its letter case.
    env_.Procs = {{7, "explorer.exe", 0}, {4242, "MySQLd.exe", 0}, {4343, "mariadbd.exe", 0}};

    std::string errorLog = writeLog(dir_, "xampp\\apache\\logs\\error.log", 60 * MiB);
    // A name of digits only looks like a numbered segment of a data store, so the file is not
    // offered despite its size.
    writeLog(dir_, "xampp\\apache\\logs\\00000000000000000000.log", 60 * MiB);
    std::string laravel = writeLog(dir_, "projects\\shop\\storage\\logs\\laravel.log", 60 * MiB);
    // The default threshold of 50 MB is inclusive: this log is offered, the next one is a byte
    // short and is not.
    std::string exact = writeLog(dir_, "projects\\shop\\exact.log", 50 * MiB);
    writeLog(dir_, "projects\\shop\\short.log", 50 * MiB - 1);
    writeLog(dir_, "projects\\kafka\\server.log", 60 * MiB);
    // This file next to server.log marks the folder as a data store, whose .log files may be data.
    dir_.WriteFile("projects\\kafka\\000001.sst", "x");
    std::string binary = textHead();
    // One byte in 19 is about 5.3%: 216 control bytes in the first 4096, above the 204 that still
    // pass as text.
    for (size_t i = 0; i < binary.size(); i += 19) binary[i] = '\x02';  // one in 19
    writeLog(dir_, "projects\\trace.log", 60 * MiB, binary);
    // Large enough to be offered, but node_modules is not entered.
    writeLog(dir_, "projects\\shop\\node_modules\\big.log", 60 * MiB);

    auto report = scan();
    ASSERT_TRUE(report) << report.error().Message();
    EXPECT_EQ(report->Module, "devservers");

    // One active data folder, protected, from the first option file found.
    auto configs = FindConfigs(core::Context::Background(), {server_}, nullptr);
    ASSERT_EQ(configs.size(), 2u);
    ASSERT_EQ(report->Protected.size(), 1u);
    const Item& live = report->Protected[0];
    EXPECT_EQ(live.Path, datadir_);
    EXPECT_EQ(live.ID, ItemID("devservers", datadir_, "protected"));
    EXPECT_EQ(live.Category, "Active datadir (protected)");
    EXPECT_EQ(live.Risk, "protected");
    EXPECT_TRUE(live.Actions.empty());
    EXPECT_FALSE(live.Recycle);
    EXPECT_EQ(live.Note, "datadir from " + configs[0]);
    EXPECT_GE(live.Size, 1000);
    ASSERT_TRUE(report->Extra["configs"].is_array());
    ASSERT_EQ(report->Extra["configs"].size(), 1u);
    EXPECT_EQ(report->Extra["configs"][0]["path"], configs[0]);
    EXPECT_EQ(report->Extra["configs"][0]["datadir"], datadir_);

    // The scan itself changed the guard. From here on any action that uses env_ is refused inside
    // the data folder.
    auto refused = env_.Guard->Check(datadir_ + "\\ibdata1");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().Message().find("active MySQL datadir from " + configs[0]),
              std::string::npos)
        << refused.error().Message();
    EXPECT_FALSE(env_.Guard->Check(mysql_));  // containing it is refused too

    ASSERT_EQ(report->Info.size(), 2u);
    EXPECT_EQ(report->Info[0].Label, "Database server");
    EXPECT_EQ(report->Info[0].Value, "running (PID 4242)");
    EXPECT_EQ(report->Info[0].Tone, "ok");
    EXPECT_EQ(report->Info[1].Label, "Option files found");
    EXPECT_EQ(report->Info[1].Value, "2");
    EXPECT_EQ(report->Info[1].Tone, "");
    EXPECT_TRUE(report->Warnings.empty());

    // Stale siblings.
    const Item* old = find(report->Items, dir_.Join("xampp\\mysql\\data_old"));
    // A strong name is preselected but still rated "review", and goes to the recycle bin, since a
    // stale copy can turn out to be wanted. The ibdata1 file inside gives it the more definite
    // note.
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->Selected);
    EXPECT_EQ(old->Risk, "review");
    EXPECT_EQ(old->Actions, std::vector<std::string>{"delete"});
    EXPECT_TRUE(old->Recycle);
    EXPECT_EQ(old->Title, "data_old");
    EXPECT_EQ(old->Size, 300);
    EXPECT_EQ(old->ID, ItemID("devservers", old->Path, "stale"));
    EXPECT_EQ(old->Note,
              "Stale MySQL data directory (contains InnoDB/system files) — not referenced by any "
              "my.ini");
    const Item* oldFirst = find(report->Items, dir_.Join("xampp\\mysql\\old_data"));
    ASSERT_TRUE(oldFirst);
    // Contains no database files, so the note rests on the name alone; the name is strong, so it
    // is still selected.
    EXPECT_TRUE(oldFirst->Selected);
    EXPECT_EQ(oldFirst->Note,
              "Name matches a backup/corrupt pattern — not referenced by any my.ini");
    const Item* dated = find(report->Items, dir_.Join("xampp\\mysql\\data_2023-01-01"));
    ASSERT_TRUE(dated);
    // A date in the name is only a weak sign, hence no preselection and an extra sentence in the
    // note.
    EXPECT_FALSE(dated->Selected);
    EXPECT_EQ(dated->Note,
              "Name matches a backup/corrupt pattern — not referenced by any my.ini. Dated name: "
              "review before deleting.");
    // Not stale copies: one name is a longer word, one is a file and one is the live folder
    // itself.
    EXPECT_FALSE(find(report->Items, dir_.Join("xampp\\mysql\\database")));
    EXPECT_FALSE(find(report->Items, dir_.Join("xampp\\mysql\\data_bak.txt")));
    EXPECT_FALSE(find(report->Items, datadir_));

    // Runaway logs: the stack's log selected and safe (walked once although
    // it is also a project root), a project's log left for review.
    const Item* err = find(report->Items, errorLog);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->Selected);
    EXPECT_EQ(err->Risk, "safe");
    EXPECT_EQ(err->Size, 60 * MiB);
    EXPECT_EQ(err->Files, 1);
    EXPECT_FALSE(err->IsDir);
    // Logs don't go to the recycle bin, and "truncate" stands first among their actions.
    EXPECT_FALSE(err->Recycle);
    EXPECT_EQ(err->Category, "Runaway logs");
    EXPECT_EQ(err->Actions, (std::vector<std::string>{"truncate", "delete"}));
    EXPECT_EQ(err->Note, "Truncate keeps the file so the app can keep logging");
    EXPECT_EQ(err->ID, ItemID("devservers", errorLog, "log"));
    const Item* proj = find(report->Items, laravel);
    ASSERT_TRUE(proj);
    EXPECT_FALSE(proj->Selected);
    EXPECT_EQ(proj->Risk, "review");
    EXPECT_EQ(proj->Note,
              "Log file inside a project folder — check it isn't data before emptying it");
    EXPECT_TRUE(find(report->Items, exact));

    // Stale: data_old, old_data, data_2023-01-01; logs: error.log,
    // laravel.log, exact.log. Nothing else (numbered segments, short,
    // data-store, binary, skipped-folder and protected-folder logs).
    EXPECT_EQ(report->Items.size(), 6u);
    // The three logs are 60, 60 and 50 MiB. Only the server's log is preselected, so the selected
    // sum takes 60 of the 170.
    EXPECT_EQ(report->Total, old->Size + oldFirst->Size + dated->Size + 170 * MiB);
    EXPECT_EQ(report->Selected, old->Size + oldFirst->Size + 60 * MiB);
}

TEST_F(DevServersScan, ErrorLogIsTruncatedAndTheDatadirRefusedThroughTheExecutor) {
    dir_.WriteFile("xampp\\mysql\\bin\\my.ini", "[mysqld]\ndatadir=" + datadir_ + "\n");
    dir_.WriteFile("xampp\\mysql\\data\\ibdata1", "i");
    std::string errorLog = writeLog(dir_, "xampp\\apache\\logs\\error.log", 60 * MiB);

    auto report = scan();
    ASSERT_TRUE(report) << report.error().Message();
    const Item* log = find(report->Items, errorLog);
    ASSERT_TRUE(log);

    jobs::Job action{"2", "action:devservers:truncate", "t", core::SystemClock(), [] {}};
    // Runs with the same env_ as the scan, so the guard that the scan filled takes part in the
    // actions below.
    ActionRequest req{"devservers", "truncate", {log->ID}, "permanent", {}};
    auto out = Execute(core::Context::Background(), action, env_, {*log}, req);
    ASSERT_TRUE(out.Result);
    EXPECT_FALSE(out.Err);
    EXPECT_EQ(out.Result->Items, 1);
    EXPECT_EQ(out.Result->Freed, 60 * MiB);
    // A size of 0 and not -1 shows that the file is still there.
    EXPECT_EQ(fileSize(errorLog), 0);  // emptied in place

    // The protected item is refused by the executor; a hand-made item inside
    // the data folder by the guard, with the reason.
    req.Action = "delete";
    // Copies the protected item, then moves it to a file inside the folder and lifts its own
    // restrictions. The executor finds nothing wrong with the item itself, so the refusal has to
    // come from the guard.
    Item inside = report->Protected.at(0);
    inside.Path = datadir_ + "\\ibdata1";
    inside.Risk = "review";
    inside.Actions = {"delete"};
    out =
        Execute(core::Context::Background(), action, env_, {report->Protected.at(0), inside}, req);
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Items, 0);
    // Both items passed in are reported, although the request still carries the log's ID.
    ASSERT_EQ(out.Result->Failed.size(), 2u);
    EXPECT_NE(out.Result->Failed[1].find("active MySQL datadir from"), std::string::npos)
        << out.Result->Failed[1];
    // The one byte written above is still there.
    EXPECT_EQ(fileSize(datadir_ + "\\ibdata1"), 1);
}

TEST_F(DevServersScan, WithoutServerFoldersOnlyProjectLogs) {
    // Without server roots the option file made below is not found, although it exists, so nothing
    // is protected and no server log is offered.
    env_.Settings.ServerRoots = std::nullopt;
    env_.Settings.ProjectRoots = std::vector<std::string>{project_};
    env_.Settings.LogThresholdMB = 1;
    dir_.WriteFile("xampp\\mysql\\bin\\my.ini", "[mysqld]\n");
    std::string stackLog = writeLog(dir_, "xampp\\apache\\logs\\error.log", 2 * MiB);
    std::string projLog = writeLog(dir_, "projects\\app.log", 2 * MiB);

    auto report = scan();
    ASSERT_TRUE(report) << report.error().Message();
    EXPECT_EQ(report->Warnings, std::vector<std::string>{
                                    "No XAMPP / Laragon / WAMP / MySQL folders found. Add install "
                                    "folders in Settings."});
    ASSERT_EQ(report->Info.size(), 1u);
    EXPECT_EQ(report->Info[0].Label, "Option files found");
    EXPECT_EQ(report->Info[0].Value, "0");
    // With no option file read, the entry is null and not an empty array.
    EXPECT_TRUE(report->Extra["configs"].is_null());
    EXPECT_TRUE(report->Protected.empty());
    ASSERT_EQ(report->Items.size(), 1u);
    EXPECT_EQ(report->Items[0].Path, projLog);
    EXPECT_FALSE(report->Items[0].Selected);
    // The guard lets the data folder through, because it learns of a live folder only from an
    // option file.
    EXPECT_TRUE(env_.Guard->Check(datadir_));
}

// A log several levels below the stack's bin folder is still found and rated like other server
// logs: preselected and safe, where a project's log would be left for review.
TEST_F(DevServersScan, LogsInStackBinFoldersAreKnown) {
    env_.Settings.LogThresholdMB = 1;
    std::string log = writeLog(dir_, "xampp\\bin\\mysql\\mysql-8.0\\logs\\slow.log", 2 * MiB);
    auto report = scan();
    ASSERT_TRUE(report) << report.error().Message();
    const Item* it = find(report->Items, log);
    ASSERT_TRUE(it);
    EXPECT_TRUE(it->Selected);
    EXPECT_EQ(it->Risk, "safe");
}

TEST_F(DevServersScan, LogsInsideProtectedFoldersAreNotOffered) {
    env_.Settings.LogThresholdMB = 1;
    // The live data folder lies inside a project here. It has to be registered before the walk for
    // logs begins, or host.log would be offered for emptying.
    std::string legacy = dir_.MakeDir("projects\\legacy\\mysqldata");
    dir_.WriteFile("xampp\\mysql\\bin\\my.ini", "[mysqld]\ndatadir=" + legacy + "\n");
    writeLog(dir_, "projects\\legacy\\mysqldata\\host.log", 2 * MiB);
    // A folder that holds the data folder is not entered either.
    writeLog(dir_, "projects\\legacy\\app.log", 2 * MiB);
    // The projects folder also contains the data folder, but as a root it is walked all the same;
    // the rule against entering such folders applies to what lies below it.
    std::string outside = writeLog(dir_, "projects\\app.log", 2 * MiB);

    auto report = scan();
    ASSERT_TRUE(report) << report.error().Message();
    ASSERT_EQ(report->Items.size(), 1u);
    EXPECT_EQ(report->Items[0].Path, outside);
}

TEST_F(DevServersScan, CancelledScanGivesNoReport) {
    dir_.WriteFile("xampp\\mysql\\bin\\my.ini", "[mysqld]\n");
    // A stale copy that a full scan could offer. After a cancellation the caller gets the error
    // and no partial report.
    dir_.MakeDir("xampp\\mysql\\data_old");
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    cancel();
    auto report = ScanDevServers(ctx, job_, env_);
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().Is(core::ErrCanceled()));
}

TEST_F(DevServersScan, ProtectActiveDatadirsProtectsExistingDatadirsOnly) {
    // Names no data folder, so the default applies: bin's parent plus "data", which is datadir_.
    dir_.WriteFile("xampp\\mysql\\bin\\my.ini", "[mysqld]\n");
    // The folder named here does not exist, so there is nothing to protect.
    dir_.WriteFile("xampp\\other\\my.ini", "[mysqld]\ndatadir=D:\\nowhere\\data\n");
    // The overlong line makes the parser report an error, and the file is passed over even though
    // its default data folder exists.
    dir_.WriteFile("xampp\\broken\\my.ini", "[mysqld]\n" + std::string(MiB + 1, 'x') + "\n");
    dir_.MakeDir("xampp\\broken\\data");
    std::string second =
        dir_.WriteFile("xampp\\zz\\my.cnf", "[mysqld]\ndatadir=" + datadir_ + "\n");

    auto got = ProtectActiveDatadirs(core::Context::Background(), env_);
    // Both files that name the live folder count, in option-file order.
    EXPECT_EQ(got, (std::vector<std::string>{datadir_, datadir_}));
    auto prot = env_.Guard->Protected();
    // The guard keeps its folders under normalised paths, so a lookup has to normalise as well.
    ASSERT_TRUE(prot.contains(fsx::Norm(datadir_)));
    // Registering the same folder again replaces the reason, so the guard quotes the last option
    // file, while the returned list has an entry for each of the two.
    EXPECT_EQ(prot[fsx::Norm(datadir_)], "active MySQL datadir from " + second);
    EXPECT_FALSE(prot.contains(fsx::Norm(dir_.Join("xampp\\broken\\data"))));

    // A cancelled context only shortens the search.
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    cancel();
    // Unlike the scan, this returns a list without an error, so a caller can't tell from the
    // result that the search was cut short.
    EXPECT_TRUE(ProtectActiveDatadirs(ctx, env_).empty());
}

}  // namespace
