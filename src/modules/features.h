// Scanners and routines of features this build does not contain yet: each
// answers "not available in this build" (src/modules/unbuilt.cpp) until its
// feature lands and declares it beside its own code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "modules/actions.h"
#include "modules/modules.h"

namespace fsx {
class Guard;
}
namespace jobs {
class Job;
}

namespace modules {

// ---- folder compression ----

struct CompressAnalysis {
    std::string Folder;
    std::string FS;
    bool Supported = false;
    int64_t Files = 0;
    int64_t Logical = 0;
    int64_t OnDisk = 0;
    int64_t Eligible = 0;
    int64_t EligibleLogical = 0;
    int64_t EstSaving = 0;
    std::vector<std::string> Warnings;
};
core::Json ToJson(const CompressAnalysis& a);

struct CompressResult {
    std::string Folder;
    std::string Algorithm;
    int64_t Files = 0;
    int64_t Compressed = 0;
    int64_t Saved = 0;
    double Ratio = 0;
};
core::Json ToJson(const CompressResult& r);

core::Result<CompressAnalysis> AnalyzeCompression(const core::Context& ctx, jobs::Job& job,
                                                  const Env& env, std::string_view folder);
// A result (none when the routine gave no record) and an error may come back
// together.
struct CompressOutcome {
    std::optional<CompressResult> Result;
    std::optional<core::Error> Err;
};
CompressOutcome RunCompression(const core::Context& ctx, jobs::Job& job, const Env& env,
                               std::string_view folder, std::string_view algo, bool decompress);

// ---- app packages and installer diagnostics ----

// One result of the installer diagnostics; Started is Unix nanoseconds.
struct Check {
    std::string ID;
    std::string Title;
    std::string Status;
    std::string Detail;
    std::string Fix;
    std::string FixLabel;
    int64_t PID = 0;
    std::string Image;
    int64_t Started = 0;
};
core::Json ToJson(const Check& c);

struct DiagnosticsOutcome {
    std::vector<Check> Checks;
    std::optional<core::Error> Err;
};
DiagnosticsOutcome RunDiagnostics(const core::Context& ctx, jobs::Job& job);

struct PackageInfo {
    std::string File;
    std::string Name;
    std::string DisplayName;
    std::string Publisher;
    std::string Version;
    std::string Arch;
    std::string InstallDir;
};
core::Json ToJson(const PackageInfo& p);

struct InstallResult {
    PackageInfo Info;
    std::string Dir;
    int64_t Files = 0;
};
core::Json ToJson(const InstallResult& r);

core::Result<PackageInfo> InspectPackage(std::string_view path);
struct InstallOutcome {
    std::optional<InstallResult> Result;
    std::optional<core::Error> Err;
};
InstallOutcome DirectInstall(const core::Context& ctx, jobs::Job& job, std::string_view path,
                             bool desktop, bool startMenu);

}  // namespace modules
