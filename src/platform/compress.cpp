#include "platform/compress.h"

#include "platform/win.h"

#include <cstring>
#include <string>

#include "core/text.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr DWORD kSetExternalBacking = 0x9030C;
constexpr DWORD kDeleteExternalBacking = 0x90310;
constexpr uint32_t kErrorLockViolation = 33;
constexpr uint32_t kErrorNotExternallyBacked = 342;
constexpr uint32_t kErrorCompressionNotBeneficial = 344;

// WOF_EXTERNAL_INFO followed by FILE_PROVIDER_EXTERNAL_INFO_V1.
struct wofInfo {
    uint32_t WofVersion = 1;
    uint32_t WofProvider = 2;  // WOF_PROVIDER_FILE
    uint32_t FileVersion = 1;
    uint32_t Algorithm = 0;
    uint32_t Flags = 0;
};
static_assert(sizeof(wofInfo) == 20);

core::Status control(std::string_view path, bool write, DWORD code, void* in, DWORD inSize) {
    auto handle = openForWof(path, write);
    if (!handle) return core::Fail(handle.error());
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(*handle, code, in, inSize, nullptr, 0, &returned, nullptr);
    core::Error failure = ok ? core::Error::New("") : LastError();
    closeWofHandle(*handle);
    if (!ok) return core::Fail(mapErr(failure));
    return core::Ok();
}

core::Status setBacking(std::string_view path, bool write, int algorithm) {
    wofInfo info;
    info.Algorithm = static_cast<uint32_t>(algorithm);
    return control(path, write, kSetExternalBacking, &info, sizeof(info));
}

// One argument quoted the way Windows programs split their command line.
std::wstring quoteArg(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"')
            out.append(slashes * 2 + 1, L'\\');
        else
            out.append(slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

struct runOutcome {
    bool started = false;
    core::Error startErr = core::Error::New("");
    DWORD exitCode = 0;
    std::string output;
};

// Runs a command line hidden, waits, and collects its standard output and
// standard error together.
runOutcome runHidden(const std::wstring& exe, std::wstring cmdline) {
    runOutcome out;
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
        out.startErr = LastError();
        return out;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = nullptr;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(exe.c_str(), cmdline.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi);
    if (!ok) out.startErr = LastError();
    CloseHandle(writeEnd);
    if (ok) {
        out.started = true;
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buf, sizeof(buf), &n, nullptr) && n > 0) out.output.append(buf, n);
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &out.exitCode);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(readEnd);
    return out;
}

}  // namespace

core::Result<void*> openForWof(std::string_view path, bool write) {
    auto wpath = u16(LongPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    DWORD access = write ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    HANDLE h = CreateFileW(wpath->c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(mapErr(LastError()));
    return static_cast<void*>(h);
}

void closeWofHandle(void* handle) {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(static_cast<HANDLE>(handle));
}

core::Error mapErr(const core::Error& err) {
    switch (err.SysCode()) {
        case kErrorAccessDenied:
            return ErrAccessDenied();
        case kErrorSharingViolation:
        case kErrorLockViolation:
            return ErrInUse();
        case kErrorNotExternallyBacked:
            return ErrNotCompressed();
        case kErrorCompressionNotBeneficial:
            return ErrNotBeneficial();
        default:
            return err;
    }
}

std::string_view compactAlgorithmName(int algorithm) {
    switch (algorithm) {
        case kWofXpress4K:
            return "xpress4k";
        case kWofLZX:
            return "lzx";
        case kWofXpress8K:
            return "xpress8k";
        case kWofXpress16K:
            return "xpress16k";
        default:
            return "";
    }
}

core::Status compactExe(std::string_view path, int algorithm) {
    auto wpath = u16(path);
    if (!wpath) return core::Fail(ErrInvalidText());
    auto exeArg = u16("/exe:" + std::string(compactAlgorithmName(algorithm)));
    // The program by its full path in the system folder: a bare name would
    // also be looked for in this program's folder and the current folder.
    wchar_t sysDir[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(sysDir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return core::Fail(core::Error::WithCause("compact.exe: no system folder", LastError()));
    }
    std::wstring exe = std::wstring(sysDir, n) + L"\\compact.exe";
    std::wstring cmdline =
        quoteArg(exe) + L" /c " + quoteArg(*exeArg) + L" /i /q " + quoteArg(*wpath);
    runOutcome run = runHidden(exe, std::move(cmdline));
    if (run.started && run.exitCode == 0) return core::Ok();
    std::string cause =
        run.started ? core::Format("exit status %lu", static_cast<unsigned long>(run.exitCode))
                    : "exec: \"compact.exe\": " + run.startErr.Message();
    std::string text =
        core::Format("compact.exe: %s %s", cause.c_str(), core::TrimSpace(run.output).c_str());
    if (!run.started) return core::Fail(core::Error::WithCause(std::move(text), run.startErr));
    return core::Fail(std::move(text));
}

core::Status WofCompress(std::string_view path, int algorithm) {
    auto st = setBacking(path, false, algorithm);
    if (!st && st.error().Is(ErrAccessDenied())) st = setBacking(path, true, algorithm);
    if (!st && st.error().Is(ErrAccessDenied())) return compactExe(path, algorithm);
    return st;
}

core::Status WofDecompress(std::string_view path) {
    return control(path, true, kDeleteExternalBacking, nullptr, 0);
}

}  // namespace platform
