// A web server on 127.0.0.1 inside the test binary, for the program's HTTP
// client: routes are cpp-httplib handlers, every request is counted.
#pragma once

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

class WebServer {
  public:
    // Listens on a free port at once; handlers may be added later.
    WebServer();
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string Base() const;
    httplib::Server& Srv() { return srv_; }
    // How many requests reached a path; the targets (path and query) seen.
    int Hits(const std::string& path) const;
    std::vector<std::string> Targets() const;
    // The headers of the last request to a path.
    httplib::Headers LastHeaders(const std::string& path) const;

  private:
    httplib::Server srv_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::map<std::string, int> hits_;
    std::vector<std::string> targets_;
    std::map<std::string, httplib::Headers> headers_;
};

}  // namespace testutil
