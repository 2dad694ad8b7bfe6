/*
 * Collects the health record of the PC from a PowerShell script and a few direct calls, and writes
 * it as JSON. HealthProbe::Read fills in the fields that need no script, runs the script, and lets
 * readProbe decode its output into the ps structs and copy the plausible values over. The finished
 * record is kept under mu_ for later callers. The member names in the script and in the FromJson
 * functions must agree, since nothing else ties the two together.
 */
#include "activity/health.h"

#include <algorithm>

#include "platform/admin.h"

namespace activity {

// The script's Bluetooth entries are read straight into this public type, so its two member names
// are used both for reading and for writing.
core::Status FromJson(const core::Json& j, Device& d) {
    if (!j.is_object()) return core::Fail("expected an object");
    if (auto st = core::ReadMember(j, "name", d.Name); !st) return st;
    return core::ReadMember(j, "pct", d.Percent);
}

namespace {

using namespace std::chrono_literals;

constexpr auto kReuseFor = 60s;
constexpr auto kProbeTimeout = 45s;

// Errors of Windows are silenced, so a query that fails gives nothing and
// the rest still runs. Thermal zones report kelvin.
constexpr std::string_view kScript = R"ps($ErrorActionPreference = 'SilentlyContinue'
$thermal = @(Get-CimInstance -ClassName Win32_PerfFormattedData_Counters_ThermalZoneInformation | ForEach-Object {
  [pscustomobject]@{ name = [string]$_.Name; c = [math]::Round(([double]$_.Temperature) - 273.15, 1, [MidpointRounding]::ToEven) } })
$design = (Get-CimInstance -Namespace root/wmi -ClassName BatteryStaticData | Select-Object -First 1).DesignedCapacity
$full = (Get-CimInstance -Namespace root/wmi -ClassName BatteryFullChargedCapacity | Select-Object -First 1).FullChargedCapacity
$cycles = (Get-CimInstance -Namespace root/wmi -ClassName BatteryCycleCount | Select-Object -First 1).CycleCount
$disks = @(Get-PhysicalDisk | ForEach-Object {
  $r = $_ | Get-StorageReliabilityCounter
  [pscustomobject]@{ name = [string]$_.FriendlyName; media = [string]$_.MediaType; bus = [string]$_.BusType;
    health = [string]$_.HealthStatus; size = [int64]$_.Size; serial = ([string]$_.SerialNumber).Trim();
    index = [string]$_.DeviceId; temp = $r.Temperature; wear = $r.Wear;
    hours = $r.PowerOnHours; rerr = $r.ReadErrorsUncorrected } })
$bt = @(Get-PnpDevice -PresentOnly | Where-Object { $_.Class -eq 'Bluetooth' -or $_.InstanceId -like 'BTHENUM*' -or $_.InstanceId -like 'BTHLE*' } | ForEach-Object {
  $p = Get-PnpDeviceProperty -InstanceId $_.InstanceId -KeyName '{104EA319-6EE2-4701-BD47-8DDBF425BBE5} 2'
  if ($p -and $null -ne $p.Data -and "$($p.Data)" -ne '') { [pscustomobject]@{ name = [string]$_.FriendlyName; pct = [int]$p.Data } } })
ConvertTo-Json -Compress -Depth 4 -InputObject ([pscustomobject]@{ thermal = $thermal; design = $design; full = $full; cycles = $cycles; disks = $disks; bt = $bt })
)ps";

// The script has already turned kelvin into Celsius, so c needs no further conversion.
struct psThermal {
    std::string name;
    double c = 0;
};
core::Status FromJson(const core::Json& j, psThermal& t) {
    if (!j.is_object()) return core::Fail("expected an object");
    if (auto st = core::ReadMember(j, "name", t.name); !st) return st;
    return core::ReadMember(j, "c", t.c);
}

struct psDisk {
    std::string name, media, bus, health, serial, index;
    int64_t size = 0;
    // The script passes these on without a cast, so a counter that was not read arrives as null;
    // optional keeps that apart from a real 0.
    std::optional<int64_t> temp, wear, hours, rerr;
};
core::Status FromJson(const core::Json& j, psDisk& d) {
    if (!j.is_object()) return core::Fail("expected an object");
    for (auto [name, field] : {std::pair{"name", &d.name},
                               {"media", &d.media},
                               {"bus", &d.bus},
                               {"health", &d.health},
                               {"serial", &d.serial},
                               {"index", &d.index}}) {
        if (auto st = core::ReadMember(j, name, *field); !st) return st;
    }
    for (auto [name, field] :
         {std::pair{"temp", &d.temp}, {"wear", &d.wear}, {"hours", &d.hours}, {"rerr", &d.rerr}}) {
        if (auto st = core::ReadMember(j, name, *field); !st) return st;
    }
    return core::ReadMember(j, "size", d.size);
}

// On a PC without a battery the three battery values arrive as null, hence optional. The names
// match the object the script builds in its last line.
struct psHealth {
    std::vector<psThermal> thermal;
    std::optional<int64_t> design, full, cycles;
    std::vector<psDisk> disks;
    std::vector<Device> bt;
};
core::Status FromJson(const core::Json& j, psHealth& h) {
    if (!j.is_object()) return core::Fail("expected an object");
    if (auto st = core::ReadMember(j, "thermal", h.thermal); !st) return st;
    for (auto [name, field] :
         {std::pair{"design", &h.design}, {"full", &h.full}, {"cycles", &h.cycles}}) {
        if (auto st = core::ReadMember(j, name, *field); !st) return st;
    }
    if (auto st = core::ReadMember(j, "disks", h.disks); !st) return st;
    return core::ReadMember(j, "bt", h.bt);
}

// "Thermal zone THRM" for the zone "\_TZ.THRM"; "Thermal zone" alone when
// nothing is left.
std::string zoneName(std::string_view name) {
    // One prefix at most is taken off, with or without the backslash: "_TZ.THRM" gives the same
    // name as "\_TZ.THRM".
    for (std::string_view prefix : {"\\_TZ.", "_TZ."}) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    return name.empty() ? "Thermal zone" : "Thermal zone " + std::string(name);
}

template <class T>
void putOptional(core::Json& j, const char* name, const std::optional<T>& v) {
    // An empty value leaves the member out, so a reader can tell "not reported" from 0.
    if (v) j[name] = *v;
}

}  // namespace

core::Json ToJson(const Thermal& t) {
    return core::Json{{"name", t.Name}, {"c", t.Celsius}};
}

core::Json ToJson(const DiskHealth& d) {
    core::Json j = {{"name", d.Name},
                    {"media", d.Media},
                    {"bus", d.Bus},
                    {"health", d.Health},
                    {"size", d.Size}};
    putOptional(j, "temp", d.TempC);
    putOptional(j, "wear", d.Wear);
    putOptional(j, "hours", d.Hours);
    putOptional(j, "readErrors", d.ReadErrs);
    return j;
}

core::Json ToJson(const Device& d) {
    return core::Json{{"name", d.Name}, {"pct", d.Percent}};
}

core::Json ToJson(const Health& h) {
    core::Json j = core::Json::object();
    core::PutList(j, "thermal", h.Thermal, core::EmptyAs::Null);
    j["batteryPercent"] = h.BatteryPercent;
    j["charging"] = h.Charging;
    // In these four a 0 stands for unknown and is left out, while batteryPercent is written even
    // when it is -1.
    if (h.DesignMWh) j["designMWh"] = h.DesignMWh;
    if (h.FullMWh) j["fullMWh"] = h.FullMWh;
    if (h.Cycles) j["cycles"] = h.Cycles;
    if (h.BatteryHealth) j["batteryHealth"] = h.BatteryHealth;
    core::PutList(j, "disks", h.Disks, core::EmptyAs::Null);
    core::PutList(j, "devices", h.Devices, core::EmptyAs::Array);
    j["admin"] = h.Admin;
    j["checked"] = core::RFC3339(h.Checked);
    if (!h.Note.empty()) j["note"] = h.Note;
    return j;
}

std::string_view healthScript() {
    return kScript;
}

// Adds to the lists of h, so h must come with empty ones. Output that does not decode returns
// before h is touched.
bool readProbe(std::string_view out, Health& h) {
    psHealth ps;
    if (!core::DecodeJson(out, ps)) return false;
    for (const auto& t : ps.thermal) {
        // Drops readings no real zone would give: one that reports 0 kelvin arrives as about -273.
        if (t.c > -50 && t.c < 150) h.Thermal.push_back({zoneName(t.name), t.c});
    }
    // Needs both values, and a design above 0 to divide by. 42350 of 50000 is 84.7 and is cut to
    // 84; a new battery with 51000 of 50000 gives 102 and is held to 100.
    if (ps.design && ps.full && *ps.design > 0) {
        h.DesignMWh = *ps.design;
        h.FullMWh = *ps.full;
        double share = double(*ps.full) / double(*ps.design) * 100;
        h.BatteryHealth = std::min<int64_t>(static_cast<int64_t>(share), 100);
    }
    if (ps.cycles) h.Cycles = *ps.cycles;
    for (const auto& d : ps.disks) {
        DiskHealth dh{d.name, d.media, d.bus, d.health, d.size, d.serial, d.index};
        // Windows reports 0 for a temperature or an hour count it cannot read.
        if (d.temp && *d.temp != 0) dh.TempC = d.temp;
        if (d.hours && *d.hours != 0) dh.Hours = d.hours;
        // Unlike temperature and hours, a 0 here is a valid reading and is kept.
        dh.Wear = d.wear;
        dh.ReadErrs = d.rerr;
        h.Disks.push_back(std::move(dh));
    }
    h.Devices = std::move(ps.bt);
    h.Parsed = true;
    return true;
}

// Sets the real system calls; a test can assign others before it calls Read.
HealthProbe::HealthProbe()
    : now([] { return core::SystemClock().Now(); }),
      run([](const core::Context& ctx, std::chrono::nanoseconds timeout, std::string_view script) {
          return platform::PowerShellCtx(ctx, timeout, script);
      }),
      isAdmin([] { return platform::IsAdmin(); }),
      metrics([] { return platform::Sample(); }) {}

Health HealthProbe::Read(const core::Context& ctx, bool force) {
    {
        // Held only to look at the cache, not while the script runs, so a caller that can use the
        // cached record never waits for a running probe.
        std::lock_guard lock(mu_);
        // A record dated after now is stale: the clock was set back.
        if (!force && cache_ && !core::Elapsed(cache_->Checked, now(), kReuseFor)) return *cache_;
    }
    Health h;
    h.Admin = isAdmin();
    // Taken before the script starts, so its run time counts towards the age: after a probe of 20
    // seconds the record is reused for about 40 more.
    h.Checked = now();
    platform::Metrics m = metrics();
    h.BatteryPercent = m.Battery;
    h.Charging = m.Charging;
    auto probe = run(ctx, kProbeTimeout, kScript);
    // Tells a caller who gave up from a probe that failed by itself; only the first kind is kept
    // out of the cache.
    const bool cutShort = probe.Error && ctx.Done();
    if (probe.Error) {
        h.Note = "Windows didn't answer in time: " + probe.Error->Message();
    } else {
        // Decoding works on a copy, so after unreadable output h still has its battery and admin
        // fields, with Parsed false.
        Health full = h;
        if (readProbe(probe.Out, full)) h = std::move(full);
    }
    if (cutShort) return h;
    std::lock_guard lock(mu_);
    // A probe that failed by its own timeout is stored too, so for the next minute callers get its
    // note at once instead of waiting up to 45 seconds again.
    cache_ = h;
    return h;
}

Health ReadHealth(const core::Context& ctx, bool force) {
    // Built on the first call and shared by all callers of this function, which is what makes them
    // share one cache.
    static HealthProbe probe;
    return probe.Read(ctx, force);
}

}  // namespace activity
