// Readers of other programs' files and output that the finders use: MySQL
// and MariaDB option files, iPhone and iPad backups' Info.plist, Chromium's
// "Local State", Ollama manifests, Store app manifests and the Store app
// list. Everything they read is untrusted and may be of any size; none of
// them uses a regular expression. They touch the disk only where they say
// so, so the fuzz targets build these sources as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"

namespace modules {

// ---- MySQL and MariaDB option files ("my.ini", "my.cnf") ----

struct MyIni {
    std::string Path;      // the option file
    std::string Datadir;   // absolute after parsing
    std::string Basedir;   // absolute after parsing
    std::string Port;      // the first "port" of a server section, as written
    bool Default = false;  // no data folder named: the default one was taken
};

core::Json ToJson(const MyIni& ini);

// What ParseMyIni gives: no record when the file could not be opened; a
// record and an error when reading stopped part-way (callers then ignore
// the file).
struct ParsedMyIni {
    std::optional<MyIni> Ini;
    std::optional<core::Error> Err;
};

ParsedMyIni ParseMyIni(std::string_view path);
// The same over the file's bytes; path is the file the record names.
ParsedMyIni ParseMyIniFrom(std::string_view path, std::streambuf& in);
std::string cleanIniValue(std::string_view value);
// "/" becomes "\" and the path is cleaned lexically.
std::string toOSPath(std::string_view path);

// ---- iPhone and iPad backups ----

struct PhoneBackupFacts {
    std::string Device;
    std::string Product;
    core::Time LastBackup{};  // the zero time when unknown
};
// What the text of a backup's Info.plist tells.
PhoneBackupFacts phoneBackupFacts(std::string_view plist);

// ---- Chromium-family "Local State" ----

// Profile folder to display name ("" when the entry has none); empty when
// the text is not a "Local State".
std::map<std::string, std::string> localStateNames(std::string_view text);

// ---- Ollama manifests ----

// The layer list of a manifest text: "layers" then the config (when it has
// a digest); nothing when the text is not a manifest.
std::optional<std::vector<std::string>> ollamaLayers(std::string_view text);

// ---- installed apps ----

// One installed program ("desktop") or Store app ("store").
struct AppEntry {
    std::string Name;
    std::string Version;
    std::string Publisher;
    std::string InstallDate;  // as the registry stores it, normally YYYYMMDD
    std::string Location;
    std::string Uninstall;  // the raw command line
    int64_t EstimatedKB = 0;
    std::string Kind;
    std::string RegRoot;  // "HKLM", "HKCU" or empty
    std::string RegPath;
    uint32_t RegView = 0;
    std::string FullName;  // Store package full name
    std::string Family;    // Store package family name
};

// The text of the first <DisplayName>...</DisplayName> of an app manifest
// that holds no "<"; "" when there is none.
std::string manifestDisplayName(std::string_view xml);

// Reads the AppxManifest.xml of an install folder; nothing when it cannot.
using ManifestReader = std::function<std::optional<std::string>(const std::string& folder)>;
// The Store apps in PowerShell's JSON answer (one record or a list of
// them); the list ends at the first record that is not one. Each app's
// shown name comes from its manifest, read through readManifest.
std::vector<AppEntry> storeAppsFromJson(std::string_view json, const ManifestReader& readManifest);

}  // namespace modules
