// The duplicate finder. Contents are compared in stages so that most files
// are read only a little: sizes, then hard links dropped by file identity,
// then the first 4 KiB, then three 64 KiB samples, and only then the whole
// file. The cost on a tree of many small files is per file, not per byte,
// so a file is opened once for its identity and its first 4 KiB, its
// identity is asked only when it has other names, a stage that has already
// read a whole file gives its hash to the later ones, and read buffers are
// reused.
#include "modules/duplicates.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/files.h"
#include "core/iopool.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/devservers.h"
#include "modules/features.h"
#include "modules/names.h"
#include "modules/registry.h"
#include "platform/bigfile.h"
#include "platform/crypto.h"
#include "platform/filefacts.h"
#include "platform/paths.h"

namespace modules {

namespace {

// 1 MiB, used by ScanDuplicates when the caller's minimum is below 1.
constexpr int64_t kDefaultMinSize = 1 << 20;
constexpr size_t kHeadBytes = 4096;
constexpr size_t kSampleBytes = 65536;
// The scan's shared pool hands out buffers of this size too. The head and sample passes fill just
// a part of one, since hashFrom caps each read at the bytes still wanted.
constexpr size_t kFullHashBuffer = 1 << 20;
// Bounds the head and sample passes, and with them the pool: at most eight 1 MiB buffers are out
// at once.
constexpr int kSampleWorkers = 8;
constexpr int kFullHashWorkers = 4;

constexpr std::string_view kKeeperNote = "Suggested to keep (original location / oldest copy)";

// One listed file as it moves through the stages. An empty hash means that the whole content has
// not been hashed yet, or could not be; once set it is the SHA-256 of the entire file, and
// hashWhole skips the file.
struct dupFile {
    std::string path;
    platform::FileInfo info;
    std::string hash;
};
using Group = std::vector<dupFile>;

// Open and read failures share this one error, built on first use, so a caller learns that hashing
// failed but not at which step.
const core::Error& errHashFailed() {
    static const core::Error e = core::Error::New("could not hash the file");
    return e;
}

// The extension from the last "." after the last separator, lower-cased;
// empty when there is none.
std::string lowerExt(std::string_view name) {
    // Cutting at the last separator first keeps a dot in a folder name out of the search:
    // "a.b\README" gives an empty result, while "X.TAR.GZ" gives ".gz".
    size_t slash = name.find_last_of("\\/");
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot == std::string_view::npos) return "";
    return core::ToLower(base.substr(dot));
}

// Runs work(i) for i in [0, n), the given number at once, on the shared
// I/O threads; once the context ends the rest are passed over without work.
void runPool(const core::Context& ctx, size_t n, int workers,
             const std::function<void(size_t)>& work) {
    (void)core::RunIO(ctx, n, workers, [&](size_t i) {
        // Ok is returned whatever became of the file, so one unreadable file does not end the run.
        // Work reports failure by leaving its result slot empty, and as the status of RunIO is
        // dropped, callers must check ctx.Err() afterwards.
        work(i);
        return core::Ok();
    });
}

// Read buffers of one size, handed to the workers of one scan and back, so
// that no file pays for a fresh (zero-filled) one.
class bufferPool {
  public:
    explicit bufferPool(size_t size) : size_(size) {}
    size_t size() const { return size_; }
    std::unique_ptr<char[]> take() {
        std::lock_guard lock(mu_);
        // The pool starts empty and allocates when nothing is free, so it grows to the largest
        // number of buffers held at one time and then stays there. The memory is left
        // uninitialised; users must look at no more than the bytes a read reported.
        if (free_.empty()) return std::make_unique_for_overwrite<char[]>(size_);
        auto b = std::move(free_.back());
        free_.pop_back();
        return b;
    }
    void give(std::unique_ptr<char[]> b) {
        std::lock_guard lock(mu_);
        free_.push_back(std::move(b));
    }

  private:
    size_t size_;
    // Guards free_, which workers change from several threads; size_ is fixed at construction and
    // is read without the lock.
    std::mutex mu_;
    std::vector<std::unique_ptr<char[]>> free_;
};

// A buffer of the pool for one task.
class lease {
  public:
    // Takes the buffer now and hands it back in the destructor, so every way out of a task returns
    // it. The pool is held by reference and must outlive the lease.
    explicit lease(bufferPool& pool) : pool_(pool), buf_(pool.take()) {}
    ~lease() { pool_.give(std::move(buf_)); }
    lease(const lease&) = delete;
    lease& operator=(const lease&) = delete;
    char* data() const { return buf_.get(); }
    size_t size() const { return pool_.size(); }

  private:
    bufferPool& pool_;
    std::unique_ptr<char[]> buf_;
};

// Reads into the hasher up to n bytes from the file's position (to the end
// when n is negative) through buf; the bytes are added to progress, and a
// cancelled context stops it before the next read. False on a read error.
bool hashFrom(const core::Context* ctx, platform::BigFile& in, platform::Hasher& h, int64_t n,
              char* buf, size_t cap, fsx::Progress* progress) {
    // n counts down by what was really read, so short reads are made up by further ones. With n at
    // 65536 and a buffer of 4096 this takes sixteen full reads; a negative n is never changed and
    // the loop runs until the file ends.
    while (n != 0) {
        if (ctx && ctx->Done()) return false;
        size_t want = n < 0 ? cap : static_cast<size_t>(std::min<int64_t>(n, cap));
        auto got = in.Read(buf, want);
        if (!got) return false;
        // The end of the file is no error: a file shorter than n gives the hash of what it holds,
        // which is what makes the head hash of a small file its full hash.
        if (*got == 0) break;
        h.Write(std::string_view(buf, *got));
        if (progress) progress->Bytes += static_cast<int64_t>(*got);
        if (n > 0) n -= static_cast<int64_t>(*got);
    }
    return true;
}

core::Result<platform::Hasher> sha256() {
    return platform::Hasher::New(platform::HashAlgo::Sha256);
}

// The head hash of an open file, through buf.
core::Result<std::string> headOf(platform::BigFile& in, char* buf, size_t cap) {
    // No context or progress is passed on: a head is one small read, and the byte counter belongs
    // to the full hash.
    auto h = sha256();
    if (!h) return core::Fail(h.error());
    if (!hashFrom(nullptr, in, *h, kHeadBytes, buf, cap, nullptr)) {
        return core::Fail(errHashFailed());
    }
    return platform::HexLower(h->Sum());
}

// Feeds up to three samples into one hasher, so the result is a single key and not one per sample.
// The size comes from the caller's listing and decides where the samples lie. Equal keys do not
// prove equal files; hashWhole and confirmedSets settle that.
core::Result<std::string> partialOf(std::string_view path, int64_t size, char* buf, size_t cap) {
    auto in = platform::BigFile::OpenRead(path);
    if (!in) return core::Fail(errHashFailed());
    auto h = sha256();
    if (!h) return core::Fail(h.error());
    if (!hashFrom(nullptr, *in, *h, kSampleBytes, buf, cap, nullptr)) {
        return core::Fail(errHashFailed());
    }
    // Above 131072 bytes two more samples follow. A file of 1000000 bytes is read at 0, 500000 and
    // 934464, the last one ending exactly at the end; a file of 100000 bytes gets the first sample
    // alone. Just above the limit the middle and end samples overlap, which does no harm to a key.
    if (size > 2 * static_cast<int64_t>(kSampleBytes)) {
        for (int64_t at : {size / 2, size - static_cast<int64_t>(kSampleBytes)}) {
            // A failed seek leaves that sample out instead of failing the file.
            if (!in->Seek(at)) continue;
            if (!hashFrom(nullptr, *in, *h, kSampleBytes, buf, cap, nullptr)) {
                return core::Fail(errHashFailed());
            }
        }
    }
    return platform::HexLower(h->Sum());
}

core::Result<std::string> fullOf(const core::Context& ctx, std::string_view path, char* buf,
                                 size_t cap, fsx::Progress* progress) {
    auto in = platform::BigFile::OpenRead(path);
    if (!in) return core::Fail(errHashFailed());
    auto h = sha256();
    if (!h) return core::Fail(h.error());
    if (!hashFrom(&ctx, *in, *h, -1, buf, cap, progress)) {
        // hashFrom answers false both for a cancelled context and for a read error, so the context
        // is asked first to let a cancellation be reported as such.
        if (auto err = ctx.Err()) return core::Fail(*err);
        return core::Fail(errHashFailed());
    }
    return platform::HexLower(h->Sum());
}

// Whether a stage reads a file of this size whole, so that its hash is the
// file's SHA-256 and the later stages have nothing to add: the head for
// files within 4 KiB, the first sample for files within 64 KiB.
bool wholeInHead(int64_t size) {
    return size <= static_cast<int64_t>(kHeadBytes);
}
bool wholeInSamples(int64_t size) {
    return size <= static_cast<int64_t>(kSampleBytes);
}
// Looking at the first file is enough, because a group is formed from files of one size and later
// passes only split it further.
bool needsSamples(const Group& g) {
    return !wholeInHead(g.front().info.Size);
}

// A file's key in a pass; it may set the file's hash when it read it whole.
using KeyFunc = std::function<core::Result<std::string>(dupFile&, const lease&)>;

// One hashing pass over the groups that need it (the others stay as they
// are, in their place): each file gets a key, files without one drop out,
// and every group splits into the keys' groups of two or more, keys in the
// order they first appear.
core::Result<std::vector<Group>> splitByHash(const core::Context& ctx, jobs::Job& job,
                                             bufferPool& buffers, std::vector<Group> groups,
                                             const std::function<bool(const Group&)>& needs,
                                             const KeyFunc& key) {
    // Pairs of group index and file index, flattened so that the workers share one queue across
    // all groups. The second loop below walks the files in this same order to find their keys
    // again.
    std::vector<std::pair<size_t, size_t>> work;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (!needs(groups[g])) continue;
        for (size_t i = 0; i < groups[g].size(); ++i) work.emplace_back(g, i);
    }
    // Sized before the run so that each task writes its own slot and no lock is needed. The file a
    // task may modify through key is likewise its own.
    std::vector<std::string> keys(work.size());
    runPool(ctx, work.size(), kSampleWorkers, [&](size_t n) {
        dupFile& f = groups[work[n].first][work[n].second];
        job.Prog.SetCurrent(f.path);
        lease buf(buffers);
        // A failed key leaves the slot empty, which drops the file below.
        if (auto k = key(f, buf)) keys[n] = std::move(*k);
    });
    // A cancelled run leaves slots empty for files nobody looked at. Going on would treat those as
    // unreadable and return groups that are wrongly small.
    if (auto err = ctx.Err()) return core::Fail(*err);

    std::vector<Group> out;
    size_t n = 0;
    for (auto& group : groups) {
        // Must give the same answer here as when the work was collected, or n would run out of
        // step with the keys. It is asked before the group is moved from, since needsSamples reads
        // the first file.
        if (!needs(group)) {
            out.push_back(std::move(group));
            continue;
        }
        std::vector<std::string> order;
        std::unordered_map<std::string, Group> byKey;
        for (auto& f : group) {
            // The slot is consumed before the empty check, so a dropped file still moves n on to
            // the next one's key.
            std::string& k = keys[n++];
            if (k.empty()) continue;
            auto [it, added] = byKey.try_emplace(k);
            if (added) order.push_back(k);
            it->second.push_back(std::move(f));
        }
        // Keys a, b, a, c give one group of two for a; b and c have no partner left and go no
        // further. The order list is there because the unordered map has no stable order of its
        // own.
        for (const auto& k : order) {
            if (byKey[k].size() >= 2) out.push_back(std::move(byKey[k]));
        }
    }
    return out;
}

// What the walk collects. The map by size puts possible duplicates together and yields the sizes
// in ascending order; seen holds normalised paths, so a file reached twice is listed once.
struct listing {
    std::map<int64_t, Group> bySize;
    std::set<std::string> seen;
};

// Fills out with the files worth comparing and counts skipped cloud files in sum. Nothing is
// opened here; the size and the attributes come with the walk's entries.
core::Status listFiles(const core::Context& ctx, jobs::Job& job, const Env& env,
                       const std::vector<std::string>& roots, int64_t minSize, listing& out,
                       DupSummary& sum) {
    fsx::WalkOptions opts;
    opts.SkipNames = dupSkipDirs();
    opts.Progress = &job.Prog;
    auto kept = dedupeRoots(ctx, roots);
    if (!kept) return core::Fail(kept.error());
    for (const auto& root : *kept) {
        // A held copy must never pass for a copy of the user's file.
        if (fsx::InHold(root)) continue;
        auto st = fsx::Walk(ctx, root, opts, [&](const fsx::Entry& e) {
            // True keeps the walk out of a folder: one in the hold, or one the guard reports as
            // overlapping a protected tree. Without a guard in env the second test is left out.
            if (e.IsDir) {
                return fsx::InHold(e.Path) ||
                       (env.Guard && env.Guard->IsProtectedTree(e.Path).overlaps);
            }
            // Comes before the cloud test, so the cloud count covers just files that are large
            // enough to have been compared.
            if (e.Info.Size < minSize) return false;
            // Reading the content of such a file would make Windows download it, so it is counted
            // and left out before any stage can open it.
            if (platform::IsCloudOnly(&e.Info)) {
                sum.Cloud++;
                return false;
            }
            if (!out.seen.insert(fsx::Norm(e.Path)).second) return false;
            out.bySize[e.Info.Size].push_back(dupFile{e.Path, e.Info, ""});
            return false;
        });
        if (!st) return st;
    }
    return core::Ok();
}

// What one open of a file tells: its identity and its head hash.
struct firstLook {
    std::optional<std::string> id;  // empty too when the file has one name
    std::string head;               // empty when the file could not be read
};

// Runs on a worker thread with a borrowed buffer and touches nothing shared. Failure is not
// returned as an error: an unreadable file comes back with an empty head, possibly still with its
// identity.
firstLook lookAt(const dupFile& f, const lease& buf) {
    firstLook out;
    // A link is asked for its own identity but read through to its target,
    // so it takes two opens; any other file one.
    std::optional<core::Result<platform::BigFile>> in;
    if (!platform::IsReparse(&f.info)) in = platform::BigFile::OpenReadWithKey(f.path, out.id);
    // Reached by links, for which nothing was opened above, and by files whose combined open
    // failed; the second kind gets another try with identity and content asked for separately.
    if (!in || !*in) {
        out.id = platform::FileKey(f.path);
        in = platform::BigFile::OpenRead(f.path);
    }
    if (*in) {
        if (auto h = headOf(**in, buf.data(), buf.size())) out.head = std::move(*h);
    }
    return out;
}

// Size groups of two or more with further hard links of one file dropped,
// each split by the head hash into groups of two or more. The files are
// looked at in parallel; the groups are formed in size order afterwards.
core::Result<std::vector<Group>> headGroups(const core::Context& ctx, jobs::Job& job,
                                            bufferPool& buffers, listing& list, DupSummary& sum) {
    // Pointers into the map stay valid because its nodes do not move and nothing is inserted after
    // the listing.
    std::vector<Group*> sized;
    std::vector<std::pair<Group*, size_t>> work;
    for (auto& [size, files] : list.bySize) {
        // A size that occurs once cannot have a duplicate, so the file is never opened.
        if (files.size() < 2) continue;
        sized.push_back(&files);
        for (size_t i = 0; i < files.size(); ++i) work.emplace_back(&files, i);
    }
    // One slot per entry of work, written by one task each; the loop over sized below reads them
    // back in the same order.
    std::vector<firstLook> looks(work.size());
    runPool(ctx, work.size(), kSampleWorkers, [&](size_t n) {
        const dupFile& f = (*work[n].first)[work[n].second];
        job.Prog.SetCurrent(f.path);
        lease buf(buffers);
        looks[n] = lookAt(f, buf);
    });
    // Checked before grouping, because files passed over by a cancelled run have empty looks, just
    // like unreadable ones.
    if (auto err = ctx.Err()) return core::Fail(*err);

    std::vector<Group> groups;
    size_t n = 0;
    for (Group* files : sized) {
        std::set<std::string> ids;
        Group kept;
        std::vector<std::string> heads;
        for (auto& f : *files) {
            firstLook& look = looks[n++];
            // Names of one file share their data, so deleting one of them would free nothing. Of
            // three equal-sized files with identities A, A and none, the second is counted as a
            // hard link and two go on. A file without an identity is never dropped here.
            if (look.id && !ids.insert(*look.id).second) {
                sum.Hardlink++;
                continue;
            }
            // kept and heads grow together, so index i means the same file in both. Files with an
            // empty head are still in here and are passed over in the loop below.
            kept.push_back(std::move(f));
            heads.push_back(std::move(look.head));
        }
        // A group that was nothing but hard links of one file ends here.
        if (kept.size() < 2) continue;
        std::vector<std::string> order;
        std::unordered_map<std::string, Group> byHead;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (heads[i].empty()) continue;
            // A file within the head is hashed whole already.
            if (wholeInHead(kept[i].info.Size)) kept[i].hash = heads[i];
            auto [it, added] = byHead.try_emplace(heads[i]);
            if (added) order.push_back(heads[i]);
            // The move comes last, since the file's size and hash are used just before it.
            it->second.push_back(std::move(kept[i]));
        }
        for (const auto& h : order) {
            if (byHead[h].size() >= 2) groups.push_back(std::move(byHead[h]));
        }
    }
    return groups;
}

// Hashes in full what no earlier stage has read whole, and stores the result in the files
// themselves. A file that fails keeps its empty hash, and confirmedSets leaves it out.
core::Status hashWhole(const core::Context& ctx, jobs::Job& job, bufferPool& buffers,
                       std::vector<Group>& groups) {
    // These point into groups, which must not be resized or reordered until the pool has finished.
    std::vector<dupFile*> files;
    int64_t total = 0;
    for (auto& g : groups) {
        for (auto& f : g) {
            if (!f.hash.empty()) continue;  // read whole by an earlier stage
            files.push_back(&f);
            total += f.info.Size;
        }
    }
    // The counter restarts so that it measures this phase against the total of the files still to
    // be read. Files hashed earlier count in neither number.
    job.Prog.Bytes = 0;
    job.TotalBytes = total;
    runPool(ctx, files.size(), kFullHashWorkers, [&](size_t n) {
        job.Prog.SetCurrent(files[n]->path);
        lease buf(buffers);
        if (auto h = fullOf(ctx, files[n]->path, buf.data(), buf.size(), &job.Prog)) {
            files[n]->hash = std::move(*h);
        }
    });
    if (auto err = ctx.Err()) return core::Fail(*err);
    return core::Ok();
}

// The last split, by the hash of the whole content. It works inside each group, which loses no
// pairs: identical files have the same size, head and samples and so have stayed together.
std::vector<Group> confirmedSets(std::vector<Group>& groups) {
    std::vector<Group> sets;
    for (auto& g : groups) {
        std::vector<std::string> order;
        std::unordered_map<std::string, Group> byHash;
        for (auto& f : g) {
            // A file that could not be read to the end is never offered as a copy, however well
            // its samples matched.
            if (f.hash.empty()) continue;
            auto [it, added] = byHash.try_emplace(f.hash);
            if (added) order.push_back(f.hash);
            it->second.push_back(std::move(f));
        }
        for (const auto& h : order) {
            if (byHash[h].size() >= 2) sets.push_back(std::move(byHash[h]));
        }
    }
    return sets;
}

// One copy has to stay, so three files of 10 MiB waste 20 MiB. The group must not be empty; sets
// have at least two files.
int64_t wastedOf(const Group& g) {
    return g.front().info.Size * static_cast<int64_t>(g.size() - 1);
}

KeepScore scoreOf(const dupFile& f) {
    return keepScore(f.path, core::UnixSeconds(f.info.ModTime));
}

// Turns one confirmed file into a report row. The hash is stored both as Extra and in Meta, and
// the modification time goes in as nanoseconds, finer than the seconds keepScore ranks by. Risk,
// note and selection are left to addSets.
Item itemOf(const dupFile& f, const std::string& group, const std::string& kind, size_t copies) {
    Item it = NewItem({.Module = kDuplicatesModule,
                       .Category = kind,
                       .Group = group,
                       .Title = core::BaseName(f.path),
                       .Path = f.path,
                       .Extra = f.hash,
                       .File = &f.info});
    it.Actions = {"delete"};
    it.Recycle = true;
    it.Meta["hash"] = f.hash;
    it.Meta["mod"] = std::to_string(core::UnixNanos(f.info.ModTime));
    it.Meta["copies"] = std::to_string(copies);
    if (IsPreviewable(it.Title)) it.Meta["preview"] = "1";
    return it;
}

// Orders the sets, picks the keeper of each and adds rows and totals. It must run before the
// summary is written out, because it fills the group, file and waste counts.
void addSets(std::vector<Group>& sets, Report& report, DupSummary& sum) {
    // Largest gain first, so g1 is the set that frees most. The stable sort leaves sets of equal
    // waste in the order they were found.
    std::stable_sort(sets.begin(), sets.end(),
                     [](const Group& a, const Group& b) { return wastedOf(a) > wastedOf(b); });
    int n = 0;
    for (auto& set : sets) {
        // The lowest score comes first and becomes the keeper; files that tie in score, second and
        // path length keep their order from the listing.
        std::stable_sort(set.begin(), set.end(), [](const dupFile& a, const dupFile& b) {
            return scoreOf(a) < scoreOf(b);
        });
        std::string group = "g" + std::to_string(++n);
        // Taken from the keeper's name for the whole set, so copies with different extensions
        // still share one category and their waste is counted under one kind.
        std::string kind = DupKind(core::BaseName(set.front().path));
        sum.Groups++;
        sum.Files += static_cast<int64_t>(set.size());
        sum.Wasted += wastedOf(set);
        sum.ByKind[kind] += wastedOf(set);
        for (size_t i = 0; i < set.size(); ++i) {
            Item it = itemOf(set[i], group, kind, set.size());
            if (i == 0) {
                it.Risk = std::string(kRiskKeep);
                it.Note = std::string(kKeeperNote);
            } else {
                it.Risk = std::string(kRiskSafe);
                // The extra copies are selected from the start; the keeper is not, so accepting
                // the proposal leaves one file of the set.
                it.Selected = true;
                it.Note = "Identical to " + set.front().path;
            }
            report.Items.push_back(std::move(it));
        }
    }
}

// Shared by the scan and by PruneDuplicates, so both show the same two rows in the same form.
void summaryRows(Report& report, const DupSummary& sum) {
    report.Info.push_back({"Duplicate groups", std::to_string(sum.Groups), ""});
    report.Info.push_back({"Space wasted by extra copies", Human(sum.Wasted), "warn"});
}

}  // namespace

namespace {

// One table serves both writing and reading, which keeps the JSON names of the two in step. A name
// changed here would no longer match summaries already stored in a report.
constexpr core::FieldTable kDupSummaryFields(
    core::Field("groups", &DupSummary::Groups), core::Field("files", &DupSummary::Files),
    core::Field("wasted", &DupSummary::Wasted), core::Field("byKind", &DupSummary::ByKind),
    core::Field("roots", &DupSummary::Roots, core::WhenEmpty::Null),
    core::Field("hardlinks", &DupSummary::Hardlink),
    core::Field("cloudSkipped", &DupSummary::Cloud));

}  // namespace

core::Json ToJson(const DupSummary& s) {
    return kDupSummaryFields.Write(s);
}

// Read afresh: a summary that fails to read leaves s as it was.
core::Status FromJson(const core::Json& j, DupSummary& s) {
    DupSummary out;
    if (auto st = kDupSummaryFields.Read(j, out); !st) return st;
    s = std::move(out);
    return core::Ok();
}

// Given to the walk as the names to skip. Entries are bare folder names, not paths, and a new one
// must be in lower case like the rest.
const std::set<std::string, std::less<>>& dupSkipDirs() {
    static const std::set<std::string, std::less<>> names{"appdata",
                                                          "windows",
                                                          "program files",
                                                          "program files (x86)",
                                                          "programdata",
                                                          "$recycle.bin",
                                                          "system volume information",
                                                          "$windows.~bt",
                                                          "$windows.~ws",
                                                          "windowsapps",
                                                          "node_modules",
                                                          ".git",
                                                          ".svn",
                                                          ".hg",
                                                          ".vs",
                                                          ".gradle",
                                                          ".android",
                                                          ".nuget",
                                                          ".cargo",
                                                          ".rustup",
                                                          ".m2",
                                                          ".npm",
                                                          "vendor",
                                                          "__pycache__",
                                                          ".venv",
                                                          "venv",
                                                          "onedrivetemp",
                                                          "recovery",
                                                          "perflogs",
                                                          "msocache",
                                                          ".cache",
                                                          "steamapps"};
    return names;
}

std::vector<std::string> DefaultDupRoots() {
    std::vector<std::string> roots;
    for (std::string_view name :
         {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music", "OneDrive"}) {
        std::string path = platform::KnownFolder(name);
        // A folder that Windows does not know comes back empty and is left out, as is one that
        // does not exist.
        if (!path.empty() && fsx::IsDir(path)) roots.push_back(std::move(path));
    }
    return roots;
}

std::string DupKind(std::string_view name) {
    // Built on the first call and shared afterwards; C++ makes that first initialisation
    // thread-safe. Keys carry their dot and are lower-case, to match what lowerExt returns.
    static const std::map<std::string, std::string, std::less<>> kinds = [] {
        std::map<std::string, std::string, std::less<>> m;
        auto add = [&](const char* kind, std::initializer_list<const char*> exts) {
            for (const char* e : exts) m[e] = kind;
        };
        add("Photos & images",
            {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".heic", ".heif", ".tif", ".tiff",
             ".raw", ".arw", ".cr2", ".dng", ".nef", ".psd", ".svg"});
        add("Videos", {".mp4", ".m4v", ".mkv", ".mov", ".avi", ".wmv", ".webm", ".mts", ".3gp"});
        add("Music & audio", {".mp3", ".m4a", ".wav", ".wma", ".aac", ".ogg", ".opus", ".flac"});
        add("Documents", {".pdf", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".odt", ".ods",
                          ".rtf", ".txt", ".csv", ".md", ".epub"});
        add("Archives & installers",
            {".zip", ".rar", ".7z", ".gz", ".tar", ".iso", ".img", ".dmg", ".msi", ".exe", ".cab"});
        return m;
    }();
    // "Setup.EXE" is looked up as ".exe" and lands in the archives and installers; a name without
    // an extension looks up the empty string, finds nothing and becomes "Other files".
    auto it = kinds.find(lowerExt(name));
    return it == kinds.end() ? "Other files" : it->second;
}

bool IsPreviewable(std::string_view name) {
    // Narrower than the image list of DupKind: a .heic file counts as a photo but gets no preview
    // mark.
    static const std::set<std::string, std::less<>> exts{".jpg", ".jpeg", ".png",
                                                         ".gif", ".bmp",  ".webp"};
    return exts.contains(lowerExt(name));
}

// Ranks how much a file looks like a stray copy. Penalties and bonuses add up on the lower-cased
// path, and the time and path length travel along to break ties. The caller sorts ascending, so a
// negative score is the strongest claim to be kept.
KeepScore keepScore(std::string_view path, int64_t modSeconds) {
    KeepScore k;
    k.ModSeconds = modSeconds;
    k.PathLen = path.size();
    std::string lower = core::ToLower(path);
    std::string base = core::BaseName(lower);
    // The extension is cut off so that a copy mark just before it stands at the end of the name.
    if (size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
    if (hasCopyMarker(base)) k.Score += 4;
    for (std::string_view s : {"\\downloads\\", "/downloads/", "\\desktop\\", "/desktop/",
                               "\\temp\\", "/temp/", "\\whatsapp", "\\telegram desktop\\"}) {
        // Matches add up: a file in "\downloads\temp\" scores 4, as much as a copy mark in the
        // name. The separators on both sides keep a folder such as "mydownloads" from matching.
        if (lower.find(s) != std::string::npos) k.Score += 2;
    }
    for (std::string_view s : {"\\pictures\\", "/pictures/", "\\documents\\", "/documents/",
                               "\\videos\\", "\\music\\"}) {
        // A file under Pictures scores -1 and one under Downloads 2, so the first is kept even
        // when it is the newer of the two.
        if (lower.find(s) != std::string::npos) k.Score -= 1;
    }
    return k;
}

// For callers without a buffer pool: allocates just the 4 KiB it needs and goes through the same
// headOf as the scan, so both give equal hashes.
core::Result<std::string> headHash(std::string_view path) {
    auto in = platform::BigFile::OpenRead(path);
    if (!in) return core::Fail(errHashFailed());
    std::string buf(kHeadBytes, '\0');
    return headOf(*in, buf.data(), buf.size());
}

core::Result<std::string> partialHash(std::string_view path, int64_t size) {
    std::string buf(kSampleBytes, '\0');
    return partialOf(path, size, buf.data(), buf.size());
}

core::Result<std::string> FullHash(const core::Context& ctx, std::string_view path,
                                   fsx::Progress* progress) {
    auto buf = std::make_unique_for_overwrite<char[]>(kFullHashBuffer);
    // Unlike the scan, which borrows from its pool, every call here pays for its own buffer. The
    // caller may pass a null progress; hashFrom checks it.
    return fullOf(ctx, path, buf.get(), kFullHashBuffer, progress);
}

// Runs the stages in order of cost: list by size, split by head, split by samples, hash in full.
// Each stage hands on just the files that still have a possible partner. One unreadable file drops
// out quietly, while a cancelled context or a failed walk ends the scan with an error and no
// partial report.
core::Result<Report> ScanDuplicates(const core::Context& ctx, jobs::Job& job, const Env& env,
                                    const std::vector<std::string>& roots, int64_t minSize) {
    Report report;
    report.Module = std::string(kDuplicatesModule);
    std::vector<std::string> useRoots = roots.empty() ? DefaultDupRoots() : roots;
    // The smallest minimum accepted is 1, so empty files are never compared with one another.
    if (minSize < 1) minSize = kDefaultMinSize;
    DupSummary sum;
    // Records the folders as asked for, before listFiles reduces overlapping ones.
    sum.Roots = useRoots;

    job.SetPhase("Listing files");
    listing list;
    if (auto st = listFiles(ctx, job, env, useRoots, minSize, list, sum); !st) {
        return core::Fail(st.error());
    }
    if (auto err = ctx.Err()) return core::Fail(*err);

    job.SetPhase("Comparing file contents");
    // Lives through all hashing passes, so buffers allocated for the heads are used again for the
    // samples and the full hashes.
    bufferPool buffers(kFullHashBuffer);
    auto head = headGroups(ctx, job, buffers, list, sum);
    if (!head) return core::Fail(head.error());
    auto sampled = splitByHash(ctx, job, buffers, std::move(*head), needsSamples,
                               [](dupFile& f, const lease& buf) {
                                   auto k = partialOf(f.path, f.info.Size, buf.data(), buf.size());
                                   // For a file of 40000 bytes the first sample was the entire
                                   // content, so its key is the final hash and hashWhole has
                                   // nothing left to read. Above 65536 bytes the key is just a
                                   // filter and the hash stays empty.
                                   if (k && wholeInSamples(f.info.Size)) f.hash = *k;
                                   return k;
                               });
    if (!sampled) return core::Fail(sampled.error());

    job.SetPhase("Verifying duplicates byte-for-byte (SHA-256)");
    if (auto st = hashWhole(ctx, job, buffers, *sampled); !st) return core::Fail(st.error());
    std::vector<Group> sets = confirmedSets(*sampled);
    // The reading is over, so the byte total is cleared and no longer describes the job.
    job.TotalBytes = 0;

    addSets(sets, report, sum);
    report.Extra = ToJson(sum);
    summaryRows(report, sum);
    if (sum.Hardlink > 0) {
        report.Info.push_back({"Hard links ignored", std::to_string(sum.Hardlink), ""});
    }
    if (sum.Cloud > 0) {
        report.Info.push_back({"Online-only cloud files skipped", std::to_string(sum.Cloud), ""});
    }
    report.Finish();
    return report;
}

// Rebuilds groups, totals and info rows from the items still in the report, without touching the
// disk. Groups and the items in them keep their order, so what the user sees does not jump about
// after a deletion.
void PruneDuplicates(Report& report) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<Item>> byGroup;
    for (auto& it : report.Items) {
        auto [slot, added] = byGroup.try_emplace(it.Group);
        if (added) order.push_back(it.Group);
        // The move comes after the group name has been used for the lookup and the order list.
        slot->second.push_back(std::move(it));
    }
    DupSummary old;
    if (!FromJson(report.Extra, old)) old = DupSummary{};
    DupSummary sum;
    // These three come from the scan and cannot be worked out from the items, so they are carried
    // over; all other totals start at zero and are counted again. If Extra cannot be read they are
    // empty.
    sum.Roots = old.Roots;
    sum.Hardlink = old.Hardlink;
    sum.Cloud = old.Cloud;

    std::vector<Item> items;
    for (const auto& g : order) {
        auto& members = byGroup[g];
        // A single file left in a group is no longer a duplicate of anything, so it leaves the
        // report.
        if (members.size() < 2) continue;
        bool hasKeeper = std::any_of(members.begin(), members.end(),
                                     [](const Item& i) { return i.Risk == kRiskKeep; });
        // When the keeper itself is gone, the first remaining copy takes its place and is
        // deselected. Without this every member could stay selected and the last copy would be
        // offered for deletion.
        if (!hasKeeper) {
            members.front().Risk = std::string(kRiskKeep);
            members.front().Selected = false;
        }
        auto count = static_cast<int64_t>(members.size());
        // All members have the same size. If one of four 10 MiB copies was removed, three remain
        // and the waste falls from 30 to 20 MiB.
        int64_t wasted = members.front().Size * (count - 1);
        sum.Groups++;
        sum.Files += count;
        sum.Wasted += wasted;
        sum.ByKind[members.front().Category] += wasted;
        for (auto& m : members) {
            // Written again because the count from the scan no longer holds once a copy is gone.
            m.Meta["copies"] = std::to_string(count);
            items.push_back(std::move(m));
        }
    }
    report.Items = std::move(items);
    report.Extra = ToJson(sum);
    // Cleared first, or the old totals would stand beside the new ones.
    report.Info.clear();
    summaryRows(report, sum);
}

namespace {

// The scan has a route of its own, so the module has no scanner row.
const bool registered = RegisterModule({
    .ID = std::string(kDuplicatesModule),
    .Title = "Duplicates",
    .Check = UnchangedSinceScan,
    .KeepOne = KeepOneRule{ValidateDuplicateDeletion, KeepOneCheck},
    .AfterAction = PruneDuplicates,
    .Summary = [](const ActionDone& done) -> std::optional<std::string> {
        return "Duplicates \u2014 " + core::Plural(done.Result.Items, "copy") + " removed, " +
               core::Human(done.Result.Freed) + " freed";
    },
});

}  // namespace

}  // namespace modules
