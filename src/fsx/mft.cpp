#include "fsx/mft.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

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

// The totals of a folder's own files as the record pass gathers them.
struct dirFiles {
    uint32_t rec = 0;  // the folder's record
    int64_t count = 0;
    int64_t bytes = 0;
    AgeTotals age{};
};

// The size a file counts: its allocated size, unless that is missing or
// implausibly larger than its length.
int64_t countedSize(const platform::MFTEntry& e) {
    if (e.Alloc <= 0 || e.Alloc > 2 * e.Size + 4096) return e.Size;
    return e.Alloc;
}

// Memoised answers along parent chains: 0 unknown, 1 yes, -1 no. Every
// record on an asked chain gets the chain's answer.
class chainMarks {
  public:
    // maxSteps bounds the chain asked about (its records past the bound
    // are not followed and count as no).
    chainMarks(size_t n, size_t maxSteps) : marks_(n, 0), maxSteps_(maxSteps) {}
    int8_t& operator[](uint32_t rec) { return marks_[rec]; }

    // step(rec) gives the next record up, or nothing when the chain ends
    // there without an answer (which counts as no).
    template <class Step>
    bool ask(uint32_t rec, Step step) {
        chain_.clear();
        int8_t outcome = -1;
        uint32_t cur = rec;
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

}  // namespace

core::Result<Tree> TreeFromMFT(const core::Context& ctx, std::string_view root,
                               const platform::MFTScanResult& res, TreeOptions opt) {
    const auto began = std::chrono::steady_clock::now();
    opt = withDefaults(opt);
    const auto& entries = res.Entries;
    const size_t n = entries.size();
    const uint32_t rootRec = res.Root;
    if (rootRec >= n || !entries[rootRec].Valid) return core::Fail(errNoRootEntry());

    // Folders: one node per kept folder record.
    auto keptFolder = [](const platform::MFTEntry& e) {
        return e.Valid && e.Dir && !e.Reparse && !e.System;
    };
    // A root record that is no usable folder leaves nothing to map.
    if (!keptFolder(entries[rootRec])) return core::Fail(errNoRootEntry());
    std::vector<std::unique_ptr<Node>> owned(n);
    for (size_t i = 0; i < n; ++i) {
        if (!keptFolder(entries[i])) continue;
        owned[i] = std::make_unique<Node>();
        owned[i]->Name = entries[i].Name;
    }

    // Parent links: a folder whose parent is no kept folder, or itself, goes.
    for (size_t i = 0; i < n; ++i) {
        if (!owned[i] || i == rootRec) continue;
        const uint32_t p = entries[i].Parent;
        if (p >= n || !owned[p] || p == i) owned[i].reset();
    }

    // Reachability: chains that end anywhere but the root go, also cycles and
    // chains longer than the step limit.
    {
        chainMarks reach(n, kMaxChainSteps);
        reach[rootRec] = 1;
        auto up = [&](uint32_t rec) -> std::optional<uint32_t> {
            if (!owned[rec] || rec == rootRec) return std::nullopt;
            return entries[rec].Parent;
        };
        for (size_t i = 0; i < n; ++i) {
            if (owned[i] && !reach.ask(uint32_t(i), up)) owned[i].reset();
        }
    }

    // Children, in record order. The raw pointers stay valid once the nodes
    // move into their parents.
    std::vector<Node*> node(n, nullptr);
    for (size_t i = 0; i < n; ++i) node[i] = owned[i].get();
    for (size_t i = 0; i < n; ++i) {
        if (!owned[i] || i == rootRec) continue;
        Node* parent = node[entries[i].Parent];
        owned[i]->Parent = parent;
        parent->Children.push_back(std::move(owned[i]));
    }
    std::unique_ptr<Node> driveRoot = std::move(owned[rootRec]);
    std::vector<std::unique_ptr<Node>>().swap(owned);

    // The folder to map.
    const std::string cleaned = core::CleanPath(root);
    const std::string key = Norm(cleaned);
    const std::string rootKey = Norm(driveRoot->Name);
    Node* target = driveRoot.get();
    uint32_t targetRec = rootRec;
    if (key != rootKey) {
        if (!core::IsAbsPath(cleaned) || !keyWithin(key, rootKey))
            return core::Fail(errNotOnDrive());
        std::string_view rel = std::string_view(key).substr(rootKey.size());
        while (!rel.empty() && rel.front() == '\\') rel.remove_prefix(1);
        for (const auto& part : core::Split(rel, "\\")) {
            Node* next = nullptr;
            for (const auto& child : target->Children) {
                if (core::EqualFold(child->Name, part)) {
                    next = child.get();
                    break;
                }
            }
            if (!next) return core::Fail(errFolderNotInTable());
            target = next;
        }
        targetRec = UINT32_MAX;
        for (size_t i = 0; i < n; ++i) {
            if (node[i] == target) targetRec = uint32_t(i);
        }
    }

    // Files, in record order.
    const core::Time now = core::SystemClock().Now();
    const int64_t nowUnix = core::UnixSeconds(now);
    const int64_t untouchedCutoff =
        core::UnixSeconds(now - std::chrono::duration_cast<core::Time::duration>(opt.UntouchedAge));
    // The kept folders form one tree by now, so this chain needs no bound:
    // a folder kept deeper than the step limit (its upper chain answered
    // first) still lies within.
    chainMarks inside(n, n);
    inside[targetRec] = 1;
    auto up = [&](uint32_t rec) -> std::optional<uint32_t> {
        if (!node[rec] || !node[rec]->Parent) return std::nullopt;
        return entries[rec].Parent;
    };
    // First the totals per folder, remembering which records count and
    // where; the file records themselves are made one folder at a time.
    std::vector<int32_t> folderSlot(n, -1);
    std::vector<dirFiles> folders;
    std::vector<uint32_t> counted;  // record numbers, in record order
    std::vector<int32_t> countedSlot;
    ExtTable ext;
    for (size_t i = 0; i < n; ++i) {
        if (i % kCancelEvery == 0) {
            if (auto err = ctx.Err()) return core::Fail(*err);
        }
        const auto& e = entries[i];
        if (!e.Valid || e.Dir || e.Reparse || e.System) continue;
        const uint32_t p = e.Parent;
        if (p >= n || !node[p] || !inside.ask(p, up)) continue;
        const int64_t size = countedSize(e);
        int32_t& slot = folderSlot[p];
        if (slot < 0) {
            slot = int32_t(folders.size());
            folders.push_back(dirFiles{.rec = p});
        }
        dirFiles& d = folders[size_t(slot)];
        ++d.count;
        d.bytes += size;
        d.age[ageBucket(nowUnix - e.Mod)] += size;
        node[p]->Newest = std::max(node[p]->Newest, e.Mod);
        addExt(ext, e.Name, size);
        counted.push_back(uint32_t(i));
        countedSlot.push_back(slot);
    }
    // The counted records grouped by folder, record order kept within each.
    std::vector<uint32_t> grouped(counted.size());
    {
        std::vector<size_t> next(folders.size() + 1, 0);
        for (size_t f = 0; f < folders.size(); ++f)
            next[f + 1] = next[f] + size_t(folders[f].count);
        for (size_t k = 0; k < counted.size(); ++k)
            grouped[next[size_t(countedSlot[k])]++] = counted[k];
    }
    std::vector<uint32_t>().swap(counted);
    std::vector<int32_t>().swap(countedSlot);

    // Each folder's own files, and the tree-wide lists.
    topK largest(opt.LargestN);
    topK untouched(opt.UntouchedN);
    AgeTotals age{};
    size_t first = 0;
    std::vector<FileRec> files;
    for (const auto& d : folders) {
        Node& folder = *node[d.rec];
        folder.Files = d.count;
        folder.own = d.bytes;
        folder.Age = d.age;
        for (int b = 0; b < kAgeBuckets; ++b) age[b] += d.age[b];
        files.clear();
        for (size_t k = first; k < first + size_t(d.count); ++k) {
            const auto& e = entries[grouped[k]];
            files.push_back(FileRec{"", e.Name, countedSize(e), e.Mod});
        }
        first += size_t(d.count);
        setFolderFiles(folder, files, opt.TopFilesPerDir);
        std::string path;
        for (const auto& f : files) {
            const int64_t minLargest = largest.min();
            if (f.Size < minLargest && (f.Size < untouched.min() || f.Size < opt.UntouchedMin))
                break;
            if (path.empty()) path = folder.Path();
            FileRec full = f;
            full.Path = core::JoinPath(path, f.Name);
            if (f.Size >= minLargest) largest.offer(full);
            if (f.Size >= opt.UntouchedMin && f.Mod < untouchedCutoff)
                untouched.offer(std::move(full));
        }
    }

    // The tree's root stands in for the target, named as the caller asked.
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
    tree.Root = std::move(top);
    tree.Largest = largest.sorted();
    tree.Untouched = untouched.sorted();
    tree.Age = age;
    tree.Ext = topExt(ext);
    tree.Took = std::chrono::steady_clock::now() - began;
    tree.Scanned = core::SystemClock().Now();
    return tree;
}

}  // namespace fsx
