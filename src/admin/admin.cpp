/*
 * Keeps the table of maintenance tasks and both ends of running one. In the ordinary copy, Start
 * and StartArg look the name up, refuse bad requests before any prompt appears, and let
 * elevateWithin raise the prompt on a detached thread while the caller waits for a limited time.
 * In the elevated copy, Run checks name, rights and argument again, then takes one of three ways:
 * the task's Arg, its Fn, or its Pre followed by its steps. Only an exit code travels back between
 * the two, so the reasons for a failure go to the log. The test overrides are the only state that
 * changes here, and one mutex guards them.
 */
#include "admin/admin.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/admin.h"
#include "platform/command.h"
#include "platform/lifetime.h"
#include "platform/paths.h"
#include "platform/powershell.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/startup.h"
#include "platform/startuplock.h"

namespace admin {

namespace {

// Counted before quoting: 400 quotes or 400 backslashes grow to 802 characters, the two outer
// quotes included.
constexpr size_t kMaxArgBytes = 400;
// One limit for the whole elevated run, shared by all steps of a task. It exceeds every
// AnswerWithin in the table, so the requesting copy stops waiting first.
constexpr auto kRunLimit = std::chrono::hours(2);
constexpr auto kListLimit = std::chrono::seconds(90);
// Ends in a backslash because handler names are appended directly.
constexpr std::string_view kVolumeCaches =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches\\";

// How long the requesting copy waits for each kind of task: powercfg and
// the restore points answer in seconds (the listing alone may take 90 s),
// the component store clean-up runs 10 to 30 minutes in its window, and a
// task that is not waited for answers once it has started.
constexpr auto kQuickAnswer = std::chrono::minutes(10);
constexpr auto kComponentStoreAnswer = std::chrono::hours(1);
constexpr auto kStartupAnswer = std::chrono::minutes(2);

// An empty elevator means real elevation, and an empty answerLimit means the task's own limit.
struct Hooks {
    std::mutex mu;
    Elevator elevator;
    std::optional<std::chrono::milliseconds> answerLimit;
};

// Created on first use, so a test binary can install its elevator from a static initializer,
// before main and whatever the order of the files.
Hooks& hooks() {
    static Hooks h;
    return h;
}

Elevator currentElevator() {
    std::lock_guard lock(hooks().mu);
    return hooks().elevator;
}

// The system folder as Windows reports it: %SystemRoot% is the caller's
// to set, and the elevated copy must not run programs from where it points.
std::string systemFolder() {
    return platform::SystemProgram("");
}

std::string quoted(std::string_view name) {
    return core::Quote(name);
}

// Marks every present handler so that "cleanmgr /sagerun:65" cleans it.
core::Status markCleanupHandlers() {
    // The 65 in the value name must match the number after /sagerun, and the value 2 selects the
    // handler. A failed write is ignored, so one handler that cannot be marked stops neither the
    // others nor the clean-up.
    for (const auto& name : cleanmgrHandlers()) {
        std::string key = std::string(kVolumeCaches) + name;
        if (!platform::RegKeyExists("HKLM", key)) continue;
        (void)platform::RegSetDWORD("HKLM", key, "StateFlags0065", 2);
    }
    return core::Ok();
}

// Leaves Pre, Fn and Arg empty, which is what makes Run go on to the steps.
Task stepTask(std::string title, Step step, bool wait, std::chrono::seconds answerWithin) {
    Task t;
    t.Title = std::move(title);
    t.Steps.push_back(std::move(step));
    t.Wait = wait;
    t.AnswerWithin = answerWithin;
    return t;
}

Task startupTask(std::string title, bool on) {
    Task t;
    t.Title = std::move(title);
    t.Wait = true;
    t.AnswerWithin = kStartupAnswer;
    t.Arg = [on](const core::Context&, std::string_view id) -> core::Status {
        // The elevated copy can be started by anyone with any id: it keeps
        // the entries on that the startup route keeps on.
        if (!on) {
            if (auto st = platform::CheckStartupOff(id); !st) return st;
        }
        return startupSetter(id, on);
    };
    // Asked twice: by StartArg before the prompt, and by Run in the elevated copy.
    t.ArgOK = [](std::string_view id) { return machineStartupID(id); };
    return t;
}

std::map<std::string, Task, std::less<>> buildTasks() {
    std::map<std::string, Task, std::less<>> m;
    m["hibernate-off"] =
        stepTask("Turn off hibernation", Step{"powercfg.exe", {"/hibernate", "off"}, false}, true,
                 kQuickAnswer);
    m["hibernate-reduce"] = stepTask(
        "Reduce the hibernation file",
        Step{"powercfg.exe", {"/hibernate", "/type", "reduced"}, false}, true, kQuickAnswer);
    m["winsxs-cleanup"] =
        stepTask("Clean up old Windows update components",
                 Step{"Dism.exe", {"/Online", "/Cleanup-Image", "/StartComponentCleanup"}, true},
                 true, kComponentStoreAnswer);
    Task cleanup = stepTask("Windows Disk Cleanup (previous installations and setup files)",
                            Step{"cleanmgr.exe", {"/sagerun:65"}, true}, false, kQuickAnswer);
    // Has to run in the elevated copy, since it writes below HKLM, and before cleanmgr starts,
    // which reads the marks.
    cleanup.Pre = markCleanupHandlers;
    m["disk-cleanup"] = std::move(cleanup);
    Task trim;
    trim.Title = "Remove older restore points, keep the newest";
    // A function instead of fixed steps, because the points to remove are known only once the list
    // has been read.
    trim.Fn = trimRestorePoints;
    trim.Wait = true;
    trim.AnswerWithin = kQuickAnswer;
    m["restore-trim"] = std::move(trim);
    m["startup-on"] = startupTask("Turn a startup app on (all users)", true);
    m["startup-off"] = startupTask("Turn a startup app off (all users)", false);
    return m;
}

// The pointer stays valid while the program runs: the table is built once and never changed.
// elevateWithin relies on this when its thread keeps a reference to the task.
const Task* find(std::string_view name) {
    auto it = tasks().find(name);
    return it == tasks().end() ? nullptr : &it->second;
}

// Starts this executable elevated for the task and, for a waited task,
// waits for its exit code.
core::Result<uint32_t> elevate(const core::Context& ctx, std::string_view name, const Task& task,
                               std::string_view arg) {
    if (auto fake = currentElevator()) return fake(ctx, name, arg);
    std::string exe = platform::ExePath();
    if (exe.empty()) return core::Fail("could not find the program's own executable");
    // The name goes in without quotes. It has already matched a key of the table, and those
    // contain no blanks.
    std::string params = "--admin-task " + std::string(name);
    if (!arg.empty()) {
        auto q = quoteArg(arg);
        if (!q) return core::Fail("argument cannot be passed safely");
        params += " --admin-arg " + *q;
    }
    std::string dir = core::DirName(exe);
    if (task.Wait) return platform::ShellExecuteWait(ctx, "runas", exe, params, dir);
    if (auto st = platform::ShellExecute("runas", exe, params, dir, 1); !st) {
        return std::unexpected(st.error());
    }
    return 0u;
}

// One step under ctx: its exit code, or kFailed when it could not start.
int runStep(const core::Context& ctx, std::string_view name, const Step& step) {
    platform::Cmd cmd = platform::Command(platform::SystemProgram(step.Program), step.Args);
    platform::ConsoleAttr(cmd, step.Window);
    cmd.Dir = systemFolder();
    platform::CmdResult run = platform::RunCommand(cmd, ctx);
    int code = 0;
    // Checked before the context, so a step that finished just as the time ran out keeps its own
    // exit code.
    if (run.Exited) {
        code = static_cast<int>(run.ExitCode);
    } else if (ctx.Done()) {
        code = kFailed;  // ended by force at the time limit
    } else {
        std::string why = run.Error ? run.Error->Message() : "did not run";
        core::Logf("admin task %.*s: %s: %s", static_cast<int>(name.size()), name.data(),
                   step.Program.c_str(), why.c_str());
        return kFailed;
    }
    core::Logf("admin task %.*s: %s exited %d", static_cast<int>(name.size()), name.data(),
               step.Program.c_str(), code);
    return code;
}

// Programs found through %SystemRoot% (Windows PowerShell) come from the
// folder Windows reports, whatever environment the copy was started with.
void pinSystemRoot() {
    (void)platform::Setenv("SystemRoot", core::DirName(systemFolder()));
}

// Read under the lock because a test may change it. The table's seconds become milliseconds here:
// 10 minutes are 600000.
std::chrono::milliseconds answerLimit(const Task& task) {
    std::lock_guard lock(hooks().mu);
    return hooks().answerLimit.value_or(task.AnswerWithin);
}

// "10 min", "1 h", "90 s": the limit as the time-out names it.
std::string limitText(std::chrono::milliseconds limit) {
    using namespace std::chrono;
    // The largest unit that divides the limit exactly wins: 90 minutes are no whole number of
    // hours and give "90 min", 90000 ms leave 30000 over a minute and give "90 s", and 1500 ms
    // stay "1500 ms".
    auto n = [](auto d) { return std::to_string(d.count()); };
    if (limit % hours(1) == milliseconds(0)) return n(duration_cast<hours>(limit)) + " h";
    if (limit % minutes(1) == milliseconds(0)) return n(duration_cast<minutes>(limit)) + " min";
    if (limit % seconds(1) == milliseconds(0)) return n(duration_cast<seconds>(limit)) + " s";
    return n(limit) + " ms";
}

// The elevation step on a thread of its own, waited for at most the task's
// limit and only while ctx runs: the shell call that raises the prompt
// cannot be interrupted, and it may never return. The thread then finishes
// by itself (its wait for the elevated copy ends with the limit).
core::Result<uint32_t> elevateWithin(const core::Context& ctx, std::string_view name,
                                     const Task& task, std::string_view arg) {
    struct Answer {
        std::mutex mu;
        std::optional<core::Result<uint32_t>> value;
    };
    // A caller that has given up raises no prompt.
    if (auto err = ctx.Err()) return core::Fail(*err);
    // Shared ownership, because the thread may store its answer long after this call has returned.
    auto answer = std::make_shared<Answer>();
    // This context ends in three ways: the caller's context ends, the limit passes, or the thread
    // calls stop with an answer stored.
    auto [waitCtx, stop] = core::WithTimeout(ctx, answerLimit(task));
    // Name and argument are copied, as the caller's views may be gone before the thread ends. The
    // task is held by reference because it lives in the permanent table.
    std::thread([answer, waitCtx, stop, name = std::string(name), &task, arg = std::string(arg)] {
        auto got = elevate(waitCtx, name, task, arg);
        {
            // Stored before stop is called, so that the woken caller finds the answer.
            std::lock_guard lock(answer->mu);
            answer->value = std::move(got);
        }
        stop();  // wakes the waiting caller
    }).detach();
    waitCtx.Wait();
    stop();
    {
        // An answer that is only the end of the wait is no answer.
        std::lock_guard lock(answer->mu);
        auto& got = answer->value;
        // A success, or an error other than cancellation or time-out, counts even when it arrives
        // just as the wait ends. The rest falls through to the messages below.
        if (got && (*got || !(got->error().Is(core::ErrCanceled()) ||
                              got->error().Is(core::ErrDeadlineExceeded())))) {
            return std::move(*got);
        }
    }
    // Tells the two endings apart: the caller's own context reports its error, and otherwise it
    // was the limit that passed.
    if (auto err = ctx.Err()) return core::Fail(*err);
    return core::Fail("the elevated task did not answer within " + limitText(answerLimit(task)));
}

int failed(std::string_view name, const core::Error& err) {
    core::Logf("admin task %.*s: %s", static_cast<int>(name.size()), name.data(),
               err.Message().c_str());
    return kFailed;
}

}  // namespace

// The startup tasks look this up on each call, so a replacement takes effect even after the table
// is built.
std::function<core::Status(std::string_view, bool)> startupSetter = platform::SetStartupEnabled;

std::string Step::String() const {
    std::string s = Program;
    for (const auto& a : Args) s += " " + a;
    return s;
}

const std::map<std::string, Task, std::less<>>& tasks() {
    static const auto table = buildTasks();
    return table;
}

// These are registry key names below VolumeCaches, so they must be spelled exactly as Windows has
// them.
const std::vector<std::string>& cleanmgrHandlers() {
    static const std::vector<std::string> names = {
        "Previous Installations", "Temporary Setup Files", "Windows Upgrade Log Files",
        "Setup Log Files",        "Update Cleanup",        "Windows ESD installation files",
    };
    return names;
}

bool machineStartupID(std::string_view id) {
    return platform::MachineStartupID(id);
}

// Windows takes backslashes literally unless a quote follows them, so a run of them is counted in
// pending until the next character decides. An empty text gives a pair of quotes.
std::optional<std::string> quoteArg(std::string_view arg) {
    if (arg.size() > kMaxArgBytes) return std::nullopt;
    std::string out = "\"";
    size_t pending = 0;
    for (char c : arg) {
        auto u = static_cast<unsigned char>(c);
        // Compared as unsigned: the bytes of UTF-8 letters from 128 up would be negative in a
        // signed char and be refused as control characters.
        if (u < 32 || u == 127) return std::nullopt;
        if (c == '\\') {
            ++pending;
            continue;
        }
        if (c == '"') {
            // Doubles the run and adds one backslash for the quote itself: one backslash before a
            // quote becomes three.
            out.append(2 * pending + 1, '\\');
        } else {
            out.append(pending, '\\');
        }
        out.push_back(c);
        pending = 0;
    }
    out.append(2 * pending, '\\');
    out.push_back('"');
    return out;
}

core::Result<uint32_t> Start(const core::Context& ctx, std::string_view name) {
    const Task* task = find(name);
    if (!task) return core::Fail(core::Format("unknown task %s", quoted(name).c_str()));
    if (task->Arg)
        return core::Fail(core::Format("task %s needs an argument", quoted(name).c_str()));
    return elevateWithin(ctx, name, *task, "");
}

core::Result<uint32_t> StartArg(const core::Context& ctx, std::string_view name,
                                std::string_view arg) {
    const Task* task = find(name);
    if (!task) return core::Fail(core::Format("unknown task %s", quoted(name).c_str()));
    // Also refuses a task that takes no argument, such as "hibernate-off".
    if (!task->Arg || !task->ArgOK || !task->ArgOK(arg)) {
        return core::Fail(core::Format("task %s: bad argument", quoted(name).c_str()));
    }
    return elevateWithin(ctx, name, *task, arg);
}

std::string Describe(std::string_view name) {
    const Task* task = find(name);
    if (!task) return "";
    // Pre is not mentioned in the result: "disk-cleanup" gives just its cleanmgr line.
    if (task->Fn || task->Arg) return task->Title;
    std::vector<std::string> lines;
    for (const auto& step : task->Steps) lines.push_back(step.String());
    return core::Join(lines, "\n");
}

// The checks have a fixed order: an unknown name gives 2 even without elevation, and a bad
// argument gives 3 only in an elevated copy.
int Run(std::string_view name, std::string_view arg) {
    const int n = static_cast<int>(name.size());
    const Task* task = find(name);
    if (!task) {
        core::Logf("admin task: unknown %s", quoted(name).c_str());
        return kNoSuchTask;
    }
    if (!platform::IsAdmin()) {
        core::Logf("admin task %.*s: not elevated", n, name.data());
        return kNotElevated;
    }
    core::Logf("admin task: %.*s", n, name.data());
    // Comes before any task code, since trimRestorePoints starts PowerShell.
    pinSystemRoot();
    auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), kRunLimit);
    // Cancels the context on every return path below.
    struct Cancel {
        std::function<void()> fn;
        ~Cancel() { fn(); }
    } atEnd{cancel};

    if (task->Arg) {
        if (!task->ArgOK || !task->ArgOK(arg)) {
            core::Logf("admin task %.*s: bad argument", n, name.data());
            return kBadArgument;
        }
        if (auto st = task->Arg(ctx, arg); !st) return failed(name, st.error());
        return kDone;
    }
    // Refused before Pre, so a wrong call changes nothing.
    if (!arg.empty()) {
        core::Logf("admin task %.*s: takes no argument", n, name.data());
        return kBadArgument;
    }
    if (task->Pre) {
        if (auto st = task->Pre(); !st) return failed(name, st.error());
    }
    if (task->Fn) {
        if (auto st = task->Fn(ctx); !st) return failed(name, st.error());
        return kDone;
    }
    for (const auto& step : task->Steps) {
        // The first non-zero code ends the task, and later steps do not run.
        if (int code = runStep(ctx, name, step); code != 0) return code;
    }
    return kDone;
}

core::Status trimRestorePoints(const core::Context& ctx) {
    platform::PSResult ps = platform::PowerShellCtx(
        ctx, kListLimit, "Get-ComputerRestorePoint | ForEach-Object { $_.SequenceNumber }");
    if (ps.Error) return std::unexpected(core::Error::Wrap("listing restore points", *ps.Error));

    const std::vector<uint32_t> seqs = restorePointNumbers(ps.Out);
    // Covers an empty list too, and output that holds no usable number.
    if (seqs.size() < 2) return core::Ok();

    std::vector<std::string> failures;
    // The numbers are ascending, so the last is the newest and is left out: of 3, 5 and 9, the
    // points 3 and 5 go. A failed removal is noted and the loop goes on.
    for (size_t i = 0; i + 1 < seqs.size(); ++i) {
        if (auto st = platform::RemoveRestorePoint(seqs[i]); !st) {
            failures.push_back(core::Format("%u: %s", seqs[i], st.error().Message().c_str()));
        }
    }
    if (failures.empty()) return core::Ok();
    return core::Fail("some restore points could not be removed: " + core::Join(failures, "; "));
}

// Handing back the old elevator lets a test restore it afterwards.
Elevator SetElevatorForTests(Elevator elevator) {
    std::lock_guard lock(hooks().mu);
    return std::exchange(hooks().elevator, std::move(elevator));
}

void SetAnswerLimitForTests(std::optional<std::chrono::milliseconds> limit) {
    std::lock_guard lock(hooks().mu);
    hooks().answerLimit = limit;
}

}  // namespace admin
