// Bodies not written yet: each answers "not available in this build".
#include "core/text.h"
#include "platform/command.h"
#include "platform/powershell.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "platform/winget.h"

namespace platform {

namespace {
core::Error na() {
    return ErrNotAvailable();
}
}  // namespace

const core::Error& errShellExecFail() {
    static const core::Error e = core::Error::New("ShellExecute failed");
    return e;
}
void AllowAnyForeground() {}
core::Status ShellExecute(std::string_view, std::string_view, std::string_view, std::string_view,
                          int) {
    return core::Fail(na());
}
core::Status OpenURL(std::string_view) {
    return core::Fail(na());
}
core::Status RunSelfElevated(std::string_view) {
    return core::Fail(na());
}
core::Status RelaunchElevated() {
    return core::Fail(na());
}
core::Result<uint32_t> ShellExecuteWait(const core::Context&, std::string_view, std::string_view,
                                        std::string_view, std::string_view) {
    return core::Fail(na());
}
core::Status Launch(std::string_view, const std::vector<std::string>&) {
    return core::Fail(na());
}
core::Status LaunchUnelevated(std::string_view) {
    return core::Fail(na());
}
core::Status Reveal(std::string_view) {
    return core::Fail(na());
}
core::Status OpenFolder(std::string_view) {
    return core::Fail(na());
}
int MessageBox(std::string_view, std::string_view, unsigned) {
    return 0;
}
core::Status RemoveRestorePoint(uint32_t) {
    return core::Fail(na());
}
core::Status DeleteAtReboot(std::string_view) {
    return core::Fail(na());
}

std::string powerShellExe() {
    return {};
}
PSResult PowerShell(std::string_view) {
    return {"", na()};
}
PSResult PowerShellCtx(const core::Context&, std::chrono::nanoseconds, std::string_view) {
    return {"", na()};
}
std::string psQuote(std::string_view s) {
    return "'" + std::string(s) + "'";
}
core::Result<std::string> PickFolder(std::string_view) {
    return core::Fail(na());
}
core::Result<std::string> PickFile(std::string_view, std::string_view) {
    return core::Fail(na());
}
core::Result<std::vector<std::string>> PickFiles(std::string_view, std::string_view) {
    return core::Fail(na());
}
const core::Error& ErrOCRNoLanguage() {
    static const core::Error e = core::Error::New(
        "Windows has no text-recognition language installed. Add one in Settings \xe2\x80\xba "
        "Time & language \xe2\x80\xba Language & region");
    return e;
}
core::Result<OCRResult> OCR(const core::Context&, std::string_view, std::chrono::nanoseconds) {
    return core::Fail(na());
}
core::Result<OCRResult> OCRPDF(const core::Context&, std::string_view, int,
                               std::chrono::nanoseconds) {
    return core::Fail(na());
}
core::Result<OCRResult> runOCR(const core::Context&, std::string_view,
                               const std::vector<std::string>&, std::chrono::nanoseconds,
                               std::string_view) {
    return core::Fail(na());
}

std::optional<std::string> WingetPath() {
    return std::nullopt;
}
WingetResult WingetList(const core::Context&) {
    return {"", na()};
}
WingetResult WingetUpgrade(const core::Context&, std::string_view) {
    return {"", na()};
}
WingetResult wingetCmd(const core::Context&, std::string_view, const std::vector<std::string>&) {
    return {"", na()};
}

}  // namespace platform
