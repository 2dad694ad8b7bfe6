// The running processes as one snapshot, and the lookup of programs in it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Process {
    uint32_t PID = 0;
    std::string Name;     // the executable's file name, "chrome.exe"
    uint64_t Memory = 0;  // working set in bytes; 0 when it cannot be read
};

// The running processes; an empty list when the snapshot fails.
std::vector<Process> Processes();

// The entries of procs whose Name equals one of names without regard to
// case, in list order. No system call.
std::vector<Process> ProcessRunning(const std::vector<Process>& procs,
                                    const std::vector<std::string>& names);

}  // namespace platform
