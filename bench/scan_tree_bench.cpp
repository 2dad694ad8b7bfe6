// Maps a folder with ScanTree and prints files per second and the process's
// peak memory; with --bare N it instead times a plain listing walk of the same
// folder on N threads (1: the floor that any walk under this system pays),
// listing with the documented call, or with --query with the program's own
// listing (NtQueryDirectoryFile).
// Usage: scan_tree_bench <folder> [--runs N] [--bare THREADS [--query]]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/winpath.h"
#include "fsx/progress.h"
#include "fsx/tree.h"
#include "platform/drives.h"
#include "platform/fileinfo.h"
#include "platform/procmem.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Binary units: 1572864 bytes give 1.5.
double mib(uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Serves both as the private tally of a thread and as the total of the walk.
struct walkCount {
    int64_t files = 0, dirs = 0, bytes = 0, errors = 0;
};

// Folders listed by a few threads sharing one stack, no links followed: the
// bare listing cost of the documented call (FindFirstFileExW), or of the
// program's own listing. One thread walks depth first, one folder at a time.
using listing = core::Result<std::vector<platform::FileInfo>> (*)(std::string_view);

// mu_ guards stack_, busy_ and count. A folder is either on the stack or counted in busy_ until
// its sub-folders are pushed, and the walk is over when both are empty. A walk uses up the stack,
// so an object is good for one run.
class bareWalker {
  public:
    bareWalker(const std::string& root, listing list) : list_(list), stack_{root} {}

    // The calling thread works too, so 4 threads means 3 extra ones and 1 means none. count is
    // complete only after the joins.
    void run(int threads) {
        std::vector<std::thread> extra;
        for (int t = 1; t < threads; ++t) extra.emplace_back([this] { work(); });
        work();
        for (auto& t : extra) t.join();
    }
    walkCount count;

  private:
    void work() {
        walkCount mine;
        std::unique_lock lock(mu_);
        for (;;) {
            // An empty stack alone is not the end: a folder still being listed by another thread
            // may add more. Only with busy_ at 0 as well can nothing new arrive.
            cv_.wait(lock, [&] { return !stack_.empty() || busy_ == 0; });
            if (stack_.empty()) break;
            // Taking from the back makes a single thread go depth first.
            std::string dir = std::move(stack_.back());
            stack_.pop_back();
            // Raised under the same lock as the pop. Otherwise a waiting thread could see an empty
            // stack with busy_ at 0 and leave while this folder still has sub-folders to give.
            ++busy_;
            // Listing runs without the lock, which is what lets several threads list at once.
            lock.unlock();
            std::vector<std::string> subs;
            auto entries = list_(dir);
            if (!entries) {
                // An unreadable folder counts as an error and not in dirs, and the walk goes on.
                ++mine.errors;
            } else {
                ++mine.dirs;
                for (const auto& e : *entries) {
                    if (e.IsDir) {
                        subs.push_back(core::JoinPath(dir, e.Name));
                    } else if (!e.IsSymlink) {
                        ++mine.files;
                        mine.bytes += e.Size;
                    }
                }
            }
            lock.lock();
            // Lowering busy_ and pushing the sub-folders happen in one hold of the lock, so no
            // thread sees the state between. All waiters are woken, because several folders may be
            // ready, or the walk may be over and each of them has to leave.
            --busy_;
            for (auto& sub : subs) stack_.push_back(std::move(sub));
            cv_.notify_all();
        }
        // The loop is left with the lock held, as wait returns with it, so adding to the shared
        // count is guarded. Tallying in mine until now avoids taking the lock for every file.
        count.files += mine.files;
        count.dirs += mine.dirs;
        count.bytes += mine.bytes;
        count.errors += mine.errors;
    }

    listing list_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> stack_;
    // Folders taken off the stack whose sub-folders are not pushed yet.
    int busy_ = 0;
};

// The time includes starting and joining the threads.
int runBare(const std::string& root, int threads, bool query) {
    auto start = Clock::now();
    bareWalker w(root, query ? platform::ReadDir : platform::ReadDirFindFirst);
    w.run(threads);
    const walkCount& c = w.count;
    double secs = secondsSince(start);
    std::printf(
        "bare_walk threads=%d listing=%s files=%lld dirs=%lld bytes=%lld seconds=%.3f "
        "files_per_sec=%.0f peak_mib=%.1f\n",
        threads, query ? "query" : "findfirst", static_cast<long long>(c.files),
        static_cast<long long>(c.dirs), static_cast<long long>(c.bytes), secs, c.files / secs,
        mib(platform::PeakMemoryBytes()));
    std::fflush(stdout);
    return 0;
}

// Each run scans from scratch with its own Progress, and the first error ends the series. The peak
// belongs to the whole process, so it never drops from one run to the next; only the first run's
// figure is free of earlier scans.
int runScan(const std::string& root, int runs) {
    for (int run = 1; run <= runs; ++run) {
        fsx::Progress progress;
        auto start = Clock::now();
        auto tree = fsx::ScanTree(core::Context::Background(), root, {}, &progress);
        double secs = secondsSince(start);
        if (!tree) {
            std::printf("scan_tree error: %s\n", tree.error().Message().c_str());
            return 1;
        }
        const fsx::Node& r = *tree->Root;
        std::printf(
            "scan_tree run=%d files=%lld dirs=%lld bytes=%lld denied=%lld seconds=%.3f "
            "files_per_sec=%.0f peak_mib=%.1f largest=%zu untouched=%zu ext=%zu\n",
            run, static_cast<long long>(r.Files), static_cast<long long>(r.Dirs),
            static_cast<long long>(r.Size), static_cast<long long>(tree->Denied), secs,
            r.Files / secs, mib(platform::PeakMemoryBytes()), tree->Largest.size(),
            tree->Untouched.size(), tree->Ext.size());
        // Flushed per run so that each line shows up at once even when the output goes to a pipe
        // or file.
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: scan_tree_bench <folder> [--runs N] [--bare THREADS [--query]]\n");
        return 2;
    }
    std::string root = argv[1];
    int runs = 1;
    int bare = 0;
    bool query = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bare") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is no number, so "--bare x" becomes 1 thread. The lower
            // bound also keeps 0 free to mean that no bare walk was asked for.
            bare = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--query") == 0) {
            query = true;
        }
    }
    // The peak before any walk, as the base for the later figures.
    std::printf("start peak_mib=%.1f\n", mib(platform::PeakMemoryBytes()));
    for (const auto& d : platform::Drives()) {
        std::printf("drive %s type=%s fs=%s total=%llu free=%llu system=%d\n", d.Root.c_str(),
                    d.Type.c_str(), d.FS.c_str(), static_cast<unsigned long long>(d.Total),
                    static_cast<unsigned long long>(d.Free), d.System ? 1 : 0);
    }
    // With --bare the value of --runs has no effect, and without it --query has none.
    return bare ? runBare(root, bare, query) : runScan(root, runs);
}
