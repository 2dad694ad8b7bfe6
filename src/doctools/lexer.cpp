/*
 * Turns PDF syntax into values by recursive descent over a buffer it only reads. A table of byte
 * classes decides where words, names and numbers end. The method object looks at the first byte
 * and passes control to the reader for that kind of value; array and dict call object again one
 * level deeper. All readers share pos and leave it just after what they consumed, so the opening
 * bracket, slash or parenthesis must be passed before a reader is called.
 */
#include "doctools/lexer.h"

#include <array>

namespace doctools {

namespace {

// One bit each, so that a single lookup can test for several classes at once, as word does with
// kWhite | kDelim.
constexpr uint8_t kWhite = 1, kDelim = 2, kHex = 4;

constexpr std::array<uint8_t, 256> classTable() {
    std::array<uint8_t, 256> t{};
    for (unsigned char c : {0, 9, 10, 12, 13, 32}) t[c] |= kWhite;
    for (unsigned char c : std::string_view("()<>[]{}/%")) t[c] |= kDelim;
    for (int c = '0'; c <= '9'; ++c) t[c] |= kHex;
    for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
    for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
    return t;
}
constexpr auto kClass = classTable();

bool isHex(unsigned char c) {
    return kClass[c] & kHex;
}

int hexValue(unsigned char c) {
    // Only meaningful for bytes that passed isHex. Setting bit 0x20 folds upper case onto lower:
    // 'B' (0x42) becomes 'b' (0x62), which gives 1 + 10 = 11.
    if (c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool isOctal(unsigned char c) {
    return c >= '0' && c <= '7';
}

core::Result<Value> syntaxError() {
    return core::Fail(errSyntax());
}

core::Result<Value> endOfData() {
    return core::Fail(errEOF());
}

}  // namespace

bool isWhite(unsigned char c) {
    return kClass[c] & kWhite;
}

bool isDelim(unsigned char c) {
    return kClass[c] & kDelim;
}

bool isUint(std::string_view w) {
    // Ten digits give at most 9999999999, which fits int64_t, so uintOf needs no overflow check.
    if (w.empty() || w.size() > 10) return false;
    for (char c : w) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

int64_t uintOf(std::string_view w) {
    int64_t v = 0;
    for (char c : w) v = v * 10 + (c - '0');
    return v;
}

std::vector<std::pair<int64_t, int64_t>> objectStreamHeader(std::string_view head, int64_t n) {
    std::vector<std::pair<int64_t, int64_t>> pairs;
    lexer lx{head};
    for (int64_t k = 0; k < n; ++k) {
        lx.skip();
        const std::string_view num = lx.word();
        lx.skip();
        const std::string_view off = lx.word();
        // At the end of the data word returns an empty view, which fails isUint. A count n far
        // larger than the header therefore ends the loop here.
        if (!isUint(num) || !isUint(off)) break;
        pairs.emplace_back(uintOf(num), uintOf(off));
    }
    return pairs;
}

void lexer::skip() {
    while (pos < b.size()) {
        const auto c = static_cast<unsigned char>(b[pos]);
        if (isWhite(c)) {
            ++pos;
        } else if (c == '%') {
            while (pos < b.size() && b[pos] != '\r' && b[pos] != '\n') ++pos;
        } else {
            return;
        }
    }
}

// The result is empty, and pos stays put, when the next byte is white space or a delimiter;
// keyword depends on this to notice stray delimiters.
std::string_view lexer::word() {
    const size_t start = pos;
    while (pos < b.size() && !(kClass[static_cast<unsigned char>(b[pos])] & (kWhite | kDelim))) {
        ++pos;
    }
    return b.substr(start, pos - start);
}

bool lexer::at(std::string_view s) const {
    // The bounds test comes first because substr throws when pos lies past the end.
    return pos <= b.size() && b.substr(pos).starts_with(s);
}

core::Result<Value> lexer::object(int depth) {
    if (depth > kMaxDepth) return syntaxError();
    skip();
    if (atEnd()) return endOfData();
    const char c = b[pos];
    if (c == '(') {
        ++pos;
        return literal();
    }
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return numberOrRef();
    if (c == '/') {
        ++pos;
        return name();
    }
    if (c == '<') {
        // "<<" has to be tested before a single "<", or each dictionary would be read as a hex
        // string.
        if (pos + 1 < b.size() && b[pos + 1] == '<') {
            pos += 2;
            return dict(depth);
        }
        ++pos;
        return hex();
    }
    if (c == '[') {
        ++pos;
        return array(depth);
    }
    return keyword();
}

// A number, or "num gen R" when both are plain unsigned integers and the R
// stands alone.
core::Result<Value> lexer::numberOrRef() {
    const std::string_view w = word();
    if (isUint(w)) {
        // The two words ahead are only a guess. In "[1 2 3]" the 1 is followed by 2 but no R, so
        // pos returns to just after the 1 and the 2 is read again as its own item.
        const size_t after = pos;
        skip();
        const std::string_view g = word();
        if (isUint(g)) {
            skip();
            // The byte after R is checked so that "1 0 RG" yields the number 1 and not a
            // reference.
            if (pos < b.size() && b[pos] == 'R' &&
                (pos + 1 == b.size() || isWhite(b[pos + 1]) || isDelim(b[pos + 1]))) {
                ++pos;
                return Ref{uintOf(w), uintOf(g)};
            }
        }
        pos = after;
    }
    return Number{std::string(w)};
}

Name lexer::name() {
    Name n;
    while (pos < b.size()) {
        const auto c = static_cast<unsigned char>(b[pos]);
        if (kClass[c] & (kWhite | kDelim)) break;
        // "A#42" becomes "AB". A "#" without two hex digits after it is kept as an ordinary byte.
        if (c == '#' && pos + 2 < b.size() && isHex(b[pos + 1]) && isHex(b[pos + 2])) {
            n.Bytes += static_cast<char>(hexValue(b[pos + 1]) << 4 | hexValue(b[pos + 2]));
            pos += 3;
            continue;
        }
        n.Bytes += static_cast<char>(c);
        ++pos;
    }
    return n;
}

core::Result<Value> lexer::literal() {
    String s;
    // Starts at 1 for the parenthesis object already consumed. Balanced inner ones belong to the
    // text: "a(b)c)" ends at the last one and gives "a(b)c".
    int open = 1;
    while (pos < b.size()) {
        const char c = b[pos++];
        if (c == '(') {
            ++open;
        } else if (c == ')') {
            if (--open == 0) return s;
        } else if (c == '\\') {
            if (pos >= b.size()) break;
            const char e = b[pos++];
            switch (e) {
                case '\n':
                    // A backslash before a line end joins the lines and adds nothing. Here
                    // continue goes on with the while loop, whereas the break under default leaves
                    // only the switch.
                    continue;
                case '\r':
                    if (pos < b.size() && b[pos] == '\n') ++pos;
                    continue;
                case 'b':
                    s.Bytes += '\b';
                    continue;
                case 'f':
                    s.Bytes += '\f';
                    continue;
                case 'n':
                    s.Bytes += '\n';
                    continue;
                case 'r':
                    s.Bytes += '\r';
                    continue;
                case 't':
                    s.Bytes += '\t';
                    continue;
                default:
                    break;
            }
            // For any other byte just the backslash is dropped, so "\(" adds a parenthesis without
            // touching the nesting count.
            if (!isOctal(e)) {
                s.Bytes += e;
                continue;
            }
            int v = e - '0';
            // Up to three octal digits in all: "\101" is 65, the letter A. "\777" is 511, of which
            // the mask below keeps the low 8 bits, 255.
            for (int k = 0; k < 2 && pos < b.size() && isOctal(b[pos]); ++k) {
                v = v * 8 + (b[pos++] - '0');
            }
            s.Bytes += static_cast<char>(v & 0xFF);
            continue;
        }
        s.Bytes += c;
    }
    return endOfData();
}

core::Result<Value> lexer::hex() {
    String s;
    int high = -1;
    while (pos < b.size()) {
        const auto c = static_cast<unsigned char>(b[pos++]);
        if (c == '>') {
            // A missing last digit counts as 0, so "<414>" gives the bytes 0x41 and 0x40.
            if (high >= 0) s.Bytes += static_cast<char>(high << 4);
            return s;
        }
        if (!isHex(c)) continue;
        if (high < 0) {
            high = hexValue(c);
        } else {
            s.Bytes += static_cast<char>(high << 4 | hexValue(c));
            high = -1;
        }
    }
    return endOfData();
}

core::Result<Value> lexer::array(int depth) {
    std::vector<Value> items;
    for (;;) {
        skip();
        if (atEnd()) return endOfData();
        if (b[pos] == ']') {
            ++pos;
            return Array(std::move(items));
        }
        // Each round either consumes input or returns an error, so the loop ends on any data.
        auto v = object(depth + 1);
        if (!v) return v;
        items.push_back(std::move(*v));
    }
}

core::Result<Value> lexer::dict(int depth) {
    std::vector<Dict::Entry> entries;
    for (;;) {
        skip();
        if (atEnd()) return endOfData();
        if (b[pos] == '>') {
            // ">>" closes; a single ">" is taken as closing too.
            ++pos;
            if (pos < b.size() && b[pos] == '>') ++pos;
            return Dict(std::move(entries));
        }
        if (b[pos] != '/') return syntaxError();
        ++pos;
        Name key = name();
        // A key without a value, as in "<</K>>", makes object meet the ">" and fail, and the whole
        // dictionary fails with it.
        auto v = object(depth + 1);
        if (!v) return v;
        entries.emplace_back(std::move(key.Bytes), std::move(*v));
    }
}

core::Result<Value> lexer::keyword() {
    const std::string_view w = word();
    if (w == "null") return Value();
    if (w == "true") return Value(true);
    if (w == "false") return Value(false);
    // A stray ")", ">", "]", "{" or "}" is consumed, so a caller that goes
    // on reading moves past it.
    if (w.empty()) ++pos;
    return syntaxError();
}

}  // namespace doctools
