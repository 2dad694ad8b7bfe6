/*
 * Runs the PowerShell and winget wrappers against small fake programs instead of the real tools. A
 * test writes a script of commands such as out, err, sleep and exit, and the seam or the PATH
 * leads the wrapper to the fake. The test then checks the result and, where it matters, the
 * arguments or environment the fake recorded. The seam is shared by the whole process, so a
 * FakePowerShell has to live as long as the calls that need it, and two must not overlap.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/text.h"
#include "platform/powershell.h"
#include "platform/seam.h"
#include "platform/winget.h"
#include "testutil.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A fake powershell.exe with the given script, found through the seam.
class FakePowerShell {
  public:
    explicit FakePowerShell(const std::string& script) {
        exe_ = testutil::FakeProgram(dir_.Path(), "powershell.exe", script);
        auto seam = std::make_shared<Seam>();
        seam->powershell_exe = [exe = exe_] { return std::optional<std::string>(exe); };
        SetSeamForTests(seam);
    }
    // This runs before the members are destroyed, so the seam stops naming the fake before its
    // folder object goes away.
    ~FakePowerShell() { SetSeamForTests(nullptr); }
    std::string Record() const { return dir_.Join("record.txt"); }
    // The arguments the fake received, without the raw command line.
    std::vector<std::string> Args() const {
        auto lines = core::Split(testutil::ReadAll(Record()), "\n");
        if (lines.size() <= 1) return {};
        return {lines.begin() + 1, lines.end() - 1};
    }
    const testutil::TempDir& Dir() const { return dir_; }

  private:
    testutil::TempDir dir_;
    std::string exe_;
};

// The script is fixed once the fake is constructed, so tests that use this name a file in a
// TempDir of their own, which exists before the fake does.
std::string recordLine(const std::string& file) {
    return "record " + file + "\n";
}

}  // namespace

TEST(PowerShell, ExeLivesUnderTheSystemRoot) {
    {
        // Scoped on its own so that the first value is gone before the second one is set.
        testutil::ScopedEnv root("SystemRoot", "D:\\Win");
        EXPECT_EQ(powerShellExe(), "D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    }
    // An empty SystemRoot must not give a path without a drive, so the usual Windows folder is
    // used.
    testutil::ScopedEnv root("SystemRoot", "");
    EXPECT_EQ(powerShellExe(), "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

// PowerShell also accepts the typographic quotes U+2018, U+2019, U+201A and U+201B as single
// quotes, so one of them left single could end the literal early. Each is doubled with itself, not
// replaced by a plain quote. Dollar signs, semicolons and double quotes stay as they are because a
// single-quoted string expands nothing.
TEST(PsQuote, DoublesEverySingleQuote) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", "'it''s'"},
        {"it\u2019s", "'it\u2019\u2019s'"},
        {"\u2018a\u201A\u201B", "'\u2018\u2018a\u201A\u201A\u201B\u201B'"},
        {"$(rm x); \"q\"", "'$(rm x); \"q\"'"},
    };
    for (const auto& c : cases) EXPECT_EQ(psQuote(c.in), c.want) << c.in;
}

TEST(PowerShell, RunsTheScriptAfterTheUtf8Line) {
    testutil::TempDir place;
    // A real newline ends a script command, while the escaped \r\n is turned into a line end by
    // the fake when it prints. The output is therefore a blank line and "  answer  ", of which
    // only the trimmed word is left.
    FakePowerShell ps(recordLine(place.Join("record.txt")) + "out \\r\\n  answer  \\r\\n\n");
    auto r = PowerShell("Get-Thing");
    ASSERT_FALSE(r.Error) << r.Error->Message();
    EXPECT_EQ(r.Out, "answer");
    auto lines = core::Split(testutil::ReadAll(place.Join("record.txt")), "\n");
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-STA", "-Command"}));
    // The record shows the line break inside the argument as \n, which keeps one argument on one
    // line. The first line of the script makes redirected output UTF-8 instead of the console's
    // code page.
    EXPECT_EQ(lines[5], "[Console]::OutputEncoding=[Text.Encoding]::UTF8\\nGet-Thing");
}

TEST(PowerShell, NonZeroExitIsAnErrorWithTheOutput) {
    FakePowerShell ps("out partial\nerr boom\nexit 2\n");
    auto r = PowerShell("x");
    ASSERT_TRUE(r.Error);
    EXPECT_EQ(r.Error->Message(), "exit status 2");
    // Text printed before the failure is kept, while "boom" from standard error appears in neither
    // the message nor Out.
    EXPECT_EQ(r.Out, "partial");
}

TEST(PowerShellCtx, TimeOutNamesItselfAndKeepsTheOutput) {
    testutil::TempDir place;
    // The fake would sleep for a minute, so an answer after the 2s limit can only come from the
    // deadline.
    FakePowerShell ps(recordLine(place.Join("record.txt")) + "out partial\\n\nsleep 60000\n");
    auto r = PowerShellCtx(core::Context::Background(), 2s, "Get-Slow");
    ASSERT_TRUE(r.Error);
    EXPECT_EQ(r.Error->Message(), "PowerShell did not answer within 2s");
    EXPECT_EQ(r.Out, "partial");
    auto lines = core::Split(testutil::ReadAll(place.Join("record.txt")), "\n");
    ASSERT_GE(lines.size(), 4u);
    // There is no -STA here, unlike in PowerShell(), so -Command is already the third argument.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command"}));
}

TEST(PowerShellCtx, ZeroTimeOutHasNoDeadlineOfItsOwn) {
    // The sleep shows that a limit of 0 is not taken as one that has already run out.
    FakePowerShell ps("sleep 1500\nout done\n");
    auto r = PowerShellCtx(core::Context::Background(), 0s, "x");
    ASSERT_FALSE(r.Error) << r.Error->Message();
    EXPECT_EQ(r.Out, "done");

    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // Cancelled before the call: without a time limit the context still has to stop it.
    cancel();
    r = PowerShellCtx(ctx, 0s, "x");
    ASSERT_TRUE(r.Error);
    EXPECT_TRUE(r.Error->Is(core::ErrCanceled()));
}

TEST(Pickers, ReadTheChosenPaths) {
    // The fake prints four lines, two of them empty or blank. Those are dropped and the paths lose
    // their outer blanks, but the space inside "a b" stays.
    FakePowerShell ps("out  C:\\\\a b\\\\one.pdf \\r\\n\\r\\n  \\r\\nD:\\\\two.pdf\\r\\n\n");
    auto files = PickFiles("Pick", "PDF files (*.pdf)|*.pdf");
    ASSERT_TRUE(files) << files.error().Message();
    EXPECT_EQ(*files, (std::vector<std::string>{"C:\\a b\\one.pdf", "D:\\two.pdf"}));
}

TEST(Pickers, CancelGivesNothingAndNoError) {
    // The empty script prints nothing and succeeds, which is how a dismissed dialog looks to the
    // pickers.
    FakePowerShell ps("");
    auto files = PickFiles("Pick", "All files (*.*)|*.*");
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->empty());
    auto folder = PickFolder("Pick");
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, "");
}

TEST(Pickers, TitleAndFilterEnterTheScriptQuoted) {
    testutil::TempDir place;
    FakePowerShell ps(recordLine(place.Join("record.txt")) + "out C:\\\\chosen\n");
    auto file = PickFile("Bob's file", "Mine (*.x)|*.x");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, "C:\\chosen");
    std::string all = testutil::ReadAll(place.Join("record.txt"));
    // The title is pasted into the script text, where a single apostrophe would end the string
    // after Bob. The whole record is searched because the script is one long argument among
    // others.
    EXPECT_NE(all.find("$d.Title = 'Bob''s file'"), std::string::npos) << all;
    EXPECT_NE(all.find("$d.Filter = 'Mine (*.x)|*.x'"), std::string::npos) << all;
}

TEST(Pickers, PowerShellFailureIsTheError) {
    FakePowerShell ps("exit 1\n");
    // A failed exit stays distinct from a cancel, which would give an empty path and no error.
    auto folder = PickFolder("Pick");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().Message(), "exit status 1");
}

// The output is a small protocol: an optional language line, then the text marker, after which the
// rest is the text with \n line ends and no last line break. NOLANG outranks a failed exit. A
// failed exit gives the caller's fail text if standard error has something, otherwise the exit
// status.
TEST(RunOCR, ReadsTheMarkerProtocol) {
    struct Case {
        const char* name;
        std::string script;
        std::string text, lang, err;
    } cases[] = {
        {"german lines",
         "out VQOCR:LANG=de-DE\\r\\nVQOCR:TEXT\\r\\nZeile eins\\r\\nZeile zwei\\r\\n\n",
         "Zeile eins\nZeile zwei", "de-DE", ""},
        {"no language line", "out VQOCR:TEXT\\nonly\\n\n", "only", "", ""},
        {"marker at the very end", "out VQOCR:LANG= en-US \\nVQOCR:TEXT\n", "", "en-US", ""},
        {"no language installed", "out VQOCR:NOLANG\\r\\n\n", "", "", ErrOCRNoLanguage().Message()},
        {"no text marker", "out something else\\n\n", "", "", "fail text"},
        {"exit with standard error", "out VQOCR:TEXT\\nx\nerr bad image\nexit 1\n", "", "",
         "fail text"},
        {"exit without standard error", "exit 3\n", "", "", "exit status 3"},
        {"no language beats a failed exit", "out VQOCR:NOLANG\\n\nerr x\nexit 1\n", "", "",
         ErrOCRNoLanguage().Message()},
    };
    for (const auto& c : cases) {
        FakePowerShell ps(c.script);
        auto r = runOCR(core::Context::Background(), "script", {}, 60s, "fail text");
        if (c.err.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
            EXPECT_EQ(r->Text, c.text) << c.name;
            EXPECT_EQ(r->Lang, c.lang) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().Message(), c.err) << c.name;
        }
    }
}

TEST(RunOCR, DeadlineWinsOverPartialText) {
    FakePowerShell ps("out VQOCR:LANG=en\\nVQOCR:TEXT\\nhalf\\n\nsleep 60000\n");
    // The marker and half a page have arrived by the deadline, yet the call fails, so cut-off text
    // can't pass for a whole page.
    auto r = runOCR(core::Context::Background(), "script", {}, 2s, "fail text");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "reading the text took too long");
}

TEST(OCR, PassesPathAndPageCountThroughTheEnvironment) {
    testutil::TempDir place;
    std::string rec = place.Join("env.txt");
    // Each run adds two lines to the same file, in the form NAME=value or "NAME unset".
    FakePowerShell ps("recordenv " + rec + " VQ_OCR_PATH\nrecordenv " + rec +
                      " VQ_OCR_PAGES\nout VQOCR:TEXT\\nhello\\n\n");
    auto r = OCR(core::Context::Background(), "C:\\scan one.png", 60s);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Text, "hello");
    // A page count of 0 is raised to 1, as the fourth recorded line shows; a plain image leaves
    // the variable unset.
    r = OCRPDF(core::Context::Background(), "C:\\doc.pdf", 0, 60s);
    ASSERT_TRUE(r);
    r = OCRPDF(core::Context::Background(), "C:\\doc.pdf", 5, 60s);
    ASSERT_TRUE(r);
    EXPECT_EQ(core::Split(testutil::ReadAll(rec), "\n"),
              (std::vector<std::string>{"VQ_OCR_PATH=C:\\scan one.png", "VQ_OCR_PAGES unset",
                                        "VQ_OCR_PATH=C:\\doc.pdf", "VQ_OCR_PAGES=1",
                                        "VQ_OCR_PATH=C:\\doc.pdf", "VQ_OCR_PAGES=5", ""}));
}

TEST(OCR, FailureTextsNameTheKindOfFile) {
    FakePowerShell ps("out nothing\n");
    auto r = OCR(core::Context::Background(), "C:\\a.png", 60s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "Windows could not read this image");
    r = OCRPDF(core::Context::Background(), "C:\\a.pdf", 1, 60s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "Windows could not read this PDF");
}

TEST(Winget, FoundOnThePathOrInWindowsApps) {
    testutil::TempDir dir;
    // An empty folder as PATH and a missing LOCALAPPDATA folder keep a winget installed on this
    // machine from being found.
    testutil::ScopedEnv path("PATH", dir.MakeDir("empty"));
    testutil::ScopedEnv local("LOCALAPPDATA", dir.Join("local"));
    EXPECT_FALSE(WingetPath());
    dir.MakeDir("local\\Microsoft\\WindowsApps\\winget.exe");  // a folder is no program
    EXPECT_FALSE(WingetPath());
    auto apps = testutil::FakeProgram(dir.Join("local2\\Microsoft\\WindowsApps"), "winget.exe", "");
    {
        testutil::ScopedEnv other("LOCALAPPDATA", dir.Join("local2"));
        EXPECT_EQ(WingetPath().value_or(""), apps);
    }
    auto onPath = testutil::FakeProgram(dir.Join("bin"), "winget.exe", "");
    testutil::ScopedEnv withBin("PATH", dir.Join("bin"));
    EXPECT_EQ(core::ToLower(WingetPath().value_or("")), core::ToLower(onPath));

    // LOCALAPPDATA is back at "local", where winget.exe is a folder, so both places fail again.
    testutil::ScopedEnv none("PATH", dir.Join("empty"));
    auto r = WingetList(core::Context::Background());
    ASSERT_TRUE(r.Error);
    EXPECT_EQ(r.Error->Message(), "winget not found");
}

TEST(Winget, UpgradePassesTheIdWholeAndKeepsOutputOrder) {
    testutil::TempDir dir;
    std::string record = dir.Join("args.txt");
    testutil::FakeProgram(
        dir.Join("bin"), "winget.exe",
        "record " + record + "\nout  line one\\r\\n\nerr warn\\r\\n\nout tail \nexit 3\n");
    testutil::ScopedEnv path("PATH", dir.Join("bin"));
    auto r = WingetUpgrade(core::Context::Background(), "Vendor.App Name");
    ASSERT_TRUE(r.Error);
    EXPECT_EQ(r.Error->Message(), "exit status 3");
    // Standard output and standard error share one text in the order written, and nothing is
    // trimmed, unlike the PowerShell output.
    EXPECT_EQ(r.Out, " line one\r\nwarn\r\ntail ");
    auto lines = core::Split(testutil::ReadAll(record), "\n");
    // The raw command line at the front and the empty piece after the last newline are cut off.
    // The id with its blank must arrive as one argument.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
              (std::vector<std::string>{"upgrade", "--id", "Vendor.App Name", "--exact", "--silent",
                                        "--accept-package-agreements", "--accept-source-agreements",
                                        "--disable-interactivity"}));
}
