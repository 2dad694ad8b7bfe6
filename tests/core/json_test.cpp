#include <gtest/gtest.h>

#include <map>

#include "core/json.h"

using namespace core;

namespace {

struct Request {
    std::string module;
    std::vector<std::string> ids;
    int64_t count = 0;
    bool force = false;
};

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
    EXPECT_EQ(EncodeReply(j),
              "{\"zeta\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\",\"alpha\":1,"
              "\"mid\":\"line\\u2028sep\"}\n");
}

TEST(Json, TablesFromMapsAreSorted) {
    std::map<std::string, int> table = {{"b", 2}, {"a", 1}, {"c", 3}};
    Json j = Json::object();
    for (const auto& [k, v] : table) j[k] = v;
    EXPECT_EQ(EncodeJson(j), "{\"a\":1,\"b\":2,\"c\":3}");
}

TEST(Json, EmptyListsAreWrittenAsEachFieldChooses) {
    Json j = Json::object();
    std::vector<std::string> none;
    PutList(j, "asNull", none, EmptyAs::Null);
    PutList(j, "asArray", none, EmptyAs::Array);
    PutList(j, "omitted", none, EmptyAs::Omit);
    PutList(j, "full", std::vector<std::string>{"x"}, EmptyAs::Omit);
    EXPECT_EQ(EncodeJson(j), "{\"asNull\":null,\"asArray\":[],\"full\":[\"x\"]}");
}

TEST(Json, InvalidUtf8IsReplacedWhenWriting) {
    Json j = std::string("a\xff");
    EXPECT_EQ(EncodeJson(j), "\"a\xEF\xBF\xBD\"");
}

TEST(Json, DecodingMatchesMembersIgnoringCaseAndSkipsUnknown) {
    Request r;
    auto st = DecodeJson(R"({"MODULE":"junk","Ids":["a","b"],"extra":{"x":1},"count":3})", r);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(r.module, "junk");
    EXPECT_EQ(r.ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.count, 3);
}

TEST(Json, ExactMemberNameWinsOverCaseInsensitiveOne) {
    Request r;
    ASSERT_TRUE(DecodeJson(R"({"Module":"wrong","module":"right"})", r));
    EXPECT_EQ(r.module, "right");
}

TEST(Json, DecodingErrors) {
    Request r;
    auto bad_type = DecodeJson(R"({"count":"three"})", r);
    ASSERT_FALSE(bad_type);
    EXPECT_NE(bad_type.error().Message().find("count"), std::string::npos);
    EXPECT_FALSE(DecodeJson(R"({"count":1.5})", r));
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
    ASSERT_TRUE(DecodeJson(R"({"module":null,"ids":null})", r));
    EXPECT_EQ(r.module, "kept");
}
