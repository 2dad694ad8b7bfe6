/*
 * Checks how fields are quoted and rows joined for CSV, and how many columns a text takes up when
 * displayed.
 */
#include "core/csv.h"

#include <gtest/gtest.h>

#include "core/width.h"

namespace core {
namespace {

TEST(Csv, FieldsAreQuotedOnlyWhenASpreadsheetNeedsIt) {
    struct Case {
        std::string_view in, out;
    };
    // A comma, a quote, a line break or leading white space brings on the quotes, and a quote
    // inside is doubled. Spaces inside or at the end don't.
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"C:\\a,b\\c.txt", "\"C:\\a,b\\c.txt\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {" leading", "\" leading\""},
        {"\tleading", "\"\tleading\""},
        {"\u3000ideographic", "\"\u3000ideographic\""},
        {"trailing ", "trailing "},
        {"inner space", "inner space"},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvField(c.in), c.out) << c.in;
}

TEST(Csv, RowsEndWithALineFeed) {
    std::string out;
    // Rows are appended to what the string already holds. The empty last field still gets its
    // comma, so the row keeps three fields.
    AppendCsvRow(out, {"a", "b,c", ""});
    AppendCsvRow(out, {"d"});
    EXPECT_EQ(out, "a,\"b,c\",\nd\n");
}

TEST(Width, WideAndZeroWidthCharacters) {
    struct Case {
        std::string_view text;
        size_t cols;
    };
    // The count is in columns, not bytes or characters: the two CJK characters are six bytes of
    // UTF-8 and take four columns.
    const Case cases[] = {
        {"abc", 3},
        {"\t", 1},
        {"\u5FAE\u4FE1", 4},              // CJK
        {"\uCE74\uCE74\uC624\uD1A1", 8},  // Hangul
        {"\uFF21", 2},                    // full-width A
        {"\U0001F3B5", 2},                // emoji
        {"e\u0301", 1},                   // combining accent
        {"a\u200Bb\u200Dc", 3},           // zero-width space and joiner
        {"\u2764\uFE0F", 1},              // variation selector
        {"\u303F", 1},
        {"\xFF", 1},  // an invalid byte shows as one replacement character
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.cols) << c.text;
}

}  // namespace
}  // namespace core
