/*
 * Checks how the probe's JSON becomes a Health record, how that record becomes the reply's JSON,
 * and how long a HealthProbe keeps a record before it runs again. The parsing tests hand text
 * straight to readProbe. The caching tests go through Read with a scripted runner and a clock
 * moved by hand, and count the runs to see whether a call was served from the cache. The last test
 * replaces the scripted runner with a real child process reached through the platform seam.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "activity/health.h"
#include "core/context.h"
#include "core/timeutil.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace activity;
using namespace std::chrono_literals;

namespace {

// A probe over a scripted PowerShell, clock and metrics.
struct Probe {
    core::Time t = core::FromUnixSeconds(1'700'000'000);
    std::string out;
    std::optional<core::Error> err;
    int runs = 0;
    std::chrono::nanoseconds timeout{0};
    HealthProbe p;

    // The callbacks capture this, so they read t, out and err as they stand at the moment of the
    // call. A test can therefore change a field between two reads, but a Probe must not be copied
    // or moved, because the callbacks would still point at the old object.
    Probe() {
        p.now = [this] { return t; };
        p.isAdmin = [] { return false; };
        p.metrics = [] {
            platform::Metrics m;
            m.Battery = 77;
            m.Charging = true;
            return m;
        };
        p.run = [this](const core::Context&, std::chrono::nanoseconds limit, std::string_view) {
            runs++;
            timeout = limit;
            return platform::PSResult{out, err};
        };
    }
};

// Uses EXPECT because ASSERT can't be used in a function that returns a value. On a refusal the
// caller still gets h, so its own checks run on as well.
Health read(std::string_view out) {
    Health h;
    EXPECT_TRUE(readProbe(out, h)) << out;
    return h;
}

}  // namespace

TEST(Health, ThermalZonesKeepOnlyPlausibleReadingsUnderReadableNames) {
    // The limits of -50 and 150 degrees are themselves refused: -49.9 and 149.9 stay, while CPU at
    // -50 and GPU at 150 go. In the raw string the doubled backslash is a JSON escape for a single
    // one.
    Health h = read(R"({"thermal":[{"name":"\\_TZ.THRM","c":-49.9},{"name":"\\_TZ.","c":149.9},
        {"name":"","c":40},{"name":"CPU","c":-50},{"name":"GPU","c":150},{"name":"_TZ.TZ01","c":55.5}],
        "disks":[],"bt":[]})");
    ASSERT_EQ(h.Thermal.size(), 4u);
    EXPECT_EQ(h.Thermal[0].Name, "Thermal zone THRM");
    EXPECT_DOUBLE_EQ(h.Thermal[0].Celsius, -49.9);
    EXPECT_EQ(h.Thermal[1].Name, "Thermal zone");
    EXPECT_DOUBLE_EQ(h.Thermal[1].Celsius, 149.9);
    // This is the entry with the empty name. It gets the same plain label as a name with nothing
    // after its prefix, and since the two refused readings leave no holes, TZ01 follows at index
    // 3.
    EXPECT_EQ(h.Thermal[2].Name, "Thermal zone");
    EXPECT_EQ(h.Thermal[3].Name, "Thermal zone TZ01");
}

TEST(Health, BatteryCapacityNeedsADesignedCapacity) {
    // Health is full * 100 / design, cut to a whole number and held at 100: 41000 of 50000 gives
    // 82, 52000 of 50000 would be 104 and gives 100, and 2 of 3 gives 66. With a design of zero or
    // none, the full charge is dropped too, yet the cycles stay.
    struct Case {
        const char* json;
        int64_t design, full, health, cycles;
    } cases[] = {
        {R"({"design":50000,"full":41000,"cycles":312})", 50000, 41000, 82, 312},
        {R"({"design":50000,"full":52000})", 50000, 52000, 100, 0},
        {R"({"design":0,"full":41000,"cycles":5})", 0, 0, 0, 5},
        {R"({"full":41000})", 0, 0, 0, 0},
        {R"({"design":3,"full":2})", 3, 2, 66, 0},
        {R"({"design":null,"full":null,"cycles":null})", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Health h = read(c.json);
        EXPECT_EQ(h.DesignMWh, c.design) << c.json;
        EXPECT_EQ(h.FullMWh, c.full) << c.json;
        EXPECT_EQ(h.BatteryHealth, c.health) << c.json;
        EXPECT_EQ(h.Cycles, c.cycles) << c.json;
    }
}

TEST(Health, DiskCountersTellAbsentFromZero) {
    Health h = read(R"({"thermal":[],"disks":[
        {"name":"Samsung SSD 980","media":"SSD","bus":"NVMe","health":"Healthy","size":1000204886016,
         "serial":"S64DNF0R123","index":"1","temp":0,"wear":0,"hours":0,"rerr":0},
        {"name":"WDC","media":"HDD","bus":"SATA","health":"Warning","size":2000398934016,
         "temp":41,"hours":20512,"wear":null}],
        "bt":[{"name":"Headphones","pct":80}]})");
    // Read would stamp the record, but this test calls readProbe directly, so it sets the time
    // itself.
    h.Checked = core::FromUnixSeconds(1'700'000'000);
    // Serial and number tell disks apart inside; the reply does not carry them.
    EXPECT_EQ(h.Disks[0].Serial, "S64DNF0R123");
    EXPECT_EQ(h.Disks[0].Index, "1");
    EXPECT_EQ(h.Disks[1].Serial, "");
    core::Json j = ToJson(h);
    // Comparing the dumped text fixes the order of the keys as well as their values. A temperature
    // or hour count of 0 is left out as not reported, while a wear or read error count of 0 is a
    // real reading and stays. For the second disk the null wear and the missing rerr are both left
    // out.
    EXPECT_EQ(
        j["disks"][0].dump(),
        R"({"name":"Samsung SSD 980","media":"SSD","bus":"NVMe","health":"Healthy","size":1000204886016,"wear":0,"readErrors":0})");
    EXPECT_EQ(
        j["disks"][1].dump(),
        R"({"name":"WDC","media":"HDD","bus":"SATA","health":"Warning","size":2000398934016,"temp":41,"hours":20512})");
    EXPECT_EQ(j["devices"].dump(), R"([{"name":"Headphones","pct":80}])");
    // An empty list is written as null rather than as an empty array, whereas a missing design
    // capacity and an empty note leave out their keys altogether.
    EXPECT_TRUE(j["thermal"].is_null());
    EXPECT_FALSE(j.contains("designMWh"));
    EXPECT_FALSE(j.contains("note"));
}

TEST(Health, OutputThatIsNotTheProbesObjectIsRefused) {
    // The last two are valid JSON objects with a wrong type inside: disks as an object instead of
    // a list, and a temperature as text. One wrong type is enough to refuse the whole output.
    for (const char* bad : {"", "WARNING: something", "[1,2]", R"({"disks":{"name":"x"}})",
                            R"({"thermal":[{"name":"a","c":"hot"}]})"}) {
        Health h;
        EXPECT_FALSE(readProbe(bad, h)) << bad;
    }
}

TEST(Health, OneProbeServesCallersForAMinuteUnlessForced) {
    Probe pr;
    pr.out = R"({"thermal":[{"name":"\\_TZ.CPU","c":61}],"disks":[],"bt":[]})";
    Health first = pr.p.Read(core::Context::Background(), false);
    EXPECT_EQ(pr.runs, 1);
    EXPECT_EQ(pr.timeout, 45s);
    EXPECT_EQ(first.BatteryPercent, 77);
    EXPECT_TRUE(first.Charging);
    EXPECT_FALSE(first.Admin);
    EXPECT_EQ(first.Checked, pr.t);
    // The script's answer changes here too, so a second run would show as an empty thermal list
    // and not just in the count.
    pr.t += 59s;
    pr.out = R"({"thermal":[],"disks":[],"bt":[]})";
    Health again = pr.p.Read(core::Context::Background(), false);
    EXPECT_EQ(pr.runs, 1);
    EXPECT_EQ(again.Thermal.size(), 1u);
    Health forced = pr.p.Read(core::Context::Background(), true);
    EXPECT_EQ(pr.runs, 2);
    EXPECT_TRUE(forced.Thermal.empty());
    // The forced probe refreshed the cache.
    EXPECT_TRUE(pr.p.Read(core::Context::Background(), false).Thermal.empty());
    EXPECT_EQ(pr.runs, 2);
    // The minute counts from the forced probe. At an age of 59 seconds the first record was still
    // served; at exactly 60 this one is stale.
    pr.t += 60s;
    (void)pr.p.Read(core::Context::Background(), false);
    EXPECT_EQ(pr.runs, 3);
}

TEST(Health, AFailedProbeIsCachedWithItsNote) {
    Probe pr;
    pr.err = core::Error::New("PowerShell did not answer within 45s");
    Health h = pr.p.Read(core::Context::Background(), false);
    EXPECT_EQ(h.Note, "Windows didn't answer in time: PowerShell did not answer within 45s");
    EXPECT_EQ(h.BatteryPercent, 77);
    EXPECT_TRUE(h.Disks.empty());
    // The probe would succeed now, but the failure is only 30 seconds old, so it is served again
    // with its note. Forcing is what gets past it.
    pr.t += 30s;
    pr.err.reset();
    pr.out = R"({"disks":[{"name":"d","media":"SSD","bus":"NVMe","health":"Healthy","size":1}]})";
    EXPECT_EQ(pr.p.Read(core::Context::Background(), false).Note, h.Note);
    EXPECT_EQ(pr.runs, 1);
    Health read = pr.p.Read(core::Context::Background(), true);
    EXPECT_EQ(read.Disks.size(), 1u);
    EXPECT_TRUE(read.Parsed);
    EXPECT_FALSE(h.Parsed);

    // Output that is not JSON: the reduced record without a note, marked as
    // not read, so that no caller takes its empty disk list for the PC's.
    pr.out = "Get-PhysicalDisk : not recognised";
    Health garbled = pr.p.Read(core::Context::Background(), true);
    EXPECT_EQ(garbled.Note, "");
    EXPECT_TRUE(garbled.Disks.empty());
    EXPECT_FALSE(garbled.Parsed);
    EXPECT_EQ(garbled.BatteryPercent, 77);
}

TEST(Health, ARecordDatedAheadOfTheClockIsStale) {
    Probe pr;
    pr.out = R"({"thermal":[],"disks":[],"bt":[]})";
    (void)pr.p.Read(core::Context::Background(), false);
    // The kept record is now ten minutes in the future, an age of minus ten minutes. A plain test
    // for less than a minute would serve it until the clock caught up, so a negative age has to
    // count as stale.
    pr.t -= 10min;  // the clock is set back
    (void)pr.p.Read(core::Context::Background(), false);
    EXPECT_EQ(pr.runs, 2);
    pr.t += 59s;
    (void)pr.p.Read(core::Context::Background(), false);
    EXPECT_EQ(pr.runs, 2);
}

// A caller that went cut its probe short: that says nothing of Windows, so
// the next caller probes again rather than being served the failure.
TEST(Health, AProbeItsCallerCutShortIsNotKept) {
    Probe pr;
    pr.err = core::Error::New("cancelled");
    // The scripted runner ignores its context, so the error is set by hand to go with a context
    // that is cancelled before the call. In the test of a failed probe, the same kind of error
    // under a live context is kept.
    auto [gone, cancel] = core::WithCancel(core::Context::Background());
    cancel();
    EXPECT_EQ(pr.p.Read(gone, false).Note, "Windows didn't answer in time: cancelled");
    pr.err.reset();
    pr.out =
        R"({"thermal":[],"disks":[{"name":"d","media":"SSD","bus":"NVMe","health":"Healthy","size":1}],"bt":[]})";
    EXPECT_EQ(pr.p.Read(core::Context::Background(), false).Disks.size(), 1u);
    EXPECT_EQ(pr.runs, 2);
}

TEST(Health, ThroughWindowsPowerShellAndAnExpiredCaller) {
    testutil::TempDir dir;
    auto ps = testutil::FakeProgram(dir.Path(), "powershell.exe",
                                    "out "
                                    "{\"thermal\":[],\"design\":50000,\"full\":45000,\"cycles\":9,"
                                    "\"disks\":[],\"bt\":[]}\\r\\n\n");
    // The seam is global to the process and has to be reset at the end, or later tests would run
    // this fake program. The checks in between are EXPECT, which do not leave the test early.
    auto seam = std::make_shared<platform::Seam>();
    seam->powershell_exe = [ps] { return std::optional<std::string>(ps); };
    platform::SetSeamForTests(seam);
    HealthProbe probe;
    Health h = probe.Read(core::Context::Background(), true);
    EXPECT_EQ(h.Note, "");
    EXPECT_EQ(h.BatteryHealth, 90);
    EXPECT_EQ(h.Cycles, 9);

    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    cancel();
    // Forced, because the good record from the call above is still fresh and would otherwise be
    // served without looking at the context.
    Health late = probe.Read(ctx, true);
    EXPECT_THAT(late.Note, testing::StartsWith("Windows didn't answer in time: "));
    EXPECT_GT(late.Note.size(), std::string("Windows didn't answer in time: ").size());
    platform::SetSeamForTests(nullptr);
}
