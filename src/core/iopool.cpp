#include "core/iopool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace core {

namespace {

// The most threads the pool keeps: more would only queue at the disk.
constexpr int kMaxThreads = 32;

// One RunIO call.
struct ioBatch {
    const std::function<Status(size_t)>* task = nullptr;
    const Context* ctx = nullptr;
    size_t n = 0;
    int width = 1;
    size_t next = 0;  // the next task nobody has taken
    int helpers = 0;  // threads of the pool running one of its tasks now
    int running = 0;  // tasks taken and not finished, the caller's included
    size_t failedAt = std::numeric_limits<size_t>::max();
    std::optional<Error> failure;
};

class ioPool {
  public:
    Status run(const Context& ctx, size_t n, int width, const std::function<Status(size_t)>& task) {
        ioBatch b{.task = &task, .ctx = &ctx, .n = n, .width = std::max(width, 1)};
        std::unique_lock lock(mu_);
        if (b.width > 1 && n > 1) {
            grow(b.width - 1);
            queue_.push_back(&b);
            work_.notify_all();
        }
        while (b.next < b.n) {
            const size_t i = take(b);
            ++b.running;
            lock.unlock();
            runOne(b, i);
            lock.lock();
            --b.running;
        }
        done_.wait(lock, [&] { return b.running == 0; });
        if (auto err = ctx.Err()) return Fail(*err);
        if (b.failure) return Fail(*b.failure);
        return Ok();
    }

  private:
    // Starts threads until the pool has want of them (at most kMaxThreads);
    // mu_ held.
    void grow(int want) {
        while (threads_ < std::min(want, kMaxThreads)) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                return;
            }
            ++threads_;
        }
    }

    // Takes b's next task, and b off the queue once none is left; mu_ held.
    size_t take(ioBatch& b) {
        const size_t i = b.next++;
        if (b.next == b.n) {
            auto it = std::find(queue_.begin(), queue_.end(), &b);
            if (it != queue_.end()) queue_.erase(it);
        }
        return i;
    }

    // The first queued batch that may run one more task on a pool thread;
    // mu_ held.
    ioBatch* open() {
        for (ioBatch* b : queue_) {
            if (b->helpers < b->width - 1) return b;
        }
        return nullptr;
    }

    void runOne(ioBatch& b, size_t i) {
        if (b.ctx->Done()) return;
        Status st = (*b.task)(i);
        if (st) return;
        std::lock_guard lock(mu_);
        if (i < b.failedAt) {
            b.failedAt = i;
            b.failure = st.error();
        }
    }

    void serve() {
        std::unique_lock lock(mu_);
        for (;;) {
            work_.wait(lock, [&] { return open() != nullptr; });
            ioBatch& b = *open();
            const size_t i = take(b);
            ++b.helpers;
            ++b.running;
            // Batches take turns, so one with long tasks does not hold
            // every thread while another waits.
            if (auto it = std::find(queue_.begin(), queue_.end(), &b); it != queue_.end()) {
                queue_.erase(it);
                queue_.push_back(&b);
            }
            lock.unlock();
            runOne(b, i);
            lock.lock();
            --b.helpers;
            if (--b.running == 0) done_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable work_, done_;
    std::deque<ioBatch*> queue_;
    int threads_ = 0;
};

// Never destroyed: a job may still be reading when the process ends, and
// the threads end with the process.
ioPool& pool() {
    static ioPool* p = new ioPool;
    return *p;
}

}  // namespace

Status RunIO(const Context& ctx, size_t n, int width, const std::function<Status(size_t)>& task) {
    if (n == 0) {
        if (auto err = ctx.Err()) return Fail(*err);
        return Ok();
    }
    return pool().run(ctx, n, width, task);
}

}  // namespace core
