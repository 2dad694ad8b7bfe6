#include "modules/names.h"

#include <algorithm>
#include <vector>

#include "core/text.h"
#include "core/winpath.h"

namespace modules {

namespace {

constexpr size_t npos = std::string_view::npos;

// The classes of the expressions, on single bytes as the C locale has them.
bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool wordChar(char c) {
    return digit(c) || c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
bool lowerHex(char c) {
    return digit(c) || (c >= 'a' && c <= 'f');
}
char lowerASCII(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
// [\s\-_]
bool dashSep(char c) {
    return space(c) || c == '-' || c == '_';
}
// [\s_\-.]
bool dotSep(char c) {
    return dashSep(c) || c == '.';
}

// word (lower case) at s[at], ignoring the case of ASCII letters.
bool hasFoldAt(std::string_view s, size_t at, std::string_view word) {
    if (at > s.size() || s.size() - at < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
        if (lowerASCII(s[at + k]) != word[k]) return false;
    }
    return true;
}
bool endsFold(std::string_view s, std::string_view word) {
    return s.size() >= word.size() && hasFoldAt(s, s.size() - word.size(), word);
}

// The end of the run of characters of a class that starts at s[at].
template <typename Class>
size_t runEnd(std::string_view s, size_t at, Class in) {
    while (at < s.size() && in(s[at])) ++at;
    return at;
}
// The start of the run of characters of a class that ends just before s[at].
template <typename Class>
size_t runStart(std::string_view s, size_t at, Class in) {
    while (at > 0 && in(s[at - 1])) --at;
    return at;
}

bool countDigits(std::string_view s, size_t at, size_t n) {
    return runEnd(s, at, digit) - at >= n;
}

// Where a run of digits enclosed in parentheses ends s: the "(", or npos.
size_t parenCounterAt(std::string_view s) {
    if (s.empty() || s.back() != ')') return npos;
    size_t first = runStart(s, s.size() - 1, digit);
    if (first == s.size() - 1 || first == 0 || s[first - 1] != '(') return npos;
    return first - 1;
}

// ---- the version tail ----

// One match of (x64|x86|64-bit|32-bit|amd64|arm64), with an optional "(" in
// front and ")" behind, that is the whole of rest.
bool archTail(std::string_view rest) {
    if (!rest.empty() && rest.front() == '(') rest.remove_prefix(1);
    if (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
    for (std::string_view word : {"x64", "x86", "64-bit", "32-bit", "amd64", "arm64"}) {
        if (rest.size() == word.size() && hasFoldAt(rest, 0, word)) return true;
    }
    return false;
}

}  // namespace

size_t versionTailAt(std::string_view s) {
    const size_t n = s.size();
    // Past the last line break, "." reaches the end of the text.
    size_t afterBreak = 0;
    for (size_t i = n; i > 0; --i) {
        if (s[i - 1] == '\n' || s[i - 1] == '\r') {
            afterBreak = i;
            break;
        }
    }
    // digitsEnd[i]: where the run of digits that starts at s[i] ends.
    std::vector<size_t> digitsEnd(n + 1, n);
    for (size_t i = n; i > 0; --i) digitsEnd[i - 1] = digit(s[i - 1]) ? digitsEnd[i] : i - 1;

    // Whether the tail without its leading separators starts at s[j].
    auto tailAt = [&](size_t j) {
        std::string_view rest = s.substr(j);
        if (archTail(rest)) return true;
        // \s\d{1,4}
        if (rest.size() >= 2 && rest.size() <= 5 && space(rest[0]) && digitsEnd[j + 1] == n) {
            return true;
        }
        // v?\d+(\.\d+)+.* : the digits, one "." and a digit, then no line break.
        size_t k = (s[j] == 'v' || s[j] == 'V') ? j + 1 : j;
        if (k >= n || !digit(s[k]) || k < afterBreak) return false;
        size_t m = digitsEnd[k];
        return m + 1 < n && s[m] == '.' && digit(s[m + 1]);
    };
    // The leftmost start: a run of separators (or none) and the tail right
    // after some part of it. Runs are disjoint, so every j is tried once.
    for (size_t i = 0; i < n;) {
        size_t e = runEnd(s, i, dashSep);
        for (size_t j = i; j <= e && j < n; ++j) {
            if (tailAt(j)) return i;
        }
        i = e + 1;
    }
    return npos;
}

std::string NormName(std::string_view s) {
    std::string n = core::TrimSpace(s);
    for (int pass = 0; pass < 3; ++pass) {
        if (size_t at = versionTailAt(n); at != npos) n.resize(at);
        n = core::TrimSpace(n);
    }
    std::string out;
    out.reserve(n.size());
    for (size_t i = 0; i < n.size();) {
        size_t len = 0;
        char32_t r = core::ToLowerRune(core::DecodeRune(n, i, len));
        if (core::IsLetterOrDigit(r)) core::AppendRune(out, r);
        i += len;
    }
    return out;
}

std::string trimQuotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return std::string(s);
}

int indexFoldASCII(std::string_view s, std::string_view part) {
    if (part.size() > s.size()) return -1;
    for (size_t i = 0; i + part.size() <= s.size(); ++i) {
        size_t k = 0;
        while (k < part.size() && lowerASCII(s[i + k]) == lowerASCII(part[k])) ++k;
        if (k == part.size()) return static_cast<int>(i);
    }
    return -1;
}

namespace {
bool isMsiexec(std::string_view program) {
    return core::EqualFold(core::BaseName(program), "msiexec.exe") ||
           core::EqualFold(program, "msiexec");
}
}  // namespace

std::string msiUninstallArgs(std::string_view args) {
    std::string out;
    out.reserve(args.size());
    for (size_t i = 0; i < args.size();) {
        if (args[i] == '/' && (i == 0 || space(args[i - 1])) && i + 1 < args.size() &&
            lowerASCII(args[i + 1]) == 'i') {
            size_t brace = runEnd(args, i + 2, space);
            if (brace < args.size() && args[brace] == '{') {
                out += "/X{";
                i = brace + 1;
                continue;
            }
        }
        out += args[i++];
    }
    return out;
}

std::pair<std::string, std::string> ParseUninstallString(std::string_view raw) {
    std::string s = core::TrimSpace(raw);
    std::string program, args;
    if (s.empty()) return {};
    if (s.front() == '"') {
        size_t close = s.find('"', 1);
        if (close == std::string::npos) {
            program = trimQuotes(s);
        } else {
            program = s.substr(1, close - 1);
            args = core::TrimSpace(std::string_view(s).substr(close + 1));
        }
    } else if (int at = indexFoldASCII(s, ".exe"); at >= 0) {
        program = s.substr(0, static_cast<size_t>(at) + 4);
        args = core::TrimSpace(std::string_view(s).substr(static_cast<size_t>(at) + 4));
    } else {
        size_t blank = s.find(' ');
        program = s.substr(0, blank);
        if (blank != std::string::npos) args = s.substr(blank + 1);
    }
    if (isMsiexec(program)) args = msiUninstallArgs(args);
    return {program, args};
}

std::string uninstallerDir(std::string_view commandLine) {
    std::string program = ParseUninstallString(commandLine).first;
    if (program.empty() || !core::IsAbsPath(program) ||
        core::EqualFold(core::BaseName(program), "msiexec.exe")) {
        return {};
    }
    return core::DirName(program);
}

// ---- names in the database servers' folders ----

bool isServerSection(std::string_view s) {
    for (std::string_view name : {"mysqld", "mariadb", "mariadbd", "server", "mysqld_safe"}) {
        if (s == name) return true;
    }
    for (std::string_view versioned : {"mysqld-", "mariadb-"}) {
        if (s.size() > versioned.size() && s.starts_with(versioned) &&
            runEnd(s, versioned.size(), [](char c) { return digit(c) || c == '.'; }) == s.size()) {
            return true;
        }
    }
    return false;
}

bool staleStrongName(std::string_view name) {
    if (!hasFoldAt(name, 0, "data")) return false;
    // Every marker begins with a letter, so it follows the whole separator run.
    const size_t at = runEnd(name, 4, dotSep);
    for (std::string_view marker :
         {"backup", "bak", "broken", "corrupt", "crash", "from", "old", "temp", "tmp", "copy",
          "orig", "prev", "save", "bad", "dead", "fail"}) {
        if (hasFoldAt(name, at, marker)) return true;
    }
    return false;
}

bool staleOldPrefixName(std::string_view name) {
    for (std::string_view marker :
         {"old", "backup", "bak", "broken", "corrupt", "corrupted", "crash", "crashed"}) {
        if (hasFoldAt(name, 0, marker) &&
            hasFoldAt(name, runEnd(name, marker.size(), dotSep), "data")) {
            return true;
        }
    }
    return false;
}

bool staleWeakName(std::string_view name) {
    return hasFoldAt(name, 0, "data") && countDigits(name, runEnd(name, 4, dotSep), 4);
}

bool isNumericLogName(std::string_view name) {
    size_t digits = runEnd(name, 0, digit);
    return digits > 0 && name.substr(digits) == ".log";
}

// ---- tails of dump names ----

size_t copyCounterAt(std::string_view s) {
    size_t paren = parenCounterAt(s);
    return paren == npos ? npos : runStart(s, paren, space);
}

size_t copyWordAt(std::string_view s) {
    // "-" and white space are separators too, so (-\s*)? adds nothing to the
    // run in front of "copy"; "copy" ends the text or comes before the counter.
    size_t end = s.size();
    if (!endsFold(s, "copy")) {
        size_t paren = parenCounterAt(s);
        if (paren == npos) return npos;
        end = runStart(s, paren, space);
        if (!endsFold(s.substr(0, end), "copy")) return npos;
    }
    return runStart(s, end - 4, dashSep);
}

namespace {

// The whole of t matches
// \d{4}[-_.]?\d{2}[-_.]?\d{2}([T_\-\s]?\d{2}[-_.:]?\d{2}([-_.:]?\d{2})?)?|\d{10,14}
// No separator class holds a digit, so an optional separator is taken
// exactly when it is there.
bool stampCore(std::string_view t) {
    if (t.size() >= 10 && t.size() <= 14 && runEnd(t, 0, digit) == t.size()) return true;
    size_t at = 0;
    auto digits = [&](size_t n) {
        if (!countDigits(t, at, n)) return false;
        at += n;
        return true;
    };
    auto optional = [&](std::string_view set, bool orSpace) {
        if (at < t.size() && (set.find(t[at]) != npos || (orSpace && space(t[at])))) ++at;
    };
    if (!digits(4)) return false;
    optional("-_.", false);
    if (!digits(2)) return false;
    optional("-_.", false);
    if (!digits(2)) return false;
    if (at == t.size()) return true;
    optional("T_-", true);
    if (!digits(2)) return false;
    optional("-_.:", false);
    if (!digits(2)) return false;
    if (at == t.size()) return true;
    optional("-_.:", false);
    return digits(2) && at == t.size();
}

}  // namespace

size_t stampAt(std::string_view s) {
    // A stamp is at most 19 characters and begins with a digit, which is no
    // separator: the first stamp found gives the leftmost match.
    constexpr size_t kLongest = 19;
    for (size_t j = s.size() > kLongest ? s.size() - kLongest : 0; j < s.size(); ++j) {
        if (stampCore(s.substr(j))) return runStart(s, j, dotSep);
    }
    return npos;
}

size_t versionWordAt(std::string_view s) {
    size_t best = npos;
    auto take = [&](size_t word) { best = std::min(best, runStart(s, word, dotSep)); };
    for (std::string_view word : {"backup", "bak", "old", "new", "final", "latest"}) {
        if (endsFold(s, word)) take(s.size() - word.size());
    }
    size_t digits = runStart(s, s.size(), digit);
    if (digits < s.size() && digits > 0 && lowerASCII(s[digits - 1]) == 'v') take(digits - 1);
    return best;
}

// ---- names of saved media and copies ----

namespace {

// prefix "-" 8 digits "-" "wa" and at least waDigits digits, at the start.
bool waMediaName(std::string_view name, std::string_view prefix, size_t waDigits) {
    return hasFoldAt(name, 0, prefix) && name.size() > 3 && name[3] == '-' &&
           countDigits(name, 4, 8) && name.size() > 12 && name[12] == '-' &&
           hasFoldAt(name, 13, "wa") && countDigits(name, 15, waDigits);
}

}  // namespace

bool chatSavedName(std::string_view name) {
    if (hasFoldAt(name, 0, "whatsapp ")) {
        for (std::string_view kind : {"image", "video", "audio", "ptt", "document"}) {
            if (hasFoldAt(name, 9, kind)) return true;
        }
    }
    for (std::string_view prefix : {"img", "vid", "aud", "ptt", "doc", "stk"}) {
        if (waMediaName(name, prefix, 3)) return true;
    }
    return false;
}

bool shotNamePrefix(std::string_view stem) {
    for (std::string_view word : {"screenshot", "screen shot", "screen_shot", "snip", "capture",
                                  "snagit", "greenshot", "lightshot", "sharex"}) {
        if (hasFoldAt(stem, 0, word)) return true;
    }
    if (hasFoldAt(stem, 0, "annotation ") && countDigits(stem, 11, 4)) return true;
    // image_\d{4}-\d{2}-\d{2}
    return hasFoldAt(stem, 0, "image_") && countDigits(stem, 6, 4) && stem.size() > 10 &&
           stem[10] == '-' && countDigits(stem, 11, 2) && stem.size() > 13 && stem[13] == '-' &&
           countDigits(stem, 14, 2);
}

bool shotNameWord(std::string_view stem) {
    for (size_t p = 0; p < stem.size(); ++p) {
        if (p > 0 && wordChar(stem[p - 1])) continue;
        for (std::string_view word : {"screenshot", "screencapture", "screen capture", "snip"}) {
            size_t end = p + word.size();
            if (hasFoldAt(stem, p, word) && (end == stem.size() || !wordChar(stem[end]))) {
                return true;
            }
        }
    }
    return false;
}

bool whatsAppShotName(std::string_view name) {
    return hasFoldAt(name, 0, "whatsapp image") || waMediaName(name, "img", 4);
}

bool hasCopyMarker(std::string_view s) {
    for (size_t p = 0; p < s.size(); ++p) {
        // \(\d+\) and ~\d+
        if (s[p] == '(') {
            size_t end = runEnd(s, p + 1, digit);
            if (end > p + 1 && end < s.size() && s[end] == ')') return true;
        }
        if (s[p] == '~' && p + 1 < s.size() && digit(s[p + 1])) return true;
        if (!hasFoldAt(s, p, "copy")) continue;
        // \s-copy, \s-\scopy, _copy
        if (p >= 2 && s[p - 1] == '-' && space(s[p - 2])) return true;
        if (p >= 3 && space(s[p - 1]) && s[p - 2] == '-' && space(s[p - 3])) return true;
        if (p >= 1 && s[p - 1] == '_') return true;
        // \bcopy\b and "copy of"
        const size_t end = p + 4;
        if ((p == 0 || !wordChar(s[p - 1])) && (end == s.size() || !wordChar(s[end]))) return true;
        if (hasFoldAt(s, end, " of")) return true;
    }
    return false;
}

bool isSha256Digest(std::string_view digest) {
    constexpr std::string_view prefix = "sha256:";
    if (digest.size() != prefix.size() + 64 || !digest.starts_with(prefix)) return false;
    for (char c : digest.substr(prefix.size())) {
        if (!lowerHex(c)) return false;
    }
    return true;
}

// ---- names that Organise sorts by ----

bool waFileName(std::string_view name) {
    for (std::string_view prefix : {"img", "vid", "aud", "ptt", "doc", "stk"}) {
        if (waMediaName(name, prefix, 1)) return true;
    }
    for (size_t p = 0; p < name.size(); ++p) {
        if (!hasFoldAt(name, p, "whatsapp ")) continue;
        for (std::string_view kind : {"image", "video", "audio", "ptt"}) {
            if (hasFoldAt(name, p + 9, kind)) return true;
        }
    }
    return false;
}

bool shotFileName(std::string_view name) {
    for (std::string_view word : {"screenshot", "screen shot", "screen_shot", "capture", "snip"}) {
        if (hasFoldAt(name, 0, word)) return true;
    }
    return false;
}

namespace {

// Two digits at s[at] that read as a number from lo to hi.
bool twoDigitsIn(std::string_view s, size_t at, int lo, int hi) {
    if (!countDigits(s, at, 2)) return false;
    int n = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return n >= lo && n <= hi;
}

// The date of the expression when a match starts at s[at]; every part has a
// fixed width and a separator is never a digit, so there is one way to try.
std::string nameDateAt(std::string_view s, size_t at) {
    if (!hasFoldAt(s, at, "20") || !countDigits(s, at, 4) || s[at + 2] > '3') return "";
    std::string date(s.substr(at, 4));
    size_t p = at + 4;
    for (auto [lo, hi] : {std::pair{1, 12}, std::pair{1, 31}}) {
        if (p < s.size() && (s[p] == '-' || s[p] == '_')) ++p;
        if (!twoDigitsIn(s, p, lo, hi)) return "";
        date += s.substr(p, 2);
        p += 2;
    }
    return date;
}

}  // namespace

std::string nameDate(std::string_view name) {
    for (size_t at = 0; at < name.size(); ++at) {
        if (auto date = nameDateAt(name, at); !date.empty()) return date;
    }
    return "";
}

}  // namespace modules
