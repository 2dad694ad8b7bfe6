// Live editing of the loaded index between builds. A batch of changed paths
// is run through an editor over a copy of the installed record: the copy has
// its own sizes, times and tombstones, and appends to the shared name,
// offset and parent columns only where no other record looks, so readers of
// the old record never see a change. The copy is installed only when the
// record it started from is still the installed one and no build runs.
#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "search/store.h"

namespace search {

namespace {

using namespace std::chrono_literals;

// Changes kept while no index is loaded; beyond this the queue is given up.
constexpr size_t kMaxQueue = 200'000;

bool isSep(char c) {
    return c == '\\' || c == '/';
}

std::string_view trimSeps(std::string_view s) {
    while (!s.empty() && isSep(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSep(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trimTrailingSeps(std::string_view s) {
    while (!s.empty() && isSep(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> elementsOf(std::string_view rel) {
    std::vector<std::string_view> out;
    while (!rel.empty()) {
        size_t cut = rel.find_first_of("\\/");
        std::string_view e = rel.substr(0, cut);
        if (!e.empty()) out.push_back(e);
        if (cut == std::string_view::npos) break;
        rel.remove_prefix(cut + 1);
    }
    return out;
}

// The lower-case bytes of a name as the index holds them: cut or padded
// with zero bytes to the name's length.
std::string lowerBytes(std::string_view name) {
    std::string l;
    core::AppendLower(l, name);
    l.resize(name.size(), '\0');
    return l;
}

bool isSkipped(std::string_view name) {
    return SkipDirs().contains(core::ToLower(name));
}

bool inside(std::string_view norm, std::string_view folder) {
    return !folder.empty() &&
           (norm == folder || (norm.size() > folder.size() && norm.starts_with(folder) &&
                               norm[folder.size()] == '\\'));
}

// One batch's edit of the copy y of an installed record.
class liveEditor {
  public:
    // room: how many entries the batch may append without moving columns.
    // spare: columns of a dropped record whose memory the copies reuse.
    liveEditor(Index& y, ChildLookup& look, KeptOut keptOut, int treeLimit,
               std::unordered_set<int32_t>& bare, size_t room, Int64Column spareSize,
               Int64Column spareMod, std::vector<bool> spareGone)
        : y_(y),
          look_(look),
          bare_(bare),
          keptOut_(std::move(keptOut)),
          treeLimit_(treeLimit),
          size_(y.Size->WithRoom(room, std::move(spareSize))),
          mod_(y.Mod->WithRoom(room, std::move(spareMod))),
          gone_(std::move(spareGone)) {
        gone_.clear();
        if (const size_t want = size_t(y.Len()) + room; gone_.capacity() < want) {
            gone_.reserve(want + want / 16);
        }
        gone_.resize(size_t(y.Len()), false);
        const auto& old = *y.Gone;
        for (size_t i = 0; i < old.size() && i < gone_.size(); ++i) gone_[i] = old[i];
    }

    bool changed() const { return changed_; }

    void upsert(const core::Context& ctx, const std::string& p) {
        const std::string norm = fsx::Norm(p);
        if (!underARoot(norm) || keptOut_.Holds(norm)) return;
        auto info = platform::Lstat(p);
        if (!info) {
            remove(p);
            return;
        }
        if (platform::IsReparse(&*info)) return;
        const std::string name(core::BaseName(trimTrailingSeps(p)));
        if (name.empty() || (info->IsDir && isSkipped(name))) return;
        const int32_t folder = resolve(core::DirName(trimTrailingSeps(p)), true);
        if (folder < 0) return;
        const int64_t size = info->IsDir ? 0 : info->Size;
        const int64_t mod = core::UnixSeconds(info->ModTime);
        int32_t id = child(folder, name);
        bool walk = false;
        if (id >= 0 && isDir(id) != info->IsDir) {
            // A file became a folder or the other way round: the old entry
            // goes, so that nothing is ever filed under a file.
            retire(id);
            id = -1;
        }
        if (id >= 0) {
            if (gone_[size_t(id)]) {
                gone_[size_t(id)] = false;
                changed_ = true;
                walk = info->IsDir;
            }
            walk = bare_.erase(id) > 0 || walk;
            setFacts(id, size, mod);
        } else {
            id = add(name, folder, size, mod, info->IsDir);
            walk = id >= 0 && info->IsDir;
        }
        if (walk) addTree(ctx, p, id);
    }

    void remove(const std::string& p) {
        const int32_t id = resolve(p, false);
        if (id < 0 || gone_[size_t(id)] || (*y_.Parent)[size_t(id)] < 0) return;
        gone_[size_t(id)] = true;
        changed_ = true;
        if (isDir(id)) markRemoved(id);
    }

    // Everything below a folder removed in this batch goes with it.
    void hideRemovedTrees() {
        if (!anyRemoved_) return;
        const int n = y_.Len();
        removed_.resize(size_t(n), false);
        const auto parent = *y_.Parent;
        // Parents come before their children: one pass tells every entry
        // whether a removed folder is above it.
        std::vector<bool> below(size_t(n), false);
        for (int i = 0; i < n; ++i) {
            const int32_t p = parent[size_t(i)];
            if (p < 0) continue;
            below[size_t(i)] = removed_[size_t(p)] || below[size_t(p)];
            if (below[size_t(i)] && !gone_[size_t(i)]) {
                gone_[size_t(i)] = true;
                changed_ = true;
            }
        }
    }

    // Hands the edited columns to y.
    void finish() {
        y_.Size = Shared<Int64Column>(std::move(size_));
        y_.Mod = Shared<Int64Column>(std::move(mod_));
        y_.Gone = Shared<std::vector<bool>>(std::move(gone_));
        if (dir_) y_.Dir = Shared<std::vector<bool>>(std::move(*dir_));
    }

  private:
    struct rootHit {
        int32_t id = -1;
        std::string_view rel;
    };

    bool underARoot(std::string_view norm) const {
        for (const auto& r : look_.Roots()) {
            if (norm == r.norm || inside(norm, trimTrailingSeps(r.norm))) return true;
        }
        return false;
    }

    // The root that holds path (the longest of those that do; of equally
    // long ones the first) and the path below it.
    rootHit rootOf(std::string_view path) const {
        const std::string norm = fsx::Norm(path);
        rootHit hit;
        size_t best = 0;
        for (const auto& r : look_.Roots()) {
            if (norm != r.norm && !inside(norm, trimTrailingSeps(r.norm))) continue;
            if (hit.id >= 0 && r.norm.size() <= best) continue;
            hit.id = r.id;
            best = r.norm.size();
        }
        if (hit.id < 0) return hit;
        const size_t cut = trimTrailingSeps(y_.Name(hit.id)).size();
        hit.rel = path.size() > cut ? trimSeps(path.substr(cut)) : std::string_view();
        return hit;
    }

    // The entry of path, or -1. With create, missing folders between the
    // root and the last element are added (without their contents); the
    // last element never is: its own change adds it with its contents.
    int32_t resolve(std::string_view path, bool create) {
        const rootHit r = rootOf(path);
        if (r.id < 0) return -1;
        const auto elems = elementsOf(r.rel);
        for (auto e : elems) {
            if (isSkipped(e)) return -1;
        }
        if (keptOut_.Holds(fsx::Norm(path))) return -1;
        int32_t cur = r.id;
        std::string full = core::CleanPath(y_.Name(r.id));
        for (size_t k = 0; k < elems.size(); ++k) {
            const bool last = k + 1 == elems.size();
            full = core::JoinPath(full, elems[k]);
            int32_t found = child(cur, elems[k]);
            // Only a folder can hold the rest of the path.
            if (found >= 0 && !last && !isDir(found)) {
                if (!create) return -1;
                found = -1;
            }
            if (found >= 0 && !gone_[size_t(found)]) {
                cur = found;
                continue;
            }
            if (!create || last) return found;
            auto info = platform::Lstat(full);
            if (!info || !info->IsDir || platform::IsReparse(&*info)) return -1;
            if (found >= 0) {
                gone_[size_t(found)] = false;
                changed_ = true;
                cur = found;
                bare_.insert(cur);
                continue;
            }
            if (const int32_t stale = child(cur, elems[k]); stale >= 0) retire(stale);
            cur = add(elems[k], cur, 0, core::UnixSeconds(info->ModTime), true);
            if (cur < 0) return -1;
            bare_.insert(cur);
        }
        return cur;
    }

    // Adds everything below a new or revived folder, at most treeLimit
    // entries, depth first with the names of each folder in order.
    void addTree(const core::Context& ctx, const std::string& path, int32_t id) {
        auto [walkCtx, stop] = core::WithCancel(ctx);
        int handled = 0;
        std::vector<int32_t> folders{id};  // by depth: the folder entered there
        fsx::WalkOptions opts;
        opts.SkipNames = SkipDirs();
        (void)fsx::Walk(walkCtx, path, opts, [&](const fsx::Entry& e) {
            if (ctx.Done() || handled >= treeLimit_) {
                stop();
                return true;
            }
            const size_t depth = size_t(e.Depth);
            auto enter = [&](int32_t folder) {
                if (!e.IsDir) return;
                folders.resize(depth + 1);
                folders[depth] = folder;
            };
            const int32_t folder = depth - 1 < folders.size() ? folders[depth - 1] : -1;
            if (folder < 0 || (e.IsDir && (isSkipped(e.Name) || keptOut(e))) ||
                platform::IsReparse(&e.Info)) {
                enter(-1);
                return true;
            }
            const int64_t size = e.IsDir ? 0 : e.Info.Size;
            const int64_t mod = core::UnixSeconds(e.Info.ModTime);
            int32_t cid = child(folder, e.Name);
            if (cid >= 0 && isDir(cid) != e.IsDir) {
                retire(cid);
                cid = -1;
            }
            if (cid >= 0) {
                if (gone_[size_t(cid)]) {
                    gone_[size_t(cid)] = false;
                    changed_ = true;
                }
                setFacts(cid, size, mod);
            } else {
                cid = add(e.Name, folder, size, mod, e.IsDir);
            }
            bare_.erase(cid);
            enter(cid);
            ++handled;
            return cid < 0;
        });
        stop();
    }

    bool keptOut(const fsx::Entry& e) const {
        return keptOut_.MayBe(e.Name) && keptOut_.Holds(fsx::Norm(e.Path));
    }

    int32_t child(int32_t parent, std::string_view name) const {
        return look_.Last(parent, lowerBytes(name));
    }

    bool isDir(int32_t id) const { return dir_ ? (*dir_)[size_t(id)] : y_.IsDir(id); }

    void hide(int32_t id) {
        if (gone_[size_t(id)]) return;
        gone_[size_t(id)] = true;
        changed_ = true;
    }

    // An entry whose name now holds the other kind: it goes, and a folder
    // takes what is below it along.
    void retire(int32_t id) {
        hide(id);
        if (isDir(id)) markRemoved(id);
    }

    void markRemoved(int32_t id) {
        removed_.resize(size_t(y_.Len()), false);
        removed_[size_t(id)] = true;
        anyRemoved_ = true;
    }

    void setFacts(int32_t id, int64_t size, int64_t mod) {
        if (size_[size_t(id)] == size && mod_[size_t(id)] == mod) return;
        size_.Set(size_t(id), size);
        mod_.Set(size_t(id), mod);
        changed_ = true;
    }

    // Appends an entry to y; -1 when ids or name offsets would leave their
    // 32-bit range.
    int32_t add(std::string_view name, int32_t parent, int64_t size, int64_t mod, bool dir) {
        if (y_.Len() >= INT32_MAX - 1 || y_.Names->size() + name.size() > UINT32_MAX) return -1;
        if (!dir_) {
            dir_.emplace();
            dir_->reserve(y_.Dir->size() + 1024);
            dir_->assign(y_.Dir->begin(), y_.Dir->end());
        }
        y_.Names.Append(name);
        y_.Lower.Append(lowerBytes(name));
        y_.Off.Push(static_cast<uint32_t>(y_.Names->size()));
        y_.Parent.Push(parent);
        size_.Append(size);
        mod_.Append(mod);
        dir_->push_back(dir);
        gone_.push_back(false);
        const int32_t id = y_.Len() - 1;
        look_.Add(y_, id);
        changed_ = true;
        return id;
    }

    Index& y_;
    ChildLookup& look_;
    // Folders added on the way to a path, without their contents: their own
    // change walks them.
    std::unordered_set<int32_t>& bare_;
    const KeptOut keptOut_;
    const int treeLimit_;
    Int64Column size_;
    Int64Column mod_;
    std::vector<bool> gone_;
    std::optional<std::vector<bool>> dir_;  // y's own once it appends
    std::vector<bool> removed_;             // folders removed in this batch
    bool anyRemoved_ = false;
    bool changed_ = false;
};

}  // namespace

bool Store::Apply(const core::Context& ctx, const std::vector<Change>& changes) {
    if (changes.empty()) return false;
    bool installed = false;
    {
        std::lock_guard live(liveMu_);
        if (IndexPtr x = Peek()) {
            installed = applyLocked(ctx, x, changes);
        } else if (live_.queue.size() + changes.size() > kMaxQueue) {
            std::vector<Change>().swap(live_.queue);
            live_.stale = true;
        } else if (!live_.stale) {
            live_.queue.insert(live_.queue.end(), changes.begin(), changes.end());
        }
    }
    // The whole file is written outside liveMu: batches go on meanwhile.
    if (installed && wholeWriteDue()) Flush();
    return installed;
}

bool Store::applyLocked(const core::Context& ctx, const IndexPtr& x,
                        const std::vector<Change>& batch) {
    if (batch.empty()) return false;
    auto y = std::make_shared<Index>(*x);
    ChildLookup look = x->Children().For(*y);
    std::unordered_set<int32_t> bare = live_.bare;
    liveEditor ed(*y, look, KeptOut(), treeLimit_, bare, batch.size(), std::move(live_.spareSize),
                  std::move(live_.spareMod), std::move(live_.spareGone));
    // Folders before what they hold: a new folder is walked before the
    // changes inside it come up, whatever order they were reported in.
    std::vector<const Change*> order;
    order.reserve(batch.size());
    for (const auto& c : batch) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(),
                     [](const Change* a, const Change* b) { return a->Path < b->Path; });
    for (const Change* c : order) {
        if (ctx.Done()) break;
        if (c->Remove) {
            ed.remove(c->Path);
        } else {
            ed.upsert(ctx, c->Path);
        }
    }
    ed.hideRemovedTrees();
    if (!ed.changed()) return false;
    ed.finish();
    // A lookup that has taken in many entries since its full build is made
    // again on first use instead of carried on.
    if (look.Added() > std::max<size_t>(1 << 16, size_t(y->Len()) / 8)) {
        y->FreshLookup();
    } else {
        y->SetLookup(std::move(look));
    }
    const core::Time now = clock_.Now();
    {
        std::lock_guard lock(mu_);
        if (idx_ != x || building_) return false;
        idx_ = y;
        lastUsed_ = now;
    }
    live_.bare = std::move(bare);
    // Nobody else holds the replaced record: its columns are kept for the
    // next batch to copy into.
    if (x.use_count() == 1) {
        if (auto* c = x->Size.SoleHolder()) live_.spareSize = std::move(*c);
        if (auto* c = x->Mod.SoleHolder()) live_.spareMod = std::move(*c);
        if (auto* c = x->Gone.SoleHolder()) live_.spareGone = std::move(*c);
    }
    // Logged after it is installed: a whole write that takes the installed
    // record then holds everything the log held when it began.
    {
        std::lock_guard log(logMu_);
        appendLogLocked(batch);
    }
    lastLive_.store(core::UnixNanos(now));
    return true;
}

void Store::drainQueue() {
    std::lock_guard live(liveMu_);
    std::vector<Change> batch;
    {
        // The changes since the file was written, looked at again.
        std::lock_guard log(logMu_);
        batch = readLogLocked();
    }
    batch.insert(batch.end(), live_.queue.begin(), live_.queue.end());
    std::vector<Change>().swap(live_.queue);
    if (batch.empty()) return;
    if (IndexPtr x = Peek()) applyLocked(core::Context::Background(), x, batch);
}

void Store::resetLive(uint64_t covered) {
    std::lock_guard live(liveMu_);
    std::vector<Change>().swap(live_.queue);
    live_.stale = false;
    live_.bare.clear();
    dropSpares();
    std::lock_guard log(logMu_);
    log_.held.clear();
    log_.broken = false;
    cutLogLocked(covered);
}

void Store::dropSpares() {
    live_.spareSize = Int64Column();
    live_.spareMod = Int64Column();
    std::vector<bool>().swap(live_.spareGone);
}

}  // namespace search
