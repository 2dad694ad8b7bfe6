/*
 * Checks RunIO, which runs a numbered batch of tasks on several threads, with a limit on how many
 * run at once, and returns one status for the batch. The tasks count themselves in atomics,
 * because they run at the same time, and the tests read the totals once the call has returned.
 * Covered are the limit, cancelling, failing tasks, and batches started from several threads or
 * from inside other batches.
 */
#include "core/iopool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace core;

TEST(RunIO, EveryTaskRunsOnceAndNeverMoreThanTheWidthAtOnce) {
    for (int width : {1, 3, 8}) {
        for (size_t n : {0u, 1u, 100u}) {
            std::vector<std::atomic<int>> runs(n);
            std::atomic<int> now{0}, most{0};
            auto st = RunIO(Context::Background(), n, width, [&](size_t i) {
                const int at = ++now;
                // Raises the recorded maximum without a lock. When another task changed it first,
                // the failed exchange loads the new value into seen, and the loop ends as soon as
                // that is at least as high as this task's own count.
                for (int seen = most.load(); at > seen && !most.compare_exchange_weak(seen, at);) {
                }
                // Keeps each task running long enough for others to overlap with it, so that a
                // broken limit would show.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --now;
                runs[i].fetch_add(1);
                return Ok();
            });
            EXPECT_TRUE(st) << width << " " << n;
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << width << " " << i;
            // Only an upper bound is checked: an empty batch never gets above 0, and the scheduler
            // may not let the full width overlap.
            EXPECT_LE(most.load(), width);
        }
    }
}

TEST(RunIO, CancellingPassesOverTheTasksNotStarted) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::atomic<int> runs{0};
    std::atomic<size_t> last{0};
    auto st = RunIO(ctx, 1000, 4, [&, cancel = cancel](size_t i) {
        runs.fetch_add(1);
        size_t seen = last.load();
        while (i > seen && !last.compare_exchange_weak(seen, i)) {
        }
        if (i == 5) cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Ok();
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), ErrCanceled().Message());
    // Tasks start in order: besides the one that cancelled, at most the three
    // others running beside it had started.
    EXPECT_LE(last.load(), 8u);
    // Numbers 0 to 8 make nine tasks.
    EXPECT_LE(runs.load(), 9);
}

TEST(RunIO, AFailureStopsNoOtherTaskAndTheLowestNumberedIsReported) {
    std::atomic<int> runs{0};
    auto st = RunIO(Context::Background(), 40, 6, [&](size_t i) -> Status {
        runs.fetch_add(1);
        // With a width of 6, tasks 7 and 12 can run side by side and fail in either order, so the
        // reported error has to be picked by number and not by time.
        if (i == 31 || i == 7 || i == 12) return Fail("task " + std::to_string(i) + " failed");
        return Ok();
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "task 7 failed");
    EXPECT_EQ(runs.load(), 40);
}

TEST(RunIO, CallersOnSeveralThreadsAndNestedBatchesAllFinish) {
    std::atomic<int> runs{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                auto st = RunIO(Context::Background(), 6, 4, [&](size_t) {
                    // A task that runs a batch itself must never wait on a
                    // thread that is busy with its caller.
                    return RunIO(Context::Background(), 3, 3, [&](size_t) {
                        runs.fetch_add(1);
                        return Ok();
                    });
                });
                EXPECT_TRUE(st);
            }
        });
    }
    for (auto& t : callers) t.join();
    // Four callers, 20 rounds, 6 outer tasks and 3 inner ones make 1440 runs.
    EXPECT_EQ(runs.load(), 4 * 20 * 6 * 3);
}
