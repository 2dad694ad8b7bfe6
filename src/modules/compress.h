// Folder compression: Windows' transparent per-file compression (the
// overlay filter, WOF) of the worthwhile files of one folder, its estimate
// beforehand, and its undoing. Nothing is stored; the state lives in each
// file on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "fsx/progress.h"
#include "modules/modules.h"

namespace fsx {
class Guard;
}
namespace jobs {
class Job;
}

namespace modules {

// One extension among the worthwhile files.
struct ExtInfo {
    std::string Ext;  // "(none)" for files without an extension
    int64_t Files = 0;
    int64_t Logical = 0;
    int64_t OnDisk = 0;
    int64_t Est = 0;  // estimated bytes on disk after compression
};
core::Json ToJson(const ExtInfo& e);

struct CompressAnalysis {
    std::string Folder;
    std::string FS;
    bool Supported = false;
    int64_t Files = 0;
    int64_t Logical = 0;
    int64_t OnDisk = 0;
    int64_t Eligible = 0;
    int64_t EligibleLogical = 0;
    int64_t EstAfter = 0;
    int64_t EstSaving = 0;
    int64_t Compressed = 0;  // already compressed
    int64_t Skipped = 0;     // compress badly (extension or reparse point)
    int64_t Small = 0;       // below 8 KiB
    double Ratio = 1;
    std::vector<ExtInfo> ByExt;
    std::vector<std::string> Warnings;
};
core::Json ToJson(const CompressAnalysis& a);

struct CompressResult {
    std::string Folder;
    std::string Algorithm;
    int64_t Files = 0;
    int64_t Compressed = 0;  // done: compressed, or decompressed when undoing
    int64_t InUse = 0;
    int64_t NotBenefit = 0;
    int64_t NotCompressed = 0;  // when undoing: files that were not compressed
    int64_t Failed = 0;
    int64_t Logical = 0;
    int64_t Before = 0;
    int64_t After = 0;
    int64_t Saved = 0;
    double Ratio = 0;
    std::vector<std::string> Errors;  // at most 30: "<path>: <error>"
};
core::Json ToJson(const CompressResult& r);

// The refusals both operations share: a missing or relative folder, the
// Windows folder, anything inside a protected location.
core::Status CheckCompressTarget(std::string_view folder, const fsx::Guard& guard);

core::Result<CompressAnalysis> AnalyzeCompression(const core::Context& ctx, jobs::Job& job,
                                                  const Env& env, std::string_view folder);

// A result (none when the run was refused) and an error may come back
// together: a cancelled run returns what it did, and so does a run in which
// files failed and none was done (its error names the count and the first
// reason). Each file is acted on only while it is still the regular file
// the run listed (platform::WofCompress): a link put in its place is left
// alone and counted as failed.
struct CompressOutcome {
    std::optional<CompressResult> Result;
    std::optional<core::Error> Err;
};
CompressOutcome RunCompression(const core::Context& ctx, jobs::Job& job, const Env& env,
                               std::string_view folder, std::string_view algo, bool decompress);

// The class of a file the walk considers: "small", "compressed", "ext", or
// empty for a worthwhile file.
using CompressVisit = std::function<void(const std::string& path, int64_t size, int64_t onDisk,
                                         const std::string& ext, const std::string& cls)>;
// The shared walk: every file that may be considered, once.
core::Status walkCompressible(const core::Context& ctx, std::string_view folder, const Env& env,
                              fsx::Progress* progress, const CompressVisit& visit);

}  // namespace modules
