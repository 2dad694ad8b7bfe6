// Where things are: the user's and the system's folders, the program's data
// folder, OneDrive folders, all users' profiles, long-path forms and the
// user's persistent environment. Nothing here fails except SetUserEnv: a
// folder that cannot be found falls back to a computed default.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace platform {

// The process environment, names matched without regard to case.
std::optional<std::string> Getenv(std::string_view name);
// Sets (or with nothing, removes) a variable of this process.
core::Status Setenv(std::string_view name, std::optional<std::string_view> value);
// The variable's value when set and not empty, else fallback.
std::string envOr(std::string_view key, std::string_view fallback);

std::string Home();
std::string LocalAppData();
std::string RoamingAppData();
std::string SystemDrive();
std::string ProgramData();
std::string WinDir();
std::string ProgramFilesDir();
std::string PublicDesktopDir();
std::string CommonStartMenuDir();
std::string StartMenuDir();
std::string TempDir();

std::string KnownFolder(std::string_view name);
// The shell's id (16 bytes, GUID layout) of one of the six user folders,
// names matched exactly; nullptr for any other name.
const void* knownFolderID(std::string_view name);
std::string DesktopDir();
std::vector<std::string> OneDriveRoots();
// The per-user data folder: VELMARIND_HOME unchanged, else LocalAppData
// joined with "Velmarind"; created on every call.
std::string AppDir();
// The data folder's path as AppDir gives it, without creating it.
std::string AppDirPath();
std::vector<std::string> UserProfiles();

// This computer's own names (NetBIOS and DNS, short and fully qualified),
// each once, without regard to case.
std::vector<std::string> ComputerNames();
// The local folder that a share of this computer stands for ("C:\data"),
// from the share table; the empty text when it cannot be told.
std::string LocalSharePath(std::string_view share);

std::string UserEnv(std::string_view name);
core::Status SetUserEnv(std::string_view name, std::string_view value);

// The form of a path that file calls accept beyond the classic length
// limit: "\\?\" (a share: "\\?\UNC\") in front of an absolute path longer
// than 247 bytes; any other path unchanged.
std::string LongPath(std::string_view p);
// The verbatim form of an absolute path whatever its length: cleaned, with
// "\\?\" (a share: "\\?\UNC\") in front, so that Windows takes every
// element as written. A file named CON or AUX.js, or one whose name ends in
// a dot or a space, is then that file, not a device or another name. Paths
// that already carry a device prefix and relative paths are LongPath's.
std::string VerbatimPath(std::string_view p);
std::string longName(std::string_view p);

struct CompressionAlgo {
    int algorithm = 0;
    bool ok = false;
};
CompressionAlgo AlgoByName(std::string_view name);

}  // namespace platform
