// App packages (.msix, .appx and their bundles): what a package holds, and
// its install by plain extraction into a per-user programs folder with
// shortcuts, for apps whose package will not deploy. The reading of the
// manifests and the naming rules need no Windows call (msix_manifest.cpp);
// opening, extracting and the shortcuts go through the platform
// (msix.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"

namespace jobs {
class Job;
}

namespace modules {

struct PackageInfo {
    std::string File;  // the package file as given
    bool Bundle = false;
    std::string Inner;                      // the chosen package inside a bundle
    std::vector<std::string> InnerOptions;  // "<file name> (<architecture>)"
    std::string Name;
    std::string DisplayName;
    std::string Publisher;
    std::string Version;
    std::string Arch;
    std::vector<std::string> Executables;  // with "/" separators
    bool FullTrust = false;
    std::string InstallDir;
    std::vector<std::string> Warnings;
    int64_t Uncompressed = 0;  // bytes of every entry of the package to extract
};
core::Json ToJson(const PackageInfo& p);

struct InstallResult {
    PackageInfo Info;
    std::string Dir;
    int64_t Files = 0;
    int64_t Bytes = 0;
    std::vector<std::string> Shortcuts;
    std::vector<std::string> Warnings;
};
core::Json ToJson(const InstallResult& r);

// Opens the package, reads what it holds and closes it again.
core::Result<PackageInfo> InspectPackage(std::string_view path);

// A result (none when nothing was started) and an error may come back
// together: a failed or cancelled install keeps what it wrote.
struct InstallOutcome {
    std::optional<InstallResult> Result;
    std::optional<core::Error> Err;
};
InstallOutcome DirectInstall(const core::Context& ctx, jobs::Job& job, std::string_view path,
                             bool desktop, bool startMenu);

// ---- manifests and names (msix_manifest.cpp) ----

struct appxApplication {
    std::string ID;
    std::string Executable;
    std::string EntryPoint;
    std::string VisualDisplayName;
};

// The parts of "AppxManifest.xml" that are read; name spaces are ignored.
struct appxManifest {
    std::string Name;
    std::string Version;
    std::string Arch;
    std::string DisplayName;
    std::string Publisher;
    std::vector<appxApplication> Apps;
    bool RunFullTrust = false;  // the text names the runFullTrust capability
};
core::Result<appxManifest> parseAppxManifest(std::string_view xml);

struct bundlePackage {
    std::string Type;
    std::string Arch;
    std::string FileName;
};
// The packages of "AppxMetadata/AppxBundleManifest.xml", in manifest order.
core::Result<std::vector<bundlePackage>> parseBundleManifest(std::string_view xml);

// The application package a bundle installs: x64, then neutral, then x86
// (never the resource packages); FileName is empty when there is none.
struct innerChoice {
    std::string FileName;
    std::vector<std::string> Options;
};
innerChoice chooseInner(const std::vector<bundlePackage>& packages);

// Fills the names, executables, trust and warnings of info from the
// manifest (InstallDir is the caller's: installFolderName names its last
// element).
void describePackage(const appxManifest& m, PackageInfo& info);
std::string installFolderName(const PackageInfo& info);

// A folder or file name made of name: unsafe characters become blanks,
// trimmed, at most 80 characters; empty when none can be made (nothing
// left, only dots, or a device name such as "con" or "aux.txt").
std::string SafeFolderName(std::string_view name);
// The name of a shortcut for label: unsafe characters become blanks, then
// ".lnk".
std::string shortcutFileName(std::string_view label);
// The packaging files that an install never writes.
bool isPackagingMeta(std::string_view name);
// A file name as one URL path segment ("My App.msix" -> "My%20App.msix").
std::string percentEncodeSegment(std::string_view name);
// Every "%XX" as its byte; the name unchanged when a "%" is malformed.
std::string percentDecodeEntry(std::string_view name);
// Where an entry (its decoded name) is written, relative to the install
// folder with "\" separators: the name cleaned so it cannot climb out.
// Nothing when it resolves to the folder itself or has an element Windows
// would read as something else (a device name, a ":" or a name ending in a
// dot or a blank).
std::optional<std::string> entryRelPath(std::string_view name);

}  // namespace modules
