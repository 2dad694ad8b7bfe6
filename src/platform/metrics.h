// Small readings of the machine's state that several features share: the
// TCP ports programs listen on, one sample of system-wide load, the user's
// idle time, battery power, a processor feature and the Windows version line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace platform {

// One listening TCP socket.
struct Listener {
    std::string Addr;  // dotted decimal, or ipv6String
    int Port = 0;
    uint32_t PID = 0;
    bool IPv6 = false;
};

// {"addr","port","pid","ipv6" (left out when false)}.
core::Json ToJson(const Listener& l);

// Every listening TCP socket, IPv4 first, then IPv6, each family in the order
// Windows gives. Never fails.
std::vector<Listener> ListeningPorts();

// The rows of an owner-pid listener table as GetExtendedTcpTable fills it:
// a 32-bit row count, then 24-byte IPv4 or 56-byte IPv6 rows. Rows that would
// reach past the buffer are left out.
std::vector<Listener> parseTcpTable(std::span<const uint8_t> buf, bool ipv6);

// "::", "::1", or the eight groups in lower-case hexadecimal without leading
// zeros, joined by ":" (no shortening).
std::string ipv6String(std::span<const uint8_t, 16> b);

// One sample of system-wide load.
struct Metrics {
    int64_t Time = 0;  // Unix milliseconds
    double CPU = 0;    // percent, 0 to 100
    uint64_t MemTotal = 0;
    uint64_t MemUsed = 0;  // total minus available
    double DiskRead = 0;   // bytes per second, all physical disks
    double DiskWrite = 0;
    double NetDown = 0;  // bytes per second, all network interfaces
    double NetUp = 0;
    int Battery = -1;  // percent; -1 without a battery or a reported charge
    bool Charging = false;
    int64_t UptimeSec = 0;
};

// {"time","cpu","memTotal","memUsed","diskRead","diskWrite","netDown","netUp",
// "battery","charging","uptimeSec"}.
core::Json ToJson(const Metrics& m);

// One sample. The performance counters are opened on the first call and kept
// for the life of the process; their rates cover the time since the previous
// sample. Readings that cannot be taken are 0 (-1 for Battery). Samples from
// several threads are taken one at a time.
Metrics Sample();
// The installed memory in bytes (0 when Windows cannot tell), read without a
// sample, whose counters' rates run from one sample to the next.
uint64_t TotalMemory();

// A performance counter's formatted value as Windows gives it: its status
// (0 valid, 1 new data, anything else unusable) and the value.
struct CounterValue {
    uint32_t Status = 0;
    double Value = 0;
};
// One counter's value: 0 unless its status is 0 or 1 and it is a number of
// at least 0.000000001.
double counterDouble(const CounterValue& v);
// The sum over a counter's instances of the values whose status is 0 or 1.
double counterSum(const std::vector<CounterValue>& items);

// What GetSystemPowerStatus says.
struct PowerStatus {
    uint8_t ACLine = 255;  // 0 offline, 1 online, 255 unknown
    uint8_t Flag = 255;    // 128 no system battery, 255 unknown
    uint8_t Percent = 255;
    bool Ok = false;  // the call succeeded
};
PowerStatus powerStatus();
// The battery charge in percent, -1 without a battery or a reported charge.
int batteryPercent(const PowerStatus& p);
// On mains power while a battery is present.
bool batteryCharging(const PowerStatus& p);
// Running on the battery: offline with a battery present.
bool onBattery(const PowerStatus& p);

// Whole seconds since the last keyboard or mouse input; 0 when Windows
// cannot say.
int64_t IdleSeconds();
// The idle seconds from the tick count and the last input's tick; the
// difference is taken in 32 bits, so the tick's wrap does no harm.
int64_t idleSecondsFrom(uint64_t tick, uint32_t lastInput);

// True when the PC runs on its battery.
bool OnBattery();

// Whether IsProcessorFeaturePresent answers yes (21: virtualization
// enabled in firmware).
bool ProcessorFeature(uint32_t feature);

// "Windows 11 Professional 23H2, build 22631.2861" from the registry's
// CurrentVersion values.
std::string OSVersion();
// The line from CurrentBuild, DisplayVersion, EditionID and UBR.
std::string osVersionText(std::string_view build, std::string_view display,
                          std::string_view edition, uint32_t ubr);

}  // namespace platform
