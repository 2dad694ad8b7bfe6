// The user's settings and the two histories, each a small JSON file in the
// data folder: "settings.json", "history.json" (the actions, newest first)
// and "freespace.json" (sampled free space per fixed drive). Nothing is held
// in memory but the computed defaults: every reader loads a fresh copy.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "platform/drives.h"

namespace settings {

struct Settings {
    // No list means the computed folders; an empty list means none.
    std::optional<std::vector<std::string>> ProjectRoots;
    std::optional<std::vector<std::string>> ServerRoots;
    std::vector<std::string> DumpRoots;
    int64_t LogThresholdMB = 50;
    int64_t DumpThresholdMB = 100;
    int UntouchedDays = 365;
    int64_t UntouchedMinMB = 50;
    bool DefaultRecycle = true;
    std::vector<std::string> SkipCompressExt;
    bool ShowDevTools = false;
    bool TrayEnabled = true;
    int64_t LowSpaceAlertGB = 10;
    int64_t DupMinSizeKB = 1024;
    std::vector<std::string> DupRoots;
    bool AutoClean = false;
    int AutoCleanDays = 7;
    bool AutoUpdate = true;
    std::optional<bool> AutoChecks;
    std::optional<bool> AutoIndex;
    std::optional<int> UndoDays;
    std::optional<int64_t> GuardianMB;
    std::optional<bool> UsageCount;
    bool Configured = false;

    bool AutoChecksOn() const { return AutoChecks.value_or(true); }
    bool AutoIndexOn() const { return AutoIndex.value_or(true); }
    bool UsageCountOn() const { return UsageCount.value_or(true); }
    // 0..30 days; 7 when not set.
    int UndoDaysEffective() const;
    // 2048 MB when not set; never negative.
    int64_t GuardianMBEffective() const;

    // The record as "settings.json" holds it: keys in order, the optional
    // keys left out when not set, an unset list as null.
    core::Json ToJson() const;
};

// Strict reading: any value of the wrong JSON type is an error.
core::Status FromJson(const core::Json& j, Settings& out);

// Each folder list of the settings holds at most kMaxRoots folders, each at
// most kMaxRootChars characters long (UTF-16 units, as Windows counts a
// path). Save refuses a list past either bound; Load cuts one that a file
// holds.
inline constexpr size_t kMaxRoots = 256;
inline constexpr size_t kMaxRootChars = 32767;
// The refusal of a list past the bounds, naming it; Ok otherwise.
core::Status CheckRoots(std::string_view name, const std::vector<std::string>& roots);

// The most days that a day count of the settings ("untouchedDays",
// "autoCleanDays") stands for: ten years. Load cuts a larger count to it, so
// that no reader makes a time span of it that overflows.
inline constexpr int kMaxDays = 3650;

// The 46 extensions that folder compression leaves alone by default.
const std::vector<std::string>& DefaultSkipCompressExt();

// One line of the action history.
struct Entry {
    core::Time Time{};
    std::string Module;
    std::string Action;
    std::string Summary;
    int64_t Items = 0;
    int64_t Freed = 0;
    int64_t Skipped = 0;
    std::vector<std::string> Paths;  // at most 25 stored
    std::string Undo;                // undo batch id, if any

    core::Json ToJson() const;
};

// One free-space sample of a fixed drive.
struct FreePoint {
    int64_t T = 0;  // Unix seconds
    uint64_t Free = 0;
    uint64_t Total = 0;
};

inline constexpr size_t kHistoryKept = 1000;
inline constexpr size_t kHistoryPaths = 25;

// The defaults with "settings.json" merged in; a missing or malformed file
// gives the defaults. Never fails.
Settings Load();
// Writes the whole record; a folder list past the bounds is refused and
// nothing is written.
core::Status Save(const Settings& s);
// Loads, lets change alter the record and saves it, all under the settings
// lock, so two writers never lose each other's change. Nothing is saved
// when change fails; its error is returned.
core::Status Update(const std::function<core::Status(Settings&)>& change);
// The computed defaults (a copy the caller may change).
Settings Defaults();

// The action history, newest first.
std::vector<Entry> History();
// Puts entry first in the history; write errors are not reported.
void AddHistory(Entry entry);

// Drive root ("C:\") to its samples, oldest first.
std::map<std::string, std::vector<FreePoint>> FreeHistory();
// Adds a sample for every given fixed drive whose last one is 3 hours old.
void RecordFreeSpace(const std::vector<platform::Drive>& drives);

// RecordFreeSpace at a given time; for tests.
void recordFreeSpace(const std::vector<platform::Drive>& drives, core::Time now);
// Forgets the cached defaults; for tests that change the machine's folders.
void resetDefaultsCache();

}  // namespace settings
