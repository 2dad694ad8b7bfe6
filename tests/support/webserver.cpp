/*
 * Runs an HTTP server on a thread of its own and notes the path, query and headers of the requests
 * it logs. One mutex guards these records, as server threads write them while the test reads. The
 * constructor returns once the server is running, so a test can send requests to Base() at once.
 */
#include "webserver.h"

#include <chrono>

namespace testutil {

WebServer::WebServer() {
    srv_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard lock(mu_);
        ++hits_[req.path];
        std::string target = req.path;
        std::string query;
        // The parameters come decoded and in key order, so "/p?b=2&a=1" is noted as "/p?a=1&b=2".
        for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
        if (!query.empty()) target += "?" + query;
        targets_.push_back(target);
        headers_[req.path] = req.headers;
    });
    // One request per connection: a kept-alive connection would hold the
    // server's end back.
    srv_.set_keep_alive_max_count(1);
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

WebServer::~WebServer() {
    // stop() makes listen_after_bind return; without it join() would wait forever.
    srv_.stop();
    thread_.join();
}

std::string WebServer::Base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

int WebServer::Hits(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

std::vector<std::string> WebServer::Targets() const {
    std::lock_guard lock(mu_);
    return targets_;
}

httplib::Headers WebServer::LastHeaders(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = headers_.find(path);
    return it == headers_.end() ? httplib::Headers{} : it->second;
}

}  // namespace testutil
