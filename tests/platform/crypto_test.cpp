/*
 * Checks digests, random hex text and Ed25519 verification, mostly against published values. The
 * signature test starts from valid triples and spoils one part at a time, so each refusal has a
 * single cause.
 */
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
    // Feeding the text in pieces must give the same digest as hashing it whole.
    h->Write("a");
    h->Write("bc");
    EXPECT_EQ(h->Sum(), Sha256("abc"));
}

TEST(Crypto, RandomHexIsLowerCaseAndFresh) {
    auto a = RandomHex(24), b = RandomHex(24);
    ASSERT_TRUE(a && b);
    // The argument counts bytes, and each byte takes two digits: 24 give 48.
    EXPECT_EQ(a->size(), 48u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

namespace {

// Turns each pair of digits into one byte, so "72" becomes the letter r. An odd last digit is
// dropped, and std::stoi throws if a pair does not start with a hex digit.
std::string unhex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

}  // namespace

// The test vectors 1 and 2 of RFC 8032 (section 7.1).
TEST(Crypto, Ed25519KnownSignatures) {
    struct Case {
        std::string_view key, message, sig;
    };
    const Case cases[] = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
         "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
         "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    };
    for (const auto& c : cases) {
        std::string key = unhex(c.key), msg = unhex(c.message), sig = unhex(c.sig);
        EXPECT_TRUE(Ed25519Verify(key, msg, sig)) << c.key;
        EXPECT_FALSE(Ed25519Verify(key, msg + "x", sig)) << "another message";
        std::string flipped = sig;
        // Changes the lowest bit of one byte; the length stays 64, so only the verification itself
        // can refuse it.
        flipped[10] ^= 1;
        EXPECT_FALSE(Ed25519Verify(key, msg, flipped)) << "a changed signature";
        // An Ed25519 key has 32 bytes and a signature 64, so one byte less must give false.
        EXPECT_FALSE(Ed25519Verify(key.substr(0, 31), msg, sig)) << "a short key";
        EXPECT_FALSE(Ed25519Verify(key, msg, sig.substr(0, 63))) << "a short signature";
    }
    // A signature that is genuine for another key and message must not pass for this one.
    EXPECT_FALSE(Ed25519Verify(unhex(cases[0].key), "", unhex(cases[1].sig)));
}
