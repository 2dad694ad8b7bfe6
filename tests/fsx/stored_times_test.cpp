// Times in stored records past what the program can hold (1677 to 2262 in
// nanoseconds) refuse the record instead of wrapping to some other time. An
// undo record whose expiry wrapped into the past would be purged at once.
#include <gtest/gtest.h>

#include "core/json.h"
#include "fsx/snapshot.h"
#include "fsx/undo.h"

namespace {

constexpr const char* kFarFuture = "8377-01-02T15:04:12Z";

core::Json parsed(const std::string& text) {
    auto j = core::ParseJson(text);
    EXPECT_TRUE(j) << text;
    return j ? *j : core::Json();
}

}  // namespace

TEST(StoredTimes, SnapshotWithATimeOutOfRangeIsRefused) {
    fsx::Snapshot s;
    auto st = FromJson(
        parsed(std::string(R"({"id":"1","root":"C:\\","time":")") + kFarFuture + R"(","total":5})"),
        s);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Message().find(kFarFuture), std::string::npos) << st.error().Message();
}

TEST(StoredTimes, UndoRecordWithATimeOutOfRangeIsRefused) {
    for (const char* member : {"time", "expires"}) {
        fsx::Batch b;
        auto st = FromJson(parsed(std::string(R"({"id":"20260101-000000-1","title":"t",")") +
                                  member + "\":\"" + kFarFuture + "\"}"),
                           b);
        ASSERT_FALSE(st) << member;
        EXPECT_NE(st.error().Message().find(kFarFuture), std::string::npos) << st.error().Message();
    }
}
