// Requests to web servers (the update feed, its downloads, the usage count,
// another running copy) through WinHTTP, the system's own HTTP client with
// its TLS. A reply's body is read in pieces, so a large download never sits
// in memory whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace platform {

struct HttpRequest {
    std::string Method = "GET";
    // "http://" or "https://" address.
    std::string URL;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    // The limit for the whole exchange, the body's last byte included; 0 or
    // less leaves only the caller's context.
    std::chrono::milliseconds Timeout{0};
};

// An answered request: its status, and its body read in pieces. Closing it
// (or letting it go) ends the exchange.
class HttpReply {
  public:
    virtual ~HttpReply() = default;
    virtual int Status() const = 0;
    // Up to n bytes of the body into buf; 0 at its end. A limit or a
    // cancellation that ends the exchange gives the context's error.
    virtual core::Result<size_t> Read(char* buf, size_t n) = 0;
};

// Sends the request and waits for the reply's head, under ctx and the
// request's own limit (which goes on to bound the reading of the body).
core::Result<std::unique_ptr<HttpReply>> HttpSend(const core::Context& ctx, const HttpRequest& req);

// The whole body, read to its end or cut after max bytes.
core::Result<std::string> HttpReadAll(HttpReply& reply, size_t max);

}  // namespace platform
