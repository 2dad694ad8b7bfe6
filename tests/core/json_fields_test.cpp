/*
 * Tests that a field table, a constexpr list of names bound to member pointers, writes and reads a
 * record just as spelled-out code would. One record has a member of each kind, and a second record
 * is nested in it both as a list element and as an optional. A test takes a default record or the
 * filled one from full(), passes it through Write, Append, Read or ReadLenient, and compares the
 * outcome with literal text, with the encoder or with readByHand. Each test builds its own
 * records, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

using namespace core;
using enum core::WhenEmpty;

namespace {

struct Part {
    std::string name;
    int64_t size = 0;
    // Sample's defaulted comparison goes through its parts and best members; without this one it
    // would be deleted and the round-trip checks would not compile.
    bool operator==(const Part&) const = default;
};

constexpr FieldTable kPartFields(Field("name", &Part::name), Field("size", &Part::size));

// This and FromJson sit in the same namespace as Part, so argument-dependent lookup finds them
// when a Part turns up inside another record.
Json ToJson(const Part& p) {
    return kPartFields.Write(p);
}
Status FromJson(const Json& j, Part& p) {
    return kPartFields.Read(j, p);
}

// One field of each kind and empty rule.
struct Sample {
    std::string title;
    std::string note;
    int64_t size = 0;
    uint64_t big = 0;
    double share = 0;
    bool pinned = false;
    std::vector<std::string> tags;
    std::vector<Part> parts;
    std::vector<std::string> paths;
    std::map<std::string, std::string> meta;
    std::map<std::string, int64_t> counts;
    std::optional<int64_t> limit;
    std::optional<std::vector<std::string>> roots;
    Json extra;
    Time when{};
    std::optional<Part> best;
    bool operator==(const Sample&) const = default;
};

// The third argument says what an empty value becomes: Omit drops the member, Null writes null.
// Without it the empty value itself is written, for example 0 for size and [] for tags. An unset
// optional such as roots has no such value and is written as null.
constexpr FieldTable kSampleFields(
    Field("title", &Sample::title), Field("note", &Sample::note, Omit),
    Field("size", &Sample::size), Field("big", &Sample::big), Field("share", &Sample::share),
    Field("pinned", &Sample::pinned, Omit), Field("tags", &Sample::tags),
    Field("parts", &Sample::parts, Null), Field("paths", &Sample::paths, Omit),
    Field("meta", &Sample::meta, Omit), Field("counts", &Sample::counts, Null),
    Field("limit", &Sample::limit, Omit), Field("roots", &Sample::roots),
    Field("extra", &Sample::extra, Omit), Field<AsTimeText>("when", &Sample::when),
    Field("best", &Sample::best, Omit));

Time at(int64_t nanos) {
    return FromUnixNanos(nanos);
}

// Gives each member a value that differs from its default, so a member that is skipped, cleared or
// mixed up with another shows in a comparison.
Sample full() {
    Sample s;
    s.title = "<b>caf\u00e9</b> & \u2028";
    // 0xff cannot occur in UTF-8, so writing turns it into U+FFFD. This makes note the one member
    // that does not survive a round trip unchanged.
    s.note = "bad \xff byte";
    s.size = -42;
    // 2^64 - 1, which a signed 64-bit or double path would not carry through unchanged.
    s.big = 18446744073709551615u;
    s.share = 0.25;
    s.pinned = true;
    s.tags = {"a", ""};
    s.parts = {{"one", 1}, {"two", 2}};
    s.paths = {"C:\\x"};
    // Listed out of order on purpose: std::map sorts its keys, so the text has "a" before "b".
    s.meta = {{"b", "2"}, {"a", "1"}};
    s.counts = {{"k", 7}};
    // A set optional holding zero is not empty. Although limit has the Omit rule, it is written as
    // 0.
    s.limit = 0;
    // Set but without elements, so it is written as [] and stays distinct from an unset optional,
    // which is written as null.
    s.roots = std::vector<std::string>{};
    s.extra = Json{{"any", {1, 2}}};
    s.when = at(1700000000123456789);
    s.best = Part{"best", 9};
    return s;
}

// The same record read member by member, as hand-written readers do it.
Status readByHand(const Json& j, Sample& s) {
    // Needed for input such as [1,2], which has no members to look up and has to be refused with
    // this very text.
    if (!j.is_object()) return Fail("expected an object");
    Status st = Ok();
    auto read = [&](const char* name, auto& field) {
        // After the first failure the remaining calls do nothing. With a wrong "size", title has
        // already been taken over while tags keeps its old value, and the table must leave the
        // same half-read record.
        if (st) st = ReadMember(j, name, field);
    };
    read("title", s.title);
    read("note", s.note);
    read("size", s.size);
    read("big", s.big);
    read("share", s.share);
    read("pinned", s.pinned);
    read("tags", s.tags);
    read("parts", s.parts);
    read("paths", s.paths);
    read("meta", s.meta);
    read("counts", s.counts);
    read("limit", s.limit);
    read("roots", s.roots);
    read("extra", s.extra);
    read("best", s.best);
    return st;
}

}  // namespace

TEST(FieldTable, EmptyValuesAreWrittenAsEachFieldChooses) {
    Sample s;
    s.when = at(0);
    // note, pinned, paths, meta, limit, extra and best are absent because of Omit. parts and
    // counts are null by their rule, roots because it is unset.
    EXPECT_EQ(EncodeJson(kSampleFields.Write(s)),
              "{\"title\":\"\",\"size\":0,\"big\":0,\"share\":0.0,\"tags\":[],\"parts\":null,"
              "\"counts\":null,\"roots\":null,\"when\":\"" +
                  RFC3339Nano(at(0)) + "\"}");
}

TEST(FieldTable, FullValuesAreWrittenInDeclaredOrder) {
    EXPECT_EQ(EncodeJson(kSampleFields.Write(full())),
              "{\"title\":\"\\u003cb\\u003ecaf\u00e9\\u003c/b\\u003e \\u0026 \\u2028\","
              "\"note\":\"bad \xEF\xBF\xBD byte\",\"size\":-42,\"big\":18446744073709551615,"
              "\"share\":0.25,\"pinned\":true,\"tags\":[\"a\",\"\"],"
              "\"parts\":[{\"name\":\"one\",\"size\":1},{\"name\":\"two\",\"size\":2}],"
              "\"paths\":[\"C:\\\\x\"],\"meta\":{\"a\":\"1\",\"b\":\"2\"},\"counts\":{\"k\":7},"
              "\"limit\":0,\"roots\":[],\"extra\":{\"any\":[1,2]},\"when\":\"" +
                  RFC3339Nano(full().when) + "\",\"best\":{\"name\":\"best\",\"size\":9}}");
}

TEST(FieldTable, AppendedBytesAreTheEncoders) {
    Sample empty;
    for (const Sample& s : {empty, full()}) {
        // Starting with a bracket shows that Append adds to the string and does not overwrite it.
        std::string out = "[";
        kSampleFields.Append(out, s);
        EXPECT_EQ(out, "[" + EncodeJson(kSampleFields.Write(s)));
    }
}

TEST(FieldTable, WhatIsWrittenReadsBackTheSame) {
    for (const Sample& s : {Sample{}, full()}) {
        auto j = ParseJson(EncodeJson(kSampleFields.Write(s)));
        ASSERT_TRUE(j);
        Sample back;
        ASSERT_TRUE(kSampleFields.Read(*j, back));
        Sample want = s;
        // The replacement made while writing cannot be undone, so the expected record holds U+FFFD
        // where full() had the bad byte.
        want.note = s.note.empty() ? "" : "bad \xEF\xBF\xBD byte";
        EXPECT_TRUE(back == want) << EncodeJson(kSampleFields.Write(back));
    }
}

// Missing members, nulls, other letter cases, a wrong type first or later,
// and what is no object: the table reads each as a hand-written reader of
// the same members does, error text and all.
TEST(FieldTable, ReadsAsMemberByMemberReading) {
    const char* cases[] = {
        R"({})",
        R"({"title":null,"tags":null,"best":null})",
        R"({"TITLE":"upper","Size":3,"PARTS":[{"NAME":"p"}]})",
        R"({"title":"t","size":"three","tags":["x"]})",
        R"({"title":"t","tags":["x"],"parts":[{"name":1}]})",
        R"({"big":-1})",
        R"({"share":"half"})",
        R"({"meta":{"a":1}})",
        R"({"limit":1.5,"title":"after"})",
        R"({"roots":["r"],"extra":"anything","pinned":1})",
        R"([1,2])",
        R"("text")",
        R"({"parts":[null,{"size":2}],"counts":{"a":null}})",
    };
    for (const char* text : cases) {
        auto j = ParseJson(text);
        ASSERT_TRUE(j) << text;
        // Both start filled rather than empty; otherwise a member left alone could not be told
        // from one reset to its default.
        Sample byTable = full(), byHand = full();
        auto got = kSampleFields.Read(*j, byTable);
        auto want = readByHand(*j, byHand);
        // Must stop the test on a mismatch, since the next step asks both results for their error.
        ASSERT_EQ(got.has_value(), want.has_value()) << text;
        if (!want) {
            EXPECT_EQ(got.error().Message(), want.error().Message()) << text;
        }
        // Checked after failures too, so both readers must have stopped at the same member.
        EXPECT_TRUE(byTable == byHand) << text;
    }
}

TEST(FieldTable, TimeTextIsReadBackOrNamedInTheError) {
    Sample s;
    s.when = at(5);
    ASSERT_TRUE(kSampleFields.Read(Json{{"when", ""}}, s));
    EXPECT_EQ(s.when, at(5));
    // The final 1 is a single nanosecond; it is lost if the text or the parser keeps fewer than
    // nine fraction digits.
    ASSERT_TRUE(kSampleFields.Read(Json{{"when", RFC3339Nano(at(1700000000000000001))}}, s));
    EXPECT_EQ(s.when, at(1700000000000000001));
    auto bad = kSampleFields.Read(Json{{"when", "yesterday"}}, s);
    ASSERT_FALSE(bad);
    // Only the start is fixed: the member's name comes first, and the reason after it is left to
    // the time parser.
    EXPECT_TRUE(bad.error().Message().starts_with("json: member \"when\": "))
        << bad.error().Message();
    // A refused text leaves the time from the previous successful read in place.
    EXPECT_EQ(s.when, at(1700000000000000001));
}

TEST(FieldTable, LenientReadingKeepsWhatCannotBeRead) {
    Sample s = full();
    // "size" and "tags" have the wrong type and keep their old values, yet reading goes on: "big"
    // comes after "size" in the table and still becomes 8.
    kSampleFields.ReadLenient(Json{{"size", "three"}, {"title", "new"}, {"tags", 5}, {"big", 8}},
                              s);
    EXPECT_EQ(s.size, -42);
    EXPECT_EQ(s.title, "new");
    EXPECT_EQ(s.tags, full().tags);
    EXPECT_EQ(s.big, 8u);
    // Input that is not an object has nothing to offer, so the record stays as the first call left
    // it.
    kSampleFields.ReadLenient(Json::array(), s);
    EXPECT_EQ(s.title, "new");
}
