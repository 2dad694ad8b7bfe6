/*
 * Builds a search index of the folders and files below a set of roots, in steps that can be
 * interrupted and resumed. A build either takes over a saved checkpoint or starts afresh, reading
 * the file table of roots that offer one and splitting the others into chunks. The chunks are
 * walked one after another, each on a thread of its own that is watched for stalls, with
 * checkpoints in between. Entries name their parent by its index in the draft, so both ways of
 * filling it add a folder before its contents. At the end the draft is frozen into the finished
 * index.
 */
#include "search/build.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "platform/filefacts.h"
#include "platform/threadio.h"
#include "search/store.h"

namespace search {

namespace {

using steady = std::chrono::steady_clock;

// Progress is reported at multiples of these: entries walked, entries added from a file table, and
// the done count passed on while a table is read.
constexpr int64_t kWalkCadence = 5'000;
constexpr int64_t kTableAddCadence = 50'000;
constexpr int64_t kTableReadCadence = 65'536;
constexpr uint32_t kCancelEvery = 200'000;
constexpr int kMaxFolderDepth = 512;

// Marks in the memo of AddFromMFT: kUnresolved is a record not looked at yet, kNone one that was
// looked at and left out. Values from 0 up are draft ids.
constexpr int32_t kUnresolved = -2;
constexpr int32_t kNone = -1;

// The sub-folders of dir as full paths, sorted byte-wise, without folders
// named in SkipDirs, links and entries that cannot be examined.
std::vector<std::string> childFolders(const std::string& dir) {
    std::vector<std::string> out;
    auto listed = platform::ReadDir(dir);
    // A folder that cannot be listed counts as having no sub-folders, so planning carries on.
    if (!listed) return out;
    for (const auto& e : *listed) {
        if (!e.IsDir || platform::IsReparse(&e)) continue;
        if (SkipDirs().contains(core::ToLower(e.Name))) continue;
        out.push_back(core::JoinPath(dir, e.Name));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A name that cannot be one element of a path: the index would spell
// another path with it.
bool unusableName(std::string_view name) {
    return name.empty() || name == "." || name == ".." ||
           name.find_first_of("\\/") != std::string_view::npos;
}

// The key a folder's name makes as the last element of a normalised path.
std::string normKey(std::string_view name) {
    // Uses the same KeyOf as lastElement; a walked name is looked up among the results of that
    // function, so the two must agree.
    return std::string(ChildLookup::KeyOf(core::ToLower(name)));
}

std::string lastElement(std::string_view norm) {
    norm = ChildLookup::KeyOf(norm);
    while (!norm.empty() && norm.back() == '\\') norm.remove_suffix(1);
    // Trailing separators are gone by now, so `c:\a\b\` gives `b`, and `c:\` has no separator left
    // and gives `c:`.
    size_t sep = norm.rfind('\\');
    return std::string(sep == std::string_view::npos ? norm : norm.substr(sep + 1));
}

// The name of entry i of a draft, whose offsets may not hold the end yet.
std::string_view draftName(const Draft& d, int i) {
    // Off holds just the start of each name until run appends the final end. With Names `C:\foo`
    // and Off {0, 3}, entry 0 ends at 3 and entry 1 at the size of Names, 6.
    const size_t end = size_t(i) + 1 < d.Off.size() ? d.Off[size_t(i) + 1] : d.Names.size();
    return std::string_view(d.Names).substr(d.Off[size_t(i)], end - d.Off[size_t(i)]);
}

// The path of entry id of a draft: the names from its root entry down.
std::string draftPath(const Draft& d, int32_t id) {
    std::vector<int32_t> chain;
    // Parents are added before their children and so have lower ids, which makes this climb end at
    // a root entry, whose parent is -1.
    for (int32_t cur = id; cur >= 0; cur = d.Parent[size_t(cur)]) chain.push_back(cur);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // A root name may already end in a separator, which must not be doubled.
        if (!out.empty() && out.back() != '\\') out += '\\';
        out += draftName(d, *it);
    }
    return out;
}

// Takes copies so that it can sort them without touching the callers' lists. The same paths in
// another order match.
bool sameRootSet(std::vector<std::string> a, std::vector<std::string> b) {
    if (a.size() != b.size()) return false;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    for (size_t k = 0; k < a.size(); ++k) {
        if (fsx::Norm(a[k]) != fsx::Norm(b[k])) return false;
    }
    return true;
}

// What the walk of one chunk shares with its own thread. The thread may be
// abandoned while blocked in Windows and return much later: from then on it
// finds `abandoned` set and touches nothing of the build.
struct chunkRun {
    // Covers more than these fields: the walker changes the builder only while holding mu with
    // abandoned unset. Once the watch has set abandoned, the draft belongs to the build's own
    // thread again.
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    bool abandoned = false;
    core::Status result = core::Ok();
    // Null until the walker has started and stored its own handle here.
    std::shared_ptr<platform::ThreadIO> io;
    // Folder ids by depth below the chunk's folder; -1 where nothing is
    // recorded.
    std::vector<int32_t> stack;
};

// Good for a single run, which moves the draft out at its end. The constructor arguments are held
// by reference, except for the timings, so they must outlive the builder.
class builder {
  public:
    builder(const core::Context& ctx, Store* store, const std::vector<std::string>& roots,
            const ProgressFunc& progress, const StatFunc& stat, const BuildTimings& timings)
        : ctx_(ctx),
          store_(store),
          roots_(roots),
          progress_(progress),
          stat_(stat),
          timings_(timings) {}

    core::Result<IndexPtr> run();

  private:
    // finished is false for a stalled walk, whose folder is then listed as skipped while the build
    // goes on. A set err ends the build.
    struct chunkEnd {
        bool finished = true;
        std::optional<core::Error> err;
    };

    void progress(int64_t n, const std::string& path) {
        if (progress_) progress_(n, path);
    }
    void stat(const std::string& key, const core::Json& value) {
        if (stat_) stat_(key, value);
    }
    // The draft is part of the Partial, so a checkpoint saves the entries together with the chunk
    // list.
    Draft& x() { return p_.Index; }

    bool restore();
    void rebuildIDs();
    core::Status addTable(const std::string& root);
    int32_t ensure(const std::string& path, const std::string& root,
                   std::vector<std::string>& added);
    chunkEnd runChunk(const Chunk& c);
    // Records one walked entry; answers whether to leave the folder out.
    bool record(chunkRun& run, const fsx::Entry& e, bool excluded);
    void checkpoint();

    const core::Context& ctx_;
    Store* store_;
    const std::vector<std::string>& roots_;
    const ProgressFunc& progress_;
    const StatFunc& stat_;
    const BuildTimings timings_;
    const KeptOut keptOut_;

    Partial p_;
    // Normalised paths of the chunks dealt with, stalled ones included; checkpoint copies them
    // into p_.Done.
    std::set<std::string> done_;
    // The folders a walk leaves out: other chunks' folders and the folders
    // kept out of the index.
    std::shared_ptr<const std::unordered_set<std::string>> own_;
    // Their last elements: only a folder of such a name needs its path
    // normalised during a walk.
    std::shared_ptr<const std::unordered_set<std::string>> ownNames_;
    // Raised by the walker while the watch reads it, hence atomic. The watch takes a change in it
    // as a sign of life.
    std::atomic<int64_t> seen_{0};
    steady::time_point lastSave_;
    // Set when the draft refuses an entry during a walk; runChunk turns it into the chunk's error.
    std::optional<core::Error> full_;
};

bool builder::restore() {
    if (!store_) return false;
    // Read into a separate value, so a file that breaks off halfway or belongs to other roots
    // leaves p_ untouched and the build starts afresh.
    std::optional<Partial> got;
    auto st = readRecordFile(core::JoinPath(store_->Dir(), kPartialFile),
                             [&](RecordSource& in) -> core::Status {
                                 auto read = ReadPartial(in);
                                 if (!read) return core::Fail(read.error());
                                 got = std::move(*read);
                                 return core::Ok();
                             });
    if (!st || !got || !sameRootSet(got->Roots, roots_)) return false;
    p_ = std::move(*got);
    done_ = std::set<std::string>(p_.Done.begin(), p_.Done.end());
    seen_ = x().Len();
    return true;
}

// Fills the path-to-id map again from the draft. One pass is enough, since a parent's id is lower
// than its child's and its path is therefore known already. Files are passed over because only
// folders are looked up by path.
void builder::rebuildIDs() {
    const Draft& d = x();
    const int n = d.Len();
    std::vector<std::string> paths(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        if (!d.Dir[size_t(i)]) continue;
        const int32_t parent = d.Parent[size_t(i)];
        std::string path = parent < 0 ? std::string() : paths[size_t(parent)];
        if (!path.empty() && path.back() != '\\') path += '\\';
        path += draftName(d, i);
        p_.IDs[fsx::Norm(path)] = i;
        paths[size_t(i)] = std::move(path);
    }
}

core::Status builder::addTable(const std::string& root) {
    int64_t lastStep = 0;
    auto res = platform::MFTEntries(ctx_, root, [&](int64_t done, int64_t) {
        // Reports once for each step passed: done 70,000 is step 1 and reports, 130,000 is still
        // step 1 and stays silent, 131,072 is step 2. The count shown stays the same, as none of
        // this table's entries are in the draft yet.
        if (done / kTableReadCadence > lastStep) {
            lastStep = done / kTableReadCadence;
            progress(x().Len(), "");
        }
    });
    // A table that cannot be read is no error: the root is planned as chunks and walked with the
    // others.
    if (!res) {
        auto more = PlanChunks({root});
        p_.Chunks.insert(p_.Chunks.end(), more.begin(), more.end());
        return core::Ok();
    }
    if (auto st = AddFromMFT(ctx_, x(), root, *res, p_.IDs, progress_); !st) return st;
    seen_ = x().Len();
    progress(x().Len(), "");
    return core::Ok();
}

// Returns the id of a folder, adding it and its missing ancestors from the root down. For
// `C:\Users\x` under `C:\` in an empty draft it adds `C:\`, then `Users`, then `x`. New keys go
// into added so that runChunk can take them back. The result is -1 when a folder on the way is
// gone or is a link, or when the draft refuses it.
int32_t builder::ensure(const std::string& path, const std::string& root,
                        std::vector<std::string>& added) {
    const std::string key = fsx::Norm(path);
    if (auto it = p_.IDs.find(key); it != p_.IDs.end()) return it->second;
    if (key == fsx::Norm(root)) {
        auto info = platform::Stat(root);
        if (!info) return -1;
        if (!x().Add(RootEntryName(root), -1, 0, core::UnixSeconds(info->ModTime), true)) return -1;
    } else {
        const std::string parent = core::DirName(path);
        // A path that has no further parent never met the root; without this test the recursion
        // would not end.
        if (fsx::Norm(parent) == key) return -1;
        const int32_t pid = ensure(parent, root, added);
        if (pid < 0) return -1;
        auto info = platform::Lstat(path);
        if (!info || !info->IsDir || platform::IsReparse(&*info)) return -1;
        if (!x().Add(core::BaseName(path), pid, 0, core::UnixSeconds(info->ModTime), true)) {
            return -1;
        }
    }
    const int32_t id = x().Len() - 1;
    ++seen_;
    p_.IDs[key] = id;
    added.push_back(key);
    return id;
}

// Runs on the walker's thread with run.mu held. The chunk's folder is stack[0], so an entry at
// depth 1 takes that as its parent, and a folder at depth 1 puts its own id into stack[1] for the
// entries at depth 2.
bool builder::record(chunkRun& run, const fsx::Entry& e, bool excluded) {
    const size_t depth = size_t(e.Depth);
    auto mark = [&](int32_t id) {
        if (!e.IsDir) return;
        // Cutting the list to depth + 1 drops the ids left by the sub-folders of an earlier
        // sibling, so nothing attaches to the wrong parent.
        run.stack.resize(depth + 1);
        run.stack[depth] = id;
    };
    // At depth 0 the subtraction wraps to the largest size_t, which fails the bound and gives -1.
    const int32_t folder = depth - 1 < run.stack.size() ? run.stack[depth - 1] : -1;
    if (excluded || folder < 0) {
        // With -1 recorded, whatever the walk might still report from below this folder is left
        // out as well.
        mark(-1);
        return true;
    }
    const int64_t size = e.IsDir ? 0 : e.Info.Size;
    if (auto st = x().Add(e.Name, folder, size, core::UnixSeconds(e.Info.ModTime), e.IsDir); !st) {
        // runChunk finds this after the walk and takes back all that the chunk added.
        full_ = st.error();
        mark(-1);
        return true;
    }
    mark(x().Len() - 1);
    ++seen_;
    const int64_t count = x().Len();
    if (count % kWalkCadence == 0) progress(count, e.Path);
    return false;
}

// Walks one chunk and waits for it, with three possible ends. A finished walk keeps its entries; a
// stalled one keeps what it found so far but reports finished as false; a cancelled build or a
// full draft gives an error and puts the draft back as it was.
builder::chunkEnd builder::runChunk(const Chunk& c) {
    // Taken before ensure, so that undoing the chunk also removes the ancestors added for it.
    const int before = x().Len();
    std::vector<std::string> added;
    const int32_t start = ensure(c.Path, c.Root, added);
    if (start < 0) return {};  // gone since it was planned: nothing to add

    // Held jointly with the walker, because a thread left behind may still lock mu long after this
    // function has returned.
    auto run = std::make_shared<chunkRun>();
    run->stack = {start};
    auto made = core::WithCancel(ctx_);
    const core::Context walkCtx = made.first;
    const std::function<void()> cancelWalk = made.second;
    fsx::WalkOptions opts;
    opts.SkipNames = SkipDirs();
    // The walker gets its own references to the two sets, which may be needed by a thread that
    // outlives the builder.
    auto own = own_;
    auto ownNames = ownNames_;
    // A plain pointer, which the walker follows only under run->mu after seeing abandoned unset.
    builder* self = this;
    std::thread walker;
    try {
        walker =
            std::thread([run, walkCtx, opts = std::move(opts), own, ownNames, self, path = c.Path] {
                {
                    std::lock_guard lock(run->mu);
                    run->io = platform::ThreadIO::Current();
                }
                auto st = fsx::Walk(walkCtx, path, opts, [&](const fsx::Entry& e) {
                    bool excluded = false;
                    // Worked out before the lock is taken, as the sets no longer change. In the
                    // walk of `C:\`, a `Users` folder with a chunk of its own is left out here and
                    // added by ensure when its turn comes, so it is not entered twice.
                    if (e.IsDir && ownNames->contains(normKey(e.Name))) {
                        excluded = own->contains(fsx::Norm(e.Path));
                    }
                    std::lock_guard lock(run->mu);
                    if (run->abandoned) return true;
                    return self->record(*run, e, excluded);
                });
                std::lock_guard lock(run->mu);
                run->result = st;
                run->finished = true;
                run->cv.notify_all();
            });
    } catch (const std::system_error& e) {
        // std::thread throws when the system cannot start one. No walker exists then, so there is
        // nothing to wait for.
        cancelWalk();
        return {true, core::Error::New(std::string("cannot start a folder walk: ") + e.what())};
    }

    // The watch: the walk counts as stalled when no entry came for longer
    // than StallAfter. Cancellation is noticed sooner than the watch looks,
    // also while the walk is stuck in one call.
    bool stalled = false;
    bool cancelled = false;
    int64_t lastSeen = seen_.load();
    auto lastChange = steady::now();
    auto nextLook = lastChange + timings_.WatchEvery;
    // The wait is at most 200 ms even if WatchEvery is longer: with 5 seconds, cancellation is
    // noticed within about 200 ms while the entry count is compared every 5 seconds.
    const auto nap =
        std::min<std::chrono::nanoseconds>(timings_.WatchEvery, std::chrono::milliseconds(200));
    {
        std::unique_lock lock(run->mu);
        while (!run->finished) {
            run->cv.wait_for(lock, nap);
            // Tested before cancellation, so a walk that ended in the meantime is joined and not
            // abandoned.
            if (run->finished) break;
            if (ctx_.Done()) {
                cancelled = true;
                break;
            }
            const auto now = steady::now();
            if (now < nextLook) continue;
            nextLook = now + timings_.WatchEvery;
            const int64_t count = seen_.load();
            if (count != lastSeen) {
                lastSeen = count;
                // The time of this look, not of the last entry, so a stall may be noticed up to
                // about one WatchEvery later than StallAfter.
                lastChange = now;
            } else if (now - lastChange > timings_.StallAfter) {
                stalled = true;
                break;
            }
        }
        // Set under the same lock as the test of finished. The walker has then either ended its
        // work or will see the mark at its next entry.
        if (!run->finished) run->abandoned = true;
    }
    cancelWalk();
    if (stalled || cancelled) {
        // The walk may sit in one Windows call for good: it is left behind.
        std::shared_ptr<platform::ThreadIO> io;
        {
            std::lock_guard lock(run->mu);
            io = run->io;
        }
        // Called without the lock, on a copy of the pointer. It is null if the walker had not yet
        // come as far as storing it.
        if (io) io->CancelPending();
        walker.detach();
    } else {
        walker.join();
    }

    chunkEnd end;
    // The order of these tests matters. run->result is read only after stalled and cancelled have
    // been ruled out, which means that the walker was joined and no longer writes to it. A walk
    // that failed without cancellation counts as finished, with the entries it found.
    if (full_) {
        end.err = *full_;
    } else if (stalled) {
        end.finished = false;
    } else if (cancelled || (!run->result && ctx_.Done())) {
        end.err = *ctx_.Err();
    }
    if (end.err) {
        // The checkpoint holds the build as it stood before this chunk.
        x().Truncate(before);
        // These ids point at entries that were just cut off; left in place, ensure would hand them
        // out as parents.
        for (const auto& key : added) p_.IDs.erase(key);
        seen_ = x().Len();
    }
    return end;
}

// Saving is best effort: a failure does not stop the build.
void builder::checkpoint() {
    // Set before the attempt, so a write that fails is not tried again after each following chunk
    // but when SaveEvery has passed once more.
    lastSave_ = steady::now();
    if (!store_) return;
    p_.Done.assign(done_.begin(), done_.end());
    auto st = writeRecordFile(core::JoinPath(store_->Dir(), kPartialFile),
                              [&](RecordSink& out) { return WritePartial(out, p_); });
    // The small status file is written after the checkpoint itself, so it does not announce a
    // state that was not saved.
    if (!st) return;
    PartialStat s;
    s.Entries = x().Len();
    s.Done = static_cast<int64_t>(done_.size());
    s.Chunks = static_cast<int64_t>(p_.Chunks.size());
    s.Started = p_.Started.At;
    s.Saved = core::SystemClock().Now();
    (void)core::WriteFile(core::JoinPath(store_->Dir(), kPartialStatFile),
                          core::EncodeJson(ToJson(s)));
}

core::Result<IndexPtr> builder::run() {
    std::vector<std::string> fast, walked;
    for (const auto& root : roots_) {
        (platform::MFTAvailable(root) ? fast : walked).push_back(root);
    }
    // Checkpoints are written only after the file tables have been dealt with. A resumed build
    // therefore has those entries, or the chunks planned in their place, and goes straight on to
    // the chunks.
    if (restore()) {
        // ensure finds existing folders through the map; with an empty one it would add them a
        // second time.
        if (p_.IDs.empty() && x().Len() > 0) rebuildIDs();
        stat("resumed", x().Len());
        progress(x().Len(), "");
    } else {
        p_ = Partial{};
        p_.Roots = roots_;
        x().Roots = roots_;
        p_.Chunks = PlanChunks(walked);
        p_.Started = StampNow(core::SystemClock());
        for (const auto& root : fast) {
            stat("fast", root);
            if (auto st = addTable(root); !st) return core::Fail(st.error());
        }
    }

    // Gathers the folders that a walk must leave out, in the normalised form in which the walker
    // looks them up. The sets stay unchanged once they are handed over, so the walkers read them
    // without a lock.
    auto own = std::make_shared<std::unordered_set<std::string>>();
    auto ownNames = std::make_shared<std::unordered_set<std::string>>();
    for (const auto& c : p_.Chunks) {
        std::string key = fsx::Norm(c.Path);
        ownNames->insert(lastElement(key));
        own->insert(std::move(key));
    }
    for (const auto& folder : keptOut_.Folders()) {
        ownNames->insert(lastElement(folder));
        own->insert(folder);
    }
    own_ = own;
    ownNames_ = ownNames;
    lastSave_ = steady::now();

    for (size_t k = 0; k < p_.Chunks.size(); ++k) {
        const Chunk c = p_.Chunks[k];
        if (auto err = ctx_.Err()) {
            checkpoint();
            return core::Fail(*err);
        }
        const std::string key = fsx::Norm(c.Path);
        // Dealt with before the checkpoint was made, or planned twice.
        if (done_.contains(key)) continue;
        stat("chunk", static_cast<int64_t>(k + 1));
        stat("chunks", static_cast<int64_t>(p_.Chunks.size()));
        chunkEnd end = runChunk(c);
        if (end.err) {
            checkpoint();
            return core::Fail(*end.err);
        }
        if (!end.finished) p_.Skipped.push_back(c.Path);
        // A stalled chunk counts as done too, so a resumed build does not try it again.
        done_.insert(key);
        // A stall is saved at once, whatever the interval, so its long wait is not repeated after
        // an interruption.
        if (!end.finished || steady::now() - lastSave_ > timings_.SaveEvery) checkpoint();
    }

    Draft& d = x();
    // Closes the last name: n entries now have n + 1 offsets, so nothing may be added to the draft
    // after this.
    d.Off.push_back(static_cast<uint32_t>(d.Names.size()));
    d.Built = StampNow(core::SystemClock());
    // Counted from p_.Started, which a resumed build takes over from its checkpoint, so the time
    // between the runs is included.
    d.Took = core::UnixNanos(d.Built.At) - core::UnixNanos(p_.Started.At);
    d.SkippedPaths = p_.Skipped;
    // The checkpoint stays until the store has saved the finished index
    // (Put): a build that cannot be saved resumes from it.
    return std::make_shared<const Index>(Freeze(std::move(d)));
}

}  // namespace

const core::Error& ErrNoRootEntry() {
    static const core::Error e = core::Error::New("no root entry");
    return e;
}

// Splits each root into the root itself, its sub-folders and, below a folder named Users, two
// levels more. For `C:\` that gives `C:\`, `C:\Users`, `C:\Users\x` and `C:\Users\x\Documents`.
// Chunks nest without overlapping, because a walk leaves out folders that have their own chunk.
std::vector<Chunk> PlanChunks(const std::vector<std::string>& roots) {
    std::vector<Chunk> out;
    const KeptOut keptOut;
    // Answers false for a folder kept out of the index, so the callers do not plan the levels
    // below it either.
    auto plan = [&](const std::string& folder, const std::string& root) {
        if (keptOut.Holds(fsx::Norm(folder))) return false;
        out.push_back({folder, root});
        return true;
    };
    for (const auto& root : roots) {
        auto info = platform::Lstat(root);
        // A root that is missing, is no folder or is a link gets no chunk and raises no error.
        if (!info || !info->IsDir || platform::IsReparse(&*info)) continue;
        out.push_back({root, root});
        for (const auto& child : childFolders(root)) {
            if (!plan(child, root) || !core::EqualFold(core::BaseName(child), "Users")) continue;
            for (const auto& profile : childFolders(child)) {
                if (!plan(profile, root)) continue;
                for (const auto& grandchild : childFolders(profile)) plan(grandchild, root);
            }
        }
    }
    return out;
}

// Adds the entries of one file table to the draft. Records come in any order, a file possibly
// before its folder, so resolve adds the folders on demand and memo remembers the outcome for each
// record.
core::Status AddFromMFT(const core::Context& ctx, Draft& x, std::string_view root,
                        const platform::MFTScanResult& table,
                        std::unordered_map<std::string, int32_t>& ids,
                        const ProgressFunc& progress) {
    const auto& entries = table.Entries;
    const uint64_t n = entries.size();
    const uint32_t rootRec = table.Root;
    // The record number is checked against the table before it is used as an index.
    if (rootRec >= n || !entries[rootRec].Valid) return core::Fail(ErrNoRootEntry());
    const KeptOut keptOut;
    const std::string rootName = RootEntryName(root);

    std::vector<int32_t> memo(n, kUnresolved);
    if (auto st = x.Add(rootName, -1, 0, entries[rootRec].Mod, true); !st) return st;
    memo[rootRec] = x.Len() - 1;
    ids[fsx::Norm(root)] = x.Len() - 1;

    std::vector<uint32_t> chain;
    // A folder record's id, its folders added first. A chain that climbs
    // more than kMaxFolderDepth records above the one asked for ends
    // unresolved, so a loop of parents ends too.
    auto resolve = [&](uint32_t rec) -> core::Result<int32_t> {
        // Climbs until it meets a record with a known outcome, then adds the collected folders
        // from the top down. If record 40 lies in 30 and 30 in the root with id 0, chain becomes
        // {40, 30}; 30 is added as id 1 and 40 as id 2 beneath it.
        chain.clear();
        uint32_t cur = rec;
        int32_t base = kNone;
        for (int depth = 0;; ++depth) {
            if (memo[cur] != kUnresolved) {
                base = memo[cur];
                break;
            }
            const auto& e = entries[cur];
            const std::string_view name = table.Name(e);
            // One unfit ancestor leaves out the whole branch, as its kNone is handed down the
            // chain below. The test of Parent against n also keeps memo[cur] within bounds on the
            // next turn.
            if (depth > kMaxFolderDepth || !e.Valid || e.Reparse || e.System || !e.Dir ||
                unusableName(name) || SkipDirs().contains(core::ToLower(name)) || e.Parent >= n ||
                e.Parent == cur) {
                memo[cur] = kNone;
                base = kNone;
                break;
            }
            chain.push_back(cur);
            cur = e.Parent;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const auto& e = entries[*it];
            if (base < 0) {
                memo[*it] = kNone;
                continue;
            }
            const std::string_view name = table.Name(e);
            // The full path is put together only for names that MayBe lets through, since
            // draftPath climbs to the root each time.
            if (keptOut.MayBe(name) &&
                keptOut.Holds(fsx::Norm(core::JoinPath(draftPath(x, base), name)))) {
                memo[*it] = kNone;
                base = kNone;
                continue;
            }
            if (auto st = x.Add(name, base, 0, e.Mod, true); !st) return core::Fail(st.error());
            base = x.Len() - 1;
            memo[*it] = base;
        }
        return memo[rec];
    };

    for (uint64_t r = 0; r < n; ++r) {
        if (r % kCancelEvery == 0) {
            if (auto err = ctx.Err()) return core::Fail(*err);
        }
        const auto& e = entries[r];
        if (!e.Valid || e.Reparse || e.System) continue;
        if (e.Dir) {
            // A folder left out is no error here; a failure means that the draft refused an entry,
            // which ends the build.
            if (auto id = resolve(uint32_t(r)); !id) return core::Fail(id.error());
            continue;
        }
        // resolve uses the parent as an index without checking it first.
        if (e.Parent >= n) continue;
        auto parent = resolve(e.Parent);
        if (!parent) return core::Fail(parent.error());
        if (*parent < 0) continue;
        const std::string_view name = table.Name(e);
        if (unusableName(name)) continue;
        if (auto st = x.Add(name, *parent, e.Size, e.Mod, false); !st) return st;
        if (progress && x.Len() % kTableAddCadence == 0) {
            progress(x.Len(), core::JoinPath(root, name));
        }
    }
    return core::Ok();
}

// Blocks until the index is built, fails or is cancelled. Without a store nothing is restored or
// saved, and the build starts from the beginning.
core::Result<IndexPtr> BuildResumable(const core::Context& ctx, Store* store,
                                      const std::vector<std::string>& roots,
                                      const ProgressFunc& progress, const StatFunc& stat,
                                      const BuildTimings& timings) {
    builder b(ctx, store, roots, progress, stat, timings);
    return b.run();
}

}  // namespace search
