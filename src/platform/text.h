// Text across the Windows boundary: UTF-8 inside the program, UTF-16 only in
// calls to Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The text as zero-terminated UTF-16 for a call; nothing when it holds a NUL
// character (it has no Windows form). Invalid UTF-8 becomes U+FFFD.
std::optional<std::wstring> u16(std::string_view text);

// A zero-terminated UTF-16 string handed back by Windows: read up to the zero
// unit or at most 32,769 units; unpaired surrogates become U+FFFD; a null
// pointer gives the empty text.
std::string utf16PtrToString(const wchar_t* p);

// UTF-16 units to UTF-8, up to the first zero unit.
std::string FromWide(std::wstring_view units);

constexpr size_t kMaxPtrStringUnits = 32769;

}  // namespace platform
