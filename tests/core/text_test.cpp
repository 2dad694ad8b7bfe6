/*
 * Tests the text helpers on literal input and output: quoting, plurals, sizes and durations for
 * display, UTF-8 repair, lower-casing and basic string operations. The helpers are called as plain
 * functions with no state between calls. Non-ASCII text is mostly spelled as bytes, since the
 * exact encoding is what matters.
 */
#include <gtest/gtest.h>

#include "core/text.h"

using namespace core;
using namespace std::chrono_literals;

TEST(Quote, EscapesLikeTheInterfaceShowsThem) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "\"plain\""},
        {"C:\\Users\\a", "\"C:\\\\Users\\\\a\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
        {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
        {"\a\b\f\v", "\"\\a\\b\\f\\v\""},
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        {"bad\xff", "\"bad\\xff\""},
        {"nb\xC2\xA0sp", "\"nb\\u00a0sp\""},
        {"\xEF\xBB\xBF", "\"\\ufeff\""},
        {"\xF3\xB0\x80\x80", "\"\\U000f0000\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Plural, ConsonantYTakesIesAndVowelYTakesS) {
    EXPECT_EQ(Plural(1, "day"), "1 day");
    EXPECT_EQ(Plural(2, "copy"), "2 copies");
    EXPECT_EQ(Plural(7, "day"), "7 days");
    EXPECT_EQ(Plural(0, "key"), "0 keys");
}

TEST(Human, BoundariesAndUnits) {
    struct Case {
        int64_t in;
        const char* want;
    } cases[] = {
        {0, "0 B"},          {-5, "-5 B"},           {1023, "1023 B"},
        {1024, "1.0 KB"},    {1536, "1.5 KB"},       {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"}, {5368709120, "5.0 GB"}, {INT64_MAX, "8.0 EB"},
    };
    // The unit is chosen before rounding: 1048575 is still below 1 MB, so it is divided by 1024
    // and 1023.999 prints as 1024.0 KB. Negative sizes are printed as plain bytes.
    for (const auto& c : cases) EXPECT_EQ(Human(c.in), c.want) << c.in;
}

TEST(FormatDuration, MatchesTheShortForm) {
    EXPECT_EQ(FormatDuration(0s), "0s");
    EXPECT_EQ(FormatDuration(90s), "1m30s");
    // Once hours appear, minutes and seconds are written even when zero.
    EXPECT_EQ(FormatDuration(2h), "2h0m0s");
    EXPECT_EQ(FormatDuration(1500ms), "1.5s");
    EXPECT_EQ(FormatDuration(250ms), "250ms");
    // Milliseconds have no unit of their own here; 3s and 400ms merge into 3.4s. Below one second
    // the unit itself changes, as with 250ms.
    EXPECT_EQ(FormatDuration(1h + 2min + 3s + 400ms), "1h2m3.4s");
    EXPECT_EQ(FormatDuration(-90s), "-1m30s");
    EXPECT_EQ(FormatDuration(1500ns), "1.5\xC2\xB5s");
}

TEST(Utf8, SanitizeReplacesOnlyInvalidBytes) {
    EXPECT_EQ(SanitizeUtf8("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
    EXPECT_EQ(SanitizeUtf8("a\xffz"), "a\xEF\xBF\xBDz");
    // One replacement per byte, not per sequence: three bad bytes give three U+FFFD.
    EXPECT_EQ(SanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(SanitizeUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
    EXPECT_FALSE(ValidUtf8("\xE2\x82"));
    // U+FFFD itself is valid, so repaired text is not taken for broken text later.
    EXPECT_TRUE(ValidUtf8("\xEF\xBF\xBD"));
}

TEST(ToLower, SimpleUnicodeMapping) {
    EXPECT_EQ(ToLower("C:\\USERS\\Ärger"), "c:\\users\\ärger");
    // Two bytes become one, so the result can be shorter than the input and byte offsets do not
    // carry over.
    EXPECT_EQ(ToLower("\xC4\xB0"), "i");  // İ: simple mapping, one character
    EXPECT_EQ(ToLower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");  // ΣΑ -> σα, no final-sigma rule
    EXPECT_EQ(ToLower("\xE1\xBA\x9E"), "\xC3\x9F");              // ẞ -> ß
    EXPECT_EQ(ToLower("\xD0\x96"), "\xD0\xB6");                  // Ж -> ж
    EXPECT_EQ(ToLower("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");  // Deseret, outside the BMP
    EXPECT_EQ(ToLower("x\xffY"), "x\xffy");                      // invalid bytes pass through
    EXPECT_TRUE(EqualFold("Program Files", "PROGRAM files"));
}

TEST(Strings, SplitJoinTrimReplace) {
    // Adjacent separators yield an empty element, which is kept.
    EXPECT_EQ(Split("a;;b", ";"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(TrimSpace(" \t x y \r\n"), "x y");
    EXPECT_EQ(ReplaceAll("%a%-%a%", "%a%", "C:"), "C:-C:");
    EXPECT_TRUE(HasSuffixFold("report.PDF", ".pdf"));
}
