/*
 * Stores the folder sizes of a scanned tree as compressed JSON and reports what changed between
 * two such records. MakeSnapshot flattens the tree into a map from root-relative keys to sizes.
 * SaveSnapshot and LoadSnapshot agree on the place through snapshotDir and fileOf, and
 * ListSnapshots loads each file to build its summary. Compare works on two loaded snapshots and
 * touches no disk.
 */
#include "fsx/snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/fileinfo.h"

namespace fsx {

namespace {

// The smallest folder that record keeps and also the smallest change that Compare reports.
constexpr int64_t kMiB = 1 << 20;
// The most names a key can have: record starts at depth 0 and goes down only while depth + 1 is
// below this.
constexpr int kSnapshotDepth = 7;
constexpr size_t kKeptPerRoot = 24;
constexpr std::string_view kSuffix = ".json.gz";

std::string fileOf(std::string_view dir, std::string_view id) {
    return core::JoinPath(dir, std::string(id) + std::string(kSuffix));
}

// An id becomes part of a file name, so only digits pass; an empty id, a dot or a path separator
// is rejected.
bool decimalId(std::string_view id) {
    return !id.empty() &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Adds the folders below n under keys such as a, a\b and a\b\c. A child under the threshold is
// left out together with everything beneath it, which keeps the map small.
void record(const Node& n, const std::string& key, int depth,
            std::map<std::string, int64_t>& dirs) {
    for (const auto& child : n.Children) {
        if (child->Size < kMiB) continue;
        std::string childKey = key.empty() ? child->Name : key + "\\" + child->Name;
        dirs[childKey] = child->Size;
        if (depth + 1 < kSnapshotDepth) record(*child, childKey, depth + 1, dirs);
    }
}

// The key a\b gives a, and the single name a gives the empty text, which is the root's own key.
std::string parentKey(std::string_view key) {
    size_t cut = key.rfind('\\');
    return cut == std::string_view::npos ? std::string() : std::string(key.substr(0, cut));
}

// A missing key reads as 0, which can mean that the folder was absent, too small or too deep to be
// recorded.
int64_t sizeIn(const Snapshot& s, const std::string& key) {
    auto it = s.Dirs.find(key);
    return it == s.Dirs.end() ? 0 : it->second;
}

}  // namespace

namespace {

using enum core::WhenEmpty;

// The folder sizes are written in the map's byte order.
constexpr core::FieldTable kSnapshotFields(core::Field("id", &Snapshot::ID),
                                           core::Field("root", &Snapshot::Root),
                                           core::Field<core::AsTimeText>("time", &Snapshot::Time),
                                           core::Field("total", &Snapshot::Total),
                                           core::Field("files", &Snapshot::Files),
                                           core::Field("dirs", &Snapshot::Dirs));

constexpr core::FieldTable kSnapshotInfoFields(core::Field("id", &SnapshotInfo::ID),
                                               core::Field<core::AsTimeText>("time",
                                                                             &SnapshotInfo::Time),
                                               core::Field("total", &SnapshotInfo::Total),
                                               core::Field("files", &SnapshotInfo::Files));

constexpr core::FieldTable kChangeFields(core::Field("path", &Change::Path),
                                         core::Field("before", &Change::Before),
                                         core::Field("after", &Change::After),
                                         core::Field("delta", &Change::Delta),
                                         core::Field("new", &Change::New, Omit),
                                         core::Field("gone", &Change::Gone, Omit));

}  // namespace

core::Json ToJson(const Snapshot& s) {
    return kSnapshotFields.Write(s);
}

core::Status FromJson(const core::Json& j, Snapshot& s) {
    return kSnapshotFields.Read(j, s);
}

core::Json ToJson(const SnapshotInfo& s) {
    return kSnapshotInfoFields.Write(s);
}

core::Json ToJson(const Change& c) {
    return kChangeFields.Write(c);
}

// Uses the same field table as ToJson, so a field added there shows up in both forms.
void AppendJson(std::string& out, const Change& c) {
    kChangeFields.Append(out, c);
}

// The root is cleaned and lower-cased before hashing, so spellings that differ only in case share
// one folder. Six digest bytes give a name of twelve hex digits. Changing any of these steps would
// cut off the snapshots already saved.
std::string snapshotDir(std::string_view dataDir, std::string_view root) {
    std::string digest = platform::Sha1(core::ToLower(core::CleanPath(root)));
    return core::JoinPath({dataDir, "snapshots", platform::HexLower(digest.substr(0, 6))});
}

Snapshot MakeSnapshot(const Tree& tree) {
    Snapshot s;
    // A tree without a root gives a snapshot with an empty ID, which SaveSnapshot refuses.
    if (!tree.Root) return s;
    const Node& root = *tree.Root;
    s.Root = root.Name;
    s.Time = tree.Scanned;
    s.ID = std::to_string(core::UnixSeconds(tree.Scanned));
    s.Total = root.Size;
    s.Files = root.Files;
    // The root is recorded whatever its size, since the threshold in record applies only to
    // children.
    s.Dirs[""] = root.Size;
    record(root, "", 0, s.Dirs);
    return s;
}

core::Status SaveSnapshot(std::string_view dataDir, const Snapshot& snap) {
    if (!decimalId(snap.ID)) return core::Fail(platform::ErrInvalidArgument());
    const std::string dir = snapshotDir(dataDir, snap.Root);
    std::error_code ec;
    std::filesystem::create_directories(core::PathFromUtf8(dir), ec);
    if (ec) return core::Fail(core::Error::New("mkdir " + dir + ": " + ec.message()));
    auto gz = core::GzipCompress(core::EncodeReply(ToJson(snap)));
    if (!gz) return core::Fail(gz.error());
    // The outcome is held until the end, so old snapshots are pruned even when this write failed.
    auto written = core::WriteFile(fileOf(dir, snap.ID), *gz);

    // Ten-digit ids make name order the order of time: drop the oldest.
    if (auto entries = platform::ReadDir(dir); entries && entries->size() > kKeptPerRoot) {
        std::vector<std::string> names;
        for (const auto& e : *entries) names.push_back(e.Name);
        std::sort(names.begin(), names.end());
        // Keeps the last 24 names: with 26 entries, i takes the values 0 and 1 and the two oldest
        // go. A failed removal is ignored and is tried again at the next save.
        for (size_t i = 0; i + kKeptPerRoot < names.size(); ++i) {
            std::filesystem::remove(core::PathFromUtf8(core::JoinPath(dir, names[i])), ec);
        }
    }
    return written;
}

core::Result<Snapshot> LoadSnapshot(std::string_view dataDir, std::string_view root,
                                    std::string_view id) {
    if (!decimalId(id)) return core::Fail(platform::ErrInvalidArgument());
    auto text = core::ReadGzipFile(fileOf(snapshotDir(dataDir, root), id));
    if (!text) return core::Fail(text.error());
    Snapshot s;
    if (auto st = core::DecodeJson(*text, s); !st) return core::Fail(st.error());
    return s;
}

std::vector<SnapshotInfo> ListSnapshots(std::string_view dataDir, std::string_view root) {
    std::vector<SnapshotInfo> out;
    auto entries = platform::ReadDir(snapshotDir(dataDir, root));
    // A root never saved has no folder yet, so an unreadable folder simply means an empty list.
    if (!entries) return out;
    for (const auto& e : *entries) {
        std::string_view id = e.Name;
        if (id.ends_with(kSuffix)) id.remove_suffix(kSuffix.size());
        // Names that aren't decimal ids, and files that can't be read or decoded, fail to load and
        // are passed over, so one bad file doesn't hide the others.
        auto snap = LoadSnapshot(dataDir, root, id);
        if (!snap) continue;
        out.push_back({snap->ID, snap->Time, snap->Total, snap->Files});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Time > b.Time; });
    return out;
}

// Lists the folders whose size changed, largest change first. It takes every key found in either
// snapshot and drops a folder when a single child accounts for most of its change, so that the
// result points at the place of the change and not at all its ancestors.
std::vector<Change> Compare(const Snapshot& older, const Snapshot& newer, int limit) {
    std::vector<std::string> keys;
    for (const auto& [key, size] : older.Dirs) keys.push_back(key);
    for (const auto& [key, size] : newer.Dirs) {
        if (!older.Dirs.contains(key)) keys.push_back(key);
    }
    // Holds pointers into keys, so keys must not grow or be reordered from here on.
    std::unordered_map<std::string, std::vector<const std::string*>> children;
    for (const auto& key : keys) {
        if (!key.empty()) children[parentKey(key)].push_back(&key);
    }
    auto delta = [&](const std::string& key) { return sizeIn(newer, key) - sizeIn(older, key); };

    std::vector<Change> changes;
    for (const auto& key : keys) {
        const int64_t d = delta(key);
        if (std::llabs(d) < kMiB) continue;
        bool explained = false;
        if (auto it = children.find(key); it != children.end()) {
            for (const std::string* child : it->second) {
                const int64_t cd = delta(*child);
                // The child must move the same way and make up at least 80 percent of the change.
                // If a folder grew by 100 MiB, a child that grew by 85 explains it and the folder
                // is dropped; two children that grew by 50 each don't, so the folder is listed as
                // well as both of them.
                if (std::fabs(static_cast<double>(cd)) >= 0.8 * std::fabs(static_cast<double>(d)) &&
                    (cd > 0) == (d > 0)) {
                    explained = true;
                    break;
                }
            }
        }
        if (explained) continue;
        Change c;
        c.Path = key.empty() ? newer.Root : core::JoinPath(newer.Root, key);
        c.Before = sizeIn(older, key);
        c.After = sizeIn(newer, key);
        c.Delta = d;
        c.New = !older.Dirs.contains(key) && newer.Dirs.contains(key);
        c.Gone = older.Dirs.contains(key) && !newer.Dirs.contains(key);
        changes.push_back(std::move(c));
    }
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
        return std::llabs(a.Delta) > std::llabs(b.Delta);
    });
    // A limit of zero or less means no limit. Cutting after the sort keeps the largest changes.
    if (limit > 0 && changes.size() > static_cast<size_t>(limit)) changes.resize(limit);
    return changes;
}

}  // namespace fsx
