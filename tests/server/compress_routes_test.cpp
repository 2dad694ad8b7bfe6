// What a compression run writes to the action history: a run in which
// files failed says so, and one in which none was done is no clean-up that
// saved space.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "api_fixture.h"
#include "core/winpath.h"
#include "platform/seam.h"
#include "settings/settings.h"

namespace server {
namespace {

// Wine has no overlay filter: the seam answers for it, failing the files
// the test names and making the others take a quarter of their 100,000
// bytes.
class CompressRoutes : public APITest {
  protected:
    void SetUp() override {
        APITest::SetUp();
        auto seam = std::make_shared<platform::Seam>();
        seam->fs_type = [](std::string_view) { return std::optional<std::string>("NTFS"); };
        seam->size_on_disk = [this](std::string_view path) -> std::optional<core::Result<int64_t>> {
            std::lock_guard lock(mu_);
            return core::Result<int64_t>(done_.contains(core::BaseName(path)) ? 25000 : 100000);
        };
        seam->wof = [this](std::string_view path, int, bool) -> std::optional<core::Status> {
            std::lock_guard lock(mu_);
            const std::string name = core::BaseName(path);
            if (failing_.contains(name)) return core::Status(core::Fail("access is denied"));
            done_.insert(name);
            return core::Status(core::Ok());
        };
        platform::SetSeamForTests(seam);
    }
    void TearDown() override {
        APITest::TearDown();
        platform::SetSeamForTests(nullptr);
    }

    testutil::TempDir dir_;
    std::mutex mu_;
    std::set<std::string> failing_, done_;
};

TEST_F(CompressRoutes, FailuresAreReportedAndNothingDoneSavesNothing) {
    dir_.WriteFile("a.log", std::string(100000, 'a'));
    dir_.WriteFile("b.log", std::string(100000, 'b'));
    struct Case {
        std::set<std::string> failing;
        std::string state, error, summary;
        int64_t freed;
    };
    const std::string folder = dir_.Path();
    const std::string first = dir_.Join("a.log") + ": access is denied";
    const Case cases[] = {
        {{"a.log", "b.log"},
         "failed",
         "no file was compressed: 2 failed (" + first + ")",
         "LZX compressor \u2014 " + folder +
             ": nothing done (failed: no file was compressed: 2 "
             "failed (" +
             first + "))",
         0},
        {{"a.log"},
         "done",
         "",
         "LZX compressor \u2014 " + folder + ": 1 files, 73.2 KB saved (1.6 to 1), 1 failed",
         75000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        {
            std::lock_guard lock(mu_);
            failing_ = c.failing;
            done_.clear();
        }
        core::Json end =
            runJob("/api/compress/run", {{"path", folder}, {"algo", "lzx"}, {"decompress", false}});
        EXPECT_EQ(end["job"]["state"], c.state);
        EXPECT_EQ(end["job"].value("error", ""), c.error);
        EXPECT_EQ(end["result"]["failed"], static_cast<int64_t>(c.failing.size()));
        EXPECT_EQ(end["result"]["errors"][0], first);
        auto hist = settings::History();
        ASSERT_FALSE(hist.empty());
        EXPECT_EQ(hist[0].Summary, c.summary);
        EXPECT_EQ(hist[0].Freed, c.freed);
    }
}

}  // namespace
}  // namespace server
