// The floor for the server benches: the same listener and worker count as
// Velmarind.exe, answering every request with a fixed heartbeat reply and
// nothing else (no guard, no routes, no jobs). With `--body FILE`, requests
// whose path is not /api/heartbeat get FILE's bytes instead, as one JSON
// reply streamed from one copy held in memory: the same bytes a route of
// the program sends, sent the way it sends them, with none of its work.
// Prints its address, then serves until it is killed.
//   bare_server [--body FILE]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "http/content.h"
#include "http/http.h"

int main(int argc, char** argv) {
    auto body = std::make_shared<std::string>();
    bool served = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--body")) {
            std::ifstream in(argv[i + 1], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "bare_server: cannot read %s\n", argv[i + 1]);
                return 1;
            }
            body->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            served = true;
        }
    }
    auto ln = http::Listener::Bind("127.0.0.1", 0);
    if (!ln) {
        std::fprintf(stderr, "bare_server: %s\n", ln.error().Message().c_str());
        return 1;
    }
    std::printf("http://127.0.0.1:%d/\n", (*ln)->Port());
    std::fflush(stdout);
    auto st = (*ln)->Serve([body, served](http::Response& w, const http::Request& r) {
        w.Set("Content-Type", "application/json");
        w.Set("Cache-Control", "no-store");
        if (served && r.path != "/api/heartbeat") {
            // Sent as the program sends a reply it keeps: from the one copy
            // in memory, with no copy of the whole body per reply.
            http::SetBodyParts(w, {body});
        } else {
            w.body = "{\"commands\":null,\"ok\":true,\"running\":null}\n";
        }
    });
    if (!st) {
        std::fprintf(stderr, "bare_server: %s\n", st.error().Message().c_str());
        return 1;
    }
    return 0;
}
