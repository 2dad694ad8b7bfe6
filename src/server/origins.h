// Download origins: the indexed files of the user's Downloads, Desktop and
// Documents folders (and a OneDrive's Desktop and Documents), grouped by the
// website their download note names. Only the file index is listed and only
// each candidate's note (its Zone.Identifier stream) is read; no folder is
// walked and no listed file is opened. The route "/api/origins" registers
// itself from origins_routes.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "search/index.h"

namespace server {

// The most notes one reading takes, and the time it may run.
inline constexpr int64_t kOriginsMaxNotes = 40'000;
inline constexpr auto kOriginsDeadline = std::chrono::seconds(25);
// The largest files listed per site.
inline constexpr size_t kOriginsFilesPerSite = 60;

struct OriginFile {
    std::string Path;
    std::string Name;  // as indexed, case kept
    int64_t Size = 0;
    int64_t Mod = 0;   // Unix seconds
    std::string Kind;  // search::KindOf, or "other"
};

struct OriginSite {
    std::string Host;  // registrable domain, lower case
    int64_t Count = 0;
    int64_t Size = 0;
    std::string Flag;               // "installers" when one of its files is an app
    std::vector<OriginFile> Files;  // the largest, largest first
    int64_t More = 0;               // files beyond those listed
};

struct OriginsResult {
    bool Ready = false;
    std::string Built;  // the index's build time, RFC 3339 in whole seconds
    std::vector<OriginSite> Sites;
    int64_t UnknownCount = 0;  // files whose note names no website
    int64_t UnknownSize = 0;
    int64_t Scanned = 0;   // notes read
    bool Partial = false;  // the time limit cut the reading short
};

core::Json ToJson(const OriginsResult& r);

// Downloads, Desktop and Documents (each left out when unknown), then the
// Desktop and Documents folders of every OneDrive root.
std::vector<std::string> originRoots();

// Reads the notes of the index's files within roots, in index order, until
// kOriginsMaxNotes are read or the deadline passes (then Partial).
OriginsResult buildOrigins(const search::Index& x, const std::vector<std::string>& roots,
                           std::chrono::steady_clock::time_point deadline);

// The result without the listed files that x no longer holds, each taken
// off its site's count and size; a site left with no file goes.
OriginsResult originsGone(const OriginsResult& r, const search::Index& x);

// For tests: forgets the kept result.
void resetOriginsForTests();

}  // namespace server
