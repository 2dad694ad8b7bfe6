#include <gtest/gtest.h>

#include "core/files.h"
#include "platform/origin.h"
#include "testutil.h"

using namespace platform;

TEST(Origin, HostTable) {
    struct Case {
        const char *url, *want;
    };
    const Case cases[] = {
        {"about:blank", ""},
        {"ABOUT:blank", ""},
        {"blob:https://www.example.com/0f1e", ""},
        {"https://Example.COM:8443/download?id=1", "example.com"},
        {"https://dl.files.example.com/setup.exe", "example.com"},
        {"https://a.b.shop.example.co.jp/x", "example.co.jp"},
        {"https://news.example.co.uk/page", "example.co.uk"},
        {"https://example.co.uk/", "example.co.uk"},
        {"https://co.uk/", "co.uk"},
        {"https://www.example.com.au/", "example.com.au"},
        {"https://www.example.de.au/", "de.au"},
        {"http://localhost:3000/", "localhost"},
        {"http://[::1]:8080/x", "::1"},
        {"http://192.168.1.20/x", "1.20"},
        {"  https://x.example.org/  ", "example.org"},
        {"https://user:secret@files.example.net/f", "example.net"},
        {"//cdn.example.com/lib.js", "example.com"},
        {"https://example.com#frag", "example.com"},
        {"https://exa mple.com/", ""},
        {"https://example.com:80a/", ""},
        {"https://[::1/", ""},
        {"https://bad%zzhost/", ""},
        {"https://exa\tmple.com/", ""},
        {"C:\\Users\\alice\\Downloads\\file.zip", ""},
        {"file:///C:/Users/alice/file.zip", ""},
        {"/relative/path", ""},
        {"relative/path", ""},
        {"mailto:someone@example.com", ""},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(originHost(c.url), c.want) << c.url;
}

TEST(Origin, ZoneRecords) {
    auto full = parseZoneRecord(
        "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://www.example.co.uk/page\r\n"
        "HostUrl=https://dl.cdn.example.com/file.zip\r\n");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Zone, 3);
    EXPECT_EQ(full->Host, "example.com");
    EXPECT_EQ(full->Referrer, "example.co.uk");

    auto odd_zone = parseZoneRecord("[ZoneTransfer]\nZoneId=10\n");
    ASSERT_TRUE(odd_zone);
    EXPECT_EQ(odd_zone->Zone, -1);

    auto host_only = parseZoneRecord("[ZoneTransfer]\nHostUrl=https://files.example.org/a");
    ASSERT_TRUE(host_only);
    EXPECT_EQ(host_only->Zone, 0);
    EXPECT_EQ(host_only->Host, "example.org");
    EXPECT_EQ(host_only->Referrer, "");

    auto referrer_only =
        parseZoneRecord("  zoneid = 4 \n referrerurl = https://www.example.net/ \n");
    ASSERT_TRUE(referrer_only);
    EXPECT_EQ(referrer_only->Zone, 4);
    EXPECT_EQ(referrer_only->Host, "example.net");
    EXPECT_EQ(referrer_only->Referrer, "example.net");

    // A later HostUrl replaces the host taken from the referrer; the last of
    // repeated keys wins.
    auto later = parseZoneRecord(
        "ReferrerUrl=https://a.example.net/\nHostUrl=https://b.example.org/\nZoneId=2\nZoneId=x");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->Host, "example.org");
    EXPECT_EQ(later->Referrer, "example.net");
    EXPECT_EQ(later->Zone, -1);

    auto unknown_keys =
        parseZoneRecord("[ZoneTransfer]\nLastWriterPackageFamilyName=Microsoft.Edge\n");
    ASSERT_TRUE(unknown_keys);
    EXPECT_EQ(unknown_keys->Zone, 0);
    EXPECT_EQ(unknown_keys->Host, "");

    EXPECT_FALSE(parseZoneRecord("[ZoneTransfer]\r\n"));
    EXPECT_FALSE(parseZoneRecord(""));
}

TEST(Origin, ReadsTheRecordOfARealFile) {
    testutil::TempDir dir;
    std::string file = dir.WriteFile("setup.exe", "MZ");
    EXPECT_FALSE(ReadOrigin(file));
    ASSERT_TRUE(core::WriteFile(
        file + ":Zone.Identifier",
        "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://dl.example.com/setup.exe\r\n"));
    auto origin = ReadOrigin(file);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->Zone, 3);
    EXPECT_EQ(origin->Host, "example.com");

    // Only the first 8 KiB of a record are read.
    std::string late = dir.WriteFile("late.exe", "MZ");
    ASSERT_TRUE(core::WriteFile(late + ":Zone.Identifier",
                                "[ZoneTransfer]\n" + std::string(9000, ' ') + "\nZoneId=3\n"));
    EXPECT_FALSE(ReadOrigin(late));
    EXPECT_FALSE(ReadOrigin(dir.Join("missing.exe")));
}
