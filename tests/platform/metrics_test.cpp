/*
 * Checks the system figures: listening ports, performance counters, battery state, idle time, the
 * Windows version text and the package name. The rules that interpret raw Windows answers are
 * called directly with hand-made input, including malformed tables and failed readings. Sample,
 * ListeningPorts and PackageFullName are run both against the live system and through a Seam that
 * dictates the answers. Live checks stay within loose bounds because Wine and Windows report
 * different things. The seam is shared state, cleared by ScopedSeam, and the values its lambdas
 * refer to must outlive it.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/timeutil.h"
#include "platform/metrics.h"
#include "platform/package.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace platform;

namespace {

// Installs a seam for the life of the object.
struct ScopedSeam {
    explicit ScopedSeam(std::shared_ptr<Seam> s) { SetSeamForTests(std::move(s)); }
    // Leaves no seam installed, whatever was there before, so these objects must follow one
    // another and not overlap.
    ~ScopedSeam() { SetSeamForTests(nullptr); }
};

// Copies the value in the machine's own byte order and does not check bounds: the caller must have
// sized the buffer to at least at + 4 bytes.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

// An owner-pid listener table as Windows fills it.
std::vector<uint8_t> table4(const std::vector<std::array<uint8_t, 4>>& addrs,
                            const std::vector<int>& ports, const std::vector<uint32_t>& pids) {
    // A 4-byte row count is followed by rows of 24 bytes: state at 0, local address at 4, port at
    // 8 and process ID at 20. The remote address and port stay zero. The three lists must have the
    // same length, because the loop runs over the addresses and indexes the other two.
    std::vector<uint8_t> b(4 + 24 * addrs.size());
    put32(b, 0, static_cast<uint32_t>(addrs.size()));
    for (size_t i = 0; i < addrs.size(); ++i) {
        uint8_t* r = b.data() + 4 + 24 * i;
        put32(b, 4 + 24 * i, 2);  // state: listening
        std::memcpy(r + 4, addrs[i].data(), 4);
        // The port is stored with its high byte first, unlike the other numbers: 5173 is 0x1435,
        // so the bytes are 0x14 and 0x35.
        r[8] = static_cast<uint8_t>(ports[i] >> 8);
        r[9] = static_cast<uint8_t>(ports[i] & 0xFF);
        r[10] = 0xAB;  // the upper half of the port field is not the port
        put32(b, 4 + 24 * i + 20, pids[i]);
    }
    return b;
}

}  // namespace

TEST(TcpTable, ReadsIPv4RowsInNetworkOrder) {
    auto b = table4({{127, 0, 0, 1}, {0, 0, 0, 0}, {192, 168, 1, 10}}, {80, 5173, 65535},
                    {4, 1234, 0xFFFFFFF0});
    auto got = parseTcpTable(b, false);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Addr, "127.0.0.1");
    EXPECT_EQ(got[0].Port, 80);
    EXPECT_EQ(got[0].PID, 4u);
    EXPECT_FALSE(got[0].IPv6);
    EXPECT_EQ(got[1].Addr, "0.0.0.0");
    EXPECT_EQ(got[1].Port, 5173);
    EXPECT_EQ(got[2].Addr, "192.168.1.10");
    EXPECT_EQ(got[2].Port, 65535);
    // The top bit is set, so this fails if the process ID passes through a signed number on its
    // way.
    EXPECT_EQ(got[2].PID, 0xFFFFFFF0u);
    // An IPv4 row has no "ipv6" key at all. The IPv6 test below expects the key with the value
    // true.
    EXPECT_EQ(core::EncodeJson(ToJson(got[0])), R"({"addr":"127.0.0.1","port":80,"pid":4})");
}

TEST(TcpTable, RowsPastTheBufferAndShortBuffersAreLeftOut) {
    auto b = table4({{127, 0, 0, 1}, {10, 0, 0, 1}}, {1, 2}, {1, 2});
    put32(b, 0, 1000);  // the count claims far more rows than the buffer holds
    EXPECT_EQ(parseTcpTable(b, false).size(), 2u);
    // Two rows need 4 + 2 * 24 = 52 bytes. With 51 left the second row is incomplete and must be
    // dropped whole, while the first is still read.
    b.pop_back();
    EXPECT_EQ(parseTcpTable(b, false).size(), 1u);
    // Two bytes cannot even hold the row count, so the answer is an empty list.
    EXPECT_TRUE(parseTcpTable(std::vector<uint8_t>{1, 0}, false).empty());
    EXPECT_TRUE(parseTcpTable(std::vector<uint8_t>(4 + 55, 0), true).empty());
}

TEST(TcpTable, ReadsIPv6RowsAndTheirAddressForms) {
    // Two addresses have a short form, "::" and "::1". The others are written as eight groups in
    // hex without leading zeros, and runs of zero groups are not shortened: the bytes 0x0d 0xb8
    // become "db8", and 0x01 0x00 become "100".
    struct Case {
        std::array<uint8_t, 16> addr;
        const char* want;
    } cases[] = {
        {{}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x1c, 0x2b, 0x3d, 0x4e, 0x5f, 0x60, 0x71, 0x82},
         "fe80:0:0:0:1c2b:3d4e:5f60:7182"},
        // One byte short of the loopback forms is written out whole.
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, "0:0:0:0:0:0:0:2"},
        {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "100:0:0:0:0:0:0:1"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "2001:db8:0:0:0:0:0:0"},
    };
    // IPv6 rows take 56 bytes: address at 0, scope at 16, port at 20 and process ID at 52. The
    // process IDs count up from 100, so a row read from the wrong place is noticed.
    std::vector<uint8_t> b(4 + 56 * std::size(cases));
    put32(b, 0, static_cast<uint32_t>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        uint8_t* r = b.data() + 4 + 56 * i;
        std::memcpy(r, cases[i].addr.data(), 16);
        put32(b, 4 + 56 * i + 16, 7);  // scope id: not shown
        r[20] = 0x1F;
        r[21] = 0x90;  // 8080
        put32(b, 4 + 56 * i + 52, 100 + static_cast<uint32_t>(i));
    }
    auto got = parseTcpTable(b, true);
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Addr, cases[i].want);
        EXPECT_EQ(got[i].Port, 8080);
        EXPECT_EQ(got[i].PID, 100 + i);
        EXPECT_TRUE(got[i].IPv6);
    }
    EXPECT_EQ(core::EncodeJson(ToJson(got[0])),
              R"({"addr":"::","port":8080,"pid":100,"ipv6":true})");
}

TEST(ListeningPorts, FindsTheHelpersLoopbackPortWithTheOwnerWineCannotTell) {
    testutil::TempDir dir;
    testutil::Helper helper(dir, "listener.exe");
    ASSERT_TRUE(helper.Ok());
    // Other programs on the machine may be listening too, so the list is narrowed to the helper's
    // port on the loopback address before the entries are counted.
    auto mine = [&](const std::vector<Listener>& all) {
        std::vector<Listener> out;
        for (const auto& l : all) {
            if (l.Port == helper.Port && l.Addr == "127.0.0.1") out.push_back(l);
        }
        return out;
    };
    auto plain = mine(ListeningPorts());
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_FALSE(plain[0].IPv6);
    // Wine reports no owner; on Windows it is the helper.
    EXPECT_TRUE(plain[0].PID == 0 || plain[0].PID == helper.Pid) << plain[0].PID;

    auto seam = std::make_shared<Seam>();
    // Is given the owner that the system reported and returns the one to use. Passing the reported
    // value back leaves all other listeners unchanged.
    seam->port_owner = [&](std::string_view addr, int port,
                           uint32_t reported) -> std::optional<uint32_t> {
        if (addr == "127.0.0.1" && port == helper.Port) return helper.Pid;
        return reported;
    };
    ScopedSeam scoped(seam);
    auto owned = mine(ListeningPorts());
    ASSERT_EQ(owned.size(), 1u);
    EXPECT_EQ(owned[0].PID, helper.Pid);
}

// A reading counts when its status is 0 or 1, and any other status in the table makes it 0
// whatever its value. NaN, negative values and values below 0.000000001 also read as 0, with that
// bound itself kept. In the sum, 100 and 50 count and the other two are left out, which gives 150.
TEST(Counters, OnlyValidReadingsCount) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        CounterValue v;
        double want;
    } cases[] = {
        {{0, 12.5}, 12.5}, {{1, 3}, 3},
        {{2, 50}, 0},      {{0xC0000BC6, 50}, 0},
        {{0, nan}, 0},     {{0, 0.0000000005}, 0},
        {{0, -4}, 0},      {{0, 0.000000001}, 0.000000001},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(counterDouble(c.v), c.want) << c.v.Status << " " << c.v.Value;
    }
    EXPECT_EQ(counterSum({{0, 100}, {1, 50}, {2, 1000}, {0xC0000BC6, 7}}), 150);
    EXPECT_EQ(counterSum({}), 0);
}

TEST(Sample, UnderWineOnlyTheProcessorCounterAnswers) {
    // Brought down to milliseconds, the unit of Metrics::Time. The comparisons allow equality
    // because the sample may fall in the same millisecond.
    auto before = core::UnixNanos(core::SystemClock().Now()) / 1000000;
    Metrics m = Sample();
    // Rates such as processor load need two readings to compare, so the processor and traffic
    // checks use the second sample.
    Metrics m2 = Sample();
    EXPECT_GE(m2.CPU, 0);
    EXPECT_LE(m2.CPU, 100);
    EXPECT_GT(m.MemTotal, 0u);
    EXPECT_GT(m.MemUsed, 0u);
    EXPECT_LE(m.MemUsed, m.MemTotal);
    // Wine has no disk or network counters: they read 0, never an error.
    EXPECT_EQ(m2.DiskRead + m2.DiskWrite + m2.NetDown + m2.NetUp, 0);
    EXPECT_GT(m.UptimeSec, 0);
    EXPECT_GE(m.Time, before);
    EXPECT_LE(m.Time, core::UnixNanos(core::SystemClock().Now()) / 1000000);
    auto keys = core::Json::array();
    core::Json j = ToJson(m);
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The order of the keys is checked as well, so the JSON object must keep the order in which
    // ToJson adds them.
    EXPECT_EQ(
        keys.dump(),
        R"(["time","cpu","memTotal","memUsed","diskRead","diskWrite","netDown","netUp","battery","charging","uptimeSec"])");
}

TEST(Sample, ThroughTheSeamFallsBackCapsAndSumsInstances) {
    const std::string utility = "\\Processor Information(_Total)\\% Processor Utility";
    const std::string time = "\\Processor(_Total)\\% Processor Time";
    // The set names the counters that exist, and the map holds their readings, one for each
    // instance. In the second row the received bytes are 1000 + 24 = 1024, because the instance
    // with status 3 is skipped, and the sent bytes are 10 + 20 = 30. The disk write reading has
    // status 2 and so becomes 0.
    struct Case {
        std::set<std::string> present;
        std::map<std::string, std::vector<CounterValue>> values;
        double cpu, read, write, down, up;
    } cases[] = {
        // Turbo above 100 % is shown as 100.
        {{utility, time}, {{utility, {{0, 112}}}, {time, {{0, 40}}}}, 100, 0, 0, 0, 0},
        // Without the Processor Information object the older counter answers.
        {{time, "\\PhysicalDisk(_Total)\\Disk Read Bytes/sec",
          "\\PhysicalDisk(_Total)\\Disk Write Bytes/sec",
          "\\Network Interface(*)\\Bytes Received/sec", "\\Network Interface(*)\\Bytes Sent/sec"},
         {{time, {{0, 37.5}}},
          {"\\PhysicalDisk(_Total)\\Disk Read Bytes/sec", {{1, 4096}}},
          {"\\PhysicalDisk(_Total)\\Disk Write Bytes/sec", {{2, 999}}},
          {"\\Network Interface(*)\\Bytes Received/sec", {{0, 1000}, {0, 24}, {3, 5000}}},
          {"\\Network Interface(*)\\Bytes Sent/sec", {{1, 10}, {0, 20}}}},
         37.5,
         4096,
         0,
         1024,
         30},
        // No counter at all: every rate 0.
        {{}, {}, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto seam = std::make_shared<Seam>();
        // New for each row, so the check below that it is not empty also shows that a newly
        // installed seam makes Sample look for its counters again.
        std::vector<std::string> asked;
        seam->counter_exists = [&](std::string_view path) -> std::optional<bool> {
            asked.emplace_back(path);
            return c.present.contains(std::string(path));
        };
        seam->counter_values = [&](std::string_view path) {
            auto it = c.values.find(std::string(path));
            return it == c.values.end() ? std::vector<CounterValue>{} : it->second;
        };
        ScopedSeam scoped(seam);
        Metrics m = Sample();
        EXPECT_EQ(m.CPU, c.cpu);
        EXPECT_EQ(m.DiskRead, c.read);
        EXPECT_EQ(m.DiskWrite, c.write);
        EXPECT_EQ(m.NetDown, c.down);
        EXPECT_EQ(m.NetUp, c.up);
        ASSERT_FALSE(asked.empty());
        // The newer utility counter is looked for first. In the second row it is missing, and the
        // processor figure then comes from the older one.
        EXPECT_EQ(asked[0], utility);
        // The counters are added once, when the query opens.
        size_t added = asked.size();
        (void)Sample();
        // A second sample under the same seam must ask about no further counters, so it works with
        // the set that the first one found.
        EXPECT_EQ(asked.size(), added);
    }
}

// The fields are the mains line, the battery flags, the charge in percent and whether the call
// succeeded. Charging means a battery with mains power, not the flag with value 8: the second row
// charges without that flag, and the fifth has it but is unplugged. A charge of 255 is unknown and
// becomes -1, while a failed call or unreported status gives -1 and false for both questions.
TEST(Power, BatteryChargeAndMains) {
    struct Case {
        PowerStatus p;
        int battery;
        bool charging, onBattery;
    } cases[] = {
        {{1, 128, 255, true}, -1, false, false},   // a desktop: no system battery
        {{1, 1, 80, true}, 80, true, false},       // a laptop on mains at 80 %
        {{0, 1, 80, true}, 80, false, true},       // unplugged
        {{255, 255, 50, true}, -1, false, false},  // status not reported
        {{0, 8, 255, true}, -1, false, true},      // a battery whose charge is unknown
        {{1, 8, 100, true}, 100, true, false},
        {{0, 1, 80, false}, -1, false, false},  // the call failed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(batteryPercent(c.p), c.battery) << int(c.p.ACLine) << "/" << int(c.p.Flag);
        EXPECT_EQ(batteryCharging(c.p), c.charging) << int(c.p.ACLine) << "/" << int(c.p.Flag);
        EXPECT_EQ(onBattery(c.p), c.onBattery) << int(c.p.ACLine) << "/" << int(c.p.Flag);
    }
    auto seam = std::make_shared<Seam>();
    seam->power_status = [] { return std::optional<PowerStatus>(PowerStatus{0, 1, 42, true}); };
    ScopedSeam scoped(seam);
    Metrics m = Sample();
    EXPECT_EQ(m.Battery, 42);
    EXPECT_FALSE(m.Charging);
    EXPECT_TRUE(OnBattery());
}

TEST(IdleSeconds, CountsAcrossTheTickWrap) {
    // The first argument is the current tick in 64 bits, the second the tick of the last input in
    // 32. Parts of a second are dropped, so 999 ms is 0.
    EXPECT_EQ(idleSecondsFrom(10'000, 4'000), 6);
    EXPECT_EQ(idleSecondsFrom(10'999, 10'000), 0);
    // 49.7 days after start the low 32 bits of the tick start again at 0.
    EXPECT_EQ(idleSecondsFrom((uint64_t{1} << 32) + 3'000, 0xFFFFFFFFu - 1'999), 5);
    EXPECT_GE(IdleSeconds(), 0);
}

// Build 22000 is where the name changes to Windows 11, so 21999 is still Windows 10. Text that is
// not a number, or no build at all, also falls back to 10. An empty edition or display version is
// left out together with its space, and an empty build drops the build part along with its
// revision.
TEST(OSVersion, NamesTheEditionDisplayVersionAndBuild) {
    struct Case {
        const char *build, *display, *edition;
        uint32_t ubr;
        const char* want;
    } cases[] = {
        {"22631", "23H2", "Professional", 2861, "Windows 11 Professional 23H2, build 22631.2861"},
        {"19045", "", "Core", 0, "Windows 10 Core, build 19045.0"},
        {"21999", "21H2", "", 5, "Windows 10 21H2, build 21999.5"},
        {"22000", "", "", 1, "Windows 11, build 22000.1"},
        {"", "22H2", "Professional", 3, "Windows 10 Professional 22H2"},
        {"preview", "", "", 0, "Windows 10, build preview.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(osVersionText(c.build, c.display, c.edition, c.ubr), c.want);
    }
    // This prefix fits both "Windows 10" and "Windows 11", so the live check does not depend on
    // the machine.
    EXPECT_TRUE(OSVersion().starts_with("Windows 1"));
}

// Windows says which package the process runs in; a process run from a
// plain folder, as every process under Wine, has none.
TEST(PackageFullName, AsWindowsAnswers) {
    EXPECT_EQ(PackageFullName(), "");
    // The name counts when the result is 0 and is ignored otherwise: with result 122 the seam
    // supplies part of a name, and the answer must still be empty.
    struct Case {
        long result;
        const char* name;
        const char* want;
    } cases[] = {
        {0, "Velmarind_2.1.0.0_x64__8wekyb3d8bbwe", "Velmarind_2.1.0.0_x64__8wekyb3d8bbwe"},
        {15700, "", ""},           // APPMODEL_ERROR_NO_PACKAGE
        {122, "Velmarind_2", ""},  // ERROR_INSUFFICIENT_BUFFER: the name did not fit
    };
    for (const auto& c : cases) {
        auto seam = std::make_shared<Seam>();
        seam->current_package = [&c] {
            return std::optional<Seam::PackageNameFact>({c.result, c.name});
        };
        ScopedSeam scoped(seam);
        EXPECT_EQ(PackageFullName(), c.want) << c.result;
    }
}
