// The cancellation context of a request's work: it ends with the server's
// own signal, with a limit of the handler's, or soon after the client has
// gone away, so work nobody waits for any more stops.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/context.h"
#include "http/request.h"

namespace server {

class RequestContext {
  public:
    // limit 0: no limit of its own. The request must outlive the object.
    RequestContext(const core::Context& parent, const http::Request& r,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(0));
    ~RequestContext();
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    const core::Context& Ctx() const { return ctx_; }

  private:
    core::Context ctx_ = core::Context::Background();
    std::function<void()> cancel_;
    std::thread watch_;
};

}  // namespace server
