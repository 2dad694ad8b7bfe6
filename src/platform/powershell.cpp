/*
 * Runs scripts through Windows PowerShell and turns their output into values: plain text, picked
 * paths or recognized text. Scripts are put together from fixed pieces, with titles and filters
 * passed through psQuote and the file to recognize handed over in environment variables. The
 * pickers go through PowerShell, which has no time limit; OCR and OCRPDF go through runOCR, which
 * sets a deadline and reads the marker lines that the scripts print. Each run uses the program
 * that powerShellExe names and puts the UTF-8 prefix in front of the script.
 */
#include "platform/powershell.h"

#include "core/text.h"
#include "core/winpath.h"
#include "platform/command.h"
#include "platform/paths.h"
#include "platform/seam.h"

namespace platform {

namespace {

// Handed to RunCommand by the two runs that take a context, PowerShellCtx and runOCR; PowerShell
// passes none.
constexpr std::chrono::seconds kPipeGrace{3};
constexpr std::string_view kUtf8Prefix = "[Console]::OutputEncoding=[Text.Encoding]::UTF8";

// The encoding has to be set before the script writes anything. Windows PowerShell otherwise
// writes redirected output in the console's code page, and paths or recognized text outside ASCII
// would not arrive as UTF-8.
std::string withPrefix(std::string_view script) {
    return std::string(kUtf8Prefix) + "\n" + std::string(script);
}

// The caller's context, with timeout as a deadline when it is above 0.
std::pair<core::Context, std::function<void()>> bounded(const core::Context& ctx,
                                                        std::chrono::nanoseconds timeout) {
    // Both branches give a derived context and its cancel function, so callers end either one the
    // same way. A timeout of 0 or less adds no deadline, but a cancelled ctx still counts.
    if (timeout > std::chrono::nanoseconds::zero()) return core::WithTimeout(ctx, timeout);
    return core::WithCancel(ctx);
}

// Tells a passed deadline from a cancelled context. For a cancellation this is false, and the
// callers then hand on the error of the run itself.
bool deadlineExceeded(const core::Context& ctx) {
    auto err = ctx.Err();
    return err && err->Is(core::ErrDeadlineExceeded());
}

// An invisible top-most owner form, so the dialog opens in front of every
// window even though the program has none.
constexpr std::string_view kOwnerForm = R"(Add-Type -AssemblyName System.Windows.Forms
$owner = New-Object System.Windows.Forms.Form
$owner.TopMost = $true
$owner.ShowInTaskbar = $false
$owner.StartPosition = 'CenterScreen'
$owner.Width = 1
$owner.Height = 1
$owner.Opacity = 0
$owner.Show()
$owner.Activate()
)";

// Text from the caller enters the script through psQuote, so a quote in a title stays part of the
// title. Several names are joined with a line feed, which a Windows file name cannot contain, so
// PickFiles can split on it. A cancelled dialog writes nothing.
std::string fileDialogScript(std::string_view title, std::string_view filter, bool multiple) {
    std::string s(kOwnerForm);
    s += "$d = New-Object System.Windows.Forms.OpenFileDialog\n";
    s += "$d.Title = " + psQuote(title) + "\n";
    s += "$d.Filter = " + psQuote(filter) + "\n";
    if (multiple) s += "$d.Multiselect = $true\n";
    s += "if ($d.ShowDialog($owner) -eq [System.Windows.Forms.DialogResult]::OK) {\n";
    s += multiple ? "  [Console]::Out.Write(($d.FileNames -join [char]10))\n"
                  : "  [Console]::Out.Write($d.FileName)\n";
    s += "}\n$owner.Close()\n";
    return s;
}

// The Windows Runtime classes and the wait for their asynchronous calls,
// shared by both recognition scripts. The program's deadline is the only
// bound on the waits.
constexpr std::string_view kOcrCommon = R"($ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Runtime.WindowsRuntime
$null = [Windows.Media.Ocr.OcrEngine, Windows.Foundation, ContentType = WindowsRuntime]
$null = [Windows.Storage.StorageFile, Windows.Storage, ContentType = WindowsRuntime]
$null = [Windows.Graphics.Imaging.BitmapDecoder, Windows.Graphics, ContentType = WindowsRuntime]
$asTaskGeneric = ([System.WindowsRuntimeSystemExtensions].GetMethods() | Where-Object {
  $_.Name -eq 'AsTask' -and $_.GetParameters().Count -eq 1 -and
  $_.GetParameters()[0].ParameterType.Name -eq 'IAsyncOperation`1' })[0]
function Await($op, [Type]$type) {
  $task = $asTaskGeneric.MakeGenericMethod($type).Invoke($null, @($op))
  $task.Wait(-1) | Out-Null
  $task.Result
}
$engine = [Windows.Media.Ocr.OcrEngine]::TryCreateFromUserProfileLanguages()
if ($engine -eq $null) { [Console]::Out.WriteLine('VQOCR:NOLANG'); exit 0 }
)";

// Needs kOcrCommon in front of it for Await and $engine. The path comes from the environment and
// so needs no quoting. The markers are written after recognition: as errors stop the script, a
// picture that fails to open or decode leaves no text marker behind.
constexpr std::string_view kOcrPicture =
    R"($file = Await ([Windows.Storage.StorageFile]::GetFileFromPathAsync($env:VQ_OCR_PATH)) ([Windows.Storage.StorageFile])
$stream = Await ($file.OpenAsync([Windows.Storage.FileAccessMode]::Read)) ([Windows.Storage.Streams.IRandomAccessStream])
$decoder = Await ([Windows.Graphics.Imaging.BitmapDecoder]::CreateAsync($stream)) ([Windows.Graphics.Imaging.BitmapDecoder])
$bitmap = Await ($decoder.GetSoftwareBitmapAsync()) ([Windows.Graphics.Imaging.SoftwareBitmap])
$result = Await ($engine.RecognizeAsync($bitmap)) ([Windows.Media.Ocr.OcrResult])
$stream.Dispose()
[Console]::Out.WriteLine('VQOCR:LANG=' + $engine.RecognizerLanguage.LanguageTag)
[Console]::Out.WriteLine('VQOCR:TEXT')
foreach ($line in $result.Lines) { [Console]::Out.WriteLine($line.Text) }
)";

// Also needs kOcrCommon in front. Rendering a page is an action without a result, so it has its
// own wait beside Await. The page count is the smaller of the document's and the limit: 3 pages
// with a limit of 10 reads 3. Pages are rendered in memory one after the other, with an empty line
// after each. The text marker comes before the first page, so output cut short can still carry it.
constexpr std::string_view kOcrPdf =
    R"($null = [Windows.Data.Pdf.PdfDocument, Windows.Data.Pdf, ContentType = WindowsRuntime]
$null = [Windows.Data.Pdf.PdfPageRenderOptions, Windows.Data.Pdf, ContentType = WindowsRuntime]
$null = [Windows.Storage.Streams.InMemoryRandomAccessStream, Windows.Storage.Streams, ContentType = WindowsRuntime]
$asTaskAction = ([System.WindowsRuntimeSystemExtensions].GetMethods() | Where-Object {
  $_.Name -eq 'AsTask' -and $_.GetParameters().Count -eq 1 -and
  $_.GetParameters()[0].ParameterType.Name -eq 'IAsyncAction' })[0]
function AwaitAction($action) {
  $task = $asTaskAction.Invoke($null, @($action))
  $task.Wait(-1) | Out-Null
}
$file = Await ([Windows.Storage.StorageFile]::GetFileFromPathAsync($env:VQ_OCR_PATH)) ([Windows.Storage.StorageFile])
$doc = Await ([Windows.Data.Pdf.PdfDocument]::LoadFromFileAsync($file)) ([Windows.Data.Pdf.PdfDocument])
$n = [Math]::Min([int]$doc.PageCount, [int]$env:VQ_OCR_PAGES)
[Console]::Out.WriteLine('VQOCR:LANG=' + $engine.RecognizerLanguage.LanguageTag)
[Console]::Out.WriteLine('VQOCR:TEXT')
for ($i = 0; $i -lt $n; $i++) {
  $page = $doc.GetPage($i)
  $stream = New-Object Windows.Storage.Streams.InMemoryRandomAccessStream
  $options = New-Object Windows.Data.Pdf.PdfPageRenderOptions
  $options.DestinationWidth = 1700
  AwaitAction ($page.RenderToStreamAsync($stream, $options))
  $page.Dispose()
  $decoder = Await ([Windows.Graphics.Imaging.BitmapDecoder]::CreateAsync($stream)) ([Windows.Graphics.Imaging.BitmapDecoder])
  $bitmap = Await ($decoder.GetSoftwareBitmapAsync()) ([Windows.Graphics.Imaging.SoftwareBitmap])
  $result = Await ($engine.RecognizeAsync($bitmap)) ([Windows.Media.Ocr.OcrResult])
  foreach ($line in $result.Lines) { [Console]::Out.WriteLine($line.Text) }
  [Console]::Out.WriteLine('')
  $stream.Dispose()
}
)";

}  // namespace

std::string powerShellExe() {
    // An active seam can name another program; when it gives nothing, the normal path is used.
    if (auto seam = ActiveSeam(); seam && seam->powershell_exe) {
        if (auto exe = seam->powershell_exe()) return *exe;
    }
    // value_or covers an unset variable and the next test an empty one. The full path keeps a
    // different powershell.exe on the search path from being started.
    std::string root = Getenv("SystemRoot").value_or("");
    if (root.empty()) root = "C:\\Windows";
    return core::JoinPath({root, "System32", "WindowsPowerShell", "v1.0", "powershell.exe"});
}

// -STA gives the script a single-threaded apartment, which the Windows Forms dialogs of the
// pickers need. The background context carries no deadline, so a dialog may stay open as long as
// the user likes.
PSResult PowerShell(std::string_view script) {
    auto run = RunCommand(Command(powerShellExe(), {"-NoProfile", "-NonInteractive", "-STA",
                                                    "-Command", withPrefix(script)}),
                          core::Context::Background());
    return {core::TrimSpace(run.Out), run.Error};
}

PSResult PowerShellCtx(const core::Context& ctx, std::chrono::nanoseconds timeout,
                       std::string_view script) {
    auto [bound, cancel] = bounded(ctx, timeout);
    auto run = RunCommand(
        Command(powerShellExe(), {"-NoProfile", "-NonInteractive", "-Command", withPrefix(script)}),
        bound, kPipeGrace);
    // Read before cancel(), so that the answer is about the deadline and not about our own
    // cancelling. A passed deadline takes precedence over run.Error, which would tell only how the
    // stopped run ended.
    bool late = deadlineExceeded(bound);
    cancel();
    if (late) {
        return {core::TrimSpace(run.Out),
                core::Error::WithCause(
                    "PowerShell did not answer within " + core::FormatDuration(timeout),
                    core::ErrDeadlineExceeded())};
    }
    return {core::TrimSpace(run.Out), run.Error};
}

// Walks whole characters, not bytes, because PowerShell also accepts the typographic quotes as
// ends of a single-quoted literal, and those take three bytes each. For U+2019 len is 3: the three
// bytes are appended twice and i moves on by 3. Other characters are copied once, as they stand.
std::string psQuote(std::string_view s) {
    std::string out = "'";
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        char32_t r = core::DecodeRune(s, i, len);
        out.append(s.substr(i, len));
        if (r == U'\'' || r == U'\u2018' || r == U'\u2019' || r == U'\u201A' || r == U'\u201B') {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out += "'";
    return out;
}

core::Result<std::string> PickFolder(std::string_view title) {
    std::string script(kOwnerForm);
    script += "$d = New-Object System.Windows.Forms.FolderBrowserDialog\n";
    script += "$d.Description = " + psQuote(title) + "\n";
    script += "$d.ShowNewFolderButton = $true\n";
    script += "if ($d.ShowDialog($owner) -eq [System.Windows.Forms.DialogResult]::OK) {\n";
    script += "  [Console]::Out.Write($d.SelectedPath)\n}\n$owner.Close()\n";
    // PowerShell, not PowerShellCtx: the dialog needs -STA and has no deadline. On cancel the
    // script prints nothing, which arrives as an empty path without an error.
    auto r = PowerShell(script);
    if (r.Error) return core::Fail(*r.Error);
    return r.Out;
}

core::Result<std::string> PickFile(std::string_view title, std::string_view filter) {
    auto r = PowerShell(fileDialogScript(title, filter, false));
    if (r.Error) return core::Fail(*r.Error);
    return r.Out;
}

core::Result<std::vector<std::string>> PickFiles(std::string_view title, std::string_view filter) {
    auto r = PowerShell(fileDialogScript(title, filter, true));
    if (r.Error) return core::Fail(*r.Error);
    std::vector<std::string> paths;
    // "C:\a.pdf", a line feed and "C:\b.pdf" give two paths. The empty piece of a cancelled dialog
    // is dropped, so the list is then empty.
    for (const auto& piece : core::Split(r.Out, "\n")) {
        std::string path = core::TrimSpace(piece);
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

const core::Error& ErrOCRNoLanguage() {
    static const core::Error err = core::Error::New(
        "Windows has no text-recognition language installed. Add one in Settings \u203a Time & "
        "language \u203a Language & region");
    return err;
}

core::Result<OCRResult> OCR(const core::Context& ctx, std::string_view path,
                            std::chrono::nanoseconds timeout) {
    std::string script = std::string(kOcrCommon) + std::string(kOcrPicture);
    return runOCR(ctx, script, {"VQ_OCR_PATH=" + std::string(path)}, timeout,
                  "Windows could not read this image");
}

core::Result<OCRResult> OCRPDF(const core::Context& ctx, std::string_view path, int pages,
                               std::chrono::nanoseconds timeout) {
    std::string script = std::string(kOcrCommon) + std::string(kOcrPdf);
    // The script takes the limit as it is, so it is raised to at least 1 here: 0 or -3 becomes
    // VQ_OCR_PAGES=1, while 5 stays 5.
    return runOCR(ctx, script,
                  {"VQ_OCR_PATH=" + std::string(path),
                   core::Format("VQ_OCR_PAGES=%d", pages <= 0 ? 1 : pages)},
                  timeout, "Windows could not read this PDF");
}

// Judges a run in a fixed order: deadline, missing language, run error, missing text marker.
// failText is the message for a script that could not read its file; other failures keep their own
// error.
core::Result<OCRResult> runOCR(const core::Context& ctx, std::string_view script,
                               const std::vector<std::string>& env,
                               std::chrono::nanoseconds timeout, std::string_view failText) {
    auto [bound, cancel] = bounded(ctx, timeout);
    Cmd cmd =
        Command(powerShellExe(), {"-NoProfile", "-NonInteractive", "-Command", withPrefix(script)});
    cmd.Env = env;
    auto run = RunCommand(cmd, bound, kPipeGrace);
    bool late = deadlineExceeded(bound);
    cancel();
    // WriteLine ends lines with a carriage return and line feed, while ocrText expects a line feed
    // alone.
    std::string out = core::ReplaceAll(run.Out, "\r\n", "\n");
    auto failed = [&] { return core::Fail(core::Error::New(std::string(failText))); };

    // Comes first because a PDF run may already have printed the marker and some pages. That text
    // is dropped, so a caller does not take part of a document for the whole.
    if (late) {
        return core::Fail(
            core::Error::WithCause("reading the text took too long", core::ErrDeadlineExceeded()));
    }
    // The script ends with code 0 in this case, so run.Error does not show it. Tested later, it
    // would end as failText, because the text marker is missing as well.
    if (out.find("VQOCR:NOLANG") != std::string::npos) return core::Fail(ErrOCRNoLanguage());
    if (run.Error) {
        // A program that ran to its exit and wrote to standard error means the script itself
        // failed, so the caller's plain message replaces PowerShell's. Otherwise the run's own
        // error says more.
        if (run.Exited && !run.Err.empty()) return failed();
        return core::Fail(*run.Error);
    }
    auto result = ocrText(out);
    if (!result) return failed();
    return std::move(*result);
}

}  // namespace platform
