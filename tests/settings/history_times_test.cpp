#include <gtest/gtest.h>

#include "core/files.h"
#include "settings/settings.h"
#include "support/testutil.h"

// The history reader keeps what it can: a line whose time cannot be held
// (past 2262) keeps its other fields and no time, never a wrapped one.
TEST(HistoryTimes, TimeOutOfRangeIsDroppedAndTheLineKept) {
    testutil::TempHome home;
    ASSERT_TRUE(core::WriteFile(
        home.Join("history.json"),
        R"([{"time":"8377-01-02T15:04:12Z","module":"junk","summary":"far","freed":10}])"));
    auto h = settings::History();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].Summary, "far");
    EXPECT_EQ(h[0].Freed, 10);
    EXPECT_EQ(h[0].Time, core::Time{});
}
