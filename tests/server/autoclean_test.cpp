// The automatic clean-up on a fixture profile: when it is due, what it
// removes unasked (for good), what it records, and that it never waits for
// another destructive operation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "api_fixture.h"
#include "core/files.h"
#include "modules/profile_fixture.h"
#include "server/background.h"

namespace server {
namespace {

// Passing an error_code keeps a failing lookup from throwing. Such a failure reads as false, the
// same as a missing file.
bool exists(const std::string& p) {
    std::error_code ec;
    return std::filesystem::exists(core::PathFromUtf8(p), ec);
}

// The profile is made before the server, so its guard and environment see
// only fixture folders.
class AutoClean : public APITest {
  protected:
    // Sizes matter here: 3000 bytes of temp file and 2000 of shader cache make the 5000 that a
    // first run is expected to free. The other two files are there to survive it.
    void SetUp() override {
        APITest::SetUp();
        temp = p.write(p.temp + "\\old.tmp", std::string(3000, 't'));
        shader = p.write(p.local + "\\NVIDIA\\DXCache\\s.bin", std::string(2000, 's'));
        music = p.write(p.local + "\\Spotify\\Storage\\song", "music");
        installer = p.writeAged(p.downloads + "\\tool-setup.exe", 60, "MZ");
    }
    void turnOn(int days) {
        ASSERT_TRUE(settings::Update([days](settings::Settings& s) {
            s.Configured = true;
            s.AutoClean = true;
            s.AutoCleanDays = days;
            return core::Ok();
        }));
    }
    // Overwrites the stored record. The 5 is a marker: while AutoCleanState() still says 5, no run
    // has rewritten the record.
    void lastRunDaysAgo(double days) {
        core::Json rec = {{"last", core::RFC3339(junktest::daysAgo(days))}, {"freed", 5}};
        ASSERT_TRUE(core::WriteFile(home.Join("autoclean.json"), core::EncodeJson(rec)));
    }

    junktest::FakeProfile p;
    std::string temp, shader, music, installer;
};

TEST_F(AutoClean, RemovesOnlySafePreselectedItemsForGood) {
    turnOn(0);
    auto before = core::SystemClock().Now();
    auto [freed, ran] = AutoCleanIfDue(*srv, core::Context::Background());
    EXPECT_TRUE(ran);
    EXPECT_EQ(freed, 5000);
    EXPECT_FALSE(exists(temp));
    EXPECT_FALSE(exists(shader));
    EXPECT_TRUE(exists(music)) << "a cache to review stays";
    EXPECT_TRUE(exists(installer)) << "an item for the Recycle Bin stays";
    EXPECT_FALSE(exists(home.Join("undo"))) << "nothing went into the undo hold";

    AutoCleanRecord rec = AutoCleanState();
    EXPECT_EQ(rec.Freed, 5000);
    // The second of slack covers a stored date that comes back without its fraction and so lies
    // just before the time taken above.
    EXPECT_GE(rec.Last, before - std::chrono::seconds(1));
    auto hist = settings::History();
    ASSERT_EQ(hist.size(), 1u);
    EXPECT_EQ(hist[0].Module, "junk");
    EXPECT_EQ(hist[0].Action, "auto-clean");
    // The two items are the temp file and the shader cache: 5000 / 1024 is 4.88, shown as 4.9 KB.
    EXPECT_EQ(hist[0].Summary, "Automatic clean-up \u2014 2 items, 4.9 KB freed");
    EXPECT_EQ(hist[0].Freed, 5000);
    core::Json state = get("/api/state");
    EXPECT_EQ(state["autoClean"]["freed"], 5000);

    // Not due again for 7 days (0 days means 7).
    EXPECT_EQ(AutoCleanIfDue(*srv, core::Context::Background()), std::make_pair(int64_t{0}, false));
}

TEST_F(AutoClean, DueByTheDaysSetting) {
    struct Case {
        bool on;
        int days;
        double lastAgo;
        bool due;
    };
    // The last three are past what a time span holds: read as ten years,
    // never as "every call".
    const Case cases[] = {
        {false, 1, 30, false},      {true, 1, 0.9, false},          {true, -2, 6.5, false},
        {true, 0, 6.9, false},      {true, 1, 1.1, true},           {true, -2, 7.1, true},
        {true, 106752, 0.1, false}, {true, 2147483647, 0.1, false}, {true, 106752, 3651, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(settings::Update([&c](settings::Settings& s) {
            s.Configured = true;
            s.AutoClean = c.on;
            s.AutoCleanDays = c.days;
            return core::Ok();
        }));
        lastRunDaysAgo(c.lastAgo);
        auto [freed, ran] = AutoCleanIfDue(*srv, core::Context::Background());
        EXPECT_EQ(ran, c.due) << c.on << " " << c.days << " " << c.lastAgo;
        // The cases share one profile, so the first due run takes the files and later ones free
        // nothing. The record is therefore compared with what this run returned, or with the
        // marker 5 when none ran.
        EXPECT_EQ(AutoCleanState().Freed, c.due ? freed : 5) << c.days << " " << c.lastAgo;
    }
}

TEST_F(AutoClean, ABusySlotIsNotWaitedFor) {
    turnOn(1);
    lastRunDaysAgo(3);
    // Holding the slot stands for another destructive operation in progress. It is given back only
    // after the call returns, so a call that waited for it would hang here.
    auto release = srv->tryExclusive();
    ASSERT_TRUE(release);
    auto got = AutoCleanIfDue(*srv, core::Context::Background());
    release();
    EXPECT_EQ(got, std::make_pair(int64_t{0}, false));
    EXPECT_TRUE(exists(temp));
    EXPECT_EQ(AutoCleanState().Freed, 5) << "the state is untouched";
    EXPECT_TRUE(settings::History().empty());
}

TEST_F(AutoClean, NothingToRemoveStillMovesTheDate) {
    turnOn(1);
    lastRunDaysAgo(3);
    std::filesystem::remove(core::PathFromUtf8(temp));
    std::filesystem::remove(core::PathFromUtf8(shader));
    auto got = AutoCleanIfDue(*srv, core::Context::Background());
    // A due run that finds nothing still counts as a run. If the date stayed, the clean-up would
    // be due again at the next call.
    EXPECT_EQ(got, std::make_pair(int64_t{0}, true));
    EXPECT_TRUE(settings::History().empty());
    EXPECT_EQ(AutoCleanState().Freed, 0);
    // 0.01 days is a little over 14 minutes, far nearer than the three days written above.
    EXPECT_GT(AutoCleanState().Last, junktest::daysAgo(0.01));
}

}  // namespace
}  // namespace server
