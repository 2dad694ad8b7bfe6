// Runs the duplicate scan over a folder and prints its wall time, the bytes
// the whole-file pass read and what it found; with --sets FILE it writes one
// line per set (the paths relative to the folder, "/"-separated, tab-joined)
// so the bench script can compare the sets with other tools'. With --floor N
// it instead times the least a duplicate finder does under this system when
// every file shares its size with another: list the folder, then open each
// file, read its first 4 KiB and close it, on N threads.
// Usage: dup_bench <folder> [--runs N] [--min BYTES] [--sets FILE] [--floor THREADS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "jobs/jobs.h"
#include "modules/duplicates.h"
#include "platform/bigfile.h"
#include "platform/fileinfo.h"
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

// Every file below root, links not followed, listed depth first.
void listFiles(const std::string& dir, std::vector<std::string>& out) {
    auto entries = platform::ReadDir(dir);
    if (!entries) return;
    for (const auto& e : *entries) {
        if (e.IsSymlink) continue;
        std::string path = core::JoinPath(dir, e.Name);
        if (e.IsDir) {
            listFiles(path, out);
        } else {
            out.push_back(std::move(path));
        }
    }
}

int runFloor(const std::string& root, int threads) {
    auto start = Clock::now();
    std::vector<std::string> files;
    listFiles(root, files);
    std::atomic<size_t> next{0};
    std::atomic<int64_t> read{0}, failed{0};
    auto work = [&] {
        std::vector<char> buf(4096);
        for (size_t i; (i = next.fetch_add(1)) < files.size();) {
            auto in = platform::BigFile::OpenRead(files[i]);
            auto n = in ? in->Read(buf.data(), buf.size()) : core::Result<size_t>(0);
            if (in && n) {
                read += int64_t(*n);
            } else {
                ++failed;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    std::printf("dup_floor threads=%d files=%zu head_bytes=%lld failed=%lld seconds=%.3f\n",
                threads, files.size(), static_cast<long long>(read.load()),
                static_cast<long long>(failed.load()),
                std::chrono::duration<double>(Clock::now() - start).count());
    return failed.load() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: dup_bench <folder> [--runs N] [--min BYTES] [--sets FILE] "
                     "[--floor THREADS]\n");
        return 2;
    }
    std::string root = argv[1];
    int runs = 1;
    int64_t minSize = 1;
    std::string setsFile;
    int floorThreads = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--min")) minSize = std::atoll(argv[i + 1]);
        if (!std::strcmp(argv[i], "--sets")) setsFile = argv[i + 1];
        if (!std::strcmp(argv[i], "--floor")) floorThreads = std::atoi(argv[i + 1]);
    }
    if (floorThreads > 0) return runFloor(root, floorThreads);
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
