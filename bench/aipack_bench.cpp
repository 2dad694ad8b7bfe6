// One AI pack file through the pack's own download (WinHTTP, 256 KiB pieces
// into "<name>.part", hashed once at the end): the time, this process's peak
// memory, and, with "resume", a download that finds the first half already
// in its ".part" and asks the server for the rest.
//   aipack_bench.exe <url> <sha256> <size> <folder> full|resume
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ai/pack.h"
#include "core/context.h"
#include "core/files.h"
#include "core/winpath.h"
#include "platform/procmem.h"

namespace {

double mib(uint64_t b) {
    return static_cast<double>(b) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: aipack_bench <url> <sha256> <size> <folder> full|resume\n");
        return 2;
    }
    ai::File f{"model.gguf", argv[1], argv[2], std::atoll(argv[3]), false};
    const std::string path = core::JoinPath(argv[4], f.Name);
    const bool resume = std::strcmp(argv[5], "resume") == 0;
    auto t0 = std::chrono::steady_clock::now();
    auto st = ai::download(core::Context::Background(), f, path, nullptr);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!st) {
        std::fprintf(stderr, "download: %s\n", st.error().Message().c_str());
        return 1;
    }
    std::printf("%s secs=%.3f mb_s=%.1f peak_mib=%.1f\n", resume ? "resume" : "full", secs,
                static_cast<double>(f.Size) / 1e6 / secs, mib(platform::PeakMemoryBytes()));
    std::error_code ec;
    std::filesystem::remove(core::PathFromUtf8(path), ec);
    std::fflush(stdout);
    return 0;
}
