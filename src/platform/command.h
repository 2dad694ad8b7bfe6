// Child processes: the one way this program starts another program hidden
// (or with a console), quotes its arguments and collects its output.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "platform/handle.h"

namespace platform {

// A child process to start. Made by Command; started by RunCommand (waits)
// or StartCommand (does not).
struct Cmd {
    std::string Program;            // a full path, or a name looked up by Windows
    std::vector<std::string> Args;  // quoted by the standard Windows rules
    // Extra "NAME=value" entries on top of this program's own environment; a
    // later entry replaces an earlier one of the same name.
    std::vector<std::string> Env;
    std::string Dir;           // working folder; empty: this program's
    bool Hidden = true;        // hidden window and CREATE_NO_WINDOW
    bool NewConsole = false;   // CREATE_NEW_CONSOLE instead
    bool MergeStderr = false;  // standard error into Out, in the order written
};

// A hidden child-process command, not yet started.
Cmd Command(std::string_view program, std::vector<std::string> args);

// window true gives the child a new console; false makes it hidden.
void ConsoleAttr(Cmd& cmd, bool window);

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring QuoteArg(std::wstring_view arg);
// The program and its arguments as one quoted command line; nothing when a
// text holds a NUL.
std::optional<std::wstring> CommandLine(const Cmd& cmd);

// What a finished (or abandoned) run gave.
struct CmdResult {
    std::string Out;  // standard output (and standard error when merged)
    std::string Err;  // standard error, when not merged
    // The run error: the start failure, "exit status N" for a non-zero exit,
    // or the context's error when the context ended first (the child is
    // then killed). Absent on a zero exit.
    std::optional<core::Error> Error;
    bool Exited = false;  // the child ran to its end by itself
    uint32_t ExitCode = 0;
};

// "exit status N": how a run that ended with a non-zero code is reported.
core::Error ExitStatusError(uint32_t code);

// Runs cmd to its end, or until ctx ends, when the child is killed. After a
// kill the output pipes get up to pipeGrace (2 s when none is given) more to
// close: grandchildren may hold them, and a cancelled run must end. After
// the child ends by itself they get up to 5 s, for the same reason.
CmdResult RunCommand(const Cmd& cmd, const core::Context& ctx,
                     std::optional<std::chrono::milliseconds> pipeGrace = std::nullopt);

// Starts cmd without waiting; the error when it cannot be started.
core::Status StartCommand(const Cmd& cmd);
// StartCommand that keeps the started process's handle, to wait for it or
// end it.
core::Result<Handle> StartProcess(const Cmd& cmd);

// The full path of a program in the system folder (System32), such as
// "powercfg.exe": system programs are started by this path, never by a bare
// name. Tests may point a name at a fake program through the seam.
std::string SystemProgram(std::string_view name);

// The executable's full path from the PATH folders (with PATHEXT when name
// has no extension); nothing when not found.
std::optional<std::string> LookPath(std::string_view name);

}  // namespace platform
