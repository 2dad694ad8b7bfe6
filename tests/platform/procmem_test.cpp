/*
 * Fills a 64 MiB block, since untouched pages need not count, and expects the peak to cover it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/procmem.h"

TEST(ProcMem, PeakCoversMemoryTouched) {
    constexpr size_t kBlock = 64u << 20;
    auto block = std::make_unique<char[]>(kBlock);
    std::memset(block.get(), 1, kBlock);
    EXPECT_GE(platform::PeakMemoryBytes(), kBlock);
}
