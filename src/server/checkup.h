// The check-up: one run that looks at the PC (junk, AI models, startup
// apps, app updates, drives and device health, the system drive's
// forecast), scores it out of 100 and lists what it found. The last result
// is kept in "checkup.json".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "modules/modules.h"
#include "platform/drives.h"
#include "platform/startup.h"
#include "updates/updates.h"

namespace jobs {
class Job;
}  // namespace jobs

namespace server {

class Server;

// The button of a finding.
struct checkupAction {
    std::string Type;  // "clean-junk" or "go"
    std::string Room;
    std::string Label;
    std::string Tab;  // left out when empty
};
core::Json ToJson(const checkupAction& a);
core::Status FromJson(const core::Json& j, checkupAction& a);

// One finding.
struct checkupItem {
    std::string ID;
    std::string Kind;  // "clean", "review" or "info"
    std::string Title;
    std::string Detail;
    int64_t Size = 0;  // left out when 0
    int Count = 0;     // left out when 0
    std::optional<checkupAction> Action;
};
core::Json ToJson(const checkupItem& i);
core::Status FromJson(const core::Json& j, checkupItem& i);

// What a run measured.
struct checkupFacts {
    int64_t JunkSafe = 0;
    int JunkCount = 0;
    int64_t AIModels = 0;
    int StartupOn = 0;
    int StartupHigh = 0;
    int Updates = 0;
    uint64_t DriveTotal = 0;
    uint64_t DriveFree = 0;
    std::vector<std::string> BadDisks;
    int BatteryHealth = 0;
    double ForecastDays = -1;
    std::string ForecastTop;
    std::string ForecastRoot;
};
core::Json ToJson(const checkupFacts& f);
core::Status FromJson(const core::Json& j, checkupFacts& f);

// A run's result, as "checkup.json" keeps it.
struct checkupResult {
    int Score = 0;
    std::string Grade;
    core::Time Checked{};
    std::vector<checkupItem> Items;
    checkupFacts Summary;
    std::vector<std::string> Skipped;
};
core::Json ToJson(const checkupResult& r);
core::Status FromJson(const core::Json& j, checkupResult& r);

// What device health tells the check-up: each disk's name and health text,
// and the battery's health in percent (0 when not known).
struct checkupHealth {
    std::vector<std::pair<std::string, std::string>> Disks;
    int BatteryHealth = 0;
};

// Where a run takes what it looks at; tests give their own.
struct checkupSources {
    // The scanner of a module; empty when the module has none.
    std::function<modules::Scanner(std::string_view module)> scanner;
    // The startup entries, or why they cannot be read.
    std::function<core::Result<std::vector<platform::StartupItem>>()> startup;
    std::function<std::string(const platform::StartupItem&)> impact;
    std::function<updates::Listing(const core::Context&)> updates;
    // Device health; nothing when it cannot be read.
    std::function<std::optional<checkupHealth>(const core::Context&)> health;
    std::function<std::vector<platform::Drive>()> drives;
};
// The program's sources.
checkupSources defaultCheckupSources();
// For tests: the sources of the next runs (nothing: the program's).
void SetCheckupSourcesForTests(std::optional<checkupSources> sources);

// The score out of 100 and its grade.
std::pair<int, std::string> checkupScore(const checkupFacts& f);
// The findings of the facts, "clean" first, then "review", then "info".
std::vector<checkupItem> checkupItems(const checkupFacts& f);
// Sorts findings stably: "clean", then "review", then "info".
void checkupSortByKind(std::vector<checkupItem>& items);
// A health text other than "healthy" or "unknown" (any case, spaces around).
bool checkupDiskBad(std::string_view health);
// The app update listing, kept 5 minutes and shared with the App updates page.
updates::Listing checkupUpdates(const core::Context& ctx);

std::string checkupFile();
core::Status saveCheckup(const checkupResult& r);
// The stored result; nothing when none is stored or it cannot be read.
std::optional<checkupResult> lastCheckup();

// The body of the check-up job.
checkupResult runCheckup(Server& s, const core::Context& ctx, jobs::Job& job);
// The running check-up job, or a new one titled prefix + "Check-up".
std::shared_ptr<jobs::Job> startCheckupJob(Server& s, std::string_view prefix);

}  // namespace server
