/*
 * Adds up the console columns of a UTF-8 text one decoded character at a time, leaving to utf8proc
 * the characters that are neither ASCII nor controls.
 */
#include "core/width.h"

#include <utf8proc.h>

#include "core/text.h"

namespace core {

int RuneWidth(char32_t r) {
    if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return 1;  // utf8proc gives controls 0
    if (r < 0x7F) return 1;
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
    // A negative width would wrap to a huge count once DisplayWidth casts it to size_t.
    return w < 0 ? 1 : w;
}

size_t DisplayWidth(std::string_view s) {
    size_t cols = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len = 0;
        cols += static_cast<size_t>(RuneWidth(DecodeRune(s, i, len)));
        i += len;
    }
    return cols;
}

}  // namespace core
