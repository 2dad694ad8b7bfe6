// The index record's queries on synthetic indexes: search words, filters,
// scores and orders, the path lookup, forgetting, subtree sizes and kinds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/timeutil.h"
#include "search/index.h"
#include "synth.h"

namespace search {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Keeps the order of the results, so that a comparison with ElementsAre checks the sort order as
// well as the set of hits.
std::vector<std::string> pathsOf(const Index::Found& f) {
    std::vector<std::string> out;
    for (const auto& r : f.Results) out.push_back(r.Path);
    return out;
}

// An empty sort means the default order by score. The other fields of the query keep their
// defaults, so the words of the text are the one criterion.
Index::Found find(const IndexPtr& x, std::string text, std::string sort = "") {
    Query q;
    q.Text = std::move(text);
    q.Sort = std::move(sort);
    return x->Search(q);
}

// The files are added in the reverse of the expected ranking, so an order left over from the ids
// would fail here.
TEST(Search, ScoresExactThenPrefixThenInsideShorterFirst) {
    synth::Builder b;
    b.File("D:\\docs\\old-report.pdf", 1);
    b.File("D:\\docs\\reports.pdf", 1);
    b.File("D:\\docs\\Report.PDF", 1);
    auto got = find(b.Done(), "report");
    EXPECT_EQ(got.Total, 3);
    ASSERT_EQ(got.Results.size(), 3u);
    EXPECT_EQ(got.Results[0].Name, "Report.PDF");
    // An exact match may ignore the extension and the case. The length of the whole name is
    // divided as an integer and taken off: "Report.PDF" has 10 characters, so 100 - 2 = 98.
    EXPECT_EQ(got.Results[0].score, 100 - 10 / 4);
    EXPECT_EQ(got.Results[1].Name, "reports.pdf");
    // A name that begins with the word starts from 50: 11 / 4 is 2, which gives 48.
    EXPECT_EQ(got.Results[1].score, 50 - 11 / 4);
    EXPECT_EQ(got.Results[2].Name, "old-report.pdf");
    // A match further inside starts from 0, so scores can be negative: 14 / 4 is 3, which gives
    // -3. A negative score is still a hit.
    EXPECT_EQ(got.Results[2].score, 0 - 14 / 4);
    EXPECT_EQ(got.Results[0].Path, "D:\\docs\\Report.PDF");
    EXPECT_EQ(got.Results[0].Kind, "doc");
}

// One small tree shared by the word and filter tests. The numbers after a path are its size and
// its modification time in Unix seconds. The names are chosen for the edge cases: Makefile has no
// dot, pdf-tools has "pdf" without one, and ab and cd stand next to each other so that a match
// running from one name into the next would show up as "bc".
class SearchWords : public ::testing::Test {
  protected:
    void SetUp() override {
        synth::Builder b;
        b.File("D:\\Users\\ana\\Report.PDF", 10, 100);
        b.File("D:\\Users\\ana\\notes.pdf", 20, 200);
        b.File("D:\\Users\\bob\\report-2024.xlsx", 40, 400);
        b.File("D:\\Users\\bob\\2024.txt", 50, 500);
        b.File("D:\\Users\\bob\\Makefile", 5, 50);
        b.File("D:\\Work\\ab", 1, 1);
        b.File("D:\\Work\\cd", 1, 1);
        b.Dir("D:\\Work\\pdf-tools");
        // Parent folders such as D:\Users come into being with the files below them, and they can
        // be hits of their own.
        x = b.Done();
    }
    IndexPtr x;
};

TEST_F(SearchWords, WordRulesAndFilters) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::string> want;  // sorted by name
    };
    // Name order ignores case and compares the bytes of the whole name, which is why
    // report-2024.xlsx stands before Report.PDF: the first difference is '-' against '.', and '-'
    // is the smaller. A word with a separator is matched against the path and so finds the folder
    // itself and what lies below it, while a word without one looks at the name alone. That is why
    // "pdf ana/" leaves out the folder ana, whose own name lacks "pdf".
    const Case cases[] = {
        {"blank text", " \t  ", {}},
        {"star-dot is the same as dot",
         "*.pdf",
         {"D:\\Users\\ana\\notes.pdf", "D:\\Users\\ana\\Report.PDF"}},
        {"dot word", ".pdf", {"D:\\Users\\ana\\notes.pdf", "D:\\Users\\ana\\Report.PDF"}},
        {"a lone dot matches every dotted name",
         ".",
         {"D:\\Users\\bob\\2024.txt", "D:\\Users\\ana\\notes.pdf",
          "D:\\Users\\bob\\report-2024.xlsx", "D:\\Users\\ana\\Report.PDF"}},
        {"every word must occur", "report 2024", {"D:\\Users\\bob\\report-2024.xlsx"}},
        {"case of the text does not matter", "REPORT.pdf", {"D:\\Users\\ana\\Report.PDF"}},
        {"path word",
         "users\\ana",
         {"D:\\Users\\ana", "D:\\Users\\ana\\notes.pdf", "D:\\Users\\ana\\Report.PDF"}},
        {"path word with slashes",
         "users/ana",
         {"D:\\Users\\ana", "D:\\Users\\ana\\notes.pdf", "D:\\Users\\ana\\Report.PDF"}},
        {"path word with separators around",
         "\\users\\ana\\",
         {"D:\\Users\\ana", "D:\\Users\\ana\\notes.pdf", "D:\\Users\\ana\\Report.PDF"}},
        {"path word and name word",
         "pdf ana/",
         {"D:\\Users\\ana\\notes.pdf", "D:\\Users\\ana\\Report.PDF"}},
        {"no match across two names", "bc", {}},
        {"a folder is found by name", "tools", {"D:\\Work\\pdf-tools"}},
    };
    for (const auto& c : cases) {
        auto got = find(x, c.text, "name");
        EXPECT_THAT(pathsOf(got), ElementsAreArray(c.want)) << c.what;
        // The total can be compared with the list because these few hits stay far below the
        // default limit.
        EXPECT_EQ(got.Total, static_cast<int>(c.want.size())) << c.what;
    }
}

TEST_F(SearchWords, FiltersWithoutWords) {
    // The time is fixed so that the day filter has a known edge. With 4 days the cut lies at 1000
    // - 86400, before 1970, and the files pass. With 2 days it lies at 1000 + 86400, long after
    // the newest file at 500.
    core::ManualClock clock(core::FromUnixSeconds(1000 + 3 * 86400));
    struct Case {
        const char* what;
        Query q;
        std::vector<std::string> want;
    };
    // A zero or an empty string leaves that filter off, so each case switches on just what it
    // names. Sorting by name fixes the order of the expected lists.
    auto query = [](std::string kind, int64_t minSize, int days) {
        Query q;
        q.Kind = std::move(kind);
        q.MinSize = minSize;
        q.Days = days;
        q.Sort = "name";
        return q;
    };
    // The minimum size is inclusive: notes.pdf with exactly 20 passes a minimum of 20, and
    // report-2024.xlsx with 40 passes 40.
    const Case cases[] = {
        {"kind",
         query("doc", 0, 0),
         {"D:\\Users\\bob\\2024.txt", "D:\\Users\\ana\\notes.pdf",
          "D:\\Users\\bob\\report-2024.xlsx", "D:\\Users\\ana\\Report.PDF"}},
        {"kind and size",
         query("doc", 20, 0),
         {"D:\\Users\\bob\\2024.txt", "D:\\Users\\ana\\notes.pdf",
          "D:\\Users\\bob\\report-2024.xlsx"}},
        {"folders by kind",
         query("folder", 0, 0),
         {"D:\\Users\\ana", "D:\\Users\\bob", "D:\\Work\\pdf-tools", "D:\\Users", "D:\\Work"}},
        {"size alone",
         query("", 40, 0),
         {"D:\\Users\\bob\\2024.txt", "D:\\Users\\bob\\report-2024.xlsx"}},
        // Everything was modified in the first 1000 s of 1970; the clock
        // stands three days later.
        {"within four days", query("app", 0, 4), {}},
        {"within four days, any kind",
         query("doc", 0, 4),
         {"D:\\Users\\bob\\2024.txt", "D:\\Users\\ana\\notes.pdf",
          "D:\\Users\\bob\\report-2024.xlsx", "D:\\Users\\ana\\Report.PDF"}},
        {"within two days", query("", 0, 2), {}},
    };
    for (const auto& c : cases) {
        // The clock is handed in here because the day filter counts back from its time.
        auto got = x->Search(c.q, clock);
        EXPECT_THAT(pathsOf(got), ElementsAreArray(c.want)) << c.what;
    }
    // A negative minimum size is a criterion: every entry but the root.
    Query neg;
    neg.MinSize = -1;
    // Seven files and five folders make 12 hits; the single root is the one entry taken off the
    // length.
    EXPECT_EQ(x->Search(neg).Total, x->Len() - 1);
    // Nothing at all asked for: nothing found.
    EXPECT_EQ(x->Search(Query{}).Total, 0);
}

// The scan over the lower-case column against a plain find per name, on
// names from a two-letter alphabet, so that near misses and matches at every
// position of a 16-byte block and across names come up.
TEST(Search, NameWordsMatchExactlyTheNamesThatHoldThem) {
    // The expected count comes from std::string::find on the same names, so the two ways of
    // searching share no code.
    synth::Builder b;
    std::vector<std::string> names;
    uint32_t seed = 12345;
    // The fixed seed makes the names the same on each run. The unsigned product wraps at 32 bits,
    // which is well defined, and the generator needs it.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 3000; ++i) {
        std::string name(1 + next() % 40, 'a');
        // The low bits of such a generator repeat after short periods, so they are shifted away
        // before the remainder is taken. About one letter in three becomes 'b'.
        for (char& c : name) c = (next() >> 9) % 3 == 0 ? 'b' : 'a';
        names.push_back(name);
        // The number at the end keeps names apart even where the random letters come out alike. It
        // also gives words like "a-1" something to match across the end of the letters.
        b.File("D:\\f\\" + name + "-" + std::to_string(i), 1);
    }
    auto x = b.Done();
    // The words range from one byte to more than a 16-byte block. "-29" has a count that can be
    // checked by hand: the numbers 29, 290 to 299 and 2900 to 2999 give 111 names.
    for (const char* word : {"b", "ab", "bab", "abba", "aaaaaaaaaaaaaaaaab", "babababab",
                             "bbbbbbbbbbbbbbbbbbbbbb", "a-1", "-29", "aab-", "ba-3"}) {
        int want = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            if ((names[i] + "-" + std::to_string(i)).find(word) != std::string::npos) ++want;
        }
        Query q;
        q.Text = word;
        q.Sort = "name";
        // 1000 is the largest limit that is honoured. The total still counts hits beyond it, so it
        // can be compared with the full count even for a common word like "b".
        q.Limit = 1000;
        auto got = x->Search(q);
        EXPECT_EQ(got.Total, want) << word;
        // The total alone could hide one wrong hit that makes up for one missed, so the returned
        // names are checked as well.
        for (const auto& r : got.Results) EXPECT_NE(r.Name.find(word), std::string::npos) << word;
    }
}

TEST(Search, OrdersKeepIdOrderOnTies) {
    synth::Builder b;
    const int a1 = b.File("D:\\a1.txt", 7, 100);
    const int a2 = b.File("D:\\a2.txt", 7, 200);
    const int a3 = b.File("D:\\a3.txt", 9, 150);
    auto x = b.Done();
    // The three names have the same length and all begin with "a", so their scores are equal and
    // only the tie rules decide.
    auto names = [&](const std::string& sort) {
        std::vector<std::string> out;
        for (const auto& r : find(x, "a", sort).Results) out.push_back(r.Name);
        return out;
    };
    (void)a1, (void)a2, (void)a3;
    // Equal scores: newer first.
    EXPECT_THAT(names(""), ElementsAre("a2.txt", "a3.txt", "a1.txt"));
    // a1 and a2 both have size 7 and stay in id order although a2 is newer. Newer first breaks
    // ties between scores, not between sizes.
    EXPECT_THAT(names("size"), ElementsAre("a3.txt", "a1.txt", "a2.txt"));
    EXPECT_THAT(names("date"), ElementsAre("a2.txt", "a3.txt", "a1.txt"));
    EXPECT_THAT(names("name"), ElementsAre("a1.txt", "a2.txt", "a3.txt"));
}

TEST(Search, LimitsAndTheCollectingCap) {
    synth::Builder b;
    // The size equals the number of the file, so a result's size tells how far the scan got. There
    // must be more than 20,001 files for the cap to take effect.
    for (int i = 0; i < 25000; ++i) b.File("D:\\many\\f" + std::to_string(i) + ".txt", i);
    auto x = b.Done();
    struct Case {
        int limit;
        size_t want;
    };
    // Limits from 1 to 1000 are taken as they are. Zero, a negative number or anything above 1000
    // falls back to 300 and is not clamped to the nearest bound.
    for (const auto& c :
         {Case{0, 300}, Case{-1, 300}, Case{1001, 300}, Case{1, 1}, Case{1000, 1000}}) {
        Query q;
        q.Text = "f";
        q.Limit = c.limit;
        auto got = x->Search(q);
        EXPECT_EQ(got.Results.size(), c.want) << c.limit;
        // The total comes from the collecting cap and not from the limit, so it is the same in all
        // five cases.
        EXPECT_EQ(got.Total, 20001) << c.limit;
    }
    // The cap keeps the first ones in id order: sorted by size the largest
    // seen is the 20,001st file.
    Query q;
    q.Text = "f";
    q.Sort = "size";
    // Files f0 to f20000 are collected, so the largest size is 20000 and f24999 is never seen. The
    // sort works on what was collected, not on the whole index.
    EXPECT_EQ(x->Search(q).Results[0].Size, 20000);
}

TEST(QueryWords, LowerCaseEachOnceAndBounded) {
    std::vector<std::string> forty, firstThirtyTwo;
    std::string fortyText;
    for (int i = 0; i < 40; ++i) {
        forty.push_back("w" + std::to_string(i));
        fortyText += forty.back() + " ";
    }
    firstThirtyTwo.assign(forty.begin(), forty.begin() + 32);
    std::string repeats;
    // Forty repeats are more than the 32 places. If they were counted before duplicates are
    // dropped, "y" would be lost.
    for (int i = 0; i < 40; ++i) repeats += "x ";
    // The two-byte character takes bytes 1,024 and 1,025. A cut at 1,024 would leave half of it,
    // so the word goes back to 1,023 bytes.
    const std::string accent = std::string(1023, 'a') + "\xC3\xA9";  // é across the cut
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> want;
    };
    // The white space includes the no-break space and the ideographic space. Their literals are
    // split into pieces because a hex escape takes in any hex digit that follows, and "b" and "c"
    // are hex digits. The last case shows that words are cut before they are compared: the two
    // differ only after byte 1,024.
    const Case cases[] = {
        {"repeats in any case", "Report  REPORT report 2024", {"report", "2024"}},
        {"any white space",
         "a\xC2\xA0"
         "b\xE3\x80\x80"
         "c\td",
         {"a", "b", "c", "d"}},
        {"the first 32 words", fortyText, firstThirtyTwo},
        {"repeats take no place", repeats + "y", {"x", "y"}},
        {"a long word is cut", std::string(3000, 'b'), {std::string(1024, 'b')}},
        {"cut at a character's start", accent, {std::string(1023, 'a')}},
        {"words alike up to the cut are one",
         std::string(1024, 'c') + "1 " + std::string(1024, 'c') + "2",
         {std::string(1024, 'c')}},
    };
    // The words are expected in the order of their first appearance.
    for (const auto& c : cases) EXPECT_EQ(QueryWords(c.text), c.want) << c.what;
}

// A pasted page of text answers as its first words do: words past the
// 32nd and bytes past a word's 1,024th change nothing.
TEST(Search, WordsBeyondTheBoundsChangeNothing) {
    synth::Builder b;
    b.File("D:\\Users\\ana\\abcdefghijklmnopqrstuvwxyz0123456789.txt", 1);
    b.File("D:\\Users\\bob\\other.txt", 1);
    auto x = b.Done();
    // 32 words the long name holds, each letter once (repeats take no place).
    std::string held;
    for (char c : std::string("abcdefghijklmnopqrstuvwxyz012345abc")) held += {c, ' '};
    // Makes sure the limit is exactly full, 26 letters and 6 digits, so that one more word really
    // is the 33rd.
    ASSERT_EQ(QueryWords(held).size(), 32u);
    struct Case {
        const char* what;
        std::string text, same;
    };
    // "nowhere" is in neither file name, so counting it would leave no hits. In the second case it
    // starts after 9 + 2000 bytes, and the cut leaves "users/ana" with trailing slashes, which a
    // path word ignores.
    const Case cases[] = {
        {"a word past the 32nd", held + "nowhere", held},
        {"a path word past its 1,024th byte", "users/ana" + std::string(2000, '/') + "nowhere",
         "users/ana"},
    };
    for (const auto& c : cases) {
        auto got = find(x, c.text, "name");
        EXPECT_THAT(pathsOf(got), ElementsAreArray(pathsOf(find(x, c.same, "name")))) << c.what;
        // Two empty lists would be equal too, so there must be hits for the comparison to mean
        // anything.
        EXPECT_GT(got.Total, 0) << c.what;
    }
}

TEST(Search, GoneAndRootEntriesAreNeverHits) {
    synth::Builder b({"D:\\", "E:\\"});
    const int gone = b.File("D:\\d.txt", 1);
    b.File("E:\\e.txt", 1);
    b.Gone(gone);
    auto x = b.Done();
    Query q;
    // A minimum of -1 lets any size pass, so only the rules for gone entries and roots can keep
    // something out.
    q.MinSize = -1;
    EXPECT_THAT(pathsOf(x->Search(q)), ElementsAre("E:\\e.txt"));
    // Both root names hold a colon and would match if roots were searched.
    EXPECT_THAT(pathsOf(find(x, ":")), IsEmpty());
}

TEST(Find, PathsAnyCaseAndSeparatorNeverRoots) {
    synth::Builder b({"D:\\", "C:\\Users\\me"});
    const int ana = b.Dir("D:\\Users\\ana");
    const int report = b.File("D:\\Users\\ana\\Report.PDF", 1);
    const int home = b.File("C:\\Users\\me\\todo.txt", 1);
    // Two entries share the path D:\dup. The path itself gives the first, yet the file below must
    // still be found, so a lookup may not settle too early on one of the folders.
    const int firstDup = b.Dir("D:\\dup");
    b.Dir("D:\\dup");
    const int inSecond = b.File("D:\\dup\\x.txt", 1);
    auto x = b.Done();
    struct Case {
        const char* path;
        int want;
    };
    // The root C:\Users\me has several parts, so a lookup must match the whole root before it goes
    // down by name. The case with E: has a known path under a drive that is no root, and must not
    // match by its tail.
    const Case cases[] = {
        {"D:\\Users\\ana\\Report.PDF", report},
        {"d:/users/ANA/report.pdf", report},
        {"D:\\Users\\ana\\", ana},
        {"D:\\Users\\.\\ana", ana},
        {"C:\\Users\\me\\todo.txt", home},
        {"D:\\dup", firstDup},  // the first of two in id order
        {"D:\\dup\\x.txt", inSecond},
        {"D:\\", -1},
        {"C:\\Users\\me", -1},
        {"D:\\Users\\ana\\missing.pdf", -1},
        {"E:\\Users\\ana\\Report.PDF", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(x->Find(c.path), c.want) << c.path;
    // Path is the way back from Find: it gives the stored spelling, whatever case or separators a
    // caller searched with.
    EXPECT_EQ(x->Path(report), "D:\\Users\\ana\\Report.PDF");
    EXPECT_EQ(x->Path(home), "C:\\Users\\me\\todo.txt");
}

// Names whose lower case is shorter than they are ("İ" lowers to "i", the
// Kelvin sign to "k") are found as they are listed.
TEST(Find, NamesWhoseLowerCaseIsShorter) {
    // In UTF-8 the first letter shrinks from two bytes to one and the Kelvin sign from three to
    // one. Positions in the lower-case text therefore don't line up with those in the names, and a
    // lookup must not mix them.
    synth::Builder b({"D:\\"});
    const int istanbul = b.File("D:\\p\\\u0130stanbul.jpg", 1);
    const int kelvin = b.File("D:\\p\\\u212aelvin.txt", 1);
    auto x = b.Done();
    EXPECT_EQ(x->Find("D:\\p\\\u0130stanbul.jpg"), istanbul);
    EXPECT_EQ(x->Find("D:\\p\\\u212aelvin.txt"), kelvin);
    EXPECT_TRUE(x->Has("D:\\p\\\u212aelvin.txt"));
}

TEST(Forget, MarksOnlyThePathsAndSharesTheRest) {
    synth::Builder b;
    const int folder = b.Dir("D:\\Users\\ana");
    const int file = b.File("D:\\Users\\ana\\notes.txt", 3);
    const int other = b.File("D:\\other.txt", 3);
    auto x = b.Done();
    // A path that isn't in the index is passed over and doesn't make the call fail.
    auto y = x->Forget({"D:\\Users\\ana", "D:\\no\\such\\path"});
    EXPECT_TRUE(y->IsGone(folder));
    // Forget doesn't go down into folders. A caller that wants the children gone must name them
    // too.
    EXPECT_FALSE(y->IsGone(file));
    EXPECT_FALSE(x->IsGone(folder));  // the old record is untouched
    EXPECT_FALSE(y->Has("D:\\Users\\ana"));
    EXPECT_EQ(y->Find("D:\\Users\\ana"), folder);  // gone entries are still found
    EXPECT_TRUE(y->Has("D:\\Users\\ana\\notes.txt"));
    // A search still finds a live file below a gone folder, with its full path.
    EXPECT_THAT(pathsOf(find(y, "notes")), ElementsAre("D:\\Users\\ana\\notes.txt"));
    // Only the marks differ between the two records, so the other columns are shared and not
    // copied.
    EXPECT_TRUE(y->Names.SameStorage(x->Names));
    EXPECT_TRUE(y->Parent.SameStorage(x->Parent));
    // Tombstones add up.
    auto z = y->Forget({"D:\\other.txt"});
    EXPECT_TRUE(z->IsGone(folder));
    EXPECT_TRUE(z->IsGone(other));
}

TEST(Biggest, SubtreeTotalsAndDepths) {
    synth::Builder b;
    b.File("D:\\a\\f", 5);
    auto got = b.Done()->Biggest(12, 2);
    ASSERT_EQ(got.Folders.size(), 1u);
    EXPECT_EQ(got.Folders[0].Path, "D:\\a");
    EXPECT_EQ(got.Folders[0].Size, 5);
    // Depth counts the steps below the root, so D:\a is 1 and its file 2. The root itself isn't
    // listed among the folders.
    EXPECT_EQ(got.Folders[0].Depth, 1);
    ASSERT_EQ(got.Files.size(), 1u);
    EXPECT_EQ(got.Files[0].Path, "D:\\a\\f");
    EXPECT_EQ(got.Files[0].Depth, 2);
    // Zero as the first argument gives an empty list.
    EXPECT_TRUE(b.Done()->Biggest(0, 2).Folders.empty());
}

TEST(Biggest, GoneEntriesDoNotCountAndDepthsPast255Hold) {
    synth::Builder b;
    std::string path = "D:";
    // Builds a chain of 300 nested folders, so that the file at the end has depth 301.
    for (int i = 0; i < 300; ++i) path += "\\d";
    b.File(path + "\\deep.bin", 7);
    const int gone = b.File("D:\\d\\gone.bin", 1000);
    b.File("D:\\e\\small.bin", 2);
    b.Gone(gone);
    auto got = b.Done()->Biggest(1000, 1000);
    ASSERT_EQ(got.Files.size(), 2u);
    EXPECT_EQ(got.Files[0].Size, 7);
    // 301 doesn't fit in one byte and would wrap to 301 - 256 = 45.
    EXPECT_EQ(got.Files[0].Depth, 301);
    int deepest = 0;
    for (const auto& f : got.Folders) {
        deepest = std::max(deepest, f.Depth);
        if (f.Path == "D:\\d") {
            // The gone file of size 1000 lies directly in this folder. Counting it would give
            // 1007.
            EXPECT_EQ(f.Size, 7);
        }
    }
    EXPECT_EQ(deepest, 300);
    EXPECT_EQ(got.Folders.size(), 301u);  // 300 of the chain and D:\e
}

TEST(KindOf, ByLowerCaseExtension) {
    struct Case {
        const char* name;
        bool dir;
        const char* want;
    };
    // Being a folder comes before any extension, so photos.zip is a folder here. Only the last
    // extension counts, and only after the last separator: the dot in dir.d gives README no kind.
    const Case cases[] = {
        {"archive.TAR.GZ", false, "archive"},
        {"Makefile", false, ""},
        {"photos.zip", true, "folder"},
        {"IMG_0001.JPG", false, "image"},
        {"main.ts", false, "code"},
        {"setup.msixbundle", false, "app"},
        {"song.opus", false, "audio"},
        {"dir.d\\README", false, ""},
        {"trailing.", false, ""},
        {"notes.one", false, "doc"},
    };
    for (const auto& c : cases) EXPECT_EQ(KindOf(c.name, c.dir), c.want) << c.name;
}

}  // namespace
}  // namespace search
