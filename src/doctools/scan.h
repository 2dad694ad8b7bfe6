// The rebuild's scan for object headers: a hand-written scanner that finds
// exactly the matches, in file order, of the pattern
//   (?:^|[\t\n\f\r ])(\d{1,9})[ \t]+(\d{1,5})[ \t]+obj\b
// A regular expression engine would recurse per byte over a file of
// hundreds of megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace doctools {

struct ObjHeader {
    int64_t num = 0;  // the object number
    size_t off = 0;   // where its first digit is
};

std::vector<ObjHeader> objHeaders(std::string_view b);

}  // namespace doctools
