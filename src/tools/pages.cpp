// The texts of the tools: page lists as people write them, and sizes as file
// names and notes show them.
#include <charconv>
#include <limits>

#include "core/text.h"
#include "tools/tools.h"

namespace tools {

namespace {

// At most this many pages in one list, repeats counted.
constexpr size_t kMaxListed = 100000;
// Characters of the page text a file name keeps.
constexpr size_t kSuffixChars = 40;

constexpr const char* kNoPages = "type the pages you want, for example 1-3, 5";
constexpr const char* kBadPages =
    "the pages are not written correctly. Use numbers and ranges, for example 1-3, 5";

// Trimmed, lower case, dashes and " to " as "-", ";" as ",".
std::string normalised(std::string_view text) {
    std::string t = core::ToLower(core::TrimSpace(text));
    for (std::string_view dash : {"\u2013", "\u2014", " to "}) t = core::ReplaceAll(t, dash, "-");
    return core::ReplaceAll(t, ";", ",");
}

std::string withoutSpaces(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != ' ' && c != '\t') out += c;
    }
    return out;
}

// A page number of digits only; a number too large for any PDF reads as
// the largest, which no page count reaches.
std::optional<int64_t> pageNumber(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<int64_t>::max();
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// One piece of the list as its first and last page.
core::Result<std::pair<int64_t, int64_t>> rangeOf(std::string_view piece, int64_t total) {
    const size_t dash = piece.find('-');
    std::string first(piece), last(piece);
    if (dash != std::string_view::npos) {
        first = dash == 0 ? "1" : std::string(piece.substr(0, dash));
        last =
            dash + 1 == piece.size() ? std::to_string(total) : std::string(piece.substr(dash + 1));
    }
    auto a = pageNumber(first), b = pageNumber(last);
    if (!a || !b || *a < 1 || *b < *a) return core::Fail(kBadPages);
    if (*b > total) return core::Fail("this PDF has only " + core::Plural(total, "page"));
    return std::pair{*a, *b};
}

}  // namespace

core::Result<std::vector<int64_t>> parsePages(std::string_view text, int64_t total) {
    const std::string t = normalised(text);
    if (t.empty()) return core::Fail(kNoPages);
    std::vector<int64_t> pages;
    for (const std::string& raw : core::Split(t, ",")) {
        const std::string piece = withoutSpaces(raw);
        if (piece.empty()) continue;
        auto range = rangeOf(piece, total);
        if (!range) return core::Fail(range.error());
        if (static_cast<uint64_t>(range->second - range->first) >= kMaxListed - pages.size()) {
            return core::Fail(kBadPages);
        }
        for (int64_t p = range->first; p <= range->second; ++p) pages.push_back(p - 1);
    }
    if (pages.empty()) return core::Fail(kBadPages);
    return pages;
}

std::string pagesSuffix(std::string_view text) {
    const std::string t = normalised(text);
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < t.size() && chars < kSuffixChars; ++chars) {
        size_t len = 0;
        core::DecodeRune(t, i, len);
        const char c = t[i];
        if (len == 1 && ((c >= '0' && c <= '9') || c == '-' || c == ',')) out += c;
        i += len;
    }
    return out;
}

std::string kbText(int64_t n) {
    if (n < 1048576) return std::to_string((n + 1023) / 1024) + " KB";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(n) / 1048576.0,
                           std::chars_format::fixed, 1);
    return std::string(buf, r.ptr) + " MB";
}

}  // namespace tools
