/*
 * Keeps each module's latest report with an index of its item paths. Store replaces the report and
 * its index under one hold of the lock and calls changed to drop the written reply, so the three
 * never disagree once the lock is free. Lists answers from the sorted hashes and confirms each
 * match against the report.
 */
#include "server/report_store.h"

#include <algorithm>

#include "fsx/paths.h"

namespace server {

void TimedMutex::lock() {
    m_.lock();
    since_ = std::chrono::steady_clock::now();
}

bool TimedMutex::try_lock() {
    if (!m_.try_lock()) return false;
    since_ = std::chrono::steady_clock::now();
    return true;
}

void TimedMutex::unlock() {
    // Measured before the release, because the next holder overwrites since_ as soon as it gets
    // the lock.
    int64_t held = (std::chrono::steady_clock::now() - since_).count();
    int64_t seen = longest_.load();
    // A failed exchange loads the current longest time into seen, so the loop ends once another
    // thread has stored an equal or longer one.
    while (held > seen && !longest_.compare_exchange_weak(seen, held)) {
    }
    m_.unlock();
    if (auto hook = afterUnlock_.load()) (*hook)();
}

void ReportStore::Store(const std::string& module, modules::Report report) {
    // The path index is made before the lock is taken: a scan's report may
    // hold a million items.
    ReportPaths paths = ReportPaths::Of(report);
    modules::Report replaced;  // freed after the lock is given back
    std::lock_guard lock(mu_);
    modules::Report& kept = reports_[module];
    replaced = std::move(kept);
    kept = std::move(report);
    paths_[module] = std::move(paths);
    changed(module);
}

void ReportStore::changed(std::string_view module) {
    auto it = kept_.find(module);
    if (it == kept_.end()) it = kept_.emplace(std::string(module), KeptReply{}).first;
    // A reply writer that gives up the lock between chunks compares this count to notice that its
    // report changed. It therefore has to rise even when no bytes are kept.
    ++it->second.gen;
    it->second.bytes.reset();
}

namespace {

uint64_t pathHash(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

}  // namespace

ReportStore::ReportPaths ReportStore::ReportPaths::Of(const modules::Report& report) {
    ReportPaths out;
    out.byHash.reserve(report.Items.size());
    for (size_t i = 0; i < report.Items.size(); ++i) {
        out.byHash.emplace_back(pathHash(fsx::Norm(report.Items[i].Path)), uint32_t(i));
    }
    std::sort(out.byHash.begin(), out.byHash.end());
    return out;
}

bool ReportStore::Lists(std::string_view path) const {
    const std::string key = fsx::Norm(path);
    const uint64_t hash = pathHash(key);
    std::lock_guard lock(mu_);
    for (const auto& [module, paths] : paths_) {
        auto rep = reports_.find(module);
        if (rep == reports_.end()) continue;
        // Pairs sort by hash and then by place, so searching for place 0 lands on the first item
        // with this hash.
        auto from = std::lower_bound(paths.byHash.begin(), paths.byHash.end(),
                                     std::pair<uint64_t, uint32_t>{hash, 0});
        for (auto at = from; at != paths.byHash.end() && at->first == hash; ++at) {
            const auto& items = rep->second.Items;
            // Different paths can share a hash, so the normalised path itself decides.
            if (at->second < items.size() && fsx::Norm(items[at->second].Path) == key) return true;
        }
    }
    return false;
}

}  // namespace server
