#include "platform/filetimes.h"

#include "platform/win.h"

#include "platform/errors.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace platform {

namespace {

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

FILETIME toFiletime(core::Time t) {
    const int64_t ticks = core::UnixNanos(t) / 100 + kUnixEpochTicks;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return ft;
}

}  // namespace

core::Status SetModTime(std::string_view path, core::Time modified) {
    auto wide = u16(path);
    if (!wide) return core::Fail(ErrInvalidText());
    // Backup semantics lets the handle open a folder too.
    Handle h(CreateFileW(wide->c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return core::Fail(LastError());
    FILETIME ft = toFiletime(modified);
    if (!SetFileTime(h.get(), nullptr, nullptr, &ft)) return core::Fail(LastError());
    return core::Ok();
}

}  // namespace platform
