#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fileinfo.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace platform;

TEST(FileInfo, ReadDirListsFilesAndFolders) {
    testutil::TempDir dir;
    dir.WriteFile("a.txt", "hello");
    dir.MakeDir("sub");
    auto entries = ReadDir(dir.Path());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    std::sort(entries->begin(), entries->end(), [](auto& a, auto& b) { return a.Name < b.Name; });
    EXPECT_EQ((*entries)[0].Name, "a.txt");
    EXPECT_EQ((*entries)[0].Size, 5);
    EXPECT_FALSE((*entries)[0].IsDir);
    EXPECT_TRUE((*entries)[1].IsDir);
    EXPECT_TRUE((*entries)[1].HasAttrData);
    auto missing = ReadDir(dir.Join("nope"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST(FileInfo, LinkFlagsFromAttributesAndTag) {
    FileInfo junction;
    junction.Attributes = kAttrDirectory | kAttrReparsePoint;
    junction.ReparseTag = kReparseTagMountPoint;
    SetLinkFlags(junction);
    EXPECT_FALSE(junction.IsDir);
    EXPECT_FALSE(junction.IsSymlink);
    FileInfo link;
    link.Attributes = kAttrReparsePoint;
    link.ReparseTag = kReparseTagSymlink;
    SetLinkFlags(link);
    EXPECT_TRUE(link.IsSymlink);
    // Folder reparse points: only the data-only kinds are folders to enter.
    // Tag 0 is how Wine shows a Unix link to a folder.
    struct Case {
        uint32_t tag;
        bool folder;
    } cases[] = {{0x9000001A, true}, {0x9000F01A, true},  {0x9000001C, true},  {0x80000013, true},
                 {0, false},         {0x80000099, false}, {0xA0000019, false}, {0x8000001A, false}};
    for (const auto& c : cases) {
        FileInfo dir;
        dir.Attributes = kAttrDirectory | kAttrReparsePoint;
        dir.ReparseTag = c.tag;
        SetLinkFlags(dir);
        EXPECT_EQ(dir.IsDir, c.folder) << std::hex << c.tag;
        EXPECT_EQ(IsDataReparseTag(c.tag), c.folder) << std::hex << c.tag;
    }
}

TEST(FileInfo, SeamCanAddSyntheticEntries) {
    testutil::TempDir dir;
    auto seam = std::make_shared<Seam>();
    seam->dir_entries = [](std::string_view, std::vector<FileInfo>& entries) {
        FileInfo j;
        j.Name = "junction";
        j.HasAttrData = true;
        j.Attributes = kAttrDirectory | kAttrReparsePoint;
        j.ReparseTag = kReparseTagMountPoint;
        SetLinkFlags(j);
        entries.push_back(j);
    };
    SetSeamForTests(seam);
    auto entries = ReadDir(dir.Path());
    SetSeamForTests(nullptr);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].Name, "junction");
}
