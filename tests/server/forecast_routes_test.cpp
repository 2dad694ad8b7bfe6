// The forecast reply over drives and a free-space history the test gives,
// and the check-up's forecast finding.
#include <gtest/gtest.h>

#include "api_fixture.h"
#include "core/files.h"
#include "forecast/forecast.h"
#include "platform/seam.h"
#include "server/forecast.h"
#include "settings/settings.h"

namespace server {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

// 3 % of 500 GB is 15 GB, so the share wins. 3 % of 40 GB is 1.2 GB, below the floor, so 2 GiB
// wins, as it does for a total of 0.
TEST(ForecastFull, ThreePercentAtLeastTwoGiB) {
    EXPECT_EQ(forecastFull(500'000'000'000ULL), 15'000'000'000LL);
    EXPECT_EQ(forecastFull(40'000'000'000ULL), 2 * kGiB);
    EXPECT_EQ(forecastFull(0), 2 * kGiB);
}

// Drives C: and D: (D: the system drive) with the free space the test sets,
// a clock that stands still and a free-space history written day by day.
class ForecastRoute : public APITest {
  protected:
    void SetUp() override {
        APITest::SetUp();
        forecast::SetClockForTests(&clock_);
        auto seam = std::make_shared<platform::Seam>();
        // Bit n of the mask stands for the nth letter from A, so bits 2 and 3 give C: and D:.
        seam->logical_drives = [] { return std::optional<uint32_t>((1u << 2) | (1u << 3)); };
        // 3 is the Windows value DRIVE_FIXED, matching the "fixed" drives that history() records.
        seam->drive_type = [](std::string_view) { return std::optional<uint32_t>(3); };
        // The lambda holds this and reads freeC_ and freeD_ at call time, so a test can change the
        // free space after SetUp and the next request sees it.
        seam->disk_space = [this](std::string_view root) {
            platform::Seam::DiskSpaceFact f;
            f.Ok = true;
            f.Total = 500 * kGiB;
            f.Free = static_cast<uint64_t>(core::EqualFold(root, "C:\\") ? freeC_ : freeD_);
            return std::optional(f);
        };
        platform::SetSeamForTests(seam);
    }
    // The seam captures this and the clock is a member, so both are taken out of the global hooks
    // before the fixture is destroyed.
    void TearDown() override {
        platform::SetSeamForTests(nullptr);
        forecast::SetClockForTests(nullptr);
        APITest::TearDown();
    }

    // Ten daily samples ending a day ago, C: losing perDayC a day, D: steady.
    void history(int64_t perDayC) {
        // Oldest day first. freeC_ and freeD_ must have their final values before this runs,
        // because the past is computed backwards from them.
        for (int back = 10; back >= 1; --back) {
            platform::Drive c{"C:\\", "", "NTFS", "fixed", 500 * kGiB, 0, 0, false};
            // With 200 GiB free now and a loss of 10 GiB a day, ten days ago reads 300 GiB and
            // yesterday 210 GiB, a straight line that ends at the present reading.
            c.Free = static_cast<uint64_t>(freeC_ + back * perDayC);
            platform::Drive d{
                "D:\\", "", "NTFS", "fixed", 500 * kGiB, static_cast<uint64_t>(freeD_), 0, true};
            settings::recordFreeSpace({c, d}, clock_.Now() - std::chrono::hours(24 * back));
        }
    }
    void growth(const std::string& json) {
        // An ASSERT in a helper leaves just the helper, so the test itself would run on after a
        // failed write.
        ASSERT_TRUE(core::WriteFile(forecast::growthFile(), json));
    }
    std::string sample(int64_t hoursBack, int64_t size) {
        // Times are Unix seconds counted back from the standing clock: 24 * 8 hours is eight days
        // ago.
        return "{\"t\":" + std::to_string(core::UnixSeconds(clock_.Now()) - hoursBack * 3600) +
               ",\"size\":" + std::to_string(size) + "}";
    }

    // Making D: the system drive, and not C:, lets the tests tell "system drive first" from plain
    // letter order.
    testutil::ScopedEnv sysDrive_{"SystemDrive", "D:"};
    core::ManualClock clock_{core::FromUnixSeconds(1'800'000'000)};
    int64_t freeC_ = 200 * kGiB;
    int64_t freeD_ = 300 * kGiB;
};

TEST_F(ForecastRoute, SystemDriveFirstFillingAndSteady) {
    // 185 GiB above the full level (15 GiB of 500 GiB), 10 GiB a day.
    freeC_ = 200 * kGiB;
    history(10 * kGiB);
    // A folder starts at 0 eight days ago, so its last size is also its growth: 1 to 5 GiB for the
    // five on C:, and 299 MiB on D:, just under the 300 MiB limit.
    growth(
        "{"
        "\"C:\\\\a\":[" +
        sample(24 * 8, 0) + "," + sample(1, 1 * kGiB) +
        "],"
        "\"C:\\\\b\":[" +
        sample(24 * 8, 0) + "," + sample(1, 2 * kGiB) +
        "],"
        "\"C:\\\\c\":[" +
        sample(24 * 8, 0) + "," + sample(1, 3 * kGiB) +
        "],"
        "\"C:\\\\d\":[" +
        sample(24 * 8, 0) + "," + sample(1, 4 * kGiB) +
        "],"
        "\"C:\\\\e\":[" +
        sample(24 * 8, 0) + "," + sample(1, 5 * kGiB) +
        "],"
        "\"D:\\\\f\":[" +
        sample(24 * 8, 0) + "," + sample(1, 299 * kMiB) +
        "]"
        "}");
    core::Json r = get("/api/forecast");
    ASSERT_EQ(r["drives"].size(), 2u) << r.dump();
    const core::Json& d = r["drives"][0];
    const core::Json& c = r["drives"][1];
    EXPECT_EQ(d["root"], "D:\\");
    EXPECT_EQ(d["system"], true);
    // A steady drive still has the daysLeft key, set to null, while fullDate and growers are
    // missing altogether.
    EXPECT_TRUE(d.contains("daysLeft"));
    EXPECT_TRUE(d["daysLeft"].is_null());
    EXPECT_FALSE(d.contains("fullDate"));
    EXPECT_FALSE(d.contains("growers"));
    EXPECT_EQ(d["perDay"], 0);
    EXPECT_EQ(d["confidence"], "medium");
    // The ten recorded days and the present reading make eleven.
    EXPECT_EQ(d["samples"], 11);

    EXPECT_EQ(c["root"], "C:\\");
    EXPECT_EQ(c["full"], 15 * kGiB);  // 3 % of 500 GiB
    EXPECT_EQ(c["perDay"], 10 * kGiB);
    // (200 - 15) / 10 gives 18.5 days.
    EXPECT_NEAR(c["daysLeft"].get<double>(),
                (200.0 * kGiB - c["full"].get<double>()) / (10.0 * kGiB), 1e-9);
    // The days are turned into whole seconds, cut and not rounded: 18.5 * 86400 is 1598400 seconds
    // after the standing clock.
    EXPECT_EQ(c["fullDate"],
              core::RFC3339(clock_.Now() + std::chrono::seconds(static_cast<int64_t>(
                                               c["daysLeft"].get<double>() * 86400))));
    // A drive's own list stops at four, largest growth first, so C:\a with 1 GiB drops out.
    ASSERT_EQ(c["growers"].size(), 4u);
    EXPECT_EQ(c["growers"][0]["path"], "C:\\e");
    std::vector<std::string> keys;
    // The keys are compared in the order the reply holds them, so moving a field fails the test as
    // surely as renaming it.
    for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"root", "label", "system", "total", "free", "full",
                                              "perDay", "daysLeft", "fullDate", "confidence",
                                              "samples", "spanDays", "growers"}));
    // All drives: not cut to four, and under 300 MiB left out.
    EXPECT_EQ(r["growers"].size(), 5u);
}

TEST_F(ForecastRoute, NoHistoryNoGrowers) {
    core::Json r = get("/api/forecast");
    ASSERT_EQ(r["drives"].size(), 2u);
    for (const auto& d : r["drives"]) {
        EXPECT_EQ(d["confidence"], "none");
        // The present reading alone counts as one sample. It spans no time, so there is no rate
        // and no day count.
        EXPECT_EQ(d["samples"], 1);
        EXPECT_EQ(d["spanDays"], 0);
        EXPECT_TRUE(d["daysLeft"].is_null());
    }
    // Without recorded growth the list is null, not an empty array.
    EXPECT_TRUE(r["growers"].is_null());
}

TEST_F(ForecastRoute, CheckupFinding) {
    struct Case {
        int64_t freeAboveFull;  // in units of the daily loss
        const char* kind;       // nullptr: no finding
        const char* title;
    };
    // Ten days ahead is "review", seven or fewer is "clean", and 61 days is too far off for a
    // finding.
    const Case cases[] = {
        {10, "review", "Your Windows drive will be full in about 10 days"},
        {5, "clean", "Your Windows drive will be full in about 5 days"},
        {7, "clean", "Your Windows drive will be full in about 7 days"},
        {61, nullptr, ""},
    };
    const int64_t full = forecastFull(500 * kGiB);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freeAboveFull);
        // Emptying the history each round keeps the last round's samples out of this round's rate.
        ASSERT_TRUE(core::WriteFile(home.Join("freespace.json"), "{}"));
        // At a loss of 1 GiB a day, n GiB above the full level means n days left.
        freeD_ = full + c.freeAboveFull * kGiB;
        // The system drive D: loses 1 GiB a day.
        for (int back = 10; back >= 1; --back) {
            platform::Drive d{"D:\\",  "",         "NTFS",
                              "fixed", 500 * kGiB, static_cast<uint64_t>(freeD_ + back * kGiB),
                              0,       true};
            settings::recordFreeSpace({d}, clock_.Now() - std::chrono::hours(24 * back));
        }
        auto [item, days] = checkupForecastFacts(platform::Drives());
        if (!c.kind) {
            EXPECT_FALSE(item);
            // Without a finding the day count is -1, which cannot be mistaken for a drive that is
            // full today.
            EXPECT_EQ(days, -1);
            continue;
        }
        ASSERT_TRUE(item);
        EXPECT_NEAR(days, static_cast<double>(c.freeAboveFull), 1e-9);
        // The whole text is compared, field order included. A loss of 1 GiB is shown as "1.0 GB".
        EXPECT_EQ(
            core::EncodeJson(ToJson(*item)),
            "{\"id\":\"forecast\",\"kind\":\"" + std::string(c.kind) + "\",\"title\":\"" + c.title +
                "\",\"detail\":\"It loses about 1.0 GB a day at the moment. Freeing up space now "
                "gives you more time.\",\"action\":{\"type\":\"go\",\"room\":\"goal\",\"label\":"
                "\"Free up space\"}}");
    }
    // With a grower on the system drive the detail names it.
    growth("{\"D:\\\\Films\":[" + sample(24 * 8, 0) + "," + sample(1, 2 * kGiB) + "]}");
    // The history still holds the 61-day round, from 71 down to 62 GiB above full, so the present
    // 10 GiB is a sharp drop. That is why the detail is checked here and not the days.
    freeD_ = full + 10 * kGiB;
    auto [item, days] = checkupForecastFacts(platform::Drives());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Detail,
              "Films grew 2.0 GB this week. Freeing up space now gives you more time.");
    // The name is the last part of the path, and a drive without growers gives an empty string.
    EXPECT_EQ(forecastGrowersTop("D:\\"), "Films");
    EXPECT_EQ(forecastGrowersTop("C:\\"), "");
    // Only the system drive counts.
    auto drives = platform::Drives();
    // The flags are cleared on a local copy of the list, with history and growth left as they
    // were, so the missing finding can come from the flag alone.
    for (auto& d : drives) d.System = false;
    EXPECT_FALSE(checkupForecastFacts(drives).first);
}

}  // namespace
}  // namespace server
