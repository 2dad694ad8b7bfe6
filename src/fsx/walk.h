// The sequential folder walker that scanners, the file index and folder
// growth share, the size of a folder tree (read on the folder readers of
// fsx/readers.h), and the folder test.
// The walker never reports or enters junctions, symbolic links or mount
// points; it can skip folders by name and by depth, lets the caller prune
// any folder, and feeds a shared Progress.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "fsx/progress.h"
#include "platform/fileinfo.h"

namespace fsx {

struct WalkOptions {
    // Entries are reported down to this depth and folders at it are not
    // entered; 0 or less means no limit.
    int MaxDepth = 0;
    // Lower-case folder names that are reported but never entered.
    std::set<std::string, std::less<>> SkipNames;
    fsx::Progress* Progress = nullptr;
};

struct Entry {
    std::string Path;  // the parent's path joined with Name
    std::string Name;
    int Depth = 0;  // 1 for the entries directly in the walked root
    bool IsDir = false;
    platform::FileInfo Info;
};

// Returns true for a folder that must not be entered; ignored for files.
using WalkFunc = std::function<bool(const Entry&)>;

// Calls fn for every entry below root (not root itself), folders before
// their contents, names in ascending byte order. Fails only when root cannot
// be looked at or the context ends (its error); a root that is not a real
// folder is no error and reports nothing. Unreadable folders add to
// Progress.Errors and are passed over.
core::Status Walk(const core::Context& ctx, std::string_view root, const WalkOptions& opts,
                  const WalkFunc& fn);

struct DirSizeResult {
    int64_t Size = 0;   // logical bytes of every file
    int64_t Files = 0;  // number of files
    // The failure to look at the path, or the context's error once it ended
    // (the sums then hold what was counted so far).
    std::optional<core::Error> Err;
};

// The logical size and file count of a folder tree (links not followed), or
// of one file; a junction or link counts nothing. The folders are read by
// the caller and a few reader threads; progress advances once per folder.
DirSizeResult DirSize(const core::Context& ctx, std::string_view path,
                      fsx::Progress* progress = nullptr);

// True only for a real folder: not a link, junction or mount point.
bool IsDir(std::string_view path);

}  // namespace fsx
