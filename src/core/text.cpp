/*
 * Reads UTF-8 text one code point at a time and builds case mapping, comparison and quoting on top
 * of that, next to plain byte-wise splitting and number formatting. The decoding loops share one
 * pattern: DecodeRune reads at an index, the result is used, and the index moves on by the length
 * it set, which is at least 1, so broken input cannot stall a loop. A broken byte comes back as
 * U+FFFD with length 1, and each caller chooses to replace, keep, escape or reject it. Case and
 * letter lookups are binary searches in constant tables, so no function changes shared state.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdio>

#include "core/error.h"

namespace core {

// The caller must keep i below s.size(), since the first byte is read without a check. For E2 82
// AC the lead byte leaves 2, the next gives 2 * 64 + 2 = 130, and the last gives 130 * 64 + 44 =
// 0x20AC with len 3.
char32_t DecodeRune(std::string_view s, size_t i, size_t& len) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const size_t n = s.size() - i;
    unsigned char c = b(0);
    // Set before any check, so every failing return below consumes just the one byte and decoding
    // resumes at the next.
    len = 1;
    if (c < 0x80) return c;
    size_t need;
    char32_t r;
    char32_t min;
    // C0 and C1 are left out because they could only begin an overlong form of an ASCII character;
    // F5 and above would pass U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1, r = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2, r = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3, r = c & 0x07, min = 0x10000;
    } else {
        return kReplacementChar;
    }
    // n counts the lead byte too, so a sequence of need + 1 bytes requires n > need. This keeps
    // b(k) inside s when the text is cut off mid-character.
    if (n <= need) return kReplacementChar;
    for (size_t k = 1; k <= need; ++k) {
        if ((b(k) & 0xC0) != 0x80) return kReplacementChar;
        r = (r << 6) | (b(k) & 0x3F);
    }
    // Well-formed bytes can still spell a forbidden value: E0 80 80 gives 0, below the three-byte
    // minimum 0x800, and ED A0 80 gives the surrogate 0xD800.
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kReplacementChar;
    len = need + 1;
    return r;
}

void AppendRune(std::string& out, char32_t r) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so they are swapped for U+FFFD
    // first; what is appended is therefore always valid UTF-8.
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

namespace {
// A byte that decoded as U+FFFD with length 1 is invalid unless it really
// was the three-byte encoding of U+FFFD (which has length 3).
bool IsInvalidAt(std::string_view s, size_t i, char32_t r, size_t len) {
    return r == kReplacementChar && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
}
}  // namespace

bool ValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t len;
        char32_t r = DecodeRune(s, i, len);
        if (IsInvalidAt(s, i, r, len)) return false;
        i += len;
    }
    return true;
}

// Each broken byte gets its own U+FFFD, so one byte can grow to three. The reserve is only a first
// guess, and the string grows further when there are many.
std::string SanitizeUtf8(std::string_view s) {
    if (ValidUtf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size();) {
        size_t len;
        char32_t r = DecodeRune(s, i, len);
        if (r < 0x80) {
            out += static_cast<char>(r);
        } else {
            AppendRune(out, r);
        }
        i += len;
    }
    return out;
}

namespace {
// One run of code points, both ends included, whose mapping is r + delta. Only every stride-th
// code point counted from first is mapped; the ones in between stay as they are.
struct LowerRun {
    char32_t first, last;
    int32_t delta;
    uint32_t stride;
};
// Must be sorted by first without overlaps, as mapRune looks only at the last run that starts at
// or before the code point. The same holds for kFoldRuns.
constexpr LowerRun kLowerRuns[] = {
#include "core/lower_table.inc"
};
constexpr LowerRun kFoldRuns[] = {
#include "core/fold_table.inc"
};

// ASCII is answered without the table. With a run of first 0x100, stride 2 and delta 1, 0x102 lies
// 2 past first and becomes 0x103, while 0x103 lies 3 past it and is returned unchanged.
template <size_t N>
char32_t mapRune(const LowerRun (&runs)[N], char32_t r) {
    if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
    // upper_bound finds the first run that starts after r, so the run before it is the only one
    // that can hold r. At the very beginning there is no such run, and stepping back would leave
    // the table.
    auto it = std::upper_bound(std::begin(runs), std::end(runs), r,
                               [](char32_t v, const LowerRun& run) { return v < run.first; });
    if (it == std::begin(runs)) return r;
    const LowerRun& run = *(it - 1);
    if (r > run.last || (r - run.first) % run.stride != 0) return r;
    // The sum is made in signed numbers because delta can be negative.
    return static_cast<char32_t>(static_cast<int32_t>(r) + run.delta);
}
}  // namespace

namespace {
struct LetterRun {
    char32_t first, last;
};
constexpr LetterRun kLetterRuns[] = {
#include "core/letter_table.inc"
};
}  // namespace

bool IsLetterOrDigit(char32_t r) {
    // Setting bit 0x20 turns A-Z into a-z, so one range test covers both cases. The neighbours
    // stay outside: '@' becomes 0x60 and '[' becomes 0x7B.
    if (r < 0x80) return (r >= '0' && r <= '9') || ((r | 0x20) >= 'a' && (r | 0x20) <= 'z');
    auto it = std::upper_bound(std::begin(kLetterRuns), std::end(kLetterRuns), r,
                               [](char32_t v, const LetterRun& run) { return v < run.first; });
    return it != std::begin(kLetterRuns) && r <= (it - 1)->last;
}

char32_t ToLowerRune(char32_t r) {
    return mapRune(kLowerRuns, r);
}

char32_t FoldRune(char32_t r) {
    return mapRune(kFoldRuns, r);
}

std::string ToLower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    AppendLower(out, s);
    return out;
}

// s must not view out's own storage, because appending may move it. ASCII bytes skip decoding and
// the table search.
void AppendLower(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
            ++i;
            continue;
        }
        size_t len;
        char32_t r = DecodeRune(s, i, len);
        if (IsInvalidAt(s, i, r, len)) {
            out += s[i];  // invalid bytes pass through unchanged
        } else {
            AppendRune(out, ToLowerRune(r));
        }
        i += len;
    }
}

// The two texts are walked with separate indexes because characters that fold alike can differ in
// length: the Kelvin sign takes three bytes and matches the one-byte k.
bool EqualFold(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[j]);
        if (ca < 0x80 && cb < 0x80) {
            if (FoldRune(ca) != FoldRune(cb)) return false;
            ++i, ++j;
            continue;
        }
        size_t la, lb;
        const char32_t ra = DecodeRune(a, i, la);
        const char32_t rb = DecodeRune(b, j, lb);
        // Invalid bytes match only the same bytes.
        const bool badA = IsInvalidAt(a, i, ra, la), badB = IsInvalidAt(b, j, rb, lb);
        // A broken byte decodes to U+FFFD as well, so comparing the decoded values alone would
        // make it equal to a real U+FFFD or to a different broken byte.
        if (badA || badB) {
            if (!(badA && badB && ca == cb)) return false;
        } else if (FoldRune(ra) != FoldRune(rb)) {
            return false;
        }
        i += la, j += lb;
    }
    // The loop stops at the end of the shorter text; unless both are used up, one is only a prefix
    // of the other.
    return i == a.size() && j == b.size();
}

bool HasSuffixFold(std::string_view s, std::string_view suffix) {
    // The size test has to come first: without it the subtraction would wrap around and substr
    // would throw. An empty suffix matches any text.
    return s.size() >= suffix.size() && EqualFold(s.substr(s.size() - suffix.size()), suffix);
}

bool HasPrefixFold(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

// Only exactly 1 takes the singular, so 0 and negative counts get the plural. The precision in
// "%.*s" is needed because a string_view need not end in a zero byte; for "copy" it is 3, which
// prints "cop" before "ies".
std::string Plural(int64_t n, std::string_view word) {
    if (n == 1) return "1 " + std::string(word);
    // "copy" gives "copies", but "day" gives "days": a vowel before the y keeps it.
    const bool vowelY = word.size() >= 2 && std::string_view("aeiou").find(word[word.size() - 2]) !=
                                                std::string_view::npos;
    if (word.ends_with("y") && !vowelY) {
        return Format("%lld %.*sies", static_cast<long long>(n), static_cast<int>(word.size() - 1),
                      word.data());
    }
    return Format("%lld %.*ss", static_cast<long long>(n), static_cast<int>(word.size()),
                  word.data());
}

namespace {

// Characters that print as themselves inside a quoted text: graphic
// characters and the plain space. Controls, other spaces, format characters,
// separators, private-use characters and non-characters are escaped.
bool Printable(char32_t r) {
    if (r < 0x20 || r == 0x7F) return false;
    if (r < 0x7F) return true;
    if (r < 0xA0) return false;
    switch (r) {
        case 0xA0:
        case 0xAD:
        case 0x61C:
        case 0x6DD:
        case 0x70F:
        case 0x180E:
        case 0x1680:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
        case 0x2028:
        case 0x2029:
            return false;
        default:
            break;
    }
    if (r >= 0x600 && r <= 0x605) return false;
    if (r >= 0x2000 && r <= 0x200F) return false;
    if (r >= 0x202A && r <= 0x202E) return false;
    if (r >= 0x2060 && r <= 0x206F) return false;
    if (r >= 0xFFF9 && r <= 0xFFFB) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;
    if (r >= 0xF0000) return false;
    // Catches the last two code points of every plane, which are non-characters: 0x1FFFE & 0xFFFE
    // is 0xFFFE, and so is 0x1FFFF & 0xFFFE.
    if ((r & 0xFFFE) == 0xFFFE) return false;
    if (r >= 0xFDD0 && r <= 0xFDEF) return false;
    if (r >= 0xE0000 && r <= 0xE007F) return false;
    return true;
}

}  // namespace

std::string Quote(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        size_t len;
        char32_t r = DecodeRune(s, i, len);
        // Broken bytes are written as their raw value, such as \xff, so the quoted text still
        // shows which byte was there.
        if (IsInvalidAt(s, i, r, len)) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            i += 1;
            continue;
        }
        i += len;
        // Comes before the Printable test because the quote and the backslash are printable and
        // would otherwise go out unescaped. Each continue goes on with the outer loop, whose index
        // has already moved.
        switch (r) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\a':
                out += "\\a";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\v':
                out += "\\v";
                continue;
            default:
                break;
        }
        if (Printable(r)) {
            AppendRune(out, r);
        } else if (r < 0x20 || r == 0x7F) {
            out += Format("\\x%02x", static_cast<unsigned>(r));
        } else if (r < 0x10000) {
            out += Format("\\u%04x", static_cast<unsigned>(r));
        } else {
            out += Format("\\U%08x", static_cast<unsigned>(r));
        }
    }
    out += '"';
    return out;
}

// Negative values take the plain "B" form. For 5242880, n starts at 5120, one step makes div
// 1048576 and exp 1, and the result is "5.0 MB". The largest 64-bit value ends at exp 5, the E, so
// the index stays inside the letters.
std::string Human(int64_t bytes) {
    if (bytes < 1024) return Format("%lld B", static_cast<long long>(bytes));
    int64_t div = 1024;
    int exp = 0;
    for (int64_t n = bytes >> 10; n >= 1024; n >>= 10) {
        div *= 1024;
        ++exp;
    }
    return Format("%.1f %cB", static_cast<double>(bytes) / static_cast<double>(div), "KMGTPE"[exp]);
}

namespace {

// Writes v / 10^prec with its fraction trimmed of trailing zeros.
std::string FixedTrimmed(uint64_t v, int prec) {
    uint64_t scale = 1;
    for (int k = 0; k < prec; ++k) scale *= 10;
    std::string out = std::to_string(v / scale);
    uint64_t frac = v % scale;
    if (frac != 0) {
        std::string digits = std::to_string(frac);
        digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        out += "." + digits;
    }
    return out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
    int64_t ns = d.count();
    if (ns == 0) return "0s";
    bool neg = ns < 0;
    // Negating the smallest 64-bit number would overflow, so one is added before the sign change
    // and again after it, in unsigned arithmetic.
    uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
    std::string out;
    if (u < 1'000'000'000ULL) {
        if (u < 1'000ULL) {
            out = std::to_string(u) + "ns";
        } else if (u < 1'000'000ULL) {
            out = FixedTrimmed(u, 3) + "\xC2\xB5s";
        } else {
            out = FixedTrimmed(u, 6) + "ms";
        }
    } else {
        // Whole hours and minutes are split off, and the remaining seconds keep their fraction. 90
        // s gives mins 1 and 30 s, so "1m30s"; once hours appear the minutes are written even when
        // zero, as in "2h0m0s".
        uint64_t secs = u / 1'000'000'000ULL;
        uint64_t frac = u % 1'000'000'000ULL;
        uint64_t hours = secs / 3600;
        uint64_t mins = (secs / 60) % 60;
        std::string s = FixedTrimmed((secs % 60) * 1'000'000'000ULL + frac, 9) + "s";
        if (hours > 0) {
            out = std::to_string(hours) + "h" + std::to_string(mins) + "m" + s;
        } else if (secs >= 60) {
            out = std::to_string(mins) + "m" + s;
        } else {
            out = s;
        }
    }
    return neg ? "-" + out : out;
}

// Strips ASCII white space only. For a blank text the first loop runs to the end, the second has
// nothing to do, and the result is empty.
std::string TrimSpace(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    size_t b = 0, e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// Empty pieces are kept, so n separators give n + 1 pieces: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty piece.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
    std::vector<std::string> parts;
    // An empty separator would be found at start every time without moving it, and the loop would
    // never end.
    if (sep.empty()) {
        parts.emplace_back(s);
        return parts;
    }
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) break;
        parts.emplace_back(s.substr(start, pos - start));
        start = pos + sep.size();
    }
    parts.emplace_back(s.substr(start));
    return parts;
}

std::vector<std::string> Fields(std::string_view s) {
    std::vector<std::string> out;
    constexpr std::string_view blank = " \t\n\r\v\f";
    size_t at = s.find_first_not_of(blank);
    while (at != std::string_view::npos) {
        const size_t end = s.find_first_of(blank, at);
        out.emplace_back(s.substr(at, end == std::string_view::npos ? end : end - at));
        // npos serves as the end mark here and as "the rest of the text" in the substr above, so a
        // last field without trailing blanks needs no extra case.
        at = end == std::string_view::npos ? end : s.find_first_not_of(blank, end);
    }
    return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Works from left to right and never searches inserted text again: replacing "aa" by "b" in "aaa"
// gives "ba". An empty from returns s as it is, since it would match forever without advancing.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(s);
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(from, start);
        if (pos == std::string_view::npos) break;
        out.append(s.substr(start, pos - start));
        out.append(to);
        start = pos + from.size();
    }
    out.append(s.substr(start));
    return out;
}

}  // namespace core
