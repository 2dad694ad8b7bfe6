/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions, above all on input they
 * refuse, replace or cut short: an embedded NUL, surrogates without a partner, and a buffer with
 * no terminator.
 */
#include <gtest/gtest.h>

#include "platform/text.h"

using namespace platform;

TEST(Text, U16RefusesNulAndConvertsAstralCharacters) {
    // The length 3 keeps the NUL inside the string; without it the text would end at "a".
    EXPECT_FALSE(u16(std::string("a\0b", 3)).has_value());
    auto w = u16("x\xF0\x9F\x93\xB7");
    ASSERT_TRUE(w);
    // One unit for x and two for U+1F4F7, the pair D83D DCF7.
    ASSERT_EQ(w->size(), 3u);
    EXPECT_EQ((*w)[1], static_cast<wchar_t>(0xD83D));
    EXPECT_EQ(FromWide(*w), "x\xF0\x9F\x93\xB7");
}

TEST(Text, Utf16PtrToString) {
    EXPECT_EQ(utf16PtrToString(nullptr), "");
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    EXPECT_EQ(utf16PtrToString(lone),
              "a\xEF\xBF\xBD"
              "b");
    // A low half before a high half is no pair, so each becomes its own U+FFFD.
    const wchar_t low_first[] = {static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xD800), 0};
    EXPECT_EQ(utf16PtrToString(low_first), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // 40,000 units without a zero: only the first 32,769 are read.
    std::wstring big(40000, L'z');
    std::string s = utf16PtrToString(big.data());
    EXPECT_EQ(s.size(), kMaxPtrStringUnits);
}
