// The HTTP library is used here only: it brings the socket headers of Windows
// with it, and everything else in the package works on plain records.
#include "server/http.h"

#include <httplib.h>

#include "core/text.h"
#include "platform/errors.h"

namespace server {
namespace {

bool nameIs(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// httplib adds these to every request for its own use; they are not the
// client's headers.
bool internalHeader(std::string_view name) {
    return nameIs(name, "REMOTE_ADDR") || nameIs(name, "REMOTE_PORT") ||
           nameIs(name, "LOCAL_ADDR") || nameIs(name, "LOCAL_PORT");
}

Request toRequest(const httplib::Request& in) {
    Request r;
    r.method = in.method;
    r.path = in.path;
    for (const auto& [name, value] : in.headers) {
        if (!internalHeader(name)) r.headers.push_back({name, value});
    }
    for (const auto& [name, value] : in.params) r.query.emplace_back(name, value);
    return r;
}

void fromResponse(const Response& in, httplib::Response& out) {
    out.status = in.status;
    for (const auto& h : in.headers) out.headers.emplace(h.name, h.value);
    out.body = in.body;
}

}  // namespace

std::string Request::HeaderValue(std::string_view name) const {
    for (const auto& h : headers) {
        if (nameIs(h.name, name)) return h.value;
    }
    return {};
}

bool Request::HasHeader(std::string_view name) const {
    for (const auto& h : headers) {
        if (nameIs(h.name, name)) return true;
    }
    return false;
}

std::string Request::Cookie(std::string_view name) const {
    for (const auto& h : headers) {
        if (!nameIs(h.name, "Cookie")) continue;
        for (const auto& part : core::Split(h.value, ";")) {
            std::string item = core::TrimSpace(part);
            auto eq = item.find('=');
            if (eq == std::string::npos) continue;
            if (std::string_view(item).substr(0, eq) != name) continue;
            std::string value = item.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

std::string Request::QueryValue(std::string_view name) const {
    for (const auto& [k, v] : query) {
        if (k == name) return v;
    }
    return {};
}

void Response::Set(std::string_view name, std::string value) {
    std::erase_if(headers, [&](const Header& h) { return nameIs(h.name, name); });
    headers.push_back({std::string(name), std::move(value)});
}

void Response::Add(std::string_view name, std::string value) {
    headers.push_back({std::string(name), std::move(value)});
}

std::string Response::Get(std::string_view name) const {
    for (const auto& h : headers) {
        if (nameIs(h.name, name)) return h.value;
    }
    return {};
}

struct Listener::Impl {
    httplib::Server http;
    int port = 0;
    std::atomic<bool> closed{false};
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::~Listener() {
    Close();
}

core::Result<std::unique_ptr<Listener>> Listener::Bind(const std::string& host, int port) {
    auto impl = std::make_unique<Impl>();
    // A reply goes out as header and body in two writes: without this the
    // body waits for the client's delayed acknowledgement of the header.
    // Accepted connections take the option from the listening socket.
    impl->http.set_tcp_nodelay(true);
    // The port is this program's alone. The library's own choice sets the
    // reuse option first, and Windows then refuses the exclusive one, which
    // would let another program (or a second copy) bind the same port and
    // take over requests that carry the token.
    impl->http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&yes),
                   sizeof(yes));
    });
    int bound = -1;
    if (port == 0) {
        bound = impl->http.bind_to_any_port(host);
    } else if (impl->http.bind_to_port(host, port)) {
        bound = port;
    }
    if (bound < 0) {
        int code = WSAGetLastError();
        std::string what = core::Format("listen tcp %s:%d", host.c_str(), port);
        if (code != 0) return core::Fail(core::Error::Wrap(what, platform::WinError(code)));
        return core::Fail(what + ": the address cannot be used");
    }
    impl->port = bound;
    return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

int Listener::Port() const {
    return impl_->port;
}

core::Status Listener::Serve(RootHandler handler) {
    auto& http = impl_->http;
    http.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    http.set_read_timeout(10, 0);
    http.set_keep_alive_timeout(5);
    // The interface polls over a few kept-alive connections: let them live.
    http.set_keep_alive_max_count(1000);

    auto plain = [handler](const httplib::Request& in, httplib::Response& out) {
        Request req = toRequest(in);
        Response res;
        handler(res, req);
        fromResponse(res, out);
    };
    auto withBody = [handler](const httplib::Request& in, httplib::Response& out,
                              const httplib::ContentReader& reader) {
        Request req = toRequest(in);
        bool complete = true;
        if (in.is_multipart_form_data()) {
            // No route takes form uploads; the parts are read and dropped.
            complete = reader([](const httplib::MultipartFormData&) { return true; },
                              [](const char*, size_t) { return true; });
        } else {
            complete = reader([&req](const char* data, size_t n) {
                if (req.body.size() + n > kMaxBody) {
                    req.body.append(data, kMaxBody - req.body.size());
                    req.bodyTooLarge = true;
                    return false;
                }
                req.body.append(data, n);
                return true;
            });
        }
        if (!complete || req.bodyTooLarge) {
            // The rest of the body is still on the connection: end it after
            // this reply. The request object is the library's own, not const.
            const_cast<httplib::Request&>(in).set_header("Connection", "close");
        }
        Response res;
        handler(res, req);
        fromResponse(res, out);
    };
    const char* any = ".*";
    http.Get(any, plain);
    http.Options(any, plain);
    http.Post(any, plain);
    http.Put(any, plain);
    http.Patch(any, plain);
    http.Delete(any, plain);
    http.Post(any, httplib::Server::HandlerWithContentReader(withBody));
    http.Put(any, httplib::Server::HandlerWithContentReader(withBody));
    http.Patch(any, httplib::Server::HandlerWithContentReader(withBody));
    http.Delete(any, httplib::Server::HandlerWithContentReader(withBody));

    bool ok = http.listen_after_bind();
    if (!ok && !impl_->closed.load()) return core::Fail("the HTTP server stopped unexpectedly");
    return core::Ok();
}

void Listener::Close() {
    if (!impl_ || impl_->closed.exchange(true)) return;
    impl_->http.stop();
}

core::Result<ClientReply> HttpCall(std::string_view method, std::string_view addr,
                                   std::string_view path, const std::vector<Header>& headers,
                                   std::string_view body, std::chrono::milliseconds timeout) {
    auto colon = addr.rfind(':');
    if (colon == std::string_view::npos) return core::Fail("bad address " + core::Quote(addr));
    std::string host(addr.substr(0, colon));
    int port = std::atoi(std::string(addr.substr(colon + 1)).c_str());
    if (port <= 0 || port > 65535) return core::Fail("bad address " + core::Quote(addr));

    httplib::Client cli(host, port);
    auto secs = timeout.count() / 1000;
    auto usecs = (timeout.count() % 1000) * 1000;
    cli.set_connection_timeout(secs, usecs);
    cli.set_read_timeout(secs, usecs);
    cli.set_write_timeout(secs, usecs);
    cli.set_keep_alive(false);

    httplib::Headers hs;
    std::string type = "text/plain";
    for (const auto& h : headers) {
        if (nameIs(h.name, "Content-Type")) {
            type = h.value;
            continue;
        }
        hs.emplace(h.name, h.value);
    }
    std::string p(path);
    httplib::Result res =
        method == "POST" ? cli.Post(p, hs, std::string(body), type) : cli.Get(p, hs);
    if (!res) {
        return core::Fail(core::Format("%s %s: %s", std::string(method).c_str(), p.c_str(),
                                       httplib::to_string(res.error()).c_str()));
    }
    return ClientReply{res->status, res->body};
}

}  // namespace server
