// The kept module reports: each module's latest report, the path index of
// each, and the bytes of each one's reply once written. One lock guards them
// all; it is held only to look up, store, copy or change, never while a
// scanner, the executor or a reply write runs. Features reach a report only
// through With (Server::withReport), never through the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/modules.h"

namespace server {

// A mutex that keeps the longest time it was held, so a bench can show how
// long a request keeps others out.
class TimedMutex {
  public:
    void lock();
    void unlock();
    bool try_lock();
    std::chrono::nanoseconds LongestHold() const {
        return std::chrono::nanoseconds(longest_.load());
    }
    void ResetLongestHold() { longest_.store(0); }
    // For tests: runs after every release of the lock, outside it.
    void SetUnlockHookForTests(std::function<void()> hook) {
        afterUnlock_.store(hook ? std::make_shared<const std::function<void()>>(std::move(hook))
                                : nullptr);
    }

  private:
    std::atomic<std::shared_ptr<const std::function<void()>>> afterUnlock_;
    std::mutex m_;
    std::chrono::steady_clock::time_point since_;
    std::atomic<int64_t> longest_{0};
};

// The bytes of a kept report's reply but its totals and read time, written
// once for each state of the report and shared by its readers.
struct ReportBytes {
    uint64_t gen = 0;  // the state of the report they were written from
    std::string head;  // up to "total": included
    std::string tail;  // from after "scanned" to the end of the reply
    int64_t total = 0;
    int64_t selected = 0;
};

class ReportStore {
  public:
    // The new report becomes the module's kept report.
    void Store(const std::string& module, modules::Report report);
    // Whether an item of any kept report has this path (compared in Norm
    // form): a look-up in each report's path index, not a pass over items.
    bool Lists(std::string_view path) const;
    // The latest report of a module: runs use on the kept report under the
    // lock and gives its answer (true for a use that answers nothing), or
    // nothing when the module has no kept report. use only looks, copies or
    // changes: never long work, and never a reply written out.
    template <class F>
    auto With(std::string_view module, F&& use) {
        using R = std::invoke_result_t<F&, modules::Report&>;
        std::lock_guard lock(mu_);
        auto it = reports_.find(module);
        if (it == reports_.end()) {
            if constexpr (std::is_void_v<R>) {
                return false;
            } else {
                return std::optional<R>();
            }
        }
        // A use that may change the report makes its kept reply stale, and
        // its path index is made again once the use is done.
        constexpr bool changes = !std::is_invocable_v<F&, const modules::Report&>;
        if constexpr (changes) changed(it->first);
        struct Reindex {
            ReportStore* s;
            std::map<std::string, modules::Report, std::less<>>::iterator it;
            ~Reindex() {
                if (s) s->paths_[it->first] = ReportPaths::Of(it->second);
            }
        } reindex{changes ? this : nullptr, it};
        if constexpr (std::is_void_v<R>) {
            use(it->second);
            return true;
        } else {
            return std::optional<R>(use(it->second));
        }
    }
    // Runs visit(module, report) on every kept report under the lock: a look
    // or a copy, as With's uses.
    template <class F>
    void ForEach(F&& visit) const {
        std::lock_guard lock(mu_);
        for (const auto& [module, report] : reports_) visit(module, report);
    }
    // For tests and benches: the lock's longest hold and its release hook.
    TimedMutex& LockForTests() const { return mu_; }

  private:
    // The report reply (report_reply.cpp) writes and reads the kept bytes
    // under the same lock, a chunk of items at a time.
    friend class Server;

    // A kept report's item paths by the hash of their Norm form, sorted,
    // each with the item's place; made whenever the report is stored or
    // changed, under the lock.
    struct ReportPaths {
        std::vector<std::pair<uint64_t, uint32_t>> byHash;
        static ReportPaths Of(const modules::Report& report);
    };
    // Each module's count of changes and its kept reply.
    struct KeptReply {
        uint64_t gen = 0;
        std::shared_ptr<const ReportBytes> bytes;
    };
    // Drops the module's kept reply; the caller holds the lock.
    void changed(std::string_view module);

    mutable TimedMutex mu_;
    std::map<std::string, modules::Report, std::less<>> reports_;
    std::map<std::string, ReportPaths, std::less<>> paths_;
    std::map<std::string, KeptReply, std::less<>> kept_;
};

}  // namespace server
