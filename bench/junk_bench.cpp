// Times the quick clean-up scan (ScanJunk) over a fixture profile and prints
// its peak memory and a digest of what it found (each item's id, path, size,
// file count and modification time), so two builds can be shown to find the
// same items. The profile's folders come from the environment the
// platform layer reads, set here to folders below the given root; the
// Downloads folder and the Recycle Bin's size come through the seam, so the
// run never looks at the real profile or the Linux trash.
//
// Usage: junk_bench <fixture root> [--runs N] [--items]
// --items prints each item's line of the digest after the figures.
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

std::string itemLine(const modules::Item& it) {
    return it.ID + '|' + it.Path + '|' + std::to_string(it.Size) + '|' + std::to_string(it.Files) +
           '|' + std::to_string(it.Modified.time_since_epoch().count()) + '\n';
}

// FNV-1a over the items' lines in report order.
uint64_t itemsDigest(const modules::Report& report) {
    uint64_t h = 1469598103934665603ull;
    for (const auto& it : report.Items) {
        for (unsigned char c : itemLine(it)) h = (h ^ c) * 1099511628211ull;
    }
    return h;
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
    bool items = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--items") == 0) items = true;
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
            "files_per_sec=%.0f peak_mib=%.1f digest=%016llx\n",
            run, report->Items.size(), static_cast<long long>(report->Total),
            static_cast<long long>(job.Prog.Files.load()), secs, job.Prog.Files.load() / secs,
            mib(platform::PeakMemoryBytes()),
            static_cast<unsigned long long>(itemsDigest(*report)));
        if (items && run == runs) {
            for (const auto& it : report->Items) std::printf("item %s", itemLine(it).c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
