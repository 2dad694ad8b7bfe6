#include <gtest/gtest.h>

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
