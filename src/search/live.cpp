// Live editing of the loaded index between builds is not part of this
// build: batches change nothing, nothing waits to be written, and no batch
// was ever applied.
#include "search/store.h"

namespace search {

bool Store::Apply(const core::Context&, const std::vector<Change>&) {
    std::lock_guard live(liveMu_);
    return false;
}

void Store::Flush() {
    std::lock_guard live(liveMu_);
}

core::Time Store::LastLiveChange() {
    std::lock_guard live(liveMu_);
    return core::Time{};
}

void Store::drainQueue() {
    std::lock_guard live(liveMu_);
}

void Store::resetLive() {
    std::lock_guard live(liveMu_);
}

}  // namespace search
