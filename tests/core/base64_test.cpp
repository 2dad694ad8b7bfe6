#include "core/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, PaddingAndAlphabet) {
    struct Case {
        std::string in, want;
    };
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
