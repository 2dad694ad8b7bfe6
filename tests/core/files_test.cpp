#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/winpath.h"
#include "testutil.h"

using namespace core;

TEST(Files, AtomicWriteReplacesWholeFile) {
    testutil::TempDir dir;
    std::string p = dir.Join("settings.json");
    ASSERT_TRUE(WriteFileAtomic(p, "first"));
    ASSERT_TRUE(WriteFileAtomic(p, "second, longer"));
    EXPECT_EQ(*ReadFile(p), "second, longer");
    EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(p + ".tmp")));
}

TEST(Files, FailedAtomicWriteLeavesOldFileWhole) {
    testutil::TempDir dir;
    std::string p = dir.WriteFile("state.json", "old content");
    // A folder where the temporary file must go makes the write fail.
    std::filesystem::create_directory(PathFromUtf8(p + ".tmp"));
    auto st = WriteFileAtomic(p, "new content");
    EXPECT_FALSE(st);
    EXPECT_EQ(*ReadFile(p), "old content");
}

// The new content is on the disk before it takes the file's name: at the
// flush the temporary file holds every byte and the old file is untouched.
TEST(Files, AtomicWriteFlushesTheNewFileBeforeItTakesTheName) {
    testutil::TempDir dir;
    std::string p = dir.WriteFile("history.json", "old");
    std::vector<std::string> flushed;
    SetFlushHookForTests([&](std::string_view tmp) -> Status {
        flushed.push_back(std::string(tmp));
        EXPECT_EQ(*ReadFile(tmp), std::string(70000, 'n'));
        EXPECT_EQ(*ReadFile(p), "old");
        return Ok();
    });
    auto st = WriteFileAtomic(p, std::string(70000, 'n'));
    SetFlushHookForTests(nullptr);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(flushed, std::vector<std::string>{p + ".tmp"});
    EXPECT_EQ(*ReadFile(p), std::string(70000, 'n'));
}

TEST(Files, AFailedFlushKeepsTheOldFile) {
    testutil::TempDir dir;
    std::string p = dir.WriteFile("settings.json", "old content");
    SetFlushHookForTests([](std::string_view) { return Status(Fail("the disk went away")); });
    auto st = WriteFileAtomic(p, "new content");
    SetFlushHookForTests(nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "the disk went away");
    EXPECT_EQ(*ReadFile(p), "old content");
    EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(p + ".tmp")));
}

TEST(Files, MissingFileIsRecognisable) {
    testutil::TempDir dir;
    auto r = ReadFile(dir.Join("nope.json"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrNotExist()));
}

TEST(Files, UnicodeNamesRoundTrip) {
    testutil::TempDir dir;
    std::string p = dir.Join("Bilder \xC3\xBC\xE2\x82\xAC \xF0\x9F\x93\xB7.txt");
    ASSERT_TRUE(WriteFileAtomic(p, "x"));
    EXPECT_EQ(*ReadFile(p), "x");
    bool found = false;
    for (auto& e : std::filesystem::directory_iterator(PathFromUtf8(dir.Path()))) {
        found |= PathToUtf8(e.path()) == p;
    }
    EXPECT_TRUE(found);
}

TEST(Files, GzipRoundTripAndDamage) {
    std::string data(100000, 'a');
    for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>('a' + i % 26);
    auto packed = GzipCompress(data);
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->size(), data.size());
    EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);
    EXPECT_EQ(*GzipDecompress(*packed), data);
    EXPECT_FALSE(GzipDecompress(packed->substr(0, packed->size() / 2)));
    EXPECT_FALSE(GzipDecompress("not gzip at all"));
    testutil::TempDir dir;
    std::string p = dir.Join("snap.json.gz");
    ASSERT_TRUE(WriteGzipFileAtomic(p, "{}"));
    EXPECT_EQ(*ReadGzipFile(p), "{}");
}

namespace {

// A gzip text of n zero bytes, deflated piece by piece so the test never
// holds the inflated bytes itself (about 1 KB per MiB).
std::string ZeroBomb(size_t n) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    for (size_t left = n; left > 0 || zs.avail_in > 0;) {
        size_t piece = std::min(left, zeros.size());
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = static_cast<uInt>(piece);
        left -= piece;
        int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&zs);
    return out;
}

}  // namespace

// A small state file that inflates without bound fails with a clear error
// once it passes the cap, instead of filling the memory.
TEST(Files, GunzipStopsAtItsCap) {
    const std::string bomb = ZeroBomb(kMaxGunzipBytes + (1 << 20));
    ASSERT_LT(bomb.size(), 512u * 1024);
    testutil::TempDir dir;
    std::string p = dir.Join("bomb.json.gz");
    ASSERT_TRUE(core::WriteFile(p, bomb));
    auto r = ReadGzipFile(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), p + ": gzip: the data inflates to more than 256 MiB");

    // Right at the cap is still fine; one byte over is not.
    auto packed = GzipCompress(std::string(4096, 'z'));
    ASSERT_TRUE(packed);
    EXPECT_EQ(GzipDecompress(*packed, 4096)->size(), 4096u);
    EXPECT_FALSE(GzipDecompress(*packed, 4095));
}
