#include "platform/sysfolder.h"

#include "platform/win.h"

#include "platform/text.h"

namespace platform {

std::string SystemFolder() {
    wchar_t buf[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return FromWide(std::wstring_view(buf, n));
}

}  // namespace platform
