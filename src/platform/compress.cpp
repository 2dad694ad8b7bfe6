#include "platform/compress.h"

#include "platform/win.h"

#include <cstring>
#include <string>

#include "core/text.h"
#include "platform/command.h"
#include "platform/errors.h"
#include "platform/filefacts.h"
#include "platform/handle.h"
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

// Opens path for the controls without following a link there. A file the
// overlay filter already keeps (a data-only reparse point) is opened once
// more the ordinary way, so that the filter sees the controls; either way
// the handle must be the regular file that lies at path.
core::Result<HANDLE> openChecked(std::string_view path, DWORD access, DWORD share) {
    auto wpath = u16(VerbatimPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    auto open = [&](DWORD flags) {
        return Handle(CreateFileW(wpath->c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | flags, nullptr));
    };
    Handle h = open(FILE_FLAG_OPEN_REPARSE_POINT);
    if (!h) return core::Fail(mapErr(LastError()));
    auto facts = HandleFacts(h.get(), path);
    if (!facts) return core::Fail(facts.error());
    if (HasReparseAttr(&*facts) && !IsReparse(&*facts)) {
        h.reset();
        h = open(0);
        if (!h) return core::Fail(mapErr(LastError()));
    }
    if (!CheckRegularFile(h.get(), path)) return core::Fail(ErrNotListedFile());
    return static_cast<HANDLE>(h.release());
}

core::Status control(HANDLE h, DWORD code, void* in, DWORD inSize) {
    DWORD returned = 0;
    if (!DeviceIoControl(h, code, in, inSize, nullptr, 0, &returned, nullptr)) {
        return core::Fail(mapErr(LastError()));
    }
    return core::Ok();
}

core::Status setBacking(std::string_view path, bool write, int algorithm) {
    auto h = openForWof(path, write);
    if (!h) return core::Fail(h.error());
    Handle owned(*h);
    wofInfo info;
    info.Algorithm = static_cast<uint32_t>(algorithm);
    return control(static_cast<HANDLE>(owned.get()), kSetExternalBacking, &info, sizeof(info));
}

// The compact program gets the path: a pin held meanwhile, checked like any
// handle here and without delete sharing, keeps that path on the file that
// was checked (nothing can rename, remove or replace it).
core::Status compactPinned(std::string_view path, int algorithm) {
    auto pin = openChecked(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!pin) return core::Fail(pin.error());
    Handle held(*pin);
    return compactExe(path, algorithm);
}

}  // namespace

core::Result<void*> openForWof(std::string_view path, bool write) {
    DWORD access = write ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    auto h = openChecked(path, access, FILE_SHARE_READ);
    if (!h) return core::Fail(h.error());
    return static_cast<void*>(*h);
}

void closeWofHandle(void* handle) {
    Handle(handle).reset();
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

namespace {

// The answer of the seam for a file that passed the check, if it stands in.
std::optional<core::Status> fakedWof(std::string_view path, int algorithm, bool decompress) {
    auto seam = ActiveSeam();
    if (!seam || !seam->wof) return std::nullopt;
    auto h = openForWof(path, false);
    if (!h) return core::Status(core::Fail(h.error()));
    closeWofHandle(*h);
    return seam->wof(path, algorithm, decompress);
}

}  // namespace

core::Status WofCompress(std::string_view path, int algorithm) {
    if (auto faked = fakedWof(path, algorithm, false)) return *faked;
    auto st = setBacking(path, false, algorithm);
    if (!st && st.error().Is(ErrAccessDenied())) st = setBacking(path, true, algorithm);
    if (!st && st.error().Is(ErrAccessDenied())) return compactPinned(path, algorithm);
    return st;
}

core::Status WofDecompress(std::string_view path) {
    if (auto faked = fakedWof(path, 0, true)) return *faked;
    auto h = openForWof(path, true);
    if (!h) return core::Fail(h.error());
    Handle owned(*h);
    return control(static_cast<HANDLE>(owned.get()), kDeleteExternalBacking, nullptr, 0);
}

}  // namespace platform
