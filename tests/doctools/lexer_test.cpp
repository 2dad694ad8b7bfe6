/*
 * Checks how text turns into PDF values, where reading stops and with which error. Most tests are
 * tables: a helper reads value after value from one lexer, writes each as text and ends the list
 * with a word for the error, so one comparison covers both the values and the failure. The other
 * tests call the lexer directly, where the position, the kind of error or the nesting depth
 * matters.
 */
#include "doctools/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "show.h"

using namespace doctools;
using pdftest::Show;

namespace {

// Every value read from the text in turn, up to its end or the first error
// ("syntax" or "eof").
std::vector<std::string> reads(std::string_view text) {
    lexer lx{text};
    std::vector<std::string> out;
    for (;;) {
        // Blanks and comments go first, so that trailing ones end the run instead of being read as
        // one more value.
        lx.skip();
        if (lx.atEnd()) return out;
        auto v = lx.object(0);
        if (!v) {
            out.push_back(v.error().Is(errSyntax()) ? "syntax"
                          : v.error().Is(errEOF())  ? "eof"
                                                    : "?");
            // The values read before the error stay in the list: "12 0 RG" gives 12, 0 and then
            // "syntax".
            return out;
        }
        out.push_back(Show(*v));
    }
}

struct Case {
    std::string text;
    std::vector<std::string> want;
};

void expectReads(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(reads(c.text), c.want) << c.text;
}

}  // namespace

// Two whole numbers and an R make one value. When the pattern fails, only the first number is
// taken and the rest is read afresh, so "12 -0 R" gives 12, -0 and an error at R. Numbers keep
// their spelling, even "7." and "--x".
TEST(Lexer, ReferencesAndNumbers) {
    expectReads({
        {"12 0 R", {"12 0 R"}},
        {"12 0 R]", {"12 0 R", "syntax"}},
        {"12\n0 % gen\nR", {"12 0 R"}},
        // An R that a letter follows is no reference: 12, then 0, then the
        // word RG.
        {"12 0 RG", {"12", "0", "syntax"}},
        // 11 digits do not pass isUint.
        {"12345678901 0 R", {"12345678901", "0", "syntax"}},
        {"1234567890 0 R", {"1234567890 0 R"}},
        {"12 0R", {"12", "0R"}},
        {"1.0 0 R", {"1.0", "0", "syntax"}},
        {"12 -0 R", {"12", "-0", "syntax"}},
        {"1 2 3", {"1", "2", "3"}},
        {"+3 -.5 7. 1e5 --x", {"+3", "-.5", "7.", "1e5", "--x"}},
        {"true false null", {"true", "false", "null"}},
        {"obj", {"syntax"}},
    });
}

// An escape needs two hexadecimal digits: #20 becomes a space, while #zz and #4g stay as written.
// A slash with nothing after it is an empty name, so "//B" holds two names.
TEST(Lexer, NameEscapes) {
    expectReads({
        {"/A#20B", {"/A B"}},
        {"/A#41#42/C", {"/AAB", "/C"}},
        // A "#" with one hexadecimal digit at the very end stays as it is.
        {"/A#4", {"/A#4"}},
        {"/A#zz", {"/A#zz"}},
        {"/A#4g", {"/A#4g"}},
        {"//B", {"/", "/B"}},
        {"/Type/Page", {"/Type", "/Page"}},
    });
}

// A backslash before a line end removes both, be it LF, CR LF or CR. An octal escape takes at most
// three digits, so \0053 is byte 5 and then "3"; \777 is 511, of which the low eight bits, 255,
// remain. The expected text for \0053 is split in two literals because \x05 would otherwise take
// the 3 as a further digit.
TEST(Lexer, LiteralStrings) {
    expectReads({
        {"(a\\\nb)", {"(ab)"}},
        {"(a\\\r\nb)", {"(ab)"}},
        {"(a\\\rb)", {"(ab)"}},
        {"(\\101)", {"(A)"}},
        {"(\\0053)",
         {"(\x05"
          "3)"}},
        {"(\\777)", {"(\xFF)"}},
        {"(\\q)", {"(q)"}},
        {"(a(b)c)", {"(a(b)c)"}},
        {"(\\(\\)\\\\)", {"(()\\)"}},
        {"(\\n\\t\\b\\f\\r)", {"(\n\t\b\f\r)"}},
        {"(raw\r\nline)", {"(raw\r\nline)"}},
        {"(abc", {"eof"}},
        {"(abc\\", {"eof"}},
    });
}

// A missing last digit counts as 0, so <414> is the bytes 41 and 40. Characters that are not
// hexadecimal digits are passed over.
TEST(Lexer, HexStrings) {
    expectReads({
        {"<414>", {"(A@)"}},
        {"<4 1x4\n2>", {"(AB)"}},
        {"<>", {"()"}},
        {"<41", {"eof"}},
    });
}

// The last of two equal keys wins, and one ">" is enough to close. Show writes the keys sorted,
// which is why /B before /A comes back the other way round.
TEST(Lexer, Dictionaries) {
    expectReads({
        {"<</A 1>>", {"<</A 1>>"}},
        {"<</A 1>", {"<</A 1>>"}},
        {"<</A 1 /A 2>>", {"<</A 2>>"}},
        {"<</B[1 2]/A<</C/D>>>>", {"<</A <</C /D>>/B [1 2]>>"}},
        {"<</A 1/B>>", {"syntax"}},
        {"<<A 1>>", {"syntax"}},
        {"<</A", {"eof"}},
        {"[1 2", {"eof"}},
    });
    lexer lx{"<</A null /B 1>>"};
    auto v = lx.object(0);
    ASSERT_TRUE(v);
    const Dict& d = *v->As<Dict>();
    // A key whose value is null counts as absent.
    EXPECT_FALSE(d.Has("A"));
    EXPECT_TRUE(d.Has("B"));
}

TEST(Lexer, StrayByteIsConsumed) {
    lexer lx{") 5"};
    EXPECT_FALSE(lx.object(0));
    // The failed read still moved on by one byte. Without that, a caller that tries again would
    // meet the same byte forever.
    EXPECT_EQ(lx.pos, 1u);
    EXPECT_EQ(Show(*lx.object(0)), "5");
}

TEST(Lexer, NestingStopsAt201Levels) {
    auto nested = [](int levels, std::string_view inner) {
        return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
    };
    EXPECT_TRUE(lexer{nested(201, "")}.object(0));
    auto deeper = lexer{nested(202, "")}.object(0);
    ASSERT_FALSE(deeper);
    EXPECT_TRUE(deeper.error().Is(errSyntax()));
    // The number inside the 201st array is itself one level deeper, so it fails just as a 202nd
    // array does.
    auto inside = lexer{nested(201, "1")}.object(0);
    ASSERT_FALSE(inside);
    EXPECT_TRUE(inside.error().Is(errSyntax()));
}

TEST(Lexer, IsUint) {
    EXPECT_TRUE(isUint("0"));
    // Ten digits are the most allowed. This value passes although it does not fit in 32 bits, so
    // passing isUint does not mean that a number fits an int.
    EXPECT_TRUE(isUint("9999999999"));
    EXPECT_FALSE(isUint("12345678901"));
    EXPECT_FALSE(isUint(""));
    EXPECT_FALSE(isUint("+1"));
    EXPECT_FALSE(isUint("1.0"));
}
