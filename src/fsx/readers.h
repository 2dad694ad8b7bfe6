// Folder readers: a tree of folders read by the calling thread and a few
// workers. FolderReaders (the size tree) hands a sub-folder to a worker only
// when a slot is free at once; otherwise the reader that found it reads it
// in place, depth first, so nothing ever waits for a slot. StackReaders
// (folder sizes) keeps every folder still to read on one shared stack, for
// work whose result does not depend on the order of the reads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fsx {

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
inline constexpr int kFolderReaders = 2;

// Threads that read at once for a folder's size, the caller included. The
// quick clean-up's temporary folder of 100,000 files in 1,000 folders
// (scripts/bench-junk.sh, whole processes in rotated order beside a bare
// single-threaded walk, 11 rounds, load 1.5 to 2): on FolderReaders the
// scan took 1.07 x the bare walk with 2 workers and with none; on one shared
// stack 0.98 x with 1 reader, 0.90 x with 2, 0.99 x with 3. A FolderReaders
// worker sleeps and is woken for every folder it is handed, and Wine lists
// under one lock, so the stack's two readers, never idle while folders are
// left, overlap one's opening and closing with the other's listing.
inline constexpr int kSizeReaders = 2;

// Folder is what one read needs (a path, a node to fill); read(folder)
// reads it and returns its sub-folders, to be read next. read runs on
// several threads at once and must end quickly once the caller's work is
// cancelled (returning no sub-folders).
template <class Folder>
class FolderReaders {
  public:
    using ReadFunc = std::function<std::vector<Folder>(Folder&)>;

    explicit FolderReaders(ReadFunc read, int readers = kFolderReaders)
        : read_(std::move(read)), slots_(readers) {}

    FolderReaders(const FolderReaders&) = delete;
    FolderReaders& operator=(const FolderReaders&) = delete;

    ~FolderReaders() {
        {
            std::lock_guard lock(poolMu_);
            stopping_ = true;
        }
        poolCv_.notify_all();
        for (auto& w : workers_) w.join();
    }

    // Reads root and everything below it; returns when every read is done.
    void Run(Folder root) {
        readFrom(std::move(root));
        std::unique_lock lock(poolMu_);
        idleCv_.wait(lock, [&] { return pending_ == 0; });
    }

  private:
    // Reads one folder and, depth first, every sub-folder that no free slot
    // takes over, with an explicit stack instead of recursion: a folder
    // chain can be deeper than a thread's stack holds frames for.
    void readFrom(Folder first) {
        struct frame {
            std::vector<Folder> subs;
            size_t next = 0;
        };
        std::vector<frame> stack;
        stack.push_back({read_(first)});
        while (!stack.empty()) {
            frame& top = stack.back();
            if (top.next == top.subs.size()) {
                stack.pop_back();
                continue;
            }
            Folder sub = std::move(top.subs[top.next++]);
            if (trySubmit(sub)) continue;
            auto subs = read_(sub);
            stack.push_back({std::move(subs)});
        }
    }

    // Takes a slot without waiting and hands the folder to a worker.
    bool trySubmit(Folder& folder) {
        int free = slots_.load();
        do {
            if (free == 0) return false;
        } while (!slots_.compare_exchange_weak(free, free - 1));
        {
            std::lock_guard lock(poolMu_);
            // Every queued folder needs a waiting worker; workers never
            // outnumber the slots by much since each queued folder holds one.
            if (queue_.size() + 1 > static_cast<size_t>(idle_) && !startWorker()) {
                slots_.fetch_add(1);
                return false;  // no thread to be had: read it in place
            }
            ++pending_;
            queue_.push_back(std::move(folder));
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
            Folder folder = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            readFrom(std::move(folder));
            slots_.fetch_add(1);
            lock.lock();
            if (--pending_ == 0) idleCv_.notify_all();
        }
    }

    ReadFunc read_;
    // Free slots, queued folders, started workers.
    std::atomic<int> slots_;
    std::mutex poolMu_;
    std::condition_variable poolCv_;
    std::condition_variable idleCv_;
    std::deque<Folder> queue_;
    std::vector<std::thread> workers_;
    int pending_ = 0;
    int idle_ = 0;
    bool stopping_ = false;
};

// Reads a tree of folders on readers threads (the caller included) that
// share one stack of folders still to read: each takes the folder found
// last, so the tree is read depth first and at most a few folders per level
// wait. Folder and read are as for FolderReaders.
template <class Folder>
class StackReaders {
  public:
    using ReadFunc = std::function<std::vector<Folder>(Folder&)>;

    explicit StackReaders(ReadFunc read, int readers = kSizeReaders)
        : read_(std::move(read)), readers_(readers) {}

    StackReaders(const StackReaders&) = delete;
    StackReaders& operator=(const StackReaders&) = delete;

    // Reads root and everything below it; returns when every read is done.
    // Where no thread can be started the caller reads alone.
    void Run(Folder root) {
        stack_.push_back(std::move(root));
        std::vector<std::thread> helpers;
        for (int i = 1; i < readers_; ++i) {
            try {
                helpers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        work();
        for (auto& h : helpers) h.join();
    }

  private:
    void work() {
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return !stack_.empty() || busy_ == 0; });
            if (stack_.empty()) return;  // nothing left and nobody reading
            Folder folder = std::move(stack_.back());
            stack_.pop_back();
            ++busy_;
            lock.unlock();
            std::vector<Folder> subs = read_(folder);
            lock.lock();
            --busy_;
            for (auto& sub : subs) stack_.push_back(std::move(sub));
            if (!subs.empty() || busy_ == 0) cv_.notify_all();
        }
    }

    ReadFunc read_;
    const int readers_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Folder> stack_;  // folders found and not yet taken
    int busy_ = 0;               // readers reading a folder
};

}  // namespace fsx
