// Path keys: the one normal form in which paths are compared. A key is
// absolute, lexically clean, lower-case and uses backslashes; two paths name
// the same place when their keys are equal. Keys are never stored on disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fsx {

// The key of a path; never fails. The long-path and device prefixes are
// dropped, "/" becomes "\", trailing dots and spaces of each element go, the
// path is made absolute against the current folder, cleaned and lower-cased.
std::string Norm(std::string_view path);

// Whether child equals parent or lies below it (d:\data2 is not within
// d:\data; everything on a drive is within its root).
bool Within(std::string_view child, std::string_view parent);

// The path's own directory entry can be read, a link not followed (a
// dangling link exists).
bool Exists(std::string_view path);

int64_t abs(int64_t v);

// The Windows fix-ups of Norm alone: one verbatim or device prefix dropped,
// "/" turned into "\", trailing dots and spaces cut from every element.
std::string winFixups(std::string_view path);

// Within on two texts that are keys already.
bool keyWithin(std::string_view child_key, std::string_view parent_key);

}  // namespace fsx
