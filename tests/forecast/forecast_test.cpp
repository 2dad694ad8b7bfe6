/*
 * Checks the free-space trend and its wording at one fixed moment, kNow, so that the expected
 * figures can be worked out by hand. Generated sample lists go through estimateAt, and its rate,
 * confidence, days left and fill date are compared with tables. Smaller tables cover the median,
 * the phrases made from a number of days, and the cutting and ordering of samples by age.
 */
#include "forecast/forecast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace forecast {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

const core::Time kNow = core::FromUnixSeconds(1'800'000'000);

// The cast truncates to a whole clock tick, so a step such as 35.0 / 3 hours lands less than one
// tick off.
core::Time hoursAgo(double h) {
    return kNow - std::chrono::duration_cast<core::Time::duration>(
                      std::chrono::duration<double, std::ratio<3600>>(h));
}

// n samples, one every `step` hours ending now, free space falling by
// perDay a day from `last` backwards.
std::vector<Sample> line(int n, double step, int64_t perDay, int64_t last = 500 * kGiB) {
    std::vector<Sample> out;
    for (int i = 0; i < n; ++i) {
        // Counts down to 0, so the list is in time order and its final sample is exactly `last` at
        // kNow. line(4, 16, kGiB) gives samples 48, 32, 16 and 0 hours old, the first of them 2
        // GiB above `last`. A negative perDay makes free space grow.
        double back = step * (n - 1 - i);
        out.push_back({hoursAgo(back), last + static_cast<int64_t>(perDay * back / 24)});
    }
    return out;
}

struct EstimateCase {
    const char* name;
    std::vector<Sample> samples;
    // Given apart from the samples: the generated lines end at 500 GiB, yet the expected days
    // follow from (free - full) / perDay, as in (52 - 2) GiB / 1 GiB = 50.
    int64_t free;
    int64_t full;
    std::string confidence;
    int count;
    int64_t perDay;
    double daysLeft;  // -1: not filling
};

TEST(Estimate, Table) {
    std::vector<Sample> noisy = line(21, 24, kGiB);
    noisy[5].Free += 300 * kGiB;  // a few wild readings do not move the median
    noisy[12].Free -= 200 * kGiB;
    noisy[17].Free += 90 * kGiB;
    // 3 samples in the last 30 days, 10 over 60 days.
    std::vector<Sample> lateHistory;
    // Each day further back adds 100 MiB, so the rate is 100 MiB a day, and going from 100 GiB to
    // 2 GiB takes 98 * 1024 / 100 = 1003.52 days.
    for (int back : {60, 57, 54, 51, 48, 45, 42, 20, 10, 0}) {
        lateHistory.push_back({hoursAgo(24.0 * back), 100 * kGiB + back * 100 * kMiB});
    }
    // The rows sit on both sides of each limit. A rate of 20 MiB a day is filling, while one byte
    // less is still reported as the rate but gives no date. 3650 days is still a date and 3650.5
    // is not. Free space already below the full level gives 0 days, not a negative number.
    const EstimateCase cases[] = {
        {"three samples", line(3, 48, kGiB), 100 * kGiB, 2 * kGiB, "none", 3, 0, -1},
        {"four spanning 35 h", line(4, 35.0 / 3, kGiB), 100 * kGiB, 2 * kGiB, "none", 4, 0, -1},
        {"flat", line(10, 24, 0), 100 * kGiB, 2 * kGiB, "medium", 10, 0, -1},
        {"free space growing", line(10, 24, -kGiB), 100 * kGiB, 2 * kGiB, "medium", 10, -kGiB, -1},
        {"filling by exactly 20 MiB a day", line(10, 24, 20 * kMiB), 20 * kMiB * 100 + 2 * kGiB,
         2 * kGiB, "medium", 10, 20 * kMiB, 100},
        {"one byte a day less is steady", line(10, 24, 20 * kMiB - 1), 100 * kGiB, 2 * kGiB,
         "medium", 10, 20 * kMiB - 1, -1},
        {"noisy but filling", noisy, 52 * kGiB, 2 * kGiB, "high", 21, kGiB, 50},
        {"short and low", line(4, 16, kGiB), 12 * kGiB, 2 * kGiB, "low", 4, kGiB, 10},
        {"already at the full level", line(10, 24, kGiB), kGiB, 2 * kGiB, "medium", 10, kGiB, 0},
        {"exactly 3650 days away", line(10, 24, 100 * kMiB), 2 * kGiB + 3650 * 100 * kMiB, 2 * kGiB,
         "medium", 10, 100 * kMiB, 3650},
        {"3650.5 days away", line(10, 24, 100 * kMiB), 2 * kGiB + 365050 * kMiB, 2 * kGiB, "medium",
         10, 100 * kMiB, -1},
        {"the long window when the short one is thin", lateHistory, 100 * kGiB, 2 * kGiB, "medium",
         10, 100 * kMiB, 98 * 1024.0 / 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = estimateAt(c.samples, c.free, c.full, kNow);
        EXPECT_EQ(r.Confidence, c.confidence);
        EXPECT_EQ(r.Samples, c.count);
        EXPECT_EQ(r.PerDay, c.perDay);
        EXPECT_DOUBLE_EQ(r.DaysLeft, c.daysLeft);
        // Zero days left still counts as filling; only -1 means that there is no date.
        EXPECT_EQ(r.Filling(), c.daysLeft >= 0);
        if (c.daysLeft >= 0) {
            auto left = std::chrono::duration<double, std::ratio<86400>>(r.FullAt - kNow).count();
            EXPECT_NEAR(left, c.daysLeft, 1e-6);
        } else {
            EXPECT_EQ(r.FullAt, core::Time{});
        }
        // Too little data reports a span of 0 even though the three-sample row covers 96 hours.
        if (c.confidence == "none") {
            EXPECT_EQ(r.SpanDays, 0);
        }
    }
}

TEST(Estimate, SpanAndConfidenceBands) {
    struct Case {
        int n;
        double stepHours;
        std::string confidence;
    };
    // n samples have n - 1 gaps, so the wanted span is divided by n - 1: 24 * 14.01 / 19 hours
    // between 20 samples covers 14.01 days. A band needs both its span and its count, which is why
    // 7 samples over 6 days are only "low".
    const Case cases[] = {
        {20, 24 * 14.01 / 19, "high"},    // 14 days, 20 samples
        {20, 24 * 13.99 / 19, "medium"},  // under 14 days
        {19, 24 * 14.01 / 18, "medium"},  // 19 samples
        {8, 24 * 5.01 / 7, "medium"},     // 5 days, 8 samples
        {8, 24 * 4.99 / 7, "low"},       {7, 24, "low"},
    };
    for (const auto& c : cases) {
        Result r = estimateAt(line(c.n, c.stepHours, kGiB), 100 * kGiB, 2 * kGiB, kNow);
        EXPECT_EQ(r.Confidence, c.confidence) << c.n << " samples every " << c.stepHours << " h";
        EXPECT_NEAR(r.SpanDays, c.stepHours * (c.n - 1) / 24, 1e-9);
    }
}

// Samples out of order and samples at the same time give the same trend.
TEST(Estimate, OrderAndEqualTimes) {
    auto s = line(10, 24, 3 * kGiB);
    std::reverse(s.begin(), s.end());
    // After the reversal the front is the newest sample, so this adds a second reading at kNow.
    // The pair has no time between it and so no slope, but it still counts towards the 11 samples.
    s.push_back(s.front());
    Result r = estimateAt(s, 100 * kGiB, 2 * kGiB, kNow);
    EXPECT_EQ(r.PerDay, 3 * kGiB);
    EXPECT_EQ(r.Samples, 11);
}

TEST(Median, Table) {
    struct Case {
        std::vector<double> values;
        double want;
    };
    // An empty list gives 0, and an even count gives the mean of the middle two: 1, 2, 3, 4 gives
    // 2.5.
    const Case cases[] = {
        {{}, 0}, {{5}, 5}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{7, 7, 1, 9}, 7}};
    for (auto c : cases) EXPECT_DOUBLE_EQ(median(c.values), c.want);
}

TEST(When, Bands) {
    struct Case {
        double days;
        const char* text;
    };
    // The unit changes at 3.5, 13.5 and 45 days, and the number is rounded: 44.9 / 7 = 6.4 gives 6
    // weeks, and 45 days at 30 to the month is 1.5, which gives 2.
    const Case cases[] = {
        {0, "within a few days"},    {3.49, "within a few days"},   {3.5, "in about 4 days"},
        {13.49, "in about 13 days"}, {13.5, "in about 2 weeks"},    {44.9, "in about 6 weeks"},
        {45, "in about 2 months"},   {3650, "in about 122 months"},
    };
    for (const auto& c : cases) EXPECT_EQ(When(c.days), c.text) << c.days;
}

TEST(Window, CutAndOrder) {
    std::vector<Sample> s = {{hoursAgo(24 * 31), 1}, {hoursAgo(1), 2}, {hoursAgo(24 * 29), 3}};
    // With 0 the sample 31 days old is cut and the other two come back oldest first; with 40,
    // below, it is kept as well.
    auto w = Window(s, 0, kNow);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].Free, 3);
    EXPECT_EQ(w[1].Free, 2);
    EXPECT_EQ(Window(s, 40, kNow).size(), 3u);
}

}  // namespace
}  // namespace forecast
