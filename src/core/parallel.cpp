#include "core/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace core {

namespace {

// One RunParts call: its parts 1..parts-1, handed out in order.
struct batch {
    const std::function<void(int)>* part = nullptr;
    int parts = 0;
    int next = 1;      // the next part nobody has taken
    int finished = 0;  // parts past 0 that are done
};

// Threads kept for the life of the process: starting a thread costs
// milliseconds on Windows (more under Wine), which work cut into parts of a
// few milliseconds cannot afford each time. A caller takes back whatever
// parts of its own no thread has started, so a part that itself runs parts
// never waits on a thread that is busy.
class partPool {
  public:
    partPool() {
        for (int i = 1; i < WorkParts(); ++i) {
            try {
                std::thread([this] { serve(); }).detach();
                ++threads_;
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    partPool(const partPool&) = delete;
    partPool& operator=(const partPool&) = delete;

    void run(int parts, const std::function<void(int)>& part) {
        batch b{.part = &part, .parts = parts};
        if (parts > 1 && threads_ > 0) {
            {
                std::lock_guard lock(mu_);
                queue_.push_back(&b);
            }
            work_.notify_all();
        }
        part(0);
        std::unique_lock lock(mu_);
        while (b.next < parts) {
            const int p = take(b);
            lock.unlock();
            part(p);
            lock.lock();
            ++b.finished;
        }
        done_.wait(lock, [&] { return b.finished == parts - 1; });
    }

  private:
    // Takes b's next part, and b off the queue once none is left; mu_ held.
    int take(batch& b) {
        const int p = b.next++;
        if (b.next == b.parts) {
            auto it = std::find(queue_.begin(), queue_.end(), &b);
            if (it != queue_.end()) queue_.erase(it);
        }
        return p;
    }

    void serve() {
        std::unique_lock lock(mu_);
        for (;;) {
            work_.wait(lock, [&] { return !queue_.empty(); });
            batch& b = *queue_.front();
            const int p = take(b);
            lock.unlock();
            (*b.part)(p);
            lock.lock();
            if (++b.finished == b.parts - 1) done_.notify_all();
        }
    }

    int threads_ = 0;
    std::mutex mu_;
    std::condition_variable work_, done_;
    std::deque<batch*> queue_;
};

// Never destroyed: a job may still be running parts when the process ends,
// and the threads end with the process.
partPool& pool() {
    static partPool* p = new partPool;
    return *p;
}

}  // namespace

int WorkParts() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

void RunParts(int parts, const std::function<void(int)>& part) {
    if (parts <= 0) return;
    pool().run(parts, part);
}

PartRange PartOf(size_t n, int parts, int p) {
    const auto count = static_cast<size_t>(parts);
    const auto at = static_cast<size_t>(p);
    return {n * at / count, n * (at + 1) / count};
}

}  // namespace core
