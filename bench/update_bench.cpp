// The self-update download: throughput and this process's peak memory while
// a setup program of the given size arrives (hashed as it streams into a
// ".part" file), with the peak read at 20 MB and at the end.
//   update_bench.exe <url> <sha256> <size> <folder>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/context.h"
#include "core/files.h"
#include "core/winpath.h"
#include "platform/procmem.h"
#include "update/update.h"

namespace {

double mib(uint64_t b) {
    return static_cast<double>(b) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: update_bench <url> <sha256> <size> <folder>\n");
        return 2;
    }
    update::Manifest m;
    m.Version = "bench";
    m.URL = argv[1];
    m.SHA256 = argv[2];
    m.Size = std::atoll(argv[3]);
    std::printf("start peak_mib=%.1f\n", mib(platform::PeakMemoryBytes()));
    double at20 = 0;
    auto t0 = std::chrono::steady_clock::now();
    auto path = update::Download(core::Context::Background(), m, argv[4], [&](int64_t got) {
        if (at20 == 0 && got >= 20'000'000) at20 = mib(platform::PeakMemoryBytes());
    });
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!path) {
        std::fprintf(stderr, "Download: %s\n", path.error().Message().c_str());
        return 1;
    }
    std::printf("download %.1f MB in %.2f s: %.1f MB/s  peak_mib_at_20MB=%.1f  peak_mib_end=%.1f\n",
                static_cast<double>(m.Size) / 1e6, secs, static_cast<double>(m.Size) / 1e6 / secs,
                at20, mib(platform::PeakMemoryBytes()));
    (void)path->Held.Close();
    std::error_code ec;
    std::filesystem::remove(core::PathFromUtf8(path->Path), ec);
    std::fflush(stdout);
    return 0;
}
