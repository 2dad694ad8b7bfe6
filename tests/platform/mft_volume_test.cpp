// The master file table read from raw volumes under Wine: real NTFS images
// made by the ntfs-3g tools (tests/platform/mft_images.sh, run by ctest as
// the fixture "mft_images") and mapped as the raw drives N:, O:, P:, S: and M:.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "core/files.h"
#include "platform/admin.h"
#include "platform/mft.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace platform;

namespace {

constexpr const char* kFixtureHint =
    " (the images come from the ctest fixture mft_images: ctest -R 'mft_images|platform')";

core::Result<MFTScanResult> readDrive(std::string_view root) {
    return MFTEntries(core::Context::Background(), root, nullptr);
}

// The valid entries by name (the names of these images are unique).
std::map<std::string, MFTEntry> byName(const MFTScanResult& res) {
    std::map<std::string, MFTEntry> out;
    for (const auto& e : res.Entries) {
        if (e.Valid) out[std::string(res.Name(e))] = e;
    }
    return out;
}

// An image file read with the standard library.
class FileSource : public ByteSource {
  public:
    explicit FileSource(const std::string& path)
        : in_(core::PathFromUtf8(path), std::ios::binary) {}
    bool ok() const { return bool(in_); }
    core::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
        std::lock_guard lock(mu_);  // one stream, read from several threads
        in_.clear();
        in_.seekg(offset);
        in_.read(reinterpret_cast<char*>(buf.data()), std::streamsize(buf.size()));
        if (in_.bad()) return core::Fail("image read failed");
        return size_t(in_.gcount());
    }

  private:
    std::mutex mu_;
    std::ifstream in_;
};

}  // namespace

TEST(MFTVolume, PlainFilesOnARealVolume) {
    auto res = readDrive("N:\\");
    ASSERT_TRUE(res) << res.error().Message() << kFixtureHint;
    auto names = byName(*res);

    ASSERT_TRUE(res->Entries[5].Valid);
    EXPECT_EQ(res->Name(res->Entries[5]), "N:\\");
    EXPECT_TRUE(res->Entries[5].Dir);
    EXPECT_TRUE(names["$MFT"].System);
    EXPECT_TRUE(names["$Extend"].System);
    EXPECT_TRUE(names["$Extend"].Dir);

    const auto& small = names["small.txt"];
    EXPECT_EQ(small.Parent, 5u);
    EXPECT_EQ(small.Size, 600);
    EXPECT_EQ(small.Alloc, 600);  // resident
    EXPECT_FALSE(small.System);

    // The named stream "extra" (30,000 bytes) does not count.
    const auto& data = names["data.bin"];
    EXPECT_EQ(data.Size, 50000);
    EXPECT_EQ(data.Alloc, 53248);

    const auto& dated = names["dated.txt"];
    EXPECT_EQ(dated.Size, 9000);
    EXPECT_EQ(dated.Alloc, 12288);
    EXPECT_EQ(dated.Mod, 1577934245);  // 2020-01-02 03:04:05 UTC

    EXPECT_EQ(res->Files + res->Dirs, int64_t(names.size()));
    EXPECT_GE(res->Dirs, 2);  // the root and $Extend at least
}

// A compressed file counts the clusters it really holds, not the
// compression units it spans.
TEST(MFTVolume, CompressedFilesOnARealVolume) {
    auto res = readDrive("P:");
    ASSERT_TRUE(res) << res.error().Message() << kFixtureHint;
    auto names = byName(*res);
    EXPECT_EQ(res->Name(res->Entries[5]), "P:\\");

    const auto& comp = names["comp.txt"];
    EXPECT_EQ(comp.Size, 200000);
    EXPECT_GT(comp.Alloc, 0);
    EXPECT_LE(comp.Alloc, 32768);  // 262,144 bytes of compression units
    EXPECT_EQ(comp.Alloc % 4096, 0);

    const auto& random = names["random.bin"];  // does not compress
    EXPECT_EQ(random.Size, 50000);
    EXPECT_EQ(random.Alloc, 53248);  // 65,536 bytes of compression units
}

// 512-byte clusters, 1 KiB records and a table whose later part lies in
// one-cluster runs: every record there straddles two runs.
TEST(MFTVolume, FragmentedTableWithSmallClusters) {
    auto reader = openMFT("O:\\");
    ASSERT_TRUE(reader) << reader.error().Message() << kFixtureHint;
    EXPECT_EQ((*reader)->clusterSize, 512);
    EXPECT_EQ((*reader)->recordSize, 1024);
    int oneClusterRuns = 0;
    for (const auto& run : (*reader)->runs) oneClusterRuns += run.length == 1;
    EXPECT_GE(oneClusterRuns, 10);

    auto res = (*reader)->entries(core::Context::Background(), "O:\\", nullptr);
    ASSERT_TRUE(res) << res.error().Message();
    auto names = byName(*res);
    for (int i = 1; i <= 40; ++i) {
        std::string name = core::Format("t%d.txt", i);
        ASSERT_TRUE(names.contains(name)) << name;
        EXPECT_EQ(names[name].Size, 4) << name;
        EXPECT_EQ(names[name].Parent, 5u) << name;
    }
    EXPECT_TRUE(names.contains("big"));
    EXPECT_TRUE(names.contains("a"));
}

// 4 KiB sectors, clusters and records, as on 4K-native disks. The reader
// reports names as the table holds them, POSIX names with "\\" and ".."
// included; the tree built from them decides what a path may be.
TEST(MFTVolume, FourKiBSectorsOnARealVolume) {
    auto reader = openMFT("S:\\");
    ASSERT_TRUE(reader) << reader.error().Message() << kFixtureHint;
    EXPECT_EQ((*reader)->bytesPerSector, 4096u);
    EXPECT_EQ((*reader)->recordSize, 4096);
    auto res = (*reader)->entries(core::Context::Background(), "S:\\", nullptr);
    ASSERT_TRUE(res) << res.error().Message();
    auto names = byName(*res);
    EXPECT_EQ(res->Name(res->Entries[5]), "S:\\");
    EXPECT_TRUE(names["$MFT"].System);
    EXPECT_EQ(names["small.txt"].Size, 600);
    EXPECT_EQ(names["data.bin"].Size, 50000);
    EXPECT_EQ(names["data.bin"].Alloc, 53248);
    ASSERT_TRUE(names.contains("..\\Windows\\evil.bin"));
    EXPECT_EQ(names["..\\Windows\\evil.bin"].Parent, 5u);
    EXPECT_EQ(names["..\\Windows\\evil.bin"].Size, 7000);
    ASSERT_TRUE(names.contains(".."));
    EXPECT_EQ(names[".."].Size, 4);
}

// The space map falls back to walking when the fast path refuses a drive:
// a volume that is not NTFS gives the fixed error.
TEST(MFTVolume, DriveThatIsNotNTFS) {
    auto res = readDrive("M:\\");
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().Is(errNotNTFS())) << res.error().Message() << kFixtureHint;
    EXPECT_EQ(res.error().Message(), "fast scan works on NTFS drives only");
}

TEST(MFTVolume, ImageFileGivesTheSameEntriesAsTheVolume) {
    auto live = readDrive("N:\\");
    ASSERT_TRUE(live) << live.error().Message() << kFixtureHint;
    auto src = std::make_shared<FileSource>("C:\\vq-mft\\n.img");
    ASSERT_TRUE(src->ok()) << kFixtureHint;
    bool closed = false;
    auto reader = openMFTFrom(src, [&] { closed = true; });
    ASSERT_TRUE(reader) << reader.error().Message();
    auto fromFile = (*reader)->entries(core::Context::Background(), "N:\\", nullptr);
    reader->reset();
    EXPECT_TRUE(closed);
    ASSERT_TRUE(fromFile) << fromFile.error().Message();
    ASSERT_EQ(fromFile->Entries.size(), live->Entries.size());
    for (size_t i = 0; i < live->Entries.size(); ++i) {
        const auto& a = live->Entries[i];
        const auto& b = fromFile->Entries[i];
        EXPECT_EQ(a.Valid, b.Valid) << i;
        EXPECT_EQ(live->Name(a), fromFile->Name(b)) << i;
        EXPECT_EQ(a.Parent, b.Parent) << i;
        EXPECT_EQ(a.Size, b.Size) << i;
        EXPECT_EQ(a.Alloc, b.Alloc) << i;
        EXPECT_EQ(a.Mod, b.Mod) << i;
        EXPECT_EQ(a.Dir, b.Dir) << i;
        EXPECT_EQ(a.System, b.System) << i;
        EXPECT_EQ(a.Reparse, b.Reparse) << i;
    }
    EXPECT_EQ(fromFile->Files, live->Files);
}

TEST(MFTVolume, RootsThatAreNotDriveLetters) {
    for (std::string_view root : {"C:\\Windows", "C", "\\\\server\\share", "", "CD:\\"}) {
        auto res = readDrive(root);
        ASSERT_FALSE(res) << root;
        EXPECT_EQ(res.error().Message(), "not a drive letter: " + std::string(root));
    }
    // A drive letter without a volume.
    auto res = readDrive("Q:\\");
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().Message().starts_with("open volume: ")) << res.error().Message();
    EXPECT_NE(res.error().SysCode(), 0u);
}

namespace {

constexpr uint32_t Letter(char c) {
    return 1u << (c - 'A');
}

struct AvailabilityCase {
    const char* what;
    const char* root;
    bool admin;
    const char* fs;
    uint32_t driveType;  // as GetDriveTypeW numbers it; 0: no such drive
    bool want;
};

// Drives C: and K: (K: of the given kind), the rights and K:'s file system.
std::shared_ptr<Seam> seamFor(bool admin, std::string fs, uint32_t driveType) {
    auto seam = std::make_shared<Seam>();
    seam->is_admin = [admin] { return admin; };
    seam->logical_drives = [] { return std::optional<uint32_t>(Letter('C') | Letter('K')); };
    seam->drive_type = [driveType](std::string_view root) -> std::optional<uint32_t> {
        if (root.starts_with("K")) return driveType;
        return std::nullopt;
    };
    seam->disk_space = [](std::string_view) {
        return std::optional<Seam::DiskSpaceFact>(Seam::DiskSpaceFact{100, 50, true});
    };
    seam->mft_volume_fs = [fs](std::string_view) { return std::optional<std::string>(fs); };
    return seam;
}

}  // namespace

TEST(MFTVolume, AvailableOnlyForElevatedNTFSFixedOrRemovableDrives) {
    const AvailabilityCase cases[] = {
        {"fixed NTFS", "K:\\", true, "NTFS", 3, true},
        {"removable NTFS", "K:\\", true, "NTFS", 2, true},
        {"name case and no backslash", "k:", true, "ntfs", 3, true},
        {"trailing slash", "K:/", true, "NTFS", 3, true},
        {"not elevated", "K:\\", false, "NTFS", 3, false},
        {"FAT32", "K:\\", true, "FAT32", 3, false},
        {"exFAT", "K:\\", true, "exFAT", 2, false},
        {"no file system name", "K:\\", true, "", 3, false},
        {"network drive", "K:\\", true, "NTFS", 4, false},
        {"RAM disk", "K:\\", true, "NTFS", 6, false},
        {"optical drive", "K:\\", true, "NTFS", 5, false},
        {"no listed drive", "L:\\", true, "NTFS", 3, false},
        {"not a drive root", "K:\\Users", true, "NTFS", 3, false},
    };
    for (const auto& c : cases) {
        SetSeamForTests(seamFor(c.admin, c.fs, c.driveType));
        EXPECT_EQ(MFTAvailable(c.root), c.want) << c.what;
    }
    // A drive recognised as a cloud drive.
    {
        testutil::ScopedEnv cloud("VELMARIND_CLOUD_DRIVES", "K:");
        SetSeamForTests(seamFor(true, "NTFS", 3));
        EXPECT_FALSE(MFTAvailable("K:\\"));
    }
    SetSeamForTests(nullptr);
}

TEST(MFTVolume, AdminTestAsksTheSeamFirst) {
    auto seam = std::make_shared<Seam>();
    seam->is_admin = [] { return false; };
    SetSeamForTests(seam);
    EXPECT_FALSE(IsAdmin());
    seam = std::make_shared<Seam>();
    seam->is_admin = [] { return true; };
    SetSeamForTests(seam);
    EXPECT_TRUE(IsAdmin());
    SetSeamForTests(nullptr);
}
