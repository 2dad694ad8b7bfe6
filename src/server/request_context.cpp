/*
 * Ties a request's work to its parent context, an optional time limit and a thread that polls
 * whether the client has left.
 */
#include "server/request_context.h"

namespace server {

namespace {

// How often the client's connection is looked at.
constexpr auto kLookEvery = std::chrono::milliseconds(100);

}  // namespace

RequestContext::RequestContext(const core::Context& parent, const http::Request& r,
                               std::chrono::milliseconds limit) {
    auto [ctx, cancel] =
        limit.count() > 0 ? core::WithTimeout(parent, limit) : core::WithCancel(parent);
    ctx_ = ctx;
    cancel_ = cancel;
    if (!r.clientGone) return;
    watch_ = std::thread([this, &r] {
        while (ctx_.SleepFor(kLookEvery)) {
            if (r.ClientGone()) {
                cancel_();
                return;
            }
        }
    });
}

RequestContext::~RequestContext() {
    // Cancelling first ends the thread's SleepFor loop; joining before that could wait as long as
    // the client stays.
    cancel_();
    if (watch_.joinable()) watch_.join();
}

}  // namespace server
