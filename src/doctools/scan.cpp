#include "doctools/scan.h"

namespace doctools {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
// \s of the pattern: no NUL, no vertical tab.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool isWordChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Moves start back over the bytes before it that pass keep; returns how many.
template <class Keep>
size_t backOver(std::string_view b, size_t& start, Keep keep) {
    const size_t from = start;
    while (start > 0 && keep(b[start - 1])) --start;
    return from - start;
}

// The header that ends with the "obj" at o, if there is one: every run is
// taken whole, since the byte before each must not continue it.
bool headerBefore(std::string_view b, size_t o, ObjHeader& h) {
    if (o + 3 < b.size() && isWordChar(b[o + 3])) return false;
    size_t at = o;
    if (backOver(b, at, isBlank) == 0) return false;
    const size_t gen = backOver(b, at, isDigit);
    if (gen == 0 || gen > 5) return false;
    if (backOver(b, at, isBlank) == 0) return false;
    const size_t end = at;
    const size_t digits = backOver(b, at, isDigit);
    if (digits == 0 || digits > 9) return false;
    if (at > 0 && !isSpace(b[at - 1])) return false;
    int64_t num = 0;
    for (size_t i = at; i < end; ++i) num = num * 10 + (b[i] - '0');
    h = {num, at};
    return true;
}

}  // namespace

std::vector<ObjHeader> objHeaders(std::string_view b) {
    std::vector<ObjHeader> found;
    for (size_t o = b.find("obj"); o != std::string_view::npos; o = b.find("obj", o + 3)) {
        ObjHeader h;
        if (headerBefore(b, o, h)) found.push_back(h);
    }
    return found;
}

}  // namespace doctools
