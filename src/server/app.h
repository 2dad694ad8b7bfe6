// The pieces of the program's entry and lifetime that stand on their own: the
// command line, tray mode, the log file, the record of the running copy and
// the single-instance test, the space-map command of the command line, and
// the decisions of the main loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "server/server.h"

namespace server::app {

struct Options {
    int port = 0;
    bool noWindow = false;
    bool tray = false;
    bool uninstall = false;
    bool quiet = false;
    std::string install;
    bool desktop = false;
    bool startup = false;
    bool elevated = false;
    int64_t after = 0;
    std::string map;
    bool startupTask = false;
    std::string adminTask;
    std::string adminArg;
};

// The outcome of reading the command line: the options, or the exit status
// with the text for the standard error stream (help: 0, a bad option: 2).
struct ParseOutcome {
    std::optional<Options> options;
    int exitCode = 0;
    std::string message;
};

// Reads the arguments after the program's name. Each option is "-name" or
// "--name"; a value follows "=" or, for an option that is not yes/no, comes as
// the next argument; parsing stops at the first argument that is not an option.
ParseOutcome ParseArgs(const std::vector<std::string>& args);
std::string Usage();

// Tray mode: the option, or "tray" in the lower-case file name of the executable.
bool TrayMode(const Options& o, std::string_view exePath);

// --- the log file ---
constexpr int64_t kMaxLogBytes = 2 << 20;
std::string LogPath();
// Moves the log aside to "<name>.1" when it is larger than kMaxLogBytes, then
// opens it for appending. nullptr when it cannot be opened.
std::FILE* OpenLog(const std::string& path);

// --- the record of the running copy ---
struct InstanceInfo {
    std::string url;
    std::string addr;
    std::string token;
    int64_t pid = 0;
};
core::Json ToJson(const InstanceInfo& i);
core::Status FromJson(const core::Json& j, InstanceInfo& i);

std::string instancePath();
// Written whole, in place, readable and writable by this user only.
core::Status WriteInstance(const InstanceInfo& info);
std::optional<InstanceInfo> ReadInstance();
// Deletes "instance.json" when its pid is this process's.
void removeInstanceIfOurs();
// Deletes "instance.json" when its pid equals pid.
void removeStaleInstance(int64_t pid);
// The running copy named by "instance.json" when it answers within 1.5 s.
std::optional<InstanceInfo> existingInstance();
// Hands the command to the running copy and brings its window forward.
void showExisting(const InstanceInfo& info, const UICommand& cmd);

// The command of the map option: room "space" with the folder in clean form,
// or the empty command.
UICommand mapCommand(std::string_view text);

// The main loop's decisions, kept apart from its waiting so they can be tried
// with any times.
class MainLoop {
  public:
    explicit MainLoop(core::Time start) : lastTick_(start) {}

    struct Facts {
        bool trayUp = false;
        bool busy = false;
        int64_t lastBeat = 0;  // Unix seconds of the last heartbeat
    };

    // A tick at t: the log line to leave the loop with, or nothing.
    std::optional<std::string> Tick(core::Time t, const Facts& f);

    // The window closed. Sets showBalloon when the "still watching" balloon is
    // due; returns the log line to leave the loop with, or nothing (when it is
    // a log line that does not end the loop, it comes through note).
    std::optional<std::string> WindowClosed(const Facts& f, bool& showBalloon, std::string& note);

    core::Time GraceUntil() const { return graceUntil_; }
    bool Closing() const { return closing_; }

  private:
    core::Time lastTick_;
    core::Time graceUntil_{};
    bool toldTray_ = false;
    bool closing_ = false;
};

constexpr auto kTickEvery = std::chrono::seconds(10);
constexpr auto kSleepGap = std::chrono::seconds(45);
constexpr auto kSleepGrace = std::chrono::seconds(120);
constexpr int64_t kHeartbeatLimitSeconds = 150;

}  // namespace server::app
