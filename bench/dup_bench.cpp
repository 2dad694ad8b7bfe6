// Runs the duplicate scan over a folder and prints its wall time, the bytes
// the whole-file pass read and what it found; with --sets FILE it writes one
// line per set (the paths relative to the folder, "/"-separated, tab-joined)
// so the bench script can compare the sets with other tools'.
// Usage: dup_bench <folder> [--runs N] [--min BYTES] [--sets FILE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "fsx/guard.h"
#include "jobs/jobs.h"
#include "modules/duplicates.h"
#include "platform/procmem.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string relative(const std::string& root, std::string path) {
    path = path.substr(std::min(path.size(), root.size()));
    while (!path.empty() && path.front() == '\\') path.erase(path.begin());
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

void writeSets(const std::string& root, const modules::Report& rep, const std::string& file) {
    std::map<std::string, std::vector<std::string>> sets;
    for (const auto& item : rep.Items) sets[item.Group].push_back(relative(root, item.Path));
    std::ofstream out(core::PathFromUtf8(file), std::ios::binary);
    for (auto& [group, paths] : sets) {
        std::sort(paths.begin(), paths.end());
        for (size_t i = 0; i < paths.size(); ++i) out << (i ? "\t" : "") << paths[i];
        out << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dup_bench <folder> [--runs N] [--min BYTES] [--sets FILE]\n");
        return 2;
    }
    std::string root = argv[1];
    int runs = 1;
    int64_t minSize = 1;
    std::string setsFile;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--min")) minSize = std::atoll(argv[i + 1]);
        if (!std::strcmp(argv[i], "--sets")) setsFile = argv[i + 1];
    }
    modules::Env env;
    env.Guard = fsx::NewGuard();
    for (int r = 0; r < runs; ++r) {
        jobs::Job job("1", "scan:duplicates", "Finding duplicates", core::SystemClock(), [] {});
        auto start = Clock::now();
        auto rep = modules::ScanDuplicates(core::Context::Background(), job, env, {root}, minSize);
        double secs = std::chrono::duration<double>(Clock::now() - start).count();
        if (!rep) {
            std::fprintf(stderr, "scan failed: %s\n", rep.error().Message().c_str());
            return 1;
        }
        std::printf(
            "dup_scan run=%d seconds=%.3f listed_files=%lld full_hash_bytes=%lld sets=%lld "
            "files=%lld wasted=%lld hardlinks=%lld peak_mib=%.1f\n",
            r + 1, secs, static_cast<long long>(job.Prog.Files.load()),
            static_cast<long long>(job.Prog.Bytes.load()),
            static_cast<long long>(rep->Extra["groups"].get<int64_t>()),
            static_cast<long long>(rep->Extra["files"].get<int64_t>()),
            static_cast<long long>(rep->Extra["wasted"].get<int64_t>()),
            static_cast<long long>(rep->Extra["hardlinks"].get<int64_t>()),
            static_cast<double>(platform::PeakMemoryBytes()) / (1024.0 * 1024.0));
        std::fflush(stdout);
        if (!setsFile.empty() && r + 1 == runs) writeSets(root, *rep, setsFile);
    }
    return 0;
}
