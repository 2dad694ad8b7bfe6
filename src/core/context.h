// Cancellation: a Context is a cheap handle on shared state that long work
// checks between steps. Cancelling a context cancels every context made from
// it; a deadline ends it by itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/error.h"

namespace core {

// "context canceled" and "context deadline exceeded".
const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();

class Context {
  public:
    using Clock = std::chrono::steady_clock;

    // A context that is never cancelled.
    static Context Background();

    // The reason the context ended, or nothing while it runs.
    std::optional<Error> Err() const;
    bool Done() const { return Err().has_value(); }
    std::optional<Clock::time_point> Deadline() const;

    // Sleeps up to d; returns false when the context ended first.
    bool SleepFor(std::chrono::nanoseconds d) const;
    // Waits until the context ends.
    void Wait() const;

    struct State;

  private:
    explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;

    friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
    friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                                  Clock::time_point deadline);
};

// A child context and the function that cancels it (safe to call repeatedly).
std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                       Context::Clock::time_point deadline);
std::pair<Context, std::function<void()>> WithTimeout(const Context& parent,
                                                      std::chrono::nanoseconds timeout);

}  // namespace core
