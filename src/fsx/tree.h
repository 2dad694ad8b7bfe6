// The size tree of the space map: a whole folder tree read in parallel into
// folder nodes with allocated sizes, counts, age buckets and each folder's
// largest files, plus two bounded lists over the whole tree (the largest
// files and the large files nobody changed for a long time). The same tree is
// also built from the NTFS master file table, which shares the bounded lists,
// the file bookkeeping and finalize below.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "fsx/progress.h"

namespace fsx {

// Zero fields take the defaults (withDefaults).
struct TreeOptions {
    int TopFilesPerDir = 0;                   // 40: files kept by name per folder
    int LargestN = 0;                         // 300
    int UntouchedN = 0;                       // 300
    int64_t UntouchedMin = 0;                 // 50 MiB
    std::chrono::nanoseconds UntouchedAge{};  // 365 days
};

TreeOptions withDefaults(TreeOptions opt);

// One file. Path is empty in a folder's own list and the full path in the
// tree-wide lists; Size is the allocated size; Mod is Unix seconds.
struct FileRec {
    std::string Path;
    std::string Name;
    int64_t Size = 0;
    int64_t Mod = 0;
};

// {"path" (omitted when empty), "name", "size", "mod"}; AppendJson appends
// the bytes core::EncodeJson(ToJson(r)) gives, for replies written in one pass.
core::Json ToJson(const FileRec& r);
void AppendJson(std::string& out, const FileRec& r);

// One of a folder's own files as its list shows it; the name is valid while
// the list is unchanged.
struct FileView {
    std::string_view Name;
    int64_t Size = 0;
    int64_t Mod = 0;
};

// A folder's own largest files, in the order added: compact records with
// every name packed in one buffer, rather than a FileRec (and, for a long
// name, a heap block) each. A tree of a million files holds most of them
// here.
class FolderFiles {
  public:
    class const_iterator {
      public:
        using value_type = FileView;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const FolderFiles* list, size_t i) : list_(list), i_(i) {}
        FileView operator*() const { return (*list_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++i_;
            return was;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }

      private:
        const FolderFiles* list_ = nullptr;
        size_t i_ = 0;
    };

    // One file as the list keeps it: its name lies at nameAt in the list's
    // names.
    struct Rec {
        uint32_t nameAt = 0;
        uint32_t nameLen = 0;
        int64_t size = 0;
        int64_t mod = 0;
    };

    FolderFiles() = default;
    FolderFiles(FolderFiles&&) = default;
    FolderFiles& operator=(FolderFiles&&) = default;

    // Room for files whose names take nameBytes together.
    void Reserve(size_t files, size_t nameBytes);
    void Add(std::string_view name, int64_t size, int64_t mod);
    // Shows records and names held in memory that outlives the list (a
    // block its tree keeps) instead of its own; a change takes its own
    // copy first.
    void Borrow(const Rec* recs, size_t count, const char* names);

    size_t size() const { return lent_ ? lentCount_ : own_.size(); }
    bool empty() const { return size() == 0; }
    FileView operator[](size_t i) const {
        const Rec& r = recs()[i];
        return {std::string_view(names() + r.nameAt, r.nameLen), r.size, r.mod};
    }
    FileView front() const { return (*this)[0]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    // Removes every file pred picks; the others keep their order.
    template <class Pred>
    void EraseIf(Pred pred) {
        takeOwnCopy();
        std::erase_if(own_, [&](const Rec& r) {
            return pred(
                FileView{std::string_view(ownNames_).substr(r.nameAt, r.nameLen), r.size, r.mod});
        });
    }

  private:
    const Rec* recs() const { return lent_ ? lentRecs_ : own_.data(); }
    const char* names() const { return lent_ ? lentNames_ : ownNames_.data(); }
    void takeOwnCopy();

    std::vector<Rec> own_;
    std::string ownNames_;
    const Rec* lentRecs_ = nullptr;
    const char* lentNames_ = nullptr;
    size_t lentCount_ = 0;
    bool lent_ = false;
};

// Totals of one extension: lower case with its dot, "(none)" without one.
struct ExtStat {
    std::string Ext;
    int64_t Size = 0;
    int64_t Count = 0;
};

// {"ext", "size", "count"}.
core::Json ToJson(const ExtStat& e);
void AppendJson(std::string& out, const ExtStat& e);

constexpr int kAgeBuckets = 5;
using AgeTotals = std::array<int64_t, kAgeBuckets>;

// One folder. A node owns its children; Parent points back up.
struct Node {
    std::string Name;  // own name; the root holds the cleaned full path
    Node* Parent = nullptr;
    int64_t Size = 0;                             // allocated bytes of the whole subtree
    int64_t Files = 0;                            // files in the subtree
    int64_t Dirs = 0;                             // folders below this one
    int64_t Newest = 0;                           // latest last write in the subtree, Unix seconds
    std::vector<std::unique_ptr<Node>> Children;  // largest first once finalized
    FolderFiles TopFiles;                         // own largest files, largest first
    int64_t OtherSize = 0;                        // own files beyond TopFiles
    int64_t OtherCount = 0;
    bool Denied = false;  // the folder could not be read
    AgeTotals Age{};
    int64_t own = 0;  // bytes of the folder's own files

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Releases the subtree level by level: a chain of folders may be far
    // deeper than a thread's stack holds frames for.
    ~Node();

    // The node's full path, in time linear in its length.
    std::string Path() const;
    // Mean age bucket weighted by bytes; -1 for a node without bytes.
    double AgeScore() const;
};

struct Tree {
    // Blocks that folders' file lists borrow; they outlive the nodes.
    std::vector<std::unique_ptr<char[]>> Shared;
    std::unique_ptr<Node> Root;
    std::vector<FileRec> Largest;    // largest first
    std::vector<FileRec> Untouched;  // largest first
    std::vector<ExtStat> Ext;        // largest first, at most 40
    int64_t Denied = 0;              // unreadable folders
    int64_t Cloud = 0;               // logical bytes of online-only files
    AgeTotals Age{};
    std::chrono::nanoseconds Took{};
    core::Time Scanned{};

    // The node of a folder of the tree, or nullptr.
    Node* Find(std::string_view path) const;
    // Whether the path is a folder of the tree or a file the tree lists.
    bool Contains(std::string_view path) const;
};

// Reads the folder tree under root in parallel. A cancelled context gives its
// error and no tree; unreadable folders are marked Denied and counted.
core::Result<Tree> ScanTree(const core::Context& ctx, std::string_view root, TreeOptions opt,
                            Progress* progress);

// --- shared with the tree built from the master file table ---

// A bounded list of the largest records: a min-heap holding at most k.
class topK {
  public:
    explicit topK(int k) : k_(k) {}
    // Keeps r when there is room or it is larger than the smallest kept
    // record (a tie keeps the record that came first).
    void offer(FileRec r);
    // The kept records, largest first.
    std::vector<FileRec> sorted() const;
    // The smallest kept size once the list is full, else 0.
    int64_t min() const;

  private:
    int k_;
    std::vector<FileRec> h_;  // recHeap: smallest Size at the front
};

// A folder's path joined with the name of one entry in it (a name that holds
// no separator and is no dot name, so the result needs no cleaning).
std::string joinName(std::string_view dir, std::string_view name);
void appendName(std::string& path, std::string_view name);

// Completes sums, counts and child order of the whole subtree, bottom up,
// without recursion.
void finalize(Node* n);

// The age bucket (0..4) of a file last written ageSeconds ago.
int ageBucket(int64_t ageSeconds);

// The extension a name counts under: from its last dot, lower case;
// "(none)" without one.
std::string extOf(std::string_view name);

using ExtTable = std::unordered_map<std::string, ExtStat>;

// Adds a file to an extension table.
void addExt(ExtTable& table, std::string_view name, int64_t size);
// Adds one table's totals into another.
void mergeExt(ExtTable& into, const ExtTable& from);
// The table largest first, cut to the first 40.
std::vector<ExtStat> topExt(const ExtTable& table);

// Sorts a folder's own files (in place) largest first and keeps the first
// topN as the node's TopFiles; the rest go to OtherSize and OtherCount.
void setFolderFiles(Node& n, std::vector<FileRec>& files, int topN);

}  // namespace fsx
