// Times the quick clean-up scan (ScanJunk) over a fixture profile and prints
// its peak memory. The profile's folders come from the environment the
// platform layer reads, set here to folders below the given root; the
// Downloads folder and the Recycle Bin's size come through the seam, so the
// run never looks at the real profile or the Linux trash.
//
// Usage: junk_bench <fixture root> [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "modules/junk.h"
#include "platform/paths.h"
#include "platform/procmem.h"
#include "platform/seam.h"

namespace {

double mib(uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void pointProfileAt(const std::string& root) {
    const std::string home = core::JoinPath(root, "Users\\jo");
    const std::pair<const char*, std::string> vars[] = {
        {"USERPROFILE", home},
        {"LOCALAPPDATA", core::JoinPath(home, "AppData\\Local")},
        {"APPDATA", core::JoinPath(home, "AppData\\Roaming")},
        {"TEMP", core::JoinPath(home, "AppData\\Local\\Temp")},
        {"TMP", core::JoinPath(home, "AppData\\Local\\Temp")},
        {"ProgramData", core::JoinPath(root, "ProgramData")},
        {"WINDIR", core::JoinPath(root, "Windows")},
        {"SystemDrive", core::CleanPath(root)},
    };
    for (const auto& [name, value] : vars) (void)platform::Setenv(name, value);
    (void)platform::Setenv("ProgramFiles(x86)", std::nullopt);

    auto seam = std::make_shared<platform::Seam>();
    std::string downloads = core::JoinPath(home, "Downloads");
    seam->known_folder = [downloads](std::string_view) { return std::optional(downloads); };
    seam->recycle_bin_info = [] { return std::optional(platform::Seam::RecycleBinFact{}); };
    platform::SetSeamForTests(seam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: junk_bench <fixture root> [--runs N]\n");
        return 2;
    }
    int runs = 1;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
    }
    pointProfileAt(argv[1]);
    std::printf("start peak_mib=%.1f\n", mib(platform::PeakMemoryBytes()));
    for (int run = 1; run <= runs; ++run) {
        jobs::Job job("1", "scan:junk", "Scanning Clean up", core::SystemClock(), [] {});
        modules::Env env;
        auto start = std::chrono::steady_clock::now();
        auto report = modules::ScanJunk(core::Context::Background(), job, env);
        double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!report) {
            std::printf("junk_scan error: %s\n", report.error().Message().c_str());
            return 1;
        }
        std::printf(
            "junk_scan run=%d items=%zu total=%lld files=%lld seconds=%.3f "
            "files_per_sec=%.0f peak_mib=%.1f\n",
            run, report->Items.size(), static_cast<long long>(report->Total),
            static_cast<long long>(job.Prog.Files.load()), secs, job.Prog.Files.load() / secs,
            mib(platform::PeakMemoryBytes()));
        std::fflush(stdout);
    }
    return 0;
}
