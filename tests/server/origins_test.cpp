// Download origins over a synthetic file index: the user's folders come from
// the known-folder seam and every download note from the zone-record seam
// (Wine keeps no alternate data streams).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "api_fixture.h"
#include "core/timeutil.h"
#include "platform/seam.h"
#include "search/synth.h"
#include "server/origins.h"
#include "server/search.h"

namespace server {
namespace {

using ::testing::ElementsAre;

// Nothing is created on disk under these paths: they live only in the synthetic index and in the
// answers of the seam, so the tests don't depend on the machine having a D: drive.
const std::string kHome = "D:\\Users\\ana";
const std::string kDown = kHome + "\\Downloads";
const std::string kDocs = kHome + "\\Documents";
const std::string kDesk = kHome + "\\Desktop";
const std::string kCloud = kHome + "\\OneDrive";

// Builds a record that names a host and no referrer. A test that needs a referrer, or a record
// without any address, writes its text out by hand.
std::string note(std::string_view url) {
    return "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=" + std::string(url) + "\r\n";
}

// The notes of the fixture files and the paths whose notes were read.
struct Notes {
    // Keyed by the exact path given to file(); the seam looks up the path it is asked for without
    // changing case or separators.
    std::map<std::string, std::string> byPath;
    // Taken by the seam callback and by taken(), but not by file(), which writes byPath without
    // it. Add files only while no reading is under way.
    std::mutex mu;
    std::vector<std::string> read;

    // Hands out a copy made under the lock, so a matcher can walk it without holding the mutex.
    std::vector<std::string> taken() {
        std::lock_guard lock(mu);
        return read;
    }
};

class Origins : public APITest {
  protected:
    void SetUp() override {
        APITest::SetUp();
        // Most tests store a build with the same default time, so a reading kept from an earlier
        // test could pass for the current one unless it is dropped here.
        resetOriginsForTests();
        store = std::make_shared<search::Store>(home.Join("search"));
        setSearchStoreForTests(store);
        auto seam = std::make_shared<platform::Seam>();
        seam->known_folder = [](std::string_view name) -> std::optional<std::string> {
            if (name == "Downloads") return kDown;
            if (name == "Documents") return kDocs;
            if (name == "Desktop") return kDesk;
            return std::nullopt;
        };
        // The lambda holds its own share of the notes, so they stay valid for as long as the seam
        // does. The path is logged before the lookup, so asking about a file without a note counts
        // as a reading too.
        seam->zone_record = [n = notes](std::string_view path) -> std::optional<std::string> {
            std::lock_guard lock(n->mu);
            n->read.emplace_back(path);
            auto it = n->byPath.find(std::string(path));
            if (it == n->byPath.end()) return std::nullopt;
            return it->second;
        };
        platform::SetSeamForTests(seam);
    }
    // The base fixture comes down while the seam and the store are still in place; only then are
    // both unset and the kept reading dropped, so nothing leaks into the next test.
    void TearDown() override {
        APITest::TearDown();
        platform::SetSeamForTests(nullptr);
        setSearchStoreForTests(nullptr);
        resetOriginsForTests();
    }
    // A file of the index with its note (nothing: no note).
    int file(std::string_view path, int64_t size, std::optional<std::string> text,
             int64_t mod = 1'700'000'000) {
        // With no text the map gets no entry, and the seam then answers nullopt, which differs
        // from a record that lacks an address.
        if (text) notes->byPath[std::string(path)] = *text;
        // The returned number is what Gone() takes to mark the entry as removed.
        return b.File(path, size, mod);
    }
    // The builder keeps its files between calls, so a second put() stores the earlier files
    // together with the new ones. A failed assertion here leaves only this helper; the test itself
    // runs on.
    void put(int64_t builtSeconds = 1'700'000'000) {
        b.Draft().Built.At = core::FromUnixSeconds(builtSeconds);
        ASSERT_TRUE(store->Put(b.Done()));
    }

    synth::Builder b{{"D:\\"}};
    std::shared_ptr<Notes> notes = std::make_shared<Notes>();
    std::shared_ptr<search::Store> store;
    // A OneDrive folder set up on the machine running the tests would add roots and upset the
    // exact expectations, so all three variables are cleared for each test.
    testutil::ScopedEnv noCloud1{"OneDrive", std::nullopt};
    testutil::ScopedEnv noCloud2{"OneDriveConsumer", std::nullopt};
    testutil::ScopedEnv noCloud3{"OneDriveCommercial", std::nullopt};
};

// No put() has run, so the store has no index. The body is compared as raw text, which pins the
// key order and the closing newline as well.
TEST_F(Origins, WithoutAnIndexTheReplyIsExact) {
    Response w = call("GET", "/api/origins");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(
        w.body,
        "{\"ready\":false,\"sites\":[],\"unknown\":{\"count\":0,\"size\":0},\"scanned\":0}\n");
}

TEST_F(Origins, ASiteListsItsSixtyLargestFiles) {
    // File i is i bytes long, so size gives a strict order: the 60 listed are 75 down to 16 bytes,
    // and the 15 smallest appear only in "more".
    for (int i = 1; i <= 75; ++i) {
        file(kDown + "\\part" + std::to_string(i) + ".bin", i,
             note("https://dl.files.example.com/p"));
    }
    put();
    const core::Json got = get("/api/origins");
    EXPECT_EQ(got["ready"], true);
    EXPECT_EQ(got["built"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(got["scanned"], 75);
    EXPECT_FALSE(got.contains("partial"));
    ASSERT_EQ(got["sites"].size(), 1u);
    const core::Json& site = got["sites"][0];
    EXPECT_EQ(site["host"], "example.com");
    EXPECT_EQ(site["count"], 75);
    // The total covers all 75 files, not just the listed ones: 75 * 76 / 2 = 2850.
    EXPECT_EQ(site["size"], 75 * 76 / 2);
    EXPECT_EQ(site["more"], 15);
    EXPECT_FALSE(site.contains("flag"));
    ASSERT_EQ(site["files"].size(), 60u);
    EXPECT_EQ(site["files"][0], core::Json({{"path", kDown + "\\part75.bin"},
                                            {"name", "part75.bin"},
                                            {"size", 75},
                                            {"mod", 1'700'000'000},
                                            {"kind", "other"}}));
    EXPECT_EQ(site["files"][59]["size"], 16);
}

TEST_F(Origins, SitesNotesAndRoots) {
    // Two sites of 300 bytes: ordered by host.
    file(kDown + "\\b1.zip", 100, note("https://b-site.org/x"));
    file(kDown + "\\b2.pdf", 200, note("https://www.b-site.org/y"));
    file(kDocs + "\\Setup.EXE", 300, note("https://a-site.net/setup"));
    // The biggest site, found through the referrer when the download has no host.
    file(kDesk + "\\movie.mp4", 5000,
         "[ZoneTransfer]\nZoneId=3\nReferrerUrl=https://videos.example.co.uk/watch\n");
    // A note without a website, and no note at all.
    file(kDown + "\\zone-only.txt", 7, "[ZoneTransfer]\r\nZoneId=3\r\n");
    file(kDown + "\\no-note.txt", 9, std::nullopt);
    // Removed since the build, beside the roots, and outside them.
    const int gone = file(kDown + "\\gone.exe", 1, note("https://gone.com/"));
    b.Gone(gone);
    // Shares the text prefix "Downloads" with a root but is another folder, so a plain prefix
    // comparison would wrongly let it in.
    file(kHome + "\\Downloads2\\near.bin", 1, note("https://near.com/"));
    file(kHome + "\\Pictures\\p.jpg", 1, note("https://pics.com/"));
    put();

    const core::Json got = get("/api/origins");
    ASSERT_EQ(got["sites"].size(), 3u) << got.dump();
    // The site keeps three labels here, since "co.uk" alone would lump unrelated sites together.
    // Its 5000 bytes put it ahead of the two tied sites.
    EXPECT_EQ(got["sites"][0]["host"], "example.co.uk");
    EXPECT_EQ(got["sites"][0]["files"][0]["kind"], "video");
    EXPECT_EQ(got["sites"][1]["host"], "a-site.net");
    EXPECT_EQ(got["sites"][1]["flag"], "installers");
    EXPECT_EQ(got["sites"][1]["files"][0]["name"], "Setup.EXE");
    EXPECT_EQ(got["sites"][1]["files"][0]["kind"], "app");
    EXPECT_EQ(got["sites"][2]["host"], "b-site.org");
    EXPECT_EQ(got["sites"][2]["count"], 2);
    EXPECT_EQ(got["sites"][2]["size"], 300);
    EXPECT_EQ(got["sites"][2]["files"][0]["path"], kDown + "\\b2.pdf");
    // Only zone-only.txt counts as unknown; no-note.txt is scanned but appears in no total.
    EXPECT_EQ(got["unknown"], core::Json({{"count", 1}, {"size", 7}}));
    EXPECT_EQ(got["scanned"], 6);
    // Only files within the roots had their notes read.
    EXPECT_THAT(notes->taken(),
                ::testing::UnorderedElementsAre(
                    kDown + "\\b1.zip", kDown + "\\b2.pdf", kDocs + "\\Setup.EXE",
                    kDesk + "\\movie.mp4", kDown + "\\zone-only.txt", kDown + "\\no-note.txt"));
}

TEST_F(Origins, OneDriveDesktopAndDocumentsAreRoots) {
    testutil::ScopedEnv cloud{"OneDrive", kCloud};
    file(kCloud + "\\Documents\\a.docx", 10, note("https://docs.example.com/"));
    file(kCloud + "\\Desktop\\sub\\b.png", 20, note("https://img.example.com/"));
    file(kCloud + "\\Pictures\\c.png", 30, note("https://img.example.com/"));
    put();
    // ElementsAre also checks the order: the known folders first, then the two OneDrive folders.
    EXPECT_THAT(originRoots(),
                ElementsAre(kDown, kDesk, kDocs, kCloud + "\\Desktop", kCloud + "\\Documents"));
    const core::Json got = get("/api/origins");
    ASSERT_EQ(got["sites"].size(), 1u);
    // The count matters beside the size: a.docx and b.png add up to 30 bytes, which is also the
    // size of the excluded c.png.
    EXPECT_EQ(got["sites"][0]["count"], 2);
    EXPECT_EQ(got["sites"][0]["size"], 30);
}

TEST_F(Origins, OneReadingPerBuildUnlessRefreshed) {
    file(kDown + "\\a.zip", 10, note("https://example.com/"));
    put(1'700'000'000);
    EXPECT_EQ(get("/api/origins")["scanned"], 1);
    EXPECT_EQ(get("/api/origins")["scanned"], 1);
    EXPECT_EQ(notes->taken().size(), 1u);
    EXPECT_EQ(get("/api/origins?refresh=1")["scanned"], 1);
    EXPECT_EQ(notes->taken().size(), 2u);
    // A value other than 1 is answered from the kept reading here, so the tally stays at two.
    EXPECT_EQ(get("/api/origins?refresh=yes")["scanned"], 1);
    EXPECT_EQ(notes->taken().size(), 2u);
    // Another build is read afresh.
    file(kDown + "\\b.zip", 10, note("https://example.com/"));
    put(1'700'000'100);
    EXPECT_EQ(get("/api/origins")["scanned"], 2);
    // The new build holds both files and reads both again: two earlier readings plus two make
    // four.
    EXPECT_EQ(notes->taken().size(), 4u);
}

TEST_F(Origins, RemovedFilesLeaveWithoutANewReading) {
    file(kDown + "\\a.zip", 10, note("https://example.com/"));
    file(kDown + "\\b.zip", 20, note("https://example.com/"));
    file(kDown + "\\c.zip", 5, note("https://other.com/"));
    put();
    ASSERT_EQ(get("/api/origins")["sites"].size(), 2u);

    // Forgetting a file changes the stored index without a new build, so the reply must drop it
    // from the kept reading.
    store->Forget({kDown + "\\b.zip"});
    core::Json got = get("/api/origins");
    ASSERT_EQ(got["sites"].size(), 2u);
    EXPECT_EQ(got["sites"][0]["host"], "example.com");
    EXPECT_EQ(got["sites"][0]["count"], 1);
    EXPECT_EQ(got["sites"][0]["size"], 10);
    EXPECT_EQ(got["sites"][0]["files"].size(), 1u);

    store->Forget({kDown + "\\a.zip"});
    got = get("/api/origins");
    ASSERT_EQ(got["sites"].size(), 1u);
    EXPECT_EQ(got["sites"][0]["host"], "other.com");
    // Still 3, because it tells how many files the reading went through, not how many remain.
    EXPECT_EQ(got["scanned"], 3);
    EXPECT_EQ(notes->taken().size(), 3u);
}

TEST_F(Origins, TheDeadlineAndTheNoteLimitEndTheReading) {
    file(kDown + "\\a.zip", 10, note("https://example.com/"));
    auto x = b.Done();
    // The deadline has passed before the first file, so no note is read and the result is marked
    // partial.
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const OriginsResult late = buildOrigins(*x, originRoots(), past);
    EXPECT_TRUE(late.Partial);
    EXPECT_EQ(late.Scanned, 0);
    EXPECT_EQ(ToJson(late)["partial"], true);

    synth::Builder many{{"D:\\"}};
    // These files have no notes, yet each one looked up counts towards the limit.
    for (int i = 0; i < kOriginsMaxNotes + 5; ++i) many.File(kDown + "\\f" + std::to_string(i), 1);
    const OriginsResult capped = buildOrigins(
        *many.Done(), originRoots(), std::chrono::steady_clock::now() + std::chrono::hours(1));
    EXPECT_EQ(capped.Scanned, kOriginsMaxNotes);
    // Stopping at the note limit does not mark the result partial, unlike running out of time.
    EXPECT_FALSE(capped.Partial);
}

}  // namespace
}  // namespace server
