// What the program's entry asks of Windows about its own process: its
// arguments and executable, another process's end, the Windows version for
// the log, and a file only this user may read.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/metrics.h"  // OSVersion
#include "platform/process.h"  // WaitProcessExit

namespace platform {

// The arguments after the program's name, as UTF-8 (the wide command line).
std::vector<std::string> CommandLineArgs();
// The full path of the running executable.
std::string ExePath();
int64_t CurrentPid();
// Opens path for appending (created when missing), not handed down to
// programs the process starts. Every write lands at the end even while
// another process appends to the same file, and another process may rename
// or replace the file while it is open. nullptr when it cannot be opened.
std::FILE* OpenSharedAppend(std::string_view path);
// Writes data to path whole and in place, with an access list that lets only
// the current user (and nobody it inherits from the folder) read or change it.
core::Status WriteOwnerOnlyFile(std::string_view path, std::string_view data);

}  // namespace platform
