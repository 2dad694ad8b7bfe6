// The HTTP layer under the API server: the loopback listener that serves
// requests (read by http_request.h's RequestReader) and a small client for
// talking to another running copy. Only http_front.cpp and http_client.cpp
// see sockets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "http/request.h"

namespace http {

using RootHandler = std::function<void(Response&, const Request&)>;

// A request's head must arrive within this time (see RequestReader for its
// size limit); a slower one is ended without a reply.
constexpr std::chrono::seconds kHeadDeadline{10};

// A listening socket on the loopback address and the server that runs on it.
class Listener {
  public:
    // Listens on host:port (0 = a free port the system chooses), with the
    // system's largest backlog.
    static core::Result<std::unique_ptr<Listener>> Bind(const std::string& host, int port);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int Port() const;
    // Serves every request through handler until Close. One thread reads the
    // heads and bodies of all connections; only complete requests reach the
    // pool of worker threads, so slow clients never hold a worker. Requests
    // on one connection are answered in order. The error is set when serving
    // ended for another reason than Close.
    core::Status Serve(RootHandler handler);
    void Close();

    struct Impl;

  private:
    explicit Listener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Worker threads of the listener: enough that a few slow handlers (pickers,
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

}  // namespace http
