#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/json.h"
#include "platform/drives.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kTypeRemovable = 2, kTypeFixed = 3, kTypeNetwork = 4, kTypeCdrom = 5;

uint32_t Letter(char c) {
    return 1u << (c - 'A');
}

struct SeamScope {
    explicit SeamScope(std::shared_ptr<Seam> s) { SetSeamForTests(std::move(s)); }
    ~SeamScope() { SetSeamForTests(nullptr); }
};

const Drive* FindDrive(const std::vector<Drive>& drives, std::string_view root) {
    for (const auto& d : drives) {
        if (d.Root == root) return &d;
    }
    return nullptr;
}

// A share whose space query waits until the test lets it answer.
struct SlowShare {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int calls = 0;
    Seam::DiskSpaceFact answer{1000, 400, true};

    std::optional<Seam::DiskSpaceFact> Query() {
        std::unique_lock lock(mu);
        ++calls;
        cv.wait(lock, [&] { return open; });
        open = false;  // the next query waits again
        return answer;
    }
    void Release(Seam::DiskSpaceFact next) {
        std::lock_guard lock(mu);
        answer = next;
        open = true;
        cv.notify_all();
    }
};

}  // namespace

TEST(Drives, ProjectPrefixListsTheSystemDrive) {
    auto drives = Drives();
    const Drive* c = FindDrive(drives, "C:\\");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Type, "fixed");
    EXPECT_TRUE(c->System);
    EXPECT_GT(c->Total, 0u);
    EXPECT_EQ(c->Used, c->Total - c->Free);
    EXPECT_FALSE(c->FS.empty());
    EXPECT_EQ(FSType("C:\\windows\\system32"), c->FS);
    for (size_t i = 1; i < drives.size(); ++i) EXPECT_LT(drives[i - 1].Root, drives[i].Root);
    // The prefix maps no Z: drive onto the whole Linux file system.
    EXPECT_EQ(FindDrive(drives, "Z:\\"), nullptr);
}

TEST(Drives, SystemDriveMatchesLowerCaseEnvironment) {
    testutil::ScopedEnv env("SystemDrive", "c:");
    const Drive* c = nullptr;
    auto drives = Drives();
    c = FindDrive(drives, "C:\\");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->System);
}

TEST(Drives, LeavesOutOpticalDrivesAndUnreadableSpace) {
    auto seam = std::make_shared<Seam>();
    seam->logical_drives = [] { return Letter('C') | Letter('D') | Letter('E') | Letter('F'); };
    seam->drive_type = [](std::string_view root) -> std::optional<uint32_t> {
        if (root == "D:\\") return kTypeCdrom;
        if (root == "E:\\" || root == "F:\\") return kTypeRemovable;
        return std::nullopt;
    };
    seam->disk_space = [](std::string_view root) -> std::optional<Seam::DiskSpaceFact> {
        if (root == "E:\\") return Seam::DiskSpaceFact{};  // an empty card reader
        if (root == "F:\\") return Seam::DiskSpaceFact{8000, 3000, true};
        return std::nullopt;
    };
    SeamScope scope(seam);
    auto drives = Drives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].Root, "C:\\");
    EXPECT_EQ(drives[1].Root, "F:\\");
    EXPECT_EQ(drives[1].Type, "removable");
    EXPECT_EQ(drives[1].Used, 5000u);
    EXPECT_FALSE(drives[1].System);
}

TEST(Drives, JsonFieldsInOrder) {
    Drive d{"D:\\", "Data", "NTFS", "fixed", 10, 4, 6, false};
    EXPECT_EQ(
        core::EncodeJson(ToJson(d)),
        R"({"root":"D:\\","label":"Data","fs":"NTFS","type":"fixed","total":10,"free":4,"used":6,"system":false})");
}

TEST(Drives, CloudDriveRecognition) {
    testutil::TempDir synced;
    synced.MakeDir("My Drive");
    synced.MakeDir("Shared drives");
    testutil::TempDir onlyMyDrive;
    onlyMyDrive.MakeDir("My Drive");
    testutil::TempDir shortcut;
    shortcut.MakeDir("My Drive");
    shortcut.WriteFile(".shortcut-targets-by-id", "");
    testutil::ScopedEnv env("VELMARIND_CLOUD_DRIVES", ";x:\\;Y:/;E");

    struct Case {
        std::string root, label, fs;
        bool probe, want;
    } cases[] = {
        {"G:\\", "  Google Drive ", "FAT32", true, true},
        {"G:\\", "DriveFS volume", "", true, true},
        {"G:\\", "", "cbfs", true, true},
        {"G:\\", "Data", "NTFS", true, false},
        {synced.Path(), "", "NTFS", true, true},
        {shortcut.Path(), "", "NTFS", true, true},
        {onlyMyDrive.Path(), "", "NTFS", true, false},
        // Network drives are never probed for folders.
        {synced.Path(), "", "", false, false},
        {"X:\\", "", "", true, true},
        {"x:", "", "", false, true},
        {"Y:\\", "", "", true, true},
        {"E:\\", "", "", true, false},  // a bare letter in the list does not match
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isCloudDrive(c.root, c.label, c.fs, c.probe), c.want)
            << c.root << " label=" << c.label << " fs=" << c.fs;
    }
}

TEST(Drives, EnvironmentMakesADriveCloud) {
    auto seam = std::make_shared<Seam>();
    seam->logical_drives = [] { return Letter('C'); };
    SeamScope scope(seam);
    testutil::ScopedEnv env("VELMARIND_CLOUD_DRIVES", "c:");
    auto drives = Drives();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].Type, "cloud");
}

// A share that answers slowly: the call that starts the query leaves it out,
// calls during the query show the last good figures at once, and a failed
// query drops them.
TEST(Drives, SlowNetworkShareAnswersFromCache) {
    auto share = std::make_shared<SlowShare>();
    auto seam = std::make_shared<Seam>();
    seam->logical_drives = [] { return Letter('N'); };
    seam->drive_type = [](std::string_view) -> std::optional<uint32_t> { return kTypeNetwork; };
    seam->disk_space = [share](std::string_view) { return share->Query(); };
    SeamScope scope(seam);

    auto waitIdle = [&] {
        // The query's task clears the running mark right after it answers.
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(10ms);
            std::lock_guard lock(share->mu);
            if (!share->open) break;
        }
        std::this_thread::sleep_for(50ms);
    };

    // First call: the query hangs, nothing is cached, the drive is left out.
    EXPECT_TRUE(Drives().empty());
    // While it runs: no figures yet, and no second query is started.
    EXPECT_TRUE(Drives().empty());
    EXPECT_EQ(share->calls, 1);
    share->Release({1000, 400, true});
    waitIdle();

    // A new query that hangs again: the cached figures are shown meanwhile.
    EXPECT_TRUE(Drives().empty());
    auto during = Drives();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].Type, "network");
    EXPECT_EQ(during[0].Free, 400u);
    EXPECT_EQ(during[0].Label, "");
    EXPECT_EQ(share->calls, 2);
    // That query fails: its figures are dropped.
    share->Release({});
    waitIdle();
    EXPECT_TRUE(Drives().empty());
    EXPECT_TRUE(Drives().empty());
    share->Release({});
    waitIdle();
}

TEST(Drives, FastNetworkShareIsFresh) {
    int answered = 0;
    auto seam = std::make_shared<Seam>();
    seam->logical_drives = [] { return Letter('M'); };
    seam->drive_type = [](std::string_view) -> std::optional<uint32_t> { return kTypeNetwork; };
    seam->disk_space = [&answered](std::string_view) -> std::optional<Seam::DiskSpaceFact> {
        ++answered;
        return Seam::DiskSpaceFact{500, uint64_t(100 * answered), true};
    };
    SeamScope scope(seam);
    auto first = Drives();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].Free, 100u);
    std::this_thread::sleep_for(50ms);
    auto second = Drives();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].Free, 200u);
}
