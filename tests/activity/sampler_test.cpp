#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "activity/history.h"
#include "activity/sampler.h"
#include "core/timeutil.h"
#include "testutil.h"

using namespace activity;
using namespace std::chrono_literals;
using platform::ProcInfo;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// A sampler over a scripted snapshot and clock on one processor.
struct Scene {
    std::vector<ProcInfo> procs;
    core::Time t = core::FromUnixSeconds(1'700'000'000);
    std::vector<Alert> notified;
    Sampler s;

    explicit Scene(std::shared_ptr<History> history = nullptr) : s(std::move(history)) {
        s.snapshot = [this] { return procs; };
        s.now = [this] { return t; };
        s.numCPU = 1;
        s.self = 1;
        s.SetOnAlert([this](const Alert& a) {
            notified.push_back(a);
            // The hook may read the sampler: it runs outside its lock.
            (void)s.Alerts();
        });
    }

    ProcInfo& add(uint32_t pid, std::string name, uint64_t mem = 0) {
        ProcInfo p;
        p.PID = pid;
        p.PPID = 1;
        p.Name = std::move(name);
        p.Path = "C:\\vq-nowhere\\" + p.Name;
        p.Started = core::FromUnixSeconds(1'600'000'000);
        p.Private = mem;
        procs.push_back(p);
        return procs.back();
    }
    ProcInfo& get(uint32_t pid) {
        for (auto& p : procs) {
            if (p.PID == pid) return p;
        }
        throw std::logic_error("no such process");
    }
    // Moves the clock by d and takes a sample; busy processes used share
    // (0 to 1) of the processor meanwhile.
    void step(std::chrono::seconds d, double share = 0, std::vector<uint32_t> busy = {}) {
        t += d;
        for (uint32_t pid : busy) {
            get(pid).CPUTime += std::chrono::duration_cast<std::chrono::nanoseconds>(d * share);
        }
        s.Sample(platform::Metrics{});
    }
    std::vector<std::string> alertTexts() {
        std::vector<std::string> out;
        for (const auto& a : s.Alerts()) out.push_back(a.Kind + ": " + a.Message);
        return out;
    }
};

}  // namespace

TEST(Sampler, ProcessorSharesNeedTwoReadingsOfTheSameProcess) {
    Scene sc;
    sc.add(10, "steady.exe");
    sc.add(11, "reused.exe");
    sc.add(12, "shrinking.exe");
    sc.step(0s);
    // The first sample has nothing to compare with.
    for (uint32_t pid : {10u, 11u, 12u}) {
        auto hit = sc.s.procByPID(pid);
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->CPU, 0);
    }
    for (const auto& a : sc.s.Apps(false).first) EXPECT_EQ(a.CPU, 0) << a.Key;
    EXPECT_TRUE(sc.s.Alerts().empty());

    // 10 s later: 5 s of processor time is half of one processor.
    sc.get(11).Started += 1s;  // the id now names another process
    sc.get(12).CPUTime = -1s;  // processor time went back
    sc.step(10s, 0.5, {10, 11});
    EXPECT_DOUBLE_EQ(sc.s.procByPID(10)->CPU, 50);
    EXPECT_EQ(sc.s.procByPID(11)->CPU, 0);
    auto app = sc.s.App("a:steady");
    ASSERT_TRUE(app);
    EXPECT_DOUBLE_EQ(app->CPU, 50);
    EXPECT_DOUBLE_EQ(app->Members.at(0).CPU, 50);

    // A clock that did not move measures nothing; two processors halve the share.
    sc.step(0s, 0.5, {10});
    EXPECT_EQ(sc.s.procByPID(10)->CPU, 0);
    sc.s.numCPU = 2;
    sc.step(10s, 1, {10});
    EXPECT_DOUBLE_EQ(sc.s.procByPID(10)->CPU, 50);
    EXPECT_FALSE(sc.s.procByPID(99));
}

TEST(Sampler, CPUAlertNeedsThreeReadingsOverThreeMinutes) {
    Scene sc;
    sc.add(10, "busy.exe");
    sc.step(0s);
    // Readings at 5 and 8 minutes: two points span 3 minutes, no alert however busy.
    sc.step(300s, 1.0, {10});
    sc.step(180s, 1.0, {10});
    EXPECT_TRUE(sc.s.Alerts().empty());
    EXPECT_TRUE(sc.notified.empty());

    Scene again;
    again.add(10, "busy.exe");
    again.step(0s);
    again.step(300s, 0.35, {10});
    again.step(90s, 0.35, {10});
    EXPECT_TRUE(again.s.Alerts().empty());
    again.step(90s, 0.35, {10});
    EXPECT_THAT(again.alertTexts(),
                testing::ElementsAre("cpu: Has kept 35% of your processor busy for 3 minutes"));
    ASSERT_EQ(again.notified.size(), 1u);
    EXPECT_EQ(again.notified[0].Key, "a:busy");
    EXPECT_EQ(again.notified[0].Name, "busy");
    EXPECT_EQ(again.notified[0].Since, again.t);
    EXPECT_EQ(again.s.App("a:busy")->Alert, "Has kept 35% of your processor busy for 3 minutes");
}

TEST(Sampler, MemoryAlertThresholds) {
    struct Case {
        uint64_t low, mid, cur;
        const char* want;  // "" for no alert
    } cases[] = {
        {400 * kMiB, 1 * kGiB, kGiB * 16 / 10, "Memory grew from 400 MB to 1.6 GB in 10 minutes"},
        {kGiB * 5 / 2, 3 * kGiB, kGiB * 7 / 2, ""},  // 3.5 is below 1.5 times 2.5
        {1 * kGiB, kGiB * 3 / 2, 2 * kGiB, "Memory grew from 1.0 GB to 2.0 GB in 10 minutes"},
        {200 * kMiB, 500 * kMiB, 1400 * kMiB, ""},  // grew by a GiB but is below 1.5 GiB
        {700 * kMiB, kGiB, 1700 * kMiB - 1, ""},    // one byte short of a GiB of growth
    };
    for (const auto& c : cases) {
        Scene sc;
        sc.add(10, "grower.exe", c.low);
        sc.step(0s);
        sc.get(10).Private = c.mid;
        sc.step(300s);
        sc.get(10).Private = c.cur;
        sc.step(300s);
        if (*c.want) {
            EXPECT_THAT(sc.alertTexts(), testing::ElementsAre(std::string("memory: ") + c.want));
        } else {
            EXPECT_THAT(sc.alertTexts(), testing::IsEmpty()) << c.cur;
        }
    }
}

TEST(Sampler, WindowsRaisesProcessorAlertsButNeverMemoryOnes) {
    Scene sc;
    sc.add(4, "System", 100 * kMiB);
    sc.step(0s);
    sc.get(4).Private = 5 * kGiB;
    sc.step(300s, 0.9, {4});
    sc.step(90s, 0.9, {4});
    sc.step(90s, 0.9, {4});
    ASSERT_THAT(sc.alertTexts(),
                testing::ElementsAre("cpu: Has kept 90% of your processor busy for 3 minutes"));
    EXPECT_EQ(sc.s.Alerts()[0].Key, "system");
}

TEST(Sampler, BothAlertsOldestFirstWithTheMemoryMessageOnTheApp) {
    Scene sc;
    sc.add(10, "hog.exe", 300 * kMiB);
    sc.add(11, "other.exe", 300 * kMiB);
    sc.step(0s);
    sc.step(60s, 0.8, {11});
    sc.step(90s, 0.8, {11});
    sc.step(90s, 0.8, {11});
    ASSERT_EQ(sc.s.Alerts().size(), 1u);  // other's processor alert
    sc.get(10).Private = 2 * kGiB;
    sc.step(90s, 0.8, {10, 11});
    sc.step(90s, 0.8, {10, 11});
    sc.step(90s, 0.8, {10, 11});
    sc.step(90s, 0.8, {10, 11});
    auto alerts = sc.s.Alerts();
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[0].Key, "a:other");
    EXPECT_LE(alerts[0].Since, alerts[1].Since);
    EXPECT_LE(alerts[1].Since, alerts[2].Since);
    auto hog = sc.s.App("a:hog");
    ASSERT_TRUE(hog);
    EXPECT_THAT(hog->Alert, testing::StartsWith("Memory grew from 300 MB to 2.0 GB in"));
    auto j = ToJson(alerts[0]);
    EXPECT_EQ(j.dump(), core::Json({{"key", "a:other"},
                                    {"name", "other"},
                                    {"kind", "cpu"},
                                    {"message", alerts[0].Message},
                                    {"since", core::RFC3339(alerts[0].Since)}})
                            .dump());
}

TEST(Sampler, AnAlertRunEndsAtOnceAndIsNotifiedAgainOnlyAfterSixHours) {
    Scene sc;
    sc.add(10, "busy.exe");
    sc.step(0s);
    auto run = [&](std::chrono::seconds gap) {
        sc.step(gap, 0.5, {10});
        sc.step(90s, 0.5, {10});
        sc.step(90s, 0.5, {10});
    };
    run(300s);
    ASSERT_EQ(sc.notified.size(), 1u);
    core::Time first = sc.s.Alerts().at(0).Since;

    // An hour on, the first reading of the new run ends the old one at once.
    sc.step(3600s, 0.5, {10});
    EXPECT_TRUE(sc.s.Alerts().empty());
    sc.step(90s, 0.5, {10});
    sc.step(90s, 0.5, {10});
    ASSERT_EQ(sc.s.Alerts().size(), 1u);
    EXPECT_GT(sc.s.Alerts()[0].Since, first);
    EXPECT_EQ(sc.notified.size(), 1u);  // shown, not notified again

    // Seven hours after the notification it is notified again.
    core::Time late = first + 7h;
    run(std::chrono::duration_cast<std::chrono::seconds>(late - sc.t - 180s));
    EXPECT_EQ(sc.notified.size(), 2u);
}

// Points taken before the clock was set back lie after every new one: they
// leave the windows at once, so alerts neither freeze nor mix two clocks.
TEST(Sampler, SettingTheClockBackStartsTheWindowsAgain) {
    Scene sc;
    sc.add(10, "busy.exe");
    sc.step(0s);
    sc.step(90s, 0.6, {10});
    sc.t -= 1h;
    sc.step(0s);  // no share: the clock did not move on since the last reading
    for (int i = 0; i < 3; ++i) sc.step(90s, 0.6, {10});
    EXPECT_THAT(sc.alertTexts(),
                testing::ElementsAre("cpu: Has kept 60% of your processor busy for 3 minutes"));
    EXPECT_EQ(sc.notified.size(), 1u);
}

TEST(Sampler, AnAppThatLeavesTakesItsWindowsAndAlerts) {
    Scene sc;
    sc.add(10, "busy.exe");
    sc.step(0s);
    sc.step(300s, 0.9, {10});
    sc.step(90s, 0.9, {10});
    sc.step(90s, 0.9, {10});
    ASSERT_EQ(sc.s.Alerts().size(), 1u);
    auto busy = sc.procs;
    sc.procs.clear();  // the snapshot failed or the app closed
    sc.step(5s);
    EXPECT_TRUE(sc.s.Alerts().empty());
    EXPECT_TRUE(sc.s.Apps(false).first.empty());
    sc.procs = busy;
    sc.step(5s, 0.9, {10});
    sc.step(5s, 0.9, {10});
    EXPECT_TRUE(sc.s.Alerts().empty());  // its window starts again
}

TEST(Sampler, AppsWithoutMembersAndTheHistoryGetsEverySample) {
    testutil::TempDir dir;
    auto history = std::make_shared<History>(dir.Path());
    Scene sc(history);
    sc.add(10, "a.exe", 10 * kMiB);
    sc.add(11, "a.exe", 20 * kMiB);
    EXPECT_EQ(sc.s.LastSample(), core::Time{});
    sc.step(0s);
    sc.step(10s);
    auto [apps, sampled] = sc.s.Apps(false);
    EXPECT_EQ(sampled, sc.t);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_TRUE(apps[0].Members.empty());
    EXPECT_FALSE(ToJson(apps[0]).contains("members"));
    EXPECT_EQ(sc.s.Apps(true).first[0].Members.size(), 2u);
    auto q = history->Query("1h", sc.t);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->Points.size(), 2u);  // the two samples lie in two 30-second steps
    EXPECT_EQ(q->MemApps.at(0).Key, "a:a");
    EXPECT_DOUBLE_EQ(q->MemApps.at(0).Mem, double(30 * kMiB));
}

TEST(Human, UnitEdges) {
    struct Case {
        uint64_t bytes;
        const char* want;
    } cases[] = {
        {0, "0 KB"},
        {1023, "0 KB"},
        {1'048'575, "1023 KB"},
        {1'048'576, "1 MB"},
        {400 * kMiB, "400 MB"},
        {1'073'741'823, "1024 MB"},
        {1'073'741'824, "1.0 GB"},
        {kGiB * 16 / 10, "1.6 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(human(c.bytes), c.want) << c.bytes;
}
