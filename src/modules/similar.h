// The similar-photo finder: photos that look the same although their bytes
// differ (resized, re-compressed, lightly edited or forwarded copies). Each
// photo gets a 64-bit difference hash; hashes at most 6 bits apart join one
// set, and the best photo of each set is kept. Hashes are cached between
// scans in "simcache.json". The keep-one checks are in modules/actions.h;
// the module registers itself (registry.h) from similar.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "modules/modules.h"
#include "pictures/image.h"
#include "platform/fileinfo.h"

namespace modules {

core::Result<Report> ScanSimilar(const core::Context& ctx, jobs::Job& job, const Env& env);

inline constexpr std::string_view kSimilarModule = "similar";

// Photos under this many bytes are not listed.
inline constexpr int64_t kSimMinBytes = 30720;
// Pictures narrower or lower than this are not decoded.
inline constexpr int kSimMinSide = 200;
// Files above this size get no thumbnail.
inline constexpr int64_t kSimThumbMaxBytes = 41943040;

// One photo's hash; also the cache file's record.
struct simCacheEntry {
    int64_t Size = 0;
    int64_t Mod = 0;  // Unix nanoseconds
    int W = 0;
    int H = 0;
    uint64_t Hash = 0;
    bool OK = false;
    bool operator==(const simCacheEntry&) const = default;
};

// Normalised path -> entry.
using simCache = std::unordered_map<std::string, simCacheEntry>;

// One candidate photo of a scan.
struct simFile {
    std::string path;
    platform::FileInfo info;
    simCacheEntry entry;
};

// The report's extra record.
struct SimSummary {
    int64_t Sets = 0;
    int64_t Photos = 0;
    int64_t Checked = 0;
    int64_t Wasted = 0;
};
core::Json ToJson(const SimSummary& s);

// The roots of DefaultDupRoots whose last element is a photo folder name.
std::vector<std::string> SimilarRoots();
core::Result<Report> scanSimilar(const core::Context& ctx, jobs::Job& job, const Env& env,
                                 const std::vector<std::string>& roots,
                                 const std::string& cachePath);

simCache loadSimCache(const std::string& path);
core::Status saveSimCache(const std::string& path, const simCache& cache);

// A large decode waiting for its slot gives up when ctx ends; buffers, when
// given, lend the buffer the file is read into.
simCacheEntry simHashFile(const simFile& file, const simCache& cache,
                          const core::Context* ctx = nullptr,
                          pictures::SimBuffers* buffers = nullptr);

std::vector<uint8_t> lumaPlane(const pictures::SimPicture& pic);
uint64_t dHash(const pictures::SimPicture& pic);

// Sets of indexes into pics, each best photo first, the sets by extra bytes.
std::vector<std::vector<size_t>> groupSimilar(const core::Context& ctx,
                                              const std::vector<simFile>& pics);
bool simBetter(const simFile& a, const simFile& b);

// "data:image/jpeg;base64,..." of the photo scaled to at most maxSide.
core::Result<std::string> SimilarThumb(std::string_view path, int maxSide);
// Opaque RGBA on white, nearest neighbour, never enlarged.
pictures::SimPicture simScaleOnWhite(const pictures::SimPicture& pic, int maxSide);

}  // namespace modules
