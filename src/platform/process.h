// Other running programs: the light task list, the full snapshot, the
// version strings of an executable, a process's command line and identity,
// and the only ways this program ends or closes another one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"

namespace platform {

// One row of the system's task list (tasklist.exe).
struct Process {
    uint32_t PID = 0;
    std::string Name;  // the image name as the task list shows it, "chrome.exe"
    int64_t MemK = 0;  // memory use in KB as the task list shows it; 0 when absent
};

// {"pid","name","memK"}.
core::Json ToJson(const Process& p);

// The task list from "tasklist.exe /FO CSV /NH", started from the system
// folder (never found on the search path) and run hidden; an empty list when
// the tool fails or its output is malformed.
std::vector<Process> Processes();

// The rows of tasklist's CSV output; empty when the output is malformed.
std::vector<Process> ParseTasklist(std::string_view csv);

// The rows of procs whose Name equals one of names without regard to case,
// in the order of procs; a row is returned once for every name it matches.
std::vector<Process> ProcessRunning(const std::vector<Process>& procs,
                                    const std::vector<std::string>& names);

// One process of the full snapshot.
struct ProcInfo {
    uint32_t PID = 0;
    uint32_t PPID = 0;
    std::string Name;                     // the executable's file name from the snapshot
    std::string Path;                     // the full image path; empty when it cannot be opened
    core::Time Started{};                 // creation time; core::Time{} when Windows gives none
    std::chrono::nanoseconds CPUTime{0};  // kernel plus user time; never written
    uint64_t Private = 0;                 // private bytes (commit charge)
    uint64_t WorkingSet = 0;
    uint32_t Threads = 0;
};

// {"pid","ppid","name","path" (left out when empty),"started","private",
// "workingSet","threads"}; an unknown start is "0001-01-01T00:00:00Z".
core::Json ToJson(const ProcInfo& p);

// Every process, in snapshot order; empty when the snapshot fails. A process
// that cannot be opened keeps only its snapshot fields.
std::vector<ProcInfo> ProcessSnapshot();

// The strings of an executable's version resource.
struct VersionInfo {
    std::string Product;
    std::string Description;
    std::string Company;
};

// {"product","description","company"}, each left out when empty.
core::Json ToJson(const VersionInfo& v);

// The product name, description and company of an executable (cached by the
// lower-cased path; the cache is dropped whole past 2000 entries). All empty
// for an empty path or a file without a readable version resource.
VersionInfo FileVersion(std::string_view path);

// The full command line of another process; empty on any failure.
std::string ProcessCommandLine(uint32_t pid);

// The text of the UNICODE_STRING at the start of buf, as the command-line
// query returns it; empty when it does not lie within buf or is empty.
std::string CommandLineFromBuffer(const std::vector<uint8_t>& buf);

// The image path and creation time of a process.
struct ProcIdentity {
    std::string Path;
    core::Time Started{};
    bool Ok = false;  // false (and both empty) when it cannot be opened or read
};
ProcIdentity ProcessIdentity(uint32_t pid);

// A process as a list showed it: what ending or closing it checks again, so
// that an id taken by another program since is never acted on.
struct ListedProcess {
    uint32_t PID = 0;
    std::string Path;      // its full image path
    core::Time Started{};  // its creation time
};

// Ends pid only when it is still the process the caller saw: its full image
// path equals path and its creation time lies within 1 s of started. Without
// a path or a start time nothing tells the process from a later one that got
// its id: refused ("process N can't be identified — nothing was ended").
core::Status TerminateChecked(uint32_t pid, std::string_view path, core::Time started);

// Whether the process is still the listed one (same image path, start
// within 1 s); false for one without a path or start time, or gone.
bool StillListed(const ListedProcess& p);

// As TerminateChecked, comparing the image's file name with image, with the
// diagnostics' messages.
core::Status KillProcessChecked(uint32_t pid, std::string_view image, core::Time started);

// Posts WM_CLOSE to every visible, unowned top-level window of the listed
// processes that are still the ones listed, each checked again just before
// its windows are asked; one without a path or start time is passed over.
// Returns how many windows were asked.
int CloseProcessWindows(const std::vector<ListedProcess>& procs);

// Waits until pid has exited or timeout passes: true when it exited, when pid
// is 0, or when the process cannot be opened (taken as gone); false on
// time-out or a failed wait.
bool WaitProcessExit(int64_t pid, std::chrono::milliseconds timeout);

}  // namespace platform
