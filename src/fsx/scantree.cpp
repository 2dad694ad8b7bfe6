// ScanTree: the walked size tree, its folders read by the shared folder
// readers (fsx/readers.h).
#include <algorithm>
#include <mutex>

#include "core/winpath.h"
#include "fsx/readers.h"
#include "fsx/tree.h"
#include "platform/errors.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"

namespace fsx {

namespace {

// One folder still to read. The node is owned by its parent's Children, or by the Tree for the
// root, so the raw pointer holds as long as the tree does.
struct folderTask {
    Node* node;
    std::string path;
};

// Fills the tree from several reader threads. Each folder is read by one scanFolder call, which
// alone writes that node and so needs no lock for it. Totals are gathered in locals first and
// merged under mu_ once per folder, which keeps the disk reads outside the lock.
class treeScanner {
  public:
    treeScanner(const core::Context& ctx, const TreeOptions& opt, Progress& progress, int64_t start,
                int64_t untouchedCutoff)
        : ctx_(ctx),
          opt_(opt),
          progress_(progress),
          largest_(opt.LargestN),
          untouched_(opt.UntouchedN),
          untouchedCutoff_(untouchedCutoff),
          start_(start),
          readers_([this](folderTask& f) { return scanFolder(f.node, f.path); }) {}

    // Reads root and everything below it; returns when every folder is read.
    void run(Node* root, const std::string& path) { readers_.Run({root, path}); }

    // Call after run has returned; before that the totals lack the folders still being read.
    void fill(Tree& tree) {
        std::lock_guard lock(mu_);
        tree.Largest = largest_.sorted();
        tree.Untouched = untouched_.sorted();
        tree.Ext = topExt(ext_);
        tree.Denied = denied_;
        tree.Cloud = cloud_;
        tree.Age = age_;
    }

  private:
    // Steps 1 to 6 for one folder: its own files and the sub-folders to read.
    std::vector<folderTask> scanFolder(Node* node, const std::string& path) {
        // Returning no sub-folders lets the readers drain quickly after a cancel; ScanTree then
        // discards the partial tree.
        if (ctx_.Done()) return {};
        progress_.SetCurrent(path);
        auto listing = platform::ReadDir(path);
        if (!listing) {
            // The node stays in the tree, marked and without children, when its listing fails for
            // whatever reason.
            node->Denied = true;
            {
                std::lock_guard lock(mu_);
                ++denied_;
            }
            progress_.Errors.fetch_add(1);
            return {};
        }
        progress_.Dirs.fetch_add(1);

        std::vector<folderTask> subs;
        std::vector<FileRec> files;
        ExtTable ext;
        AgeTotals age{};
        int64_t bytes = 0;
        int64_t cloud = 0;
        for (auto& entry : *listing) {
            // Reparse points are neither counted nor entered, so a junction can't lead the scan in
            // a circle or count a folder twice.
            if (platform::IsReparse(&entry)) continue;
            if (entry.IsDir) {
                auto child = std::make_unique<Node>();
                child->Name = entry.Name;
                child->Parent = node;
                // The pointer is taken before the unique_ptr moves into Children; the move leaves
                // the Node at the same address.
                subs.push_back({child.get(), joinName(path, entry.Name)});
                node->Children.push_back(std::move(child));
                continue;
            }
            // A cloud-only file keeps size 0 here and adds its listed size to cloud instead, yet
            // it still counts as a file and in the extension table.
            int64_t size = 0;
            if (platform::IsCloudOnly(&entry)) {
                cloud += entry.Size;
            } else {
                size = platform::AllocSize(path, entry.Name, &entry);
            }
            const int64_t mod = core::UnixSeconds(entry.ModTime);
            age[ageBucket(start_ - mod)] += size;
            node->Newest = std::max(node->Newest, mod);
            addExt(ext, entry.Name, size);
            bytes += size;
            // Moves the name out of the entry, so this has to come after every other use of it.
            // Path stays empty until the file qualifies for a list, which saves building a string
            // per file.
            files.push_back(FileRec{"", std::move(entry.Name), size, mod});
        }

        node->Age = age;
        node->Files = static_cast<int64_t>(files.size());
        node->own = bytes;
        setFolderFiles(*node, files, opt_.TopFilesPerDir);
        progress_.Files.fetch_add(node->Files);
        progress_.Bytes.fetch_add(bytes);

        std::lock_guard lock(mu_);
        cloud_ += cloud;
        for (int i = 0; i < kAgeBuckets; ++i) age_[i] += age[i];
        // Both thresholds are read once per folder, under the lock, and are not refreshed as the
        // loop makes its offers.
        const int64_t minLargest = largest_.min();
        const int64_t minUntouched = untouched_.min();
        for (const auto& f : files) {
            // Stopping here relies on files being ordered largest first. With minLargest 100,
            // minUntouched 40 and UntouchedMin 50, a file of 60 goes on to the untouched test,
            // while one of 45 ends the loop, as no smaller file could enter either list.
            if (f.Size < minLargest && (f.Size < minUntouched || f.Size < opt_.UntouchedMin)) break;
            FileRec full = f;
            full.Path = joinName(path, f.Name);
            if (f.Size >= minLargest) largest_.offer(full);
            // The move is allowed only because largest_ was offered its copy first.
            if (f.Size >= opt_.UntouchedMin && f.Mod < untouchedCutoff_)
                untouched_.offer(std::move(full));
        }
        mergeExt(ext_, ext);
        return subs;
    }

    const core::Context& ctx_;
    const TreeOptions& opt_;
    Progress& progress_;

    // The scanner's one lock guards the totals, both lists and the table.
    std::mutex mu_;
    topK largest_;
    topK untouched_;
    ExtTable ext_;
    int64_t untouchedCutoff_;
    int64_t denied_ = 0;
    int64_t cloud_ = 0;
    AgeTotals age_{};
    int64_t start_;

    // Last, so its workers have stopped before anything they use goes.
    FolderReaders<folderTask> readers_;
};

}  // namespace

core::Result<Tree> ScanTree(const core::Context& ctx, std::string_view root, TreeOptions opt,
                            Progress* progress) {
    // Done first, because the scanner keeps a reference to opt and reads its limits from there.
    opt = withDefaults(opt);
    const auto began = std::chrono::steady_clock::now();
    std::string cleaned = core::CleanPath(root);
    auto info = platform::Stat(cleaned);
    if (!info) return core::Fail(info.error());
    if (!(info->Attributes & platform::kAttrDirectory))
        return core::Fail(platform::ErrInvalidArgument());

    // Stands in when the caller passes no counters, so the scanner never has to test for null.
    Progress local;
    Progress& counters = progress ? *progress : local;
    const core::Time now = core::SystemClock().Now();
    // One start time serves every folder, so file ages don't shift while a long scan runs.
    const int64_t start = core::UnixSeconds(now);
    const int64_t cutoff =
        core::UnixSeconds(now - std::chrono::duration_cast<core::Time::duration>(opt.UntouchedAge));

    Tree tree;
    tree.Root = std::make_unique<Node>();
    tree.Root->Name = cleaned;
    {
        treeScanner scanner(ctx, opt, counters, start, cutoff);
        scanner.run(tree.Root.get(), cleaned);
        if (auto err = ctx.Err()) return core::Fail(*err);
        // scanFolder sets only a folder's own figures, so this has to wait until every node has
        // been read.
        finalize(tree.Root.get());
        scanner.fill(tree);
    }
    tree.Took = std::chrono::steady_clock::now() - began;
    tree.Scanned = core::SystemClock().Now();
    return tree;
}

}  // namespace fsx
