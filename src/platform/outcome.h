// The start-up outcome that a thread hands to the task waiting for it: room
// for one, the first kept and later ones dropped, so the thread never waits
// for a reader that may have given up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/error.h"

namespace platform {

class Outcome {
  public:
    void put(core::Status st) {
        {
            std::lock_guard lock(mu_);
            if (got_) return;
            got_ = std::move(st);
        }
        cv_.notify_all();
    }
    // The outcome, or nothing when none came within d.
    std::optional<core::Status> take(std::chrono::nanoseconds d) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, d, [&] { return got_.has_value(); });
        return got_;
    }
    core::Status take() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return got_.has_value(); });
        return *got_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<core::Status> got_;
};

}  // namespace platform
