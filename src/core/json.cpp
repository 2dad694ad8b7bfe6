#include "core/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "core/text.h"

namespace core {

namespace {

std::string Dump(const Json& j, int indent, std::string_view end = {}) {
    std::string raw = j.dump(indent, ' ', false, Json::error_handler_t::replace);
    // Most text holds none of the bytes below: it is the answer as it is.
    if (raw.find_first_of("<>&\xE2") == std::string::npos) {
        raw.append(end);
        return raw;
    }
    // These bytes only occur inside strings, so a plain replacement is exact.
    std::string out;
    out.reserve(raw.size() + 16 + end.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
                   (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
            out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    out.append(end);
    return out;
}

const char* TypeName(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "bool";
        case Json::value_t::string:
            return "string";
        case Json::value_t::array:
            return "array";
        case Json::value_t::object:
            return "object";
        default:
            return "number";
    }
}

Status TypeError(const Json& j, const char* want) {
    return Fail(Format("cannot read %s as %s", TypeName(j), want));
}

// Copying, comparing and writing a value recurse once per level of nesting;
// records nest a few levels, so far more than any of them needs is still far
// from exhausting a thread's stack.
constexpr int kMaxNesting = 512;

// Whether arrays and objects in text nest deeper than limit; brackets inside
// strings do not count. Invalid text may count wrong: the parser refuses it.
bool NestedDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::string EncodeJson(const Json& j) {
    return Dump(j, -1);
}
std::string EncodeReply(const Json& j) {
    return Dump(j, -1, "\n");
}
std::string EncodeJsonIndent(const Json& j, int width) {
    return Dump(j, width);
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (a lead byte of 0x80
// or above), or 0 when it is not one.
size_t Utf8SequenceAt(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const auto tail = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!tail(1) || !tail(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(1) > 0x9F) return 0;  // a surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!tail(1) || !tail(2) || !tail(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && b(1) > 0x8F) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    const size_t start = out.size();
    out += '"';
    size_t run = 0;  // the start of the bytes not yet copied
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const size_t n = Utf8SequenceAt(s, i);
            if (n == 0) {
                // Invalid UTF-8 is replaced the way the library does it.
                out.resize(start);
                out += EncodeJson(Json(std::string(s)));
                return;
            }
            const bool separator = n == 3 && c == 0xE2 &&
                                   static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                                   (s[i + 2] == '\xA8' || s[i + 2] == '\xA9');
            if (!separator) {
                i += n;
                continue;
            }
            out.append(s.substr(run, i - run));
            out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += n;
            run = i;
            continue;
        }
        out.append(s.substr(run, i - run));
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
        ++i;
        run = i;
    }
    out.append(s.substr(run));
    out += '"';
}

void AppendJsonName(std::string& out, std::string_view name) {
    AppendJsonString(out, name);
    out += ':';
}

void AppendJsonInt(std::string& out, int64_t n) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

void AppendJsonUint(std::string& out, uint64_t n) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

void AppendJsonNumber(std::string& out, double d) {
    out += Json(d).dump();
}

Result<Json> ParseJson(std::string_view text) {
    std::string clean = SanitizeUtf8(text);
    if (NestedDeeperThan(clean, kMaxNesting)) {
        return Fail(Format("invalid JSON: nested deeper than %d levels", kMaxNesting));
    }
    Json j = Json::parse(clean, nullptr, false);
    if (j.is_discarded()) {
        // Parse again with exceptions on, only to get the position and reason.
        try {
            Json again = Json::parse(clean);
            (void)again;
        } catch (const Json::parse_error& e) {
            std::string what = e.what();
            auto pos = what.find("parse error");
            return Fail("invalid JSON: " + (pos == std::string::npos ? what : what.substr(pos)));
        } catch (...) {
        }
        return Fail("invalid JSON");
    }
    return j;
}

const Json* Member(const Json& obj, std::string_view name) {
    if (!obj.is_object()) return nullptr;
    auto exact = obj.find(std::string(name));
    if (exact != obj.end()) return &exact.value();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (EqualFold(it.key(), name)) return &it.value();
    }
    return nullptr;
}

Status MemberError(std::string_view name, const Error& cause) {
    return Fail(
        Error::WithCause("json: member \"" + std::string(name) + "\": " + cause.Message(), cause));
}

Status ReadValue(const Json& j, std::string& out) {
    if (!j.is_string()) return TypeError(j, "string");
    out = j.get<std::string>();
    return Ok();
}

Status ReadValue(const Json& j, bool& out) {
    if (!j.is_boolean()) return TypeError(j, "bool");
    out = j.get<bool>();
    return Ok();
}

Status ReadValue(const Json& j, double& out) {
    if (!j.is_number()) return TypeError(j, "number");
    out = j.get<double>();
    return Ok();
}

namespace {
// Whether d is a whole number that I holds. The bounds are exact: I's minimum
// is 0 or -2^k and one past its maximum is 2^k, both doubles without rounding
// (the maximum itself, converted, rounds up to 2^k and would let it through).
template <class I>
bool FitsExactly(double d) {
    constexpr double kMin = static_cast<double>(std::numeric_limits<I>::min());
    const double kPastMax = std::ldexp(1.0, std::numeric_limits<I>::digits);
    return std::trunc(d) == d && d >= kMin && d < kPastMax;
}

template <class I>
bool FitsExactly(int64_t v) {
    if (v < 0)
        return std::is_signed_v<I> && v >= static_cast<int64_t>(std::numeric_limits<I>::min());
    return static_cast<uint64_t>(v) <= static_cast<uint64_t>(std::numeric_limits<I>::max());
}

// A number beyond the type's range is refused like a value of the wrong type.
template <class I>
Status ReadInteger(const Json& j, I& out, const char* name) {
    if (j.is_number_unsigned()) {
        uint64_t u = j.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return TypeError(j, name);
        out = static_cast<I>(u);
        return Ok();
    }
    if (j.is_number_integer()) {
        int64_t v = j.get<int64_t>();
        if (!FitsExactly<I>(v)) return TypeError(j, name);
        out = static_cast<I>(v);
        return Ok();
    }
    if (j.is_number_float()) {
        double d = j.get<double>();
        if (!FitsExactly<I>(d)) return TypeError(j, name);
        out = static_cast<I>(d);
        return Ok();
    }
    return TypeError(j, name);
}
}  // namespace

Status ReadValue(const Json& j, int64_t& out) {
    return ReadInteger(j, out, "integer");
}
Status ReadValue(const Json& j, int& out) {
    return ReadInteger(j, out, "integer");
}
Status ReadValue(const Json& j, uint64_t& out) {
    return ReadInteger(j, out, "unsigned integer");
}
Status ReadValue(const Json& j, uint32_t& out) {
    return ReadInteger(j, out, "unsigned integer");
}

Status ReadValue(const Json& j, Json& out) {
    out = j;
    return Ok();
}

Status AsTimeText::Read(const Json& j, Time& t) {
    std::string text;
    if (auto st = ReadValue(j, text); !st) return st;
    if (text.empty()) return Ok();
    auto parsed = ParseRFC3339(text);
    if (!parsed) return Fail(parsed.error());
    t = *parsed;
    return Ok();
}

}  // namespace core
