/*
 * Tests the time helpers: RFC 3339, HTTP and local-date text, calendar arithmetic, and a clock set
 * by hand. Times are compared through UnixNanos or UnixSeconds, so a check depends on the instant
 * and not on how it was written. Round trips show that writers and parsers agree, and fixed texts
 * pin the parsers to known instants. Refused input is seen as a failed result.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "core/timeutil.h"

using namespace core;

TEST(Time, RoundTripsThroughRFC3339) {
    Time t = FromUnixNanos(1'700'000'000'123'400'000);
    std::string nano = RFC3339Nano(t);
    EXPECT_NE(nano.find(".1234"), std::string::npos) << nano;
    auto back = ParseRFC3339(nano);
    ASSERT_TRUE(back);
    EXPECT_EQ(UnixNanos(*back), UnixNanos(t));
    // RFC3339 leaves the fraction out, so this way back is exact to the second only, unlike the
    // one through RFC3339Nano.
    auto whole = ParseRFC3339(RFC3339(t));
    ASSERT_TRUE(whole);
    EXPECT_EQ(UnixSeconds(*whole), 1'700'000'000);
}

TEST(Time, ParsesOffsetsAndRejectsJunk) {
    auto utc = ParseRFC3339("2024-02-29T12:00:00Z");
    ASSERT_TRUE(utc);
    EXPECT_EQ(UnixSeconds(*utc), 1709208000);
    // The offset is subtracted: 14:30 at +02:30 is 12:00 UTC, the same instant as the text above.
    auto east = ParseRFC3339("2024-02-29T14:30:00+02:30");
    ASSERT_TRUE(east);
    EXPECT_EQ(UnixSeconds(*east), 1709208000);
    // Among these are a time without a zone, a thirteenth month, characters after the zone and a
    // decimal point with no digits.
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

TEST(Time, ElapsedCountsATimeAheadOfNowAsLongPast) {
    using namespace std::chrono_literals;
    const Time now = FromUnixSeconds(1'800'000'000);
    // The limit is inclusive: exactly 60 s ago has elapsed, 59 s has not.
    const std::pair<Time, bool> cases[] = {
        {now - 60s, true}, {now - 59s, false},
        {now, false},      {now + 1s, true},  // the clock was set back since t
        {Time{}, true},
    };
    for (const auto& [t, want] : cases) EXPECT_EQ(Elapsed(t, now, 60s), want) << UnixSeconds(t);
}

// A time is held in signed 64-bit nanoseconds since 1970: only
// 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z fit. Texts
// outside are refused rather than wrapped into some other time.
TEST(Time, ParsingRefusesTimesThatDoNotFitInNanoseconds) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* text;
        std::optional<int64_t> nanos;  // nullopt: refused
    } cases[] = {
        {"2262-04-11T23:47:16.854775807Z", kMax},
        {"2262-04-12T01:47:16.854775807+02:00", kMax},
        {"1677-09-21T00:12:43.145224192Z", kMin},
        {"1677-09-20T22:12:43.145224192-02:00", kMin},
        {"2262-04-11T23:47:16.854775808Z", std::nullopt},
        {"2262-04-11T23:47:17Z", std::nullopt},
        {"2262-04-11T23:47:16.854775807-00:01", std::nullopt},
        {"1677-09-21T00:12:43.145224191Z", std::nullopt},
        {"1677-09-21T00:12:43.145224192+00:01", std::nullopt},
        {"8377-01-02T15:04:12Z", std::nullopt},
        {"9999-12-31T23:59:59.999999999Z", std::nullopt},
        {"0001-01-01T00:00:00Z", std::nullopt},
        {"0000-01-01T00:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = ParseRFC3339(c.text);
        if (c.nanos) {
            ASSERT_TRUE(t) << c.text << ": " << t.error().Message();
            EXPECT_EQ(UnixNanos(*t), *c.nanos) << c.text;
        } else {
            // The time is read for the message only when the assertion fails, which is exactly
            // when t holds one.
            ASSERT_FALSE(t) << c.text << " read as " << UnixNanos(*t);
            // The error must quote the refused text, so a reader can tell which value was at
            // fault.
            EXPECT_NE(t.error().Message().find(c.text), std::string::npos) << t.error().Message();
        }
    }
}

// The first and last nanosecond that can be held are written and read back.
TEST(Time, EdgesOfTheRangeAreWrittenExactly) {
    // Before 1970 the seconds must be rounded down, not toward zero: -1 ns is second -1 plus
    // 999999999 ns, written as 23:59:59.999999999 on the last day of 1969.
    for (int64_t ns :
         {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), int64_t{-1}}) {
        const std::string text = RFC3339Nano(FromUnixNanos(ns));
        auto back = ParseRFC3339(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(UnixNanos(*back), ns) << text;
    }
}

TEST(Time, HTTPDatesAreWrittenInUTCAndReadInAllThreeForms) {
    // 1994-11-06 08:49:37 UTC, a Sunday, with a fraction the date leaves out.
    const Time t = FromUnixNanos(784111777'250'000'000);
    EXPECT_EQ(HTTPDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(HTTPDate(FromUnixSeconds(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
    // The second form has a two-digit year, and 94 must be read as 1994. The third pads the day
    // with a space and names no zone, yet is taken as UTC.
    for (const char* form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994"}) {
        auto read = ParseHTTPDate(form);
        ASSERT_TRUE(read) << form;
        EXPECT_EQ(UnixSeconds(*read), 784111777) << form;
    }
    // The dates in 9999 and 1600 are well formed but do not fit in 64-bit nanoseconds. The others
    // break the form, for instance with a one-digit day, hour 25 or a missing zone.
    for (const char* bad :
         {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Foo 1994 08:49:37 GMT",
          "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT", "1994-11-06T08:49:37Z",
          ", 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT junk",
          "Fri, 31 Dec 9999 23:59:59 GMT", "Mon, 01 Jan 1600 00:00:00 GMT"}) {
        EXPECT_FALSE(ParseHTTPDate(bad)) << bad;
    }
}

TEST(Time, LocalDatesReadOnlyTheirOneFormAndMoveByCalendarDays) {
    // Digits in the right places are not enough: 2024-02-30 does not exist, and 2023 has no 29
    // February.
    for (const char* bad : {"2024-02-30", "2023-02-29", "2024-13-01", "2024-00-10", "2024-4-30",
                            "2024-04-30x", "24-04-30", "2024/04/30", "", "2024-04-3a"}) {
        EXPECT_FALSE(ParseLocalDate(bad)) << bad;
    }
    for (const char* good : {"2024-02-29", "2024-05-31", "2000-01-01", "2038-12-31"}) {
        auto t = ParseLocalDate(good);
        ASSERT_TRUE(t) << good;
        EXPECT_EQ(LocalDate(*t), good);
        // A parsed date is the first moment of its local day, so one second earlier already
        // belongs to the day before.
        EXPECT_EQ(LocalDate(*t - std::chrono::seconds(1)), LocalDate(AddLocalDays(*t, -1)));
    }
    Time may31 =
        *ParseLocalDate("2024-05-31") + std::chrono::hours(10) + std::chrono::milliseconds(7);
    // May has 31 days, so going back 31 from the 31st ends on 30 April.
    Time back = AddLocalDays(may31, -31);
    EXPECT_EQ(LocalDate(back), "2024-04-30");
    // The time of day is carried over down to the millisecond. Local days can last 23 or 25 hours
    // where clocks change, which is why days are moved by the calendar.
    EXPECT_EQ(back - *ParseLocalDate("2024-04-30"),
              std::chrono::hours(10) + std::chrono::milliseconds(7));
    EXPECT_EQ(LocalDate(AddLocalDays(*ParseLocalDate("2024-12-31"), 1)), "2025-01-01");
}
