/*
 * Checks the value types on their own, without a PDF: how number text becomes an integer, and how
 * dictionaries and arrays treat nulls, copies and key order.
 */
#include "doctools/values.h"

#include <gtest/gtest.h>

#include <limits>

using namespace doctools;

// Values beyond int64_t stop at its limits, while text that is not wholly a number gives 0, so
// "1e" is 0 and not 1.
TEST(Values, NumberIntTruncatesTowardZero) {
    const struct {
        const char* text;
        int64_t want;
    } cases[] = {
        {"12", 12},
        {"3.9", 3},
        {"-3.9", -3},
        {"+7", 7},
        {"7.", 7},
        {"-.5", 0},
        {"1e5", 100000},
        {"2.5E1", 25},
        {"99999999999999999999", std::numeric_limits<int64_t>::max()},
        {"1e400", std::numeric_limits<int64_t>::max()},
        {"-1e400", std::numeric_limits<int64_t>::min()},
        {"1e-400", 0},
        {"abc", 0},
        {"", 0},
        {"--1", 0},
        {"0x10", 0},
        {"inf", 0},
        {"1e", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Number{c.text}.Int(), c.want) << c.text;
}

TEST(Values, NullEntryCountsAsAbsentButStays) {
    Dict d{{"A", Value()}, {"B", num(1)}};
    EXPECT_FALSE(d.Has("A"));
    EXPECT_TRUE(d.Has("B"));
    EXPECT_EQ(d.size(), 2u);
}

// Both containers must act as values: changing the copy leaves the source alone.
TEST(Values, CopiesDoNotShareChanges) {
    Dict a{{"K", num(1)}};
    Dict b = a;
    b.Set("K", num(2));
    b.Set("L", Name{"x"});
    EXPECT_EQ(a.Get("K").As<Number>()->Text, "1");
    EXPECT_FALSE(a.Has("L"));
    Array x{num(1)};
    Array y = x;
    y.push_back(num(2));
    EXPECT_EQ(x.size(), 1u);
    EXPECT_EQ(y.size(), 2u);
}

// Bytes compare as unsigned, so \xE9 comes after "a"; signed chars would put it first.
TEST(Values, KeysKeepByteOrder) {
    Dict d{{"Type", num(1)}, {"Count", num(2)}, {"Kids", num(3)}, {"\xE9", num(4)}, {"a", num(5)}};
    std::string keys;
    for (const auto& [k, v] : d.Entries()) keys += k + ",";
    EXPECT_EQ(keys, "Count,Kids,Type,a,\xE9,");
}
