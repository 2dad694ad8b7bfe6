/*
 * Checks the screenshot scan on real files in a temporary folder, along with the name rules and
 * the OneDrive root list. The fixture takes the current time once and hands it to each scan, and
 * tests date files relative to it, so ages do not depend on how long a test runs. A test writes
 * its files, dates them where age matters, scans a list of roots and then looks items up by path.
 * Writing and dating must come before the scan, because the report it returns does not follow
 * later changes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "modules/screenshots.h"
#include "platform/fileinfo.h"
#include "testutil.h"

using namespace modules;

namespace {

using namespace std::chrono_literals;

// Sets a file's modification time to t.
void setMod(const std::string& path, core::Time t) {
    auto p = core::PathFromUtf8(path);
    auto shift = std::chrono::system_clock::now() - t;
    // The file clock may count from a different epoch than the system clock, so the age is carried
    // over, not the date: now minus t on one clock, then now minus that age on the other. The
    // clocks are read a moment apart, so the result is close to t but not exact.
    std::filesystem::last_write_time(
        p, std::filesystem::file_time_type::clock::now() -
               std::chrono::duration_cast<std::filesystem::file_time_type::duration>(shift));
}

core::Time utc(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    // Noon UTC falls on the same calendar day in zones less than 12 hours away, so a month worked
    // out in local time comes out the same there.
    return sys_days{year{y} / month{m} / day{d}} + 12h;
}

TEST(ShotNames, Table) {
    struct Case {
        const char* name;
        bool shot;
        bool whats;
    };
    // Near misses mark the limits: "Annotation" counts with a date but not with "12", "snippet"
    // counts alone but not after "my", and the WhatsApp number needs eight date digits where
    // 2024035 has seven. A right name with a wrong or absent extension is refused.
    const Case cases[] = {
        {"Screenshot 2024-03-05 101010.png", true, false},
        {"screen shot 1.JPG", true, false},
        {"Capture.PNG", true, false},
        {"Annotation 2024-01-01.png", true, false},
        {"annotation 12.png", false, false},
        {"snippet.png", true, false},
        {"my snippet.png", false, false},
        {"old snip 2.png", true, false},
        {"from screen capture.webp", true, false},
        {"my_screenshot.png", false, false},  // "_" keeps the word from standing alone
        {"image_2024-03-05.jpeg", true, false},
        {"Screenshot.pdf", false, false},
        {"screenshot", false, false},
        {"holiday.jpg", false, false},
        {"IMG-20240305-WA0001.jpg", false, true},
        {"WhatsApp Image 2024-03-05 at 10.10.10.jpeg", false, true},
        {"IMG-2024035-WA0001.jpg", false, false},
        {"WhatsApp Image.mp4", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isShotName(c.name), c.shot) << c.name;
        EXPECT_EQ(isWhatsAppName(c.name), c.whats) << c.name;
    }
}

class ScreenshotsTest : public ::testing::Test {
  protected:
    Report scan(const std::vector<shotRoot>& roots) {
        auto rep = scanShots(core::Context::Background(), job_, roots, now_);
        EXPECT_TRUE(rep.has_value());
        // After a failed scan the test goes on with an empty report, so its own checks fail
        // normally instead of reading a value that is not there.
        return rep ? std::move(*rep) : Report{};
    }
    // The pointer leads into r.Items, so it holds only while that report lives unchanged. Null
    // means the path was not listed, which some tests expect.
    const Item* find(const Report& r, const std::string& path) {
        for (const auto& i : r.Items) {
            if (i.Path == path) return &i;
        }
        return nullptr;
    }

    testutil::TempDir dir_;
    core::Time now_ = std::chrono::system_clock::now();
    jobs::Job job_{"1", "scan:screenshots", "Screenshots", core::SystemClock(), [] {}};
};

// Which files count, by folder kind, name, depth, size and skipped folders.
TEST_F(ScreenshotsTest, WhatIsListed) {
    struct Case {
        const char* rel;
        bool listed;
    };
    // Under Pics, a file three folders down is found and one four down is not. "CaChE" shows that
    // skipped folder names match in any letter case.
    const Case cases[] = {
        {"Shots\\holiday.jpg", true},
        {"Shots\\notes.txt", false},
        {"Pics\\holiday.jpg", false},
        {"Pics\\Capture.PNG", true},
        {"Pics\\my snippet.png", false},
        {"Pics\\snippet.png", true},
        {"Pics\\a\\b\\c\\Screenshot 3.png", true},
        {"Pics\\a\\b\\c\\d\\Screenshot 4.png", false},
        {"Pics\\CaChE\\Screenshot 5.png", false},
        {"Pics\\node_modules\\Screenshot 6.png", false},
    };
    for (const auto& c : cases) dir_.WriteFile(c.rel, "png");
    std::string empty = dir_.WriteFile("Pics\\Screenshot empty.png", "");
    // The flag separates the two holiday.jpg files: with true the picture counts whatever its
    // name, with false the name must look like a screenshot.
    Report rep = scan({{dir_.Join("Shots"), true}, {dir_.Join("Pics"), false}});
    for (const auto& c : cases)
        EXPECT_EQ(find(rep, dir_.Join(c.rel)) != nullptr, c.listed) << c.rel;
    EXPECT_EQ(find(rep, empty), nullptr);
    // The total catches items no row asks about; four rows expect to be listed.
    EXPECT_EQ(rep.Items.size(), 4u);
}

// An old screenshot is grouped by month and pre-selected; a recent one is
// not; a WhatsApp picture never is, and counts in its own row.
TEST_F(ScreenshotsTest, MonthsSelectionAndRows) {
    std::string old =
        dir_.WriteFile("Downloads\\Screenshot 2024-03-05 101010.png", std::string(2048, 'x'));
    setMod(old, utc(2024, 3, 5));
    std::string recent = dir_.WriteFile("Downloads\\Screenshot recent.png", "abc");
    // Ages of 89 and 91 days stay a full day from the limit, so the small error in setMod cannot
    // move a file across it.
    setMod(recent, now_ - 89 * 24h);
    std::string older = dir_.WriteFile("Downloads\\Screenshot older.png", "abcd");
    setMod(older, now_ - 91 * 24h);
    std::string wa = dir_.WriteFile("Downloads\\IMG-20240305-WA0001.jpg", "abcde");
    // This is old enough to be selected by age, so finding it unselected proves that the WhatsApp
    // rule wins.
    setMod(wa, utc(2024, 3, 5));

    Report rep = scan({{dir_.Join("Downloads"), false}});
    ASSERT_EQ(rep.Items.size(), 4u);
    const Item* o = find(rep, old);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->Group, "March 2024");
    EXPECT_EQ(o->Meta.at("month"), "2024-03");
    EXPECT_EQ(o->Meta.at("preview"), "1");
    EXPECT_EQ(o->Category, "Screenshots");
    EXPECT_EQ(o->Risk, "review");
    EXPECT_TRUE(o->Selected);
    EXPECT_TRUE(o->Recycle);
    EXPECT_EQ(o->Note, "Older than 90 days");
    EXPECT_EQ(o->ID, ItemID("screenshots", old, ""));
    EXPECT_FALSE(find(rep, recent)->Selected);
    EXPECT_EQ(find(rep, recent)->Note, "");
    EXPECT_TRUE(find(rep, older)->Selected);
    const Item* w = find(rep, wa);
    EXPECT_EQ(w->Category, "WhatsApp images");
    EXPECT_FALSE(w->Selected);
    EXPECT_EQ(w->Note, "Received in WhatsApp. Never pre-selected.");

    ASSERT_EQ(rep.Info.size(), 3u);
    EXPECT_EQ(rep.Info[0].Label, "Screenshots");
    EXPECT_EQ(rep.Info[0].Value, "3");
    EXPECT_EQ(rep.Info[1].Label, "Older than 90 days");
    EXPECT_EQ(rep.Info[1].Value, "2 \u00b7 2.0 KB");
    EXPECT_EQ(rep.Info[1].Tone, "warn");
    EXPECT_EQ(rep.Info[2].Label, "WhatsApp images");
    EXPECT_EQ(rep.Info[2].Value, "1");
    // Selected is a sum of bytes, not a count: 2048 for old and 4 for older. The same 2052 bytes
    // appear above as "2.0 KB".
    EXPECT_EQ(rep.Selected, 2048 + 4);
}

// A file under a root that a later root also covers is listed once, from
// the first root; nothing found gives one row of 0.
TEST_F(ScreenshotsTest, OverlappingRootsAndNothingFound) {
    std::string inner = dir_.WriteFile("Pics\\Screenshots\\Screenshot 1.png", "x");
    Report rep = scan({{dir_.Join("Pics\\Screenshots"), true}, {dir_.Join("Pics"), false}});
    ASSERT_EQ(rep.Items.size(), 1u);
    EXPECT_EQ(rep.Items[0].Path, inner);

    // This folder was never created, so a missing root must give an empty report and not an error.
    Report none = scan({{dir_.Join("Pics\\nothing"), false}});
    EXPECT_TRUE(none.Items.empty());
    EXPECT_EQ(core::EncodeJson(ToJson(none)["items"]), "[]");
    ASSERT_EQ(none.Info.size(), 1u);
    EXPECT_EQ(none.Info[0].Value, "0");
}

// The OneDrive roots follow the user folders: Pictures\Screenshots counts
// every picture, Pictures and Desktop only named ones; missing ones are left out.
TEST_F(ScreenshotsTest, OneDriveRoots) {
    std::string od = dir_.MakeDir("OneDrive");
    dir_.MakeDir("OneDrive\\Pictures\\Screenshots");
    dir_.MakeDir("OneDrive\\Pictures");
    testutil::ScopedEnv env("OneDrive", od);
    // The other two variables are given no value, so an account set up on the test machine cannot
    // add roots after the ones checked here.
    testutil::ScopedEnv a("OneDriveConsumer", std::nullopt);
    testutil::ScopedEnv b("OneDriveCommercial", std::nullopt);
    auto roots = shotRoots();
    ASSERT_GE(roots.size(), 2u);
    // Counting from the end skips the user folders, whose number depends on the machine. No
    // Desktop was made under OneDrive, so the last two roots are the Pictures ones.
    const auto& shots = roots[roots.size() - 2];
    const auto& pics = roots.back();
    EXPECT_EQ(shots.Path, core::JoinPath(od, "Pictures\\Screenshots"));
    EXPECT_TRUE(shots.All);
    EXPECT_EQ(pics.Path, core::JoinPath(od, "Pictures"));
    EXPECT_FALSE(pics.All);
}

TEST_F(ScreenshotsTest, CancelledScan) {
    dir_.WriteFile("Pics\\Screenshot 1.png", "x");
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // Cancelling before the scan starts makes the outcome independent of timing; the scan must
    // return the cancel error, not a partial or empty report.
    cancel();
    auto rep = scanShots(ctx, job_, {{dir_.Join("Pics"), false}}, now_);
    ASSERT_FALSE(rep.has_value());
    EXPECT_TRUE(rep.error().Is(core::ErrCanceled()));
}

}  // namespace
