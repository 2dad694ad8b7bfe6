// Folder growth: the sizes of a fixed set of folders that tend to grow,
// sampled now and then into "growth.json" in the data folder, and the two
// readers that tell which folders grew over some days (Growers) or within a
// few hours (Jumps).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "core/timeutil.h"

namespace forecast {

// One folder size observation.
struct GrowthSample {
    int64_t T = 0;     // Unix seconds
    int64_t Size = 0;  // logical bytes
};
core::Json ToJson(const GrowthSample& s);
core::Status FromJson(const core::Json& j, GrowthSample& s);

// A folder that is sized.
struct watched {
    std::string Name;
    std::string Path;
};

// A folder that grew over some days.
struct Grower {
    std::string Name;
    std::string Path;
    int64_t Size = 0;
    int64_t Grew = 0;
    int Days = 0;
    std::string Drive;  // "C:\"
};
core::Json ToJson(const Grower& g);

// A folder that grew within a window.
struct Jump {
    std::string Name;
    std::string Path;
    int64_t Grew = 0;
    int Hours = 0;
    int64_t Size = 0;
};
core::Json ToJson(const Jump& j);

using GrowthFile = std::map<std::string, std::vector<GrowthSample>, std::less<>>;

// Samples older than this are dropped when a folder gets a new one.
inline constexpr auto kGrowthKept = std::chrono::hours(24 * 120);
// The limits of one recording run and of one folder in it.
inline constexpr auto kRunLimit = std::chrono::seconds(240);
inline constexpr auto kFolderLimit = std::chrono::seconds(45);

// The watched folders of this PC in their order, real folders only, each
// normalised path once (the first name wins).
std::vector<watched> watchedFolders();
// The candidates of watchedFolders before the test for real folders.
std::vector<watched> watchedCandidates();
// Keeps the entries with a path that is a real folder, the first of equal
// normalised paths.
std::vector<watched> keepRealFolders(const std::vector<watched>& candidates);
// The watched folders, then each extra real folder not yet listed, named by
// its last path element.
std::vector<watched> resolveFolders(const std::vector<std::string>& extra);

// Sizes every folder of resolveFolders(extra) whose last sample is at least
// every old (only: just the folders of these names, ignoring case) and
// appends the sizes to "growth.json". True when at least one folder was
// measured; false when a run is already under way, nothing was due or
// nothing could be measured.
bool RecordGrowthEvery(const core::Context& ctx, const std::vector<std::string>& extra,
                       std::chrono::nanoseconds every,
                       const std::optional<std::vector<std::string>>& only = std::nullopt);

// "growth.json", read under the growth lock; a missing or unreadable file
// is empty.
GrowthFile ReadGrowth();
std::string growthFile();

// Folders that grew by at least minGrew over the last days (7 when 0 or
// less), on the drive root onDrive unless it is empty; largest growth first.
std::vector<Grower> Growers(int days, int64_t minGrew, std::string_view onDrive);
// Folders that grew by at least minGrew within the window; largest first.
std::vector<Jump> Jumps(std::chrono::nanoseconds window, int64_t minGrew);

// The lower-cased normalised path starts with the lower-cased normalised root.
bool onDriveRoot(std::string_view path, std::string_view root);

// For tests: the folders a run sizes instead of the watched ones (nullptr:
// the watched ones), and the measuring of one folder (nullptr: its size on
// disk through the folder walker).
void SetFoldersForTests(std::function<std::vector<watched>()> folders);
using Measure =
    std::function<std::optional<int64_t>(const core::Context&, const std::string& path)>;
void SetMeasureForTests(Measure measure);

}  // namespace forecast
