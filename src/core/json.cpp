#include "core/json.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "core/text.h"

namespace core {

namespace {

std::string Dump(const Json& j, int indent) {
    std::string raw = j.dump(indent, ' ', false, Json::error_handler_t::replace);
    // These bytes only occur inside strings, so a plain replacement is exact.
    std::string out;
    out.reserve(raw.size() + 16);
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
    return Dump(j, -1) + "\n";
}
std::string EncodeJsonIndent(const Json& j) {
    return Dump(j, 2);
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

}  // namespace core
