// The builder that fills a new index with every file and folder under a list
// of roots: a drive's master file table in one pass where that can be read,
// otherwise a walk in chunks (the root, each folder in it, each profile
// under Users and each folder in a profile), each chunk watched for a stall.
// A checkpoint in the store's folder lets a build stopped by cancellation or
// by the end of the process go on where it stopped, for the same roots.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/mft.h"
#include "search/format.h"
#include "search/index.h"

namespace search {

class Store;

// (entries so far, the item just added or "").
using ProgressFunc = std::function<void(int64_t count, const std::string& path)>;
// ("resumed", entries), ("fast", root), ("chunk", number), ("chunks", count).
using StatFunc = std::function<void(const std::string& key, const core::Json& value)>;

// How a build watches its chunks and how often it saves; tests shorten them.
struct BuildTimings {
    // A chunk that adds no entry for this long is given up.
    std::chrono::nanoseconds StallAfter = std::chrono::seconds(90);
    // How often the watch looks.
    std::chrono::nanoseconds WatchEvery = std::chrono::seconds(5);
    // A checkpoint after a chunk once this long has passed since the last.
    std::chrono::nanoseconds SaveEvery = std::chrono::seconds(120);
};

// Builds or resumes the index of roots. The finished index is returned, not
// installed (the caller puts it into the store, which then removes the
// checkpoint). store may be null: then nothing is saved or resumed.
core::Result<IndexPtr> BuildResumable(const core::Context& ctx, Store* store,
                                      const std::vector<std::string>& roots,
                                      const ProgressFunc& progress, const StatFunc& stat,
                                      const BuildTimings& timings = {});

// The chunks of the walked roots, in the order they are walked.
std::vector<Chunk> PlanChunks(const std::vector<std::string>& roots);

// Adds a master file table's entries under root to x: folders once each,
// parents first, without the folders kept out (KeptOut), folders named in
// SkipDirs and everything below them. ids receives the root's id under its
// normalised path.
core::Status AddFromMFT(const core::Context& ctx, Draft& x, std::string_view root,
                        const platform::MFTScanResult& table,
                        std::unordered_map<std::string, int32_t>& ids,
                        const ProgressFunc& progress);

// "no root entry"
const core::Error& ErrNoRootEntry();

}  // namespace search
