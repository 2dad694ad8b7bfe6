/*
 * Checks which items may count towards a space goal, first by drive and then for screenshots. The
 * drive test is a table of paths and roots, where network paths, the recycle bin and an empty path
 * belong to no drive. The screenshots test builds a report in memory and changes it step by step,
 * so its later checks rest on the items set earlier.
 */
#include <gtest/gtest.h>

#include "server/goal.h"

namespace {

using modules::Item;

TEST(GoalDrive, OnDrive) {
    struct Case {
        const char* path;
        const char* root;
        bool on;
    };
    const Case cases[] = {
        {"d:\\x\\y.png", "D:\\", true},
        {"C:\\x", "D:\\", false},
        {"\\\\srv\\share\\x", "C:\\", false},
        {"\\\\srv\\share\\x", "\\\\srv\\share", false},
        {"", "C:\\", false},
        {"::RecycleBin", "C:\\", false},
        {"/home/x", "/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(server::goalOnDrive(c.path, c.root), c.on) << c.path;
}

// Only selected items on the goal's drive that offer an action, oldest first.
TEST(GoalDrive, ScreenshotsCandidate) {
    auto item = [](std::string path, bool selected, int secs) {
        Item i;
        i.ID = path;
        i.Path = std::move(path);
        i.Selected = selected;
        i.Actions = {"delete"};
        i.Modified = core::FromUnixSeconds(secs);
        return i;
    };
    server::goalReports reports;
    // Without a screenshots report there is no group at all, not an empty one.
    EXPECT_TRUE(server::screenshotsGoalCandidate(reports, "C:\\").empty());
    auto& rep = reports["screenshots"];
    // Two of these qualify, listed newest first so that the sorting shows.
    rep.Items = {item("C:\\new.png", true, 300), item("C:\\kept.png", false, 100),
                 item("D:\\other.png", true, 50), item("C:\\old.png", true, 200)};
    Item noAction = item("C:\\na.png", true, 10);
    noAction.Actions.clear();
    rep.Items.push_back(noAction);

    // The root is in lower case to show that case does not matter.
    auto cands = server::screenshotsGoalCandidate(reports, "c:\\");
    ASSERT_EQ(cands.size(), 1u);
    const auto& c = cands[0];
    EXPECT_EQ(c.Module, "screenshots");
    EXPECT_EQ(c.Action, "delete");
    EXPECT_EQ(c.Title, "Old screenshots");
    EXPECT_EQ(c.Risk, "review");
    EXPECT_EQ(c.rank, 2);
    ASSERT_EQ(c.Items.size(), 2u);
    EXPECT_EQ(c.Items[0].Path, "C:\\old.png");
    EXPECT_EQ(c.Items[1].Path, "C:\\new.png");

    // Clearing the selection alone is enough to lose the group.
    for (auto& i : rep.Items) i.Selected = false;
    EXPECT_TRUE(server::screenshotsGoalCandidate(reports, "C:\\").empty());
}

}  // namespace
