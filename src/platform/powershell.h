// Windows PowerShell: the runner with and without a time-out, the quoting of
// every text put into a script, the file and folder pickers, and text
// recognition through the Windows Runtime engine.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace platform {

// %SystemRoot% (else C:\Windows)\System32\WindowsPowerShell\v1.0\powershell.exe.
std::string powerShellExe();

// Runs script hidden without a time limit; the trimmed standard output and
// the run error (standard error only inside the exit error).
struct PSResult {
    std::string Out;
    std::optional<core::Error> Error;
};
PSResult PowerShell(std::string_view script);

// As PowerShell, bound to ctx and, when timeout > 0, to that deadline; on the
// deadline "PowerShell did not answer within <timeout>" with the output so far.
PSResult PowerShellCtx(const core::Context& ctx, std::chrono::nanoseconds timeout,
                       std::string_view script);

// s as a PowerShell single-quoted literal ('it''s'); typographic single
// quotes are doubled too.
std::string psQuote(std::string_view s);

// The pickers wait for the user without a time limit. A cancelled dialog
// gives "" (or an empty list) and no error.
core::Result<std::string> PickFolder(std::string_view title);
// filter: "PDF files (*.pdf)|*.pdf", label and pattern pairs.
core::Result<std::string> PickFile(std::string_view title, std::string_view filter);
core::Result<std::vector<std::string>> PickFiles(std::string_view title, std::string_view filter);

// "Windows has no text-recognition language installed. ...".
const core::Error& ErrOCRNoLanguage();

struct OCRResult {
    std::string Text;
    std::string Lang;  // BCP 47 tag of the engine's language; "" when not told
};

// Text of a picture.
core::Result<OCRResult> OCR(const core::Context& ctx, std::string_view path,
                            std::chrono::nanoseconds timeout);
// Text of the first pages of a PDF (pages <= 0 reads one).
core::Result<OCRResult> OCRPDF(const core::Context& ctx, std::string_view path, int pages,
                               std::chrono::nanoseconds timeout);
// The text and language in a recognition script's output (line breaks as
// "\n"): the text after the first "VQOCR:TEXT" line (or marker), trimmed,
// and the tag after "VQOCR:LANG=" up to the line's end, trimmed. Nothing when
// the text marker is missing.
std::optional<OCRResult> ocrText(std::string_view out);
// Runs a recognition script and reads its marker protocol.
core::Result<OCRResult> runOCR(const core::Context& ctx, std::string_view script,
                               const std::vector<std::string>& env,
                               std::chrono::nanoseconds timeout, std::string_view failText);

}  // namespace platform
