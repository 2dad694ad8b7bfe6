// The compression analysis of a folder beside the bare walk of the same
// folder (the shared walker with nothing done per entry), in the same run.
//   compress_bench.exe <folder>
#include <chrono>
#include <cstdio>

#include "core/context.h"
#include "fsx/guard.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/compress.h"
#include "settings/settings.h"

namespace {

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: compress_bench <folder>\n");
        return 2;
    }
    auto ctx = core::Context::Background();
    // The walk goes before the analysis in both rounds, so in round 1 it may pay for directory
    // data the system has not cached yet; round 2 repeats both over a folder just read, which
    // makes its ratio the steadier one.
    for (int round = 0; round < 2; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        int64_t files = 0;
        (void)fsx::Walk(ctx, argv[1], {}, [&](const fsx::Entry& e) {
            files += e.IsDir ? 0 : 1;
            return false;
        });
        double walk = since(t0);

        // Settings, guard and job are built anew per round and between the two timed spans, so
        // their cost counts in neither figure.
        modules::Env env;
        env.Settings = settings::Defaults();
        env.Guard = fsx::NewGuard();
        jobs::Job job{"1", "compress-analyze", "bench", core::SystemClock(), [] {}};
        t0 = std::chrono::steady_clock::now();
        auto a = modules::AnalyzeCompression(ctx, job, env, argv[1]);
        double analysis = since(t0);
        if (!a) {
            std::fprintf(stderr, "AnalyzeCompression: %s\n", a.error().Message().c_str());
            return 1;
        }
        // The two file counts come from separate passes, the lambda's tally and the analysis's
        // own. A walk of 1.5 s and an analysis of 3.0 s print a ratio of 2.00.
        std::printf(
            "round %d  bare walk %.2f s (%lld files)  analysis %.2f s (%lld files)  "
            "ratio %.2f\n",
            round + 1, walk, static_cast<long long>(files), analysis,
            static_cast<long long>(a->Files), analysis / walk);
        std::fflush(stdout);
    }
    return 0;
}
