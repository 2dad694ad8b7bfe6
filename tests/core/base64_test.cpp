/*
 * Checks Base64 encoding and its strict decoding against one table each, then feeds the encoder's
 * output back to the decoder.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, PaddingAndAlphabet) {
    struct Case {
        std::string in, want;
    };
    // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which gives "+/+/". The
    // explicit lengths matter for zero bytes: without one, "\0\0" would end at its first byte and
    // become an empty string.
    for (const auto& c : std::vector<Case>{{"", ""},
                                           {"f", "Zg=="},
                                           {"fo", "Zm8="},
                                           {"foo", "Zm9v"},
                                           {"foobar", "Zm9vYmFy"},
                                           {std::string("\xfb\xff\xbf", 3), "+/+/"},
                                           {std::string("\0\0", 2), "AAA="}}) {
        EXPECT_EQ(core::Base64(c.in), c.want) << c.in;
    }
}

}  // namespace

TEST(Base64, DecodesStandardTextsOnly) {
    struct Case {
        const char* in;
        // No value means refused text, which differs from the empty string that empty input
        // decodes to.
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9v\r\nYmFy", "foobar"},  // line breaks are passed over
        {"+/+/", std::string("\xfb\xff\xbf", 3)},
        {"Zg", std::nullopt},    // padding missing
        {"Zg=a", std::nullopt},  // padding in the middle
        {"Z===", std::nullopt},
        {"Zm9v-_==", std::nullopt},  // the URL alphabet
        {"Zg==Zg==", std::nullopt},
        {"Zm 9v", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(core::Base64Decode(c.in), c.want) << c.in;
    std::string all;
    // 256 bytes are 85 groups of three and one left over, so the round trip also covers padding.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(core::Base64Decode(core::Base64(all)), all);
}
