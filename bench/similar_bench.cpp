// The similar-photo scan over a folder of photos: photos per second with a
// cold cache (every photo decoded) and a warm one (nothing changed), and the
// process's peak memory. The anchor, measured in the same run, is a plain
// read of every photo's bytes, so the decode cost shows against the I/O.
// Usage: similar_bench <folder> [--make N --side PIXELS]
//   --make writes N JPEGs of PIXELS x PIXELS*3/4 first (run it on its own,
//   so the peak memory of the scan run is the scan's).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "core/context.h"
#include "core/files.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "jobs/jobs.h"
#include "modules/similar.h"
#include "modules/similar_image.h"
#include "platform/procmem.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

int makePhotos(const std::string& root, int n, int side) {
    const int w = side, h = side * 3 / 4;
    std::mt19937 rng(7);
    for (int k = 0; k < n; ++k) {
        modules::SimPicture pic{w, h, 4, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &pic.Pix[(static_cast<size_t>(y) * w + x) * 4];
                int v = (x * (k % 5 + 1) + y * (k % 3 + 1)) % 256;
                p[0] = static_cast<uint8_t>(v);
                p[1] = static_cast<uint8_t>((v + static_cast<int>(rng() % 32)) % 256);
                p[2] = static_cast<uint8_t>(255 - v);
                p[3] = 255;
            }
        }
        auto jpeg = modules::simEncodeJpeg(pic, 90);
        if (!jpeg) return 1;
        std::string path = core::JoinPath(root, "photo" + std::to_string(k) + ".jpg");
        if (!core::WriteFile(path, *jpeg)) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: similar_bench <folder> [--make N --side PIXELS]\n");
        return 2;
    }
    std::string root = argv[1];
    int make = 0, side = 4000;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--make")) make = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--side")) side = std::atoi(argv[i + 1]);
    }
    if (make > 0) return makePhotos(root, make, side);

    // Anchor: read every photo once.
    auto t0 = Clock::now();
    int64_t bytes = 0, files = 0;
    for (const auto& e : std::filesystem::directory_iterator(core::PathFromUtf8(root))) {
        auto data = core::ReadFile(core::PathToUtf8(e.path()));
        if (data) bytes += static_cast<int64_t>(data->size()), files++;
    }
    double readSec = secondsSince(t0);
    uint64_t peakBefore = platform::PeakMemoryBytes();

    modules::Env env;
    env.Guard = fsx::NewGuard();
    std::string cache = core::JoinPath(root + ".cache", "simcache.json");
    std::filesystem::remove(core::PathFromUtf8(cache));
    auto run = [&](const char* label) {
        jobs::Job job{"1", "scan:similar", "bench", core::SystemClock(), [] {}};
        auto t = Clock::now();
        auto rep = modules::scanSimilar(core::Context::Background(), job, env, {root}, cache);
        double sec = secondsSince(t);
        if (!rep) {
            std::fprintf(stderr, "scan failed: %s\n", rep.error().Message().c_str());
            return false;
        }
        std::printf("%-12s %8.2f s  %8.1f photos/s  %zu items\n", label, sec,
                    static_cast<double>(files) / sec, rep->Items.size());
        return true;
    };
    std::printf("photos %lld, %.1f MB\n", static_cast<long long>(files), bytes / 1e6);
    std::printf("%-12s %8.2f s  %8.1f photos/s  (anchor: plain read)\n", "read", readSec,
                static_cast<double>(files) / readSec);
    if (!run("cold cache") || !run("warm cache")) return 1;
    std::printf("peak memory  %.1f MB (%.1f MB before the scans)\n",
                platform::PeakMemoryBytes() / 1e6, peakBefore / 1e6);
    return 0;
}
