/*
 * Keeps contexts as a tree of State nodes under one mutex, with one condition variable to wake
 * sleepers. A child holds its parent strongly and the parent holds it weakly, so no ownership
 * cycle forms. Cancelling walks down the tree and stores the reason; a passed deadline stores
 * nothing and is worked out from the clock whenever ErrLocked is asked.
 */
#include "core/context.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace core {

const Error& ErrCanceled() {
    static const Error e = Error::New("context canceled");
    return e;
}

const Error& ErrDeadlineExceeded() {
    static const Error e = Error::New("context deadline exceeded");
    return e;
}

// All contexts share one lock and condition: cancellation is rare and cheap,
// and one lock makes propagation to children free of ordering questions.
namespace {
std::mutex& Mu() {
    static std::mutex m;
    return m;
}
std::condition_variable& Cv() {
    static std::condition_variable cv;
    return cv;
}
}  // namespace

struct Context::State {
    std::shared_ptr<State> parent;
    std::optional<Clock::time_point> deadline;  // own or inherited, the earliest
    std::optional<Error> err;                   // set once when cancelled
    std::vector<std::weak_ptr<State>> children;
};

namespace {

// Caller holds Mu().
std::optional<Error> ErrLocked(const Context::State* s) {
    for (const Context::State* p = s; p; p = p->parent.get()) {
        if (p->err) return p->err;
    }
    // Looking at one deadline is enough, because NewChild copies the parent's and WithDeadline can
    // only move it earlier.
    if (s && s->deadline && Context::Clock::now() >= *s->deadline) return ErrDeadlineExceeded();
    return std::nullopt;
}

// Caller holds Mu(). The first reason stands, so cancelling again changes nothing.
void CancelLocked(Context::State* s, const Error& why) {
    if (s->err) return;
    s->err = why;
    for (auto& w : s->children) {
        if (auto c = w.lock()) CancelLocked(c.get(), why);
    }
    s->children.clear();
}

std::pair<Context::State*, std::shared_ptr<Context::State>> NewChild(
    const std::shared_ptr<Context::State>& parent) {
    auto child = std::make_shared<Context::State>();
    child->parent = parent;
    if (parent) {
        child->deadline = parent->deadline;
        // Dropped children leave expired entries behind; clearing them here keeps the list of a
        // long-lived parent from growing with each new child.
        std::erase_if(parent->children, [](const auto& w) { return w.expired(); });
        parent->children.push_back(child);
    }
    return {child.get(), child};
}

}  // namespace

Context Context::Background() {
    return Context(nullptr);
}

std::optional<Error> Context::Err() const {
    if (!state_) return std::nullopt;
    std::lock_guard lock(Mu());
    return ErrLocked(state_.get());
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
    if (!state_) return std::nullopt;
    std::lock_guard lock(Mu());
    return state_->deadline;
}

bool Context::SleepFor(std::chrono::nanoseconds d) const {
    auto until = Clock::now() + d;
    std::unique_lock lock(Mu());
    for (;;) {
        if (ErrLocked(state_.get())) return false;
        auto now = Clock::now();
        if (now >= until) return true;
        auto wake = until;
        // Nothing notifies Cv() when a deadline passes, so the sleeper must wake itself: a 10 s
        // sleep with 3 s to the deadline wakes after 3 s, and ErrLocked then ends it with false.
        if (state_ && state_->deadline && *state_->deadline < wake) wake = *state_->deadline;
        Cv().wait_until(lock, wake);
    }
}

void Context::Wait() const {
    std::unique_lock lock(Mu());
    while (!ErrLocked(state_.get())) {
        if (state_ && state_->deadline) {
            Cv().wait_until(lock, *state_->deadline);
        } else {
            Cv().wait(lock);
        }
    }
}

std::pair<Context, std::function<void()>> WithCancel(const Context& parent) {
    std::lock_guard lock(Mu());
    auto [raw, child] = NewChild(parent.state_);
    // A child of an ended context starts out ended, since the parent's own cancellation has
    // already gone past.
    if (auto e = ErrLocked(parent.state_.get())) raw->err = *e;
    // Holding the cancel function does not keep the context alive; once the state is gone, calling
    // it cancels nothing.
    std::weak_ptr<Context::State> weak = child;
    auto cancel = [weak] {
        std::lock_guard lock(Mu());
        if (auto s = weak.lock()) CancelLocked(s.get(), ErrCanceled());
        Cv().notify_all();
    };
    return {Context(child), cancel};
}

std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                       Context::Clock::time_point deadline) {
    auto [ctx, cancel] = WithCancel(parent);
    // The mutex is not recursive, so it is taken only after WithCancel has released it.
    std::lock_guard lock(Mu());
    auto& s = *ctx.state_;
    if (!s.deadline || deadline < *s.deadline) s.deadline = deadline;
    return {ctx, cancel};
}

std::pair<Context, std::function<void()>> WithTimeout(const Context& parent,
                                                      std::chrono::nanoseconds timeout) {
    return WithDeadline(parent, Context::Clock::now() + timeout);
}

}  // namespace core
