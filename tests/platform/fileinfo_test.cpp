/*
 * Tests the folder listing and the flags derived for its entries. ReadDir runs on real temporary
 * folders, and its records are compared with those of ReadDirFindFirst, which serves as the
 * reference. SetLinkFlags turns a record's attributes and reparse tag into IsDir and IsSymlink,
 * and those decide whether an entry counts as a folder to enter. A seam can add entries that are
 * hard to make on a disk, such as junctions. Tests that look entries up by position sort them by
 * name first, since a listing promises no order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "core/text.h"
#include "platform/filefacts.h"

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
    // The checks by index below rely on this order: "a.txt" comes before "sub".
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
    // A junction has the directory attribute but is neither a folder nor a symbolic link here, so
    // code that enters entries with IsDir set does not follow it out of the tree.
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
        // IsDir for a folder reparse point and IsDataReparseTag must agree on every tag in the
        // table, so a new data-only tag has to change both answers together.
        EXPECT_EQ(dir.IsDir, c.folder) << std::hex << c.tag;
        EXPECT_EQ(IsDataReparseTag(c.tag), c.folder) << std::hex << c.tag;
    }
}

TEST(FileInfo, SeamCanAddSyntheticEntries) {
    testutil::TempDir dir;
    auto seam = std::make_shared<Seam>();
    // Receives the listing and appends to it. The temporary folder is empty, so the junction must
    // end up as the single entry.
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
    // Removed before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the seam installed for the tests that follow.
    SetSeamForTests(nullptr);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].Name, "junction");
}

namespace {

// Takes its own copy, so the listing that the caller holds keeps its order.
std::vector<FileInfo> byName(std::vector<FileInfo> entries) {
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
    return entries;
}

}  // namespace

// The listing reads the folder in large fetches of its own: every record
// must be the one the documented FindFirstFileExW listing gives, field by
// field, across fetch boundaries (a folder of long names fills several),
// for sizes past 4 GiB, set times, hidden and read-only files, a file held
// open, names outside ASCII and sub-folders; "." and ".." never appear.
TEST(FileInfo, ReadDirGivesTheRecordsOfTheFindFirstFileListing) {
    namespace fs = std::filesystem;
    testutil::TempDir dir;
    // Each name has 3 + 200 + 4 = 207 characters, or 414 bytes in UTF-16, so the names alone come
    // to 289,800 bytes. The sizes run from 0 to 6 bytes in turn, so records that slip by one place
    // show up as wrong sizes.
    for (int i = 0; i < 700; ++i) {
        dir.WriteFile(core::Format("%03d%s.txt", i, std::string(200, 'n').c_str()),
                      std::string(i % 7, 'x'));
    }
    std::string big = dir.WriteFile("big.bin", "");
    // The size is 5368709123 bytes. A listing that lost the upper 32 bits would report 1073741827
    // instead.
    fs::resize_file(core::PathFromUtf8(big), (int64_t{5} << 30) + 3);  // sparse
    std::string dated = dir.WriteFile("dated.txt", "old");
    fs::last_write_time(core::PathFromUtf8(dated),
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    ASSERT_TRUE(SetHidden(dir.WriteFile("hidden.txt", "h")));
    std::string readOnly = dir.WriteFile("readonly.txt", "r");
    fs::permissions(core::PathFromUtf8(readOnly), fs::perms::owner_write, fs::perm_options::remove);
    std::string busy = dir.WriteFile("busy.log", "in use");
    // Opened for appending and kept open through both listings. Nothing is written, so the size
    // stays at the 6 bytes of "in use".
    std::ofstream held(core::PathFromUtf8(busy), std::ios::app);
    ASSERT_TRUE(held.is_open());
    dir.WriteFile("\u00e9t\u00e9 \u6587\u4ef6.txt", "utf");
    dir.MakeDir("sub");
    dir.WriteFile("sub\\inner.txt", "not listed at the top");

    auto listed = ReadDir(dir.Path());
    auto reference = ReadDirFindFirst(dir.Path());
    ASSERT_TRUE(listed) << listed.error().Message();
    ASSERT_TRUE(reference) << reference.error().Message();
    auto got = byName(*listed);
    auto want = byName(*reference);
    // The seven extra entries are the big, dated, hidden, read-only, busy and non-ASCII files and
    // the sub-folder. The file inside "sub" is not among them.
    ASSERT_EQ(got.size(), 700u + 7u);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const FileInfo& g = got[i];
        const FileInfo& w = want[i];
        // Stops at the first differing name, because from there on the two sorted lists would be
        // out of step and each later comparison would be meaningless.
        ASSERT_EQ(g.Name, w.Name) << i;
        EXPECT_EQ(g.Size, w.Size) << w.Name;
        EXPECT_EQ(g.Attributes, w.Attributes) << w.Name;
        EXPECT_EQ(g.ReparseTag, w.ReparseTag) << w.Name;
        EXPECT_EQ(g.CreationFiletime, w.CreationFiletime) << w.Name;
        EXPECT_EQ(g.ModTime, w.ModTime) << w.Name;
        EXPECT_EQ(g.IsDir, w.IsDir) << w.Name;
        EXPECT_EQ(g.IsSymlink, w.IsSymlink) << w.Name;
        EXPECT_TRUE(g.HasAttrData) << w.Name;
    }
    // Gives a pointer into got, or null when the name is absent, so each use that reads a field
    // depends on the entry being there.
    auto find = [&](std::string_view name) {
        auto it = std::find_if(got.begin(), got.end(), [&](auto& e) { return e.Name == name; });
        return it == got.end() ? nullptr : &*it;
    };
    ASSERT_TRUE(find("big.bin"));
    EXPECT_EQ(find("big.bin")->Size, (int64_t{5} << 30) + 3);
    ASSERT_TRUE(find("sub"));
    EXPECT_TRUE(find("sub")->IsDir);
    EXPECT_TRUE(find("hidden.txt")->Attributes & kAttrHidden);
    EXPECT_EQ(find("busy.log")->Size, 6);
    EXPECT_TRUE(find("\u00e9t\u00e9 \u6587\u4ef6.txt"));
    EXPECT_FALSE(find(".") || find(".."));
    // Makes the file writable again so that the temporary folder can be removed: Windows refuses
    // an ordinary delete of a read-only file.
    fs::permissions(core::PathFromUtf8(readOnly), fs::perms::owner_write, fs::perm_options::add);
}

// Errors keep their kinds: a missing folder is "not found", a file is no
// folder to list, and an empty folder lists nothing.
TEST(FileInfo, ReadDirOfMissingFileAndEmptyFolders) {
    testutil::TempDir dir;
    std::string file = dir.WriteFile("plain.txt", "x");
    dir.MakeDir("empty");
    // The notExist column matters for failed listings alone. The second row has a missing parent
    // as well, for which Windows uses a different error code, yet it must count as "not found"
    // too.
    struct Case {
        std::string path;
        bool ok;
        bool notExist;
    } cases[] = {
        {dir.Join("nope"), false, true},
        {dir.Join("nope\\deeper"), false, true},
        {file, false, false},
        {dir.Join("empty"), true, false},
    };
    for (const auto& c : cases) {
        auto listed = ReadDir(c.path);
        EXPECT_EQ(static_cast<bool>(listed), c.ok) << c.path;
        if (listed) {
            EXPECT_TRUE(listed->empty()) << c.path;
        } else {
            EXPECT_EQ(IsNotExist(listed.error()), c.notExist)
                << c.path << ": " << listed.error().Message();
        }
    }
}
