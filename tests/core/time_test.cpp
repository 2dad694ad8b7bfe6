#include <gtest/gtest.h>

#include "core/timeutil.h"

using namespace core;

TEST(Time, RoundTripsThroughRFC3339) {
    Time t = FromUnixNanos(1'700'000'000'123'400'000);
    std::string nano = RFC3339Nano(t);
    EXPECT_NE(nano.find(".1234"), std::string::npos) << nano;
    auto back = ParseRFC3339(nano);
    ASSERT_TRUE(back);
    EXPECT_EQ(UnixNanos(*back), UnixNanos(t));
    auto whole = ParseRFC3339(RFC3339(t));
    ASSERT_TRUE(whole);
    EXPECT_EQ(UnixSeconds(*whole), 1'700'000'000);
}

TEST(Time, ParsesOffsetsAndRejectsJunk) {
    auto utc = ParseRFC3339("2024-02-29T12:00:00Z");
    ASSERT_TRUE(utc);
    EXPECT_EQ(UnixSeconds(*utc), 1709208000);
    auto east = ParseRFC3339("2024-02-29T14:30:00+02:30");
    ASSERT_TRUE(east);
    EXPECT_EQ(UnixSeconds(*east), 1709208000);
    for (const char* bad : {"", "2024-02-29", "2024-02-29T12:00:00", "2024-13-01T00:00:00Z",
                            "2024-02-29T12:00:00Zjunk", "2024-02-29T12:00:00."}) {
        EXPECT_FALSE(ParseRFC3339(bad)) << bad;
    }
}

TEST(Time, WholeSecondsHaveNoFraction) {
    std::string s = RFC3339Nano(FromUnixSeconds(1'700'000'000));
    EXPECT_EQ(s.find('.'), std::string::npos) << s;
    EXPECT_EQ(s.size(), RFC3339(FromUnixSeconds(1'700'000'000)).size());
}

TEST(Time, ManualClockMovesOnlyWhenTold) {
    ManualClock clock(FromUnixSeconds(100));
    EXPECT_EQ(UnixSeconds(clock.Now()), 100);
    clock.Advance(std::chrono::seconds(5));
    EXPECT_EQ(UnixSeconds(clock.Now()), 105);
    EXPECT_EQ(LogStamp(FromUnixSeconds(0)).size(), 19u);
}
