// Starting with Windows: the program's own Run value, and every startup
// entry of the PC (three Run keys and the two Startup folders) with the
// enabled state that Windows Settings › Apps › Startup keeps for it in the
// StartupApproved values, and the switch that turns one on or off. Nothing
// is cached: every call reads the registry and the folders afresh.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace platform {

// Writes (enable) or removes the Run value "Velmarind" = command under
// HKLM (allUsers) or HKCU; a value already gone counts as removed.
core::Status SetRunAtStartup(bool allUsers, bool enable, std::string_view command);
// The Run value's command: HKCU first, else HKLM in the 64-bit view.
std::optional<std::string> RunAtStartup();

// One startup entry.
struct StartupItem {
    std::string ID;  // "<source key>:<value name or file name>"
    std::string Name;
    std::string Command;
    std::string Location;
    std::string Path;  // the program file it starts; "" when none can be told
    std::string Publisher;
    bool Enabled = true;
    bool Machine = false;  // starts for every user; changing it needs rights
};
// The fields by their JSON keys, in order.
core::Json ToJson(const StartupItem& item);

// "this one starts for every user — administrator permission is needed to
// change it"
const core::Error& ErrStartupNeedsAdmin();

// Every entry of the five sources, in source order; a source that cannot be
// read adds nothing.
std::vector<StartupItem> StartupItems();
// The same, or the error of the first source that is there but cannot be
// read (a missing key or folder holds no entries and is no error).
core::Result<std::vector<StartupItem>> ReadStartupItems();
// Turns one entry on or off by writing its StartupApproved value. Errors:
// "unknown startup item", ErrStartupNeedsAdmin, "that startup item is gone.
// Refresh the list and try again", or the registry's.
core::Status SetStartupEnabled(std::string_view id, bool on);
// An id of an all-users source that may be handed to an elevated copy: a
// source "hklm-run", "hklm-run32" or "folder-machine", ":", a non-empty
// name without control characters, at most 300 bytes in all.
bool MachineStartupID(std::string_view id);

// ---- the pieces, for tests ----

// One place where startup entries live: a Run key or a folder.
struct startupSource {
    std::string key;
    std::string root;  // "HKCU" or "HKLM"
    std::string run;   // the Run key; "" for a folder
    std::string approved;
    std::string dir;  // the folder; "" for a Run key
    bool machine = false;
    std::string location;
};
std::vector<startupSource> startupSources();
// Lower-cased value name to enabled, for every StartupApproved value of the
// key that decides (REG_BINARY, at least one byte: an even first byte is on).
std::map<std::string, bool> startupApproved(std::string_view root, std::string_view path);
// The 12 bytes written for on (02 and zeros) or off (03, zeros and the
// current time as a FILETIME).
std::string startupStateBytes(bool on);
// The command and program path of a Startup-folder file by its lower-case
// extension (".exe", ".lnk", ".url").
struct startupFileFacts {
    std::string command;
    std::string path;
};
startupFileFacts startupFileCommand(std::string_view file, std::string_view ext);
StartupItem startupMake(std::string_view name, std::string_view command, std::string_view path,
                        const std::map<std::string, bool>& approved, const startupSource& src);
// The program file a command line starts.
std::string startupCommandPath(std::string_view command);
// %NAME% replaced by the variable's value when it is defined.
std::string expandPercentVars(std::string_view text);

}  // namespace platform
