#include "platform/text.h"

#include "core/text.h"

namespace platform {

std::optional<std::wstring> u16(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len;
        char32_t r = core::DecodeRune(text, i, len);
        i += len;
        if (r < 0x10000) {
            out += static_cast<wchar_t>(r);
        } else {
            r -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (r >> 10));
            out += static_cast<wchar_t>(0xDC00 + (r & 0x3FF));
        }
    }
    return out;
}

std::string FromWide(std::wstring_view units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t u = static_cast<char16_t>(units[i]);
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
            char32_t lo = static_cast<char16_t>(units[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                core::AppendRune(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = core::kReplacementChar;
        core::AppendRune(out, u);
    }
    return out;
}

std::string utf16PtrToString(const wchar_t* p) {
    if (!p) return "";
    size_t n = 0;
    while (n < kMaxPtrStringUnits && p[n] != 0) ++n;
    return FromWide(std::wstring_view(p, n));
}

}  // namespace platform
