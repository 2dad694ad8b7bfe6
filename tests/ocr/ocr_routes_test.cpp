// Text from pictures: which files may be read, the answers kept (first in,
// first out, keyed by the file as it is now), and one recognition at a
// time, through the kit's fake PowerShell that answers the recognition
// script with a text naming the picture and records every call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "../search/synth.h"
#include "core/files.h"
#include "core/text.h"
#include "ocr/picture_text.h"
#include "platform/crypto.h"
#include "platform/seam.h"
#include "server/api_fixture.h"
#include "server/search.h"

namespace ocr {
namespace {

using ::testing::HasSubstr;

class OCRRoute : public server::APITest {
  protected:
    // The answer cache, the search store and the seam are shared by the whole process, so they are
    // set afresh here and cleared in TearDown. The four files are both on disk and in the store,
    // which lets a test break one condition at a time.
    void SetUp() override {
        APITest::SetUp();
        ocrResetForTests();
        store = std::make_shared<search::Store>(home.Join("search"));
        server::setSearchStoreForTests(store);
        powershell("");
        synth::Builder b({files.Path()});
        for (const char* name : {"receipt.png", "scan.jpg", "letter.pdf", "big.png"}) {
            b.File(files.WriteFile(name, std::string("picture ") + name), 10);
        }
        ASSERT_TRUE(store->Put(b.Done()));
    }
    void TearDown() override {
        APITest::TearDown();
        platform::SetSeamForTests(nullptr);
        server::setSearchStoreForTests(nullptr);
        ocrResetForTests();
    }
    // The fake PowerShell: each run is recorded, then it prints the
    // recognition markers and a text naming the picture.
    void powershell(const std::string& before) {
        // The extra script lines come after the recording and before the output, so a sleep there
        // delays a run that is already counted. They must end with a line break. The picture's
        // path reaches the fake through VQ_OCR_PATH, not through its arguments.
        const std::string exe = testutil::FakeProgram(
            tools.Path(), "powershell.exe",
            "record " + calls() + "\n" + before +
                "out VQOCR:LANG=en-US\\nVQOCR:TEXT\\nText of\\n\noutenv VQ_OCR_PATH\n");
        auto seam = std::make_shared<platform::Seam>();
        seam->powershell_exe = [exe] { return std::optional<std::string>(exe); };
        platform::SetSeamForTests(seam);
    }
    std::string calls() { return tools.Join("calls.txt"); }
    // How often PowerShell ran.
    size_t runs() {
        size_t n = 0;
        for (const auto& l : core::Split(testutil::ReadAll(calls()), "\n")) {
            if (l.find("powershell.exe") != std::string::npos) ++n;
        }
        return n;
    }
    // Encoding through Json escapes the backslashes of Windows paths.
    server::Response ask(const std::string& path) {
        return call("POST", "/api/ocr", core::EncodeJson(core::Json{{"path", path}}));
    }

    // tools is kept apart from files, so nothing in it belongs to the Library.
    testutil::TempDir files, tools;
    std::shared_ptr<search::Store> store;
};

TEST_F(OCRRoute, ReadsAPictureAndKeepsTheAnswer) {
    const std::string path = files.Join("receipt.png");
    std::string upper = path;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto w = ask(upper);  // matched without regard to case
    ASSERT_EQ(w.status, 200) << w.body;
    core::Json got = json(w);
    EXPECT_EQ(got["text"], "Text of\n" + upper);
    EXPECT_EQ(got["lang"], "en-US");
    EXPECT_EQ(got["lines"], 2);
    // "Text of" and its line break make 8 characters, and the path follows.
    EXPECT_EQ(got["chars"], static_cast<int64_t>(8 + path.size()));
    EXPECT_EQ(runs(), 1u);
    // Asked with the original spelling this time, so one kept answer serves both spellings.
    EXPECT_EQ(json(ask(path))["lines"], 2);
    EXPECT_EQ(runs(), 1u) << "the second ask is answered from the cache";
}

TEST_F(OCRRoute, RefusesWhatItMayNotRead) {
    const std::string outside = tools.WriteFile("elsewhere.png", "picture");
    struct Case {
        std::string path;
        std::string want;
    };
    // The first is a real picture missing from the store, the second a bare name instead of the
    // full path, the third a listed file of the wrong kind.
    const Case cases[] = {
        {outside, "this image is not in the Library"},
        {"receipt.png", "this image is not in the Library"},
        {files.Join("letter.pdf"), "only pictures can be read"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(ask(c.path)), c.want) << c.path;
    // Deleted on disk but still in the store, so it passes the Library check and fails on the
    // missing file.
    std::filesystem::remove(core::PathFromUtf8(files.Join("scan.jpg")));
    EXPECT_EQ(errorOf(ask(files.Join("scan.jpg"))), "the file is gone");
    // 60 MB means 60 x 1048576 = 62914560 bytes; this is one byte over.
    std::filesystem::resize_file(core::PathFromUtf8(files.Join("big.png")), (60LL << 20) + 1);
    EXPECT_EQ(errorOf(ask(files.Join("big.png"))),
              "this picture is too large to read (over 60 MB)");
    // Every refusal happens before PowerShell is started.
    EXPECT_EQ(runs(), 0u);
}

TEST_F(OCRRoute, AChangedFileOrOneFallenOutOfTheCacheIsReadAgain) {
    const std::string path = files.Join("receipt.png");
    ASSERT_EQ(ask(path).status, 200);
    auto p = core::PathFromUtf8(path);
    std::filesystem::last_write_time(p,
                                     std::filesystem::last_write_time(p) + std::chrono::seconds(5));
    ASSERT_EQ(ask(path).status, 200);
    EXPECT_EQ(runs(), 2u) << "a new modification time is a new key";
    for (int i = 0; i < 64; ++i) ocrCachePut(core::Format("other-%d", i), {});
    ASSERT_EQ(ask(path).status, 200);
    EXPECT_EQ(runs(), 3u) << "64 later answers push the first one out";
}

// The sleep keeps the first recognition busy while the second ask arrives. Should the second come
// late, the cache answers it, so the count is one either way.
TEST_F(OCRRoute, TwoAsksAtOnceRecogniseOnce) {
    powershell("sleep 700\n");
    const std::string path = files.Join("scan.jpg");
    // launch::async forces a thread for each ask; a deferred call would run only at get(), one
    // after the other.
    auto a = std::async(std::launch::async, [&] { return ask(path); });
    auto b = std::async(std::launch::async, [&] { return ask(path); });
    EXPECT_EQ(a.get().status, 200);
    EXPECT_EQ(b.get().status, 200);
    EXPECT_EQ(runs(), 1u);
}

TEST(Cache, FirstInFirstOutAndKeysOfTheFileAsItIs) {
    ocrResetForTests();
    // Puts k0 to k64, 65 answers for 64 places.
    for (int i = 0; i <= 64; ++i) ocrCachePut(core::Format("k%d", i), {core::Format("t%d", i)});
    EXPECT_FALSE(ocrCacheGet("k0")) << "65 answers: the first is gone";
    ocrCachePut("k1", {"again"});  // stored again: keeps its place
    // k1 is the oldest entry left, so this new key pushes it out and k2 becomes the oldest.
    ocrCachePut("k65", {});
    EXPECT_FALSE(ocrCacheGet("k1")) << "a stored-again key is not moved to the back";
    ASSERT_TRUE(ocrCacheGet("k2"));
    EXPECT_EQ(ocrCacheGet("k2")->Text, "t2");
    ocrResetForTests();

    const std::string key = ocrKey("c:\\pics\\a.png", 10, 1700000000000000000);
    // A SHA-1 has 20 bytes, written as 40 hex digits. Path, size and modification time are joined
    // with bars, so a change in any of them gives another key.
    EXPECT_EQ(key.size(), 40u);
    EXPECT_EQ(key, platform::HexLower(platform::Sha1("c:\\pics\\a.png|10|1700000000000000000")));
    EXPECT_NE(key, ocrKey("c:\\pics\\a.png", 11, 1700000000000000000));
}

TEST(Reply, EmptyTextHasNoLinesAndTheLanguageIsLeftOutWhenEmpty) {
    EXPECT_EQ(ToJson(ocrResult{"", "en", 0, 0}),
              (core::Json{{"text", ""}, {"lang", "en"}, {"chars", 0}, {"lines", 0}}));
    // The lang key is missing altogether, not present with an empty value. The counts are taken
    // from the struct: "é" is two bytes in UTF-8 but is passed and reported as one character.
    EXPECT_EQ(ToJson(ocrResult{"é", "", 1, 1}),
              (core::Json{{"text", "é"}, {"chars", 1}, {"lines", 1}}));
}

}  // namespace
}  // namespace ocr
