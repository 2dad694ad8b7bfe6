#include <gtest/gtest.h>

#include <filesystem>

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
