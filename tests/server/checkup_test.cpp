// The check-up: its score and findings on tables of facts, and the job and
// its routes over sources the test gives.
#include <gtest/gtest.h>

#include "api_fixture.h"
#include "core/files.h"
#include "forecast/growth.h"
#include "jobs/jobs.h"
#include "server/checkup.h"

namespace server {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

// Baseline that the tables start from. Half the drive is free, and with the fields left at their
// defaults it scores 100 and yields only the duplicates entry, so each row changes just the facts
// whose cost or finding it checks.
checkupFacts healthy() {
    checkupFacts f;
    f.DriveTotal = 100 * kGiB;
    f.DriveFree = 50 * kGiB;
    return f;
}

// Keeps the order and any repeats, so comparing the result pins the order of the findings as well
// as which ones are there.
std::vector<std::string> ids(const std::vector<checkupItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.ID);
    return out;
}

// Each row changes a fresh healthy() and expects 100 minus the summed costs. Together the rows pin
// the caps and edges: 4 slow startup apps cost 15, although one alone costs 5 in the run test
// below, and 12 updates cost 10. The grades change at 85 (Great) and 60 (Good), checked from both
// sides by 85 and 84, 60 and 59.
TEST(CheckupScore, Table) {
    struct Case {
        const char* name;
        std::function<void(checkupFacts&)> set;
        int score;
        const char* grade;
    };
    const Case cases[] = {
        {"nothing to find", [](checkupFacts&) {}, 100, "Great"},
        {"junk, 15 % free and 4 updates",
         [](checkupFacts& f) {
             // Junk costs one point per full 200 MiB, up to 25. This is 27 units and 5 spare
             // bytes, so it costs 25; with 8 for the drive at 15 % free and 4 for the updates, 100
             // - 37 = 63.
             f.JunkSafe = 27 * 200 * kMiB + 5;
             f.DriveFree = 15 * kGiB;
             f.Updates = 4;
         },
         63, "Good"},
        {"under 10 % free", [](checkupFacts& f) { f.DriveFree = 9 * kGiB; }, 85, "Great"},
        {"one junk unit short", [](checkupFacts& f) { f.JunkSafe = 200 * kMiB - 1; }, 100, "Great"},
        {"4 slow startup apps cost 15", [](checkupFacts& f) { f.StartupHigh = 4; }, 85, "Great"},
        {"12 updates cost 10", [](checkupFacts& f) { f.Updates = 12; }, 90, "Great"},
        {"no battery", [](checkupFacts& f) { f.BatteryHealth = 0; }, 100, "Great"},
        {"battery at 70", [](checkupFacts& f) { f.BatteryHealth = 70; }, 100, "Great"},
        {"battery at 69", [](checkupFacts& f) { f.BatteryHealth = 69; }, 95, "Great"},
        {"AI models of 20 GiB", [](checkupFacts& f) { f.AIModels = 20 * kGiB; }, 100, "Great"},
        {"AI models a byte over", [](checkupFacts& f) { f.AIModels = 20 * kGiB + 1; }, 95, "Great"},
        {"AI models over 50 GiB", [](checkupFacts& f) { f.AIModels = 50 * kGiB + 1; }, 90, "Great"},
        {"a bad disk", [](checkupFacts& f) { f.BadDisks = {"Disk"}; }, 85, "Great"},
        {"84 is Good",
         [](checkupFacts& f) {
             // One bad disk costs 15 and leaves 85, the lowest Great; the single update takes the
             // last point and moves the grade.
             f.BadDisks = {"Disk"};
             f.Updates = 1;
         },
         84, "Good"},
        {"60 is still Good",
         [](checkupFacts& f) {
             f.DriveFree = 5 * kGiB;
             // 26 units still cost 25, which proves the cap: 100 - 15 for the drive - 25 = 60.
             // Without the cap the score would be 59 and the grade would change.
             f.JunkSafe = 26 * 200 * kMiB;
         },
         60, "Good"},
        {"below 60",
         [](checkupFacts& f) {
             f.DriveFree = 5 * kGiB;
             // 25 units reach the junk cap exactly, so the one update is what brings the score
             // from 60 to 59.
             f.JunkSafe = 25 * 200 * kMiB;
             f.Updates = 1;
         },
         59, "Needs attention"},
        {"never below 0",
         [](checkupFacts& f) {
             // Drive 15, junk 25, disk 15, startup 15, updates 10, battery 5 and AI models 10
             // already make 95. The forecast takes the sum past 100, and the score must stop at 0
             // instead of going negative.
             f.DriveFree = 5 * kGiB;
             f.JunkSafe = 100 * kGiB;
             f.BadDisks = {"a"};
             f.StartupHigh = 9;
             f.Updates = 50;
             f.BatteryHealth = 10;
             f.AIModels = 100 * kGiB;
             f.ForecastRoot = "C:\\";
             f.ForecastDays = 2;
         },
         0, "Needs attention"},
        {"full in 10 days",
         [](checkupFacts& f) {
             f.ForecastRoot = "C:\\";
             // The edge of the dearer forecast step: 10 days costs 10, while 30 days in the next
             // row costs 5. Both need ForecastRoot set, as the row with days but no root shows.
             f.ForecastDays = 10;
         },
         90, "Great"},
        {"full in 30 days",
         [](checkupFacts& f) {
             f.ForecastRoot = "C:\\";
             f.ForecastDays = 30;
         },
         95, "Great"},
        {"a forecast without its root costs nothing", [](checkupFacts& f) { f.ForecastDays = 3; },
         100, "Great"},
        {"no drive size", [](checkupFacts& f) { f.DriveTotal = 0; }, 100, "Great"},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so no change leaks into the next one.
        checkupFacts f = healthy();
        c.set(f);
        auto [score, grade] = checkupScore(f);
        EXPECT_EQ(score, c.score) << c.name;
        EXPECT_EQ(grade, c.grade) << c.name;
    }
}

// The duplicates entry is present even on a healthy machine, because the check-up does not look
// for duplicates itself and only points to the room that does. The full JSON also pins that an
// entry without a size or count leaves those keys out.
TEST(CheckupItems, NothingFoundLeavesDuplicates) {
    auto items = checkupItems(healthy());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(
        core::EncodeJson(ToJson(items[0])),
        "{\"id\":\"duplicates\",\"kind\":\"info\",\"title\":\"Duplicate files and similar "
        "photos\",\"detail\":\"Not checked here, because it is slow. Open Duplicates to scan for "
        "them.\",\"action\":{\"type\":\"go\",\"room\":\"duplicates\",\"label\":\"Open "
        "Duplicates\"}}");
}

// Sets the facts for every finding except the forecast, and compares the whole list so that a
// change in group order fails.
TEST(CheckupItems, EveryFindingInGroupOrder) {
    checkupFacts f = healthy();
    f.JunkSafe = 3 * kGiB;
    f.JunkCount = 12;
    f.StartupOn = 5;
    f.StartupHigh = 1;
    f.Updates = 1;
    f.DriveTotal = 1000;
    // 85.4 % is used, shown as 85%. Cutting the free share to 14 before subtracting would give
    // 86%, so this value catches a rounding slip.
    f.DriveFree = 146;  // 14.6 % free
    f.AIModels = kGiB;
    f.BadDisks = {"Disk 0", "Disk 1"};
    f.BatteryHealth = 69;
    auto items = checkupItems(f);
    EXPECT_EQ(ids(items),
              (std::vector<std::string>{"junk", "startup", "updates", "drive", "disk-health",
                                        "battery", "aimodels", "duplicates"}));
    std::vector<std::string> titles;
    for (const auto& i : items) titles.push_back(i.Title);
    EXPECT_EQ(titles,
              (std::vector<std::string>{
                  "Safe to clean: 3.0 GB", "5 apps start with Windows, 1 slows it down",
                  "1 app update available", "Your Windows drive is 85% full",
                  "A drive reports a health warning", "Battery holds 69% of its original charge",
                  "Local AI models use 1.0 GB", "Duplicate files and similar photos"}));
    // Sizes use binary units: 3 * 1024^3 is the 3221225472 here and "3.0 GB" in the title. Unlike
    // the duplicates entry, this one carries size and count.
    EXPECT_EQ(
        core::EncodeJson(ToJson(items[0])),
        "{\"id\":\"junk\",\"kind\":\"clean\",\"title\":\"Safe to clean: 3.0 GB\",\"detail\":"
        "\"Caches and temporary files that apps rebuild. Nothing is removed until you confirm.\","
        "\"size\":3221225472,\"count\":12,\"action\":{\"type\":\"clean-junk\",\"room\":\"junk\","
        "\"label\":\"Clean now\"}}");
    EXPECT_EQ(items[1].Detail,
              "Estimated from each app's name and size. Turn off the ones you do not need.");
    EXPECT_EQ(items[3].Detail, "146 B free of 1000 B.");
    EXPECT_EQ(items[4].Detail, "Drive: Disk 0, Disk 1. Back up anything important.");
    // Two bad disks make one finding with a count of 2 and both names in its detail, not two
    // findings.
    EXPECT_EQ(items[4].Count, 2);
    // The action has a fourth key, tab, which opens a given part of the room; the junk and
    // duplicates actions checked in full have none.
    EXPECT_EQ(
        core::EncodeJson(ToJson(*items[4].Action)),
        "{\"type\":\"go\",\"room\":\"monitor\",\"label\":\"See drive health\",\"tab\":\"health\"}");
    EXPECT_EQ(items[5].Detail, "Batteries wear out over time. The details are in Monitor.");
}

// Checks one finding per row at its limits: singular and plural wording, startup turning from info
// to review once an app is slow, and values that just miss. Exactly 20 % free, a battery at 70 and
// AI models one byte under 1 GiB give no finding; a battery of 0 means there is none to report.
TEST(CheckupItems, EdgesOfEachFinding) {
    struct Case {
        std::function<void(checkupFacts&)> set;
        std::string id;  // the finding looked at
        bool present;
        std::string title;
        std::string kind;
    };
    const Case cases[] = {
        {[](checkupFacts& f) { f.StartupOn = 1; }, "startup", true, "1 app starts with Windows",
         "info"},
        {[](checkupFacts& f) {
             f.StartupOn = 3;
             f.StartupHigh = 2;
         },
         "startup", true, "3 apps start with Windows, 2 slow it down", "review"},
        {[](checkupFacts& f) { f.Updates = 2; }, "updates", true, "2 app updates available",
         "review"},
        {[](checkupFacts& f) { f.AIModels = kGiB - 1; }, "aimodels", false, "", ""},
        {[](checkupFacts& f) { f.BatteryHealth = 70; }, "battery", false, "", ""},
        {[](checkupFacts& f) { f.BatteryHealth = 0; }, "battery", false, "", ""},
        {[](checkupFacts& f) {
             f.DriveFree = 20 * kGiB;
             f.DriveTotal = 100 * kGiB;
         },
         "drive", false, "", ""},
        {[](checkupFacts& f) { f.DriveFree = 0; }, "drive", true, "Your Windows drive is 100% full",
         "review"},
    };
    for (const auto& c : cases) {
        checkupFacts f = healthy();
        c.set(f);
        auto items = checkupItems(f);
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const checkupItem& i) { return i.ID == c.id; });
        // Must be an ASSERT: if an expected finding is missing, the test ends here instead of
        // dereferencing end() below. Rows that expect no finding leave title and kind empty, since
        // these are not compared.
        ASSERT_EQ(it != items.end(), c.present) << c.id << " " << c.title;
        if (!c.present) continue;
        EXPECT_EQ(it->Title, c.title);
        EXPECT_EQ(it->Kind, c.kind);
    }
}

// Case and surrounding spaces do not matter, and an empty, blank or unknown status counts as not
// bad, so a disk that reports nothing raises no warning.
TEST(CheckupDiskBad, Table) {
    for (const char* ok : {"Healthy", " healthy ", "UNKNOWN", "", "  "})
        EXPECT_FALSE(checkupDiskBad(ok)) << ok;
    for (const char* bad : {"Warning", "Unhealthy", " degraded"})
        EXPECT_TRUE(checkupDiskBad(bad)) << bad;
}

// The job and the routes over sources the test gives: a junk scan that may
// be held, an AI-model scan that fails, startup entries, an update listing
// and device health.
class CheckupRun : public APITest {
  protected:
    // Replaces the sources after the base fixture is up. The empty folder list leaves the forecast
    // nothing to work from, which is why the run expects -1 days and an empty root.
    void SetUp() override {
        APITest::SetUp();
        forecast::SetFoldersForTests([] { return std::vector<forecast::watched>{}; });
        checkupSources src = defaultCheckupSources();
        // The scanners capture this and run on the job's side, so a job must end before the
        // fixture is destroyed.
        src.scanner = [this](std::string_view module) -> modules::Scanner {
            if (module == "junk") {
                return [this](const core::Context& ctx, jobs::Job&,
                              const modules::Env&) -> core::Result<modules::Report> {
                    ++junkScans_;
                    if (holdJunk_) {
                        // Polls every 5 ms and leaves on either release or cancellation; without
                        // the second condition a cancelled job would hang here until TearDown.
                        while (!released_ && !ctx.Done())
                            ctx.SleepFor(std::chrono::milliseconds(5));
                    }
                    // Passes the context's own error on, so a cancelled scan ends as cancelled and
                    // not as a report or an ordinary failure.
                    if (ctx.Done()) return core::Fail(*ctx.Err());
                    return junk_;
                };
            }
            if (module == "aimodels") {
                return [](const core::Context&, jobs::Job&,
                          const modules::Env&) -> core::Result<modules::Report> {
                    // This failure must not fail the job: the run still ends as done, with
                    // aiModels 0 and "AI models" among the skipped parts.
                    return core::Fail("no models folder");
                };
            }
            return {};
        };
        src.startup = []() -> core::Result<std::vector<platform::StartupItem>> {
            platform::StartupItem a, b, c;
            a.Name = "Heavy";
            b.Name = "Light";
            c.Name = "Off";
            // "Off" would be rated High by the impact source below. That startupHigh is still 1
            // shows that disabled entries are left out of both counts.
            c.Enabled = false;
            return std::vector<platform::StartupItem>{a, b, c};
        };
        src.impact = [](const platform::StartupItem& i) {
            return i.Name == "Light" ? "Low" : "High";
        };
        src.updates = [](const core::Context&) {
            updates::Listing l;
            l.Available = true;
            l.Packages.resize(3);
            return l;
        };
        src.health = [](const core::Context&) {
            // The blank name checks the fallback to "unnamed drive". A battery at 60 is under the
            // limit of 70 and costs 5 points.
            return std::optional<checkupHealth>(
                checkupHealth{{{"  ", "Warning"}, {"Disk 1", "Healthy"}}, 60});
        };
        src.drives = [] {
            // Half free, so the drive adds neither a cost nor a finding to the run.
            platform::Drive c{"C:\\", "", "NTFS", "fixed", 100 * kGiB, 50 * kGiB, 50 * kGiB, true};
            return std::vector<platform::Drive>{c};
        };
        SetCheckupSourcesForTests(src);
        sources_ = src;

        // Items differ in one property at a time. Only a and e count as safe junk: 300 + 100 MiB =
        // 400 MiB, two units, two points. b is not selected, c goes to the recycle bin, d is not
        // rated safe and f has no delete action. Those four are 1 GiB each, so counting one by
        // mistake would shift the size and score clearly.
        auto item = [](std::string id, std::string risk, bool selected, bool recycle,
                       int64_t size) {
            modules::Item i;
            i.ID = std::move(id);
            i.Risk = std::move(risk);
            i.Selected = selected;
            i.Recycle = recycle;
            i.Size = size;
            i.Actions = {"delete"};
            return i;
        };
        junk_.Module = "junk";
        junk_.Items = {item("a", "safe", true, false, 300 * kMiB),
                       item("b", "safe", false, false, kGiB), item("c", "safe", true, true, kGiB),
                       item("d", "review", true, false, kGiB),
                       item("e", "safe", true, false, 100 * kMiB)};
        modules::Item noDelete = item("f", "safe", true, false, kGiB);
        noDelete.Actions = {"truncate"};
        junk_.Items.push_back(noDelete);
    }
    void TearDown() override {
        // Set first, so that a scan still held leaves its loop even when a test ended early on a
        // failed assertion.
        released_ = true;
        SetCheckupSourcesForTests(std::nullopt);
        APITest::TearDown();
        forecast::SetFoldersForTests(nullptr);
    }

    // Copy of the installed sources, so a test can change one of them and install the set again.
    checkupSources sources_;
    modules::Report junk_;
    // The flags and the counter are atomic because the test and the job's scan use them at the
    // same time. Set holdJunk_ before starting the job, or the scan may pass the check unheld.
    std::atomic<bool> holdJunk_{false};
    std::atomic<bool> released_{false};
    std::atomic<int> junkScans_{0};
};

// The full path: the route starts the job, the job gathers facts from the sources, and the scored
// result is saved and then served unchanged by the last-result route.
TEST_F(CheckupRun, RunsScoresSavesAndServesTheResult) {
    // Before the first run there is no stored result, and the route answers with an empty marker
    // instead of an error.
    EXPECT_EQ(get("/api/checkup/last"), core::Json({{"empty", true}}));

    core::Json done = runJob("/api/checkup", core::Json::object());
    ASSERT_EQ(done["job"]["state"], "done") << done.dump();
    const core::Json& r = done["result"];
    const core::Json& s = r["summary"];
    EXPECT_EQ(s["junkSafe"], 400 * kMiB);
    EXPECT_EQ(s["junkCount"], 2);
    EXPECT_EQ(s["aiModels"], 0);
    EXPECT_EQ(s["startupOn"], 2);
    EXPECT_EQ(s["startupHigh"], 1);
    EXPECT_EQ(s["updates"], 3);
    EXPECT_EQ(s["driveTotal"], 100 * kGiB);
    EXPECT_EQ(s["badDisks"], core::Json::array({"unnamed drive"}));
    EXPECT_EQ(s["batteryHealth"], 60);
    EXPECT_EQ(s["forecastDays"], -1);
    EXPECT_EQ(s["forecastRoot"], "");
    EXPECT_EQ(r["skipped"], core::Json::array({"AI models"}));
    // 100 − 2 (junk) − 15 (disk) − 5 (startup) − 3 (updates) − 5 (battery).
    EXPECT_EQ(r["score"], 70);
    EXPECT_EQ(r["grade"], "Good");
    std::vector<std::string> got;
    for (const auto& i : r["items"]) got.push_back(i["id"]);
    EXPECT_EQ(got, (std::vector<std::string>{"junk", "startup", "updates", "disk-health", "battery",
                                             "duplicates"}));
    // Compares the keys in the order they are iterated, so the layout of the result is pinned too.
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"score", "grade", "checked", "items", "summary",
                                              "skipped"}));

    // The junk report became the module's latest; the stored result is served.
    EXPECT_EQ(get("/api/report?module=junk")["items"].size(), 6u);
    EXPECT_EQ(get("/api/checkup/last"), r);
    // No temporary file may remain beside the result once it is saved.
    EXPECT_FALSE(core::ReadFile(checkupFile() + ".tmp"));
}

TEST_F(CheckupRun, StartupAppsThatCannotBeReadAreSkipped) {
    sources_.startup = []() -> core::Result<std::vector<platform::StartupItem>> {
        return core::Fail("reading HKCU\\Run: access denied");
    };
    // SetUp has already installed the sources, so the changed copy takes effect only after this
    // call.
    SetCheckupSourcesForTests(sources_);
    core::Json done = runJob("/api/checkup", core::Json::object());
    ASSERT_EQ(done["job"]["state"], "done") << done.dump();
    // Skipped parts add up, and the order is fixed: AI models come before startup apps.
    EXPECT_EQ(done["result"]["skipped"], core::Json::array({"AI models", "startup apps"}));
    EXPECT_EQ(done["result"]["summary"]["startupOn"], 0);
}

TEST_F(CheckupRun, TwoStartsGiveOneJob) {
    // Holds the first job in its junk scan so that it is still running when the second request
    // arrives; otherwise that request could rightly start a new job.
    holdJunk_ = true;
    std::string first = post("/api/checkup", core::Json::object())["jobId"];
    std::string second = post("/api/checkup", core::Json::object())["jobId"];
    EXPECT_EQ(first, second);
    EXPECT_EQ(srv->Jobs().Get(first)->Title, "Check-up");
    released_ = true;
    EXPECT_EQ(waitJob(first)["job"]["state"], "done");
    // The same id alone would not prove that the work ran once; the scan counter does.
    EXPECT_EQ(junkScans_, 1);
}

TEST_F(CheckupRun, CancelledRunKeepsThePreviousResult) {
    ASSERT_EQ(runJob("/api/checkup", core::Json::object())["job"]["state"], "done");
    std::string before = testutil::ReadAll(checkupFile());
    // released_ stays false, so cancellation is the scan's only way out and the job cannot finish
    // before the cancel request reaches it.
    holdJunk_ = true;
    std::string id = post("/api/checkup", core::Json::object())["jobId"];
    post("/api/job/cancel", {{"id", id}});
    core::Json end = waitJob(id);
    EXPECT_EQ(end["job"]["state"], "cancelled");
    EXPECT_TRUE(end["result"].is_null());
    // Compares the raw file text, so even a rewrite with a new check time would fail.
    EXPECT_EQ(testutil::ReadAll(checkupFile()), before);
}

TEST_F(CheckupRun, UnreadableOrUnsetResultIsEmpty) {
    const core::Json empty{{"empty", true}};
    // In turn: an empty file, cut-off JSON, an array instead of an object, an empty check time,
    // and the zero time. The last one is otherwise well formed, so a valid score is not enough
    // without a real check time.
    for (const char* text : {"", "{\"score\":", "[]", "{\"score\":90,\"checked\":\"\"}",
                             "{\"score\":90,\"checked\":\"0001-01-01T00:00:00Z\",\"items\":[]}"}) {
        ASSERT_TRUE(core::WriteFile(checkupFile(), text));
        EXPECT_EQ(get("/api/checkup/last"), empty) << text;
    }
}

// A job started by the background care loop carries its prefix.
TEST_F(CheckupRun, TitlePrefix) {
    holdJunk_ = true;
    auto job = startCheckupJob(*srv, "Automatic: ");
    EXPECT_EQ(job->Title, "Automatic: Check-up");
    EXPECT_EQ(job->Kind, "checkup");
    // Release before waiting, or the scan would stay in its loop. The wait lets the job end while
    // the fixture its scanners point to still exists.
    released_ = true;
    waitJob(job->ID);
}

}  // namespace
}  // namespace server
