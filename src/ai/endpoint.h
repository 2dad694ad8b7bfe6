// The running model server as the calls on it reach it (internal to the
// package): its address and the key it asks of every request.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ai/ai.h"
#include "core/context.h"
#include "core/error.h"
#include "platform/http.h"

namespace ai {

struct Endpoint {
    std::string Base;  // "http://127.0.0.1:<port>"
    std::string Key;
};

// The times in force (the standard ones unless a test set others).
Timings activeTimings();

// ensureServer's server with its key.
core::Result<Endpoint> serverEndpoint(const core::Context& ctx);

// A POST of a JSON body to a path of the server, under ctx alone.
core::Result<std::unique_ptr<platform::HttpReply>> postJson(const core::Context& ctx,
                                                            const Endpoint& at,
                                                            std::string_view path,
                                                            std::string body);

}  // namespace ai
