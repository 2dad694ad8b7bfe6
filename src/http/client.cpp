// The client call: one request to another running copy on the loopback
// address, through the HTTP library's client.
#include <httplib.h>

#include <cstdlib>

#include "core/text.h"
#include "http/http.h"

namespace http {

// Splits addr into host and port, sends one blocking request and hands back the status and body.
// It fails only for a bad address or when no reply arrives; a status such as 404 is still a
// successful result.
core::Result<ClientReply> HttpCall(std::string_view method, std::string_view addr,
                                   std::string_view path, const std::vector<Header>& headers,
                                   std::string_view body, std::chrono::milliseconds timeout) {
    auto colon = addr.rfind(':');
    if (colon == std::string_view::npos) return core::Fail("bad address " + core::Quote(addr));
    std::string host(addr.substr(0, colon));
    // atoi gives 0 for an empty or non-numeric port, which the range check then rejects.
    int port = std::atoi(std::string(addr.substr(colon + 1)).c_str());
    if (port <= 0 || port > 65535) return core::Fail("bad address " + core::Quote(addr));

    httplib::Client cli(host, port);
    // 2500 ms becomes 2 s and 500000 µs. Each phase gets the full timeout, so the whole call can
    // outlast it.
    auto secs = timeout.count() / 1000;
    auto usecs = (timeout.count() % 1000) * 1000;
    cli.set_connection_timeout(secs, usecs);
    cli.set_read_timeout(secs, usecs);
    cli.set_write_timeout(secs, usecs);
    cli.set_keep_alive(false);

    httplib::Headers hs;
    std::string type = "text/plain";
    for (const auto& h : headers) {
        // Post takes the type as its own argument, so it is kept out of hs; a GET drops it.
        if (HeaderNameIs(h.name, "Content-Type")) {
            type = h.value;
            continue;
        }
        hs.emplace(h.name, h.value);
    }
    std::string p(path);
    // Any method but an exact "POST" goes out as a GET, without the body.
    httplib::Result res =
        method == "POST" ? cli.Post(p, hs, std::string(body), type) : cli.Get(p, hs);
    if (!res) {
        return core::Fail(core::Format("%s %s: %s", std::string(method).c_str(), p.c_str(),
                                       httplib::to_string(res.error()).c_str()));
    }
    return ClientReply{res->status, res->body};
}

}  // namespace http
