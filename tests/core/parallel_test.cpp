/*
 * Tests splitting work into numbered parts: RunParts calls a function once for each part on a
 * shared pool and returns when they are done, and PartOf gives the slice of a range that belongs
 * to one part. Atomic counters record the calls and are read after RunParts has returned or the
 * calling threads are joined.
 */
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
            // The last part is slowed down, so a return that did not wait for it would leave its
            // counter at 0.
            std::this_thread::sleep_for(std::chrono::milliseconds(p == parts - 1 ? 20 : 0));
            runs[static_cast<size_t>(p)].fetch_add(1);
        });
        for (int p = 0; p < parts; ++p) EXPECT_EQ(runs[static_cast<size_t>(p)].load(), 1) << parts;
    }
}

TEST(PartOf, PartsCoverTheRangeInOrderWithoutGapsOrOverlap) {
    // With n = 1 and 5 parts some slices must be empty; 1001 divides evenly by none of 2 to 5, so
    // there the remainder has to be spread.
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
            // Together with the begin checks this proves full coverage: the last slice ends
            // exactly at n.
            EXPECT_EQ(next, n);
        }
    }
}

TEST(RunParts, PartsThatRunPartsThemselvesAllFinish) {
    // More parts at each level than the pool has threads: every caller must
    // take back what no thread could start.
    std::atomic<int> inner{0};
    RunParts(6, [&](int) {
        RunParts(5, [&](int) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            inner.fetch_add(1);
        });
    });
    EXPECT_EQ(inner.load(), 30);
}

TEST(RunParts, CallersOnSeveralThreadsShareThePool) {
    std::atomic<int> runs{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) RunParts(4, [&](int) { runs.fetch_add(1); });
        });
    }
    // The threads use runs by reference, so they must finish before it is read and goes out of
    // scope.
    for (auto& t : callers) t.join();
    EXPECT_EQ(runs.load(), 4 * 50 * 4);
}
