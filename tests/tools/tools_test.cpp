// The PDF and photo tools: the page lists and size texts, the saving of new
// files, and both routes through the server's root handler, with a fake
// PowerShell answering the file dialog.
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "doctools/doc.h"
#include "doctools/join.h"
#include "doctools/pdftest.h"
#include "jobs/jobs.h"
#include "pictures/image.h"
#include "platform/bigfile.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "server/api_fixture.h"
#include "testutil.h"
#include "tools/tools.h"

namespace tools {
namespace {

// Also the reply to a list over the length limit, which has no message of its own.
const char* kBadPages =
    "the pages are not written correctly. Use numbers and ranges, for example 1-3, 5";

// The expected pages count from zero, so a typed 5 is index 4. Order and repeats are kept: "3,3"
// gives index 2 twice, not once.
TEST(ToolTexts, PageLists) {
    struct Case {
        const char* text;
        std::vector<int64_t> pages;
        std::string error;
    };
    // The word "to" and both long dashes work as the range sign, and a semicolon works as a comma.
    // An open end runs to the first or last page: with 10 pages "7-" gives indexes 6 to 9 and "-2"
    // gives 0 and 1. A range that runs backwards is refused, not turned round.
    for (const Case& c : std::vector<Case>{
             {"1-3, 5", {0, 1, 2, 4}, ""},
             {"7-", {6, 7, 8, 9}, ""},
             {"-2", {0, 1}, ""},
             {"2 to 4; 9", {1, 2, 3, 8}, ""},
             {"3,3", {2, 2}, ""},
             {" 1 \u2013 3 , 5 ", {0, 1, 2, 4}, ""},
             {"8\u20149", {7, 8}, ""},
             {"5-3", {}, kBadPages},
             {"0", {}, kBadPages},
             {",", {}, kBadPages},
             {"1-2-3", {}, kBadPages},
             {"two", {}, kBadPages},
             {"12", {}, "this PDF has only 10 pages"},
             {"99999999999999999999", {}, "this PDF has only 10 pages"},
             {"   ", {}, "type the pages you want, for example 1-3, 5"},
         }) {
        // A number past the last page gets the message with the page count, even one too large for
        // 64 bits, while 0 counts as badly written.
        auto got = parsePages(c.text, 10);
        if (c.error.empty()) {
            ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
            EXPECT_EQ(*got, c.pages) << c.text;
        } else {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_EQ(got.error().Message(), c.error) << c.text;
        }
    }
    EXPECT_EQ(parsePages("2", 1).error().Message(), "this PDF has only 1 page");
    // At most 100,000 pages in one list, repeats counted.
    EXPECT_EQ(parsePages("1-50000, 1-50000", 60000)->size(), 100000u);
    // 50,000 and 50,001 make 100,001, one page too many, although each page exists in a PDF of
    // 60,000.
    EXPECT_EQ(parsePages("1-50000, 1-50001", 60000).error().Message(), kBadPages);
}

// Sizes under 1 MB are rounded up to whole KB: 20496 / 1024 is a little over 20, so it shows as 21
// KB. This is why 1048575 bytes read "1024 KB" and one byte more changes to "1.0 MB".
TEST(ToolTexts, SizesAndSuffixes) {
    for (auto [n, text] : std::vector<std::pair<int64_t, std::string>>{{0, "0 KB"},
                                                                       {1023, "1 KB"},
                                                                       {1024, "1 KB"},
                                                                       {1025, "2 KB"},
                                                                       {20496, "21 KB"},
                                                                       {1048575, "1024 KB"},
                                                                       {1048576, "1.0 MB"},
                                                                       {1572864, "1.5 MB"}}) {
        EXPECT_EQ(kbText(n), text) << n;
    }
    // The suffix goes into a file name, so the long dash and the word "to" become a plain hyphen
    // and the spaces go.
    EXPECT_EQ(pagesSuffix("1 \u2013 3, 5"), "1-3,5");
    EXPECT_EQ(pagesSuffix("2 to 4"), "2-4");
    // Semicolons become commas. The word "and" is dropped together with its spaces, which leaves 3
    // and 4 side by side as "34".
    EXPECT_EQ(pagesSuffix("1;2; 3 and 4"), "1,2,34");
    EXPECT_EQ(pagesSuffix(std::string(50, '7')), std::string(40, '7'));
}

// GoogleTest makes a new fixture object for each test, so the files of one test can't take the
// names that another expects.
class ToolSave : public ::testing::Test {
  protected:
    testutil::TempDir dir_;
};

TEST_F(ToolSave, BesideTheInputNeverReplacing) {
    const std::string src = dir_.WriteFile("report.pdf", "input");
    // The rounds depend on each other: the file saved in one round makes its name taken in the
    // next, so the number goes from none to 2 and then 3.
    for (const char* name :
         {"report (joined).pdf", "report (joined) 2.pdf", "report (joined) 3.pdf"}) {
        // The content carries the expected name, so the read below shows that this very save wrote
        // the file.
        auto saved = toolSave(src, "joined", ".pdf", std::string("made ") + name);
        ASSERT_TRUE(saved.has_value()) << saved.error().Message();
        EXPECT_EQ(*saved, dir_.Join(name));
        EXPECT_EQ(*core::ReadFile(*saved), std::string("made ") + name);
    }
    EXPECT_EQ(*core::ReadFile(src), "input");
    // A name cut inside a two-byte character keeps the whole characters.
    std::string longName;
    // Each of these characters is two bytes in UTF-8, so the name is 200 bytes long.
    for (int i = 0; i < 100; ++i) longName += "\u00e9";
    auto cut = toolSave(dir_.WriteFile(longName + ".png", "x"), "2 KB", ".jpg", "y");
    ASSERT_TRUE(cut.has_value()) << cut.error().Message();
    // The 120 bytes kept are 60 whole characters. The suffix and the extension come after the cut,
    // so a long name doesn't push them out.
    EXPECT_EQ(core::BaseName(*cut), longName.substr(0, 120) + " (2 KB).jpg");
}

TEST_F(ToolSave, DocumentsWhenTheInputFolderCannotTakeIt) {
    // The folder "gone" is not made, so nothing can be saved beside the input. The file takes the
    // name of the fresh temporary folder because it ends up in the user's real Documents folder,
    // where a common name could be taken already and would then get a number.
    const std::string src = dir_.Join("gone\\" + core::BaseName(dir_.Path()) + ".pdf");
    auto saved = toolSave(src, "smaller", ".pdf", "made");
    ASSERT_TRUE(saved.has_value()) << saved.error().Message();
    // Documents lies outside dir_, so the clean-up of dir_ doesn't reach this copy and the test
    // has to remove it at its end.
    EXPECT_EQ(core::DirName(*saved), platform::KnownFolder("Documents"));
    EXPECT_EQ(core::BaseName(*saved), core::BaseName(dir_.Path()) + " (smaller).pdf");
    EXPECT_EQ(*core::ReadFile(*saved), "made");
    (void)platform::RemoveFile(*saved);
}

// The routes, with the dialog's answer written into a file that the fake
// PowerShell prints.
class ToolRoutes : public server::APITest {
  protected:
    // The base fixture is set up before the seam is installed, and TearDown goes the other way
    // round, taking the seam out first. The seam is global to the test binary, so one left in
    // place would reach the tests that follow.
    void SetUp() override {
        server::APITest::SetUp();
        answer_ = dir_.Join("answer.txt");
        // The script names the answer file instead of holding the answer. A test can therefore
        // change what the dialog returns, as often as it likes, without making the fake program
        // again. The record line notes in asked.txt what the program was called with.
        const std::string ps = testutil::FakeProgram(
            dir_.Join("ps"), "powershell.exe",
            "record " + dir_.Join("asked.txt") + "\noutfile " + answer_ + "\n");
        auto seam = std::make_shared<platform::Seam>();
        // The path is captured by value because the seam calls this after SetUp has returned and
        // its local variables are gone.
        seam->powershell_exe = [ps] { return std::optional<std::string>(ps); };
        platform::SetSeamForTests(seam);
    }
    void TearDown() override {
        platform::SetSeamForTests(nullptr);
        server::APITest::TearDown();
    }

    // Writes the answer, one path to a line, before the request, since the fake program prints the
    // file while the request is being handled. An empty list leaves the answer empty, which stands
    // for a cancelled dialog. Tests also call this to get paths accepted by the run route, which
    // takes picked files only.
    core::Json pick(const std::string& kind, bool multi, const std::vector<std::string>& paths) {
        (void)core::WriteFile(answer_, core::Join(paths, "\n"));
        return post("/api/tools/pick", {{"kind", kind}, {"multi", multi}});
    }
    // For requests that are turned down before a job starts. A tool that fails later, inside its
    // job, reports through the job's "error" in the reply of run() instead.
    std::string refusal(const core::Json& body) {
        return errorOf(call("POST", "/api/tools/run", core::EncodeJson(body)));
    }
    // A finished tools job's reply.
    core::Json run(const core::Json& body) { return runJob("/api/tools/run", body); }

    std::string pdf(const std::string& name, const std::string& fixture = "gs_text3.pdf") {
        return dir_.WriteFile(name, *core::ReadFile(pdftest::Fixture(fixture)));
    }
    // A PDF of the fixture's three pages twice.
    std::string sixPages(const std::string& name) {
        // Both parts point to the same open document, so it has to outlive the call to Join. With
        // no page list a part stands for the whole document, which gives 3 + 3 = 6 pages in the
        // order 1, 2, 3, 1, 2, 3.
        auto doc = doctools::Open(pdftest::Fixture("gs_text3.pdf"));
        const doctools::Part parts[] = {{&*doc, std::nullopt}, {&*doc, std::nullopt}};
        return dir_.WriteFile(name, doctools::Join(parts)->Data);
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        auto entries = platform::ReadDir(dir_.Path());
        // An ASSERT macro can't be used here because it returns without a value, so the test notes
        // the failure and the next line leaves by hand.
        EXPECT_TRUE(entries.has_value());
        if (!entries) return out;
        for (const auto& e : *entries) out.push_back(e.Name);
        // The order in which a folder lists its files is not fixed, so the names are sorted before
        // a test compares them.
        std::sort(out.begin(), out.end());
        return out;
    }

    testutil::TempDir dir_;
    std::string answer_;
};

TEST_F(ToolRoutes, PickDescribesWhatItCanUse) {
    const std::string good = pdf("report.pdf");
    const std::string locked = pdf("locked.pdf", "qpdf_user.pdf");
    // Of these five answers the folder, the relative name and the missing file are left out
    // without a word. The locked PDF stays in the list, with an error in place of its page count,
    // so that the user can see why it won't do.
    core::Json r =
        pick("pdf", true, {dir_.Path(), "report.pdf", dir_.Join("missing.pdf"), good, locked});
    ASSERT_EQ(r["files"].size(), 2u) << r.dump();
    // The whole object is compared, so an extra field in the reply fails here too.
    EXPECT_EQ(r["files"][0], (core::Json{{"path", good},
                                         {"name", "report.pdf"},
                                         {"size", core::ReadFile(good)->size()},
                                         {"pages", 3}}));
    EXPECT_EQ(r["files"][1]["error"],
              "this PDF is password-protected. Remove the password first, then try again");
    EXPECT_FALSE(r["files"][1].contains("pages"));
    // Holds what the fake PowerShell was asked to run, which shows the dialog's title and file
    // filter.
    const std::string asked = *core::ReadFile(dir_.Join("asked.txt"));
    EXPECT_NE(asked.find("Choose a PDF (you can choose several)"), std::string::npos);
    EXPECT_NE(asked.find("PDF files (*.pdf)|*.pdf"), std::string::npos);

    // 30 x 20 pixels with one gray byte each make the 600 bytes.
    const std::string photo = dir_.WriteFile(
        "photo.png", *pictures::simEncodePng({30, 20, 1, std::vector<uint8_t>(600, 9)}));
    const std::string broken = dir_.WriteFile("broken.jpg", "not a picture at all");
    r = pick("image", true, {photo, broken});
    ASSERT_EQ(r["files"].size(), 2u);
    EXPECT_EQ(r["files"][0]["w"], 30);
    EXPECT_EQ(r["files"][0]["h"], 20);
    // A file that can't be decoded stays in the list as well, but has an error and no width or
    // height.
    EXPECT_EQ(r["files"][1]["error"], "This picture could not be read. Use a JPG or PNG file.");
    EXPECT_FALSE(r["files"][1].contains("w"));

    // One file only without multi; a cancelled dialog gives none.
    EXPECT_EQ(pick("image", false, {broken, photo})["files"].size(), 1u);
    EXPECT_EQ(pick("pdf", false, {})["files"], core::Json::array());

    // One past the limit. It is the same path each time, so repeats count towards the 200.
    const std::vector<std::string> many(201, good);
    (void)core::WriteFile(answer_, core::Join(many, "\n"));
    // The odd letter case of the keys is deliberate: this error can come only if both were
    // understood. Without the kind the reply would be "unknown kind of file", and without multi a
    // single file would be taken.
    EXPECT_EQ(errorOf(call("POST", "/api/tools/pick", R"({"KIND":"pdf","Multi":true})")),
              "choose at most 200 files at a time");
    EXPECT_EQ(errorOf(call("POST", "/api/tools/pick", R"({"kind":"doc"})")),
              "unknown kind of file");
}

TEST_F(ToolRoutes, RunTakesOnlyPickedFiles) {
    const std::string a = pdf("a.pdf"), b = pdf("b.pdf");
    pick("pdf", true, {a, b});
    std::string upper = a;
    // With its drive letter in lower case the path still names the same file to Windows. The run
    // route compares the text of the path with what was picked, so it is refused, as is the
    // spelling with forward slashes below.
    upper[0] = static_cast<char>(std::tolower(upper[0]));
    struct Case {
        const char* name;
        core::Json body;
        std::string error;
    };
    // The bodies differ from a good request in one point each, so the message shows which check
    // refused them. 4194305 KB is one more than the 4194304 KB in 4 GB. That case hands a PDF to
    // the photo tool and still gets the message about the limit, so the limit is checked before
    // the file's content matters.
    for (const Case& c : std::vector<Case>{
             {"unknown tool", {{"tool", "rotate"}, {"files", {a}}}, "unknown tool"},
             {"no files",
              {{"tool", "split"}, {"files", core::Json::array()}},
              "choose a file first"},
             {"never picked",
              {{"tool", "split"}, {"files", {dir_.Join("c.pdf")}}},
              "choose the file with the Choose button first"},
             {"another letter case",
              {{"tool", "split"}, {"files", {upper}}},
              "choose the file with the Choose button first"},
             {"other separators",
              {{"tool", "split"}, {"files", {core::ReplaceAll(a, "\\", "/")}}},
              "choose the file with the Choose button first"},
             {"negative limit",
              {{"tool", "compress"}, {"files", {a}}, {"maxKB", -1}},
              "the size limit is not valid"},
             {"limit past 4 GB",
              {{"tool", "photo"}, {"files", {a}}, {"minKB", 4194305}},
              "the size limit is not valid"},
             {"two files for one",
              {{"tool", "split"}, {"files", {a, b}}},
              "this tool works on one file at a time"},
             {"one file to join",
              {{"tool", "merge"}, {"files", {a}}},
              "choose at least two PDFs to join"},
         }) {
        EXPECT_EQ(refusal(c.body), c.error) << c.name;
    }
    // The path was picked and joining takes many files, so the count alone is what refuses this.
    std::vector<std::string> many(201, a);
    EXPECT_EQ(refusal({{"tool", "merge"}, {"files", many}}), "choose at most 200 files at a time");
    // A refusal must come before the job is made, so none may be running now.
    EXPECT_TRUE(srv->Jobs().Running().empty());
}

TEST_F(ToolRoutes, SplitAndMergeSaveNewFiles) {
    const std::string report = sixPages("report.pdf");
    const std::string other = pdf("other.pdf");
    pick("pdf", true, {report, other});
    // The pages have indexes 0, 1, 2 and 4 in a file that runs 1, 2, 3, 1, 2, 3. The last one is
    // therefore the second page of the second copy, "Base page 2" in the check below.
    const core::Json body{{"tool", "split"}, {"files", {report}}, {"pages", "1 \u2013 3, 5"}};
    core::Json first = run(body);
    ASSERT_EQ(first["job"]["state"], "done") << first.dump();
    EXPECT_EQ(first["job"]["kind"], "tools");
    EXPECT_EQ(first["job"]["title"], "Taking pages out of the PDF");
    EXPECT_EQ(first["result"]["name"], "report (pages 1-3,5).pdf");
    EXPECT_EQ(first["result"]["pages"], 4);
    EXPECT_EQ(first["result"]["met"], true);
    EXPECT_FALSE(first["result"].contains("w"));
    // The same request again doesn't replace the first result but gets the next free number.
    EXPECT_EQ(run(body)["result"]["name"], "report (pages 1-3,5) 2.pdf");
    const std::string saved = first["result"]["path"];
    // Counted from the saved file, not taken from the reply.
    EXPECT_EQ(*doctools::PageCount(saved), 4);
    pdftest::KeepOutput("tools_split", *core::ReadFile(saved), 4,
                        {"Base page 1", "Base page 2", "Base page 3", "Base page 2"});

    // The order of the request counts, not the order of picking: other.pdf comes first, gives the
    // result its name and fills pages 1 to 3. The six pages of report.pdf follow, so page 4 is
    // "Base page 1" again and the total is 9.
    core::Json joined = run({{"tool", "merge"}, {"files", {other, report}}});
    ASSERT_EQ(joined["job"]["state"], "done") << joined.dump();
    EXPECT_EQ(joined["result"]["name"], "other (joined).pdf");
    EXPECT_EQ(joined["result"]["pages"], 9);
    // For a join, "before" is the size of the inputs added up.
    EXPECT_EQ(joined["result"]["before"],
              core::ReadFile(report)->size() + core::ReadFile(other)->size());
    pdftest::KeepOutput("tools_merge", *core::ReadFile(joined["result"]["path"].get<std::string>()),
                        9, {"Base page 1", "Base page 2", "Base page 3", "Base page 1"});

    const std::string bad = dir_.WriteFile("bad.pdf", "%PDF-1.7 nothing more");
    pick("pdf", true, {bad});
    // other.pdf was picked in an earlier dialog and is still accepted, so a new pick adds to the
    // earlier ones and doesn't replace them. With several inputs the error starts with the name of
    // the file at fault.
    core::Json failed = run({{"tool", "merge"}, {"files", {other, bad}}});
    EXPECT_EQ(failed["job"]["state"], "failed");
    EXPECT_EQ(failed["job"]["error"], "bad.pdf: this file is not a PDF, or it is damaged");
    // The page count is known once the job has opened the file, so this error belongs to the job
    // and the request itself is accepted.
    core::Json outside = run({{"tool", "split"}, {"files", {report}}, {"pages", "7"}});
    EXPECT_EQ(outside["job"]["error"], "this PDF has only 6 pages");
}

TEST_F(ToolRoutes, CompressSavesOnlyWhatIsSmaller) {
    // Text pages as this program writes them: already packed, no pictures.
    const std::string text = sixPages("text.pdf");
    const std::string scan = pdf("scan.pdf", "scan50.pdf");
    pick("pdf", false, {text});
    pick("pdf", false, {scan});
    core::Json refused = run({{"tool", "compress"}, {"files", {text}}});
    EXPECT_EQ(refused["job"]["state"], "failed");
    EXPECT_EQ(
        refused["job"]["error"],
        "this PDF cannot be made smaller: it is mostly text, or its pictures are already small");
    // 50 scanned pages can't fit in 1 KB. A missed limit is not a failure: the smallest copy is
    // still saved, with "met" false and a note that says why.
    core::Json smaller = run({{"tool", "compress"}, {"files", {scan}}, {"maxKB", 1}});
    ASSERT_EQ(smaller["job"]["state"], "done") << smaller.dump();
    EXPECT_EQ(smaller["result"]["name"], "scan (smaller).pdf");
    EXPECT_EQ(smaller["result"]["pages"], 50);
    EXPECT_EQ(smaller["result"]["met"], false);
    EXPECT_EQ(smaller["result"]["note"],
              "It cannot go down to 1 KB without becoming unreadable. This is the smallest "
              "readable copy.");
    // Without this bound a copy that is hardly smaller would pass too.
    EXPECT_LT(smaller["result"]["size"].get<int64_t>(),
              smaller["result"]["before"].get<int64_t>() / 4);
    // There is no "text (smaller).pdf", so the refused run left nothing behind. The first three
    // names belong to the fixture. A space sorts before a dot, which puts "scan (smaller).pdf"
    // ahead of "scan.pdf".
    EXPECT_EQ(names(), (std::vector<std::string>{"answer.txt", "asked.txt", "ps",
                                                 "scan (smaller).pdf", "scan.pdf", "text.pdf"}));
}

TEST_F(ToolRoutes, PhotoAndPicturesToPDF) {
    // 300 x 200 gray pixels make 60000 bytes, all of one value. Such a picture packs so well that
    // its JPEG stays under the 20 KB asked for below, which is what brings the filler in.
    const std::string flat = dir_.WriteFile(
        "flat.png", *pictures::simEncodePng({300, 200, 1, std::vector<uint8_t>(60000, 140)}));
    const std::string second = dir_.WriteFile(
        "second.png", *pictures::simEncodePng({200, 300, 1, std::vector<uint8_t>(60000, 60)}));
    pick("image", true, {flat, second});
    core::Json photo = run({{"tool", "photo"}, {"files", {flat}}, {"maxKB", 50}, {"minKB", 20}});
    ASSERT_EQ(photo["job"]["state"], "done") << photo.dump();
    EXPECT_EQ(photo["result"]["name"], "flat (21 KB).jpg");
    // The least size is 20 KB or 20480 bytes, and the filled file ends 16 bytes above it. Rounded
    // up to whole KB that is the 21 in its name.
    EXPECT_EQ(photo["result"]["size"], 20496);
    EXPECT_EQ(photo["result"]["w"], 300);
    EXPECT_EQ(
        photo["result"]["note"],
        "The picture is simple, so filler was added to reach the smallest size the form allows. "
        "It looks the same.");
    // One past the largest width. Sizes in pixels are checked in the job, unlike the KB limits,
    // which are refused with the request.
    core::Json sized = run({{"tool", "photo"}, {"files", {flat}}, {"width", 12001}});
    EXPECT_EQ(sized["job"]["error"], "the width and height must be between 1 and 12000 pixels");

    // Each picture becomes a page, in the order of the request, and the first one names the PDF.
    // No limit was given, so "met" is true.
    core::Json made = run({{"tool", "img2pdf"}, {"files", {flat, second}}, {"a4", true}});
    ASSERT_EQ(made["job"]["state"], "done") << made.dump();
    EXPECT_EQ(made["job"]["title"], "Making a PDF from pictures");
    EXPECT_EQ(made["result"]["name"], "flat (PDF).pdf");
    EXPECT_EQ(made["result"]["pages"], 2);
    EXPECT_EQ(made["result"]["met"], true);
    // Both pictures keep their full pixel size and stay gray, now stored as JPEG.
    pdftest::KeepOutput("tools_img2pdf", *core::ReadFile(made["result"]["path"].get<std::string>()),
                        2, {}, {"image 300x200 gray jpeg", "image 200x300 gray jpeg"});
    core::Json tight = run({{"tool", "img2pdf"}, {"files", {flat}}, {"maxKB", 1}});
    EXPECT_EQ(tight["result"]["met"], false);
    EXPECT_EQ(tight["result"]["note"],
              "These pictures cannot fit in 1 KB. This is the smallest PDF they make.");
}

}  // namespace
}  // namespace tools
