/*
 * Checks moving files to the Recycle Bin, judging whether a path has a bin at all, and emptying
 * and measuring the bin. The deletions work on real files in a temporary folder. Most status tests
 * swap the drive type, disk size, volume name and registry for answers from a seam, so the outcome
 * does not depend on the machine. The seam is shared by the whole process and has to be in place
 * before the call under test.
 */
#include <gtest/gtest.h>

#include "platform/win.h"

#include "platform/fileinfo.h"
#include "platform/recycle.h"
#include "platform/seam.h"
#include "platform/text.h"
#include "testutil.h"

using namespace platform;

namespace {

// Installs a seam for the life of the object.
struct SeamScope {
    // The seam is moved into a constant object of its own, so later changes to the caller's copy
    // have no effect: set the members first.
    explicit SeamScope(Seam s) { SetSeamForTests(std::make_shared<const Seam>(std::move(s))); }
    // Clears the seam instead of bringing back an earlier one, so scopes must follow one another
    // and not nest.
    ~SeamScope() { SetSeamForTests(nullptr); }
};

bool exists(const std::string& path) {
    return Lstat(path).has_value();
}

// A seam with a fixed drive of the given total size and a volume GUID; the
// registry answers from the table.
Seam fixedDrive(uint64_t total, std::map<std::string, uint32_t> dwords = {}) {
    Seam s;
    // 3 is DRIVE_FIXED in the Windows API.
    s.drive_type = [](std::string_view) { return std::optional<uint32_t>(3); };
    s.disk_space = [total](std::string_view) {
        return std::optional<Seam::DiskSpaceFact>(Seam::DiskSpaceFact{total, total / 2, true});
    };
    s.recycle_volume_guid = [](std::string_view) {
        return std::optional<std::string>("\\\\?\\Volume{0a1b2c3d-0000-0000-0000-000000000001}\\");
    };
    // The table key is hive, key and value name joined by "|". An entry that is not in the table
    // answers as a missing value, not as 0.
    s.recycle_dword = [dwords](std::string_view hive, std::string_view key,
                               std::string_view name) -> std::optional<uint32_t> {
        auto it = dwords.find(std::string(hive) + "|" + std::string(key) + "|" + std::string(name));
        if (it == dwords.end()) return std::nullopt;
        return it->second;
    };
    return s;
}

const std::string kPolicy = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
// The GUID must be the one fixedDrive gives for the volume, or the per-drive values below would
// not be found.
const std::string kVolume =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\"
    "{0a1b2c3d-0000-0000-0000-000000000001}";

}  // namespace

TEST(RecycleDelete, MovesAFileAndAFolderToTheBin) {
    testutil::TempDir dir;
    std::string file = dir.WriteFile("old.log", "bytes");
    dir.WriteFile("cache\\a\\b.bin", "bytes");
    ASSERT_TRUE(RecycleDelete(file)) << "file";
    EXPECT_FALSE(exists(file));
    auto st = RecycleDelete(dir.Join("cache"));
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_FALSE(exists(dir.Join("cache")));
}

TEST(RecycleDelete, PathLengthLimit) {
    testutil::TempDir dir;
    std::string base = dir.Path() + "\\";
    // Leaves room for a file name. With a longer base the subtractions below would wrap around, as
    // they are unsigned.
    ASSERT_LT(base.size() + 10, kMaxRecyclePathUnits);
    // Fills the path up to exactly the limit: a base of 58 units would get 200 letters, for 258 in
    // all.
    std::string exact = base + std::string(kMaxRecyclePathUnits - base.size(), 'a');
    ASSERT_EQ(u16(exact)->size(), 258u);
    std::string rel = exact.substr(base.size());
    dir.WriteFile(rel, "x");
    auto st = RecycleDelete(exact);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_FALSE(exists(exact));

    // One unit more, 259, is refused. The file must still be there afterwards, not deleted for
    // good in place of being recycled.
    std::string over = base + std::string(kMaxRecyclePathUnits + 1 - base.size(), 'b');
    dir.WriteFile(over.substr(base.size()), "x");
    auto refused = RecycleDelete(over);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrPathTooLong()));
    EXPECT_TRUE(exists(over));
}

TEST(RecycleDelete, MissingPathFails) {
    testutil::TempDir dir;
    auto st = RecycleDelete(dir.Join("never-there.txt"));
    ASSERT_FALSE(st);
    EXPECT_TRUE(IsNotExist(st.error())) << st.error().Message();
}

TEST(RecycleBinStatus, ReasonsWithoutABin) {
    struct Case {
        uint32_t driveType;
        const char* path;
        const char* reason;
    };
    // The first two rows keep the fixed drive type, so their reasons come from the path alone. In
    // the others the path is ordinary and the drive type decides.
    const Case cases[] = {
        {3, "\\\\server\\share\\x", "network locations have no Recycle Bin"},
        {3, "relative\\x", "unknown drive"},
        {2, "C:\\stick\\x", "removable drives (USB sticks, SD cards) have no Recycle Bin"},
        {4, "C:\\mapped\\x", "network drives have no Recycle Bin"},
        {5, "C:\\disc\\x", "this drive has no Recycle Bin"},
        {6, "C:\\ram\\x", "this drive has no Recycle Bin"},
    };
    for (const auto& c : cases) {
        Seam s = fixedDrive(1000);
        uint32_t type = c.driveType;
        s.drive_type = [type](std::string_view) { return std::optional<uint32_t>(type); };
        SeamScope scope(s);
        auto st = RecycleBinStatus(c.path);
        EXPECT_FALSE(st.ok) << c.path;
        EXPECT_EQ(st.reason, c.reason) << c.path;
        EXPECT_EQ(st.capacity, 0);
    }
}

TEST(RecycleBinStatus, PolicyAndVolumeSwitches) {
    // The policy counts in either hive: one of them alone turns the bin off.
    for (const char* hive : {"HKCU", "HKLM"}) {
        SeamScope scope(
            fixedDrive(1000, {{std::string(hive) + "|" + kPolicy + "|NoRecycleFiles", 1}}));
        auto st = RecycleBinStatus("C:\\data\\x");
        EXPECT_FALSE(st.ok) << hive;
        EXPECT_EQ(st.reason, "the Recycle Bin is turned off by policy");
    }
    {
        // The value is present but 0, so the number decides and not the mere existence of the
        // entry.
        SeamScope scope(fixedDrive(1000, {{"HKCU|" + kPolicy + "|NoRecycleFiles", 0}}));
        EXPECT_TRUE(RecycleBinStatus("C:\\data\\x").ok);
    }
    SeamScope scope(fixedDrive(1000, {{"HKCU|" + kVolume + "|NukeOnDelete", 1}}));
    auto st = RecycleBinStatus("C:\\data\\x");
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.reason, "the Recycle Bin is turned off for this drive");
}

TEST(RecycleBinStatus, Capacity) {
    {
        SeamScope scope(fixedDrive(500'000'000'000ull));
        auto st = RecycleBinStatus("C:\\data\\x");
        ASSERT_TRUE(st.ok) << st.reason;
        // Without a MaxCapacity the size is derived from the drive: 20 of 500 billion bytes, which
        // is 4 percent.
        EXPECT_EQ(st.capacity, 20'000'000'000);
        EXPECT_EQ(st.reason, "");
    }
    {
        SeamScope scope(
            fixedDrive(500'000'000'000ull, {{"HKCU|" + kVolume + "|MaxCapacity", 1024}}));
        // MaxCapacity counts in MiB: 1024 times 1,048,576 is 1,073,741,824 bytes.
        EXPECT_EQ(RecycleBinStatus("C:\\data\\x").capacity, 1'073'741'824);
    }
    {
        // A MaxCapacity of 0 keeps the default.
        SeamScope scope(fixedDrive(500'000'000'000ull, {{"HKCU|" + kVolume + "|MaxCapacity", 0}}));
        EXPECT_EQ(RecycleBinStatus("C:\\data\\x").capacity, 20'000'000'000);
    }
    {
        Seam s = fixedDrive(0);
        s.disk_space = [](std::string_view) {
            return std::optional<Seam::DiskSpaceFact>(Seam::DiskSpaceFact{});
        };
        SeamScope scope(s);
        auto st = RecycleBinStatus("C:\\data\\x");
        EXPECT_TRUE(st.ok);
        // A bin whose size can't be worked out is still usable. Callers must go by ok and not take
        // a capacity of 0 as no bin.
        EXPECT_EQ(st.capacity, 0);
    }
}

TEST(RecycleBinStatus, PathUnderALinkIsJudgedOnItsTargetDrive) {
    Seam s = fixedDrive(1000);
    // Only paths that begin with C:\link lead to another drive.
    s.final_path = [](std::string_view path, uint32_t) -> std::optional<FinalPathFact> {
        if (std::string_view(path).starts_with("C:\\link"))
            return FinalPathFact{"\\\\?\\D:\\real\\x", true};
        return std::nullopt;
    };
    std::vector<std::string> asked;
    s.drive_type = [&asked](std::string_view root) {
        asked.push_back(std::string(root));
        // Just D: is removable, so the expected reason can only appear if the link's target was
        // judged and not C:.
        return std::optional<uint32_t>(root == "D:\\" ? 2 : 3);
    };
    SeamScope scope(s);
    auto st = RecycleBinStatus("C:\\link\\x");
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.reason, "removable drives (USB sticks, SD cards) have no Recycle Bin");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), "D:\\");
}

TEST(RecycleBinStatus, RealFixedDriveUnderWine) {
    // No seam is set here, so the system itself answers about the drive.
    testutil::TempDir dir;
    auto st = RecycleBinStatus(dir.Path());
    EXPECT_TRUE(st.ok) << st.reason;
    EXPECT_GT(st.capacity, 0);
}

TEST(EmptyRecycleBin, ResultsOfTheShell) {
    // 0x8000FFFF counts as success, because the shell returns it for a bin that is already empty.
    // A positive code such as 1 is a failure, and the code is printed in hex without leading
    // zeros.
    const std::pair<int32_t, const char*> cases[] = {
        {0, nullptr},
        {static_cast<int32_t>(0x8000FFFF), nullptr},
        {static_cast<int32_t>(0x80070005), "SHEmptyRecycleBin failed (0x80070005)"},
        {1, "SHEmptyRecycleBin failed (0x1)"},
    };
    for (const auto& [hr, want] : cases) {
        Seam s;
        int32_t result = hr;
        s.recycle_empty_result = [result] { return std::optional<int32_t>(result); };
        SeamScope scope(s);
        auto st = EmptyRecycleBin();
        if (!want) {
            EXPECT_TRUE(st) << hr;
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().Message(), want);
        }
    }
}

TEST(RecycleBinInfo, AnswersWithoutFailing) {
    auto info = RecycleBinInfo();
    // What the bin holds depends on the machine, so only negative values can be ruled out.
    EXPECT_GE(info.bytes, 0);
    EXPECT_GE(info.items, 0);
}
