#include <gtest/gtest.h>

#include "platform/crypto.h"

using namespace platform;

TEST(Crypto, KnownDigests) {
    EXPECT_EQ(HexLower(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(HexLower(Sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HexLower(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
    auto h = Hasher::New(HashAlgo::Sha256);
    ASSERT_TRUE(h);
    h->Write("a");
    h->Write("bc");
    EXPECT_EQ(h->Sum(), Sha256("abc"));
}

TEST(Crypto, RandomHexIsLowerCaseAndFresh) {
    auto a = RandomHex(24), b = RandomHex(24);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 48u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}
