// One similar-photo scan of a folder with an empty cache (every photo
// decoded and hashed), for scripts/bench-similar.sh, which runs it beside
// plain difference-hash programs over the same photos.
// Usage: similar_bench <folder> <cache file> [--sets FILE] [--hashes FILE] [--warm]
//   prints "seconds=S peak_mib=M checked=N sets=K" for the scan; --sets
//   writes each set as one line of tab-separated file names, --hashes one
//   "NAME HASH" line per photo (the hash in lower-case hexadecimal), and
//   --warm scans a second time with the cache just written
//   ("warm_seconds=S").
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "jobs/jobs.h"
#include "modules/similar.h"
#include "platform/procmem.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

bool writeSets(const std::string& path, const modules::Report& rep) {
    std::map<std::string, std::vector<std::string>> sets;
    std::vector<std::string> order;
    for (const auto& it : rep.Items) {
        auto [pos, added] = sets.try_emplace(it.Group);
        if (added) order.push_back(it.Group);
        pos->second.push_back(core::BaseName(it.Path));
    }
    std::string text;
    for (const auto& g : order) text += core::Join(sets[g], "\t") + "\n";
    return static_cast<bool>(core::WriteFile(path, text));
}

bool writeHashes(const std::string& path, const std::string& cachePath) {
    std::string text;
    for (const auto& [key, e] : modules::loadSimCache(cachePath)) {
        char line[64];
        std::snprintf(line, sizeof line, " %llx\n", static_cast<unsigned long long>(e.Hash));
        text += core::BaseName(key) + line;
    }
    return static_cast<bool>(core::WriteFile(path, text));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: similar_bench <folder> <cache file> [--sets FILE] [--hashes FILE] "
                     "[--warm]\n");
        return 2;
    }
    const std::string root = argv[1], cache = argv[2];
    std::string setsOut, hashesOut;
    bool warm = false;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--sets") && i + 1 < argc)
            setsOut = argv[++i];
        else if (!std::strcmp(argv[i], "--hashes") && i + 1 < argc)
            hashesOut = argv[++i];
        else if (!std::strcmp(argv[i], "--warm"))
            warm = true;
    }
    std::error_code ec;
    std::filesystem::remove(core::PathFromUtf8(cache), ec);

    modules::Env env;
    env.Guard = fsx::NewGuard();
    auto scan = [&]() -> core::Result<modules::Report> {
        jobs::Job job{"1", "scan:similar", "bench", core::SystemClock(), [] {}};
        return modules::scanSimilar(core::Context::Background(), job, env, {root}, cache);
    };
    auto t = Clock::now();
    auto rep = scan();
    const double sec = secondsSince(t);
    if (!rep) {
        std::fprintf(stderr, "scan failed: %s\n", rep.error().Message().c_str());
        return 1;
    }
    const auto* extra = &rep->Extra;
    std::printf("seconds=%.3f peak_mib=%.1f checked=%lld sets=%lld\n", sec,
                static_cast<double>(platform::PeakMemoryBytes()) / (1 << 20),
                static_cast<long long>((*extra)["checked"].get<int64_t>()),
                static_cast<long long>((*extra)["sets"].get<int64_t>()));
    if (!setsOut.empty() && !writeSets(setsOut, *rep)) return 1;
    if (!hashesOut.empty() && !writeHashes(hashesOut, cache)) return 1;
    if (warm) {
        t = Clock::now();
        if (!scan()) return 1;
        std::printf("warm_seconds=%.3f\n", secondsSince(t));
    }
    std::fflush(stdout);
    return 0;
}
