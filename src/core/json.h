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
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/timeutil.h"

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
void AppendJsonUint(std::string& out, uint64_t n);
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
// The error of a member that could not be read, naming it.
Status MemberError(std::string_view name, const Error& cause);

template <class T>
Status ReadMember(const Json& obj, std::string_view name, T& out) {
    const Json* m = Member(obj, name);
    if (!m || m->is_null()) return Ok();
    if (auto st = ReadValue(*m, out); !st) return MemberError(name, st.error());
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

// ---- field tables ----
//
// A record lists its JSON fields once, in the order they are written, each
// with what it writes when empty:
//
//     constexpr core::FieldTable kInfoFields(core::Field("label", &Info::Label),
//                                            core::Field("tone", &Info::Tone, WhenEmpty::Omit));
//     core::Json ToJson(const Info& i) { return kInfoFields.Write(i); }
//     core::Status FromJson(const core::Json& j, Info& i) { return kInfoFields.Read(j, i); }
//
// The table builds the Json value, appends the same bytes as EncodeJson of it
// in one pass (for replies written into one buffer), and reads a record back
// as ReadMember reads each member.

template <class T>
inline constexpr bool kIsList = false;
template <class T, class A>
inline constexpr bool kIsList<std::vector<T, A>> = true;

template <class T>
inline constexpr bool kIsTable = false;
template <class T, class C, class A>
inline constexpr bool kIsTable<std::map<std::string, T, C, A>> = true;

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// One value as Json: plain values as themselves, lists as arrays, tables as
// objects, an empty optional as null, a record through its own ToJson.
template <class T>
Json WriteValue(const T& v) {
    if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, std::string> ||
                  std::is_arithmetic_v<T>) {
        return Json(v);
    } else if constexpr (kIsList<T>) {
        Json arr = Json::array();
        for (const auto& e : v) arr.push_back(WriteValue(e));
        return arr;
    } else if constexpr (kIsTable<T>) {
        Json obj = Json::object();
        for (const auto& [k, e] : v) obj[k] = WriteValue(e);
        return obj;
    } else if constexpr (kIsOptional<T>) {
        return v ? WriteValue(*v) : Json(nullptr);
    } else if constexpr (requires { v.ToJson(); }) {
        return v.ToJson();
    } else {
        return ToJson(v);
    }
}

// One value appended as EncodeJson(WriteValue(v)) writes it; a record with an
// AppendJson of its own is written by it.
template <class T>
void AppendValue(std::string& out, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        AppendJsonInt(out, v);
    } else if constexpr (std::is_integral_v<T>) {
        AppendJsonUint(out, v);
    } else if constexpr (std::is_floating_point_v<T>) {
        AppendJsonNumber(out, v);
    } else if constexpr (std::is_same_v<T, Json>) {
        out += EncodeJson(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        AppendJsonString(out, v);
    } else if constexpr (kIsList<T>) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            AppendValue(out, v[i]);
        }
        out += ']';
    } else if constexpr (kIsTable<T>) {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : v) {
            if (!first) out += ',';
            first = false;
            AppendJsonName(out, k);
            AppendValue(out, e);
        }
        out += '}';
    } else if constexpr (kIsOptional<T>) {
        if (v) {
            AppendValue(out, *v);
        } else {
            out += "null";
        }
    } else if constexpr (requires(std::string & o, const T& t) { AppendJson(o, t); }) {
        AppendJson(out, v);
    } else {
        out += EncodeJson(WriteValue(v));
    }
}

// Whether a field's value counts as empty: "", 0, false, an empty list or
// table, an empty optional, null, or any value equal to a fresh one.
template <class T>
bool IsEmptyValue(const T& v) {
    if constexpr (std::is_same_v<T, Json>) {
        return v.is_null();
    } else if constexpr (kIsOptional<T>) {
        return !v.has_value();
    } else if constexpr (requires { v.empty(); }) {
        return v.empty();
    } else if constexpr (requires { v == T{}; }) {
        return v == T{};
    } else {
        return false;
    }
}

// What a field writes when its value is empty: the value itself ("", 0,
// false, [] or {}), null, or nothing at all.
enum class WhenEmpty { Write, Null, Omit };

// How a field's value becomes JSON and back. A field may name a codec of its
// own: a type with static Write and Read, and Append where it has a one-pass
// form (else the table appends EncodeJson of Write).
struct AsValue {
    template <class T>
    static Json Write(const T& v) {
        return WriteValue(v);
    }
    template <class T>
    static void Append(std::string& out, const T& v) {
        AppendValue(out, v);
    }
    template <class T>
    static Status Read(const Json& j, T& v) {
        return ReadValue(j, v);
    }
};

// A time as RFC 3339 text with the fraction of the second; empty text leaves
// the field as it was.
struct AsTimeText {
    static Json Write(Time t) { return RFC3339Nano(t); }
    static void Append(std::string& out, Time t) { AppendJsonString(out, RFC3339Nano(t)); }
    static Status Read(const Json& j, Time& t);
};

template <class R, class T, class Codec>
struct FieldOf {
    using Record = R;

    const char* name;
    T R::*member;
    WhenEmpty empty;

    // What the field writes for r: its value, null or nothing.
    WhenEmpty Form(const R& r) const {
        if (empty == WhenEmpty::Write || !IsEmptyValue(r.*member)) return WhenEmpty::Write;
        return empty;
    }

    void Put(Json& obj, const R& r) const {
        switch (Form(r)) {
            case WhenEmpty::Write:
                obj[name] = Codec::Write(r.*member);
                break;
            case WhenEmpty::Null:
                obj[name] = nullptr;
                break;
            case WhenEmpty::Omit:
                break;
        }
    }

    void Append(std::string& out, const R& r, bool& first) const {
        const WhenEmpty form = Form(r);
        if (form == WhenEmpty::Omit) return;
        if (!first) out += ',';
        first = false;
        AppendJsonName(out, name);
        if (form == WhenEmpty::Null) {
            out += "null";
        } else if constexpr (requires(std::string & o, const T& v) { Codec::Append(o, v); }) {
            Codec::Append(out, r.*member);
        } else {
            out += EncodeJson(Codec::Write(r.*member));
        }
    }

    // As ReadMember: a missing member or null leaves the field as it was.
    Status Take(const Json& obj, R& r) const {
        const Json* m = Member(obj, name);
        if (!m || m->is_null()) return Ok();
        if (auto st = Codec::Read(*m, r.*member); !st) return MemberError(name, st.error());
        return Ok();
    }
};

template <class Codec = AsValue, class R, class T>
constexpr FieldOf<R, T, Codec> Field(const char* name, T R::*member,
                                     WhenEmpty empty = WhenEmpty::Write) {
    return {name, member, empty};
}

// A record's fields, in the order they are written.
template <class... F>
class FieldTable {
  public:
    using Record = typename std::tuple_element_t<0, std::tuple<F...>>::Record;

    constexpr explicit FieldTable(F... fields) : fields_(fields...) {}

    Json Write(const Record& r) const {
        Json j = Json::object();
        std::apply([&](const auto&... f) { (f.Put(j, r), ...); }, fields_);
        return j;
    }

    // Appends EncodeJson(Write(r)) without building the Json value.
    void Append(std::string& out, const Record& r) const {
        out += '{';
        bool first = true;
        std::apply([&](const auto&... f) { (f.Append(out, r, first), ...); }, fields_);
        out += '}';
    }

    // Reads the members in order and stops at the first that has the wrong
    // type: its error names it.
    Status Read(const Json& j, Record& r) const {
        if (!j.is_object()) return Fail("expected an object");
        Status st = Ok();
        std::apply([&](const auto&... f) { (void)((st = f.Take(j, r)) && ...); }, fields_);
        return st;
    }

    // Reads what it can: a member of the wrong type, or a value that is no
    // object at all, leaves its fields as they were.
    void ReadLenient(const Json& j, Record& r) const {
        if (!j.is_object()) return;
        std::apply([&](const auto&... f) { ((void)f.Take(j, r), ...); }, fields_);
    }

  private:
    std::tuple<F...> fields_;
};

}  // namespace core
