/*
 * Checks the error type, the result type built on it, and the contexts that end work early. Errors
 * are wrapped in one another and must keep their text, identity and system code through the chain.
 * Contexts are ended by a cancel call or a deadline, and the tests look at who notices and which
 * error is given as the reason.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/context.h"
#include "core/error.h"

using namespace core;
using namespace std::chrono_literals;

TEST(Error, WrapKeepsCauseTextAndIdentity) {
    static const Error kFixed = Error::New("that app is no longer running");
    Error wrapped = Error::Wrap("couldn't check for updates", kFixed);
    EXPECT_EQ(wrapped.Message(), "couldn't check for updates: that app is no longer running");
    EXPECT_TRUE(wrapped.Is(kFixed));
    Error twice = Error::Wrap("outer", wrapped);
    EXPECT_TRUE(twice.Is(kFixed));
    // The cause is the error directly beneath, here the wrapped one with its full text, not the
    // innermost.
    EXPECT_EQ(twice.Cause()->Message(), wrapped.Message());
    // Same text, different identity.
    EXPECT_FALSE(Error::New("that app is no longer running").Is(kFixed));
}

TEST(Error, SysCodeFollowsTheChain) {
    Error sys = Error::Sys("Access is denied.", 5);
    // The code is found through the wrapping; an error without one reports 0.
    EXPECT_EQ(Error::Wrap("open x", sys).SysCode(), 5u);
    EXPECT_EQ(Error::New("plain").SysCode(), 0u);
}

TEST(Error, ResultCarriesValueOrError) {
    auto half = [](int n) -> Result<int> {
        if (n % 2) return Fail(Format("%d is odd", n));
        return n / 2;
    };
    EXPECT_EQ(*half(8), 4);
    ASSERT_FALSE(half(3));
    EXPECT_EQ(half(3).error().Message(), "3 is odd");
}

TEST(Context, CancelReachesChildrenNotParents) {
    auto [parent, cancel_parent] = WithCancel(Context::Background());
    auto [child, cancel_child] = WithCancel(parent);
    auto [grandchild, cancel_grandchild] = WithCancel(child);
    EXPECT_FALSE(parent.Err());
    // Cancelling the middle of three contexts ends the one below it and leaves the one above
    // running.
    cancel_child();
    ASSERT_TRUE(grandchild.Err());
    EXPECT_EQ(grandchild.Err()->Message(), "context canceled");
    EXPECT_TRUE(child.Err()->Is(ErrCanceled()));
    EXPECT_FALSE(parent.Err());
    cancel_parent();
    cancel_parent();  // a second call does nothing
    EXPECT_TRUE(parent.Done());
    (void)cancel_grandchild;
}

TEST(Context, DeadlineEndsSleep) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
    // False means the context ended before the time was up: the sleep asks for 10 s but the
    // deadline comes after 50 ms. A sleep that runs its full time returns true.
    EXPECT_FALSE(ctx.SleepFor(10s));
    ASSERT_TRUE(ctx.Err());
    EXPECT_EQ(ctx.Err()->Message(), "context deadline exceeded");
    // A child cannot outlive its parent's deadline.
    auto [child, cancel_child] = WithTimeout(ctx, 1h);
    EXPECT_TRUE(child.Err()->Is(ErrDeadlineExceeded()));
    cancel();
    cancel_child();
}

TEST(Context, CancelWakesAWaiter) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    // The thread gets its own copy of the cancel function and calls it while the main thread is
    // blocked in Wait.
    std::thread t([c = cancel] {
        std::this_thread::sleep_for(20ms);
        c();
    });
    ctx.Wait();
    EXPECT_TRUE(ctx.Done());
    t.join();
    EXPECT_TRUE(Context::Background().SleepFor(1ms));
}
