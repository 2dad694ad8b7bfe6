/*
 * Tests the JSON layer in both directions: encoding and its escapes, and parsing text into typed
 * values. The Request record stands for a hand-written reader, while readNumber and expectRange
 * drive single numbers through ParseJson and ReadMember to probe the limits of each integer type.
 * Refused input is checked through the returned status and, where callers see it, the exact error
 * text. The last test covers the nesting limit that ParseJson enforces before a value is copied or
 * written.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "core/json.h"

using namespace core;

namespace {

struct Request {
    std::string module;
    std::vector<std::string> ids;
    int64_t count = 0;
    bool force = false;
};

// Stops at the first member that cannot be read and returns its error; members before it have been
// stored by then, those after it keep their values.
Status FromJson(const Json& j, Request& r) {
    if (!j.is_object()) return Fail("expected an object");
    if (auto st = ReadMember(j, "module", r.module); !st) return st;
    if (auto st = ReadMember(j, "ids", r.ids); !st) return st;
    if (auto st = ReadMember(j, "count", r.count); !st) return st;
    return ReadMember(j, "force", r.force);
}

}  // namespace

TEST(Json, RecordMembersKeepDeclaredOrderAndHtmlIsEscaped) {
    Json j;
    j["zeta"] = "<b>&</b>";
    j["alpha"] = 1;
    j["mid"] = "line\u2028sep";
    // EncodeReply ends the text with a newline, which EncodeJson does not. Members come out in the
    // order they were assigned, so "zeta" stays ahead of "alpha".
    EXPECT_EQ(EncodeReply(j),
              "{\"zeta\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\",\"alpha\":1,"
              "\"mid\":\"line\\u2028sep\"}\n");
}

TEST(Json, TablesFromMapsAreSorted) {
    std::map<std::string, int> table = {{"b", 2}, {"a", 1}, {"c", 3}};
    Json j = Json::object();
    // The sorting comes from walking a std::map, since Json keeps insertion order. Filling it from
    // an unordered container would give output in no dependable order.
    for (const auto& [k, v] : table) j[k] = v;
    EXPECT_EQ(EncodeJson(j), "{\"a\":1,\"b\":2,\"c\":3}");
}

TEST(Json, EmptyListsAreWrittenAsEachFieldChooses) {
    Json j = Json::object();
    std::vector<std::string> none;
    PutList(j, "asNull", none, EmptyAs::Null);
    PutList(j, "asArray", none, EmptyAs::Array);
    PutList(j, "omitted", none, EmptyAs::Omit);
    // Omit concerns empty lists alone; with one element the member is written in spite of it.
    PutList(j, "full", std::vector<std::string>{"x"}, EmptyAs::Omit);
    EXPECT_EQ(EncodeJson(j), "{\"asNull\":null,\"asArray\":[],\"full\":[\"x\"]}");
}

TEST(Json, InvalidUtf8IsReplacedWhenWriting) {
    Json j = std::string("a\xff");
    EXPECT_EQ(EncodeJson(j), "\"a\xEF\xBF\xBD\"");
}

TEST(Json, StringsWrittenInOnePassMatchTheEncoder) {
    // Every byte that is escaped, the separators escaped for HTML, each
    // well-formed sequence length at its edges, and invalid UTF-8 of each
    // kind (replaced as the encoder does it, wherever it sits).
    std::string everyLowByte;
    // Starts at 0, so the string contains a NUL byte. It is appended char by char because a
    // literal passed as a C string would end there.
    for (int c = 0; c < 0x80; ++c) everyLowByte += static_cast<char>(c);
    const std::vector<std::string> cases = {
        "",
        "plain ASCII path C:\\Users\\a\\b.txt",
        everyLowByte,
        "<script>&amp;</script>",
        "line\u2028and\u2029para",
        "\u2027\u202a near the separators",
        "\u00e9\u00ff \u0800\uffff \U00010000\U0010FFFF",
        "tab\there \"quoted\" back\\slash \x7f del",
        "\x80 lone continuation",
        "\xc0\xaf overlong slash",
        "\xc3 cut two-byte",
        "\xe0\x80\x80 overlong three",
        "\xed\xa0\x80 surrogate",
        "\xf0\x80\x80\x80 overlong four",
        "\xf4\x90\x80\x80 beyond the last code point",
        "\xf5\x80 bad lead",
        "\xe2\x80 cut separator",
        "ends cut \xe2\x80",
        "<\xff>",
    };
    for (const auto& s : cases) {
        std::string out = "[";
        AppendJsonString(out, s);
        // The expected text comes from the general encoder, not from literals, so the one-pass
        // writer cannot drift from it. The leading bracket proves that earlier content of the
        // string is kept.
        EXPECT_EQ(out, "[" + EncodeJson(Json(s))) << "case: " << s;
    }
}

TEST(Json, DecodingMatchesMembersIgnoringCaseAndSkipsUnknown) {
    Request r;
    // "MODULE" and "Ids" match despite their case, "extra" is passed over although it holds an
    // object, and "force" is missing without that being an error.
    auto st = DecodeJson(R"({"MODULE":"junk","Ids":["a","b"],"extra":{"x":1},"count":3})", r);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(r.module, "junk");
    EXPECT_EQ(r.ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.count, 3);
}

TEST(Json, ExactMemberNameWinsOverCaseInsensitiveOne) {
    Request r;
    // The inexact name comes first in the text, so a lookup that takes the first match ignoring
    // case would return "wrong".
    ASSERT_TRUE(DecodeJson(R"({"Module":"wrong","module":"right"})", r));
    EXPECT_EQ(r.module, "right");
}

TEST(Json, DecodingErrors) {
    Request r;
    auto bad_type = DecodeJson(R"({"count":"three"})", r);
    ASSERT_FALSE(bad_type);
    EXPECT_NE(bad_type.error().Message().find("count"), std::string::npos);
    // A fraction is refused rather than cut to 1. The range tests below show that a number with an
    // exponent but a whole value, such as 1e3, is accepted.
    EXPECT_FALSE(DecodeJson(R"({"count":1.5})", r));
    // Text that ends in the middle of a value is an error, not a record with its members left out.
    EXPECT_FALSE(DecodeJson("{\"module\":", r));
    EXPECT_FALSE(DecodeJson("", r));
}

TEST(Json, InvalidUtf8InInputIsReplacedNotFatal) {
    Request r;
    ASSERT_TRUE(DecodeJson("{\"module\":\"ju\xffnk\"}", r));
    EXPECT_EQ(r.module, "ju\xEF\xBF\xBDnk");
}

TEST(Json, NullLeavesTheTargetAlone) {
    Request r;
    r.module = "kept";
    // Null counts as a successful read that stores nothing, so the earlier value of module
    // survives.
    ASSERT_TRUE(DecodeJson(R"({"module":null,"ids":null})", r));
    EXPECT_EQ(r.module, "kept");
}

namespace {

// Reads {"n": number} into an integer of type I; the error text when refused.
template <class I>
std::variant<I, std::string> readNumber(const std::string& number) {
    // The number is spliced in as text so that the parser itself decides whether it is held as
    // signed, unsigned or floating point; ReadMember then has to range-check each of these forms.
    auto j = ParseJson("{\"n\":" + number + "}");
    // The prefix keeps a parse failure from passing for the refusal that expectRange looks for.
    if (!j) return "unparsed: " + j.error().Message();
    I v{};
    if (auto st = ReadMember(*j, "n", v); !st) return st.error().Message();
    return v;
}

template <class I>
struct RangeCase {
    const char* number;
    std::optional<I> want;  // nullopt: refused
};

// Past its type's range a number is refused exactly like a value of the wrong
// type, and never converted. Doubles at the edges are where a rounded bound
// lets 2^63 or 2^64 through.
template <class I>
void expectRange(std::initializer_list<RangeCase<I>> cases, const std::string& typeError) {
    for (const auto& c : cases) {
        auto got = readNumber<I>(c.number);
        if (c.want) {
            // std::get<1> would throw if a number were held, but the streamed text is evaluated
            // only when the assertion fails, and then the string is there.
            ASSERT_TRUE(std::holds_alternative<I>(got)) << c.number << ": " << std::get<1>(got);
            EXPECT_EQ(std::get<I>(got), *c.want) << c.number;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.number << " was read";
            EXPECT_EQ(std::get<std::string>(got), "json: member \"n\": " + typeError) << c.number;
        }
    }
}

}  // namespace

TEST(Json, SignedIntegersTakeExactlyTheirRange) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // Doubles near 2^63 lie 1024 apart below it and 2048 above. 9.2233720368547748e18 is therefore
    // 2^63 - 1024, the largest double that fits, while 9.223372036854776e18 is 2^63 itself and
    // must be refused. A check against kMax converted to double would let it in, because kMax
    // rounds up to 2^63. At the lower end -2^63 is exact and is accepted.
    expectRange<int64_t>({{"9223372036854775807", kMax},
                          {"-9223372036854775808", kMin},
                          {"-9.223372036854776e18", kMin},
                          {"9.2233720368547748e18", 9223372036854774784},
                          {"-0.0", 0},
                          {"1e3", 1000},
                          {"9223372036854775808", std::nullopt},
                          {"9.223372036854776e18", std::nullopt},
                          {"-9.223372036854777e18", std::nullopt},
                          {"18446744073709552199", std::nullopt},
                          {"1e300", std::nullopt}},
                         "cannot read number as integer");
    // The lowest int is written as a subtraction because 2147483648 is no int literal. The last
    // case would become -1 if it were merely cut to 32 bits.
    expectRange<int>({{"2147483647", 2147483647},
                      {"-2147483648", -2147483647 - 1},
                      {"-2.147483648e9", -2147483647 - 1},
                      {"2147483648", std::nullopt},
                      {"2.147483648e9", std::nullopt},
                      {"-2147483649", std::nullopt},
                      {"9223372036854775807", std::nullopt}},
                     "cannot read number as integer");
}

TEST(Json, UnsignedIntegersTakeExactlyTheirRange) {
    // 1.8446744073709550e19 is 2^64 - 2048, the largest double below 2^64; the next one is 2^64
    // and is refused. -0.5 must not slip through by being truncated to 0, nor -1 by wrapping to
    // the maximum, whereas -0 is a plain zero.
    expectRange<uint64_t>({{"18446744073709551615", std::numeric_limits<uint64_t>::max()},
                           {"1.8446744073709550e19", 18446744073709549568u},
                           {"-0", 0},
                           {"18446744073709551616", std::nullopt},
                           {"18446744073709552199", std::nullopt},
                           {"1.8446744073709552e19", std::nullopt},
                           {"-1", std::nullopt},
                           {"-0.5", std::nullopt},
                           {"-9223372036854775808", std::nullopt}},
                          "cannot read number as unsigned integer");
    // Without a range check 4294967296 would wrap to 0 and -1 to 4294967295.
    expectRange<uint32_t>({{"4294967295", 4294967295u},
                           {"4.294967295e9", 4294967295u},
                           {"4294967296", std::nullopt},
                           {"4.294967296e9", std::nullopt},
                           {"-1", std::nullopt}},
                          "cannot read number as unsigned integer");
}

// Copying and writing a value recurse once per level: text nested deeper than
// any record is refused before it can exhaust a thread's stack (Wine gives
// threads 2 MB). Brackets inside strings are not nesting.
TEST(Json, NestingDeeperThanAnyRecordIsRefused) {
    // For depth 2 this gives [[1]] or {"a":{"a":1}}. The innermost 1 is not a level of its own, so
    // depth equals the number of brackets.
    auto nested = [](size_t depth, char open, char close) {
        std::string s;
        for (size_t i = 0; i < depth; ++i) s += open == '{' ? "{\"a\":" : "[";
        s += "1";
        return s + std::string(depth, close);
    };
    for (char open : {'[', '{'}) {
        const char close = open == '[' ? ']' : '}';
        auto atLimit = ParseJson(nested(512, open, close));
        ASSERT_TRUE(atLimit) << atLimit.error().Message();
        // Copying, encoding and comparing at the limit show that the accepted depth really can be
        // handled afterwards.
        Json copy = *atLimit;
        // If parsing the text again failed, value_or would supply null, which differs from the
        // nested value and fails the check.
        EXPECT_EQ(ParseJson(EncodeJson(copy)).value_or(Json()), *atLimit);
        // 513 is the first depth refused; 300000 would overflow the stack if the limit were
        // applied only after recursing.
        for (size_t depth : {513, 300000}) {
            auto deep = ParseJson(nested(depth, open, close));
            ASSERT_FALSE(deep) << depth;
            EXPECT_EQ(deep.error().Message(), "invalid JSON: nested deeper than 512 levels");
        }
    }
    // 1000 brackets are well past the limit, so counting them without tracking strings would
    // refuse this text.
    auto inString = ParseJson("{\"a\":\"" + std::string(1000, '[') + "\"}");
    ASSERT_TRUE(inString);
    EXPECT_EQ((*inString)["a"], std::string(1000, '['));
}
