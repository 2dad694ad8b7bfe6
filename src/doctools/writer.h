// The writer: numbered objects to a compact PDF 1.5 file in which every
// object but the streams sits in a compressed object stream and the
// cross-reference is itself a compressed stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "doctools/values.h"

namespace doctools {

// The information dictionary every new file gets: {"Producer": "Velmarind"}.
const Dict& producer();

// Objects per object stream.
inline constexpr size_t kObjectsPerStream = 150;
// The cross-reference stream's offsets are four bytes wide: a file whose
// objects start at or beyond this cannot be written.
inline constexpr uint64_t kMaxOutputBytes = uint64_t{1} << 32;

class Writer {
  public:
    // Object n is element n - 1; every generation is 0.
    std::vector<Value> objs;

    // Appends the value as a new object.
    Ref add(Value v);
    // Appends an empty object, to be filled with set.
    Ref alloc();
    void set(Ref r, Value v);

    // The whole file. replacements stand in for some objects without
    // changing the writer; info is a reference to the information
    // dictionary, or null for none. Fails only for a file of 4 GiB or more.
    core::Result<std::string> Bytes(Ref root, const Value& info,
                                    const std::unordered_map<int64_t, Value>& replacements) const;
    // Bytes with a lower size limit, for tests.
    core::Result<std::string> bytesWithin(Ref root, const Value& info,
                                          const std::unordered_map<int64_t, Value>& replacements,
                                          uint64_t limit) const;
};

// Appends the value in PDF syntax: dictionary keys in byte order, strings
// in hexadecimal, numbers not in plain decimal form as 0.
void writeValue(std::string& out, const Value& v);
// Appends "/" and the name, escaping delimiters, "#" and bytes outside
// 33..126 as "#XX".
void writeName(std::string& out, std::string_view name);
// A zlib stream at the highest compression level.
std::string deflate(std::string_view data);

}  // namespace doctools
