// The HTTP layer under the API server: requests and replies as plain records,
// the loopback listener that serves them, and a small client for talking to
// another running copy. Only http.cpp sees the HTTP library.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace server {

// The largest request body a handler ever reads; longer ones are cut short.
constexpr size_t kMaxBody = 4 << 20;

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;
    std::string path;  // decoded, without the query
    std::vector<Header> headers;
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;  // at most kMaxBody bytes
    bool bodyTooLarge = false;

    // The first value of a header (names without regard to case); "" when absent.
    std::string HeaderValue(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    // The value of the first cookie of that name; "" when absent.
    std::string Cookie(std::string_view name) const;
    // The first value of a query parameter; "" when absent.
    std::string QueryValue(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;

    // Replaces every header of that name with one value.
    void Set(std::string_view name, std::string value);
    void Add(std::string_view name, std::string value);
    std::string Get(std::string_view name) const;
};

using RootHandler = std::function<void(Response&, const Request&)>;

// A listening socket on the loopback address and the server that runs on it.
class Listener {
public:
    // Listens on host:port (0 = a free port the system chooses).
    static core::Result<std::unique_ptr<Listener>> Bind(const std::string& host, int port);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int Port() const;
    // Serves every request through handler until Close; requests run on a
    // pool of worker threads, and each must deliver its header lines within
    // 10 s. The error is set when serving ended for another reason than Close.
    core::Status Serve(RootHandler handler);
    void Close();

    struct Impl;

private:
    explicit Listener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Worker threads of the listener: enough that a few slow requests (pickers,
// thumbnails, a chat stream) never hold up the heartbeat.
constexpr int kWorkerThreads = 64;

struct ClientReply {
    int status = 0;
    std::string body;
};

// One HTTP request to host:port on the loopback address, the whole exchange
// bounded by timeout. Fails when there is no connection or no reply in time.
core::Result<ClientReply> HttpCall(std::string_view method, std::string_view addr,
                                   std::string_view path, const std::vector<Header>& headers,
                                   std::string_view body, std::chrono::milliseconds timeout);

}  // namespace server
