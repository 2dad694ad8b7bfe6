// The JSON layer. Records are written with their members in declared order
// (Json keeps insertion order; build tables from sorted maps); replies are
// compact with a trailing newline and escape < > & so a reply is safe inside
// HTML. Reading matches member names without regard to case and ignores
// members nobody asked for; invalid UTF-8 becomes U+FFFD instead of failing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace core {

using Json = nlohmann::ordered_json;

// Compact text; < > & U+2028 U+2029 escaped; invalid UTF-8 replaced.
std::string EncodeJson(const Json& j);
// EncodeJson plus a trailing newline: the body of an API reply.
std::string EncodeReply(const Json& j);
// Indented by width spaces per level (two unless told), for files people
// may read.
std::string EncodeJsonIndent(const Json& j, int width = 2);
// Appends s as a JSON string, byte for byte as EncodeJson writes it, without
// making a Json value: for replies written in one pass into one buffer.
void AppendJsonString(std::string& out, std::string_view s);
// A member's name and its colon, an integer and a floating-point number, as
// the encoder writes them.
void AppendJsonName(std::string& out, std::string_view name);
void AppendJsonInt(std::string& out, int64_t n);
void AppendJsonNumber(std::string& out, double d);

// Parses text; invalid UTF-8 is replaced first.
Result<Json> ParseJson(std::string_view text);

// The member named name: an exact match first, else the first member whose
// name matches ignoring case. nullptr when absent or obj is not an object.
const Json* Member(const Json& obj, std::string_view name);

// Plain values convert as themselves.
inline Json ToJson(const std::string& s) {
    return s;
}
inline Json ToJson(bool b) {
    return b;
}
template <class N>
requires std::is_arithmetic_v<N> Json ToJson(N n) {
    return n;
}
inline Json ToJson(const Json& j) {
    return j;
}

// How an empty list is written: as null, as [] or not at all.
enum class EmptyAs { Null, Array, Omit };

template <class T>
void PutList(Json& obj, const char* name, const std::vector<T>& list, EmptyAs empty) {
    if (list.empty()) {
        if (empty == EmptyAs::Null) obj[name] = nullptr;
        if (empty == EmptyAs::Array) obj[name] = Json::array();
        return;
    }
    Json arr = Json::array();
    for (const auto& v : list) arr.push_back(ToJson(v));
    obj[name] = std::move(arr);
}

// Reading one value into a typed target; records provide
// Status FromJson(const Json&, Record&) found by argument-dependent lookup.
Status ReadValue(const Json& j, std::string& out);
Status ReadValue(const Json& j, bool& out);
Status ReadValue(const Json& j, double& out);
Status ReadValue(const Json& j, int64_t& out);
Status ReadValue(const Json& j, int& out);
Status ReadValue(const Json& j, uint64_t& out);
Status ReadValue(const Json& j, uint32_t& out);
Status ReadValue(const Json& j, Json& out);

template <class T>
Status ReadValue(const Json& j, std::vector<T>& out);
template <class T>
Status ReadValue(const Json& j, std::map<std::string, T>& out);
template <class T>
Status ReadValue(const Json& j, std::optional<T>& out);

template <class T>
requires requires(const Json& j, T& t) {
    FromJson(j, t);
}
Status ReadValue(const Json& j, T& out) {
    return FromJson(j, out);
}

// Reads member name of obj into out. A missing member or null leaves out as
// it was; a value of the wrong type is an error naming the member.
template <class T>
Status ReadMember(const Json& obj, std::string_view name, T& out) {
    const Json* m = Member(obj, name);
    if (!m || m->is_null()) return Ok();
    if (auto st = ReadValue(*m, out); !st) {
        return Fail(Error::WithCause(
            "json: member \"" + std::string(name) + "\": " + st.error().Message(), st.error()));
    }
    return Ok();
}

template <class T>
Status ReadValue(const Json& j, std::vector<T>& out) {
    if (j.is_null()) {
        out.clear();
        return Ok();
    }
    if (!j.is_array()) return Fail("expected a list");
    std::vector<T> items;
    items.reserve(j.size());
    for (const auto& e : j) {
        T v{};
        if (!e.is_null()) {
            if (auto st = ReadValue(e, v); !st) return st;
        }
        items.push_back(std::move(v));
    }
    out = std::move(items);
    return Ok();
}

template <class T>
Status ReadValue(const Json& j, std::map<std::string, T>& out) {
    if (j.is_null()) {
        out.clear();
        return Ok();
    }
    if (!j.is_object()) return Fail("expected an object");
    std::map<std::string, T> items;
    for (auto it = j.begin(); it != j.end(); ++it) {
        T v{};
        if (!it.value().is_null()) {
            if (auto st = ReadValue(it.value(), v); !st) return st;
        }
        items[it.key()] = std::move(v);
    }
    out = std::move(items);
    return Ok();
}

template <class T>
Status ReadValue(const Json& j, std::optional<T>& out) {
    if (j.is_null()) {
        out.reset();
        return Ok();
    }
    T v{};
    if (auto st = ReadValue(j, v); !st) return st;
    out = std::move(v);
    return Ok();
}

// Parses text and reads it into out (which provides FromJson).
template <class T>
Status DecodeJson(std::string_view text, T& out) {
    auto j = ParseJson(text);
    if (!j) return Fail(j.error());
    return ReadValue(*j, out);
}

}  // namespace core
