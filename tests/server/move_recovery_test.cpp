// The start step of the relocate module: the record of a move that was cut
// off makes the start run a job that takes the partial copy away again and
// tells the action history.
#include <gtest/gtest.h>

#include <filesystem>

#include "api_fixture.h"
#include "core/files.h"
#include "core/winpath.h"
#include "modules/relocate.h"
#include "platform/fileinfo.h"
#include "server/start_steps.h"
#include "settings/settings.h"

namespace server {
namespace {

using MoveRecovery = APITest;

TEST_F(MoveRecovery, StartTakesACutOffCopyAwayAndTellsTheHistory) {
    testutil::TempDir dir;
    const std::string dest = dir.MakeDir("new\\Documents");
    {
        auto journal = modules::relocJournal::Begin("Documents", dir.Join("old"), dest);
        ASSERT_TRUE(journal) << journal.error().Message();
        ASSERT_TRUE(core::WriteFile(dest + "\\a.txt", "alpha"));
        ASSERT_TRUE((*journal)->Record({.path = dest + "\\a.txt"}));
    }
    RunStartSteps(*srv);
    std::vector<settings::Entry> hist;
    for (int i = 0; i < 3000 && hist.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        hist = settings::History();
    }
    ASSERT_EQ(hist.size(), 1u);
    EXPECT_EQ(hist[0].Module, "relocate");
    EXPECT_EQ(hist[0].Action, "recover");
    EXPECT_EQ(hist[0].Items, 1);
    EXPECT_EQ(hist[0].Summary, "Move folders \u2014 The move of Documents to " + dest +
                                   " was cut off; the partial copy there was removed and "
                                   "Documents is unchanged.");
    EXPECT_FALSE(platform::Lstat(dest + "\\a.txt"));
    EXPECT_FALSE(modules::relocCutOff());

    // Without a record the step starts nothing.
    RunStartSteps(*srv);
    EXPECT_FALSE(srv->Busy());
}

}  // namespace
}  // namespace server
