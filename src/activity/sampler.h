// The process sampler: each sample takes a snapshot of every running process,
// works out each one's processor share since the previous sample, groups
// the processes into apps, keeps a short window of every app's processor
// and memory use, raises alerts for an app that keeps the processor busy or
// keeps growing in memory, and hands the sample to the monitor history. The
// listening ports and the quit, force-quit and stop actions work on the apps
// and processes of the last sample.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "platform/metrics.h"
#include "platform/process.h"

namespace activity {

class History;

// One process of an app.
struct Member {
    uint32_t PID = 0;
    std::string Name;  // the executable's file name
    std::string Path;  // its full image path; empty when it cannot be opened
    core::Time Started{};
    double CPU = 0;    // percent in this sample; 0 when not measured
    uint64_t Mem = 0;  // private bytes
};

// One running app: the Windows processes as one, or the processes of one
// product with the helpers they started.
struct App {
    std::string Key;  // "system", or "a:" and the lower-cased name
    std::string Name;
    std::string Path;  // the executable that stands for the app
    std::string Kind;  // "system", "app" or "dev"
    double CPU = 0;    // the sum of its processes' shares of the whole processor
    uint64_t Mem = 0;  // the sum of their private bytes
    int Procs = 0;
    int64_t Started = 0;          // Unix seconds of its oldest process; 0 when unknown
    bool Protected = false;       // never quit or ended from here
    bool Self = false;            // holds this program's own process
    std::string Alert;            // the message of an alert in force (memory's when both)
    std::vector<Member> Members;  // largest memory first
};

// An alert in force for an app.
struct Alert {
    std::string Key;   // the app's key
    std::string Name;  // the app's name
    std::string Kind;  // "cpu" or "memory"
    std::string Message;
    core::Time Since{};  // when its present run began
};

// One listening TCP port of one process.
struct Port {
    int Number = 0;
    std::string Addrs;   // the addresses it listens on, joined by ", " in the order met
    bool Local = false;  // every address is a loopback one
    uint32_t PID = 0;
    std::string Process;  // empty when the process is not in the last sample
    std::string App, AppKey;
    bool Dev = false;
    std::string Project;  // a developer process's project folder
    std::string Command;  // a developer process's command line
    int64_t Started = 0;  // Unix seconds; 0 when unknown
    double CPU = 0;
    uint64_t Mem = 0;
    bool Idle = false;  // a developer process without processor use for 15 minutes
    bool Stop = false;  // may be stopped from the interface
};

// The JSON records the interface reads.
core::Json ToJson(const Member& m);
core::Json ToJson(const App& a);
core::Json ToJson(const Alert& a);
core::Json ToJson(const Port& p);

// What a force-quit did: how many processes ended and why the others did not.
struct ForceQuitResult {
    int Ended = 0;
    std::vector<std::string> Failed;
};

// A byte count in an alert's message: "1.6 GB", "400 MB", "1023 KB".
std::string human(uint64_t bytes);

class Sampler {
  public:
    // Empty windows and alerts, the processor count, the system clock and the
    // platform's process snapshot; history may be null.
    explicit Sampler(std::shared_ptr<History> history);

    // Takes one sample with the system metrics of the moment; never fails.
    // Callers take samples one at a time.
    void Sample(const platform::Metrics& sys);

    // Copies of the last sample's apps in their order (without member lists
    // unless members) and the time of that sample.
    std::pair<std::vector<activity::App>, core::Time> Apps(bool members) const;
    // The app with exactly this key, with its members.
    std::optional<activity::App> App(std::string_view key) const;
    // The alerts in force, oldest first.
    std::vector<activity::Alert> Alerts() const;
    // The time of the last sample; core::Time{} before the first.
    core::Time LastSample() const;

    // A process of the last snapshot with its processor share (0 when not
    // measured) and the last time it used more than 0.5 percent.
    struct ProcHit {
        platform::ProcInfo Proc;
        double CPU = 0;
        core::Time LastBusy{};
    };
    std::optional<ProcHit> procByPID(uint32_t pid) const;

    // The listening TCP ports with the process and app behind each one;
    // developer servers first, then by port.
    std::vector<Port> Ports();
    // Asks every window of the app to close; the number asked.
    core::Result<int> Quit(std::string_view key);
    // Ends every process of the app.
    core::Result<ForceQuitResult> ForceQuit(std::string_view key);
    // Ends one process of the last sample; started (Unix seconds, 0 to skip)
    // must still be its start.
    core::Status StopProcess(uint32_t pid, int64_t started);
    // A process's command line, kept by its id and start time.
    std::string commandLine(uint32_t pid, core::Time started);

    // Called for each alert to notify, outside the lock, on the task that
    // took the sample.
    void SetOnAlert(std::function<void(const activity::Alert&)> fn);

    // What a sample reads; tests replace them before the first sample.
    std::function<core::Time()> now;
    std::function<std::vector<platform::ProcInfo>()> snapshot;
    std::function<std::vector<platform::Listener>()> listeners;
    std::function<std::string(uint32_t pid)> readCommandLine;
    int numCPU = 1;
    uint32_t self = 0;  // this program's own process id: never quit

  private:
    struct procPrev {
        std::chrono::nanoseconds cpu{0};
        core::Time at{};
        core::Time started{};
        core::Time lastBusy{};
    };
    struct point {
        core::Time t;
        double v;
    };
    // The alerts the windows call for at now, the processor's first.
    std::vector<activity::Alert> check(const activity::App& a, core::Time now) const;

    mutable std::mutex mu_;
    std::unordered_map<uint32_t, procPrev> prev_;
    std::vector<activity::App> apps_;
    std::vector<platform::ProcInfo> procs_;
    std::unordered_map<uint32_t, double> cpu_;
    core::Time last_{};
    std::unordered_map<std::string, std::vector<point>> cpuHist_, memHist_;
    std::map<std::string, activity::Alert> alerts_;
    std::unordered_map<std::string, core::Time> notified_;
    std::function<void(const activity::Alert&)> onAlert_;
    std::shared_ptr<History> history_;

    std::mutex cmdMu_;
    std::unordered_map<std::string, std::string> cmdCache_;
};

}  // namespace activity
