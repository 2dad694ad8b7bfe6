// The finders' name patterns, matched by plain loops: each table holds texts
// the regular expression in the header's comment matches and texts it just
// misses; the long texts show that no matcher recurses over its input (a
// recursive matcher overflows a 2 MB thread stack on a few kilobytes).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "modules/names.h"

using namespace modules;

namespace {

// The position-returning matchers give this when no tail is found, so a table can tell "no match"
// apart from a match at index 0.
constexpr size_t npos = std::string::npos;

}  // namespace

// The wanted index is that of the tail's first separator, not of its first digit: "App 1.2" gives
// 3, the blank, so cutting there leaves "App" with nothing trailing.
TEST(VersionTail, WhereTheLeftmostTailBegins) {
    // A tail has to reach the end of the text. In "App x64 2" the start at 3 fails because " 2" is
    // left over after "x64", so the match begins at 7, the blank before the last digit.
    const std::pair<const char*, size_t> cases[] = {
        {"App 1.2", 3},
        {"App v1.2 beta", 3},  // anything after the version
        {"App-_ x64", 3},      // a run of separators
        {"Appx64", 3},         // no separator is needed
        {"App (ARM64)", 3},    // case ignored, parentheses on both sides
        {"App (x64", 3},       // or on one
        {"App x64 2", 7},      // the year-like number only
        {"App 12345", npos},   // more than 4 digits
        {"App 2024", 3},       // up to 4
        {"App1.2", 3},
        {"App 1.", npos},         // a dot needs a digit after it
        {"App 1.2\nmore", npos},  // "." stops at a line break
        {"App 1.2 \r", npos},
        {"A 1.2 B 3.4", 1},  // the leftmost tail wins
        {"1.2.3", 0},
        {"App", npos},
        {"", npos},
        {"App x6", npos},
        {"\t9", 0},  // \s\d{1,4}
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(versionTailAt(in), want) << in;
}

// The blank before the switch is kept as it is, tab or space, while blanks between the switch and
// the brace are dropped: "/qb /i  {AB}" becomes "/qb /X{AB}". In "/I{A}/I{B}" the second switch
// follows a brace, not a blank, so it stays an install switch.
TEST(MsiUninstallArgs, OnlyTheInstallSwitchAfterABlankOrAtTheStart) {
    const std::pair<const char*, const char*> cases[] = {
        {"/I{AB}", "/X{AB}"},
        {"/qb /i  {AB}", "/qb /X{AB}"},
        {"/qb\t/I\t{AB} /I{CD}", "/qb\t/X{AB} /X{CD}"},
        {"x/I{AB}", "x/I{AB}"},  // glued to a word
        {"/I{A}/I{B}", "/X{A}/I{B}"},
        {"/Install{AB}", "/Install{AB}"},
        {"/I AB", "/I AB"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(msiUninstallArgs(in), want) << in;
}

// Each matcher gets names it must accept and near misses that differ by one detail, such as a
// missing digit, a doubled separator or another letter case. A change to a matcher that widens or
// narrows it should therefore trip at least one row.
TEST(NamePatterns, MatchWhatTheirExpressionsMatch) {
    struct Case {
        const char* what;
        std::function<bool(std::string_view)> match;
        std::vector<const char*> yes, no;
    };
    // Related matchers differ on purpose. "my screenshot" is refused by shotNamePrefix and
    // accepted by shotNameWord; "data_old" belongs to staleStrongName and "old_data" to
    // staleOldPrefixName; chatSavedName takes "stk-20240301-wa123" with three digits, while
    // whatsAppShotName refuses "IMG-20240301-WA007". Merging two of them would break one of these
    // rows.
    const Case cases[] = {
        {"server section",
         isServerSection,
         {"mysqld", "mariadbd", "server", "mysqld_safe", "mysqld-8.0", "mariadb-10.11.2",
          "mysqld-."},
         {"mysqld-", "mysqld-8.0a", "client", "mysql", "MYSQLD", " mysqld"}},
        {"strongly stale",
         staleStrongName,
         {"data_old", "DATA-backup", "data . bak", "data\tprevious", "data_old_2019", "databad"},
         {"data", "database", "data2", "old_data_x", "xdata_old", "data__x"}},
        {"stale, marker first",
         staleOldPrefixName,
         {"old_data", "Backup-Data", "corrupted data", "crashed.data2", "bakdata"},
         {"data_old", "older_data", "old_", "corrupt-ed_data"}},
        {"dated",
         staleWeakName,
         {"data-2024-01-15", "DATA_20240115", "data 1999"},
         {"data-202", "data2_x", "database2024"}},
        {"numbered log",
         isNumericLogName,
         {"00000000000000000000.log", "7.log"},
         {".log", "7.LOG", "7.log.1", "a7.log"}},
        {"saved chat media",
         chatSavedName,
         {"WhatsApp Image 2024-03-01 at 10.15.22.jpeg", "whatsapp ptt x", "IMG-20240301-WA0007.jpg",
          "stk-20240301-wa123"},
         {"IMG-20240301-WA07.jpg", "x IMG-20240301-WA0007.jpg", "WhatsApp  Image",
          "IMG-2024030-WA0007"}},
        {"screenshot name",
         shotNamePrefix,
         {"Screenshot 2024", "screen shot", "Annotation 2023-01", "image_2024-01-15_1", "ShareX"},
         {"my screenshot", "annotation 202", "image_2024-1-15", "scr"}},
        {"screenshot word",
         shotNameWord,
         {"my screenshot", "a-snip-b", "Screen Capture 3", "x.screencapture"},
         {"screenshots", "snipping", "myscreenshot", "screen  capture"}},
        {"WhatsApp picture",
         whatsAppShotName,
         {"WhatsApp Image 2024", "IMG-20240301-WA0007"},
         {"IMG-20240301-WA007", "WhatsApp Video 2024"}},
        {"copy marker",
         hasCopyMarker,
         {"report (2)", "report - copy", "report -copy", "Copy of report", "report_copy",
          "report~1", "copy", "a copy b", "report-copy"},
         {"report ()", "reportcopy", "copyright", "report~"}},
        {"digest",
         isSha256Digest,
         {"sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
         {"sha256:0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
          "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde",
          "sha512:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}},
    };
    // The label is printed with the name because several matchers share similar inputs, and the
    // name alone would not tell which one failed.
    for (const auto& c : cases) {
        for (const char* name : c.yes) EXPECT_TRUE(c.match(name)) << c.what << ": " << name;
        for (const char* name : c.no) EXPECT_FALSE(c.match(name)) << c.what << ": " << name;
    }
}

// Four matchers look for different endings of the same stem "shop", so a wanted 4 means that the
// stem is kept whole and the separator goes with the tail.
TEST(DumpTails, WhereTheLeftmostTailBegins) {
    struct Case {
        const char* what;
        std::function<size_t(std::string_view)> at;
        const char* in;
        size_t want;
    };
    // In "shop-123456789" the digits start at 5. Nine digits are no stamp, but the last eight are,
    // and they need no separator, so the match starts at 6. The ten digits of "shop-1700000000"
    // are a stamp as a whole, so there the match starts at the dash, 4.
    const Case cases[] = {
        {"counter", copyCounterAt, "shop (2)", 4},
        {"counter", copyCounterAt, "shop(2)", 4},
        {"counter", copyCounterAt, "shop ()", npos},
        {"counter", copyCounterAt, "shop (2) ", npos},
        {"copy word", copyWordAt, "shop - copy", 4},
        {"copy word", copyWordAt, "shop_copy (3)", 4},
        {"copy word", copyWordAt, "shop - COPY(3)", 4},
        {"copy word", copyWordAt, "shopcopy", 4},
        {"copy word", copyWordAt, "shop copy (x)", npos},
        {"stamp", stampAt, "shop_2024-01-15", 4},
        {"stamp", stampAt, "shop_20240115_1030", 4},
        {"stamp", stampAt, "shop 2024.01.15T10:30:59", 4},
        {"stamp", stampAt, "shop 2024.01.15t10:30", npos},  // the T is upper case only
        {"stamp", stampAt, "shop-1700000000", 4},
        {"stamp", stampAt, "shop-123456789", 6},  // 9 digits: 8 of them are a date
        {"stamp", stampAt, "2024-01-15", 0},
        {"stamp", stampAt, "shop 2024-01-15 10", npos},
        {"version", versionWordAt, "shop_v2", 4},
        {"version", versionWordAt, "shop.backup", 4},
        {"version", versionWordAt, "shop FINAL", 4},
        {"version", versionWordAt, "shopold", 4},
        {"version", versionWordAt, "shop_v", npos},
        {"version", versionWordAt, "shop_2", npos},
    };
    for (const auto& c : cases) EXPECT_EQ(c.at(c.in), c.want) << c.what << ": " << c.in;
}

// Texts far past anything a name holds, matched on a thread with a 2 MB
// stack as the scans' threads have.
TEST(NamePatterns, LongTextsOnASmallStack) {
    // NormName has to drop the blank, the version and the "(x64)" and lower-case the rest, which
    // leaves "contoso" directly followed by the 20000 letters.
    const std::string longName = "Contoso " + std::string(20000, 'x') + " 1.2 (x64)";
    const std::string section = std::string(12000, 'a');
    const std::string versioned = "mysqld-" + std::string(12000, '8');
    // The run of blanks stands before the switch, so the argument half of the result must come out
    // as "/X{AB}" without them.
    const std::string blanks = "MsiExec.exe " + std::string(20000, ' ') + "/I{AB}";
    const std::string digits(20000, '1');
    std::thread t([&] {
        EXPECT_EQ(NormName(longName), "contoso" + std::string(20000, 'x'));
        EXPECT_FALSE(isServerSection(section));
        EXPECT_TRUE(isServerSection(versioned));
        EXPECT_EQ(ParseUninstallString(blanks).second, "/X{AB}");
        // With only digits, the longest stamp that still reaches the end is 14 digits, so the
        // leftmost start is 20000 - 14 = 19986.
        EXPECT_EQ(stampAt(digits), digits.size() - 14);
        EXPECT_EQ(copyCounterAt("(" + digits + ")"), 0u);
        EXPECT_TRUE(hasCopyMarker(digits + "~1"));
        EXPECT_TRUE(chatSavedName("IMG-20240301-WA" + digits));
        EXPECT_TRUE(staleWeakName("data" + std::string(20000, '_') + "2024"));
    });
    // The lambda holds the strings above by reference, so the thread has to end before this scope
    // does.
    t.join();
}
