// Throughput and memory of the folder mover's verified transfer: every file
// copied exclusively in 1 MiB blocks with its SHA-256, flushed, read back
// and compared, on a folder the caller provides.
//   relocate_bench.exe <source folder> <destination folder (must not exist)>
// The copy is removed again afterwards; the source is left as it was.
#include <chrono>
#include <cstdio>

#include "core/context.h"
#include "fsx/guard.h"
#include "jobs/jobs.h"
#include "modules/relocate.h"
#include "platform/procmem.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: relocate_bench <source> <destination>\n");
        return 2;
    }
    auto guard = fsx::NewGuard();
    jobs::Job job("1", "action:relocate:move", "bench", core::SystemClock(), [] {});
    const uint64_t before = platform::PeakMemoryBytes();
    auto t0 = std::chrono::steady_clock::now();
    auto x =
        modules::relocTransfer(core::Context::Background(), job, *guard, "bench", argv[1], argv[2]);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!x) {
        std::fprintf(stderr, "relocTransfer: %s\n", x.error().Message().c_str());
        return 1;
    }
    const double mb = static_cast<double>(job.TotalBytes.load()) / 1e6;
    std::printf(
        "relocTransfer  %8.1f MB/s  (%.2f s, %zu files, %.1f MB, copy and read back)  "
        "peak=%.1fMiB start=%.1fMiB\n",
        mb / secs, secs, x->inv.size(), mb,
        static_cast<double>(platform::PeakMemoryBytes()) / 1048576.0,
        static_cast<double>(before) / 1048576.0);
    std::fflush(stdout);
    x->rollback();
    return 0;
}
