// Throughput of the dump finder's whole-file hash and of packing a dump into
// a verified Deflate-9 ZIP archive, on a file the caller provides.
//   dumps_bench.exe <dump> <hard link to the same dump>
// The link is packed (and so removed); the dump itself stays.
#include <chrono>
#include <cstdio>

#include "core/context.h"
#include "modules/dumps.h"
#include "modules/duplicates.h"
#include "platform/bigfile.h"
#include "platform/fileinfo.h"

namespace {

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dumps_bench <dump> <link to it>\n");
        return 2;
    }
    auto info = platform::Lstat(argv[1]);
    if (!info) {
        std::fprintf(stderr, "%s\n", info.error().Message().c_str());
        return 1;
    }
    const double mb = static_cast<double>(info->Size) / 1e6;
    auto ctx = core::Context::Background();

    auto t0 = std::chrono::steady_clock::now();
    auto hash = modules::FullHash(ctx, argv[1], nullptr);
    double hashSecs = seconds(t0);
    if (!hash) {
        std::fprintf(stderr, "FullHash: %s\n", hash.error().Message().c_str());
        return 1;
    }
    std::printf("FullHash       %8.1f MB/s  (%.2f s)  %s\n", mb / hashSecs, hashSecs,
                hash->c_str());

    t0 = std::chrono::steady_clock::now();
    auto archive = modules::zipFile(ctx, argv[2], nullptr);
    double zipSecs = seconds(t0);
    if (!archive) {
        std::fprintf(stderr, "zipFile: %s\n", archive.error().Message().c_str());
        return 1;
    }
    auto packed = platform::Lstat(*archive);
    std::printf("zip Deflate-9  %8.1f MB/s  (%.2f s, archive %.1f MB, read back included)\n",
                mb / zipSecs, zipSecs, packed ? static_cast<double>(packed->Size) / 1e6 : 0.0);
    (void)platform::RemoveFile(*archive);
    std::fflush(stdout);
    return 0;
}
