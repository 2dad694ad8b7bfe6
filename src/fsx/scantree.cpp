// ScanTree: the walked size tree. Folders are read by a pool of workers; a
// sub-folder goes to a worker only when a slot is free at once, otherwise the
// folder that found it reads it in place, so nothing ever waits for a slot.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/winpath.h"
#include "fsx/tree.h"
#include "platform/errors.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"

namespace fsx {

namespace {

// Folders read at once besides the calling thread. Under Wine every folder
// read passes one process-wide lock and several wineserver round trips, so
// more readers wait on each other. 200,000 files in 20,000 folders on an
// 8-core machine (scripts/bench-scan.sh, medians of whole processes beside
// a bare single-threaded walk in the same run): 4 x processors readers took
// 30.0 s against 18.0 s (1.66 x, peak 82 MiB); 2 readers 15.1 s against
// 11.2 s (1.35 x, peak 37 MiB). Windows on an SSD gains from more parallel
// reads, but most of it with few. The listing call was timed too (see
// platform::ReadDir): NtQueryDirectoryFile in place of FindFirstFileExW gave
// ScanTree 5.98 s against 5.93 s, the bare walk 8.54 s against 8.67 s on 1
// thread and 5.74 s against 6.02 s on 2 (medians of 5, load below 2.5).
constexpr int kFolderReaders = 2;

struct folderTask {
    Node* node;
    std::string path;
};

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
          start_(start) {
        slots_ = kFolderReaders;
    }

    ~treeScanner() {
        {
            std::lock_guard lock(poolMu_);
            stopping_ = true;
        }
        poolCv_.notify_all();
        for (auto& w : workers_) w.join();
    }

    // Reads root and everything below it; returns when every task is done.
    void run(Node* root, const std::string& path) {
        scanFrom(root, path);
        std::unique_lock lock(poolMu_);
        idleCv_.wait(lock, [&] { return pending_ == 0; });
    }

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
    // Reads one folder and, depth first, every sub-folder that no free slot
    // takes over, with an explicit stack instead of recursion.
    void scanFrom(Node* node, const std::string& path) {
        struct frame {
            std::vector<folderTask> subs;
            size_t next = 0;
        };
        std::vector<frame> stack;
        stack.push_back({scanFolder(node, path)});
        while (!stack.empty()) {
            frame& top = stack.back();
            if (top.next == top.subs.size()) {
                stack.pop_back();
                continue;
            }
            folderTask sub = std::move(top.subs[top.next++]);
            if (trySubmit(sub)) continue;
            auto subs = scanFolder(sub.node, sub.path);
            stack.push_back({std::move(subs)});
        }
    }

    // Takes a slot without waiting and hands the folder to a worker.
    bool trySubmit(folderTask& task) {
        int free = slots_.load();
        do {
            if (free == 0) return false;
        } while (!slots_.compare_exchange_weak(free, free - 1));
        {
            std::lock_guard lock(poolMu_);
            // Every queued folder needs a waiting worker; workers never
            // outnumber the slots by much since each task holds one.
            if (queue_.size() + 1 > static_cast<size_t>(idle_) && !startWorker()) {
                slots_.fetch_add(1);
                return false;  // no thread to be had: read it in place
            }
            ++pending_;
            queue_.push_back(std::move(task));
        }
        poolCv_.notify_one();
        return true;
    }

    bool startWorker() {
        try {
            workers_.emplace_back([this] { work(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void work() {
        std::unique_lock lock(poolMu_);
        for (;;) {
            ++idle_;
            poolCv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;  // stopping
            folderTask task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            scanFrom(task.node, task.path);
            slots_.fetch_add(1);
            lock.lock();
            if (--pending_ == 0) idleCv_.notify_all();
        }
    }

    // Steps 1 to 6 for one folder: its own files and the sub-folders to read.
    std::vector<folderTask> scanFolder(Node* node, const std::string& path) {
        if (ctx_.Done()) return {};
        progress_.SetCurrent(path);
        auto listing = platform::ReadDir(path);
        if (!listing) {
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
            if (platform::IsReparse(&entry)) continue;
            if (entry.IsDir) {
                auto child = std::make_unique<Node>();
                child->Name = entry.Name;
                child->Parent = node;
                subs.push_back({child.get(), joinName(path, entry.Name)});
                node->Children.push_back(std::move(child));
                continue;
            }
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
        const int64_t minLargest = largest_.min();
        const int64_t minUntouched = untouched_.min();
        for (const auto& f : files) {
            if (f.Size < minLargest && (f.Size < minUntouched || f.Size < opt_.UntouchedMin)) break;
            FileRec full = f;
            full.Path = joinName(path, f.Name);
            if (f.Size >= minLargest) largest_.offer(full);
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

    // The pool: free slots, queued folders, started workers.
    std::atomic<int> slots_{0};
    std::mutex poolMu_;
    std::condition_variable poolCv_;
    std::condition_variable idleCv_;
    std::deque<folderTask> queue_;
    std::vector<std::thread> workers_;
    int pending_ = 0;
    int idle_ = 0;
    bool stopping_ = false;
};

}  // namespace

core::Result<Tree> ScanTree(const core::Context& ctx, std::string_view root, TreeOptions opt,
                            Progress* progress) {
    opt = withDefaults(opt);
    const auto began = std::chrono::steady_clock::now();
    std::string cleaned = core::CleanPath(root);
    auto info = platform::Stat(cleaned);
    if (!info) return core::Fail(info.error());
    if (!(info->Attributes & platform::kAttrDirectory))
        return core::Fail(platform::ErrInvalidArgument());

    Progress local;
    Progress& counters = progress ? *progress : local;
    const core::Time now = core::SystemClock().Now();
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
        finalize(tree.Root.get());
        scanner.fill(tree);
    }
    tree.Took = std::chrono::steady_clock::now() - began;
    tree.Scanned = core::SystemClock().Now();
    return tree;
}

}  // namespace fsx
