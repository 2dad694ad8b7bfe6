// Permanent removal: a whole tree, or a folder's contents, removed entry by
// entry without ever following a link; and emptying a file in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "fsx/progress.h"

namespace fsx {

// The number of failed paths a removal reports by name.
inline constexpr size_t kRemoveSamples = 8;

struct RemoveResult {
    int64_t Freed = 0;                 // logical lengths of the removed files
    int64_t Files = 0;                 // files removed
    int64_t Skipped = 0;               // entries that failed to go
    std::vector<std::string> Samples;  // the first failed paths, in the order met
};

// Removes path: a link or junction itself, a file, or a folder with its
// contents (only its contents when contentsOnly). A missing path gives an
// empty result. Failures of single entries are counted, not returned; the
// error is the context's when it ends during the removal (the counts so far
// stay), or the failure to read the path itself.
std::pair<RemoveResult, core::Status> RemoveTree(const core::Context& ctx, std::string_view path,
                                                 bool contentsOnly, Progress* progress = nullptr);

// Cuts the file at path to length zero where it is and returns its former
// size; a link, junction or folder is refused with "invalid argument".
core::Result<int64_t> Truncate(std::string_view path);

}  // namespace fsx
