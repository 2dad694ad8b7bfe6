#include "fsx/mft.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/log.h"
#include "core/parallel.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/winpath.h"
#include "fsx/paths.h"

namespace fsx {

namespace {

constexpr size_t kMaxChainSteps = 512;
constexpr uint32_t kCancelEvery = 100'000;

const core::Error& errNoRootEntry() {
    static const core::Error e = core::Error::New("the file table has no root entry");
    return e;
}
const core::Error& errNotOnDrive() {
    static const core::Error e = core::Error::New("the folder is not on this drive");
    return e;
}
const core::Error& errFolderNotInTable() {
    static const core::Error e = core::Error::New("folder not found in the file table");
    return e;
}

constexpr uint32_t kNoFolder = UINT32_MAX;
constexpr int kLoggedNames = 20;

// The totals of a folder's own files as the record pass gathers them: every
// file counted, and apart the files that cannot be named in a path.
struct dirFiles {
    uint32_t folder = 0;  // the folder's index in the folder table
    int64_t count = 0;
    int64_t bytes = 0;
    AgeTotals age{};
    int64_t unnamed = 0;
    int64_t unnamedBytes = 0;
    int64_t newest = 0;
};

// Whether a name from the table can be one element of a path. A POSIX name
// may hold "\" or "/", or be "." or "..": joined into a path it would name
// another place.
bool pathElement(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\/") == std::string_view::npos;
}

// Says in the log, for the first few, that an entry was left out by name.
class unnamedLog {
  public:
    void note(std::string_view name, const Node& countedIn) {
        if (++seen_ > kLoggedNames) return;
        core::Logf(
            "file table: the name %s can be no part of a path; left out, its bytes "
            "counted in %s",
            core::Quote(name).c_str(), core::Quote(countedIn.Path()).c_str());
    }
    ~unnamedLog() {
        if (seen_ > kLoggedNames)
            core::Logf("file table: %d more entries left out by name", seen_ - kLoggedNames);
    }

  private:
    int seen_ = 0;
};

// The size a file counts: its allocated size, unless that is missing or
// implausibly larger than its length.
int64_t countedSize(const platform::MFTEntry& e) {
    if (e.Alloc <= 0 || e.Alloc > 2 * e.Size + 4096) return e.Size;
    return e.Alloc;
}

// Memoised answers along parent chains of folders: 0 unknown, 1 yes, -1 no.
// Every folder on an asked chain gets the chain's answer.
class chainMarks {
  public:
    // maxSteps bounds the chain asked about (its folders past the bound
    // are not followed and count as no).
    chainMarks(size_t folders, size_t maxSteps) : marks_(folders, 0), maxSteps_(maxSteps) {}
    int8_t& operator[](uint32_t folder) { return marks_[folder]; }

    // step(folder) gives the next folder up, or nothing when the chain ends
    // there without an answer (which counts as no).
    template <class Step>
    bool ask(uint32_t folder, Step step) {
        chain_.clear();
        int8_t outcome = -1;
        uint32_t cur = folder;
        for (size_t steps = 0;; ++steps) {
            if (marks_[cur] != 0) {
                outcome = marks_[cur];
                break;
            }
            chain_.push_back(cur);
            if (steps > maxSteps_) break;
            auto next = step(cur);
            if (!next) break;
            cur = *next;
        }
        for (uint32_t c : chain_) marks_[c] = outcome;
        return outcome == 1;
    }

  private:
    std::vector<int8_t> marks_;
    size_t maxSteps_;
    std::vector<uint32_t> chain_;
};

// The table's folder records. Every folder gets a small index, in record
// order, so that the per-folder state is as long as the folder count rather
// than the record count: on a drive of a million records the pages first
// touched are what the build costs.
struct folderTable {
    std::unique_ptr<uint32_t[]> of;  // per record: its folder index, or kNoFolder
    std::vector<uint32_t> rec;       // per folder: its record
    std::vector<uint8_t> kept;       // per folder: still part of the tree
    std::vector<Node*> node;         // per folder: its node once made
    // Per kept folder that has no node because its name, or one above it,
    // can be no path element: the folder its content counts in; else
    // kNoFolder.
    std::vector<uint32_t> countIn;
    // Per such folder: the folder above it (or itself) whose own name is the
    // reason.
    std::vector<uint32_t> unnamedBy;
};

// Finds the kept folders whose name, or a name above them, can be no path
// element, drops them from the tree and sets where their content counts.
// Each chain is followed once: a folder's answer waits only on its parent's.
template <class ParentOf>
void hideUnnamedFolders(folderTable& ft, const platform::MFTScanResult& res, uint32_t rootFolder,
                        ParentOf parentOf) {
    const auto& entries = res.Entries;
    const size_t folderCount = ft.rec.size();
    ft.countIn.assign(folderCount, kNoFolder);
    ft.unnamedBy.assign(folderCount, kNoFolder);
    std::vector<uint8_t> known(folderCount, 0);
    known[rootFolder] = 1;
    std::vector<uint32_t> chain;
    for (uint32_t f = 0; f < folderCount; ++f) {
        if (!ft.kept[f] || known[f]) continue;
        chain.clear();
        // Kept folders reach the root, so this ends at a folder known.
        for (uint32_t c = f; !known[c]; c = parentOf(c)) chain.push_back(c);
        for (size_t k = chain.size(); k-- > 0;) {
            const uint32_t c = chain[k], p = parentOf(c);
            if (ft.countIn[p] != kNoFolder) {
                ft.countIn[c] = ft.countIn[p];
                ft.unnamedBy[c] = ft.unnamedBy[p];
            } else if (!pathElement(res.Name(entries[ft.rec[c]]))) {
                ft.countIn[c] = p;
                ft.unnamedBy[c] = c;
            }
            known[c] = 1;
        }
    }
    for (uint32_t f = 0; f < folderCount; ++f) {
        if (ft.countIn[f] != kNoFolder) ft.kept[f] = 0;
    }
}

// Sorts records largest first, in place.
void sortBySize(std::span<uint32_t> recs, const platform::MFTEntryList& entries) {
    std::sort(recs.begin(), recs.end(), [&](uint32_t a, uint32_t b) {
        return countedSize(entries[a]) > countedSize(entries[b]);
    });
}

// Sets a folder's counts, sizes and kept files from its own named files,
// largest first. The kept files' records go to recs and their names to
// names, memory the tree keeps, which the folder's list borrows.
void keepOwnFiles(Node& folder, const dirFiles& d, std::span<const uint32_t> own,
                  const platform::MFTScanResult& res, size_t topN, FolderFiles::Rec* recs,
                  char* names) {
    const auto& entries = res.Entries;
    folder.Files = d.count;
    folder.own = d.bytes;
    folder.Age = d.age;
    folder.Newest = d.newest;
    const size_t keep = std::min(own.size(), topN);
    uint32_t nameAt = 0;
    for (size_t k = 0; k < keep; ++k) {
        const auto& e = entries[own[k]];
        const std::string_view name = res.Name(e);
        name.copy(names + nameAt, name.size());
        new (recs + k) FolderFiles::Rec{nameAt, uint32_t(name.size()), countedSize(e), e.Mod};
        nameAt += uint32_t(name.size());
    }
    folder.TopFiles.Borrow(recs, keep, names);
    for (size_t k = keep; k < own.size(); ++k) {
        folder.OtherSize += countedSize(entries[own[k]]);
        folder.OtherCount += 1;
    }
    folder.OtherSize += d.unnamedBytes;
    folder.OtherCount += d.unnamed;
}

bool keptFolder(const platform::MFTEntry& e) {
    return e.Valid && e.Dir && !e.Reparse && !e.System;
}

// Numbers the kept folder records in record order, in parts at once: each
// part counts its own, then numbers them from where the parts before it end.
void numberFolders(folderTable& ft, const platform::MFTEntryList& entries, int parts) {
    const size_t n = entries.size();
    std::vector<size_t> firstOfPart(size_t(parts) + 1, 0);
    core::RunParts(parts, [&](int part) {
        const auto [from, to] = core::PartOf(n, parts, part);
        size_t count = 0;
        for (size_t i = from; i < to; ++i) count += keptFolder(entries[i]);
        firstOfPart[size_t(part) + 1] = count;
    });
    for (int part = 0; part < parts; ++part)
        firstOfPart[size_t(part) + 1] += firstOfPart[size_t(part)];
    ft.of.reset(new uint32_t[n]);
    ft.rec.resize(firstOfPart.back());
    core::RunParts(parts, [&](int part) {
        const auto [from, to] = core::PartOf(n, parts, part);
        size_t next = firstOfPart[size_t(part)];
        for (size_t i = from; i < to; ++i) {
            if (!keptFolder(entries[i])) {
                ft.of[i] = kNoFolder;
                continue;
            }
            ft.of[i] = uint32_t(next);
            ft.rec[next++] = uint32_t(i);
        }
    });
}

// The kept folder a path names: the drive's root folder, or the first child
// in record order with each next name, as the tree's nodes would be walked.
template <class ParentOf>
core::Result<uint32_t> findFolder(const folderTable& ft, const platform::MFTScanResult& res,
                                  uint32_t rootFolder, const std::string& cleaned,
                                  ParentOf parentOf) {
    const std::string key = Norm(cleaned);
    const std::string rootKey = Norm(res.Name(res.Entries[ft.rec[rootFolder]]));
    if (key == rootKey) return rootFolder;
    if (!core::IsAbsPath(cleaned) || !keyWithin(key, rootKey)) return core::Fail(errNotOnDrive());
    std::string_view rel = std::string_view(key).substr(rootKey.size());
    while (!rel.empty() && rel.front() == '\\') rel.remove_prefix(1);
    uint32_t cur = rootFolder;
    for (const auto& part : core::Split(rel, "\\")) {
        uint32_t next = kNoFolder;
        for (uint32_t f = 0; f < ft.rec.size() && next == kNoFolder; ++f) {
            if (ft.kept[f] && f != rootFolder && parentOf(f) == cur &&
                core::EqualFold(res.Name(res.Entries[ft.rec[f]]), part))
                next = f;
        }
        if (next == kNoFolder) return core::Fail(errFolderNotInTable());
        cur = next;
    }
    return cur;
}

// Nodes for the folders kept, and their children in record order, each list
// sized once; the drive's root node comes back, the others hang below it.
template <class ParentOf>
std::unique_ptr<Node> makeNodes(folderTable& ft, const platform::MFTScanResult& res,
                                uint32_t rootFolder, ParentOf parentOf) {
    const size_t folderCount = ft.rec.size();
    std::vector<uint32_t> childCount(folderCount, 0);
    for (uint32_t f = 0; f < folderCount; ++f) {
        if (ft.kept[f] && f != rootFolder) ++childCount[parentOf(f)];
    }
    std::vector<std::unique_ptr<Node>> owned(folderCount);
    for (uint32_t f = 0; f < folderCount; ++f) {
        if (!ft.kept[f]) continue;
        owned[f] = std::make_unique<Node>();
        owned[f]->Name = res.Name(res.Entries[ft.rec[f]]);
        owned[f]->Children.reserve(childCount[f]);
        ft.node[f] = owned[f].get();
    }
    // The raw pointers stay valid once the nodes move into their parents.
    for (uint32_t f = 0; f < folderCount; ++f) {
        if (!owned[f] || f == rootFolder) continue;
        Node* parent = ft.node[parentOf(f)];
        owned[f]->Parent = parent;
        parent->Children.push_back(std::move(owned[f]));
    }
    return std::move(owned[rootFolder]);
}

// One part's share of the records: the totals of the folders it met, in the
// order it met them.
struct countPart {
    std::vector<int32_t> slotOf;  // per folder: its slot in this part, or -1
    std::vector<dirFiles> folders;
    std::vector<uint32_t> named;  // per slot: the files counted by name
    std::vector<uint32_t> unnamed;
    ExtTable ext;
    std::vector<size_t> next;  // per slot: where its next record goes in grouped
};

// The files of the folders mapped: per folder, totals in the order the
// folders first appear in record order, and the counted records grouped by
// folder in record order.
struct countedFiles {
    std::vector<countPart> parts;
    // Each folder's totals, kept in the first part that met it.
    std::vector<dirFiles*> folders;
    // Folder slot s holds grouped[firstOf[s] .. firstOf[s + 1]).
    std::vector<size_t> firstOf;
    // In zero-filled pages: the parts that fill it pay for its memory.
    std::vector<uint32_t, platform::ZeroedAllocator<uint32_t>> grouped;
    std::vector<uint32_t> unnamed;  // records counted without their names, in record order
    ExtTable ext;
};

constexpr uint32_t kNotGrouped = UINT32_MAX;

// Counts the records in parts at once. A record counts in its folder, or,
// below a folder that cannot be named, without its name in the nearest
// folder above that can; it counts only within the folder mapped.
core::Result<countedFiles> countFiles(const core::Context& ctx, const platform::MFTScanResult& res,
                                      const folderTable& ft, const std::vector<uint8_t>& within,
                                      int64_t nowUnix, int parts) {
    const auto& entries = res.Entries;
    const size_t n = entries.size();
    const size_t folderCount = ft.rec.size();
    // Per record: its slot in its part when it is grouped; every slot is
    // written by its part, so fresh memory is touched there.
    std::unique_ptr<uint32_t[]> slotOfRecord(new uint32_t[n]);
    std::vector<countPart> counts(static_cast<size_t>(parts));
    core::RunParts(parts, [&](int part) {
        countPart& c = counts[size_t(part)];
        c.slotOf.assign(folderCount, -1);
        const auto [from, to] = core::PartOf(n, parts, part);
        for (size_t i = from; i < to; ++i) {
            if ((i - from) % kCancelEvery == 0 && ctx.Done()) return;
            slotOfRecord[i] = kNotGrouped;
            const auto& e = entries[i];
            if (!e.Valid || e.Dir || e.Reparse || e.System) continue;
            const uint32_t p = e.Parent;
            if (p >= n) continue;
            const uint32_t own = ft.of[p];
            if (own == kNoFolder) continue;
            const uint32_t f = ft.countIn[own] == kNoFolder ? own : ft.countIn[own];
            if (!within[f]) continue;
            int32_t& slot = c.slotOf[f];
            if (slot < 0) {
                slot = int32_t(c.folders.size());
                c.folders.push_back(dirFiles{.folder = f});
                c.named.push_back(0);
            }
            dirFiles& d = c.folders[size_t(slot)];
            const int64_t size = countedSize(e);
            ++d.count;
            d.bytes += size;
            d.age[ageBucket(nowUnix - e.Mod)] += size;
            d.newest = std::max(d.newest, e.Mod);
            const std::string_view name = res.Name(e);
            if (f != own || !pathElement(name)) {
                ++d.unnamed;
                d.unnamedBytes += size;
                c.unnamed.push_back(uint32_t(i));
                continue;
            }
            addExt(c.ext, name, size);
            ++c.named[size_t(slot)];
            slotOfRecord[i] = uint32_t(slot);
        }
    });
    if (auto err = ctx.Err()) return core::Fail(*err);
    // The parts' totals joined in part order, which is record order: a
    // folder met by several parts adds the later parts' totals to the first.
    countedFiles out;
    std::vector<int32_t> slotOf(folderCount, -1);
    std::vector<size_t> named;
    for (auto& c : counts) {
        for (size_t l = 0; l < c.folders.size(); ++l) {
            dirFiles& d = c.folders[l];
            int32_t& slot = slotOf[d.folder];
            if (slot < 0) {
                slot = int32_t(out.folders.size());
                out.folders.push_back(&d);
                named.push_back(c.named[l]);
                continue;
            }
            dirFiles& all = *out.folders[size_t(slot)];
            all.count += d.count;
            all.bytes += d.bytes;
            for (int b = 0; b < kAgeBuckets; ++b) all.age[b] += d.age[b];
            all.unnamed += d.unnamed;
            all.unnamedBytes += d.unnamedBytes;
            all.newest = std::max(all.newest, d.newest);
            named[size_t(slot)] += c.named[l];
        }
        out.unnamed.insert(out.unnamed.end(), c.unnamed.begin(), c.unnamed.end());
        mergeExt(out.ext, c.ext);
        ExtTable().swap(c.ext);
    }
    out.firstOf.assign(out.folders.size() + 1, 0);
    for (size_t s = 0; s < out.folders.size(); ++s) out.firstOf[s + 1] = out.firstOf[s] + named[s];
    // Where each part's records of a folder start: after those of the parts
    // before it.
    std::vector<size_t> filled(out.firstOf.begin(), out.firstOf.end() - 1);
    for (auto& c : counts) {
        c.next.resize(c.folders.size());
        for (size_t l = 0; l < c.folders.size(); ++l) {
            size_t& at = filled[size_t(slotOf[c.folders[l].folder])];
            c.next[l] = at;
            at += c.named[l];
        }
    }
    out.grouped.resize(out.firstOf.back());
    core::RunParts(parts, [&](int part) {
        countPart& c = counts[size_t(part)];
        const auto [from, to] = core::PartOf(n, parts, part);
        for (size_t i = from; i < to; ++i) {
            const uint32_t slot = slotOfRecord[i];
            if (slot != kNotGrouped) out.grouped[c.next[slot]++] = uint32_t(i);
        }
    });
    out.parts = std::move(counts);
    return out;
}

}  // namespace

core::Result<Tree> TreeFromMFT(const core::Context& ctx, std::string_view root,
                               const platform::MFTScanResult& res, TreeOptions opt) {
    const auto began = std::chrono::steady_clock::now();
    opt = withDefaults(opt);
    const auto& entries = res.Entries;
    const size_t n = entries.size();
    const uint32_t rootRec = res.Root;
    if (rootRec >= n || !entries[rootRec].Valid) return core::Fail(errNoRootEntry());
    // A root record that is no usable folder leaves nothing to map.
    if (!keptFolder(entries[rootRec])) return core::Fail(errNoRootEntry());

    // Folders: one per kept folder record.
    const int parts = core::WorkParts();
    folderTable ft;
    numberFolders(ft, entries, parts);
    const size_t folderCount = ft.rec.size();
    const uint32_t rootFolder = ft.of[rootRec];
    ft.kept.assign(folderCount, 1);
    // The folder holding folder f's chosen name, or kNoFolder.
    auto parentOf = [&](uint32_t f) {
        const uint32_t p = entries[ft.rec[f]].Parent;
        return p < n ? ft.of[p] : kNoFolder;
    };

    // Parent links: a folder whose parent is no kept folder, or itself, goes.
    for (uint32_t f = 0; f < folderCount; ++f) {
        if (f == rootFolder) continue;
        const uint32_t p = parentOf(f);
        if (p == kNoFolder || !ft.kept[p] || p == f) ft.kept[f] = 0;
    }

    // Reachability: chains that end anywhere but the root go, also cycles and
    // chains longer than the step limit.
    {
        chainMarks reach(folderCount, kMaxChainSteps);
        reach[rootFolder] = 1;
        auto up = [&](uint32_t f) -> std::optional<uint32_t> {
            if (!ft.kept[f] || f == rootFolder) return std::nullopt;
            const uint32_t p = parentOf(f);
            if (p == kNoFolder) return std::nullopt;
            return p;
        };
        for (uint32_t f = 0; f < folderCount; ++f) {
            if (ft.kept[f] && !reach.ask(f, up)) ft.kept[f] = 0;
        }
    }

    hideUnnamedFolders(ft, res, rootFolder, parentOf);

    // The folder to map, and the kept folders within it.
    const std::string cleaned = core::CleanPath(root);
    auto found = findFolder(ft, res, rootFolder, cleaned, parentOf);
    if (!found) return core::Fail(found.error());
    const uint32_t targetFolder = *found;
    // The kept folders form one tree by now, so this chain needs no bound:
    // a folder kept deeper than the step limit (its upper chain answered
    // first) still lies within.
    chainMarks inside(folderCount, folderCount);
    inside[targetFolder] = 1;
    auto up = [&](uint32_t f) -> std::optional<uint32_t> {
        if (!ft.kept[f] || f == rootFolder) return std::nullopt;
        return parentOf(f);
    };
    std::vector<uint8_t> within(folderCount, 0);
    for (uint32_t f = 0; f < folderCount; ++f) within[f] = ft.kept[f] && inside.ask(f, up);

    // The nodes are made on a thread of their own while the files are
    // counted: making them is mostly the first touch of their memory, which
    // the counting does not need.
    const core::Time now = core::SystemClock().Now();
    const int64_t nowUnix = core::UnixSeconds(now);
    const int64_t untouchedCutoff =
        core::UnixSeconds(now - std::chrono::duration_cast<core::Time::duration>(opt.UntouchedAge));
    ft.node.assign(folderCount, nullptr);
    std::unique_ptr<Node> driveRoot;
    std::optional<core::Result<countedFiles>> counted;
    core::RunParts(2, [&](int part) {
        if (part == 1) {
            driveRoot = makeNodes(ft, res, rootFolder, parentOf);
        } else {
            counted = countFiles(ctx, res, ft, within, nowUnix, parts);
        }
    });
    if (!*counted) return core::Fail(counted->error());
    countedFiles& files = **counted;
    const std::vector<dirFiles*>& folders = files.folders;
    const std::vector<size_t>& firstOf = files.firstOf;
    auto& grouped = files.grouped;

    // The files left out by name, in the log in record order.
    {
        unnamedLog unnamed;
        std::vector<uint8_t> folderLogged(folderCount, 0);
        for (uint32_t i : files.unnamed) {
            const auto& e = entries[i];
            const uint32_t own = ft.of[e.Parent];
            const uint32_t f = ft.countIn[own] == kNoFolder ? own : ft.countIn[own];
            if (f == own) {
                unnamed.note(res.Name(e), *ft.node[f]);
            } else if (const uint32_t by = ft.unnamedBy[own]; !folderLogged[by]) {
                folderLogged[by] = 1;  // the folder whose own name is the reason, once
                unnamed.note(res.Name(entries[ft.rec[by]]), *ft.node[f]);
            }
        }
    }
    ft.of.reset();

    // Each folder's own files, and the tree-wide lists.
    topK largest(opt.LargestN);
    topK untouched(opt.UntouchedN);
    AgeTotals age{};
    const size_t topN = size_t(std::max(opt.TopFilesPerDir, 0));
    // Each folder's own files, largest first, with the same comparisons
    // setFolderFiles makes on a folder's file records, so equal sizes keep
    // the same order. The work runs in parts at once: most of its cost is
    // the first touch of fresh memory, so the kept files' records and names
    // go to one block per part, which the tree keeps, and the parts never
    // wait on the heap.
    auto ownFiles = [&](size_t slot) {
        return std::span<uint32_t>(grouped).subspan(firstOf[slot],
                                                    firstOf[slot + 1] - firstOf[slot]);
    };
    std::vector<uint32_t> nameBytes(folders.size());
    core::RunParts(parts, [&](int part) {
        const auto [from, to] = core::PartOf(folders.size(), parts, part);
        for (size_t s = from; s < to; ++s) {
            const auto own = ownFiles(s);
            sortBySize(own, entries);
            const size_t keep = std::min(own.size(), topN);
            for (size_t k = 0; k < keep; ++k) nameBytes[s] += entries[own[k]].NameLen;
        }
    });
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int part = 0; part < parts; ++part) {
        const auto [from, to] = core::PartOf(folders.size(), parts, part);
        size_t bytes = 0;
        for (size_t s = from; s < to; ++s)
            bytes += std::min(ownFiles(s).size(), topN) * sizeof(FolderFiles::Rec) + nameBytes[s];
        blocks.emplace_back(new char[bytes]);
    }
    core::RunParts(parts, [&](int part) {
        const auto [from, to] = core::PartOf(folders.size(), parts, part);
        // Records first, all aligned, then the names.
        size_t recCount = 0;
        for (size_t s = from; s < to; ++s) recCount += std::min(ownFiles(s).size(), topN);
        auto* recs = reinterpret_cast<FolderFiles::Rec*>(blocks[size_t(part)].get());
        char* names = blocks[size_t(part)].get() + recCount * sizeof(FolderFiles::Rec);
        for (size_t s = from; s < to; ++s) {
            keepOwnFiles(*ft.node[folders[s]->folder], *folders[s], ownFiles(s), res, topN, recs,
                         names);
            recs += std::min(ownFiles(s).size(), topN);
            names += nameBytes[s];
        }
    });
    // The tree-wide lists take the files in folder order, as one thread
    // would offer them.
    for (size_t s = 0; s < folders.size(); ++s) {
        const dirFiles& d = *folders[s];
        Node& folder = *ft.node[d.folder];
        for (int b = 0; b < kAgeBuckets; ++b) age[b] += d.age[b];
        std::string path;
        for (uint32_t rec : ownFiles(s)) {
            const auto& e = entries[rec];
            const int64_t size = countedSize(e);
            const int64_t minLargest = largest.min();
            if (size < minLargest && (size < untouched.min() || size < opt.UntouchedMin)) break;
            if (path.empty()) path = folder.Path();
            const std::string_view name = res.Name(e);
            FileRec full{joinName(path, name), std::string(name), size, e.Mod};
            if (size >= minLargest) largest.offer(full);
            if (size >= opt.UntouchedMin && e.Mod < untouchedCutoff)
                untouched.offer(std::move(full));
        }
    }

    // The tree's root stands in for the target, named as the caller asked.
    Node* target = ft.node[targetFolder];
    auto top = std::make_unique<Node>();
    top->Name = cleaned;
    top->Children = std::move(target->Children);
    top->TopFiles = std::move(target->TopFiles);
    top->OtherSize = target->OtherSize;
    top->OtherCount = target->OtherCount;
    top->Files = target->Files;
    top->Newest = target->Newest;
    top->Age = target->Age;
    top->own = target->own;
    for (auto& child : top->Children) child->Parent = top.get();
    finalize(top.get());

    Tree tree;
    tree.Shared = std::move(blocks);
    tree.Root = std::move(top);
    tree.Largest = largest.sorted();
    tree.Untouched = untouched.sorted();
    tree.Age = age;
    tree.Ext = topExt(files.ext);
    tree.Took = std::chrono::steady_clock::now() - began;
    tree.Scanned = core::SystemClock().Now();
    return tree;
}

}  // namespace fsx
