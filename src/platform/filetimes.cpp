#include "platform/filetimes.h"

#include "platform/win.h"

#include "platform/errors.h"
#include "platform/fileinfo.h"
#include "platform/handle.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

core::Status SetModTime(std::string_view path, core::Time modified) {
    // The verbatim form: a name Windows would trim or read as a device is
    // the entry itself.
    auto wide = u16(VerbatimPath(path));
    if (!wide) return core::Fail(ErrInvalidText());
    // Backup semantics lets the handle open a folder too.
    Handle h(CreateFileW(wide->c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return core::Fail(LastError());
    const auto ticks = static_cast<uint64_t>(TimeToFiletime(modified));
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    if (!SetFileTime(h.get(), nullptr, nullptr, &ft)) return core::Fail(LastError());
    return core::Ok();
}

}  // namespace platform
