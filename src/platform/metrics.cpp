/*
 * Turns Windows tables, counters, power data and registry values into the readings other features
 * use. Fetching is mostly kept apart from interpreting, so the plain functions can work on data
 * handed to them. An active seam may answer instead of Windows for port owners, counters, power
 * and the package name. Load samples share one performance query behind a mutex; it is opened on
 * first use, and each sample collects before it reads, since rates are worked out between two
 * collections. A reading that fails becomes a neutral value such as 0, -1 or an empty string.
 */
#include "platform/metrics.h"

#include "platform/win.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/text.h"
#include "core/timeutil.h"
#include "platform/binding.h"
#include "platform/package.h"
#include "platform/registry.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

uint32_t le32(const uint8_t* p) {
    // Copying the bytes avoids reading through a pointer that may not be aligned for a 32-bit
    // value.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The port field holds the port in network order in its first two bytes.
int netPort(const uint8_t* p) {
    // Bytes 0x1F 0x90 give 0x1F90, port 8080.
    return (int(p[0]) << 8) | p[1];
}

// --- ports ---

constexpr ULONG kAFInet = 2;
constexpr ULONG kAFInet6 = 23;
// This table class lists listening sockets only and carries the owner's PID in each row;
// parseTcpTable's row sizes and offsets depend on it.
constexpr int kTcpTableOwnerPidListener = 3;

std::vector<Listener> tableOf(ULONG family) {
    using tableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, int, ULONG);
    static Proc getTable(Iphlpapi(), "GetExtendedTcpTable");
    auto fn = getTable.As<tableFn>();
    if (!fn) return {};
    DWORD size = 0;
    // With no buffer the call only reports the size needed; the table is fetched by the second
    // call, and any error there gives an empty list.
    fn(nullptr, &size, FALSE, family, kTcpTableOwnerPidListener, 0);
    if (size == 0) return {};
    // Room for sockets opened between the two calls.
    size += 1024;
    std::vector<uint8_t> buf(size);
    if (fn(buf.data(), &size, FALSE, family, kTcpTableOwnerPidListener, 0) != 0) return {};
    return parseTcpTable(buf, family == kAFInet6);
}

// --- performance counters ---

using pdhOpenFn = LONG(WINAPI*)(LPCWSTR, DWORD_PTR, HANDLE*);
using pdhAddFn = LONG(WINAPI*)(HANDLE, LPCWSTR, DWORD_PTR, HANDLE*);
using pdhCollectFn = LONG(WINAPI*)(HANDLE);
using pdhCloseFn = LONG(WINAPI*)(HANDLE);

// PDH_FMT_COUNTERVALUE with a double.
struct fmtValue {
    DWORD CStatus;
    // Alignment puts the double at offset 8, where PDH's own structure has it. PDH writes straight
    // into this memory, so the layout must not change.
    double doubleValue;
};
// PDH_FMT_COUNTERVALUE_ITEM_W.
struct fmtItem {
    LPWSTR szName;
    fmtValue FmtValue;
};
using pdhValueFn = LONG(WINAPI*)(HANDLE, DWORD, LPDWORD, fmtValue*);
using pdhArrayFn = LONG(WINAPI*)(HANDLE, DWORD, LPDWORD, LPDWORD, fmtItem*);

constexpr DWORD kFmtDouble = 0x200;
// Lets PDH return values above 100, which the processor utility counter can reach; Sample does the
// limiting to 100 itself.
constexpr DWORD kFmtNoCap100 = 0x8000;

// The handle belongs to the query it was added to and dies with it. A counter that is not present
// reads as 0, so one missing counter does not stop the others.
struct counter {
    std::string path;
    HANDLE h = nullptr;
    bool present = false;
};

// The one query behind Sample. A test seam that answers for the counters
// stands in for the whole query; the counters are added again when another
// seam is installed, which only test binaries do.
struct monitorState {
    // Guards every field below; Sample holds it from the check for reopening to the last counter
    // read.
    std::mutex mu;
    // Set once opening was tried, even if it failed, so a failed open is not repeated at each
    // sample. ok tells whether the counters may be read.
    bool opened = false;
    bool ok = false;
    std::shared_ptr<const Seam> seam;  // set when the seam answers for the counters
    HANDLE query = nullptr;
    counter cpu, dRead, dWrite, netIn, netOut;
};

monitorState& mon() {
    static monitorState m;
    return m;
}

// The procedures of pdh.dll, found on first use.
#define VQ_PDH(fn, name)               \
    Proc& fn() {                       \
        static Proc proc(Pdh(), name); \
        return proc;                   \
    }
VQ_PDH(pdhOpen, "PdhOpenQueryW")
VQ_PDH(pdhAdd, "PdhAddEnglishCounterW")
VQ_PDH(pdhCollect, "PdhCollectQueryData")
VQ_PDH(pdhClose, "PdhCloseQuery")
VQ_PDH(pdhValue, "PdhGetFormattedCounterValue")
VQ_PDH(pdhArray, "PdhGetFormattedCounterArrayW")
#undef VQ_PDH

counter addCounter(monitorState& m, std::string path) {
    counter c{std::move(path)};
    if (m.seam) {
        c.present = m.seam->counter_exists(c.path).value_or(false);
        return c;
    }
    // The English-name call accepts these paths whatever the display language of Windows. If the
    // procedure, the path's conversion or the call itself fails, present stays false.
    auto add = pdhAdd().As<pdhAddFn>();
    auto wpath = u16(c.path);
    if (add && wpath && add(m.query, wpath->c_str(), 0, &c.h) == 0) c.present = true;
    return c;
}

void collect(monitorState& m) {
    if (m.seam) return;
    if (auto fn = pdhCollect().As<pdhCollectFn>()) fn(m.query);
}

void openQuery(monitorState& m, std::shared_ptr<const Seam> seam) {
    // Closing the query also frees its counters, so their handles are replaced with empty ones
    // below before anything can read them.
    if (m.query) {
        if (auto close = pdhClose().As<pdhCloseFn>()) close(m.query);
        m.query = nullptr;
    }
    m.opened = true;
    m.ok = false;
    // A seam that does not answer for counters is dropped here, and the real query is opened
    // instead.
    m.seam = seam && seam->counter_exists ? std::move(seam) : nullptr;
    m.cpu = m.dRead = m.dWrite = m.netIn = m.netOut = counter{};
    if (!m.seam) {
        auto open = pdhOpen().As<pdhOpenFn>();
        if (!open || open(nullptr, 0, &m.query) != 0) {
            m.query = nullptr;
            return;
        }
    }
    m.cpu = addCounter(m, "\\Processor Information(_Total)\\% Processor Utility");
    // Falls back to the older counter where the utility counter cannot be added.
    if (!m.cpu.present) m.cpu = addCounter(m, "\\Processor(_Total)\\% Processor Time");
    m.dRead = addCounter(m, "\\PhysicalDisk(_Total)\\Disk Read Bytes/sec");
    m.dWrite = addCounter(m, "\\PhysicalDisk(_Total)\\Disk Write Bytes/sec");
    m.netIn = addCounter(m, "\\Network Interface(*)\\Bytes Received/sec");
    m.netOut = addCounter(m, "\\Network Interface(*)\\Bytes Sent/sec");
    // The first sample's rates start here.
    collect(m);
    m.ok = true;
}

double readDouble(const monitorState& m, const counter& c) {
    if (!c.present) return 0;
    if (m.seam) {
        auto v =
            m.seam->counter_values ? m.seam->counter_values(c.path) : std::vector<CounterValue>{};
        // Only the first value counts, as these paths name the single _Total instance.
        return v.empty() ? 0 : counterDouble(v.front());
    }
    auto fn = pdhValue().As<pdhValueFn>();
    fmtValue v{};
    DWORD type = 0;
    if (!fn || fn(c.h, kFmtDouble | kFmtNoCap100, &type, &v) != 0) return 0;
    return counterDouble({v.CStatus, v.doubleValue});
}

double readSum(const monitorState& m, const counter& c) {
    if (!c.present) return 0;
    if (m.seam) {
        return counterSum(m.seam->counter_values ? m.seam->counter_values(c.path)
                                                 : std::vector<CounterValue>{});
    }
    auto fn = pdhArray().As<pdhArrayFn>();
    if (!fn) return 0;
    DWORD size = 0, count = 0;
    // Asks for the buffer size first; the result covers the items and their names, so it is more
    // than count times the item size.
    fn(c.h, kFmtDouble, &size, &count, nullptr);
    if (size == 0) return 0;
    // The items and the instance names they point to share the buffer.
    std::vector<uint8_t> buf(size + sizeof(fmtItem));
    auto* items = reinterpret_cast<fmtItem*>(buf.data());
    if (fn(c.h, kFmtDouble, &size, &count, items) != 0 || count == 0) return 0;
    // Keeps the loop inside the buffer whatever count was returned.
    if (size_t(count) * sizeof(fmtItem) > buf.size()) return 0;
    std::vector<CounterValue> values;
    values.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        values.push_back({items[i].FmtValue.CStatus, items[i].FmtValue.doubleValue});
    }
    return counterSum(values);
}

}  // namespace

// --- ports ---

core::Json ToJson(const Listener& l) {
    core::Json j = {{"addr", l.Addr}, {"port", l.Port}, {"pid", l.PID}};
    if (l.IPv6) j["ipv6"] = true;
    return j;
}

std::string ipv6String(std::span<const uint8_t, 16> b) {
    bool zeroHead = true;
    // True when the first 15 bytes are zero, which leaves the last byte to tell "::" from "::1".
    // Other addresses are written in full: fe80::1 becomes "fe80:0:0:0:0:0:0:1".
    for (size_t i = 0; i < 15; ++i) zeroHead = zeroHead && b[i] == 0;
    if (zeroHead && b[15] == 0) return "::";
    if (zeroHead && b[15] == 1) return "::1";
    std::string out;
    for (size_t i = 0; i < 16; i += 2) {
        if (i) out += ':';
        out += core::Format("%x", (unsigned(b[i]) << 8) | b[i + 1]);
    }
    return out;
}

std::vector<Listener> parseTcpTable(std::span<const uint8_t> buf, bool ipv6) {
    std::vector<Listener> out;
    if (buf.size() < 4) return out;
    uint32_t rows = le32(buf.data());
    const size_t rowSize = ipv6 ? 56 : 24;
    for (uint32_t i = 0; i < rows; ++i) {
        size_t at = 4 + size_t(i) * rowSize;
        // The row count is not relied on alone. If a 60-byte IPv4 buffer claims 3 rows, the rows
        // end at 28, 52 and 76, so two are returned.
        if (at + rowSize > buf.size()) break;
        const uint8_t* r = buf.data() + at;
        Listener l;
        if (ipv6) {
            l.Addr = ipv6String(std::span<const uint8_t, 16>(r, 16));
            // An IPv6 row has the local address at 0, scope at 16, port at 20 and PID at 52. An
            // IPv4 row starts with the state, so its address is at 4, port at 8 and PID at 20.
            l.Port = netPort(r + 20);
            l.PID = le32(r + 52);
            l.IPv6 = true;
        } else {
            l.Addr = core::Format("%d.%d.%d.%d", r[4], r[5], r[6], r[7]);
            l.Port = netPort(r + 8);
            l.PID = le32(r + 20);
        }
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<Listener> ListeningPorts() {
    std::vector<Listener> out = tableOf(kAFInet);
    auto v6 = tableOf(kAFInet6);
    out.insert(out.end(), std::make_move_iterator(v6.begin()), std::make_move_iterator(v6.end()));
    if (auto seam = ActiveSeam(); seam && seam->port_owner) {
        for (auto& l : out) {
            // The seam can change the owner only; without an answer the PID from Windows stays.
            if (auto pid = seam->port_owner(l.Addr, l.Port, l.PID)) l.PID = *pid;
        }
    }
    return out;
}

// --- metrics ---

core::Json ToJson(const Metrics& m) {
    return core::Json{{"time", m.Time},          {"cpu", m.CPU},
                      {"memTotal", m.MemTotal},  {"memUsed", m.MemUsed},
                      {"diskRead", m.DiskRead},  {"diskWrite", m.DiskWrite},
                      {"netDown", m.NetDown},    {"netUp", m.NetUp},
                      {"battery", m.Battery},    {"charging", m.Charging},
                      {"uptimeSec", m.UptimeSec}};
}

double counterDouble(const CounterValue& v) {
    if (v.Status != 0 && v.Status != 1) return 0;
    // NaN is tested on its own because comparing it with the limit would be false and let it
    // through.
    if (std::isnan(v.Value) || v.Value < 0.000000001) return 0;
    return v.Value;
}

double counterSum(const std::vector<CounterValue>& items) {
    double sum = 0;
    for (const auto& v : items) {
        // An instance with another status is skipped without spoiling the total: 100 and 25 valid
        // with 50 unusable give 125.
        if (v.Status == 0 || v.Status == 1) sum += v.Value;
    }
    return sum;
}

Metrics Sample() {
    Metrics out;
    monitorState& m = mon();
    {
        std::lock_guard lock(m.mu);
        auto seam = ActiveSeam();
        bool seamed = seam && seam->counter_exists;
        // Reopens on the first call, when a different counter seam is installed, or when the last
        // one is gone. Otherwise the query is kept, since reopening would restart the rates.
        if (!m.opened || (seamed && seam != m.seam) || (!seamed && m.seam)) {
            openQuery(m, std::move(seam));
        }
        if (m.ok) {
            // Right after opening, this is the second collection, so the first sample's rates
            // cover only the brief moment since openQuery.
            collect(m);
            out.CPU = std::min(readDouble(m, m.cpu), 100.0);
            out.DiskRead = readDouble(m, m.dRead);
            out.DiskWrite = readDouble(m, m.dWrite);
            out.NetDown = readSum(m, m.netIn);
            out.NetUp = readSum(m, m.netOut);
        }
        MEMORYSTATUSEX ms{};
        ms.dwLength = sizeof(ms);
        if (GlobalMemoryStatusEx(&ms)) {
            out.MemTotal = ms.ullTotalPhys;
            out.MemUsed = ms.ullTotalPhys - ms.ullAvailPhys;
        }
        PowerStatus p = powerStatus();
        out.Battery = batteryPercent(p);
        out.Charging = batteryCharging(p);
        out.UptimeSec = static_cast<int64_t>(GetTickCount64() / 1000);
    }
    out.Time = core::UnixNanos(core::SystemClock().Now()) / 1000000;
    return out;
}

// --- power and input ---

PowerStatus powerStatus() {
    if (auto seam = ActiveSeam(); seam && seam->power_status) {
        // A seam that gives no answer falls through to Windows.
        if (auto p = seam->power_status()) return *p;
    }
    SYSTEM_POWER_STATUS s{};
    // The default status has Ok false, which the functions below treat as no battery.
    if (!GetSystemPowerStatus(&s)) return {};
    return PowerStatus{s.ACLineStatus, s.BatteryFlag, s.BatteryLifePercent, true};
}

namespace {
bool hasBattery(const PowerStatus& p) {
    return p.Ok && p.Flag != 128 && p.Flag != 255;
}
}  // namespace

int batteryPercent(const PowerStatus& p) {
    // An unknown charge is reported as 255, so the upper limit turns it into -1.
    return hasBattery(p) && p.Percent <= 100 ? p.Percent : -1;
}

bool batteryCharging(const PowerStatus& p) {
    // Mains power with a known charge is enough, so a full battery also counts as charging.
    return batteryPercent(p) >= 0 && p.ACLine == 1;
}

bool onBattery(const PowerStatus& p) {
    return hasBattery(p) && p.ACLine == 0;
}

bool OnBattery() {
    return onBattery(powerStatus());
}

int64_t idleSecondsFrom(uint64_t tick, uint32_t lastInput) {
    // The tick is cut to 32 bits before subtracting. With tick 4294970296 (3000 after the cut) and
    // last input 4294966296, the difference wraps to 4000 ms, giving 4 seconds.
    return static_cast<int64_t>(static_cast<uint32_t>(tick) - lastInput) / 1000;
}

int64_t IdleSeconds() {
    LASTINPUTINFO li{};
    li.cbSize = sizeof(li);
    if (!GetLastInputInfo(&li)) return 0;
    return idleSecondsFrom(GetTickCount64(), li.dwTime);
}

bool ProcessorFeature(uint32_t feature) {
    return IsProcessorFeaturePresent(feature) != 0;
}

// --- the app package ---

std::string PackageFullName() {
    if (auto seam = ActiveSeam(); seam && seam->current_package) {
        if (auto fact = seam->current_package()) return fact->Result == 0 ? fact->Name : "";
    }
    using packageFn = LONG(WINAPI*)(UINT32*, PWSTR);
    static Proc getName(Kernel32(), "GetCurrentPackageFullName");
    auto fn = getName.As<packageFn>();
    if (!fn) return "";
    constexpr UINT32 kUnits = 256;
    wchar_t buf[kUnits] = {};
    UINT32 length = kUnits;
    // Anything but success: not packaged, or a name that did not fit.
    if (fn(&length, buf) != ERROR_SUCCESS) return "";
    // The length is measured within the buffer, so the terminator is not taken into the name.
    return FromWide(std::wstring_view(buf, wcsnlen(buf, kUnits)));
}

// --- the Windows version ---

std::string osVersionText(std::string_view build, std::string_view display,
                          std::string_view edition, uint32_t ubr) {
    bool eleven = false;
    // At most nine digits and nothing else, so stol can neither throw nor overflow a 32-bit long.
    // Any other text is treated as Windows 10.
    if (!build.empty() && build.size() <= 9 &&
        build.find_first_not_of("0123456789") == std::string_view::npos) {
        // Windows 11 begins at build 22000: 22631 passes, 19045 does not.
        eleven = std::stol(std::string(build)) >= 22000;
    }
    std::string out = eleven ? "Windows 11" : "Windows 10";
    for (auto part : {edition, display}) {
        // Skipping before the space is added avoids double spaces when a value is missing.
        if (part.empty()) continue;
        out += ' ';
        out += part;
    }
    if (!build.empty())
        out += core::Format(", build %.*s.%u", int(build.size()), build.data(), ubr);
    return out;
}

std::string OSVersion() {
    const char* key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    // Missing values become empty or 0 and the line is still built; without a build number the UBR
    // is left out too.
    return osVersionText(RegString("HKLM", key, "CurrentBuild", kView64).value_or(""),
                         RegString("HKLM", key, "DisplayVersion", kView64).value_or(""),
                         RegString("HKLM", key, "EditionID", kView64).value_or(""),
                         RegDWORDView("HKLM", key, "UBR", kView64).value_or(0));
}

}  // namespace platform
