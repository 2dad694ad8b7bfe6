// The support text and the CSV exports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api_fixture.h"
#include "core/files.h"
#include "core/timeutil.h"
#include "core/winpath.h"
#include "fsx/tree.h"
#include "platform/crypto.h"
#include "server/export.h"
#include "settings/settings.h"

namespace server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The UTF-8 byte-order mark, by which spreadsheet programs recognise the encoding of a CSV file.
// Exports must begin with it.
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// A spreadsheet may run a cell as a formula when it starts with one of these characters, and the
// quote in front makes it plain text. The first character alone decides, so a=b and a cell that
// starts with a blank stay as they are.
TEST(CsvSafe, FormulaLeadingCellsGetAQuote) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"=SUM(A1).txt", "'=SUM(A1).txt"},
        {"+1", "'+1"},
        {"-rf", "'-rf"},
        {"@cmd", "'@cmd"},
        {"\tx", "'\tx"},
        {"\rx", "'\rx"},
        {"a=b", "a=b"},
        {"", ""},
        {" =x", " =x"},
    };
    for (const auto& c : cases) EXPECT_EQ(csvSafe(c.in), c.out) << c.in;
    // mb divides by 1,048,576 and keeps one decimal: 1572864 gives 1.5, and 104857, a little under
    // a tenth, rounds to 0.1.
    EXPECT_EQ(mb(1572864), "1.5");
    EXPECT_EQ(mb(0), "0.0");
    EXPECT_EQ(mb(5LL << 30), "5120.0");
    EXPECT_EQ(mb(104857), "0.1");
}

// A missing log and an empty one give different texts. Carriage returns are dropped, and the last
// line gets a line feed even if the file has none.
TEST(TailFile, LastLinesOfAtMostTheLastQuarterMebibyte) {
    testutil::TempDir dir;
    EXPECT_EQ(tailFile(dir.Join("none.log"), 80), "(no log)\n");
    EXPECT_EQ(tailFile(dir.WriteFile("empty.log", ""), 80), "\n");
    EXPECT_EQ(tailFile(dir.WriteFile("short.log", "one\r\ntwo\nthree"), 80), "one\ntwo\nthree\n");

    // 10 MB of numbered lines: only the last 80 come back.
    std::string big;
    // Ends as the number of lines written, so the last line carries n - 1. At 24 bytes a line that
    // is 416,667 lines, and the 80 wanted take 1,920 bytes, well inside the tail.
    int n = 0;
    while (big.size() < 10'000'000) big += core::Format("line %07d of the log\n", n++);
    std::string text = tailFile(dir.WriteFile("big.log", big), 80);
    auto lines = core::Split(text, "\n");
    ASSERT_EQ(lines.size(), 81u);  // and the closing line feed
    EXPECT_EQ(lines[0], core::Format("line %07d of the log", n - 80));
    EXPECT_EQ(lines[79], core::Format("line %07d of the log", n - 1));

    // One line longer than the tail: what is read is its end.
    std::string longLine(300 * 1024, 'x');
    EXPECT_EQ(tailFile(dir.WriteFile("long.log", longLine + "\nlast\n"), 80),
              std::string(256 * 1024 - 6, 'x') + "\nlast\n");
}

// The whole body of a reply, read as the front reads a streamed one, in
// pieces of the given size.
std::string bodyOf(const Response& w, int64_t piece = 4096) {
    // A negative bodyLength marks a reply whose body is already whole in w.body. Otherwise the
    // bytes come from bodyPiece, which gives them once and in order, so a streamed reply can be
    // read by this function a single time.
    if (w.bodyLength < 0) return w.body;
    std::string out, part;
    while (int64_t(out.size()) < w.bodyLength) {
        // The last request is cut to what is left, because bodyPiece refuses a range that runs
        // past the end.
        const int64_t n = std::min(piece, w.bodyLength - int64_t(out.size()));
        part.clear();
        if (!w.bodyPiece(int64_t(out.size()), n, part) || int64_t(part.size()) != n) {
            // ADD_FAILURE is used because an ASSERT cannot return from a function with a result.
            // The break matters too: without it a piece that fails would be asked for again
            // without end.
            ADD_FAILURE() << "the body ends at " << out.size() << " of " << w.bodyLength;
            break;
        }
        out += part;
    }
    return out;
}

// Fills the server's state directly and reads it back through the export route, so no scan has to
// run. The module name given to report is also the kind asked for, as with junk, apps and
// duplicates.
class ExportRoutes : public APITest {
  protected:
    Response exportOf(const std::string& kind,
                      std::vector<std::pair<std::string, std::string>> extra = {}) {
        return call("GET", "/api/export?kind=" + kind, "", std::move(extra));
    }
    // The rows of an export that must succeed, without the byte-order mark.
    std::vector<std::string> rowsOf(const std::string& kind) {
        Response w = exportOf(kind);
        EXPECT_EQ(w.status, 200) << w.body;
        std::string body = bodyOf(w);
        EXPECT_THAT(body, StartsWith(std::string(kBOM)));
        // Splits at each line feed without regard to quotes, so a cell with a line break would
        // count as two rows. Tests with such cells compare the whole body instead.
        auto rows = core::Split(body.substr(kBOM.size()), "\n");
        // The file must end with a line feed, which leaves an empty last element; it is checked
        // and then dropped so that callers see just the header and the rows.
        EXPECT_EQ(rows.back(), "");
        rows.pop_back();
        return rows;
    }
    modules::Item item(std::string title, std::string path, int64_t size) {
        modules::Item i;
        i.Title = std::move(title);
        i.Path = std::move(path);
        i.Size = size;
        return i;
    }
    // Stores the items as though the module's scan had finished. Until then the export answers
    // that the scan has to be run first.
    void report(const std::string& module, std::vector<modules::Item> items) {
        modules::Report r;
        r.Module = module;
        r.Items = std::move(items);
        srv->storeReport(module, std::move(r));
    }
};

TEST_F(ExportRoutes, RefusalsOfTheRawRoute) {
    // Built by hand instead of through call, so that the request carries a Host header and nothing
    // that would authorise it.
    Request r;
    r.method = "GET";
    r.path = "/api/export";
    r.query = {{"kind", "history"}};
    r.headers = {{"Host", "127.0.0.1:4711"}};
    Response w;
    handler(w, r);
    EXPECT_EQ(w.status, 401);
    EXPECT_EQ(w.body, "unauthorized\n");

    w = exportOf("history", {{"Sec-Fetch-Site", "cross-site"}});
    EXPECT_EQ(w.status, 403);
    EXPECT_EQ(w.body, "cross-site request refused\n");

    EXPECT_EQ(errorOf(exportOf("foo")), "unknown export \"foo\"");
    EXPECT_EQ(errorOf(exportOf("")), "unknown export \"\"");
    // These three kinds come from the map's tree and the next three from stored reports, hence the
    // two different messages when there is no data yet.
    for (const char* kind : {"largest", "untouched", "types"}) {
        EXPECT_EQ(errorOf(exportOf(kind)), "map a drive or folder first") << kind;
    }
    for (const char* kind : {"apps", "junk", "duplicates"}) {
        EXPECT_EQ(errorOf(exportOf(kind)), "run the scan first") << kind;
    }
}

TEST_F(ExportRoutes, HistoryAsASpreadsheetOpensIt) {
    settings::Entry e;
    // The time is the present, so the file name and the date cell are matched by pattern and not
    // by value.
    e.Time = core::SystemClock().Now();
    e.Summary = "Clean up \u2014 2 items, 1.5 MB freed";
    e.Items = 2;
    e.Freed = 1572864;
    e.Skipped = 1;
    settings::AddHistory(e);

    Response w = exportOf("history");
    EXPECT_EQ(w.Get("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(w.Get("Cache-Control"), "no-store");
    EXPECT_THAT(w.Get("Content-Disposition"),
                ::testing::MatchesRegex(
                    "attachment; filename=\"Velmarind-history-\\d\\d\\d\\d-\\d\\d-\\d\\d\\.csv\""));
    // Asks for the export a second time, as w above served for its headers. The summary holds a
    // comma, so its cell is quoted, while 1572864 bytes come out as 1.5.
    auto rows = rowsOf("history");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "Date,What,Items,Freed (MB),Skipped");
    EXPECT_THAT(rows[1], ::testing::MatchesRegex(
                             "\\d\\d\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d,\"Clean up .* 2 items, "
                             "1\\.5 MB freed\",2,1\\.5,1"));
}

TEST_F(ExportRoutes, ReportsAndTheMapLists) {
    // The title begins with an equals sign and gets the quote; the path holds the same name but
    // begins with a drive letter and stays as it is. For the second item, a path that starts with
    // two colons is no real place and gives an empty cell.
    modules::Item formula = item("=SUM(A1).txt", "C:\\x\\=SUM(A1).txt", 1048576);
    formula.Category = "Temporary files";
    formula.Selected = true;
    modules::Item pseudo = item("Recycle Bin", "::RecycleBin", 0);
    pseudo.Category = "Recycle Bin";
    report("junk", {formula, pseudo});
    EXPECT_THAT(rowsOf("junk"),
                ::testing::ElementsAre("Category,Item,Path,Size (MB),Suggested",
                                       "Temporary files,'=SUM(A1).txt,C:\\x\\=SUM(A1).txt,1.0,yes",
                                       "Recycle Bin,Recycle Bin,,0.0,"));

    // The total of 3.0 is the item's own size, not the sum of the parts: program gives 2.0, and
    // data, which is no number, gives 0.0. The comma puts quotes round publisher and location.
    modules::Item app = item("-Hyphen App", "C:\\Program Files\\Tool, Inc", 3145728);
    app.Meta = {{"version", "1.2"},
                {"publisher", "Tool, Inc"},
                {"installed", "2024-05-01"},
                {"program", "2097152"},
                {"data", "not a number"}};
    // Leftovers share the report with installed apps but get no row in the export, so one row is
    // expected for two items.
    modules::Item left = item("Old App", "C:\\old", 5);
    left.Category = "Leftovers after uninstall";
    report("apps", {app, left});
    EXPECT_THAT(rowsOf("apps"),
                ::testing::ElementsAre(
                    "App,Version,Publisher,Installed,Program (MB),Data (MB),Total (MB),Location",
                    "'-Hyphen App,1.2,\"Tool, Inc\",2024-05-01,2.0,0.0,3.0,\"C:\\Program "
                    "Files\\Tool, Inc\""));

    // The risk keep becomes suggested keep and another risk leaves the cell empty. Ten bytes round
    // to 0.0, and a missing time or hash gives an empty cell.
    modules::Item keep = item("a.jpg", "C:\\p\\a.jpg", 10);
    keep.Group = "g1";
    keep.Risk = "keep";
    keep.Meta = {{"hash", "abc123"}};
    modules::Item copy = item("b.jpg", "C:\\p\\b.jpg", 10);
    copy.Group = "g1";
    copy.Risk = "review";
    report("duplicates", {keep, copy});
    auto dups = rowsOf("duplicates");
    ASSERT_EQ(dups.size(), 3u);
    EXPECT_EQ(dups[0], "Group,Keep?,Path,Size (MB),Modified,SHA-256");
    EXPECT_EQ(dups[1], "g1,suggested keep,C:\\p\\a.jpg,0.0,,abc123");
    EXPECT_EQ(dups[2], "g1,,C:\\p\\b.jpg,0.0,,");

    {
        // The braces release mapMu before the exports below ask for the tree.
        std::lock_guard lock(srv->mapMu);
        srv->tree = std::make_unique<fsx::Tree>();
        fsx::FileRec big;
        big.Path = "C:\\m\\big.iso";
        big.Size = 1572864;
        // A time of 0 stands for unknown and gives an empty cell in the largest list, while the
        // second record, with the present time, shows a date.
        big.Mod = 0;
        fsx::FileRec old = big;
        old.Path = "C:\\m\\old,file.bin";
        old.Mod = core::UnixSeconds(core::SystemClock().Now());
        srv->tree->Largest = {big};
        srv->tree->Untouched = {old};
        // The record holds the size before the number of files; the export writes them the other
        // way round, so .iso gives 1 and then 1.5.
        srv->tree->Ext = {{".iso", 1572864, 1}};
    }
    EXPECT_THAT(rowsOf("largest"),
                ::testing::ElementsAre("Path,Size (MB),Last modified", "C:\\m\\big.iso,1.5,"));
    auto untouched = rowsOf("untouched");
    ASSERT_EQ(untouched.size(), 2u);
    EXPECT_THAT(
        untouched[1],
        ::testing::MatchesRegex("\"C:\\\\m\\\\old,file\\.bin\",1\\.5,\\d\\d\\d\\d-\\d\\d-\\d\\d"));
    EXPECT_THAT(rowsOf("types"), ::testing::ElementsAre("File type,Files,Size (MB)", ".iso,1,1.5"));
}

// A fixture of every kind but the history (whose times are local minutes)
// with the cells that need care: formulas, commas, quotes, line breaks,
// leading blanks, text beyond ASCII, pseudo paths, facts that are no
// numbers, and rows enough for many pieces.
class ExportBytes : public ExportRoutes {
  protected:
    // The base comes first because the code below works on srv. The data depends on nothing but
    // the loop counters, so each run yields the same bytes and a fixed digest can be compared.
    void SetUp() override {
        ExportRoutes::SetUp();
        std::vector<modules::Item> items;
        const char* titles[] = {"=cmd|' /C calc'!A0",
                                " leading, comma",
                                "say \"hi\"\nnext",
                                "\u00dcn\u00efc\u00f6d\u00e9 \u5199\u771f \U0001F3B5",
                                "-plain",
                                "@home\r"};
        // The different remainders mix the cases across rows. Row 0 has a formula title, a pseudo
        // path and the leftover category; row 1 has a comma in title and path, a size of 104,858
        // bytes or 0.1 MB, and is selected.
        for (int i = 0; i < 3000; ++i) {
            modules::Item it =
                item(std::string(titles[i % 6]) + std::to_string(i),
                     i % 7 ? "C:\\data\\" + std::to_string(i) + ",x.bin" : "::pseudo",
                     int64_t(i) * 104857 + i % 3);
            it.Category = i % 4 ? "Temporary files" : "Leftovers after uninstall";
            it.Group = "g" + std::to_string(i / 3);
            it.Risk = i % 3 ? "review" : "keep";
            it.Selected = i % 2;
            it.Meta = {{"version", "1." + std::to_string(i)},
                       {"publisher", i % 5 ? "Maker, Inc" : "+maker"},
                       {"installed", "2024-05-0" + std::to_string(i % 9 + 1)},
                       {"program", std::to_string(i * 3000)},
                       {"data", i % 2 ? "12e3" : "n/a"},
                       {"hash", std::string(64, 'a' + i % 6)}};
            items.push_back(std::move(it));
        }
        // Each module gets a copy of the same items, so the three exports differ by their columns
        // and by the rows they leave out.
        for (const char* module : {"junk", "apps", "duplicates"}) report(module, items);
        std::lock_guard lock(srv->mapMu);
        srv->tree = std::make_unique<fsx::Tree>();
        for (int i = 0; i < 300; ++i) {
            fsx::FileRec f;
            f.Path = "C:\\m\\" + std::string(titles[i % 6]) + ".iso";
            f.Size = int64_t(i) << 22;
            // Noon UTC, the same day in every time zone within eleven hours.
            f.Mod = i % 2 ? 1699963200 + int64_t(i) * 86400 : 0;
            srv->tree->Largest.push_back(f);
            // Putting each record in front gives the reverse order of Largest, so the two lists
            // cannot be mistaken for each other. Sizes are 4 MiB times i, and for the types below
            // 1 MiB times i.
            srv->tree->Untouched.insert(srv->tree->Untouched.begin(), f);
            srv->tree->Ext.push_back({"." + std::to_string(i), int64_t(i) << 20, i});
        }
    }
};

// The bytes of every kind are the ones the export wrote when it made the
// whole file in memory first (their SHA-256, taken then).
TEST_F(ExportBytes, AreTheBytesAWholeFileHad) {
    // A digest covers the header, the order of rows and each cell, so a change to the titles or
    // loops in SetUp alters them just as a change to the export does.
    const std::pair<const char*, const char*> kinds[] = {
        {"junk", "fd7209a12f643e141e6b231f68ea08cbe160637bff9dfcd77f6906b76c4246db"},
        {"apps", "16ddb56e435e6c34f83386bdb33b876012f51ca36c6242500f11ea50366d5996"},
        {"duplicates", "1612a6110b29b45e251d97bfcb2db9d27e5e016028dbd67305f55102d6233aa2"},
        {"largest", "8ccf6bdd66360fef629038275d5496f24feea23f09aa52d115b760392f87ac6e"},
        {"untouched", "449861bc4b385bf31fdadc1d53cdf274bb2f8f77ee0a2a166ceeeca01aa15fde"},
        {"types", "1b00ec764955ddc1a92b1dc902d298b6a6d515e16f49d44718641497876a5876"},
    };
    for (const auto& [kind, sha] : kinds) {
        std::string body = bodyOf(exportOf(kind));
        EXPECT_EQ(platform::HexLower(platform::Sha256(body)), sha)
            << kind << " " << body.size() << "\n"
            << body.substr(0, 400);
    }
    // A digest cannot say which cell went wrong, so the first three rows are also spelled out. Row
    // 0 shows the formula quote and the emptied path; row 2 shows doubled quotes and a line break
    // kept inside a quoted cell, with 209,716 bytes as 0.2.
    EXPECT_THAT(
        bodyOf(exportOf("junk")),
        StartsWith(std::string(kBOM) +
                   "Category,Item,Path,Size (MB),Suggested\n"
                   "Leftovers after uninstall,'=cmd|' /C calc'!A00,,0.0,\n"
                   "Temporary files,\" leading, comma1\",\"C:\\data\\1,x.bin\",0.1,yes\n"
                   "Temporary files,\"say \"\"hi\"\"\nnext2\",\"C:\\data\\2,x.bin\",0.2,\n"));
}

// The file is made while it is sent: the reply carries its length and
// gives its bytes piece by piece, in order only, whatever the piece size.
TEST_F(ExportBytes, AreMadeWhileTheyAreSent) {
    Response w = exportOf("duplicates");
    EXPECT_EQ(w.status, 200);
    EXPECT_TRUE(w.body.empty()) << "nothing is made before the reply is sent";
    // Large enough that a reader asking for 4096 bytes at a time needs more than 64 pieces.
    ASSERT_GT(w.bodyLength, 256 * 1024);
    std::string small = bodyOf(w, 4096);
    EXPECT_EQ(int64_t(small.size()), w.bodyLength);
    // A fresh reply is needed for each reading, since the first one has been used up. 4093 is no
    // power of two, so its pieces end at other places within the rows.
    EXPECT_EQ(bodyOf(exportOf("duplicates"), 1 << 20), small);
    EXPECT_EQ(bodyOf(exportOf("duplicates"), 4093), small);

    Response again = exportOf("duplicates");
    std::string piece;
    ASSERT_TRUE(again.bodyPiece(0, 100, piece));
    EXPECT_EQ(piece, small.substr(0, 100));
    // The first 100 bytes have been handed out, so the next piece has to start at 100; going back
    // to 0 is refused.
    EXPECT_FALSE(again.bodyPiece(0, 100, piece)) << "a piece out of order";
    // The offset is the right one this time, but the length would reach 100 bytes beyond the end.
    EXPECT_FALSE(again.bodyPiece(100, again.bodyLength, piece)) << "past the end";
}

// The text is pasted into a message and read by people, so its first lines have fixed places and
// are checked by index. It is put together anew for each request: the switched-off tray and the
// new log both show in the next reply.
TEST_F(ExportRoutes, SupportText) {
    core::Json reply = get("/api/support");
    std::string text = reply["text"];
    auto lines = core::Split(text, "\n");
    EXPECT_EQ(lines[0], "Velmarind " VQ_VERSION " (windows/amd64)");
    EXPECT_THAT(lines[1], StartsWith("Windows: "));
    EXPECT_THAT(lines[2], StartsWith("Window: "));
    EXPECT_EQ(lines[3], "Install: portable");
    // The tray as the settings line has it, with the icon's state of this run.
    EXPECT_EQ(lines[4], "Admin: true  Tray: true (icon not shown)  Start with Windows: false");
    EXPECT_THAT(text, HasSubstr("\n\nDrives:\n  C:\\ fixed "));
    EXPECT_THAT(text, HasSubstr("\nSettings: tray=true autoClean=false/7d lowSpace=10GB "
                                "devTools=false autoUpdate=true\nRunning: nothing\n\nRecent log:\n"));
    EXPECT_THAT(text, ::testing::EndsWith("\nRecent log:\n(no log)\n"));
    EXPECT_EQ(reply["email"], std::string(kSupportEmail));
    EXPECT_EQ(reply["logDir"], home.Path());
    EXPECT_EQ(call("POST", "/api/support", "{}").status, 200);

    settings::Settings off = settings::Load();
    off.Configured = true;  // only a configured record's switches are read
    off.TrayEnabled = false;
    ASSERT_TRUE(settings::Save(off));
    text = get("/api/support")["text"];
    EXPECT_EQ(core::Split(text, "\n")[4],
              "Admin: true  Tray: false (icon not shown)  Start with Windows: false");
    EXPECT_THAT(text, HasSubstr("\nSettings: tray=false "));

    std::string log;
    // The remainder keeps the seconds below 60, so event 20 is at second 20. Of the 100 lines the
    // last 80 are shown, which makes event 20 the first and event 99 the last.
    for (int i = 0; i < 100; ++i)
        log += core::Format("2024/05/01 10:00:%02d event %d\r\n", i % 60, i);
    ASSERT_TRUE(core::WriteFile(home.Join("velmarind.log"), log));
    text = get("/api/support")["text"];
    EXPECT_THAT(text, HasSubstr("\nRecent log:\n2024/05/01 10:00:20 event 20\n"));
    EXPECT_THAT(text, ::testing::EndsWith("event 99\n"));
}

}  // namespace
}  // namespace server
