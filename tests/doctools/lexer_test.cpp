#include <gtest/gtest.h>

#include "doctools/lexer.h"

using namespace doctools;

TEST(Lexer, Smoke) {
    lexer lx{"12 0 R"};
    auto v = lx.object(0);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->As<Ref>());
}
