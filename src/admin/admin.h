// The elevated maintenance tasks. The ordinary copy asks for a task by name;
// Start and StartArg run this executable again through the Windows elevation
// prompt with "--admin-task" (and "--admin-arg"), and that elevated copy runs
// the one task through Run and ends with its exit code.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace admin {

// One program run of a task.
struct Step {
    std::string Program;            // a file name in the system folder
    std::vector<std::string> Args;  // passed one by one
    bool Window = false;            // a console window of its own; else hidden

    // The program, a blank and the arguments joined by blanks.
    std::string String() const;
};

// One maintenance task.
struct Task {
    std::string Title;
    std::vector<Step> Steps;
    // Runs before the steps.
    std::function<core::Status()> Pre;
    // When set, the whole task (the steps are not run).
    std::function<core::Status(const core::Context&)> Fn;
    // The requesting copy waits for the elevated copy's exit code.
    bool Wait = false;
    // How long the requesting copy waits for an answer: the exit code of a
    // waited task, the start of another. Past it the task counts as hung.
    std::chrono::seconds AnswerWithin{0};
    // Set exactly on tasks that take an argument; then the whole task.
    std::function<core::Status(const core::Context&, std::string_view)> Arg;
    // An argument is accepted only when this exists and answers true.
    std::function<bool(std::string_view)> ArgOK;
};

// The fixed table of tasks by name.
const std::map<std::string, Task, std::less<>>& tasks();

// Process exit codes of Run.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kNoSuchTask = 2;
inline constexpr int kBadArgument = 3;
inline constexpr int kNotElevated = 5;

// Starts a task that takes no argument; for a waited task the elevated
// copy's exit code, else 0 once it has started. Errors: "unknown task %q",
// "task %q needs an argument", the prompt declined ("cancelled at the Windows
// permission prompt"), a failed start, the context's error while waiting, or
// "the elevated task did not answer within <limit>" past the task's
// AnswerWithin (in both cases the elevated copy goes on by itself).
core::Result<uint32_t> Start(const core::Context& ctx, std::string_view name);
// Starts a task with its argument: "unknown task %q", "task %q: bad argument",
// "argument cannot be passed safely", or as Start.
core::Result<uint32_t> StartArg(const core::Context& ctx, std::string_view name,
                                std::string_view arg);

// The task's commands, one line per step; the title for a task with Fn or
// Arg; empty for an unknown name.
std::string Describe(std::string_view name);

// Runs the task inside the elevated copy and gives the process exit code:
// kDone, kFailed (Pre, Fn or Arg failed, or a step did not start),
// kNoSuchTask, kBadArgument, kNotElevated, or a step's non-zero exit code.
int Run(std::string_view name, std::string_view arg);

// The argument as one Windows command-line argument in double quotes, the
// inverse of the standard splitting; nothing for a text over 400 bytes or
// holding a control character.
std::optional<std::string> quoteArg(std::string_view arg);

// Removes every restore point but the newest.
core::Status trimRestorePoints(const core::Context& ctx);
// The sequence numbers in the restore-point list (fields split at white
// space; fields that are no number from 1 to 2^32-1 are ignored), ascending,
// each once.
std::vector<uint32_t> restorePointNumbers(std::string_view out);

// The disk-cleanup handlers that "disk-cleanup" marks for "/sagerun:65".
const std::vector<std::string>& cleanmgrHandlers();

// Turns a startup item on or off; replaceable.
extern std::function<core::Status(std::string_view id, bool on)> startupSetter;

// The id of a startup item that belongs to all users: "hklm-run",
// "hklm-run32" or "folder-machine", a colon and a non-empty name without
// control characters, at most 300 bytes in all.
bool machineStartupID(std::string_view id);

// ---- for test binaries only; the program never calls these ----

// Stands in for the elevation step: (context, name, argument) -> the step's
// answer. Returns the one it replaces.
using Elevator = std::function<core::Result<uint32_t>(const core::Context& ctx,
                                                      std::string_view name, std::string_view arg)>;
Elevator SetElevatorForTests(Elevator elevator);
// Every task's AnswerWithin replaced by limit; nullopt gives the table's back.
void SetAnswerLimitForTests(std::optional<std::chrono::milliseconds> limit);

}  // namespace admin
