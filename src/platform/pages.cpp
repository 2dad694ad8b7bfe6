#include "platform/pages.h"

#include <cstdlib>

#include "platform/win.h"

namespace platform {

namespace {

// Below this a heap block is cheaper than pages of its own.
constexpr size_t kOwnPagesFrom = 64 << 10;

}  // namespace

void* ZeroPages(size_t bytes) {
    if (bytes < kOwnPagesFrom) return std::calloc(bytes ? bytes : 1, 1);
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreePages(void* p, size_t bytes) {
    if (!p) return;
    if (bytes < kOwnPagesFrom) return std::free(p);
    VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace platform
