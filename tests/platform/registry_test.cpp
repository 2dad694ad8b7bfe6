#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "platform/registry.h"

using namespace platform;

namespace {

// A key of its own under HKCU for each test, removed afterwards.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override { key_ = "Software\\VelmarindTest\\" + RandomHex(4).value(); }
    void TearDown() override { (void)RegDeleteTree("HKCU", "Software\\VelmarindTest"); }
    std::string key_;
};

}  // namespace

TEST(Hive, NamesSelectTheHive) {
    EXPECT_EQ(hive("HKCU"), 0x80000001u);
    EXPECT_EQ(hive("hkcu"), 0x80000001u);
    EXPECT_EQ(hive("HKLM"), 0x80000002u);
    EXPECT_EQ(hive(""), 0x80000002u);
    EXPECT_EQ(hive("anything"), 0x80000002u);
    EXPECT_EQ(viewFlag(0x100), 0x10000u);
    EXPECT_EQ(viewFlag(0x200), 0x20000u);
    EXPECT_EQ(viewFlag(7), 0u);
}

TEST_F(RegistryTest, StringsAndNumbersRoundTrip) {
    ASSERT_TRUE(RegSetString("HKCU", key_, "Name", "Caf\xC3\xA9"));
    ASSERT_TRUE(RegSetString("HKCU", key_, "Empty", ""));
    ASSERT_TRUE(RegSetDWORD("HKCU", key_, "Count", 0xDEADBEEF));
    EXPECT_EQ(RegString("HKCU", key_, "Name", 0), "Caf\xC3\xA9");
    auto empty = RegString("HKCU", key_, "Empty", 0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "");
    EXPECT_FALSE(RegString("HKCU", key_, "Missing", 0).has_value());
    EXPECT_EQ(RegDWORD("HKCU", key_, "Count"), 0xDEADBEEFu);
    EXPECT_FALSE(RegDWORD("HKCU", key_, "Name").has_value());
    EXPECT_TRUE(RegKeyExists("HKCU", key_));
    EXPECT_FALSE(RegKeyExists("HKCU", key_ + "\\nope"));
    EXPECT_FALSE(RegSetString("HKCU", key_, "Nul", std::string("a\0b", 3)));
}

TEST_F(RegistryTest, SubKeysAndValuesAreListed) {
    ASSERT_TRUE(RegSetDWORD("HKCU", key_ + "\\A", "v", 1));
    ASSERT_TRUE(RegSetDWORD("HKCU", key_ + "\\B", "v", 2));
    auto subs = RegSubKeys("HKCU", key_, 0);
    ASSERT_TRUE(subs);
    EXPECT_EQ(*subs, (std::vector<std::string>{"A", "B"}));
    ASSERT_TRUE(regSetBinary("HKCU", key_, "Bin", std::string("\x02\x00\x00\x00", 4)));
    ASSERT_TRUE(RegSetString("HKCU", key_, "Text", "hi"));
    auto values = regEnumValues("HKCU", key_);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 2u);
    EXPECT_EQ((*values)[0].Name, "Bin");
    EXPECT_EQ((*values)[0].Type, 3u);
    EXPECT_EQ((*values)[0].Data, std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(regBytesString((*values)[1].Data), "hi");
    EXPECT_FALSE(RegSubKeys("HKCU", key_ + "\\missing", 0));
}

// A long command (a Run value of 9,000 characters holds 18 KB) is read
// whole, between values that fit the first buffer.
TEST_F(RegistryTest, ValuesLargerThanTheFirstBufferAreReadWhole) {
    std::string command = "\"C:\\Tools\\long.exe\" " + std::string(9000, 'x');
    std::string binary(70000, '\x07');
    ASSERT_TRUE(RegSetString("HKCU", key_, "A", "short"));
    ASSERT_TRUE(RegSetString("HKCU", key_, "B", command));
    ASSERT_TRUE(regSetBinary("HKCU", key_, "C", binary));
    ASSERT_TRUE(RegSetString("HKCU", key_, "D", "after"));
    auto values = regEnumValues("HKCU", key_);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 4u);
    EXPECT_EQ(regBytesString((*values)[0].Data), "short");
    EXPECT_EQ((*values)[1].Name, "B");
    EXPECT_EQ((*values)[1].Data.size(), (command.size() + 1) * 2);
    EXPECT_EQ(regBytesString((*values)[1].Data), command);
    EXPECT_EQ((*values)[2].Data, binary);
    EXPECT_EQ(regBytesString((*values)[3].Data), "after");
}

TEST_F(RegistryTest, DeletionOfMissingThings) {
    ASSERT_TRUE(RegSetString("HKCU", key_, "x", "1"));
    // A missing value under an existing key is success.
    EXPECT_TRUE(RegDeleteValue("HKCU", key_, "not-there"));
    EXPECT_TRUE(RegDeleteValue("HKCU", key_, "x"));
    // A key already gone, under an existing parent, is success.
    EXPECT_TRUE(RegDeleteTree("HKCU", key_ + "\\gone"));
    // Under a missing parent it fails with "file not found".
    auto st = RegDeleteTree("HKCU", key_ + "\\no-parent\\leaf");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().SysCode(), 2u);
    // A whole tree goes, trailing separators and all.
    ASSERT_TRUE(RegSetString("HKCU", key_ + "\\deep\\er", "x", "1"));
    EXPECT_TRUE(RegDeleteTree("HKCU", key_ + "\\deep\\"));
    EXPECT_FALSE(RegKeyExists("HKCU", key_ + "\\deep"));
}

TEST(RegBytesString, OddBytesAndNul) {
    EXPECT_EQ(regBytesString(std::string("a\0b\0\0\0c\0", 8)), "ab");
    EXPECT_EQ(regBytesString(std::string("a\0b", 3)), "a");
    EXPECT_EQ(regBytesString(""), "");
}

// A key deleted while it is listed answers every further index with another
// error than "no more items": the listing ends there with what it had.
TEST(RegSubKeysListing, StopsAtTheFirstOtherError) {
    constexpr long kNoMoreItems = 259, kKeyDeleted = 1018, kMoreData = 234;
    struct Case {
        const char* what;
        std::vector<long> answers;  // per index; past the end "no more items"
        std::vector<std::string> want;
        uint32_t wantSteps;
    } cases[] = {
        {"complete", {0, 0, kNoMoreItems}, {"k0", "k1"}, 3},
        {"key deleted midway", {0, 0, kKeyDeleted}, {"k0", "k1"}, 3},
        {"other failure", {kMoreData, 0}, {}, 1},
    };
    for (const auto& c : cases) {
        uint32_t steps = 0;
        auto names = listSubKeys([&](uint32_t index, std::string& name) -> long {
            ++steps;
            if (steps > 10'000) return kNoMoreItems;  // a bound for the test alone
            if (index >= c.answers.size()) {
                // A deleted key keeps failing for every index.
                return c.answers.back() == kKeyDeleted ? kKeyDeleted : kNoMoreItems;
            }
            if (c.answers[index] == 0) name = "k" + std::to_string(index);
            return c.answers[index];
        });
        EXPECT_EQ(names, c.want) << c.what;
        EXPECT_EQ(steps, c.wantSteps) << c.what;
    }
}
