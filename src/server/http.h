// The HTTP layer under the API server: requests and replies as plain records,
// the loopback listener that serves them, and a small client for talking to
// another running copy. Only http.cpp sees the HTTP library.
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

// Whether a Host value names this listener exactly: "127.0.0.1:<port>" or
// "localhost:<port>", byte for byte. Requests failing it are refused first.
bool HostNamesListener(std::string_view host, int port);

// The whole request line and header lines of one request must fit in this
// many bytes and arrive within kHeadDeadline; a request beyond either is
// refused without reading further.
constexpr size_t kMaxHead = 64 << 10;
constexpr std::chrono::seconds kHeadDeadline{10};

// One request head as read off a connection, before its body.
struct Head {
    Request request;  // method, path, query and headers; no body yet
    enum class Body { None, Length, Chunked } body = Body::None;
    uint64_t length = 0;          // the Content-Length when body is Length
    bool keepAlive = true;        // the connection may carry another request
    bool expectContinue = false;  // the client waits for "100 Continue"
    std::string fault;            // why the request cannot be served; "" when sound
};

// The end of the head that starts buffer (the offset just past its blank
// line), or npos while it is incomplete. lineStart is where the scan goes on
// after more bytes arrive; it starts at 0 for each request.
size_t HeadEnd(std::string_view buffer, size_t& lineStart);
// Parses a complete head (request line, header lines, blank line).
Head ParseHead(std::string_view head);

// Reads a chunked body incrementally: pos is where the next chunk begins in
// buffer and body collects the data, both kept between calls.
enum class Chunks { Incomplete, Complete, Bad };
Chunks ReadChunks(std::string_view buffer, size_t& pos, std::string& body);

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

}  // namespace server
