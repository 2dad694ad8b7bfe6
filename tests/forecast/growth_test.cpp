/*
 * Exercises the record of folder sizes over time and the questions asked of it: which folders grew
 * over days and which jumped within hours. The fixture replaces the clock, the folder list and the
 * measuring function, so no real folder is sized. A test either writes the record's JSON itself or
 * lets RecordGrowthEvery add samples, then looks at the result through ReadGrowth, Growers or
 * Jumps. The tests of the folder list at the end use temporary folders and set their own hooks,
 * which they must clear themselves.
 */
#include "forecast/growth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "forecast/forecast.h"
#include "platform/seam.h"
#include "testutil.h"

namespace forecast {
namespace {

constexpr int64_t kMiB = 1024 * 1024;

// A data folder of its own, a clock that stands still, and folders whose
// sizes the test gives.
class Growth : public ::testing::Test {
  protected:
    // The hooks capture this and read the members when called, so a test may change folders_,
    // sizes_ or the clock between two runs and the next run sees it.
    Growth() : clock_(core::FromUnixSeconds(1'800'000'000)) {
        SetClockForTests(&clock_);
        SetFoldersForTests([this] { return folders_; });
        SetMeasureForTests(
            [this](const core::Context&, const std::string& path) -> std::optional<int64_t> {
                // Counted before the lookup, so the total shows how often measuring was tried,
                // including for folders that have no size.
                ++measured_;
                auto it = sizes_.find(path);
                // A path without an entry reports that it could not be measured, which is
                // different from a size of 0.
                if (it == sizes_.end()) return std::nullopt;
                return it->second;
            });
    }
    // The hooks point into this object, so they are cleared here, before its members are
    // destroyed.
    ~Growth() override {
        SetClockForTests(nullptr);
        SetFoldersForTests(nullptr);
        SetMeasureForTests(nullptr);
    }

    int64_t now() const { return core::UnixSeconds(clock_.Now()); }
    // ASSERT_TRUE returns only from this helper: after a failed write the test is marked as failed
    // but goes on running.
    void writeFile(const std::string& json) { ASSERT_TRUE(core::WriteFile(growthFile(), json)); }
    // One entry of a folder's list in the file's JSON form. A negative hoursBack dates the sample
    // after now.
    std::string sample(int64_t hoursBack, int64_t size) {
        return "{\"t\":" + std::to_string(now() - hoursBack * 3600) +
               ",\"size\":" + std::to_string(size) + "}";
    }

    testutil::TempHome home_;
    core::ManualClock clock_;
    std::vector<watched> folders_;
    std::map<std::string, int64_t> sizes_;
    std::atomic<int> measured_{0};
};

TEST_F(Growth, RecordsOnlyDueFolders) {
    folders_ = {{"Downloads", "C:\\u\\Downloads"}, {"Temp", "C:\\u\\Temp"}};
    sizes_ = {{"C:\\u\\Downloads", 100}, {"C:\\u\\Temp", 7}};
    // Neither folder has a sample yet, so both are due on the first run.
    EXPECT_TRUE(RecordGrowthEvery(core::Context::Background(), {}, std::chrono::hours(20)));
    EXPECT_EQ(testutil::ReadAll(growthFile()),
              "{\"C:\\\\u\\\\Downloads\":[{\"t\":" + std::to_string(now()) +
                  ",\"size\":100}],\"C:\\\\u\\\\Temp\":[{\"t\":" + std::to_string(now()) +
                  ",\"size\":7}]}");

    // At 19 hours neither folder is due: the run returns false, and measured_ staying at 2 shows
    // that the folders were not even sized.
    clock_.Advance(std::chrono::hours(19));
    EXPECT_FALSE(RecordGrowthEvery(core::Context::Background(), {}, std::chrono::hours(20)));
    EXPECT_EQ(measured_, 2);

    // Now exactly 20 hours have passed, and a sample as old as the interval is already due. Temp
    // is due too, but the filter leaves it out, so it keeps its single sample.
    clock_.Advance(std::chrono::hours(1));
    sizes_["C:\\u\\Downloads"] = 150;
    // The filter names one folder, ignoring case.
    EXPECT_TRUE(RecordGrowthEvery(core::Context::Background(), {}, std::chrono::hours(20),
                                  std::vector<std::string>{"downloads"}));
    auto file = ReadGrowth();
    ASSERT_EQ(file["C:\\u\\Downloads"].size(), 2u);
    EXPECT_EQ(file["C:\\u\\Downloads"][1].Size, 150);
    EXPECT_EQ(file["C:\\u\\Temp"].size(), 1u);
}

TEST_F(Growth, UnmeasuredFoldersGetNoSample) {
    folders_ = {{"Gone", "C:\\u\\Gone"}};
    EXPECT_FALSE(RecordGrowthEvery(core::Context::Background(), {}, std::chrono::hours(20)));
    // A run that gets no sample does not create the file either.
    EXPECT_FALSE(core::ReadFile(growthFile()));
}

TEST_F(Growth, OldSamplesDroppedWhenFolderGetsOne) {
    folders_ = {{"Downloads", "C:\\u\\Downloads"}};
    sizes_ = {{"C:\\u\\Downloads", 5}};
    // The samples of 121 and 119 days lie on either side of the age limit, so only the second
    // survives beside the new one. Backslashes in the keys are escaped twice, once for C++ and
    // once for JSON.
    writeFile("{\"C:\\\\u\\\\Downloads\":[" + sample(24 * 121, 1) + "," + sample(24 * 119, 2) +
              "],\"C:\\\\old\":[" + sample(24 * 200, 9) + "]}");
    EXPECT_TRUE(RecordGrowthEvery(core::Context::Background(), {}, std::chrono::hours(20)));
    auto file = ReadGrowth();
    ASSERT_EQ(file["C:\\u\\Downloads"].size(), 2u);
    EXPECT_EQ(file["C:\\u\\Downloads"][0].Size, 2);
    EXPECT_EQ(file["C:\\old"].size(), 1u);  // no longer sized: left as it was
}

// A sample dated after now, taken while the clock ran ahead, must not hold
// the folder back: it is due at once and the new sample replaces it.
TEST_F(Growth, ASampleFromTheFutureGivesWay) {
    folders_ = {{"Downloads", "C:\\u\\Downloads"}};
    sizes_ = {{"C:\\u\\Downloads", 5}};
    // One sample is 48 hours old, one a year ahead and one an hour ahead. Both later ones must go,
    // which leaves the old sample and the new one, dated now.
    writeFile("{\"C:\\\\u\\\\Downloads\":[" + sample(48, 1) + "," + sample(-24 * 365, 3) + "," +
              sample(-1, 2) + "]}");
    EXPECT_TRUE(RecordGrowthEvery(core::Context::Background(), {}, std::chrono::hours(20)));
    auto list = ReadGrowth()["C:\\u\\Downloads"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Size, 1);
    EXPECT_EQ(list[1].T, now());
    EXPECT_EQ(list[1].Size, 5);
}

TEST_F(Growth, ListsAreReadInTimeOrder) {
    // Written as 1, 50 and 20 hours old; reading must sort them oldest first, since the base and
    // the latest sample are picked by time.
    writeFile("{\"C:\\\\u\\\\Downloads\":[" + sample(1, 30) + "," + sample(50, 10) + "," +
              sample(20, 20) + "]}");
    auto list = ReadGrowth()["C:\\u\\Downloads"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Size, 10);
    EXPECT_EQ(list[1].Size, 20);
    EXPECT_EQ(list[2].Size, 30);
}

TEST_F(Growth, UnreadableFileCountsAsEmpty) {
    folders_ = {{"Downloads", "C:\\u\\Downloads"}};
    sizes_ = {{"C:\\u\\Downloads", 5}};
    // Broken JSON is no error for the reader, and it does not block recording: the next run
    // replaces it with a valid file holding one folder.
    writeFile("{not json");
    EXPECT_TRUE(ReadGrowth().empty());
    EXPECT_TRUE(RecordGrowthEvery(core::Context::Background(), {}, std::chrono::hours(20)));
    EXPECT_EQ(ReadGrowth().size(), 1u);
}

TEST_F(Growth, SecondRunWhileOneRunsReturnsAtOnce) {
    folders_ = {{"Downloads", "C:\\u\\Downloads"}};
    // entered tells this thread that the first run is inside its measurement, and release keeps it
    // there until the second call has returned.
    testutil::Latch entered(1), release(1);
    // Captures the latches by reference, so the first run must be joined before they go out of
    // scope.
    SetMeasureForTests([&](const core::Context&, const std::string&) -> std::optional<int64_t> {
        entered.count_down();
        release.wait();
        return 1;
    });
    std::thread first([] {
        EXPECT_TRUE(RecordGrowthEvery(core::Context::Background(), {}, std::chrono::hours(20)));
    });
    entered.wait();
    // An interval of 0 makes the folder due, so the false result comes from the run in progress.
    // If this call did start measuring, it would wait on release in the very thread that has to
    // open it, and the test would hang.
    EXPECT_FALSE(RecordGrowthEvery(core::Context::Background(), {}, std::chrono::hours(0)));
    release.count_down();
    first.join();
    EXPECT_EQ(ReadGrowth()["C:\\u\\Downloads"].size(), 1u);
}

TEST_F(Growth, Growers) {
    folders_ = {{"Downloads", "C:\\u\\Downloads"}};
    // The least growth in bytes that counts; the sizes below are placed just around it.
    const int64_t g = 300 * kMiB;
    // Three of the five folders must drop out: "one" has a single sample and nothing to compare it
    // with, the latest sample of "stale" is 73 hours old, and "small" grew one byte too little.
    writeFile(
        "{"
        "\"C:\\\\u\\\\Downloads\":[" +
        sample(24 * 10, 0) + "," + sample(24 * 8, 10) + "," + sample(2, 2 * g) +
        "],"
        "\"D:\\\\Games\\\\x\":[" +
        sample(24 * 3, 0) + "," + sample(12, g + 5) +
        "],"
        "\"C:\\\\one\":[" +
        sample(1, g * 9) +
        "],"
        "\"C:\\\\stale\":[" +
        sample(24 * 9, 0) + "," + sample(73, g * 9) +
        "],"
        "\"C:\\\\small\":[" +
        sample(24 * 9, 0) + "," + sample(1, g - 1) +
        "]"
        "}");
    // A first argument of 0 does not put the cut at now: the base for Downloads is the sample 8
    // days back, not the one of 2 hours ago.
    auto all = Growers(0, g, "");
    ASSERT_EQ(all.size(), 2u);
    // The base is the last sample at or before the cut; the days are rounded.
    EXPECT_EQ(all[0].Name, "Downloads");
    EXPECT_EQ(all[0].Grew, 2 * g - 10);
    // From 8 days back to 2 hours back is 7.92 days, rounded to 8.
    EXPECT_EQ(all[0].Days, 8);
    EXPECT_EQ(all[0].Size, 2 * g);
    EXPECT_EQ(all[0].Drive, "C:\\");
    // All samples newer than the cut: compared with the oldest.
    EXPECT_EQ(all[1].Name, "x");
    EXPECT_EQ(all[1].Grew, g + 5);
    EXPECT_EQ(all[1].Days, 3);  // 2.5 days rounds up
    EXPECT_EQ(all[1].Drive, "D:\\");
    EXPECT_EQ(core::EncodeJson(ToJson(all[1])),
              "{\"name\":\"x\",\"path\":\"D:\\\\Games\\\\x\",\"size\":314572805,\"grew\":314572805,"
              "\"days\":3,\"drive\":\"D:\\\\\"}");

    // The drive filter ignores case, so "d:\\" finds the folder on D: and leaves out Downloads,
    // which also grew enough.
    auto onD = Growers(7, g, "d:\\");
    ASSERT_EQ(onD.size(), 1u);
    EXPECT_EQ(onD[0].Path, "D:\\Games\\x");
}

TEST_F(Growth, StaleLatestIsNoGrower) {
    // The latest sample is exactly 72 hours old, which still counts; one more hour on the clock
    // makes it stale.
    writeFile("{\"C:\\\\a\":[" + sample(24 * 9, 0) + "," + sample(72, 999) + "]}");
    EXPECT_EQ(Growers(7, 1, "").size(), 1u);
    clock_.Advance(std::chrono::hours(1));
    EXPECT_TRUE(Growers(7, 1, "").empty());
}

TEST_F(Growth, Jumps) {
    // With a window of 26 hours, "old" drops out because its latest sample is 27 hours old, and
    // "small" because 99 is under the minimum of 100.
    writeFile(
        "{"
        "\"C:\\\\a\":[" +
        sample(30, 0) + "," + sample(20, 100) + "," + sample(1, 700) +
        "],"
        "\"C:\\\\b\":[" +
        sample(10, 0) + "," + sample(0, 2000) +
        "],"
        "\"C:\\\\old\":[" +
        sample(40, 0) + "," + sample(27, 5000) +
        "],"
        "\"C:\\\\small\":[" +
        sample(10, 0) + "," + sample(0, 99) +
        "]"
        "}");
    auto jumps = Jumps(std::chrono::hours(26), 100);
    ASSERT_EQ(jumps.size(), 2u);
    // The larger jump comes first, 2000 before 700, although the file lists "a" first. Both
    // samples of "b" lie inside the window, so the older one is its base.
    EXPECT_EQ(jumps[0].Path, "C:\\b");
    EXPECT_EQ(jumps[0].Hours, 10);
    EXPECT_EQ(jumps[1].Path, "C:\\a");
    EXPECT_EQ(jumps[1].Grew, 700);  // from the last sample at or before the cut
    // Counted between the two samples compared, not up to now: 30 - 1 = 29.
    EXPECT_EQ(jumps[1].Hours, 29);
    EXPECT_EQ(core::EncodeJson(ToJson(jumps[1])),
              "{\"name\":\"a\",\"path\":\"C:\\\\a\",\"grew\":700,\"hours\":29,\"size\":700}");
}

// Watched folders: real folders only, one per normalised path under the
// first name; extra folders are named by their last element.
TEST(WatchedFolders, RealFoldersOnceEach) {
    testutil::TempDir dir;
    std::string a = dir.MakeDir("A");
    std::string b = dir.MakeDir("Projects");
    std::string file = dir.WriteFile("f.txt", "x");
    // The empty path, the plain file and the missing folder are dropped. "Second" and "Third" are
    // the first folder again, with a trailing backslash and in lower case, so they collapse into
    // it.
    auto kept = keepRealFolders({{"First", a},
                                 {"", ""},
                                 {"File", file},
                                 {"Second", a + "\\"},
                                 {"Missing", dir.Join("none")},
                                 {"Third", core::ToLower(a)}});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Name, "First");

    SetFoldersForTests([kept] { return kept; });
    // Only b is added to the folder already watched: the empty and missing paths are skipped, a is
    // known, and the second b is a repeat.
    auto all = resolveFolders({"", a, b, b, dir.Join("none")});
    // This test has no fixture to clear the hook, so it must do so itself or later tests would get
    // this list.
    SetFoldersForTests(nullptr);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].Name, "Projects");
    EXPECT_EQ(all[1].Path, b);
}

}  // namespace
}  // namespace forecast

namespace forecast {
namespace {

// The watched candidates in their order, from the user's folders, the
// profile's app data, the OneDrive folders of the home and Steam's library.
TEST(WatchedFolders, CandidatesInOrder) {
    testutil::TempDir home;
    home.MakeDir("OneDrive - Work");
    home.MakeDir("OneDrive");
    home.MakeDir("Other");
    auto seam = std::make_shared<platform::Seam>();
    // Captures home by reference, so the seam must be taken back while home still exists.
    seam->known_folder = [&](std::string_view name) {
        return std::optional<std::string>(home.Join(name));
    };
    platform::SetSeamForTests(seam);
    testutil::ScopedEnv profile("USERPROFILE", home.Path());
    testutil::ScopedEnv local("LOCALAPPDATA", "C:\\L");
    testutil::ScopedEnv roaming("APPDATA", "C:\\R");
    testutil::ScopedEnv sys("SystemDrive", "D:");
    // The candidates are not checked for existence: Downloads was never made under home and is
    // still expected.
    auto list = watchedCandidates();
    platform::SetSeamForTests(nullptr);

    std::vector<std::string> names;
    for (const auto& w : list) names.push_back(w.Name);
    // "Other" is in the home folder but must not appear, and "OneDrive" comes before "OneDrive -
    // Work" although it was made second.
    EXPECT_EQ(names, (std::vector<std::string>{"Downloads", "Documents", "Desktop", "Pictures",
                                               "Videos", "Music", "WhatsApp", "Telegram", "Temp",
                                               "Outlook data", "Virtual machines", "Docker",
                                               "OneDrive (OneDrive)", "OneDrive (OneDrive - Work)",
                                               "Steam library (steamapps)"}));
    EXPECT_EQ(list[0].Path, home.Join("Downloads"));
    EXPECT_EQ(list[6].Path, "C:\\L\\Packages\\5319275A.WhatsAppDesktop_cv1g1gvanyjgm\\LocalState");
    EXPECT_EQ(list[7].Path, "C:\\R\\Telegram Desktop");
    EXPECT_EQ(list[9].Path, "C:\\L\\Microsoft\\Outlook");
    EXPECT_EQ(list[10].Path, home.Join("VirtualBox VMs"));
    EXPECT_EQ(list[13].Path, home.Join("OneDrive - Work"));
    // SystemDrive holds "D:" without a backslash, so the path must gain one after the drive.
    EXPECT_EQ(list.back().Path, "D:\\Program Files (x86)\\Steam\\steamapps");
}

}  // namespace
}  // namespace forecast
