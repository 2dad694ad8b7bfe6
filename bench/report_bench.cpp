// Reading a kept report of 50,000 items through GET /api/report, in the
// process, through the server's root handler: the reply time (the body is
// not sent) and the longest time the server's lock was held, beside writing
// the same report's JSON through the encoder with no server and no lock. A
// second pass reads the report while another task stores reports of the
// module over and over, so the lock is contended as it is while scans
// finish and every read writes the reply afresh. The reply over HTTP beside
// a bare server sending the same bytes is scripts/bench-report.sh.
// Usage: report_bench [--items N] [--runs N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "modules/modules.h"
#include "server/server.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

modules::Report bigReport(int n) {
    modules::Report r;
    r.Module = "junk";
    r.Items.reserve(n);
    for (int i = 0; i < n; ++i) {
        modules::Item it;
        std::string path = "C:\\Users\\bench\\AppData\\Local\\Temp\\folder" +
                           std::to_string(i / 100) + "\\file" + std::to_string(i) + ".tmp";
        it.ID = modules::ItemID("junk", path, "");
        it.Module = "junk";
        it.Category = "Temporary files";
        it.Title = "file" + std::to_string(i) + ".tmp";
        it.Path = path;
        it.Size = 4096 + i;
        it.Files = 1;
        it.Risk = "safe";
        it.Selected = i % 2 == 0;
        it.Actions = {"delete"};
        it.Recycle = true;
        r.Items.push_back(std::move(it));
    }
    return r;
}

struct Figures {
    double median = 0, worst = 0;
};

Figures summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    int items = 50000, runs = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--items")) items = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    }
    auto made = server::Server::New({});
    if (!made) {
        std::fprintf(stderr, "server: %s\n", made.error().Message().c_str());
        return 1;
    }
    server::Server& srv = **made;
    srv.Addr = "127.0.0.1:1";
    server::RootHandler handler = srv.Handler();
    modules::Report report = bigReport(items);

    // Anchor: the same report written as a reply, no server, no lock.
    std::vector<double> anchor;
    size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        modules::Report copy = report;
        auto t0 = Clock::now();
        copy.Finish();
        bytes = core::EncodeReply(modules::ToJson(copy)).size();
        anchor.push_back(msSince(t0));
    }

    server::Request r;
    r.method = "GET";
    r.path = "/api/report";
    r.query = {{"module", "junk"}};
    r.headers = {{"Host", srv.Addr}, {"X-Velmarind-Token", srv.Token}};
    auto measure = [&](std::vector<double>& times) {
        for (int i = 0; i < runs; ++i) {
            server::Response w;
            auto t0 = Clock::now();
            handler(w, r);
            times.push_back(msSince(t0));
            if (w.status != 200) std::fprintf(stderr, "status %d\n", w.status);
        }
    };

    srv.storeReport("junk", report);
    srv.Reports().LockForTests().ResetLongestHold();
    std::vector<double> quiet;
    measure(quiet);
    double quietHold =
        std::chrono::duration<double, std::milli>(srv.Reports().LockForTests().LongestHold())
            .count();

    // Contended: another task keeps replacing the kept report meanwhile.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load()) srv.storeReport("junk", report);
    });
    srv.Reports().LockForTests().ResetLongestHold();
    std::vector<double> busy;
    measure(busy);
    stop.store(true);
    writer.join();
    double busyHold =
        std::chrono::duration<double, std::milli>(srv.Reports().LockForTests().LongestHold())
            .count();

    Figures a = summarize(anchor), q = summarize(quiet), b = summarize(busy);
    std::printf("report_bench items=%d runs=%d reply_bytes=%zu\n", items, runs, bytes);
    std::printf("anchor  encode without server: median %.1f ms, worst %.1f ms\n", a.median,
                a.worst);
    std::printf(
        "report  GET /api/report:       median %.1f ms, worst %.1f ms, "
        "longest lock hold %.1f ms\n",
        q.median, q.worst, quietHold);
    std::printf(
        "report  with a writer beside:  median %.1f ms, worst %.1f ms, "
        "longest lock hold %.1f ms\n",
        b.median, b.worst, busyHold);
    std::printf("ratio   reply/anchor (median): %.2f\n", q.median / a.median);
    return 0;
}
