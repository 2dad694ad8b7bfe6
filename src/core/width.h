// How wide text shows in a console: East Asian wide and full-width
// characters and emoji take two columns, combining marks and zero-width
// characters none. Console programs lay their tables out by these widths.
#pragma once

#include <cstddef>
#include <string_view>

namespace core {

// 0, 1 or 2 columns for one character; a control character counts 1.
int RuneWidth(char32_t r);
// The columns of a UTF-8 text (an invalid byte counts as one U+FFFD).
size_t DisplayWidth(std::string_view s);

}  // namespace core
