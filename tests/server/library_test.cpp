// The Library's routes over small indexes made in the test: the listing's
// filters, counts and pages, and the file routes (thumbnails through the
// shell seam, streams, text heads, open and delete) over real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <zip.h>

#include "../search/synth.h"
#include "api_fixture.h"
#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "pictures/image.h"
#include "platform/seam.h"
#include "server/library.h"
#include "server/library_thumbs.h"
#include "server/search.h"

namespace server {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr int64_t kMiB = 1048576;

// Each test gets its own search store and its own platform seam, both handed to the server code
// through test hooks. Tests fill the store with install and replace single platform calls by
// setting functions on the seam.
class Library : public APITest {
  protected:
    // The base fixture is set up first; the store is then made in a folder below home.
    void SetUp() override {
        APITest::SetUp();
        store = std::make_shared<search::Store>(home.Join("search"));
        setSearchStoreForTests(store);
        seam = std::make_shared<platform::Seam>();
        platform::SetSeamForTests(seam);
    }
    // The hooks are process-wide, so whatever is set here or in a test has to be undone, or the
    // next test would meet this one's store, seam or short time limits. The base goes down first,
    // while the seam and the store are still in place.
    void TearDown() override {
        APITest::TearDown();
        platform::SetSeamForTests(nullptr);
        setSearchStoreForTests(nullptr);
        setThumbLimitsForTests({}, {});
    }
    // A failed ASSERT leaves only this helper; the test itself runs on, with the failure recorded.
    void install(search::IndexPtr x) { ASSERT_TRUE(store->Put(std::move(x))); }
    std::vector<std::string> names(const std::string& query) {
        std::vector<std::string> out;
        // The reply is held in a variable because a loop straight over a part of the temporary
        // would outlive it.
        const core::Json reply = get("/api/library?" + query);
        for (const auto& f : reply["items"]) out.push_back(f["name"]);
        return out;
    }

    std::shared_ptr<search::Store> store;
    std::shared_ptr<platform::Seam> seam;
};

// The whole reply is compared, so counts, presets and the like must be absent until there is an
// index, not merely zero.
TEST_F(Library, WithoutAnIndexOnlyTheEmptyReply) {
    EXPECT_EQ(get("/api/library"),
              core::Json::parse(R"({"items":[],"page":0,"ready":false,"total":0})"));
}

// The table shows which parameters are ignored and which narrow the list. A sub-type counts only
// below a kind that has it: with cat=all or an unknown row it changes nothing. An unknown kind
// falls to the files of no known kind, and kind works like cat.
TEST_F(Library, CategoriesSubTypesAndWords) {
    synth::Builder b;
    b.File("D:\\m\\song.ogg", 1);
    b.File("D:\\m\\tune.OPUS", 1);
    b.File("D:\\m\\hit.mp3", 1);
    b.File("D:\\p\\photo.jpg", 1);
    b.File("D:\\d\\Invoice.PDF", 1);
    b.File("D:\\d\\invoice.pdf.txt", 1);
    b.File("D:\\d\\notes", 1);
    b.File("D:\\c\\main.go", 1);
    install(b.Done());
    struct Case {
        std::string query;
        std::set<std::string> want;
    };
    // A star is no real wildcard here: *.PDF also finds invoice.pdf.txt, where .pdf stands in the
    // middle. Several words must all occur in the name, in any case and any order.
    const std::vector<Case> cases = {
        {"cat=audio&sub=other", {"song.ogg", "tune.OPUS"}},
        {"cat=image&sub=other", {}},
        {"cat=all&sub=pdf",
         {"song.ogg", "tune.OPUS", "hit.mp3", "photo.jpg", "Invoice.PDF", "invoice.pdf.txt",
          "notes", "main.go"}},
        {"cat=doc&sub=nosuchrow", {"Invoice.PDF", "invoice.pdf.txt"}},
        {"kind=doc&sub=pdf", {"Invoice.PDF"}},
        {"cat=nosuchkind", {"notes"}},
        {"q=*.PDF", {"Invoice.PDF", "invoice.pdf.txt"}},
        {"q=*",
         {"song.ogg", "tune.OPUS", "hit.mp3", "photo.jpg", "Invoice.PDF", "invoice.pdf.txt",
          "notes", "main.go"}},
        {"q=INVOICE%20txt", {"invoice.pdf.txt"}},
    };
    for (const auto& c : cases) {
        // The fixture's parser leaves %20 alone; the server sees decoded text.
        auto list = names(core::ReplaceAll(c.query, "%20", " "));
        // Comparing as sets leaves the order of the listing out of this test.
        EXPECT_EQ(std::set<std::string>(list.begin(), list.end()), c.want) << c.query;
    }
    // A pasted page of text: the words past the 32nd (different pieces of
    // the name, each once) change nothing.
    std::string pieces;
    const std::string name = "invoice.pdf.txt";
    // The 15-letter name gives 15 + 14 + 13 = 42 pieces, 39 of them different, so the closing word
    // lies past the limit of 32 whether or not repeats are counted. If it were still applied, the
    // list would be empty, as no name contains it.
    for (size_t n = 1; n <= 3; ++n) {
        for (size_t at = 0; at + n <= name.size(); ++at) pieces += name.substr(at, n) + " ";
    }
    EXPECT_THAT(names("q=" + pieces + "nowhere"), ElementsAre("invoice.pdf.txt"));
    core::Json all = get("/api/library?cat=audio");
    // Sub-type rows carry their own counts and sizes: OGG and Opus share the row named other, and
    // MP3 has its own.
    EXPECT_EQ(all["subs"], core::Json::parse(R"([
        {"id":"mp3","label":"MP3","count":1,"size":1},
        {"id":"other","label":"OGG, Opus, WMA","count":2,"size":2}])"));
    // Null and an empty array are different answers. Code gives null although main.go is indexed,
    // while archive gives an empty list with no archive in the index.
    EXPECT_EQ(get("/api/library?cat=code")["subs"], nullptr);
    EXPECT_EQ(get("/api/library?cat=archive")["subs"], core::Json::array());
    EXPECT_EQ(get("/api/library?cat=all")["subs"], nullptr);
    EXPECT_EQ(all["summary"]["audio"], core::Json::parse(R"({"count":3,"size":3})"));
    EXPECT_EQ(all["summary"]["other"], core::Json::parse(R"({"count":1,"size":1})"));
    // Eight files, three of them audio and two documents, cannot make eight kinds, so the summary
    // also holds keys for which nothing was found.
    EXPECT_EQ(all["summary"].size(), 8u);
    const core::Json first = get("/api/library?cat=doc&sub=pdf")["items"][0];
    // The extension is given in lower case while name and path keep the case of the disk.
    EXPECT_EQ(first, core::Json::parse(
                         R"({"path":"D:\\d\\Invoice.PDF","name":"Invoice.PDF","size":1,"mod":0,
                             "kind":"doc","ext":".pdf","open":true})"));
    // A name without a dot leaves the key out instead of sending an empty one.
    EXPECT_FALSE(get("/api/library?q=notes")["items"][0].contains("ext"));
}

TEST_F(Library, PresetsSizesDatesAndRemovedEntries) {
    // Ages are taken back from the real clock, so every date below sits far from the limit it
    // tests, and the run time of the test does not matter.
    const int64_t now = core::UnixSeconds(core::SystemClock().Now());
    synth::Builder b;
    // These two sizes sit on both sides of the limit: exactly 100 MiB is large, one byte less is
    // not.
    b.File("D:\\big.mkv", 100 * kMiB, now);
    b.File("D:\\almost.mkv", 100 * kMiB - 1, now - 40 * 86400);
    b.File("D:\\ancient.txt", 5, now - 400 * 86400);
    // A date of 0 stands for no known date and needs its own rule in each filter and order.
    b.File("D:\\undated.txt", 7, 0);
    const int gone = b.File("D:\\gone.mkv", 300 * kMiB, now - 500 * 86400);
    // The removed file is large and old enough for both presets, so it would show in either count
    // if removed entries were not skipped.
    b.Gone(gone);
    install(b.Done());
    core::Json r = get("/api/library");
    // Only ancient.txt is stale: 40 days are too few, and the undated file is left out although 0
    // would be the oldest date of all.
    EXPECT_EQ(r["presets"], core::Json::parse(R"({"large":{"count":1,"size":104857600},
                                                  "stale":{"count":1,"size":5}})"));
    // Entries and total differ on purpose: the first is the size of the index, the second counts
    // the files that are listed, four here without the removed one.
    EXPECT_EQ(r["entries"], 6);
    EXPECT_EQ(r["total"], 4);
    EXPECT_THAT(names("minMB=100"), ElementsAre("big.mkv"));
    // A negative minimum filters nothing, and sorting by size puts the largest first.
    EXPECT_THAT(names("minMB=-5&sort=size"),
                ElementsAre("big.mkv", "almost.mkv", "undated.txt", "ancient.txt"));
    EXPECT_THAT(names("days=30"), ElementsAre("big.mkv"));
    // With older=1 the day limit is turned round, and an undated file counts as older, though the
    // stale preset passes it over.
    EXPECT_THAT(names("days=30&older=1"), ElementsAre("almost.mkv", "ancient.txt", "undated.txt"));
    // Without days there is no limit to turn round, so older=1 alone keeps all files, the undated
    // one first.
    EXPECT_THAT(names("older=1&sort=oldest"),
                ElementsAre("undated.txt", "ancient.txt", "almost.mkv", "big.mkv"));
    // Values that cannot be read as a number or a flag are dropped without an error.
    EXPECT_THAT(names("days=x&older=yes&sort=name"),
                ElementsAre("almost.mkv", "ancient.txt", "big.mkv", "undated.txt"));
}

TEST_F(Library, FolderScopeAndPages) {
    synth::Builder b;
    // A page holds 120 items, so 121 files make one full page and one of a single file. Rising
    // dates give the order by age a known last file.
    for (int i = 0; i < 121; ++i) b.File(core::Format("D:\\a\\deep\\f%03d.txt", i), 1, 1000 + i);
    b.File("D:\\a\\top.txt", 1);
    b.File("D:\\b\\other.txt", 1);
    install(b.Done());
    // A folder takes in everything below it, 121 + 1 files here, and its name matches in any case.
    EXPECT_EQ(get("/api/library?dir=D:\\a")["total"], 122);
    EXPECT_EQ(get("/api/library?dir=d:\\A\\DEEP")["total"], 121);
    EXPECT_EQ(get("/api/library?dir=D:\\nowhere")["total"], 0);
    EXPECT_EQ(get("/api/library?dir=D:\\")["total"], 0);
    struct Case {
        std::string page;
        int answered;
        size_t items;
    };
    // A page past the end is answered with the last page and a negative one with the first; the
    // reply names the page really given, so the client can correct itself.
    for (const Case& c :
         std::vector<Case>{{"0", 0, 120}, {"1", 1, 1}, {"5", 1, 1}, {"-3", 0, 120}}) {
        core::Json r = get("/api/library?dir=D:\\a\\deep&sort=oldest&page=" + c.page);
        EXPECT_EQ(r["page"], c.answered) << c.page;
        EXPECT_EQ(r["items"].size(), c.items) << c.page;
    }
    // Page 5 becomes page 1, which starts at item 120, and counting from f000 that is f120.
    EXPECT_EQ(get("/api/library?dir=D:\\a\\deep&sort=oldest&page=5")["items"][0]["name"],
              "f120.txt");
    core::Json none = get("/api/library?q=nothing-like-it&page=4");
    // With no matches there is no last page to fall back to, so the answer is page 0.
    EXPECT_EQ(none["page"], 0);
    EXPECT_EQ(none["total"], 0);
}

TEST_F(Library, CountsFollowANewRecord) {
    synth::Builder b;
    b.File("D:\\one.mp3", 10);
    b.File("D:\\two.mp3", 20);
    install(b.Done());
    // Asking before the change matters: counts worked out for the old record now exist, and the
    // next reply must not reuse them.
    EXPECT_EQ(get("/api/library")["summary"]["audio"]["count"], 2);
    store->Forget({"D:\\two.mp3"});
    EXPECT_EQ(get("/api/library")["summary"]["audio"],
              core::Json::parse(R"({"count":1,"size":10})"));
}

// ---- the file routes, over real files of a fixture folder ----

class LibraryFiles : public Library {
  protected:
    // Every fixture file is written to disk and indexed with its true size, and the folder is
    // indexed as a folder, so tests can tell an entry that is not a file from a path the index has
    // never seen.
    void SetUp() override {
        Library::SetUp();
        synth::Builder b({files.Path()});
        for (const auto& [name, data] : fixture)
            b.File(files.WriteFile(name, data), int64_t(data.size()));
        b.Dir(files.MakeDir("folder"));
        install(b.Done());
    }
    std::string path(std::string_view name) { return files.Join(name); }
    std::string enc(std::string_view p) { return core::ReplaceAll(p, " ", "%20"); }
    Response thumb(std::string_view name, int size, bool token = true) {
        if (token)
            return call("GET", core::Format("/api/library/thumb?path=%s&size=%d",
                                            path(name).c_str(), size));
        // The request without a token is built by hand and goes straight to the handler, with
        // nothing but the Host header.
        Request r;
        r.method = "GET";
        r.path = "/api/library/thumb";
        r.query = {{"path", path(name)}, {"size", std::to_string(size)}};
        r.headers = {{"Host", "127.0.0.1:4711"}};
        Response w;
        handler(w, r);
        return w;
    }
    static platform::Image picture(int w, int h) {
        // Four bytes a pixel, all set to 200.
        platform::Image img{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4, 200)};
        return img;
    }

    testutil::TempDir files;
    // The contents are chosen for the routes. The log has a zero byte inside and so needs its
    // length spelled out, or the string would end at two letters. The docx is no real archive, so
    // neither text nor a picture can be taken from it.
    std::vector<std::pair<std::string, std::string>> fixture = {
        {"photo.jpg", "jpeg bytes"},
        {"clip.mp4", std::string(5000, 'v')},
        {"table.csv", "a,b\n1,2\n"},
        {"letter.docx", "PK not really"},
        {"binary.log", std::string("ab\0cd", 5)},
        {"ten.txt", "0123456789"},
        {"tool.exe", "MZ"},
        {"notes.txt", "notes"},
        {"pack.zip", "PK"},
        {"a.txt", "a"},
        {"b.txt", "b"},
    };
};

// The token is checked before the path. After that, a path outside the index, a relative one and
// an indexed folder are refused, the folder with a text of its own because the index does know it.
TEST_F(LibraryFiles, ThumbRefusals) {
    EXPECT_EQ(thumb("photo.jpg", 256, false).status, 401);
    Response w = call("GET", "/api/library/thumb?path=" + files.Join("elsewhere.jpg"));
    EXPECT_EQ(w.status, 404);
    EXPECT_EQ(w.body, "not in the library\n");
    EXPECT_EQ(call("GET", "/api/library/thumb?path=relative.jpg").body, "not in the library\n");
    EXPECT_EQ(call("GET", "/api/library/thumb?path=" + files.Join("folder")).body,
              "file not found\n");
}

TEST_F(LibraryFiles, APictureIsScaledOnceAndServedFromTheCache) {
    // The counters are atomic because the shell function need not run on the thread of the test.
    std::atomic<int> calls{0};
    std::atomic<int> asked{0};
    seam->shell_image = [&](std::string_view, int size,
                            uint32_t flags) -> std::optional<core::Result<platform::Image>> {
        calls++;
        asked = size;
        EXPECT_EQ(flags, platform::kThumbnailFlags);
        return picture(4000, 3000);
    };
    Response first = thumb("photo.jpg", 256);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.Get("Content-Type"), "image/jpeg");
    EXPECT_EQ(first.Get("Cache-Control"), "private, max-age=3600");
    EXPECT_FALSE(first.Get("Last-Modified").empty());
    auto size = pictures::simDecodeConfigBytes(first.body);
    ASSERT_TRUE(size);
    // The longer side is brought to 256 and the other follows: 3000 * 256 / 4000 = 192.
    EXPECT_EQ(*size, std::make_pair(256, 192));
    Response again = thumb("photo.jpg", 256);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body);
    // The second reply came without another call to the shell.
    EXPECT_EQ(calls, 1);
    // Sizes out of range are brought in; a small picture is never enlarged.
    seam->shell_image = [&](std::string_view, int size,
                            uint32_t) -> std::optional<core::Result<platform::Image>> {
        asked = size;
        return picture(100, 40);
    };
    Response small = thumb("photo.jpg", 50);
    // A request for 50 is raised to 160 before the shell is asked, but the 100 by 40 picture it
    // returns goes out as it is.
    EXPECT_EQ(asked, 160);
    EXPECT_EQ(*pictures::simDecodeConfigBytes(small.body), std::make_pair(100, 40));
    thumb("photo.jpg", 5000);
    // At the upper end 5000 is cut to 1024, which bounds the work one request can cause.
    EXPECT_EQ(asked, 1024);
    // A new version of the file gets a new picture.
    calls = 0;
    seam->shell_image = [&](std::string_view, int,
                            uint32_t) -> std::optional<core::Result<platform::Image>> {
        calls++;
        return picture(30, 30);
    };
    // The new text is 23 bytes long and not 10, so the version differs by size even if both writes
    // carry the same time. The index still holds the old size; the file on disk decides.
    files.WriteFile("photo.jpg", "jpeg bytes, saved again");
    Response fresh = thumb("photo.jpg", 256);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(*pictures::simDecodeConfigBytes(fresh.body), std::make_pair(30, 30));
}

// When the shell has no thumbnail, a program gets its icon and a text file gets an empty 204. Both
// outcomes are kept, so neither asks the shell again.
TEST_F(LibraryFiles, WithoutAThumbnailIconsForProgramsNothingForText) {
    std::vector<uint32_t> flags;
    seam->shell_image = [&](std::string_view, int,
                            uint32_t f) -> std::optional<core::Result<platform::Image>> {
        flags.push_back(f);
        if (f == platform::kIconFlags) return picture(32, 32);
        return core::Fail(platform::ErrNoThumbnail());
    };
    Response icon = thumb("tool.exe", 512);
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.Get("Content-Type"), "image/png");
    // The icon is only the second choice: the thumbnail is always asked for first, in the same
    // request.
    EXPECT_THAT(flags, ElementsAre(platform::kThumbnailFlags, platform::kIconFlags));
    Response again = thumb("tool.exe", 512);
    // The copy from the cache must still be announced as PNG, although most pictures go out as
    // JPEG.
    EXPECT_EQ(again.Get("Content-Type"), "image/png");
    EXPECT_EQ(again.body, icon.body);
    EXPECT_EQ(flags.size(), 2u);

    flags.clear();
    for (int round = 0; round < 2; ++round) {
        Response text = thumb("notes.txt", 256);
        EXPECT_EQ(text.status, 204);
        EXPECT_EQ(text.Get("Cache-Control"), "private, max-age=3600");
    }
    // Two rounds made one call, and no icon was asked for: the first answer was remembered.
    EXPECT_THAT(flags, ElementsAre(platform::kThumbnailFlags));
    // The cache name is built from the file's current facts, the same way the route does it, so
    // this finds the very entry the request left.
    auto facts = platform::Stat(path("notes.txt"));
    auto kept =
        core::ReadFile(core::JoinPath(thumbDir(), thumbKey(path("notes.txt"), 256, *facts)));
    ASSERT_TRUE(kept);
    // An empty cache file is the mark for no thumbnail. Code that reads the cache has to tell it
    // from a picture.
    EXPECT_EQ(*kept, "");
}

// A provider that hangs never holds a request past its limit, never gets a
// second worker for the same picture, and never more than the cap of
// workers in all; what timed out is tried again later.
TEST_F(LibraryFiles, HangingShellThumbnailsAreBounded) {
    setThumbLimitsForTests(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    // The latch is shared with the shell function by value, because a worker can still be waiting
    // on it after its request has been answered.
    auto release = std::make_shared<testutil::Latch>(1);
    std::atomic<int> started{0};
    seam->shell_image = [&, release](std::string_view, int,
                                     uint32_t) -> std::optional<core::Result<platform::Image>> {
        started++;
        release->wait();
        return picture(10, 10);
    };
    const std::vector<std::string> names = {"photo.jpg",  "clip.mp4", "table.csv", "letter.docx",
                                            "binary.log", "ten.txt",  "tool.exe",  "notes.txt",
                                            "pack.zip",   "a.txt",    "b.txt"};
    std::vector<std::future<int>> answers;
    for (int i = 0; i < 20; ++i) {
        // The first ten requests all want photo.jpg and the other ten go through the names from
        // b.txt on, so 20 requests ask for 10 different pictures.
        const std::string name = i < 10 ? "photo.jpg" : names[size_t(i) % names.size()];
        answers.push_back(
            std::async(std::launch::async, [this, name] { return thumb(name, 256).status; }));
    }
    // Every request answers while the provider still hangs.
    for (auto& a : answers) EXPECT_EQ(a.get(), 204);
    // The count is read while the provider still hangs, so it is the number of workers stuck at
    // once.
    EXPECT_LE(started.load(), kThumbWorkers);
    EXPECT_GE(started.load(), 1);
    // Nothing was cached by a time-out: once the provider answers, the
    // picture is made.
    release->count_down();
    // Workers need a moment to finish after the release, and a request may answer 204 until then;
    // the loop allows at least five seconds in steps of 50 ms.
    for (int i = 0; i < 100 && thumb("photo.jpg", 256).status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(thumb("photo.jpg", 256).status, 200);
}

// Media go out in ranges with their own type. Text goes out as plain text under a sandbox policy,
// whatever its extension, so a browser never runs or renders it as a page.
TEST_F(LibraryFiles, StreamsRangesAndTheTextPolicy) {
    Response w =
        call("GET", "/api/library/file?path=" + path("clip.mp4"), "", {{"Range", "bytes=1000-"}});
    EXPECT_EQ(w.status, 206);
    EXPECT_EQ(w.Get("Content-Type"), "video/mp4");
    // An open range runs to the last byte: 5000 - 1000 = 4000 bytes, numbered 1000 to 4999.
    EXPECT_EQ(w.Get("Content-Range"), "bytes 1000-4999/5000");
    EXPECT_EQ(w.Get("Content-Security-Policy"), "");
    EXPECT_EQ(w.body.size(), 4000u);
    Response csv = call("GET", "/api/library/file?path=" + path("table.csv"));
    EXPECT_EQ(csv.status, 200);
    EXPECT_EQ(csv.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(csv.Get("Content-Security-Policy"), "sandbox; default-src 'none'");
    EXPECT_EQ(csv.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(csv.body, "a,b\n1,2\n");
    Response head = call("HEAD", "/api/library/file?path=" + path("clip.mp4"));
    EXPECT_EQ(head.status, 200);
    // HEAD reports the length GET would send, with an empty body.
    EXPECT_EQ(head.bodyLength, 5000);
    EXPECT_EQ(head.body, "");
    // The date is the one the server gave a moment ago, so an unchanged file answers 304.
    Response since = call("GET", "/api/library/file?path=" + path("clip.mp4"), "",
                          {{"If-Modified-Since", w.Get("Last-Modified")}});
    EXPECT_EQ(since.status, 304);
    // The first two are indexed but of kinds that are not streamed, the third is not indexed; the
    // same answer for all gives no hint which files exist.
    for (const char* refused : {"letter.docx", "pack.zip", "elsewhere.mp4"}) {
        Response r = call("GET", "/api/library/file?path=" + path(refused));
        EXPECT_EQ(r.status, 404) << refused;
        EXPECT_EQ(r.body, "not available\n") << refused;
    }
}

TEST_F(LibraryFiles, ALargeFileIsWrittenInPieces) {
    const std::string big(3 * kMiB + 17, 'x');
    // The new index takes the place of the fixture's and lists this one file.
    synth::Builder b({files.Path()});
    b.File(files.WriteFile("big.mp4", big), int64_t(big.size()));
    install(b.Done());
    Response w =
        call("GET", "/api/library/file?path=" + path("big.mp4"), "", {{"Range", "bytes=10-"}});
    EXPECT_EQ(w.status, 206);
    // The range leaves 3145745 - 10 = 3145735 bytes. They are not put into body but fetched
    // through bodyPiece.
    ASSERT_EQ(w.bodyLength, int64_t(big.size()) - 10);
    ASSERT_TRUE(w.bodyPiece);
    std::string piece;
    // Offsets count from the start of the reply's body, not of the file, so this asks for its last
    // seven bytes.
    ASSERT_TRUE(w.bodyPiece(w.bodyLength - 7, 7, piece));
    EXPECT_EQ(piece, std::string(7, 'x'));
}

// A document whose text cannot be shown, because of a zero byte or an unreadable archive, gives
// 200 with an empty body. Only a path of the wrong kind or outside the index gives 404, so the
// client can tell nothing to show from not allowed.
TEST_F(LibraryFiles, TextHeads) {
    struct Case {
        std::string name;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"ten.txt", 200, "0123456789"},
        {"binary.log", 200, ""},
        {"letter.docx", 200, ""},
        {"photo.jpg", 404, "not available\n"},
        {"elsewhere.txt", 404, "not available\n"},
    };
    for (const auto& c : cases) {
        Response w = call("GET", "/api/library/file?head=1&path=" + path(c.name));
        EXPECT_EQ(w.status, c.status) << c.name;
        EXPECT_EQ(w.body, c.body) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(w.Get("Cache-Control"), "private, max-age=600");
            EXPECT_EQ(w.Get("Content-Security-Policy"), "sandbox; default-src 'none'");
        }
    }
}

TEST_F(LibraryFiles, OpenRefusalsAndTheShell) {
    std::vector<std::string> opened;
    // The shell is replaced by a recorder. ShellExecute reports success with a value above 32,
    // hence the 42.
    seam->shell_execute = [&](std::string_view verb, std::string_view file, std::string_view,
                              std::string_view, int) -> std::optional<intptr_t> {
        opened.push_back(std::string(verb) + " " + std::string(file));
        return 42;
    };
    EXPECT_EQ(
        errorOf(call("POST", "/api/library/open", core::EncodeJson({{"path", path("pack.zip")}}))),
        "Velmarind only opens documents, photos, videos and music");
    EXPECT_EQ(errorOf(call("POST", "/api/library/open",
                           core::EncodeJson({{"path", path("elsewhere.pdf")}}))),
              "this file is not in the Library");
    EXPECT_EQ(post("/api/library/open", {{"path", path("photo.jpg")}}), core::Json({{"ok", true}}));
    // One entry proves that the two refused files never reached the shell.
    EXPECT_THAT(opened, ElementsAre("open " + path("photo.jpg")));
}

// The whole list is checked before anything is removed, so one bad path refuses the good ones
// beside it as well.
TEST_F(LibraryFiles, DeleteRefusalsRemoveNothing) {
    EXPECT_EQ(errorOf(call("POST", "/api/library/delete", R"({"paths":[]})")), "nothing selected");
    core::Json many = core::Json::array();
    // The same path 2001 times: the limit counts what was sent, before any doubles are merged.
    for (int i = 0; i < 2001; ++i) many.push_back(path("a.txt"));
    EXPECT_EQ(errorOf(call("POST", "/api/library/delete", core::EncodeJson({{"paths", many}}))),
              "select fewer than 2000 files at a time");
    const std::string folder = path("folder");
    // The folder stands last, after two files that could be removed; both must still exist at the
    // end.
    EXPECT_EQ(errorOf(call("POST", "/api/library/delete",
                           core::EncodeJson({{"paths", {path("a.txt"), path("b.txt"), folder}}}))),
              folder + " is a folder. The Library removes files only");
    EXPECT_EQ(
        errorOf(call("POST", "/api/library/delete", core::EncodeJson({{"paths", {"a.txt"}}}))),
        "a.txt is not a full path");
    const std::string stranger = path("stranger.txt");
    EXPECT_EQ(
        errorOf(call("POST", "/api/library/delete", core::EncodeJson({{"paths", {stranger}}}))),
        stranger + " is not in the file index. Update the index and try again");
    EXPECT_TRUE(std::filesystem::exists(core::PathFromUtf8(path("a.txt"))));
    EXPECT_TRUE(std::filesystem::exists(core::PathFromUtf8(path("b.txt"))));
    // 2000 is the most one request takes.
    many.erase(many.begin());
    // This request is accepted and really removes a.txt, which is why it comes after the checks
    // that the file is still there.
    core::Json started = post("/api/library/delete", {{"paths", many}, {"mode", "permanent"}});
    EXPECT_TRUE(started.contains("jobId")) << started.dump();
    // The job works in the fixture's folder, so it has to end before the test cleans up.
    waitJob(started.value("jobId", ""));
}

TEST_F(LibraryFiles, ARemovalForgetsOnlyWhatWasRemoved) {
    core::Json done = runJob("/api/library/delete",
                             {{"paths", {path("a.txt"), path("b.txt")}}, {"mode", "permanent"}});
    EXPECT_EQ(done["job"]["kind"], "action:library:delete");
    EXPECT_EQ(done["job"]["title"], "Library: remove 2 file(s)");
    // The order in which files are removed is left open.
    EXPECT_THAT(done["result"]["paths"], UnorderedElementsAre(path("a.txt"), path("b.txt")))
        << done.dump();
    EXPECT_FALSE(std::filesystem::exists(core::PathFromUtf8(path("a.txt"))));
    // The removal has to reach the index without a new scan: the removed file leaves the listing
    // while its neighbours stay.
    EXPECT_THAT(names("q=b.txt"), ElementsAre());
    EXPECT_THAT(names("q=notes"), ElementsAre("notes.txt"));
    // Forgotten paths are no longer Library files.
    EXPECT_EQ(call("GET", "/api/library/thumb?path=" + path("a.txt")).body, "not in the library\n");
}

// The icon asked after a missing thumbnail waits within the request's one
// time limit: a provider that hangs on icons never holds the request, and a
// time-out caches nothing.
TEST_F(LibraryFiles, AHangingIconIsBoundedByTheLimit) {
    setThumbLimitsForTests(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    auto release = std::make_shared<testutil::Latch>(1);
    seam->shell_image = [release](std::string_view, int,
                                  uint32_t f) -> std::optional<core::Result<platform::Image>> {
        // The thumbnail fails at once, so the whole wait falls on the icon.
        if (f != platform::kIconFlags) return core::Fail(platform::ErrNoThumbnail());
        release->wait();
        return picture(32, 32);
    };
    // The request runs on its own thread so that the test can still release the provider if the
    // limit does not work.
    auto answer = std::async(std::launch::async, [this] { return thumb("tool.exe", 256).status; });
    const bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The release comes before the check: a future from std::async waits for its thread when
    // destroyed, so a failed ASSERT with the latch still closed would hang the test.
    release->count_down();
    ASSERT_TRUE(answered) << "the request waited for the icon past its limit";
    EXPECT_EQ(answer.get(), 204);
    // Had the time-out been remembered like a missing thumbnail, this loop would see 204 to the
    // end.
    for (int i = 0; i < 100 && thumb("tool.exe", 256).status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(thumb("tool.exe", 256).Get("Content-Type"), "image/png");
}

// A client that leaves ends its request's wait for a picture, long before
// the time limit would.
TEST_F(LibraryFiles, AClientThatLeavesEndsTheWaitForAPicture) {
    // Two minutes is far more than the 20 seconds allowed below, so only the departure of the
    // client can explain an answer in time.
    setThumbLimitsForTests(std::chrono::minutes(2), std::chrono::minutes(2));
    auto release = std::make_shared<testutil::Latch>(1);
    auto asked = std::make_shared<testutil::Latch>(1);
    seam->shell_image = [release, asked](std::string_view, int,
                                         uint32_t) -> std::optional<core::Result<platform::Image>> {
        asked->count_down();
        release->wait();
        return picture(10, 10);
    };
    std::atomic<bool> gone{false};
    auto answer = std::async(std::launch::async, [&] {
        // The request is built by hand because it needs a clientGone function, and it carries the
        // token because it must get past the check.
        Request r;
        r.method = "GET";
        r.path = "/api/library/thumb";
        r.query = {{"path", path("photo.jpg")}, {"size", "256"}};
        r.headers = {{"Host", "127.0.0.1:4711"}, {"X-Velmarind-Token", srv->Token}};
        r.clientGone = [&gone] { return gone.load(); };
        Response w;
        handler(w, r);
        return w.status;
    });
    // The client may leave only once the shell has been asked; sooner, the request might end
    // before it had begun to wait.
    asked->wait();
    gone = true;
    const bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release->count_down();
    ASSERT_TRUE(answered) << "the request went on waiting for a client that had gone";
    EXPECT_EQ(answer.get(), 204);
}

// What the index saw as a file but is now online-only is neither streamed
// nor read (that would download it), though the shell may still picture and
// open it; a file below a folder swapped for a junction is not touched at
// all.
TEST_F(LibraryFiles, OnlineOnlyFilesAndLinksOnTheWay) {
    // On disk this is an ordinary file in an ordinary folder. Only the seam makes the folder look
    // like a junction, so no real link is needed.
    const std::string behind = files.WriteFile("sub\\inner.txt", "inner");
    const std::string cloud = path("notes.txt");
    synth::Builder b({files.Path()});
    for (const auto& [name, data] : fixture) b.File(path(name), int64_t(data.size()));
    b.File(behind, 5);
    install(b.Done());
    const std::string junction = files.Join("sub");
    // Two paths get invented facts; for all others an empty answer leaves the real call in charge.
    seam->lstat = [&](std::string_view p) -> std::optional<platform::FileInfo> {
        platform::FileInfo f;
        f.HasAttrData = true;
        if (p == junction) {
            f.Attributes = platform::kAttrDirectory | platform::kAttrReparsePoint;
            f.ReparseTag = platform::kReparseTagMountPoint;
        } else if (p == cloud) {
            f.Attributes = platform::kAttrRecallOnDataAccess;
            f.Size = 5;
        } else {
            return std::nullopt;
        }
        // The link flags are derived from the attributes and the tag, so this has to come after
        // both are set.
        platform::SetLinkFlags(f);
        return f;
    };
    // The facts read from an open handle must agree with those read by path, or a check made after
    // opening would see a plain file.
    seam->handle_facts = [&](std::string_view p, platform::FileInfo& f) {
        if (p == cloud) f.Attributes |= platform::kAttrRecallOnDataAccess;
    };
    seam->shell_image = [](std::string_view, int,
                           uint32_t) -> std::optional<core::Result<platform::Image>> {
        return picture(10, 10);
    };
    std::vector<std::string> opened;
    seam->shell_execute = [&](std::string_view, std::string_view file, std::string_view,
                              std::string_view, int) -> std::optional<intptr_t> {
        opened.emplace_back(file);
        return 42;
    };
    // Both the stream and the text head are tried on both files, as either would read the
    // contents.
    for (const auto& p : {cloud, behind}) {
        for (const char* route : {"/api/library/file?path=", "/api/library/file?head=1&path="}) {
            Response w = call("GET", route + p);
            EXPECT_EQ(w.status, 404) << route << p;
            EXPECT_EQ(w.body, "not available\n") << route << p;
        }
    }
    EXPECT_EQ(call("GET", "/api/library/thumb?path=" + cloud).status, 200);
    EXPECT_EQ(post("/api/library/open", {{"path", cloud}}), core::Json({{"ok", true}}));
    EXPECT_THAT(opened, ElementsAre(cloud));

    EXPECT_EQ(call("GET", "/api/library/thumb?path=" + behind).body, "file not found\n");
    EXPECT_EQ(errorOf(call("POST", "/api/library/open", core::EncodeJson({{"path", behind}}))),
              "file not found");
    // The file behind the junction refuses the whole request, so a.txt stays too. The text names
    // the offending path.
    EXPECT_EQ(errorOf(call("POST", "/api/library/delete",
                           core::EncodeJson({{"paths", {path("a.txt"), behind}}}))),
              behind + " is reached through a link now. Update the index and try again");
    EXPECT_TRUE(std::filesystem::exists(core::PathFromUtf8(behind)));
    EXPECT_TRUE(std::filesystem::exists(core::PathFromUtf8(path("a.txt"))));
}

// A kept report's items are Library files for as long as the report lists
// them: the path index follows a new report and a change to the kept one.
TEST_F(LibraryFiles, ReportItemsAreLibraryFilesWhileListed) {
    const std::string listed = files.WriteFile("listed.txt", "listed");
    // The same request is sent four times, and only the report changes in between. The file is on
    // disk but not in the index, so it is a Library file through the report or not at all.
    auto head = [&] { return call("GET", "/api/library/file?head=1&path=" + listed); };
    EXPECT_EQ(head().body, "not available\n");
    modules::Report rep;
    rep.Module = "junk";
    for (int i = 0; i < 1000; ++i) {
        modules::Item item;
        item.Path = files.Join(core::Format("other-%d.tmp", i));
        rep.Items.push_back(item);
    }
    // The item is written with forward slashes and sits in the middle of a long list, so the
    // lookup has to bring paths to one form and cover every item.
    rep.Items[500].Path = core::ReplaceAll(listed, "\\", "/");
    srv->storeReport("junk", rep);
    EXPECT_EQ(head().body, "listed");
    // Changing the kept report in place has to update the path index just as storing a new one
    // does.
    srv->dropItems("junk", "delete", {listed});
    EXPECT_EQ(head().body, "not available\n");
    srv->storeReport("junk", rep);
    EXPECT_EQ(head().body, "listed");
}

// A small archive of the given parts.
void makeZip(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& parts) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const auto& [name, data] : parts) {
        // The zeroed record leaves date and attributes unset; the tests have no need of them.
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    // Closing writes the archive's central directory, without which a reader could not find the
    // parts.
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// An Office document without a shell thumbnail gets the picture it stores,
// and its head is its text.
TEST_F(LibraryFiles, OfficeDocumentsGiveTheirStoredPictureAndText) {
    pictures::SimPicture stored{20, 10, 4, std::vector<uint8_t>(20 * 10 * 4, 90)};
    const std::string doc = files.Join("report.docx");
    makeZip(
        doc,
        {{"word/document.xml",
          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
          "<w:body><w:p><w:r><w:t>Quarterly report</w:t></w:r></w:p></w:body></w:document>"},
         {"docProps/thumbnail.png", *pictures::simEncodePng(stored)}});
    synth::Builder b({files.Path()});
    // The indexed size of 1 is not the real one; the routes work from the file itself.
    b.File(doc, 1);
    install(b.Done());
    std::vector<uint32_t> asked;
    seam->shell_image = [&](std::string_view, int,
                            uint32_t f) -> std::optional<core::Result<platform::Image>> {
        asked.push_back(f);
        return core::Fail(platform::ErrNoThumbnail());
    };
    Response w = call("GET", "/api/library/thumb?size=256&path=" + doc);
    ASSERT_EQ(w.status, 200) << w.body;
    EXPECT_EQ(w.Get("Content-Type"), "image/jpeg");
    // The stored picture is decoded and sent again as JPEG, and at 20 by 10 it is not enlarged to
    // the 256 asked for.
    EXPECT_EQ(*pictures::simDecodeConfigBytes(w.body), std::make_pair(20, 10));
    // With a stored picture found, the shell is not asked for an icon.
    EXPECT_THAT(asked, ElementsAre(platform::kThumbnailFlags));
    Response head = call("GET", "/api/library/file?head=1&path=" + doc);
    EXPECT_EQ(head.body, "Quarterly report");
}

// ---- pure pieces ----

TEST(LibraryPieces, FitImageKeepsProportionsAndLaysOverWhite) {
    platform::Image src{4, 2, {}};
    // Eight opaque pixels except the very first, which is fully transparent.
    for (int i = 0; i < 8; ++i) {
        const uint8_t alpha = i == 0 ? 0 : 255;
        src.Pix.insert(src.Pix.end(), {10, 20, 30, alpha});
    }
    platform::Image out = fitImage(src, 2);
    EXPECT_EQ(out.W, 2);
    EXPECT_EQ(out.H, 1);
    // The first pixel comes out pure white although its neighbours are opaque, so each target
    // pixel takes one source pixel and does not mix them. The result is opaque throughout, as JPEG
    // has no transparency.
    EXPECT_THAT(std::vector<uint8_t>(out.Pix.begin(), out.Pix.begin() + 8),
                ElementsAre(255, 255, 255, 255, 10, 20, 30, 255));
    // At 300 high the width would be a third of a pixel; it is held at 1, as a picture without
    // width could not be encoded.
    platform::Image tall = fitImage(platform::Image{1, 900, std::vector<uint8_t>(3600, 255)}, 300);
    EXPECT_EQ(tall.W, 1);
    EXPECT_EQ(tall.H, 300);
}

TEST(LibraryPieces, ThumbKeysChangeWithEveryPartOfTheVersion) {
    platform::FileInfo f;
    f.Size = 10;
    f.ModTime = core::FromUnixSeconds(1000);
    const std::string key = thumbKey("C:\\A\\b.jpg", 256, f);
    EXPECT_EQ(key.size(), 44u);
    EXPECT_TRUE(key.ends_with(".jpg"));
    // Windows paths do not depend on case, so both spellings must share one cache entry.
    EXPECT_EQ(thumbKey("c:\\a\\B.JPG", 256, f), key);
    EXPECT_NE(thumbKey("C:\\A\\b.jpg", 160, f), key);
    platform::FileInfo g = f;
    g.Size = 11;
    EXPECT_NE(thumbKey("C:\\A\\b.jpg", 256, g), key);
    g = f;
    // One tick of 100 ns is the finest step an NTFS time can show, and even that must give a new
    // key.
    g.ModTime += std::chrono::nanoseconds(100);
    EXPECT_NE(thumbKey("C:\\A\\b.jpg", 256, g), key);
}

}  // namespace
}  // namespace server
