// Device health: thermal-zone temperatures, the battery's charge, wear and
// cycles, every physical disk with its health and reliability counters, and
// the battery level of Bluetooth devices, read by one Windows PowerShell
// probe and kept for 60 seconds so that its several callers share it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "platform/metrics.h"
#include "platform/powershell.h"

namespace activity {

struct Thermal {
    std::string Name;  // "Thermal zone THRM"
    double Celsius = 0;
};

struct DiskHealth {
    std::string Name, Media, Bus, Health;  // as Windows names them
    int64_t Size = 0;
    // What tells two disks of one model apart: the serial number and the
    // disk's number in Windows; empty when not reported (never written).
    std::string Serial, Index;
    // Absent when Windows did not report them (a present 0 is written).
    std::optional<int64_t> TempC, Wear, Hours, ReadErrs;
};

struct Device {
    std::string Name;
    int64_t Percent = 0;
};

struct Health {
    std::vector<activity::Thermal> Thermal;
    int BatteryPercent = -1;  // -1 without a battery
    bool Charging = false;
    int64_t DesignMWh = 0, FullMWh = 0, Cycles = 0;
    int64_t BatteryHealth = 0;  // full-charge capacity as a share of the design, at most 100
    std::vector<DiskHealth> Disks;
    std::vector<Device> Devices;
    bool Admin = false;  // the reliability counters need administrator rights
    core::Time Checked{};
    std::string Note;  // why the probe gave nothing
    // Whether the probe's output was read; without it the lists above say
    // nothing about the PC (never written).
    bool Parsed = false;
};

core::Json ToJson(const Thermal& t);
core::Json ToJson(const DiskHealth& d);
core::Json ToJson(const Device& d);
core::Status FromJson(const core::Json& j, Device& d);
core::Json ToJson(const Health& h);

// The probe's output read into a record that already carries the admin
// flag, the time and the battery fields; false when it is not the probe's
// JSON object.
bool readProbe(std::string_view out, Health& h);

// The PowerShell script of the probe.
std::string_view healthScript();

// One probe with its cache. The members are what it reads; tests replace
// them.
class HealthProbe {
  public:
    HealthProbe();
    // The cached record when younger than 60 seconds and not forced, else a
    // new probe; never fails (a failed probe says so in Note). A probe that
    // ctx cut short answers its caller only: the caller went, Windows may
    // well answer the next one.
    Health Read(const core::Context& ctx, bool force);

    std::function<core::Time()> now;
    std::function<platform::PSResult(const core::Context&, std::chrono::nanoseconds,
                                     std::string_view)>
        run;
    std::function<bool()> isAdmin;
    std::function<platform::Metrics()> metrics;

  private:
    std::mutex mu_;
    std::optional<Health> cache_;
};

// The process's one probe.
Health ReadHealth(const core::Context& ctx, bool force);

}  // namespace activity
