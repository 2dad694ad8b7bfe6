#include "platform/compress.h"

#include "platform/win.h"

#include <cstring>
#include <string>

#include "core/text.h"
#include "platform/command.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/seam.h"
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
    std::string exe = SystemProgram("compact.exe");
    Cmd cmd = Command(exe, {"/c", "/exe:" + std::string(compactAlgorithmName(algorithm)), "/i",
                            "/q", std::string(path)});
    cmd.MergeStderr = true;
    CmdResult run = RunCommand(cmd, core::Context::Background());
    if (!run.Error) return core::Ok();
    std::string text = core::Format("compact.exe: %s %s", run.Error->Message().c_str(),
                                    core::TrimSpace(run.Out).c_str());
    return core::Fail(core::Error::WithCause(std::move(text), *run.Error));
}

core::Status WofCompress(std::string_view path, int algorithm) {
    if (auto seam = ActiveSeam(); seam && seam->wof) {
        if (auto faked = seam->wof(path, algorithm, false)) return *faked;
    }
    auto st = setBacking(path, false, algorithm);
    if (!st && st.error().Is(ErrAccessDenied())) st = setBacking(path, true, algorithm);
    if (!st && st.error().Is(ErrAccessDenied())) return compactExe(path, algorithm);
    return st;
}

core::Status WofDecompress(std::string_view path) {
    if (auto seam = ActiveSeam(); seam && seam->wof) {
        if (auto faked = seam->wof(path, 0, true)) return *faked;
    }
    return control(path, true, kDeleteExternalBacking, nullptr, 0);
}

}  // namespace platform
