/*
 * Pulls single values out of Steam's text files by scanning for quoted keys, without parsing the
 * nesting of blocks. Both readers find a key and let one helper take the quoted value behind it,
 * then go on after that value. Values are returned as written, backslash escapes included. Text
 * that does not fit is skipped, so broken input yields fewer values, not an error. A separate
 * check decides whether a folder name may be used as an install folder.
 */
#include "modules/steamfiles.h"

#include <array>
#include <charconv>

namespace modules {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// At text[at]: one or more white-space characters, then a quoted value
// (non-empty when needEmpty is false). The value and the end of the match.
bool quotedAfterSpace(std::string_view text, size_t at, bool allowEmpty, std::string_view& value,
                      size_t& end) {
    size_t i = at;
    while (i < text.size() && isSpace(text[i])) ++i;
    // At least one space is required, so a key directly followed by a quote is no match.
    if (i == at || i >= text.size() || text[i] != '"') return false;
    size_t close = text.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    if (close == i + 1 && !allowEmpty) return false;
    value = text.substr(i + 1, close - i - 1);
    end = close + 1;
    return true;
}

}  // namespace

std::vector<std::string> steamLibraryPaths(std::string_view vdf) {
    static constexpr std::string_view key = "\"path\"";
    std::vector<std::string> out;
    size_t from = 0;
    while (true) {
        size_t at = vdf.find(key, from);
        if (at == std::string_view::npos) break;
        std::string_view value;
        size_t end = 0;
        if (quotedAfterSpace(vdf, at + key.size(), false, value, end)) {
            out.emplace_back(value);
            from = end;
        } else {
            // Without a usable value the search resumes just after the key's opening quote.
            from = at + 1;
        }
    }
    return out;
}

steamManifest steamReadManifest(std::string_view acf) {
    static constexpr std::array<std::string_view, 4> keys = {"appid", "name", "installdir",
                                                             "SizeOnDisk"};
    steamManifest m;
    size_t i = 0;
    while (i < acf.size()) {
        if (acf[i] != '"') {
            ++i;
            continue;
        }
        bool matched = false;
        for (size_t k = 0; k < keys.size() && !matched; ++k) {
            const auto key = keys[k];
            if (acf.substr(i + 1, key.size()) != key) continue;
            // The closing quote must follow at once, so "name" does not match a longer key such as
            // "name2".
            if (i + 1 + key.size() >= acf.size() || acf[i + 1 + key.size()] != '"') continue;
            std::string_view value;
            size_t end = 0;
            // The 2 covers the key's own quotes: for "name" at 0 the search for its value starts
            // at 6. An empty value is accepted here, and when a key occurs again the later value
            // replaces the earlier one.
            if (!quotedAfterSpace(acf, i + key.size() + 2, true, value, end)) continue;
            matched = true;
            switch (k) {
                case 0:
                    m.AppID = std::string(value);
                    break;
                case 1:
                    m.Name = std::string(value);
                    break;
                case 2:
                    m.InstallDir = std::string(value);
                    break;
                default: {
                    int64_t n = 0;
                    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
                    // An overflowing, negative or non-numeric size leaves Size unchanged. Digits
                    // followed by other text count up to that text: "12x" gives 12.
                    if (ec == std::errc() && p != value.data() && value[0] != '-') m.Size = n;
                }
            }
            i = end;
        }
        if (!matched) ++i;
    }
    return m;
}

bool steamInstallDirOK(std::string_view dir) {
    // Separators and colons are refused so that the name can only mean one folder directly below
    // its parent.
    if (dir.empty() || dir.find_first_of("\\/:") != std::string_view::npos) return false;
    // Windows drops trailing dots and spaces: "..", "." and " . " all name
    // steamapps\common itself or the folder above it.
    size_t kept = dir.find_last_not_of(". ");
    return kept != std::string_view::npos;
}

}  // namespace modules
