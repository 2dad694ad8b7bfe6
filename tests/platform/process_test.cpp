#include <gtest/gtest.h>

#include <algorithm>

#include "core/text.h"
#include "platform/process.h"

using namespace platform;

TEST(Processes, ListsThisProgram) {
    auto procs = Processes();
    ASSERT_FALSE(procs.empty());
    EXPECT_TRUE(std::any_of(procs.begin(), procs.end(), [](const Process& p) {
        return core::EqualFold(p.Name, "test_platform.exe");
    }));
}

TEST(Processes, RunningMatchesNamesIgnoringCase) {
    std::vector<Process> procs{{1, "Chrome.exe", 0}, {2, "code.exe", 0}, {3, "chrome.exe", 0}};
    auto found = ProcessRunning(procs, {"CHROME.EXE", "msedge.exe"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].PID, 1u);
    EXPECT_EQ(found[1].PID, 3u);
    EXPECT_TRUE(ProcessRunning(procs, {}).empty());
}
