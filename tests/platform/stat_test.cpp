/*
 * Checks Stat on a folder, a file and an absent path inside a temporary folder, and FiletimeToTime
 * at both ends of its input, where the result is clamped instead of overflowing, and at one
 * ordinary date.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/errors.h"
#include "platform/fileinfo.h"
#include "testutil.h"

using namespace platform;

TEST(Stat, FoldersFilesAndMissingPaths) {
    testutil::TempDir dir;
    dir.WriteFile("a.txt", "hello");
    auto folder = Stat(dir.Path());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->IsDir);
    auto file = Stat(dir.Join("a.txt"));
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->IsDir);
    EXPECT_EQ(file->Size, 5);
    EXPECT_EQ(file->Name, "a.txt");
    auto missing = Stat(dir.Join("nope"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(IsNotExist(missing.error()));
    EXPECT_EQ(ErrInvalidArgument().Message(), "invalid argument");
}

TEST(FiletimeToTime, FarTimesDoNotWrapAround) {
    // The file system's zero time lies before anything a Time can hold.
    EXPECT_EQ(FiletimeToTime(0), core::Time::min());
    // The bound is -6,307,200,000 seconds, about 200 years before 1970, so a minimum that had
    // wrapped to a later date fails here.
    EXPECT_LT(core::UnixSeconds(FiletimeToTime(0)), -200LL * 365 * 86400);
    EXPECT_EQ(FiletimeToTime(std::numeric_limits<int64_t>::max()), core::Time::max());
    // 2023-11-14T22:13:20Z
    EXPECT_EQ(core::UnixSeconds(FiletimeToTime(133444736000000000LL)), 1700000000);
}
