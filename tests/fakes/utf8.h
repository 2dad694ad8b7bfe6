// UTF-8 and UTF-16 for the stand-in programs, which link nothing of the
// program's own code.
#pragma once

#include <windows.h>

#include <string>

inline std::string narrow(const std::wstring& w) {
    // Both conversion calls fail when given a length of zero, so an empty string returns early.
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    // The length was passed explicitly, so n counts the converted bytes with no terminator and the
    // string gets exactly its final size.
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

inline std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}
