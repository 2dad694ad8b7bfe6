// The lexer: PDF syntax to values. Several lexers may read one buffer, each
// at its own position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "doctools/values.h"

namespace doctools {

// NUL, tab, LF, form feed, CR and space.
bool isWhite(unsigned char c);
// ( ) < > [ ] { } / %
bool isDelim(unsigned char c);
// A word of 1 to 10 decimal digits: object numbers, generations, offsets
// and counts must pass it, so an 11-digit number is never taken as one.
bool isUint(std::string_view w);
// The value of a word that passed isUint.
int64_t uintOf(std::string_view w);

// Values nest at most this deep (0 at top level); deeper fails with
// errSyntax instead of exhausting the stack.
inline constexpr int kMaxDepth = 200;

// The pairs (object number, offset) at the head of an object stream: up to
// n of them, stopping at the first pair of which a word fails isUint.
std::vector<std::pair<int64_t, int64_t>> objectStreamHeader(std::string_view head, int64_t n);

struct lexer {
    std::string_view b;
    size_t pos = 0;

    // Moves over white space and comments (a comment runs from "%" up to,
    // not including, the next CR or LF).
    void skip();
    // The bytes up to the next white-space or delimiter byte (maybe none).
    std::string_view word();
    // Whether the bytes at pos begin with s.
    bool at(std::string_view s) const;
    bool atEnd() const { return pos >= b.size(); }

    // One value at the given depth; errEOF when the data ends inside it,
    // errSyntax for anything that is not PDF syntax.
    core::Result<Value> object(int depth);

  private:
    core::Result<Value> numberOrRef();
    Name name();
    core::Result<Value> literal();
    core::Result<Value> hex();
    core::Result<Value> array(int depth);
    core::Result<Value> dict(int depth);
    core::Result<Value> keyword();
};

}  // namespace doctools
