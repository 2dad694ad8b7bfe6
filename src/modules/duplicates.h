// The duplicate finder: files with byte-for-byte identical contents, one
// copy of each set proposed to keep. Also the pieces other finders share:
// the default folders, the skip list, the file kinds and the full-file hash.
// The keep-one checks are in modules/actions.h; the module registers itself
// (registry.h) from duplicates.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "fsx/progress.h"
#include "modules/modules.h"

namespace modules {

// The duplicate-file scan of roots (its own default folders when empty) for
// files of at least minSize bytes. It has a route of its own, not a row in
// the scanner table.
core::Result<Report> ScanDuplicates(const core::Context& ctx, jobs::Job& job, const Env& env,
                                    const std::vector<std::string>& roots, int64_t minSize);
// Keeps the groups that still have two or more copies after an action.
void PruneDuplicates(Report& report);

inline constexpr std::string_view kDuplicatesModule = "duplicates";

// The duplicates report's extra record.
struct DupSummary {
    int64_t Groups = 0;
    int64_t Files = 0;
    int64_t Wasted = 0;
    std::map<std::string, int64_t> ByKind;
    std::vector<std::string> Roots;  // null when empty
    int64_t Hardlink = 0;
    int64_t Cloud = 0;
};
core::Json ToJson(const DupSummary& s);
core::Status FromJson(const core::Json& j, DupSummary& s);

// Lower-case folder names the duplicate listing never enters.
const std::set<std::string, std::less<>>& dupSkipDirs();

// Desktop, Documents, Downloads, Pictures, Videos, Music and OneDrive, in
// that order, kept when they are existing real folders.
std::vector<std::string> DefaultDupRoots();

// "Photos & images", "Videos", ... or "Other files", by extension.
std::string DupKind(std::string_view name);
// Pictures the interface can show: .jpg .jpeg .png .gif .bmp .webp.
bool IsPreviewable(std::string_view name);

// The keeper's sort key: lower keeps. Score (copy marks and folders), then
// the modification second, then the path's byte length.
struct KeepScore {
    int Score = 0;
    int64_t ModSeconds = 0;
    size_t PathLen = 0;
    auto operator<=>(const KeepScore&) const = default;
};
KeepScore keepScore(std::string_view path, int64_t modSeconds);

// SHA-256 of the first 4096 bytes.
core::Result<std::string> headHash(std::string_view path);
// SHA-256 of the first 64 KiB and, for files over 128 KiB, 64 KiB from the
// middle and 64 KiB from the end.
core::Result<std::string> partialHash(std::string_view path, int64_t size);
// SHA-256 of the whole file through a 1 MiB buffer; the bytes read are
// added to progress; a cancelled context stops it before the next read.
core::Result<std::string> FullHash(const core::Context& ctx, std::string_view path,
                                   fsx::Progress* progress);

}  // namespace modules
