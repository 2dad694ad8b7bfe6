/*
 * Checks the rules that pick a folder for one file, by type, date, download source or the smart
 * way, and those that leave a file alone or refuse a folder. Cases mostly run as tables of a name
 * and its expected answer. The smart way and the folder check also need a disk, so they work on a
 * temporary folder, the latter with a guard as well. In the smart cases a matching name gives the
 * folder, contents can settle what the name doesn't, and the type folder is the fallback, with an
 * empty reason.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/files.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "organise/organise.h"
#include "platform/paths.h"
#include "testutil.h"

namespace organise {
namespace {

using namespace std::chrono;

// Noon keeps the calendar day the same in any zone less than twelve hours from UTC, should a date
// be read in local time.
core::Time utc(int y, unsigned m, unsigned d) {
    return sys_days(year_month_day(year(y), month(m), day(d))) + hours(12);
}

// A PDF whose one content stream shows text.
std::string pdfShowing(std::string_view text) {
    // The text stands in a PDF literal string, so it must hold no backslash or unbalanced bracket.
    // The length is a constant and there is no cross-reference table, so a reader has to find the
    // stream by its keywords.
    return "%PDF-1.4\n1 0 obj\n<< /Length 10 >>\nstream\r\nBT (" + std::string(text) +
           ") Tj ET\nendstream\nendobj\n%%EOF\n";
}

// Case doesn't matter and the last extension decides: x.tar.gz goes by "gz". A name without an
// extension and one with an unlisted extension both end in Other files.
TEST(OrganiseRules, TypeFolders) {
    struct Case {
        const char* name;
        const char* folder;
    } cases[] = {
        {"Song.FLAC", "Music and audio"},
        {"notes.json", "Code and text"},
        {"README", "Other files"},
        {"data.bin", "Other files"},
        {"a.PDF", "PDFs"},
        {"setup.msixbundle", "Installers"},
        {"x.tar.gz", "Archives"},
        {"font.woff2", "Fonts"},
    };
    for (const auto& c : cases) EXPECT_EQ(orgTypeFolder(c.name), c.folder) << c.name;
}

// An empty reason means the file may move. The last extension counts, so movie.mp4.crdownload is a
// download and not a video, while "tmp" has no dot and is just a name.
TEST(OrganiseRules, ReasonsToStay) {
    struct Case {
        const char* name;
        const char* why;
    } cases[] = {
        {"desktop.ini", "system files"},
        {"Thumbs.db", "system files"},
        {".hidden.txt", "system files"},
        {"~$report.docx", "system files"},
        {"link.lnk", "shortcuts"},
        {"site.URL", "shortcuts"},
        {"movie.mp4.crdownload", "downloads still in progress"},
        {"big.iso.part", "downloads still in progress"},
        {"report.docx", ""},
        {"tmp", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(orgSkipName(c.name), c.why) << c.name;
}

TEST(OrganiseRules, WordTextAndMatches) {
    EXPECT_EQ(orgWords("IMG_042"), " img 042 ");
    // Words split where letters meet digits, and in the next case where a capital follows a small
    // letter. The space at each end marks a word edge even for the first and last word.
    EXPECT_EQ(orgWords("scan001"), " scan 001 ");
    EXPECT_EQ(orgWords("BankStatement-March"), " bank statement march ");
    EXPECT_EQ(orgWords("  a(b)[c]  "), " a b c ");
    // Relies on the order of orgSmartRules(): the work rule last and the bills rule first. Adding
    // a rule at either end breaks these checks.
    const auto& work = orgSmartRules().back();
    EXPECT_TRUE(orgMatch(orgWords("my cv"), work));
    EXPECT_FALSE(orgMatch(orgWords("mycv"), work));
    const auto& bills = orgSmartRules().front();
    EXPECT_TRUE(orgMatch(orgWords("bills_march"), bills)) << "a plain plural";
    EXPECT_FALSE(orgMatch(orgWords("billboard"), bills));
}

TEST(OrganiseRules, SmartFolders) {
    testutil::TempDir dir;
    // Just these two files exist; the other names in the table are answered without a file behind
    // them. Neither "scan 001" nor "letter" settles the folder, so the text inside has to.
    dir.WriteFile("scan001.pdf", pdfShowing("Your PNR 4521 is confirmed"));
    dir.WriteFile("letter.txt", "Dear sir, find the office order attached");
    struct Case {
        const char* name;
        const char* folder;
        const char* why;
    } cases[] = {
        {"IMG-20240105-WA0003.jpg", "WhatsApp media", "WhatsApp file name"},
        {"WhatsApp Audio 2024.opus", "WhatsApp media", "WhatsApp file name"},
        {"Screenshot 2024-01-01 101010.png", "Screenshots", "screenshot file name"},
        {"bills_march.pdf", "Invoices and bills", "name"},
        {"bank invoice.pdf", "Invoices and bills", "name"},
        {"BankStatement-March.pdf", "Bank and finance", "name"},
        {"my cv.pdf", "Work and reports", "name"},
        {"mycv.pdf", "PDFs", ""},
        {"result.mp4", "Videos", ""},
        {"scan001.pdf", "Tickets and travel", "contents"},
        {"letter.txt", "Letters and circulars", "contents"},
        {"invoice.zip", "Archives", ""},
    };
    for (const auto& c : cases) {
        // "bank invoice" goes to the bills, whose rule stands first. invoice.zip has the same word
        // but ends in Archives, so a word in the name doesn't count for every type.
        auto got = orgSmartFolder(dir.Join(c.name), c.name);
        EXPECT_EQ(got.Folder, c.folder) << c.name;
        EXPECT_EQ(got.Why, c.why) << c.name;
    }
}

// A date in the name beats the modification time if it is a real day and at most a day ahead of
// now. With now at 10 June 2024, 11 June is taken and 12 June is not.
TEST(OrganiseRules, DateFolders) {
    const core::Time now = utc(2024, 6, 10);
    // No name below holds this month, so a result of November 2022 shows that the name's date was
    // passed over.
    const core::Time mod = utc(2022, 11, 5);
    EXPECT_EQ(orgDateFolder("IMG_20230214_101010.jpg", mod, now), "2023\\02 February");
    EXPECT_EQ(orgDateFolder("2023-03-07 notes.txt", mod, now), "2023\\03 March");
    EXPECT_EQ(orgDateFolder("20230230.jpg", mod, now), "2022\\11 November") << "no such day";
    EXPECT_EQ(orgDateFolder("IMG_20240612.jpg", mod, now), "2022\\11 November") << "2 days on";
    EXPECT_EQ(orgDateFolder("IMG_20240611.jpg", mod, now), "2024\\06 June") << "within a day";
    EXPECT_EQ(orgDateFolder("plain.jpg", mod, now), "2022\\11 November");
}

TEST(OrganiseRules, SourceNames) {
    EXPECT_EQ(orgSourceName("github.com"), "From GitHub");
    EXPECT_EQ(orgSourceName("mail.google.com"), "From Gmail");
    EXPECT_EQ(orgSourceName("www.example.org"), "From example.org");
    EXPECT_EQ(orgSourceName("dl.example.org"), "From dl.example.org");
    EXPECT_EQ(orgSourceName("a|b*c"), "From a_b_c");
}

TEST(OrganiseRules, CheckedFolders) {
    auto guard = fsx::NewGuard();
    testutil::TempDir dir;
    const std::string drive =
        "Velmarind doesn't organise a whole drive. Choose a folder such as Downloads";
    // Holds strings by value, unlike the tables above, because the missing path and the Windows
    // folder are made at run time. "c:" without a backslash means the current folder of that
    // drive, so it counts as no full path, while a lone backslash is a drive's root.
    struct Case {
        std::string dir;
        std::string error;
    } cases[] = {
        {"C:\\", drive},
        {"c:", "choose a folder first"},
        {"\\", drive},
        {"", "choose a folder first"},
        {"some\\folder", "choose a folder first"},
        {dir.Join("missing"), "that folder was not found"},
        {platform::WinDir(),
         "this is a Windows or program folder; Velmarind doesn't move files there"},
    };
    for (const auto& c : cases) {
        auto got = orgCheckDir(c.dir, *guard);
        ASSERT_FALSE(got) << c.dir;
        EXPECT_EQ(got.error().Message(), c.error) << c.dir;
    }
    // The protected path lies inside the chosen folder, which is enough to refuse the whole
    // folder. The reason given here comes back word for word in the message.
    guard->Protect(dir.Join("keep"), "a database server uses it");
    auto refused = orgCheckDir(dir.Path(), *guard);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(),
              "this folder can't be organised: a database server uses it");
    // A neighbour of the protected path is still accepted. The blanks and the trailing backslash
    // are trimmed, and the caller gets the trimmed path back.
    auto other = dir.MakeDir("other");
    auto ok = orgCheckDir("  " + other + "\\  ", *guard);
    ASSERT_TRUE(ok) << ok.error().Message();
    EXPECT_EQ(*ok, other);
}

}  // namespace
}  // namespace organise
