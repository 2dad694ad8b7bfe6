// The live counters that every job carries and that walkers, the size tree,
// removal and the action executor advance from many tasks at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace fsx {

struct Progress {
    std::atomic<int64_t> Files{0};
    std::atomic<int64_t> Dirs{0};
    std::atomic<int64_t> Bytes{0};
    std::atomic<int64_t> Errors{0};

    void SetCurrent(std::string_view path) {
        current_.store(std::make_shared<const std::string>(path));
    }
    // The folder being worked on, or the empty text when none was stored.
    std::string Current() const {
        auto p = current_.load();
        return p ? *p : std::string();
    }

  private:
    std::atomic<std::shared_ptr<const std::string>> current_;
};

}  // namespace fsx
