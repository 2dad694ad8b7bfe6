/*
 * Keeps one process-wide test seam in an atomic shared pointer, so a reader's copy survives a swap
 * on another thread.
 */
#include "platform/seam.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<std::shared_ptr<const Seam>>& Slot() {
    static std::atomic<std::shared_ptr<const Seam>> slot;
    return slot;
}
}  // namespace

void SetSeamForTests(std::shared_ptr<const Seam> seam) {
    Slot().store(std::move(seam));
}

std::shared_ptr<const Seam> ActiveSeam() {
    return Slot().load();
}

}  // namespace platform
