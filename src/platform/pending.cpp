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
// Returns the error by value, so one helper serves both shapes of failure below: wrapped in
// core::Fail where a Status or Result is returned, or placed straight in the Error field of a
// result struct.
core::Error na() {
    return ErrNotAvailable();
}
}  // namespace

core::Json ToJson(const Process& p) {
    return core::Json{{"pid", p.PID}, {"name", p.Name}, {"memK", p.MemK}};
}
// The text is not looked at. The return type has no room for an error, so a caller sees the same
// as for a list without processes.
std::vector<Process> ParseTasklist(std::string_view) {
    return {};
}
core::Json ToJson(const ProcInfo&) {
    return core::Json::object();
}
std::vector<ProcInfo> ProcessSnapshot() {
    return {};
}
core::Json ToJson(const VersionInfo&) {
    return core::Json::object();
}
VersionInfo FileVersion(std::string_view) {
    return {};
}
std::string ProcessCommandLine(uint32_t) {
    return {};
}
ProcIdentity ProcessIdentity(uint32_t) {
    return {};
}
core::Status TerminateChecked(uint32_t, std::string_view, core::Time) {
    return core::Fail(na());
}
core::Status KillProcessChecked(uint32_t, std::string_view, core::Time) {
    return core::Fail(na());
}
// Counts windows that were asked to close; no window is asked here, hence 0.
int CloseProcessWindows(const std::vector<uint32_t>&) {
    return 0;
}

// Fills in the program and its arguments and leaves the other fields at Cmd's defaults. Nothing is
// started, quoted or looked up at this point; args is taken by value so that it can be moved into
// the struct.
Cmd Command(std::string_view program, std::vector<std::string> args) {
    Cmd c;
    c.Program = std::string(program);
    c.Args = std::move(args);
    return c;
}
// The two flags are kept opposite: window = true gives NewConsole true and Hidden false, window =
// false the reverse. Both are written on each call, so a later call overrides an earlier one.
void ConsoleAttr(Cmd& cmd, bool window) {
    cmd.NewConsole = window;
    cmd.Hidden = !window;
}
std::wstring QuoteArg(std::wstring_view arg) {
    return std::wstring(arg);
}
std::wstring CommandLine(const Cmd&) {
    return {};
}
// The failure travels in the Error field, since CmdResult is returned plainly and not in a
// core::Result. A caller has to test Error before it uses the output.
CmdResult RunCommand(const Cmd&, const core::Context&, std::optional<std::chrono::milliseconds>) {
    CmdResult r;
    r.Error = na();
    return r;
}
core::Status StartCommand(const Cmd&) {
    return core::Fail(na());
}
std::optional<std::string> LookPath(std::string_view) {
    return std::nullopt;
}

// Built on the first call and kept until the program ends, so the returned reference stays valid
// and each call gives the same object.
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
// 0 is also what the Windows call returns when it fails. Button ids start at 1 (IDOK), so a caller
// that compares with a button takes this as no answer.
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
// The braces fill PSResult in the order of its fields: Out is empty, Error is set.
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
    // The three bytes are the UTF-8 form of U+203A, written as escapes so that the text does not
    // depend on the source file's encoding. A hex escape runs on through further hex digits, so
    // the space after each one also ends it.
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

// Nothing, rather than an empty text, so that a caller can tell a missing program from a path.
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
