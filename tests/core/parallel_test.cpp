#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace core;

TEST(RunParts, EveryPartRunsOnceAndAllAreDoneOnReturn) {
    for (int parts : {1, 3, 8}) {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(parts));
        RunParts(parts, [&](int p) {
            std::this_thread::sleep_for(std::chrono::milliseconds(p == parts - 1 ? 20 : 0));
            runs[static_cast<size_t>(p)].fetch_add(1);
        });
        for (int p = 0; p < parts; ++p) EXPECT_EQ(runs[static_cast<size_t>(p)].load(), 1) << parts;
    }
}

TEST(PartOf, PartsCoverTheRangeInOrderWithoutGapsOrOverlap) {
    for (size_t n : {0u, 1u, 7u, 1001u}) {
        for (int parts = 1; parts <= 5; ++parts) {
            size_t next = 0;
            for (int p = 0; p < parts; ++p) {
                const PartRange r = PartOf(n, parts, p);
                EXPECT_EQ(r.begin, next) << n << " " << parts << " " << p;
                EXPECT_LE(r.begin, r.end);
                EXPECT_LE(r.end - r.begin, n / size_t(parts) + 1);  // shares differ by one at most
                next = r.end;
            }
            EXPECT_EQ(next, n);
        }
    }
}
