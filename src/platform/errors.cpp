/*
 * Builds error values from Windows codes, joining readable text with the number that callers test.
 * WinError looks the text up, and the other code-based helpers go through it, so the wording and
 * the fallback stay the same.
 */
#include "platform/errors.h"

#include "platform/win.h"

#include "core/text.h"
#include "platform/text.h"

namespace platform {

core::Error WinError(uint32_t code) {
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text itself and stores its address in buf,
    // hence the cast and the LocalFree. IGNORE_INSERTS leaves marks such as %1 alone, as no
    // arguments are passed.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) text = core::TrimSpace(FromWide(std::wstring_view(buf, n)));
    if (buf) LocalFree(buf);
    if (text.empty()) text = core::Format("Windows error %lu", static_cast<unsigned long>(code));
    return core::Error::Sys(std::move(text), code);
}

core::Error LastError() {
    return WinError(GetLastError());
}

core::Error FailedWith(std::string_view what, uint32_t code) {
    if (code == ERROR_SUCCESS) return core::Error::New(std::string(what));
    core::Error cause = WinError(code);
    return core::Error::WithCause(std::string(what) + ": " + cause.Message(), cause);
}

core::Error ErrInvalidText() {
    return WinError(ERROR_INVALID_PARAMETER);
}

const core::Error& ErrInvalidArgument() {
    static const core::Error err = core::Error::Sys("invalid argument", ERROR_INVALID_PARAMETER);
    return err;
}

}  // namespace platform
