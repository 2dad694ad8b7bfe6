// The floor for scripts/bench-server.sh: the same listener and worker count
// as Velmarind.exe, answering every request with a fixed heartbeat reply and
// nothing else (no guard, no routes, no jobs). Prints its address, then
// serves until it is killed.
#include <cstdio>

#include "server/http.h"

int main() {
    auto ln = server::Listener::Bind("127.0.0.1", 0);
    if (!ln) {
        std::fprintf(stderr, "bare_server: %s\n", ln.error().Message().c_str());
        return 1;
    }
    std::printf("http://127.0.0.1:%d/\n", (*ln)->Port());
    std::fflush(stdout);
    auto st = (*ln)->Serve([](server::Response& w, const server::Request&) {
        w.Set("Content-Type", "application/json");
        w.Set("Cache-Control", "no-store");
        w.body = "{\"commands\":null,\"ok\":true,\"running\":null}\n";
    });
    if (!st) {
        std::fprintf(stderr, "bare_server: %s\n", st.error().Message().c_str());
        return 1;
    }
    return 0;
}
