/*
 * Puts Windows shell calls behind plain text arguments and core::Status results. Text handed
 * directly to Windows here passes through u16 first, and a failed conversion ends the call before
 * the system is reached. Where the seam has a matching member it is asked first, and an empty
 * answer falls through to Windows. OpenURL and the elevation helpers all end in ShellExecute,
 * while LaunchUnelevated goes through Launch; only ShellExecuteWait follows the program it starts.
 */
#include "platform/shell.h"

#include "platform/win.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#undef ShellExecute  // shellapi.h defines it again

#include "core/text.h"
#include "core/winpath.h"
#include "platform/binding.h"
#include "platform/command.h"
#include "platform/errors.h"
#include "platform/fileinfo.h"
#include "platform/handle.h"
#include "platform/lifetime.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

// Text for an optional Windows string: nothing when empty.
const wchar_t* orNull(const std::wstring& s) {
    // The pointer leads into s, so callers keep the converted string in a named local until the
    // Windows call returns.
    return s.empty() ? nullptr : s.c_str();
}

// COM for the calling thread while the object lives; a thread that already
// has another apartment keeps it.
class comScope {
  public:
    // S_FALSE (COM already set up here in the same mode) counts as success and needs its own
    // CoUninitialize; RPC_E_CHANGED_MODE does not, so the destructor then leaves COM alone.
    comScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~comScope() {
        if (ok_) CoUninitialize();
    }

  private:
    bool ok_;
};

core::Error hresultError(const char* what, HRESULT hr) {
    core::Error cause = WinError(static_cast<uint32_t>(hr));
    return core::Error::WithCause(core::Format("%s: %s", what, cause.Message().c_str()), cause);
}

std::optional<core::Status> seamShow(std::string_view kind, std::string_view path) {
    // The local seam holds a reference, so replacing the installed one meanwhile cannot destroy
    // the function being run.
    if (auto seam = ActiveSeam(); seam && seam->shell_show) return seam->shell_show(kind, path);
    return std::nullopt;
}

}  // namespace

const core::Error& errShellExecFail() {
    static const core::Error err = core::Error::New("ShellExecute failed");
    return err;
}

void AllowAnyForeground() {
    AllowSetForegroundWindow(ASFW_ANY);
}

core::Status ShellExecute(std::string_view verb, std::string_view file, std::string_view params,
                          std::string_view dir, int show) {
    intptr_t r = 0;
    if (auto seam = ActiveSeam(); seam && seam->shell_execute) {
        if (auto fake = seam->shell_execute(verb, file, params, dir, show)) r = *fake;
    }
    if (r == 0) {
        auto wverb = u16(verb), wfile = u16(file), wparams = u16(params), wdir = u16(dir);
        if (!wverb || !wfile || !wparams || !wdir) return core::Fail(ErrInvalidText());
        r = reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, orNull(*wverb), wfile->c_str(),
                                                     orNull(*wparams), orNull(*wdir), show));
    }
    // The value is a status number, not a real handle: 33 is success, 32 fails, and 2 gives
    // "ShellExecute failed (code 2)".
    if (r > 32) return core::Ok();
    return core::Fail(core::Error::WithCause(
        core::Format("%s (code %d)", errShellExecFail().Message().c_str(), static_cast<int>(r)),
        errShellExecFail()));
}

core::Status OpenURL(std::string_view target) {
    return ShellExecute("open", target, "", "", SW_SHOWNORMAL);
}

core::Status RunSelfElevated(std::string_view args) {
    std::string exe = ExePath();
    // The runas verb raises the prompt. Declining it comes back as a failed ShellExecute, without
    // the separate cancelled text of ShellExecuteWait.
    return ShellExecute("runas", exe, args, core::DirName(exe), SW_SHOWNORMAL);
}

core::Status RelaunchElevated() {
    return RunSelfElevated(
        core::Format("--elevated --after=%lld", static_cast<long long>(CurrentPid())));
}

core::Result<uint32_t> ShellExecuteWait(const core::Context& ctx, std::string_view verb,
                                        std::string_view file, std::string_view params,
                                        std::string_view dir) {
    auto wverb = u16(verb), wfile = u16(file), wparams = u16(params), wdir = u16(dir);
    if (!wverb || !wfile || !wparams || !wdir) return core::Fail(ErrInvalidText());
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOCLOSEPROCESS makes the shell return the process handle the wait below needs; NOASYNC makes
    // it finish the launch before returning, since this thread may run no message loop.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.nShow = SW_SHOWNORMAL;
    info.lpFile = wfile->c_str();
    info.lpVerb = orNull(*wverb);
    info.lpParameters = orNull(*wparams);
    info.lpDirectory = orNull(*wdir);
    std::optional<uint32_t> failure;
    if (auto seam = ActiveSeam(); seam && seam->shell_execute_ex_error) {
        failure = seam->shell_execute_ex_error(verb, file);
    }
    if (!failure && !ShellExecuteExW(&info)) failure = GetLastError();
    if (failure) {
        // A declined prompt (1223) gets its own message, so it can be told from a failed start;
        // other codes name the file.
        if (*failure == ERROR_CANCELLED) {
            return core::Fail(
                core::Error::Sys("cancelled at the Windows permission prompt", ERROR_CANCELLED));
        }
        return core::Fail(FailedWith("could not start " + std::string(file), *failure));
    }
    // Handed to a program that was already running: nothing to wait for.
    Handle process(info.hProcess);
    if (!process) return 0u;
    // A finished process ends the wait at once; the 500 ms slice only bounds how long an ended ctx
    // goes unnoticed. ctx is checked only after a time-out, so a program that ends first still
    // yields its exit code.
    while (WaitForSingleObject(process.get(), 500) == WAIT_TIMEOUT) {
        if (auto err = ctx.Err()) return core::Fail(*err);
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return core::Fail(LastError());
    return static_cast<uint32_t>(code);
}

core::Status Launch(std::string_view program, const std::vector<std::string>& args) {
    Cmd cmd = Command(program, args);
    cmd.Hidden = false;  // the program chooses its own window
    return StartCommand(cmd);
}

core::Status LaunchUnelevated(std::string_view exe) {
    // Explorer runs with the shell's ordinary rights, so what it starts does.
    return Launch(core::JoinPath(WinDir(), "explorer.exe"), {std::string(exe)});
}

core::Status Reveal(std::string_view path) {
    if (auto fake = seamShow("reveal", path)) return *fake;
    auto wpath = u16(path);
    if (!wpath) return core::Fail(ErrInvalidText());
    comScope com;
    // The path goes to the shell as an item, never into a command line.
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(wpath->c_str());
    if (!item) return core::Fail(core::Error::New("path not found"));
    // With a count of 0 the list names the item itself: the shell opens its parent and selects it.
    // The list is freed before hr is tested, so both outcomes release it.
    HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ILFree(item);
    if (FAILED(hr)) return core::Fail(hresultError("could not show the item in Explorer", hr));
    return core::Ok();
}

core::Status OpenFolder(std::string_view path) {
    auto info = Lstat(path);
    // A link is refused even if it leads to a folder. This check precedes the seam, so a test's
    // answer is used only for a path that Lstat reports as a folder.
    if (!info || !info->IsDir || info->IsSymlink) return core::Fail("not a folder");
    if (auto fake = seamShow("folder", path)) return *fake;
    auto wpath = u16(path);
    if (!wpath) return core::Fail(ErrInvalidText());
    comScope com;
    // Opened with the folder handler and no parameters: a file swapped in
    // meanwhile is still not run, and no text of the path is a switch.
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof(sei);
    // CLASSNAME makes the shell use lpClass instead of choosing a handler from the path; NO_UI
    // suppresses its own error box, so the failure is left to the caller.
    sei.fMask = SEE_MASK_CLASSNAME | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    sei.lpVerb = L"open";
    sei.lpFile = wpath->c_str();
    sei.lpClass = L"folder";
    sei.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&sei)) {
        return core::Fail(FailedWith("could not open the folder in Explorer", GetLastError()));
    }
    return core::Ok();
}

int MessageBox(std::string_view title, std::string_view text, unsigned flags) {
    if (auto seam = ActiveSeam(); seam && seam->message_box) {
        if (auto id = seam->message_box(title, text, flags)) return *id;
    }
    auto wtitle = u16(title), wtext = u16(text);
    // 0 is no button's id, so text that cannot be converted does not read as a Yes.
    if (!wtitle || !wtext) return 0;
    return MessageBoxW(nullptr, wtext->c_str(), wtitle->c_str(),
                       flags | MB_SETFOREGROUND | MB_TOPMOST);
}

core::Status RemoveRestorePoint(uint32_t seq) {
    uint32_t code = 0;
    if (auto seam = ActiveSeam(); seam && seam->remove_restore_point) {
        if (auto fake = seam->remove_restore_point(seq)) {
            code = *fake;
            return code == 0 ? core::Ok() : core::Status(core::Fail(WinError(code)));
        }
    }
    // Static, so the lookup made by the first call to get this far is reused by later ones.
    static Proc remove(Srclient(), "SRRemoveRestorePoint");
    auto fn = remove.As<DWORD(WINAPI*)(DWORD)>();
    if (!fn) {
        return core::Fail(
            core::Error::WithCause("failed to find SRRemoveRestorePoint procedure in srclient.dll",
                                   WinError(ERROR_PROC_NOT_FOUND)));
    }
    code = fn(seq);
    if (code != 0) return core::Fail(WinError(code));
    return core::Ok();
}

core::Status DeleteAtReboot(std::string_view path) {
    auto wpath = u16(path);
    if (!wpath) return core::Fail(ErrInvalidText());
    // A null new name with the delay flag registers a deletion: the file stays until the restart,
    // and success means only that the request was recorded. Windows requires administrator rights
    // for this.
    if (!MoveFileExW(wpath->c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        return core::Fail(LastError());
    }
    return core::Ok();
}

}  // namespace platform
