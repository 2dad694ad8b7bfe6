/*
 * Checks how History turns samples into five-minute buckets, stores them as JSON lines in one file
 * per local day, and averages them again for a chart. Add fills the open bucket and writes it once
 * a sample falls into another one; Flush writes it at once. Query joins stored records with the
 * open bucket and weights them by their sample counts. Several tests write day files by hand
 * before building the History, to set up damaged or uneven records that Add would not produce.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "activity/history.h"
#include "core/files.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "testutil.h"

using namespace activity;
using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

// Local midnight of a date, plus a time of day.
core::Time local(const char* date, std::chrono::seconds timeOfDay = 0s) {
    // The date must be valid, since the result is dereferenced unchecked. The time of day is added
    // as elapsed time, so it matches the wall clock only if no clock change falls between midnight
    // and then.
    return *core::ParseLocalDate(date) + timeOfDay;
}

std::chrono::seconds hms(int h, int m, int s) {
    return std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
}

platform::Metrics sys(double cpu, uint64_t used = 4'000, uint64_t total = 16'000) {
    platform::Metrics m;
    m.CPU = cpu;
    m.MemUsed = used;
    m.MemTotal = total;
    m.DiskRead = 100;
    m.NetUp = 7;
    return m;
}

// The name is the key without its two-character prefix, so "a:x" gives "x". It has to be taken
// before the key is moved from, and a key shorter than two characters would make substr throw.
App app(std::string key, double cpu, uint64_t mem) {
    App a;
    a.Name = key.substr(2);
    a.Key = std::move(key);
    a.CPU = cpu;
    a.Mem = mem;
    return a;
}

// A file ending in a line feed splits into one empty piece too many, which is dropped so that the
// size is the number of lines. A missing file also gives an empty list, so tests that care about
// the difference ask exists.
std::vector<std::string> lines(const testutil::TempDir& dir, const std::string& name) {
    auto text = core::ReadFile(dir.Join(name));
    if (!text) return {};
    auto out = core::Split(*text, "\n");
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

bool exists(const testutil::TempDir& dir, const std::string& name) {
    return std::filesystem::exists(core::PathFromUtf8(dir.Join(name)));
}

}  // namespace

TEST(History, ASampleInTheNextFiveMinutesWritesTheBucketAsOneLine) {
    testutil::TempDir dir;
    History h(dir.Path());
    h.Add(local("2024-05-31", hms(10, 4, 59)), nullptr, {app("a:x", 2, 10)});
    EXPECT_FALSE(exists(dir, "2024-05-31.jsonl"));
    // Two seconds after the first sample, but past the 10:05 mark, so the 10:00 bucket is
    // complete. This sample opens the next bucket, which stays in memory and is not in the file
    // below.
    h.Add(local("2024-05-31", hms(10, 5, 1)), nullptr, {});
    int64_t t = core::UnixSeconds(local("2024-05-31", hms(10, 0, 0)));
    // The line carries the start of the bucket, not the time of its sample. A sample without
    // system metrics still counts in n, with zeros for its values.
    EXPECT_THAT(
        lines(dir, "2024-05-31.jsonl"),
        ElementsAre(core::Format(
            R"({"t":%lld,"n":1,"cpu":0.0,"mem":0.0,"memT":0.0,"dr":0.0,"dw":0.0,"nd":0.0,"nu":0.0,"apps":[{"k":"a:x","n":"x","c":2.0,"m":10.0}]})",
            static_cast<long long>(t))));
}

TEST(History, ABucketGoesToTheFileOfTheDayItBegan) {
    testutil::TempDir dir;
    History h(dir.Path());
    // The first two samples share the bucket that starts at 23:55, and the one after midnight
    // closes it. The file is picked by the start of the bucket, so that write still goes to 31
    // May.
    auto m = sys(10);
    h.Add(local("2024-05-31", hms(23, 55, 10)), &m, {});
    h.Add(local("2024-05-31", hms(23, 59, 59)), &m, {});
    h.Add(local("2024-06-01", hms(0, 0, 5)), &m, {});
    ASSERT_EQ(lines(dir, "2024-05-31.jsonl").size(), 1u);
    EXPECT_THAT(lines(dir, "2024-05-31.jsonl")[0], testing::HasSubstr(R"("n":2,)"));
    // The bucket of the new day is open in memory at this point, and its file appears with the
    // flush.
    EXPECT_FALSE(exists(dir, "2024-06-01.jsonl"));
    h.Flush();
    EXPECT_EQ(lines(dir, "2024-06-01.jsonl").size(), 1u);
    h.Flush();  // nothing open: nothing more is written
    EXPECT_EQ(lines(dir, "2024-06-01.jsonl").size(), 1u);
}

TEST(History, APauseShowsAsAGapAndTheOpenBucketCounts) {
    testutil::TempDir dir;
    History h(dir.Path());
    auto busy = sys(40), calm = sys(10);
    h.Add(local("2024-05-31", hms(10, 0, 10)), &busy, {});
    h.Add(local("2024-05-31", hms(10, 1, 0)), &busy, {});
    // An hour without samples: the next one writes the old bucket with its own start.
    h.Add(local("2024-05-31", hms(11, 2, 0)), &calm, {});
    ASSERT_EQ(lines(dir, "2024-05-31.jsonl").size(), 1u);
    // Only the 10:00 bucket is on disk. The sample of 11:02 has not been written, so the second
    // point shows that the query looks at the open bucket as well.
    auto r = h.Query("24h", local("2024-05-31", hms(11, 10, 0)));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Points.size(), 2u);  // the open bucket of 11:00 is in, nothing between
    EXPECT_EQ(r->Points[0].T, core::UnixSeconds(local("2024-05-31", hms(10, 0, 0))));
    EXPECT_EQ(r->Points[1].T, core::UnixSeconds(local("2024-05-31", hms(11, 0, 0))));
    EXPECT_DOUBLE_EQ(r->Points[0].CPU, 40);
    EXPECT_DOUBLE_EQ(r->Points[1].CPU, 10);
    EXPECT_DOUBLE_EQ(r->Points[0].DiskR, 100);
    EXPECT_DOUBLE_EQ(r->MemTotal, 16'000);
    EXPECT_EQ(r->Step, 300);
    // The count is in whole minutes and is rounded down: 15 seconds give 0.
    EXPECT_EQ(r->Recorded, 0);  // three samples of 5 s
}

TEST(History, RecordsAreWeightedByTheirSamples) {
    testutil::TempDir dir;
    int64_t t = core::UnixSeconds(local("2024-05-31", hms(9, 0, 0)));
    // The program stopped and started again inside one five-minute mark: two
    // lines with one start, and a damaged line between them.
    dir.WriteFile(
        "2024-05-31.jsonl",
        core::Format(
            R"({"t":%lld,"n":1,"cpu":10,"mem":100,"memT":0,"dr":0,"dw":0,"nd":0,"nu":0,"apps":[{"k":"a:x","n":"X","c":20,"m":50}]})"
            "\n{\"t\":\n"
            R"({"t":%lld,"n":11,"cpu":30,"mem":300,"memT":64,"dr":0,"dw":0,"nd":0,"nu":0,"apps":[{"k":"a:y","n":"Y","c":1,"m":500}]})"
            "\n",
            static_cast<long long>(t), static_cast<long long>(t)));
    History h(dir.Path());
    auto r = h.Query("24h", local("2024-05-31", hms(12, 0, 0)));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Points.size(), 1u);
    // The two lines share one start and merge into one point. The line with eleven samples pulls
    // the average towards itself: 340 / 12 is about 28.3, where a plain mean of 10 and 30 would
    // give 20.
    EXPECT_DOUBLE_EQ(r->Points[0].CPU, (10 + 30 * 11) / 12.0);
    EXPECT_DOUBLE_EQ(r->Points[0].Mem, (100 + 300 * 11) / 12.0);
    EXPECT_EQ(r->Recorded, 1);  // 12 samples of 5 s
    // The first line has a total of 0, which is not averaged in: the result is 64 and not a
    // weighted 58.7.
    EXPECT_DOUBLE_EQ(r->MemTotal, 64);
    ASSERT_EQ(r->CPUApps.size(), 2u);
    // An app missing from a record counts as zero for that record's samples. So a:x has 20 * 1 /
    // 12, about 1.67, and still leads a:y with 1 * 11 / 12, about 0.92. By memory the order turns
    // round.
    EXPECT_EQ(r->CPUApps[0].Key, "a:x");
    EXPECT_DOUBLE_EQ(r->CPUApps[0].CPU, 20.0 / 12);
    EXPECT_EQ(r->MemApps[0].Key, "a:y");
    EXPECT_DOUBLE_EQ(r->MemApps[0].Mem, 500.0 * 11 / 12);
    // The peak is the highest value of a record and is not thinned out by the records without the
    // app, unlike the average of about 458 above.
    EXPECT_DOUBLE_EQ(r->MemApps[0].MemPeak, 500);
    // Outside the range: nothing.
    auto before = h.Query("24h", local("2024-05-30", hms(8, 0, 0)));
    // The stored record is from the day after this range ends, so being recorded is not enough: a
    // record past the end is left out too.
    EXPECT_TRUE(before->Points.empty());
}

TEST(History, ABucketKeepsTheBusiestAndLargestApps) {
    // The limit of 15 holds once for processor use and once for memory, and the two picks are
    // joined. In opposite order, apps 25 to 39 are busiest and 0 to 14 largest, which makes 30. In
    // the same order both picks are the same 15.
    struct Case {
        bool sameOrder;
        size_t want;
    } cases[] = {{false, 30}, {true, 15}};
    for (const auto& c : cases) {
        std::vector<App> apps;
        for (int i = 0; i < 40; ++i) {
            apps.push_back(app("a:" + std::to_string(i), i, uint64_t(c.sameOrder ? i : 40 - i)));
        }
        History::acc a;
        a.add(nullptr, apps);
        Record r = a.finish(15);
        EXPECT_EQ(r.Apps.size(), c.want);
        // The kept apps stay in their order.
        for (size_t i = 1; i < r.Apps.size(); ++i) {
            // Strictly rising numbers also show that an app picked by both measures is kept once.
            EXPECT_LT(std::stoi(r.Apps[i - 1].Key.substr(2)), std::stoi(r.Apps[i].Key.substr(2)));
        }
    }
}

TEST(History, AnAppPresentInHalfTheSamplesCountsHalf) {
    testutil::TempDir dir;
    History h(dir.Path());
    core::Time t = local("2024-05-31", hms(10, 0, 0));
    for (int i = 0; i < 4; ++i) {
        std::vector<App> apps = {app("a:always", 1, 100)};
        // Present in samples 0 and 2 of four, so its processor use is (10 + 0 + 10 + 0) / 4 = 5,
        // ahead of the steady app's 1.
        if (i % 2 == 0) apps.push_back(app("a:half", 10, 1000));
        h.Add(t + std::chrono::seconds(5 * i), nullptr, apps);
    }
    auto r = h.Query("1h", t + 30s);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->CPUApps.size(), 2u);
    EXPECT_EQ(r->CPUApps[0].Key, "a:half");
    EXPECT_DOUBLE_EQ(r->CPUApps[0].CPU, 5);
    // The four samples are averaged first, 2000 / 4, and the peak is taken from those averages. A
    // single sample's 1000 therefore does not show.
    EXPECT_DOUBLE_EQ(r->CPUApps[0].MemPeak, 500);
    EXPECT_EQ(r->Step, 30);
    EXPECT_EQ(r->Range, "1h");
}

TEST(History, SevenDaysAverageHalfHours) {
    testutil::TempDir dir;
    int64_t start = core::UnixSeconds(local("2024-05-31", hms(8, 0, 0)));
    std::string text;
    // Twelve five-minute records over an hour; record i has i+1 samples at i percent.
    for (int i = 0; i < 12; ++i) {
        // These lines leave out memory, disk, network and apps, which a reader has to accept as
        // absent.
        text += core::Format(R"({"t":%lld,"n":%d,"cpu":%d})",
                             static_cast<long long>(start + 300 * i), i + 1, i) +
                "\n";
    }
    dir.WriteFile("2024-05-31.jsonl", text);
    History h(dir.Path());
    auto r = h.Query("7d", local("2024-06-01", hms(8, 0, 0)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Step, 1800);
    ASSERT_EQ(r->Points.size(), 2u);
    // Works out the expected average of six records on its own, weighting percent i by its i + 1
    // samples. Records 0 to 5 give 70 / 21, about 3.33, and records 6 to 11 give 502 / 57, about
    // 8.81. Record 6 starts 1800 seconds in, so it opens the second half hour.
    auto weighted = [](int from) {
        double sum = 0, w = 0;
        for (int i = from; i < from + 6; ++i) {
            sum += i * (i + 1);
            w += i + 1;
        }
        return sum / w;
    };
    EXPECT_EQ(r->Points[0].T, start);
    EXPECT_DOUBLE_EQ(r->Points[0].CPU, weighted(0));
    EXPECT_DOUBLE_EQ(r->Points[1].CPU, weighted(6));
}

TEST(History, AFreshHistoryAnswersEmptyAndUnknownRangesAreRefused) {
    testutil::TempDir dir;
    History h(dir.Path());
    core::Time now = core::FromUnixSeconds(1'700'000'000);
    auto r = h.Query("1h", now);
    ASSERT_TRUE(r);
    // With no records the range is still filled in, its start 3600 seconds before now, and the
    // three lists are written as null.
    EXPECT_EQ(
        core::EncodeJson(ToJson(*r)),
        R"({"range":"1h","from":1699996400,"to":1700000000,"step":30,"memTotal":0.0,"recordedMinutes":0,"points":null,"cpuApps":null,"memApps":null})");
    // A range has to match exactly: another case or a trailing space is refused like an unknown
    // length.
    for (const char* bad : {"2h", "", "1H", "30d "}) {
        auto q = h.Query(bad, now);
        ASSERT_FALSE(q) << bad;
        EXPECT_TRUE(q.error().Is(ErrUnknownRange()));
        EXPECT_EQ(q.error().Message(), "unknown range");
    }
}

// A day file whose last line was cut short (the program ended while
// appending), or lacks only its line feed: the next record starts a line of
// its own and is kept; a whole last line is kept too.
TEST(History, ATornLastLineDoesNotCostTheNextRecord) {
    // The number is what readDay finds after one more record is appended. A torn fragment is lost
    // and leaves 1, while a complete record that lacks just its line feed stays readable and makes
    // 2.
    const std::pair<const char*, size_t> cases[] = {
        {R"({"t":1,"n":1,"cpu":0.0,"me)", 1},
        {R"({"t":1,"n":1})", 2},
        {"{\"t\":1,\"n\":1}\n", 2},
        {"", 1},
    };
    for (const auto& [before, records] : cases) {
        testutil::TempDir dir;
        dir.WriteFile("2024-05-31.jsonl", before);
        History h(dir.Path());
        h.Add(local("2024-05-31", hms(10, 0, 0)), nullptr, {});
        h.Flush();
        auto got = readDay(dir.Join("2024-05-31.jsonl"));
        ASSERT_EQ(got.size(), records) << before;
        EXPECT_EQ(got.back().T, core::UnixSeconds(local("2024-05-31", hms(10, 0, 0)))) << before;
    }
}

// Records taken while the clock ran an hour ahead do not come back into the
// last hour once the clock, set right, reaches their time again.
TEST(History, RecordsFromAClockThatRanAheadLeaveTheHour) {
    testutil::TempDir dir;
    History h(dir.Path());
    auto ahead = sys(90), right = sys(10);
    const core::Time wrong = local("2024-05-31", hms(12, 0, 0));
    h.Add(wrong, &ahead, {});
    h.Add(wrong + 30s, &ahead, {});
    // The first step goes back an hour, then the samples run on in order until they reach the two
    // wrong ones at 12:00:00 and 12:00:30 again. If those were still held, a step mixing one of
    // each would show 50 instead of 10.
    for (core::Time at = wrong - 1h; at <= wrong + 30s; at += 30s) h.Add(at, &right, {});
    auto r = h.Query("1h", wrong + 45s);
    ASSERT_TRUE(r);
    // Without this the loop below would pass on an empty result.
    ASSERT_FALSE(r->Points.empty());
    for (const auto& p : r->Points) EXPECT_DOUBLE_EQ(p.CPU, 10) << p.T;
}

TEST(History, AWriteRemovesDayFilesOlderThanThirtyOneDays) {
    testutil::TempDir dir;
    for (const char* name :
         {"2024-04-29.jsonl", "2024-04-30.jsonl", "2024-05-01.jsonl", "2024-05-30.jsonl",
          "notes.txt", "2024-13-01.jsonl", "2024-4-30.jsonl"}) {
        // These files are all created just now, so the age that decides their removal has to come
        // from the name.
        dir.WriteFile(name, "");
    }
    History h(dir.Path());
    h.Add(local("2024-05-31", hms(10, 0, 0)), nullptr, {});
    h.Flush();
    EXPECT_FALSE(exists(dir, "2024-04-29.jsonl"));
    EXPECT_FALSE(exists(dir, "2024-04-30.jsonl"));
    // With a sample on 31 May, 30 April goes and 1 May is the oldest day kept. Month 13 and a
    // one-digit month do not make a day file's name, so those two are left alone like the notes.
    for (const char* kept : {"2024-05-01.jsonl", "2024-05-30.jsonl", "2024-05-31.jsonl",
                             "notes.txt", "2024-13-01.jsonl", "2024-4-30.jsonl"}) {
        EXPECT_TRUE(exists(dir, kept)) << kept;
    }
}

TEST(History, ReadingADayStopsAtALineOverFourMebibytes) {
    testutil::TempDir dir;
    // Valid JSON, so that its length is the one thing wrong with it: the padding alone is four
    // mebibytes and the text around it takes the line over the limit.
    std::string big = R"({"t":2,"n":1,"cpu":0,"pad":")" + std::string(4 * 1024 * 1024, 'x') + "\"}";
    auto path = dir.WriteFile("d.jsonl", std::string(R"({"t":1,"n":1})") + "\n" + "not json\n" +
                                             R"({"t":"x"})" + "\n" + big + "\n" +
                                             R"({"t":3,"n":1})" + "\n");
    auto got = readDay(path);
    // The record with t 3 stands after the long line and is not returned, while the one read
    // before it is kept. A missing file, below, gives an empty list rather than an error.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].T, 1);
    EXPECT_TRUE(readDay(dir.Join("missing.jsonl")).empty());
    // A last line without its line feed still counts.
    auto open = dir.WriteFile("e.jsonl", R"({"t":1,"n":1})"
                                         "\n"
                                         R"({"t":2,"n":1})");
    EXPECT_EQ(readDay(open).size(), 2u);
}
