// Snapshots: a small dated record of the folder sizes of one map, kept per
// mapped folder under "snapshots" in the data folder (at most 24 per folder),
// and the comparison of two of them that shows where space grew.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "fsx/tree.h"

namespace fsx {

struct Snapshot {
    std::string ID;    // decimal Unix seconds of Time; the file name stem
    std::string Root;  // the mapped folder, cleaned
    core::Time Time{};
    int64_t Total = 0;
    int64_t Files = 0;
    // Folder sizes by path relative to Root ("a\b"); "" is the root itself.
    std::map<std::string, int64_t> Dirs;
};

core::Json ToJson(const Snapshot& s);
core::Status FromJson(const core::Json& j, Snapshot& s);

struct SnapshotInfo {
    std::string ID;
    core::Time Time{};
    int64_t Total = 0;
    int64_t Files = 0;
};

core::Json ToJson(const SnapshotInfo& s);

struct Change {
    std::string Path;  // full path of the folder
    int64_t Before = 0;
    int64_t After = 0;
    int64_t Delta = 0;  // After - Before
    bool New = false;   // only in the newer snapshot
    bool Gone = false;  // only in the older one
};

core::Json ToJson(const Change& c);
// The bytes core::EncodeJson(ToJson(c)) gives, appended in one pass.
void AppendJson(std::string& out, const Change& c);

// The snapshot of a finished tree: folders of at least 1 MiB down to seven
// levels below the root. Nothing is written.
Snapshot MakeSnapshot(const Tree& tree);

// Writes the snapshot under dataDir and keeps the newest 24 of its root.
core::Status SaveSnapshot(std::string_view dataDir, const Snapshot& snap);

// Reads one snapshot of root. The id must be decimal digits only; anything
// else is "invalid argument" (an id comes from requests and must not name
// another file or an alternate data stream).
core::Result<Snapshot> LoadSnapshot(std::string_view dataDir, std::string_view root,
                                    std::string_view id);

// The snapshots of root, newest first; files that do not load are skipped.
std::vector<SnapshotInfo> ListSnapshots(std::string_view dataDir, std::string_view root);

// Where size changed by at least 1 MiB between two snapshots of one root,
// at the deepest folder that carries each change, largest change first; a
// limit above 0 cuts the list.
std::vector<Change> Compare(const Snapshot& older, const Snapshot& newer, int limit);

// The folder of one root's snapshots under dataDir.
std::string snapshotDir(std::string_view dataDir, std::string_view root);

}  // namespace fsx
