// Install by extraction of one package into a scratch programs folder: the
// throughput in MB/s of the bytes written and the process's peak memory.
//   msix_bench.exe <package> <scratch folder for LOCALAPPDATA>
#include <chrono>
#include <cstdio>

#include "core/context.h"
#include "jobs/jobs.h"
#include "modules/msix.h"
#include "platform/paths.h"
#include "platform/procmem.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: msix_bench <package> <scratch folder>\n");
        return 2;
    }
    if (auto st = platform::Setenv("LOCALAPPDATA", argv[2]); !st) return 1;
    jobs::Job job{"1", "msix-install", "bench", core::SystemClock(), [] {}};
    auto t0 = std::chrono::steady_clock::now();
    auto out = modules::DirectInstall(core::Context::Background(), job, argv[1], false, false);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (out.Err) {
        std::fprintf(stderr, "DirectInstall: %s\n", out.Err->Message().c_str());
        return 1;
    }
    double mb = static_cast<double>(out.Result->Bytes) / 1e6;
    std::printf("extract  %8.1f MB/s  (%.2f s, %lld files, %.1f MB)  peak_mib=%.1f\n", mb / secs,
                secs, static_cast<long long>(out.Result->Files), mb,
                static_cast<double>(platform::PeakMemoryBytes()) / (1 << 20));
    std::fflush(stdout);
    return 0;
}
