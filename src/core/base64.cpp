/*
 * Converts bytes to base64 text and back, handling three bytes as four 6-bit values packed in one
 * 24-bit integer. Encoding looks each value up in kAlphabet, while decoding reverses that by
 * arithmetic in sextet, so the two must keep the same order.
 */
#include "core/base64.h"

#include <cstdint>

namespace core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64(std::string_view data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // char may be signed, so each byte goes through uint8_t first; otherwise a byte from 0x80
        // up would sign-extend over the bits of its neighbours.
        uint32_t v = static_cast<uint8_t>(data[i]) << 16 | static_cast<uint8_t>(data[i + 1]) << 8 |
                     static_cast<uint8_t>(data[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    size_t rest = data.size() - i;
    // One byte left over gives two characters and "==": "M" is 77, which splits into 19 and 16 and
    // becomes "TQ==".
    if (rest > 0) {
        uint32_t v = static_cast<uint8_t>(data[i]) << 16;
        if (rest == 2) v |= static_cast<uint8_t>(data[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    std::string chars;
    chars.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') chars.push_back(c);
    }
    if (chars.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(chars.size() / 4 * 3);
    for (size_t i = 0; i < chars.size(); i += 4) {
        bool last = i + 4 == chars.size();
        int pad = 0;
        // Padding counts only at the end of the last group. Elsewhere "=" reaches sextet, which
        // returns -1 and fails the text, as in "TQ=A".
        if (last && chars[i + 3] == '=') pad = chars[i + 2] == '=' ? 2 : 1;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            int s = k < 4 - static_cast<size_t>(pad) ? sextet(chars[i + k]) : 0;
            if (s < 0) return std::nullopt;
            v = v << 6 | static_cast<uint32_t>(s);
        }
        out += static_cast<char>(v >> 16);
        if (pad < 2) out += static_cast<char>(v >> 8 & 0xFF);
        if (pad < 1) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

}  // namespace core
