// The space map routes: mapping a drive or folder as a job (the master file
// table when the drive allows it, else the folder scan), one folder of the
// map with its rings, the lists beside it, deleting from the map, and the
// snapshots of the mapped folder with their comparison.
#include <algorithm>
#include <unordered_map>

#include "core/log.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/mft.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/registry.h"
#include "platform/drives.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/mft.h"
#include "platform/paths.h"
#include "server/server.h"
#include "settings/settings.h"

namespace server {
namespace {

// The sub-folders a folder reply lists.
constexpr size_t kNodeChildren = 300;
// Rings: at most this many sub-folders each, the rest folded into one slice.
constexpr size_t kRingChildren = 24;
constexpr int64_t kRingShare = 300;
constexpr int kRingDepth = 3;
// Changes a comparison lists.
constexpr int kChangeLimit = 200;

struct DeleteBody {
    std::vector<std::string> Paths;
    std::string Mode;
};
core::Status FromJson(const core::Json& j, DeleteBody& b) {
    if (auto st = core::ReadMember(j, "paths", b.Paths); !st) return st;
    return core::ReadMember(j, "mode", b.Mode);
}

int64_t expectedTotal(const std::string& path) {
    std::string key = fsx::Norm(path);
    for (const auto& d : platform::Drives()) {
        if (fsx::Norm(d.Root) == key) return static_cast<int64_t>(d.Used);
    }
    return 0;
}

// The drive with the longest root that holds path, or "".
std::string driveOf(const std::string& path) {
    std::string best;
    for (const auto& d : platform::Drives()) {
        if (fsx::Within(path, d.Root) && d.Root.size() > best.size()) best = d.Root;
    }
    return best;
}

// One entry of a folder's contents.
struct Child {
    std::string name;
    std::string path;
    std::string kind;
    int64_t size;
    int64_t files;
    int64_t mod;
    double age;
    bool denied;
};

constexpr core::FieldTable kChildFields(
    core::Field("name", &Child::name), core::Field("path", &Child::path),
    core::Field("kind", &Child::kind), core::Field("size", &Child::size),
    core::Field("files", &Child::files), core::Field("mod", &Child::mod),
    core::Field("age", &Child::age), core::Field("denied", &Child::denied, core::WhenEmpty::Omit));

// The contents of a folder, largest first.
void appendChildren(std::string& out, const fsx::Node& n, const std::string& path) {
    std::vector<Child> kids;
    kids.reserve(std::min(n.Children.size(), kNodeChildren) + n.TopFiles.size() + 1);
    for (size_t i = 0; i < n.Children.size() && i < kNodeChildren; ++i) {
        const fsx::Node& c = *n.Children[i];
        kids.push_back({c.Name, core::JoinPath(path, c.Name), "dir", c.Size, c.Files, c.Newest,
                        c.AgeScore(), c.Denied});
    }
    for (const auto& f : n.TopFiles) {
        kids.push_back({std::string(f.Name), core::JoinPath(path, f.Name), "file", f.Size, 1, f.Mod,
                        -2, false});
    }
    if (n.OtherCount > 0) {
        kids.push_back({core::Format("%lld smaller files", static_cast<long long>(n.OtherCount)),
                        "", "other", n.OtherSize, n.OtherCount, 0, 0, false});
    }
    std::stable_sort(kids.begin(), kids.end(),
                     [](const Child& a, const Child& b) { return a.size > b.size; });
    out += '[';
    for (size_t i = 0; i < kids.size(); ++i) {
        if (i) out += ',';
        kChildFields.Append(out, kids[i]);
    }
    out += ']';
}

void appendCrumbs(std::string& out, const fsx::Node* n) {
    std::vector<const fsx::Node*> chain;
    for (; n; n = n->Parent) chain.push_back(n);
    out += '[';
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin()) out += ',';
        out += "{\"name\":";
        core::AppendJsonString(out, (*it)->Name);
        out += ",\"path\":";
        core::AppendJsonString(out, (*it)->Path());
        out += '}';
    }
    out += ']';
}

}  // namespace

void appendRings(std::string& out, const fsx::Node& n, const std::string& path, int depth);

namespace {

void appendRingDir(std::string& out, const fsx::Node& c, const std::string& path, int depth) {
    std::string childPath = core::JoinPath(path, c.Name);
    out += "{\"name\":";
    core::AppendJsonString(out, c.Name);
    out += ",\"path\":";
    core::AppendJsonString(out, childPath);
    out += ",\"size\":";
    core::AppendJsonInt(out, c.Size);
    if (c.Newest != 0) {
        out += ",\"newest\":";
        core::AppendJsonInt(out, c.Newest);
    }
    out += ",\"kind\":\"dir\"";
    if (depth < kRingDepth) {
        const size_t mark = out.size();
        out += ",\"children\":";
        appendRings(out, c, childPath, depth + 1);
        if (out.ends_with(":[]")) out.resize(mark);  // no rings below: left out
    }
    out += '}';
}

void appendRingFile(std::string& out, const fsx::FileView& f, const std::string& path) {
    out += "{\"name\":";
    core::AppendJsonString(out, f.Name);
    out += ",\"path\":";
    core::AppendJsonString(out, core::JoinPath(path, f.Name));
    out += ",\"size\":";
    core::AppendJsonInt(out, f.Size);
    out += ",\"kind\":\"file\"}";
}

}  // namespace

// The rings of a folder: its larger entries, sub-folders (their own rings
// below them while depth is under 3) and files alike, largest first, and
// one slice for everything smaller. A file is judged as a folder is: one as
// large as a 350 MB disc image in a 586 MB folder is a slice of its own at
// every level, never part of "files & small items".
void appendRings(std::string& out, const fsx::Node& n, const std::string& path, int depth) {
    out += '[';
    bool first = true;
    auto next = [&] {
        if (!first) out += ',';
        first = false;
    };
    int64_t rest = n.OtherSize;
    size_t shown = 0, d = 0, f = 0;
    while (d < n.Children.size() || f < n.TopFiles.size()) {
        const bool dir = f == n.TopFiles.size() ||
                         (d < n.Children.size() && n.Children[d]->Size >= n.TopFiles[f].Size);
        const int64_t size = dir ? n.Children[d]->Size : n.TopFiles[f].Size;
        if (shown >= kRingChildren || size < n.Size / kRingShare) {
            rest += size;
            ++(dir ? d : f);
            continue;
        }
        ++shown;
        next();
        if (dir) {
            appendRingDir(out, *n.Children[d++], path, depth);
        } else {
            appendRingFile(out, n.TopFiles[f++], path);
        }
    }
    if (rest > 0) {
        next();
        out += "{\"name\":\"files \\u0026 small items\",\"size\":";
        core::AppendJsonInt(out, rest);
        out += ",\"kind\":\"other\"}";
    }
    out += ']';
}

// The map's deletions are module actions of their own in the history
// ("action:space:delete"), under this title.
const bool Server::spaceRoutes_ =
    modules::RegisterModule({.ID = "space", .Title = "Space explorer"}) &&
    RegisterRoutes({
        {"/api/space/scan", Methods::PostOnly,
         [](Server& s, const Request& r) { return s.hSpaceScan(r); }},
        {"/api/space/delete", Methods::PostOnly,
         [](Server& s, const Request& r) { return s.hSpaceDelete(r); }},
        {"/api/space/snapshots", Methods::Any,
         [](Server& s, const Request& r) { return s.hSnapshots(r); }},
        {"/api/space/compare", Methods::Any,
         [](Server& s, const Request& r) { return s.hCompare(r); }},
    }) &&
    RegisterWritingRoute(
        "/api/space/node", Methods::Any,
        [](Server& s, Response& w, const Request& r) { return s.hSpaceNode(w, r); }) &&
    RegisterWritingRoute("/api/space/lists", Methods::Any,
                         [](Server& s, Response& w, const Request&) { return s.hSpaceLists(w); });

namespace {

// The fast path: the tree from the drive's master file table, or nothing
// when the drive does not allow it or reading fails (logged).
std::optional<fsx::Tree> fastTree(const core::Context& ctx, jobs::Job& job, const std::string& path,
                                  const fsx::TreeOptions& opt) {
    std::string root = driveOf(path);
    if (root.empty() || !platform::MFTAvailable(root)) return std::nullopt;
    job.SetPhase("Fast scan: reading the drive's file table");
    job.Stat("fast", true);
    auto res = platform::MFTEntries(ctx, root, [&job](int64_t done, int64_t total) {
        if (total > 0) job.Prog.Files.store(done);
    });
    if (!res) {
        core::Logf("fast scan of %s failed, walking instead: %s", root.c_str(),
                   res.error().Message().c_str());
        return std::nullopt;
    }
    job.SetPhase("Building the map");
    auto tree = fsx::TreeFromMFT(ctx, path, *res, opt);
    if (!tree) {
        core::Logf("fast scan of %s: %s; walking instead", path.c_str(),
                   tree.error().Message().c_str());
        return std::nullopt;
    }
    return std::move(*tree);
}

// At most this many entries are deleted from the map by one request.
constexpr size_t kMaxMapDeletions = 10000;

// The request's paths, each place once (by its key) in the order sent. Two
// spellings of one place in one request are refused: at most one of them is
// the map's own.
core::Result<std::vector<std::string>> distinctPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    std::unordered_map<std::string, size_t> seen;
    for (const auto& p : paths) {
        auto [it, fresh] = seen.try_emplace(fsx::Norm(p), out.size());
        if (!fresh) {
            if (!core::EqualFold(p, out[it->second])) {
                return core::Fail(p + " is not part of the current map");
            }
            continue;
        }
        if (out.size() == kMaxMapDeletions) {
            return core::Fail("too many items selected \u2014 delete at most 10,000 at a time");
        }
        out.push_back(p);
    }
    return out;
}

// One entry of the map as it was mapped: its path as the map writes it, a
// folder or a file, and for a file its counted size and its last write in
// whole seconds.
struct mapEntry {
    std::string Path;
    bool Dir = false;
    int64_t Size = 0;
    int64_t Mod = 0;
};

// Finds entries of a map the way Contains of the tree does, with the
// tree-wide lists keyed once for the whole request.
class mapLookup {
  public:
    explicit mapLookup(const fsx::Tree& t) : tree_(t) {}

    std::optional<mapEntry> Find(const std::string& p) {
        if (const fsx::Node* n = tree_.Find(p)) return mapEntry{n->Path(), true, n->Size, 0};
        if (const fsx::Node* parent = tree_.Find(core::DirName(p))) {
            const std::string name = core::BaseName(p);
            for (const fsx::FileView f : parent->TopFiles) {
                if (core::EqualFold(f.Name, name)) {
                    return mapEntry{fsx::joinName(parent->Path(), f.Name), false, f.Size, f.Mod};
                }
            }
        }
        if (lists_.empty()) {
            for (const auto* list : {&tree_.Untouched, &tree_.Largest}) {
                for (const auto& f : *list) lists_[fsx::Norm(f.Path)] = &f;
            }
        }
        if (auto it = lists_.find(fsx::Norm(p)); it != lists_.end()) {
            const fsx::FileRec& f = *it->second;
            return mapEntry{f.Path, false, f.Size, f.Mod};
        }
        return std::nullopt;
    }

  private:
    const fsx::Tree& tree_;
    std::unordered_map<std::string, const fsx::FileRec*> lists_;
};

// The deletion item of a map entry. It carries what the map saw, so the
// deletion acts only on an entry that is still that: a folder stays a
// folder; a file keeps its time. The map keeps a file's time in whole
// seconds; while the file still agrees with it, the item takes the file's
// exact time, so that the last look before acting compares exactly.
modules::Item spaceItem(const mapEntry& entry) {
    modules::Item item;
    item.Module = "space";
    item.Path = entry.Path;
    item.Actions = {"delete"};
    item.Recycle = true;
    item.IsDir = entry.Dir;
    if (entry.Dir) {
        item.Size = entry.Size;
        return item;
    }
    item.Modified = core::FromUnixSeconds(entry.Mod);
    if (auto info = platform::Lstat(entry.Path)) {
        item.Size = info->Size;
        bool file = !info->IsDir && !platform::IsReparse(&*info);
        if (file && core::UnixSeconds(info->ModTime) == entry.Mod) item.Modified = info->ModTime;
    }
    return item;
}

}  // namespace

core::Result<core::Json> Server::hSpaceScan(const Request& r) {
    PathBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    if (!fsx::IsDir(b.Path)) return core::Fail("folder not found");
    int64_t expected = expectedTotal(b.Path);
    auto job = jobs_->Start(
        "space", "Mapping " + b.Path,
        [this, path = b.Path, expected](const core::Context& ctx, jobs::Job& j) -> jobs::Outcome {
            settings::Settings s = settings::Load();
            j.TotalBytes.store(expected);
            fsx::TreeOptions opt;
            opt.UntouchedMin = s.UntouchedMinMB * 1048576;
            opt.UntouchedAge = std::chrono::hours(24) * s.UntouchedDays;

            std::optional<fsx::Tree> built = fastTree(ctx, j, path, opt);
            bool fast = built.has_value();
            if (!built) {
                j.SetPhase("Mapping files");
                auto walked = fsx::ScanTree(ctx, path, opt, &j.Prog);
                if (!walked) return jobs::Outcome(walked.error());
                built = std::move(*walked);
            }
            auto map = std::make_unique<fsx::Tree>(std::move(*built));

            std::string dataDir = platform::AppDir();
            fsx::Snapshot snap = fsx::MakeSnapshot(*map);
            std::vector<fsx::Change> changes;
            std::optional<fsx::SnapshotInfo> prev;
            auto earlier = fsx::ListSnapshots(dataDir, map->Root->Name);
            if (!earlier.empty()) {
                auto old = fsx::LoadSnapshot(dataDir, map->Root->Name, earlier.front().ID);
                if (old && old->ID != snap.ID) {
                    changes = fsx::Compare(*old, snap, kChangeLimit);
                    prev = earlier.front();
                }
            }
            (void)fsx::SaveSnapshot(dataDir, snap);

            const fsx::Node& root = *map->Root;
            core::Json result = core::Json::object();
            result["root"] = root.Name;
            result["size"] = root.Size;
            result["files"] = root.Files;
            result["dirs"] = root.Dirs;
            result["tookMs"] =
                std::chrono::duration_cast<std::chrono::milliseconds>(map->Took).count();
            result["denied"] = map->Denied;
            result["cloud"] = map->Cloud;
            result["fast"] = fast;
            {
                std::lock_guard lock(mapMu);
                tree = std::move(map);
                growth = std::move(changes);
                prevSnap = std::move(prev);
            }
            return jobs::Outcome(std::any(std::move(result)));
        });
    return core::Json{{"jobId", job->ID}};
}

namespace {

// A list member written as PutList with EmptyAs::Null writes it.
template <class T>
void appendList(std::string& out, std::string_view name, const std::vector<T>& list) {
    core::AppendJsonName(out, name);
    if (list.empty()) {
        out += "null";
        return;
    }
    core::AppendValue(out, list);
}

void writeBody(Response& w, std::string body) {
    writeJSONHead(w);
    w.body = std::move(body);
}

}  // namespace

// The folder replies are written in one pass into one buffer under the lock:
// the same bytes as the encoder would write, without a tree of values.
core::Result<core::Json> Server::hSpaceNode(Response& w, const Request& r) {
    std::string out;
    {
        std::lock_guard lock(mapMu);
        if (!tree) return core::Json{{"empty", true}};
        std::string path = r.QueryValue("path");
        const fsx::Node* n = tree->Find(path.empty() ? tree->Root->Name : path);
        if (!n) return core::Fail("path not in scan");
        std::string full = n->Path();
        out.reserve(64 << 10);
        out += "{\"path\":";
        core::AppendJsonString(out, full);
        out += ",\"name\":";
        core::AppendJsonString(out, n->Name);
        out += ",\"size\":";
        core::AppendJsonInt(out, n->Size);
        out += ",\"files\":";
        core::AppendJsonInt(out, n->Files);
        out += ",\"dirs\":";
        core::AppendJsonInt(out, n->Dirs);
        out += ",\"children\":";
        appendChildren(out, *n, full);
        out += ",\"crumbs\":";
        appendCrumbs(out, n);
        out += ",\"root\":";
        core::AppendJsonString(out, tree->Root->Name);
        out += ",\"scanned\":";
        core::AppendJsonString(out, core::RFC3339Nano(tree->Scanned));
        out += ",\"newest\":";
        core::AppendJsonInt(out, n->Newest);
        if (r.QueryValue("nest") == "1") {
            out += ",\"nest\":";
            appendRings(out, *n, full, 2);
        }
        if (r.QueryValue("rings") == "1") {
            out += ",\"rings\":";
            appendRings(out, *n, full, 0);
        }
        out += "}\n";
    }
    writeBody(w, std::move(out));
    return core::Json(core::Json::value_t::discarded);
}

core::Result<core::Json> Server::hSpaceLists(Response& w) {
    std::string out;
    {
        std::lock_guard lock(mapMu);
        if (!tree) return core::Json{{"empty", true}};
        out.reserve(64 << 10);
        out += '{';
        appendList(out, "largest", tree->Largest);
        out += ',';
        appendList(out, "untouched", tree->Untouched);
        out += ',';
        appendList(out, "ext", tree->Ext);
        out += ",\"root\":";
        core::AppendJsonString(out, tree->Root->Name);
        out += ",\"size\":";
        core::AppendJsonInt(out, tree->Root->Size);
        out += ",\"age\":[";
        for (size_t i = 0; i < tree->Age.size(); ++i) {
            if (i) out += ',';
            core::AppendJsonInt(out, tree->Age[i]);
        }
        out += "],\"cloud\":";
        core::AppendJsonInt(out, tree->Cloud);
        out += ",\"prev\":";
        out += prevSnap ? core::EncodeJson(fsx::ToJson(*prevSnap)) : "null";
        out += ",\"scanned\":";
        core::AppendJsonString(out, core::RFC3339Nano(tree->Scanned));
        out += ',';
        appendList(out, "growth", growth);
        out += "}\n";
    }
    writeBody(w, std::move(out));
    return core::Json(core::Json::value_t::discarded);
}

core::Result<core::Json> Server::hSpaceDelete(const Request& r) {
    DeleteBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    if (b.Paths.empty()) return core::Fail("nothing selected");
    auto wanted = distinctPaths(b.Paths);
    if (!wanted) return core::Fail(wanted.error());
    std::vector<mapEntry> entries;
    {
        std::lock_guard lock(mapMu);
        if (!tree) return core::Fail("scan first");
        mapLookup lookup(*tree);
        for (const auto& p : *wanted) {
            auto entry = lookup.Find(p);
            // Only the map's own spelling (case aside) names its entry: a
            // spelling that Windows reads another way (a trailing space or
            // dot, "." or "..", a device prefix) may name another entry.
            if (!entry || !core::EqualFold(p, entry->Path)) {
                return core::Fail(p + " is not part of the current map");
            }
            entries.push_back(std::move(*entry));
        }
    }
    std::vector<modules::Item> items;
    items.reserve(entries.size());
    for (const auto& entry : entries) items.push_back(spaceItem(entry));
    for (const auto& item : items) {
        if (auto st = guard_->Check(item.Path); !st) return core::Fail(st.error());
    }
    std::string mode = b.Mode == "recycle" ? "recycle" : "permanent";
    std::string title = core::Format("Space: delete %d item(s)", static_cast<int>(items.size()));
    auto job = jobs_->Start("action:space:delete", title,
                            [this, items = std::move(items), mode](const core::Context& ctx,
                                                                   jobs::Job& j) -> jobs::Outcome {
                                auto turn = takeTurn(ctx, j);
                                if (!turn) return jobs::Outcome(turn.error());
                                modules::ActionOutcome out =
                                    modules::DeleteItems(ctx, j, *guard_, items, mode);
                                if (out.Result) {
                                    std::lock_guard lock(mapMu);
                                    for (const auto& p : out.Result->Paths) removeFromTree(p);
                                }
                                return jobs::Outcome(std::any(out.Result), out.Err);
                            });
    return core::Json{{"jobId", job->ID}};
}

void Server::removeFromTree(const std::string& path) {
    if (!tree) return;
    fsx::Node* parent = tree->Find(core::DirName(path));
    fsx::Node* self = tree->Find(path);
    fsx::Node* start = nullptr;
    int64_t size = 0;
    int64_t files = 0;
    if (self && self->Parent) {
        size = self->Size;
        files = self->Files;
        start = self->Parent;
        std::erase_if(start->Children, [self](const auto& c) { return c.get() == self; });
    } else if (parent) {
        std::string name = core::BaseName(path);
        parent->TopFiles.EraseIf([&](const fsx::FileView& f) {
            if (!core::EqualFold(f.Name, name)) return false;
            size += f.Size;
            files += 1;
            return true;
        });
        start = parent;
    }
    for (fsx::Node* n = start; n; n = n->Parent) {
        n->Size -= size;
        n->Files -= files;
    }
    auto within = [&path](const fsx::FileRec& f) { return fsx::Within(f.Path, path); };
    std::erase_if(tree->Largest, within);
    std::erase_if(tree->Untouched, within);
}

core::Result<core::Json> Server::hSnapshots(const Request& r) {
    std::string root = r.QueryValue("root");
    if (root.empty()) {
        std::lock_guard lock(mapMu);
        if (tree) root = tree->Root->Name;
    }
    core::Json out = core::Json::array();
    if (root.empty()) return out;
    for (const auto& s : fsx::ListSnapshots(platform::AppDir(), root))
        out.push_back(fsx::ToJson(s));
    return out;
}

core::Result<core::Json> Server::hCompare(const Request& r) {
    fsx::Snapshot now;
    std::string root;
    {
        std::lock_guard lock(mapMu);
        if (!tree) return core::Fail("map a folder first");
        now = fsx::MakeSnapshot(*tree);
        root = tree->Root->Name;
    }
    auto old = fsx::LoadSnapshot(platform::AppDir(), root, r.QueryValue("id"));
    if (!old) return core::Fail("snapshot not found");
    core::Json out = core::Json::object();
    out["from"] = core::RFC3339Nano(old->Time);
    out["fromTotal"] = old->Total;
    out["toTotal"] = now.Total;
    out["changes"] = core::Json::array();
    for (const auto& c : fsx::Compare(*old, now, kChangeLimit))
        out["changes"].push_back(fsx::ToJson(c));
    return out;
}

}  // namespace server
