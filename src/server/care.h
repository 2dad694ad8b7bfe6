// Background care: the loop that runs upkeep by itself while the PC is idle
// and on mains power (index builds, check-ups, screenshot scans, folder
// growth, expired undo holds), the drive warnings from the disks' own health
// records ("drivehealth.json") and the space guardian's watch on sudden
// growth ("guardian.json"). All three reach the user through one
// notification hook. Everything that depends on time, the PC's state or the
// machine comes through careSeams, so tests run hours of care in
// milliseconds.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "activity/health.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "forecast/growth.h"
#include "platform/drives.h"
#include "settings/settings.h"

namespace jobs {
class Job;
}  // namespace jobs

namespace server {

class Server;

// ------------------------------------------------ inputs and the hook ----

// The conditions of one moment.
struct apInputs {
    int64_t idle = 0;  // whole seconds since the last input; 0 when unknown
    bool battery = false;
    bool busy = false;    // some job is running
    bool uiOpen = false;  // carried, not used by any decision
};
// Background upkeep waits for this much idle time.
inline constexpr int64_t kIdleNeeded = 180;
// Whether background upkeep may run: idle long enough and not on battery.
inline bool upkeepAllowed(const apInputs& in) {
    return in.idle >= kIdleNeeded && !in.battery;
}

using NotifyHook = std::function<void(const std::string& title, const std::string& text)>;

// A job starter of a care task: the job, or why it could not start.
using TaskStarter =
    std::function<core::Result<std::shared_ptr<jobs::Job>>(Server&, std::string_view prefix)>;

// What care reads from the world; an empty member means the program's own.
struct careSeams {
    const core::Clock* clock = nullptr;
    std::function<int64_t()> idle;
    std::function<bool()> battery;
    // Waits d; false when stop ended first. Used by the loop's ticker and
    // the job watchers' polling.
    std::function<bool(const core::Context& stop, std::chrono::nanoseconds d)> wait;
    std::function<std::vector<platform::Drive>()> drives;
    // Device health as the monitor's probe reads it.
    std::function<activity::Health(const core::Context&)> health;
    // Task ID to its starter.
    std::map<std::string, TaskStarter, std::less<>> starters;
};
// For tests: the seams from now on (nothing: the program's own).
void SetCareSeamsForTests(std::optional<careSeams> seams);
// The seams in force (members empty where the program's own apply).
careSeams careSeamsNow();
// Guards the notification hook and "autopilot.json"; taken while the drive
// warnings' or the guardian's lock is held, never the other way round.
std::mutex& apMutex();

// The conditions now.
apInputs apInputsOf(Server& s);
// The hook, or an empty function when none is set. Callers call it after
// this returns, never under apMu.
NotifyHook takeNotifyHook();
// Stores the hook (empty: none). The program sets it once, before the care
// loop starts.
void SetAutoNotify(NotifyHook fn);

// The care clock's now.
core::Time careNow();
// Waits d through the seam; false when stop ended first.
bool careWait(const core::Context& stop, std::chrono::nanoseconds d);

// Times of the care state files: RFC 3339 with the fraction, the zero time
// as "0001-01-01T00:00:00Z" and read back as not set.
core::Json careTimeJson(core::Time t);
core::Time careTimeOf(const core::Json* j);

// ------------------------------------------------------- the care loop ----

// One row of the task table.
struct apTask {
    std::string ID;
    std::chrono::hours Every;
    bool (*On)(const settings::Settings&);
    std::string Kind;
};
// The tasks in their priority order: "index", "checkup", "screenshots".
const std::vector<apTask>& apTasks();
const apTask* apTaskOf(std::string_view id);

// One task's record in "autopilot.json".
struct apRecord {
    core::Time Last{};  // the zero time: not set
    core::Time Next{};
};
using apRecords = std::map<std::string, apRecord, std::less<>>;
std::string apFile();
apRecords apLoad();
// Under the state lock: reads the file, edits the task's record (a zero one
// when none) and writes the whole file back. Errors are ignored.
void apUpdate(const std::string& task, const std::function<void(apRecord&)>& edit);

// Whether a task is due now, and when it is not, why it waits ("" when it
// simply is not time yet or its switch is off).
struct apDueness {
    bool due = false;
    std::string reason;
};
// A task whose last run failed waits for the recorded next time, even when
// the index is missing.
apDueness apDue(const apTask& t, const settings::Settings& st, const apRecord* rec,
                const apInputs& in, bool indexExists, bool partialBuild, core::Time now);

inline constexpr std::string_view kWaitJob = "waiting for the current job to finish";
inline constexpr std::string_view kWaitBattery = "paused while on battery";
inline constexpr std::string_view kWaitIdle = "waiting until the PC is idle";

// The running scan:screenshots job, or a new one titled prefix +
// "Looking for screenshots" whose report becomes the module's latest.
std::shared_ptr<jobs::Job> startScreensJob(Server& s, std::string_view prefix);
// Starts the task's job; "unknown task \"x\"" for an ID outside the table.
core::Result<std::shared_ptr<jobs::Job>> apStart(Server& s, std::string_view task,
                                                 std::string_view prefix);
// One tick of the loop.
void apTick(Server& s, const core::Context& ctx);
// Follows a started job and records its end in the task's record; after a
// finished check-up, notifies what it found.
void apWatch(const core::Context& ctx, const std::string& task, std::shared_ptr<jobs::Job> job);
// The notification after an automatic check-up, if the result calls for one.
void apNotifyFindings(const std::any& result);
// The loop: 90 s, then a tick every 60 s until the quit signal or ctx ends.
void RunAutopilot(Server& s, const core::Context& ctx);
// The status reply: each task's last and next run, whether it runs and why
// it waits, the conditions and the effective switches.
core::Json apStatus(Server& s);
// Runs the task now, whatever the switches and the PC's state: {"jobId"},
// with "running": true when a job of its kind was running already.
core::Result<core::Json> apRunNow(Server& s, std::string_view task);

// ----------------------------------------------------- drive warnings ----

struct driveWarning {
    std::string Key;
    std::string Name;
    std::string Level;  // "bad" or "warn"
    std::string Text;
    std::string Why;
};
core::Json ToJson(const driveWarning& w);

struct driveState {
    core::Time Checked{};
    std::vector<driveWarning> Warnings;
    std::map<std::string, core::Time> Dismissed;
    std::map<std::string, core::Time> Notified;
};
std::string driveFile();
driveState driveLoad();
void driveSave(const driveState& st);

// The warnings of the disks, in disk order. A warning's key is its disk's
// name in lower case; disks that share a name add their serial number (or,
// without a serial of their own, their disk number) to it, so that each is
// dismissed and notified on its own whatever order Windows lists them in.
std::vector<driveWarning> driveWarnings(const std::vector<activity::DiskHealth>& disks);
// The warnings not dismissed within the last 7 days.
std::vector<driveWarning> driveVisible(const driveState& st, core::Time now);
// The disk records of the test switch VELMARIND_FAKE_DISKS: a JSON list;
// nothing when it does not parse.
std::optional<std::vector<activity::DiskHealth>> parseFakeDisks(std::string_view text);
// The disk records and whether they could be read.
std::pair<std::vector<activity::DiskHealth>, bool> driveDisks(const core::Context& ctx);
// The daily trigger, on every tick that started no task.
void driveTick(Server& s, const core::Context& ctx);
// One check.
void driveCheck(const core::Context& ctx);
// The visible warnings and the time of the last check; the very first call
// makes the first check and waits for it up to 1.5 s.
core::Json driveWarnReply();
// Puts off the warnings of this key for 7 days; an unknown key changes
// nothing.
void driveDismiss(const std::string& key);

// ------------------------------------------------------ space guardian ----

// The watched folder names, in order.
const std::vector<std::string>& guardFolders();

struct guardAlert {
    std::string Key;
    std::string Kind;  // "folder" or "drive"
    std::string Name;
    std::string Path;
    int64_t Grew = 0;
    int Hours = 0;
    int64_t Size = 0;
    uint64_t Free = 0;
    std::string Text;
};
core::Json ToJson(const guardAlert& a);

struct guardState {
    std::map<std::string, core::Time> Notified;
    std::map<std::string, int64_t> Dismissed;
};
std::string guardFile();
guardState guardLoad();
void guardSave(const guardState& st);

// "hour", "%d hours" up to 35, then whole days.
std::string guardHours(int64_t hours);
// A drive root without its trailing separators ("D:\" -> "D:").
std::string guardRootName(std::string_view root);
// The folders the guardian watches on this PC: those of the watched names
// among the folders that growth recording sizes.
std::vector<forecast::watched> guardWatched();
// The findings of these inputs at or above threshold bytes, largest first.
// Folder jumps count only for the watched folders, matched by their
// normalised path: another folder of the same name is not watched.
std::vector<guardAlert> guardAlertsFrom(
    int64_t thresholdBytes, const std::vector<forecast::Jump>& jumps,
    const std::vector<forecast::watched>& watched,
    const std::map<std::string, std::vector<settings::FreePoint>>& free,
    const std::vector<platform::Drive>& drives, core::Time now);
// A threshold in MB as bytes; one beyond what bytes can hold is the largest
// number of bytes, never a product that wrapped round to a small one.
int64_t guardThresholdBytes(int64_t thresholdMB);
// The findings now at or above threshold MB; none when it is 0 or less.
std::vector<guardAlert> guardAlerts(int64_t thresholdMB);
// Shown unless dismissed at a growth it has not passed by more than 256 MiB.
std::vector<guardAlert> guardVisible(const std::vector<guardAlert>& alerts, const guardState& st);
// The guardian's pass, on every tick that started no task. Its folder
// sizing waits, like all upkeep, for an idle PC on mains power.
void guardTick(Server& s, const core::Context& ctx);
// {"mb", "alerts": the visible findings, "watched": the folder names}.
core::Json guardianReply();
// Hides the finding until it grows more than 256 MiB past grew.
void guardDismiss(const std::string& key, int64_t grew);

}  // namespace server
