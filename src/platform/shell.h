// The Windows shell: opening files, folders and web addresses, starting this
// program again with administrator rights, starting programs with and without
// waiting, message boxes, restore point removal and deletion at restart.
//
// Paths that come from outside (the interface) are shown with Reveal and
// OpenFolder only: both hand the path to the shell as an item, never inside a
// command line, so no text of a path is ever parsed as a switch, and neither
// ever runs a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "platform/admin.h"  // IsAdmin

namespace platform {

// "ShellExecute failed": the error ShellExecute wraps with its result code.
const core::Error& errShellExecFail();

// Lets any other process take the foreground.
void AllowAnyForeground();

// shell32 ShellExecuteW without an owner; empty verb, params or dir are
// passed as none. A result of 32 or below gives "ShellExecute failed (code N)".
core::Status ShellExecute(std::string_view verb, std::string_view file, std::string_view params,
                          std::string_view dir, int show);

// Opens an address or a file with its default handler.
core::Status OpenURL(std::string_view target);

// Starts this executable through the elevation prompt with args, its own
// folder as working folder; does not wait.
core::Status RunSelfElevated(std::string_view args);
// RunSelfElevated("--elevated --after=<this process id>").
core::Status RelaunchElevated();

// ShellExecuteExW and a wait for the started process (checked every 500 ms
// against ctx). A declined prompt gives "cancelled at the Windows permission
// prompt"; a file handed to a program already running gives 0 at once; an
// ended ctx gives 0 with the context's error (the child keeps running).
core::Result<uint32_t> ShellExecuteWait(const core::Context& ctx, std::string_view verb,
                                        std::string_view file, std::string_view params,
                                        std::string_view dir);

// Starts program with args as a normal process, without waiting.
core::Status Launch(std::string_view program, const std::vector<std::string>& args);

// Starts exe through Explorer, so it runs with the shell's ordinary rights.
core::Status LaunchUnelevated(std::string_view exe);

// Opens the folder that holds path in Explorer with the item selected
// (SHOpenFolderAndSelectItems); does not wait.
core::Status Reveal(std::string_view path);

// Opens a folder in Explorer through the shell's folder handler; refuses a
// path that is not a folder, so a file is never run.
core::Status OpenFolder(std::string_view path);

// user32 MessageBoxW without owner, always top-most and in the foreground.
// Returns the pressed button's id (0 on failure).
int MessageBox(std::string_view title, std::string_view text, unsigned flags);
constexpr unsigned kBoxError = 16;
constexpr unsigned kBoxYesNo = 36;
constexpr unsigned kBoxWarning = 48;
constexpr unsigned kBoxInfo = 64;
constexpr int kIDYes = 6;

// SRRemoveRestorePoint of srclient.dll.
core::Status RemoveRestorePoint(uint32_t seq);

// MoveFileExW(path, none, MOVEFILE_DELAY_UNTIL_REBOOT).
core::Status DeleteAtReboot(std::string_view path);

}  // namespace platform
